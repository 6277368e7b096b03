#pragma once

#include "platform/desktop/Desktop.h"

namespace platform {

// Counts what the application asks of the updater; checks nothing.
class SimSoftwareUpdater final : public SoftwareUpdater {
public:
    struct Calls {
        int startUpdater = 0;
        int checkForUpdates = 0;
    };

    // The counts outlive the updater, which the application owns.
    explicit SimSoftwareUpdater(std::shared_ptr<Calls> calls = std::make_shared<Calls>())
        : m_calls(std::move(calls)) {}
    void startUpdater() override;
    void checkForUpdates() override;
    const Calls& calls() const { return *m_calls; }

private:
    std::shared_ptr<Calls> m_calls;
};

} // namespace platform
