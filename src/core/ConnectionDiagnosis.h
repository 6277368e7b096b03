#pragma once

#include <QtGlobal>
#include <optional>

// What the dashboard needs to judge the connection at one moment, built anew on every read.
struct ConnectionDiagnosis {
    struct Signal {
        int rssi = 0;
        int noise = 0;
    };
    struct Measurements {
        double downloadMbps = 0;
        double uploadMbps = 0;
        qint64 responsiveness = 0;
        double loadedLatencyP95Ms = 0;
        bool observedHDStreamingTraffic = false;
        bool observed4KStreamingTraffic = false;
    };

    // From the current network; absent when there is none.
    std::optional<Signal> signal;
    // Present only while a result is fresh, or once the running check has its successful run.
    std::optional<Measurements> measurements;
};
