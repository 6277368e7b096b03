#pragma once

// The figures of one finished run and their JSON form, the shape of the platform tool's "-c" output
// (the quality engine reads "dl_throughput", "ul_throughput", "responsiveness", "base_rtt", "dl_flows",
// "ul_flows", "interface_name" and the "lud_foreign_*_h2_req_resp" lists).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nq {

// How far the run got, in the responsiveness method's terms: high, goodput and responsiveness were
// both stable; medium, goodput was stable but responsiveness did not settle in the intervals it is
// given; low, the time limit came before goodput or responsiveness were stable, and the figures
// are what the last intervals measured.
enum class Confidence { Low, Medium, High };

const char* confidenceName(Confidence confidence);

struct RunResult {
    double dlThroughputBps = 0.0;
    double ulThroughputBps = 0.0;
    double responsivenessRpm = 0.0;
    std::optional<double> dlResponsivenessRpm; // sequential runs only
    std::optional<double> ulResponsivenessRpm;
    Confidence confidence = Confidence::Low;
    double baseRttMs = 0.0;
    int dlFlows = 0;
    int ulFlows = 0;
    std::string interfaceName;
    bool sequential = false;

    // Samples of the final responsiveness window, in milliseconds.
    std::vector<double> foreignHttpMs;   // parallel run: under both loads at once
    std::vector<double> foreignHttpDlMs; // sequential run: under download load
    std::vector<double> foreignHttpUlMs; // sequential run: under upload load
    std::vector<double> foreignTcpMs;
    std::vector<double> foreignTlsMs;
    std::vector<double> selfHttpDlMs;
    std::vector<double> selfHttpUlMs;

    std::uint64_t dlBytes = 0; // everything the load-generating connections moved
    std::uint64_t ulBytes = 0;
    std::string startDate; // "YYYY-MM-DD HH:MM:SS.mmm", local time, as the platform tool writes it
    std::string endDate;
    std::string osVersion;
};

// Throughputs and RPM are integers, latencies numbers of milliseconds rounded to microseconds.
nlohmann::ordered_json toJson(const RunResult& result);

// The human-readable summary printed without -c.
std::string toSummary(const RunResult& result);

} // namespace nq
