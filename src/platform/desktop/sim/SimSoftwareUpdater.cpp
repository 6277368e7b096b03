#include "platform/desktop/sim/SimSoftwareUpdater.h"

namespace platform {

void SimSoftwareUpdater::startUpdater() {
    ++m_calls->startUpdater;
}

void SimSoftwareUpdater::checkForUpdates() {
    ++m_calls->checkForUpdates;
}

} // namespace platform
