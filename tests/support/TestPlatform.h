#pragma once

#include "platform/Platform.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/VirtualClock.h"

#include <QTemporaryDir>
#include <memory>

namespace testsupport {

// A platform of simulated pieces over a temporary home folder, installed for the length of a test.
// The singletons built on the platform are dropped when it is installed and when it goes away.
struct TestPlatform {
    TestPlatform();
    ~TestPlatform();

    // Builds the services and installs them; call after adjusting the members below.
    void install();
    // Drops every process-wide singleton so the next use builds it on the current platform.
    static void resetSingletons();

    QTemporaryDir home;
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<platform::MemoryDefaultsStore> defaults =
        std::make_shared<platform::MemoryDefaultsStore>();
    std::shared_ptr<platform::RecordingUnifiedLog> log = std::make_shared<platform::RecordingUnifiedLog>();
    std::shared_ptr<platform::FixedBundle> bundle = std::make_shared<platform::FixedBundle>();
    std::shared_ptr<platform::FileManager> fileManager;
    std::shared_ptr<platform::Dispatcher> dispatcher;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<platform::ToolRunner> tools;
    std::shared_ptr<platform::ScriptedInterfaceAddresses> interfaces =
        std::make_shared<platform::ScriptedInterfaceAddresses>();
    std::shared_ptr<platform::ScriptedNameResolver> resolver =
        std::make_shared<platform::ScriptedNameResolver>();
    std::shared_ptr<platform::WiFiClient> wifi;
    std::shared_ptr<platform::LocationAuthorization> location;

    QString homePath() const { return home.path(); }
    // Places a developer marker beside the (simulated) executable.
    void placeMarkerBesideBundle(const QByteArray& contents);
    platform::Services services() const;
};

} // namespace testsupport
