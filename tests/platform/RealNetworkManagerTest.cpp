// The Linux Wi-Fi interface against Debian's own NetworkManager: the daemon runs on a private system
// bus, inside a network namespace of its own, with a temporary configuration and state folder and no
// device to manage. The profiles are added with nmcli, as a user would. Skips, saying why, where the
// daemon cannot start (not root, no NetworkManager installed, no network namespaces).
#include "platform/linux/LinuxWiFiClient.h"
#include "support/WiFiTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cerrno>
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <unistd.h>

using namespace platform;
using namespace platform::nl80211;

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");

QString findTool(const QString& name) {
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

// nl80211 as far as the interface needs it here: one station interface (wlp2s0, from the fixture); the
// process may not scan by itself, so scans go to NetworkManager.
class OneInterfaceTransport final : public Transport {
public:
    Reply request(uint8_t command, const QByteArray&, bool) override {
        if (command != NL80211_CMD_GET_INTERFACE)
            return kernelError(-EOPNOTSUPP);
        std::vector<Message> r;
        for (const auto& m : testsupport::hexFixtureMessages(QStringLiteral("nl80211/interface-dump.hex")))
            r.push_back({NL80211_CMD_NEW_INTERFACE, m});
        return r;
    }
    ScanOutcome triggerScan(uint32_t, const QByteArray&, std::chrono::milliseconds) override {
        return ScanFailure{ScanFailure::Kind::Refused, kernelError(-EPERM)};
    }
};

// A dbus-daemon of the system type on a socket in a temporary folder, and NetworkManager on it.
class PrivateNetworkManager {
public:
    ~PrivateNetworkManager() {
        stop(m_daemon);
        stop(m_bus);
    }

    // Each returns why it could not, or nothing.
    QString startBus() {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString dbus = findTool(QStringLiteral("dbus-daemon"));
        if (dbus.isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        const QString config = m_dir.filePath(QStringLiteral("system-bus.conf"));
        writeFile(
            config,
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
                .arg(m_dir.filePath(QStringLiteral("system_bus_socket")))
                .toUtf8());
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.start(dbus, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
        if (!m_bus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        while (!m_bus.canReadLine() && m_bus.state() == QProcess::Running)
            m_bus.waitForReadyRead(10000);
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon gave no address: ") +
                   QString::fromUtf8(m_bus.readAllStandardError());
        return {};
    }

    QString startDaemon() {
        const QString nm = findTool(QStringLiteral("NetworkManager"));
        const QString unshare = findTool(QStringLiteral("unshare"));
        if (nm.isEmpty() || findTool(QStringLiteral("nmcli")).isEmpty())
            return QStringLiteral("NetworkManager is not installed (package network-manager)");
        if (unshare.isEmpty())
            return QStringLiteral("unshare is not installed");
        if (::geteuid() != 0)
            return QStringLiteral("NetworkManager needs root");
        for (const char* folder : {"conf.d", "system-conf.d", "connections"})
            QDir(m_dir.path()).mkdir(QString::fromLatin1(folder));
        const QString config = m_dir.filePath(QStringLiteral("NetworkManager.conf"));
        writeFile(config,
                  QStringLiteral("[main]\nplugins=keyfile\nno-auto-default=*\nauth-polkit=false\ndns=none\n"
                                 "[keyfile]\nunmanaged-devices=*\npath=%1\n")
                      .arg(m_dir.filePath(QStringLiteral("connections")))
                      .toUtf8());
        m_daemon.setProcessEnvironment(environment());
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // A network namespace of its own: it sees nothing but a loopback interface, whatever the host has.
        m_daemon.start(
            unshare,
            {QStringLiteral("-n"), nm, QStringLiteral("--no-daemon"), QStringLiteral("--debug"),
             QStringLiteral("--config=") + config,
             QStringLiteral("--config-dir=") + m_dir.filePath(QStringLiteral("conf.d")),
             QStringLiteral("--system-config-dir=") + m_dir.filePath(QStringLiteral("system-conf.d")),
             QStringLiteral("--intern-config=") + m_dir.filePath(QStringLiteral("intern.conf")),
             QStringLiteral("--state-file=") + m_dir.filePath(QStringLiteral("NetworkManager.state")),
             QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("NetworkManager.pid"))});
        if (!m_daemon.waitForStarted(10000))
            return QStringLiteral("NetworkManager did not start: ") + m_daemon.errorString();
        // Ready once nmcli gets an answer; it may take a while on a busy machine.
        QDBusConnection bus = connection(QStringLiteral("readiness"));
        const bool ready = QTest::qWaitFor(
            [&] {
                return m_daemon.state() != QProcess::Running ||
                       bus.interface()->isServiceRegistered(kService).value();
            },
            60000);
        if (!ready || m_daemon.state() != QProcess::Running)
            return QStringLiteral("NetworkManager did not come up on the bus: ") +
                   QString::fromUtf8(m_daemon.readAll().right(2000));
        if (!nmcli({QStringLiteral("general"), QStringLiteral("status")}))
            return QStringLiteral("nmcli gets no answer from NetworkManager");
        return {};
    }

    // Runs nmcli against the private NetworkManager; true when it succeeds.
    bool nmcli(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(findTool(QStringLiteral("nmcli")), arguments);
        const bool ok =
            p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok)
            ADD_FAILURE() << "nmcli " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                          << p.readAll().toStdString();
        return ok;
    }

    QDBusConnection connection(const QString& label) {
        return QDBusConnection::connectToBus(m_address, label + QUuid::createUuid().toString());
    }

private:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        return env;
    }
    static void stop(QProcess& p) {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_daemon;
    QString m_address;
};

std::shared_ptr<WiFiInterface> wifiInterfaceOn(QDBusConnection bus, const QString& sysfs) {
    LinuxWiFiOptions o;
    o.bus = std::move(bus);
    o.sysfsRoot = sysfs;
    o.rfkillDevice = sysfs + QStringLiteral("/no-rfkill");
    o.mayTriggerScans = [] { return false; };
    o.scanTimeout = std::chrono::seconds(5);
    o.openTransport = [] { return std::make_shared<OneInterfaceTransport>(); };
    // The interface keeps what it reads through; the client may go.
    return LinuxWiFiClient(std::move(o)).interface();
}

std::vector<std::optional<QString>> profileNames(const SavedNetworks& saved) {
    std::vector<std::optional<QString>> names;
    for (const auto& p : saved.profiles.value_or(std::vector<SavedProfile>{}))
        names.push_back(p.ssid);
    return names;
}

} // namespace

TEST(RealNetworkManagerTest, SavedProfilesAndPreferredNamesAsTheAppReadsThem) {
    PrivateNetworkManager nm;
    if (const QString why = nm.startBus(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (const QString why = nm.startDaemon(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    const auto add = [&](QStringList arguments) {
        ASSERT_TRUE(nm.nmcli(QStringList{QStringLiteral("connection"), QStringLiteral("add"),
                                         QStringLiteral("type"), QStringLiteral("wifi")} +
                             arguments));
    };
    add({"con-name", "Home", "ssid", "Home"});
    add({"con-name", "Phone", "ssid", "Pixel 8", "connection.autoconnect", "no"});
    add({"con-name", "Hidden lab", "ssid", "Secret Lab", "802-11-wireless.hidden", "yes"});
    add({"con-name", "Other card", "ifname", "wlan9", "ssid", "Elsewhere"}); // bound to another interface
    add({"con-name", "Caf\u00e9", "ifname", "wlp2s0", "ssid", "Caf\u00e9 \u2615"});
    ASSERT_TRUE(
        nm.nmcli({"connection", "add", "type", "dummy", "con-name", "Not Wi-Fi", "ifname", "dummy0"}));

    QTemporaryDir sysfs;
    const auto wifi = wifiInterfaceOn(nm.connection(QStringLiteral("app")), sysfs.path());
    ASSERT_TRUE(wifi);
    ASSERT_EQ(wifi->interfaceName(), QStringLiteral("wlp2s0"));

    const SavedNetworks saved = QCoro::waitFor(wifi->savedNetworks());
    ASSERT_TRUE(saved.profiles.has_value());
    // Every Wi-Fi profile for this interface, in NetworkManager's order, names unchanged.
    EXPECT_EQ(profileNames(saved), (std::vector<std::optional<QString>>{
                                       QStringLiteral("Home"), QStringLiteral("Pixel 8"),
                                       QStringLiteral("Secret Lab"), QStringLiteral("Caf\u00e9 \u2615")}));
    // Those that join on their own; the hidden one does, the one with autoconnect off does not.
    EXPECT_EQ(saved.preferred, (std::vector<QString>{QStringLiteral("Home"), QStringLiteral("Secret Lab"),
                                                     QStringLiteral("Caf\u00e9 \u2615")}));

    // NetworkManager manages no device here, so it declines the scan with its own error.
    const ScanResult scan = QCoro::waitFor(wifi->scan(std::nullopt, true));
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().domain, QString::fromLatin1(kNetworkManagerErrorDomain));
    EXPECT_EQ(scan.error().code, static_cast<int>(NetworkManagerScanError::NoDevice))
        << scan.error().description.toStdString();
    EXPECT_TRUE(
        scan.error().description.contains(QStringLiteral("org.freedesktop.NetworkManager.UnknownDevice")))
        << scan.error().description.toStdString();
}

// A machine where NetworkManager is not running: a system bus without it, or no system bus at all.
// There are no saved networks (an empty list, not an error) and a scan fails with a reason that says
// what is missing; the manager publishes it as "Scan failed: " and that text.
TEST(RealNetworkManagerTest, WithoutNetworkManager) {
    PrivateNetworkManager nm;
    if (const QString why = nm.startBus(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir sysfs;
    const struct {
        const char* label;
        QDBusConnection bus;
    } cases[] = {
        {"a system bus without NetworkManager", nm.connection(QStringLiteral("app"))},
        {"no system bus",
         QDBusConnection::connectToBus(QStringLiteral("unix:path=") + sysfs.filePath("no-bus"),
                                       QStringLiteral("corvane-no-bus"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto wifi = wifiInterfaceOn(c.bus, sysfs.path());
        ASSERT_TRUE(wifi);
        const SavedNetworks saved = QCoro::waitFor(wifi->savedNetworks());
        ASSERT_TRUE(saved.profiles.has_value());
        EXPECT_TRUE(saved.profiles->empty());
        EXPECT_TRUE(saved.preferred.empty());
        const ScanResult scan = QCoro::waitFor(wifi->scan(std::nullopt, true));
        ASSERT_FALSE(scan.ok());
        EXPECT_EQ(scan.error().code, static_cast<int>(NetworkManagerScanError::Unavailable));
        EXPECT_TRUE(scan.error().description.startsWith(QStringLiteral("NetworkManager is not available: ")))
            << scan.error().description.toStdString();
        EXPECT_TRUE(scan.error().description.endsWith(
            QStringLiteral("; scanning without it needs the CAP_NET_ADMIN capability")));
    }
}
