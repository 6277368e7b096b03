/*
 * Converts a finished RunResult into the JSON object and the human-readable summary. Latencies are
 * rounded to three decimals of a millisecond, and throughputs and RPM to whole numbers. Rates are
 * scaled to Mbps or Gbps for display.
 */
#include "RunResult.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace nq {

namespace {

double roundMs(double ms) {
    // Example: 12.34567 ms becomes 12.346, which keeps microsecond resolution.
    return std::round(ms * 1000.0) / 1000.0;
}

nlohmann::ordered_json msList(const std::vector<double>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (double v : values) {
        list.push_back(roundMs(v));
    }
    return list;
}

std::int64_t roundToInt(double v) {
    // llround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<std::int64_t>(std::llround(v));
}

std::vector<double> concat(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::string rate(double bps) {
    char buf[64];
    // Example: 1.5e9 prints as "1.500 Gbps". 9.5e8, below the switch point, prints as "950.000
    // Mbps".
    if (bps >= 1e9) {
        std::snprintf(buf, sizeof buf, "%.3f Gbps", bps / 1e9);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f Mbps", bps / 1e6);
    }
    return buf;
}

const char* rating(double rpm) {
    // The draft's classes: below 300 poor, below 1000 fair, below 6000 good, else excellent.
    if (rpm < 300) {
        return "Low";
    }
    if (rpm < 1000) {
        return "Medium";
    }
    return "High";
}

} // namespace

const char* confidenceName(Confidence confidence) {
    switch (confidence) {
    case Confidence::High:
        return "high";
    case Confidence::Medium:
        return "medium";
    case Confidence::Low:
        break;
    }
    // Confidence::Low, and any value outside the enumerators, leaves the switch and gets "low".
    return "low";
}

nlohmann::ordered_json toJson(const RunResult& r) {
    // ordered_json keeps insertion order, so the object lists its keys exactly in the order they
    // are assigned below.
    nlohmann::ordered_json j;
    j["base_rtt"] = roundMs(r.baseRttMs);
    j["dl_flows"] = r.dlFlows;
    j["dl_throughput"] = roundToInt(r.dlThroughputBps);
    j["interface_name"] = r.interfaceName;
    j["lud_foreign_h2_req_resp"] = msList(r.foreignHttpMs);
    j["lud_foreign_dl_h2_req_resp"] = msList(r.foreignHttpDlMs);
    j["lud_foreign_ul_h2_req_resp"] = msList(r.foreignHttpUlMs);
    j["lud_foreign_tcp_handshake_443"] = msList(r.foreignTcpMs);
    j["lud_foreign_tls_handshake"] = msList(r.foreignTlsMs);
    // The combined self list holds every download sample followed by every upload sample; the two
    // are not interleaved by time.
    j["lud_self_h2_req_resp"] = msList(concat(r.selfHttpDlMs, r.selfHttpUlMs));
    j["lud_self_dl_h2_req_resp"] = msList(r.selfHttpDlMs);
    j["lud_self_ul_h2_req_resp"] = msList(r.selfHttpUlMs);
    j["responsiveness"] = roundToInt(r.responsivenessRpm);
    // The per-direction keys appear only when the optional holds a value; otherwise they are left
    // out rather than written as null.
    if (r.dlResponsivenessRpm) {
        j["dl_responsiveness"] = roundToInt(*r.dlResponsivenessRpm);
    }
    if (r.ulResponsivenessRpm) {
        j["ul_responsiveness"] = roundToInt(*r.ulResponsivenessRpm);
    }
    j["responsiveness_confidence"] = confidenceName(r.confidence);
    j["test_mode"] = r.sequential ? "sequential" : "parallel";
    j["ul_flows"] = r.ulFlows;
    j["ul_throughput"] = roundToInt(r.ulThroughputBps);
    j["dl_bytes"] = r.dlBytes;
    j["ul_bytes"] = r.ulBytes;
    j["start_date"] = r.startDate;
    j["end_date"] = r.endDate;
    j["os_version"] = r.osVersion;
    return j;
}

std::string toSummary(const RunResult& r) {
    std::ostringstream out;
    out << "==== SUMMARY ====\n"
        << "Uplink capacity: " << rate(r.ulThroughputBps) << "\n"
        << "Downlink capacity: " << rate(r.dlThroughputBps) << "\n"
        << "Responsiveness: " << rating(r.responsivenessRpm) << " (" << roundToInt(r.responsivenessRpm)
        << " RPM)"
        << (r.confidence == Confidence::High ? ""
            : r.confidence == Confidence::Medium
                ? " [responsiveness did not settle]"
                : " [low confidence: the time limit came before the figures settled]")
        << "\n"
        << "Idle Latency: " << roundMs(r.baseRttMs) << " milliseconds\n"
        << "Uplink flows: " << r.ulFlows << "\nDownlink flows: " << r.dlFlows << "\n"
        << "Interface: " << r.interfaceName << "\n";
    return out.str();
}

} // namespace nq
