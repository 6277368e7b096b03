#pragma once

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/FileManager.h"
#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "platform/PathTools.h"
#include "platform/SerialQueue.h"
#include "platform/ToolRunner.h"
#include "platform/UnifiedLog.h"
#include "platform/WiFi.h"

#include <memory>

namespace platform {

// The platform services the application runs on. main() installs the Linux set; tests install
// simulated pieces. Singletons read it when they are first created.
struct Services {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<DefaultsStore> defaults;
    std::shared_ptr<UnifiedLog> unifiedLog;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<FileManager> fileManager;
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<ToolRunner> tools;
    std::shared_ptr<InterfaceAddresses> interfaces;
    std::shared_ptr<NameResolver> resolver;
    std::shared_ptr<PathTools> pathTools;
    std::shared_ptr<WiFiClient> wifi;
    std::shared_ptr<LocationAuthorization> location;
};

void install(Services services);
const Services& current();

// The Linux implementation of every service.
Services makeLinuxServices();

} // namespace platform
