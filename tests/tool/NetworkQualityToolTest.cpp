// The project's own network-quality tool against a local HTTP/2 server, read by the quality engine:
// what the tool prints must decode and give plausible loopback figures.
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

TEST(NetworkQualityToolTest, TheToolsOutputDecodesIntoARun) {
    LocalNetworkQualityServer server;
    ASSERT_FALSE(server.configUrl().isEmpty()) << "the local server did not start";
    ASSERT_TRUE(server.configUrl().startsWith(QLatin1String("https://127.0.0.1:")));

    QualityTestEnvironment env;
    FakeTools tools;
    // The monitor starts the tool with "-c" alone; a wrapper adds where the local server is.
    const QByteArray wrapper = "exec '" CORVANE_NQ_TOOL "' \"$@\" -C '" + server.configUrl().toUtf8() +
                               "' --ca-file '" + server.caFile().toUtf8() + "' -M 20 2>'" +
                               tools.path(QStringLiteral("stderr.txt")).toUtf8() + "'";
    env.paths->networkQuality = {tools.write(QStringLiteral("networkquality"), wrapper),
                                 {QStringLiteral("-c")}};
    NetworkQualityMonitor monitor{env.services()};

    const auto outcome = QCoro::waitFor(monitor.runAppleNetworkQualityTest());
    const auto* result = std::get_if<NetworkQualityResult>(&outcome);
    QFile reason(tools.path(QStringLiteral("stderr.txt")));
    reason.open(QIODevice::ReadOnly);
    ASSERT_TRUE(result) << "the tool failed or its output did not decode: " << reason.readAll().toStdString();
    const SingleRunMetrics metrics = NetworkQualityMonitor::metricsFrom(*result);
    EXPECT_GT(metrics.downloadMbps, 50.0);
    EXPECT_GT(metrics.uploadMbps, 10.0);
    EXPECT_GT(metrics.responsiveness, 0.0);
}

} // namespace
