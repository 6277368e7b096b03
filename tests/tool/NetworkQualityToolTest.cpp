// The project's own network-quality tool against a local HTTP/2 server, read by the quality engine:
// what the tool prints must decode and give plausible figures, also when the time limit cuts a run
// short.
#include "core/QualityTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LocalNetworkQualityServer {
public:
    LocalNetworkQualityServer() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/bin/bash"),
                        {QStringLiteral(CORVANE_NQ_SERVER_SCRIPT), QStringLiteral("--dir"), m_dir.path(),
                         QStringLiteral("--sink"), QStringLiteral(CORVANE_NQ_SINK),
                         QStringLiteral("--lifetime"), QStringLiteral("120"), QStringLiteral("--watch-pid"),
                         QString::number(QCoreApplication::applicationPid())});
        while (m_process.waitForReadyRead(30000)) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("READY "))) {
                    m_configUrl = line.mid(6);
                    return;
                }
            }
        }
    }
    ~LocalNetworkQualityServer() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    QString configUrl() const { return m_configUrl; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_configUrl;
};

struct ToolRun {
    NetworkQualityRunOutcome outcome;
    QByteArray output; // what the tool printed, as the monitor read it
    QByteArray reason; // its standard error
};

// Runs the tool the way the monitor does ("-c" alone); a wrapper adds where the local server is and
// keeps a copy of the output.
ToolRun runThroughTheMonitor(const LocalNetworkQualityServer& server, const QString& configUrl,
                             const QByteArray& extraArguments) {
    QualityTestEnvironment env;
    FakeTools tools;
    const QByteArray out = tools.path(QStringLiteral("stdout.json")).toUtf8();
    const QByteArray err = tools.path(QStringLiteral("stderr.txt")).toUtf8();
    const QByteArray wrapper = "'" CORVANE_NQ_TOOL "' \"$@\" -C '" + configUrl.toUtf8() + "' --ca-file '" +
                               server.caFile().toUtf8() + "' " + extraArguments + " >'" + out + "' 2>'" +
                               err + "'\nstatus=$?\ncat '" + out + "'\nexit $status";
    env.paths->networkQuality = {tools.write(QStringLiteral("networkquality"), wrapper),
                                 {QStringLiteral("-c")}};
    NetworkQualityMonitor monitor{env.services()};
    ToolRun run{QCoro::waitFor(monitor.runAppleNetworkQualityTest()), {}, {}};
    QFile output(QString::fromUtf8(out));
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    QFile reason(QString::fromUtf8(err));
    if (reason.open(QIODevice::ReadOnly))
        run.reason = reason.readAll();
    return run;
}

TEST(NetworkQualityToolTest, TheToolsOutputDecodesIntoARun) {
    LocalNetworkQualityServer server;
    ASSERT_FALSE(server.configUrl().isEmpty()) << "the local server did not start";
    ASSERT_TRUE(server.configUrl().startsWith(QLatin1String("https://127.0.0.1:")));
    const QString base = server.configUrl().section(QLatin1Char('/'), 0, 2);

    struct Case {
        const char* name;
        QString configUrl;
        QByteArray arguments;
        bool lowConfidence;
    };
    const Case cases[] = {
        {"a full run", server.configUrl(), "-M 20", false},
        // Goodput that never settles: the tool reports what it measured, with low confidence,
        // and the run still counts.
        {"goodput keeps changing", base + QStringLiteral("/config/varying.json"), "-M 6 --interval-ms 300",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runThroughTheMonitor(server, c.configUrl, c.arguments);
        const auto* result = std::get_if<NetworkQualityResult>(&run.outcome);
        ASSERT_TRUE(result) << "the tool failed or its output did not decode: " << run.reason.toStdString();
        if (c.lowConfidence) {
            EXPECT_TRUE(run.output.contains("\"responsiveness_confidence\":\"low\""))
                << run.output.toStdString();
        }
        const SingleRunMetrics metrics = NetworkQualityMonitor::metricsFrom(*result);
        // Plausible, whatever the machine's load: something moved both ways and probes came back.
        EXPECT_GT(metrics.downloadMbps, 0.1);
        EXPECT_GT(metrics.uploadMbps, 0.1);
        EXPECT_GT(metrics.responsiveness, 0.0);
        EXPECT_GT(metrics.loadedP50Ms, 0.0);
    }
}

} // namespace
