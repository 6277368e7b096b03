/*
 * Builds the Linux set of platform services, with one shared instance of each. The Wi-Fi client
 * gets the shared clock. The path tools get the shared tool runner and a callback that names the
 * Wi-Fi client's station interface. That callback holds only a weak reference, so it does not keep
 * the client alive and returns an empty name once the client is gone.
 */
#include "platform/Platform.h"
#include "platform/linux/JournalLog.h"
#include "platform/linux/LinuxBundle.h"
#include "platform/linux/LinuxLocation.h"
#include "platform/linux/LinuxNetwork.h"
#include "platform/linux/LinuxPathTools.h"
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/LocalFileManager.h"
#include "platform/linux/ProcessToolRunner.h"
#include "platform/linux/QtHttpClient.h"
#include "platform/linux/SettingsDefaultsStore.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ThreadDispatcher.h"

namespace platform {

Services makeLinuxServices() {
    Services s;
    s.clock = std::make_shared<SystemClock>();
    s.defaults = std::make_shared<SettingsDefaultsStore>();
    s.unifiedLog = std::make_shared<JournalLog>();
    s.bundle = std::make_shared<LinuxBundle>();
    s.fileManager = std::make_shared<LocalFileManager>();
    s.dispatcher = std::make_shared<ThreadDispatcher>();
    s.http = std::make_shared<QtHttpClient>();
    s.tools = std::make_shared<ProcessToolRunner>();
    s.interfaces = std::make_shared<LinuxInterfaceAddresses>();
    s.resolver = std::make_shared<SystemNameResolver>();
    // The Wi-Fi options keep their defaults apart from the clock, so the client and the other
    // services read the same time source.
    LinuxWiFiOptions wifiOptions;
    wifiOptions.clock = s.clock;
    const auto wifi = std::make_shared<LinuxWiFiClient>(std::move(wifiOptions));
    s.wifi = wifi;
    s.location = std::make_shared<LinuxLocationAuthorization>();
    // Traffic is counted on the interface the Wi-Fi client reads, never on another wireless one.
    s.pathTools = std::make_shared<LinuxPathTools>(s.tools, LinuxToolPaths{},
                                                   [client = std::weak_ptr<LinuxWiFiClient>(wifi)] {
                                                       const auto c = client.lock();
                                                       return c ? c->stationInterfaceName() : QString();
                                                   });
    return s;
}

} // namespace platform
