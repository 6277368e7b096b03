#pragma once

#include "core/NetworkQualityMonitor.h"
#include "platform/linux/ProcessToolRunner.h"
#include "platform/sim/ScriptedPathTools.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/VirtualClock.h"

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
        m.m_gatewayPacketLossPercent = gateway;
        m.m_internetPacketLossPercent = internet;
    }
    static void setExecutingSpeedRun(M& m, bool executing) { m.m_isExecutingSpeedRun = executing; }
    static void setGraphScale(M& m, double scale) { m.m_graphScaleMbps = scale; }
    static void setLiveRates(M& m, double dl, double ul) {
        m.m_liveDownloadMbps = dl;
        m.m_liveUploadMbps = ul;
    }
    static void applyLiveSpeedUpdate(M& m, double dl, double ul) { m.applyLiveSpeedUpdate(dl, ul); }
    static void publishDownload(M& m, double value) {
        m.publish(m.m_downloadMbps, value, &M::downloadMbpsChanged);
    }
    static QList<M::AmbientTrafficSample> ambientSamples(const M& m) { return m.m_ambientSamples; }
    static void appendReliability(M& m, QDateTime at, double scoreOutOfTen) {
        m.m_reliabilityHistory.append({std::move(at), scoreOutOfTen});
    }
    static QCoro::Task<void> monitorLiveSpeed(M& m, TaskHandlePtr handle) {
        return m.monitorLiveSpeed(m.m_checkGeneration, std::move(handle));
    }
};

// Simulated platform pieces plus the real tool runner, for one monitor.
struct QualityTestEnvironment {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<platform::ScriptedInterfaceAddresses> interfaces =
        std::make_shared<platform::ScriptedInterfaceAddresses>();
    std::shared_ptr<platform::ScriptedPathTools> paths = std::make_shared<platform::ScriptedPathTools>();
    std::shared_ptr<platform::MemoryDefaultsStore> defaults =
        std::make_shared<platform::MemoryDefaultsStore>();
    std::shared_ptr<platform::ScriptedNameResolver> resolver =
        std::make_shared<platform::ScriptedNameResolver>();
    std::shared_ptr<platform::ProcessToolRunner> tools = std::make_shared<platform::ProcessToolRunner>();

    platform::Services services() const {
        platform::Services s;
        s.clock = clock;
        s.interfaces = interfaces;
        s.pathTools = paths;
        s.defaults = defaults;
        s.resolver = resolver;
        s.tools = tools;
        return s;
    }
    void advance(std::chrono::milliseconds step) { clock->advance(step); }
};

// Small executable scripts in a temporary folder, run through the real tool runner.
class FakeTools {
public:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString dir() const { return m_dir.path(); }
    // Writes an executable /bin/sh script with the given body.
    QString write(const QString& name, const QByteArray& body) const {
        const QString file = path(name);
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write("#!/bin/sh\n" + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }
    void writeFile(const QString& name, const QByteArray& content) const {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }

private:
    QTemporaryDir m_dir;
};

inline QByteArray readFixture(const QString& relative) {
    QFile f(QStringLiteral(CORVANE_TEST_FIXTURES "/") + relative);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
