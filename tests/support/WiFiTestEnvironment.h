#pragma once

// Core tests only: builds the Wi-Fi manager on the simulated platform.

#include "core/WiFiManager.h"
#include "platform/sim/ScriptedPathTools.h"
#include "platform/sim/SimWiFi.h"
#include "services/AppAnalytics.h"
#include "services/AppSettings.h"
#include "support/FakeTools.h"
#include "support/LocalHttpServer.h"
#include "support/QStringPrinter.h"
#include "support/RefusingProbeClient.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <vector>

namespace testsupport {

// The test platform with a simulated Wi-Fi client, interface and location permission, scripted path
// tools and a fake network-quality tool, all answering on this machine only. launch() creates the
// manager the way the application does; every event it sends is recorded where it enters trackEvent.
struct WiFiTestEnvironment {
    struct Event {
        QString name;
        AnalyticsParameters parameters;
        AnalyticsValue value(const QString& key) const { return parameters.value(key); }
    };

    TestPlatform platform;
    std::shared_ptr<platform::VirtualClock> clock = platform.clock;
    std::shared_ptr<platform::SimWiFiClient> wifi = std::make_shared<platform::SimWiFiClient>();
    std::shared_ptr<platform::SimWiFiInterface> interface = wifi->simInterface();
    std::shared_ptr<platform::SimLocationAuthorization> location =
        std::make_shared<platform::SimLocationAuthorization>(
            platform::LocationAuthorization::Status::AuthorizedAlways);
    std::shared_ptr<platform::ScriptedPathTools> paths = std::make_shared<platform::ScriptedPathTools>();
    FakeTools tools;
    std::vector<Event> events;

    WiFiTestEnvironment() {
        auto& defaults = *platform.defaults;
        defaults.setValue(NetworkQualityMonitor::resolverAddressKey, QStringLiteral("127.0.0.1"));
        defaults.setValue(NetworkQualityMonitor::resolverHostKey, QStringLiteral("127.0.0.1"));
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedLocalPort());
        defaults.setValue(NetworkQualityMonitor::captivePortalHostKey, closed);
        defaults.setValue(NetworkQualityMonitor::browserPortalHostKey, closed);
        // The probes' answer is known before any check's speed run ends.
        platform.http = std::make_shared<RefusingProbeClient>(closed, platform.http);
        paths->gateway = QStringLiteral("127.0.0.1");
        paths->pingAnswers = {{QStringLiteral("127.0.0.1"), {3.0, 1.0, 0.0}}};
        // The n-th run behaves as "mode.n" (or "mode", default "ok") says: "ok" prints out.json,
        // "fail" exits 1, "block" waits until released (or the folder is gone).
        paths->networkQuality = {tools.write(QStringLiteral("networkquality"), R"(d=$(dirname "$0")
n=$(($(cat "$d/count" 2>/dev/null || echo 0) + 1)); echo $n > "$d/count"
mode=$(cat "$d/mode.$n" 2>/dev/null || cat "$d/mode" 2>/dev/null || echo ok)
[ "$mode" = fail ] && exit 1
if [ "$mode" = block ]; then
  while [ -d "$d" ] && [ ! -e "$d/release.$n" ] && [ ! -e "$d/release" ]; do sleep 0.01; done
fi
cat "$d/out.json")"),
                                 {QStringLiteral("-c")}};
        tools.writeFile(QStringLiteral("out.json"),
                        R"({"dl_throughput":250000000,"ul_throughput":40000000,"responsiveness":1200,)"
                        R"("base_rtt":15,"lud_foreign_h2_req_resp":[20,22,24,26,40]})");
        platform.wifi = wifi;
        platform.location = location;
        // A developer machine, so debug lines reach the recorded log too.
        platform.placeMarkerBesideBundle("");
    }

    ~WiFiTestEnvironment() {
        WiFiManager::resetShared();
        tools.writeFile(QStringLiteral("release"), "");
    }

    void associate(std::optional<platform::SimAssociation> association) {
        interface->setAssociation(association);
    }
    void toolMode(const char* mode) { tools.writeFile(QStringLiteral("mode"), mode); }
    int toolRuns() const { return tools.readFile(QStringLiteral("count")).trimmed().toInt(); }

    // Installs the platform and creates the manager, as the application's first drawing does. Without
    // an analytics configuration events are recorded but never sent.
    WiFiManager& launch(std::optional<AppAnalytics::Configuration> analytics = std::nullopt) {
        platform.install();
        platform::Services services = platform.services();
        services.pathTools = paths;
        platform::install(services);
        WiFiManager::resetShared();
        if (analytics)
            AppAnalytics::resetShared(*analytics);
        observeEvents();
        return WiFiManager::shared();
    }
    void observeEvents() {
        AppAnalytics::shared().setEventObserver(
            [this](const QString& name, const AnalyticsParameters& parameters) {
                events.push_back({name, parameters});
            });
    }

    std::vector<Event> named(const QString& name) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    QStringList eventNames() const {
        QStringList out;
        for (const auto& e : events)
            out << e.name;
        return out;
    }
    QStringList logged(const QString& prefix) const {
        QStringList out;
        for (const auto& r : platform.log->matching(prefix))
            out << r.message;
        return out;
    }

    // Lets a check started now through its cross-traffic sample and waits (in real time, for the tool)
    // until it has ended.
    bool finishCheck(WiFiManager& manager) {
        clock->advance(std::chrono::milliseconds(350));
        return QTest::qWaitFor([&] { return !manager.qualityMonitor().isRunning(); }, 10000);
    }
    bool waitForScan(WiFiManager& manager) {
        return QTest::qWaitFor([&] { return !manager.isScanning(); }, 10000);
    }
    // Delivers what other threads posted to the main thread.
    void settle() {
        wifi->waitForEvents();
        location->waitForCallbacks();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace testsupport
