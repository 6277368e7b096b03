#pragma once

#include "core/NetworkQualityMonitor.h"
#include "platform/sim/ScriptedPathTools.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/VirtualClock.h"
#include "support/FakeTools.h"
#include "support/LocalHttpServer.h"
#include "support/RefusingProbeClient.h"
#include "support/TestPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

// Reaches the monitor's private state, so tests can set up a situation directly instead of playing
// a whole check to get there.
class NetworkQualityMonitorTestAccess {
public:
    using M = NetworkQualityMonitor;
    static void setRunState(M& m, bool running, qint64 runCount, qint64 successfulRuns,
                            std::optional<QDateTime> testStart, std::optional<QDateTime> lastTest) {
        m.m_isRunning = running;
        m.m_runCount = runCount;
        m.m_successfulRuns = successfulRuns;
        m.m_testStartTime = testStart;
        m.m_lastTestTime = lastTest;
    }
    static void setLosses(M& m, std::optional<double> gateway, std::optional<double> internet) {
        m.m_figures.gatewayPacketLossPercent = gateway;
        m.m_figures.internetPacketLossPercent = internet;
    }
    static void setExecutingSpeedRun(M& m, bool executing) { m.m_isExecutingSpeedRun = executing; }
    static void setGraphScale(M& m, double scale) { m.m_graphScaleMbps = scale; }
    static void setLiveRates(M& m, double dl, double ul) {
        m.m_liveDownloadMbps = dl;
        m.m_liveUploadMbps = ul;
    }
    static void applyLiveSpeedUpdate(M& m, double dl, double ul) { m.applyLiveSpeedUpdate(dl, ul); }
    static void publishDownload(M& m, double value) {
        m.publish(m.m_figures.downloadMbps, value, &M::downloadMbpsChanged);
    }
    static QList<M::AmbientTrafficSample> ambientSamples(const M& m) { return m.m_ambientSamples; }
    static void appendReliability(M& m, QDateTime at, double scoreOutOfTen) {
        m.m_reliabilityHistory.append({std::move(at), scoreOutOfTen});
    }
    static QCoro::Task<void> monitorLiveSpeed(M& m, TaskHandlePtr handle) {
        return m.monitorLiveSpeed(m.m_checkGeneration, std::move(handle));
    }
};

// The test platform (virtual clock, recording log, memory defaults, scripted interfaces and
// resolver, the real tool runner and HTTP client) installed for one test, plus scripted path tools.
// The diagnostics point at this machine only; the captive-portal probes are refused at once.
struct QualityTestEnvironment {
    testsupport::TestPlatform platform;
    std::shared_ptr<platform::VirtualClock> clock = platform.clock;
    std::shared_ptr<platform::ScriptedInterfaceAddresses> interfaces = platform.interfaces;
    std::shared_ptr<platform::ScriptedPathTools> paths = std::make_shared<platform::ScriptedPathTools>();
    std::shared_ptr<platform::MemoryDefaultsStore> defaults = platform.defaults;
    std::shared_ptr<platform::ScriptedNameResolver> resolver = platform.resolver;

    QualityTestEnvironment() {
        defaults->setValue(NetworkQualityMonitor::resolverAddressKey, QStringLiteral("127.0.0.1"));
        defaults->setValue(NetworkQualityMonitor::resolverHostKey, QStringLiteral("127.0.0.1"));
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(testsupport::closedLocalPort());
        defaults->setValue(NetworkQualityMonitor::captivePortalHostKey, closed);
        defaults->setValue(NetworkQualityMonitor::browserPortalHostKey, closed);
        platform.http = std::make_shared<testsupport::RefusingProbeClient>(closed, platform.http);
        platform.install();
    }
    platform::Services services() const {
        platform::Services s = platform.services();
        s.pathTools = paths;
        return s;
    }
    void advance(std::chrono::milliseconds step) { clock->advance(step); }
};

using testsupport::FakeTools;
using testsupport::readFixture;
