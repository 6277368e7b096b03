#pragma once

#include "core/NetworkQualityMonitor.h"

#include <optional>

// What a monitor reports about its checks to its owner. The owner (the Wi-Fi manager) implements
// this beside QObject and sets itself with NetworkQualityMonitor::setOwnerManager; the monitor calls
// it only while that owner is alive, and only for the current check. The owner turns each call into
// its product event.
class QualityCheckEvents {
public:
    virtual ~QualityCheckEvents() = default;
    virtual void trackQualityCheckStarted(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt) = 0;
    virtual void trackQualityCheckFailed(NetworkQualityMonitor::RunTrigger trigger, qint64 retryAttempt,
                                         bool hadPreviousResult) = 0;
    virtual void trackQualityCheckStopped(NetworkQualityMonitor::RunTrigger trigger) = 0;
    // Absent duration: the check was stopped, so its start time is gone.
    virtual void trackQualityCheckCompleted(const NetworkQualityMonitor& monitor,
                                            std::optional<qint64> durationMs) = 0;
};
