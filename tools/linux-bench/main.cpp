// corvane-linux-bench: figures for the Linux back end that tests must not time.
//
//   corvane-linux-bench timers [--rounds N]
//       How late (or early) the clock's sleeps end: Qt's default coarse timer against the system
//       clock's, for 250 ms, 1 s and 2 s waits.
//   corvane-linux-bench blocking [--bus ADDRESS] [--rounds N]
//       How long a status refresh and a scan request hold the main thread, with NetworkManager on the
//       given bus (default: $DBUS_SYSTEM_BUS_ADDRESS, else the system bus). The interface is the Linux
//       one over a stand-in nl80211 that lists one station (wlp2s0) and may not scan, so the scan goes
//       to NetworkManager as it does for a process without CAP_NET_ADMIN.
//
// The main thread's stall is read from a 1 ms heartbeat timer: the longest gap between two beats
// while the operation runs, and the time the call itself takes before it returns to the event loop.
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/SystemClock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <linux/nl80211.h>
#include <vector>

using namespace platform;
using namespace platform::nl80211;

namespace {

// One station interface, named wlp2s0, at index 3; nothing else answers.
class OneInterfaceTransport final : public Transport {
public:
    Reply request(uint8_t command, const QByteArray&, bool) override {
        if (command != NL80211_CMD_GET_INTERFACE)
            return kernelError(-EOPNOTSUPP);
        QByteArray attrs;
        auto put = [&](uint16_t type, const QByteArray& payload) {
            const uint16_t len = uint16_t(4 + payload.size());
            attrs.append(reinterpret_cast<const char*>(&len), 2);
            attrs.append(reinterpret_cast<const char*>(&type), 2);
            attrs.append(payload);
            while (attrs.size() % 4)
                attrs.append('\0');
        };
        const uint32_t ifindex = 3, iftype = NL80211_IFTYPE_STATION;
        put(NL80211_ATTR_IFINDEX, QByteArray(reinterpret_cast<const char*>(&ifindex), 4));
        put(NL80211_ATTR_IFNAME, QByteArray("wlp2s0", 7));
        put(NL80211_ATTR_IFTYPE, QByteArray(reinterpret_cast<const char*>(&iftype), 4));
        return std::vector<Message>{{NL80211_CMD_NEW_INTERFACE, attrs}};
    }
    ScanOutcome triggerScan(uint32_t, const QByteArray&, std::chrono::milliseconds) override {
        return ScanFailure{ScanFailure::Kind::Refused, kernelError(-EPERM)};
    }
};

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

void print(const char* label, const std::vector<double>& values, const char* unit) {
    const Stats s = stats(values);
    std::printf("  %-44s min %9.3f  median %9.3f  max %9.3f %s  (n=%zu)\n", label, s.min, s.median, s.max,
                unit, values.size());
}

QCoro::Task<void> coarseSleep(std::chrono::milliseconds d) {
    co_await QCoro::sleepFor(d);
}

QCoro::Task<int> timers(int rounds) {
    SystemClock clock;
    std::printf("sleep accuracy: elapsed minus requested, ms (negative = early)\n");
    for (const int ms : {250, 1000, 2000}) {
        const int n = ms == 250 ? rounds * 3 : rounds;
        std::vector<double> coarse, precise;
        for (int i = 0; i < n; ++i) {
            QElapsedTimer t;
            t.start();
            co_await coarseSleep(std::chrono::milliseconds(ms));
            coarse.push_back(double(t.nsecsElapsed()) / 1e6 - ms);
            t.restart();
            co_await clock.sleep(std::chrono::milliseconds(ms));
            precise.push_back(double(t.nsecsElapsed()) / 1e6 - ms);
        }
        print(qPrintable(QStringLiteral("%1 ms, Qt coarse timer").arg(ms)), coarse, "ms");
        print(qPrintable(QStringLiteral("%1 ms, SystemClock::sleep").arg(ms)), precise, "ms");
    }
    co_return 0;
}

// The longest gap between beats of a 1 ms timer while it runs.
class Heartbeat {
public:
    Heartbeat() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        // A stall that is still going on when the operation ends counts too.
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// What a scan request asks of the interface: the saved networks, then the broadcast scan.
QCoro::Task<std::size_t> scanRequest(std::shared_ptr<WiFiInterface> wifi) {
    const SavedNetworks saved = co_await wifi->savedNetworks();
    const ScanResult result = co_await wifi->scan(std::nullopt, true);
    co_return saved.profiles.value_or(std::vector<SavedProfile>{}).size() + (result ? 1 : 0);
}

// A status refresh reads these, all on the main thread.
void statusRefresh(WiFiClient& client) {
    const auto wifi = client.interface();
    if (!wifi || !wifi->powerOn())
        return;
    if (wifi->ssid()) {
        (void)wifi->transmitRate();
        (void)wifi->rssiValue();
        (void)wifi->noiseMeasurement();
        (void)wifi->wlanChannel();
        (void)wifi->bssid();
    }
}

QCoro::Task<int> blocking(QDBusConnection bus, int rounds) {
    LinuxWiFiOptions o;
    o.bus = bus;
    o.mayTriggerScans = [] { return false; };
    o.openTransport = [] { return std::make_shared<OneInterfaceTransport>(); };
    LinuxWiFiClient client(std::move(o));
    const auto wifi = client.interface();
    if (!wifi) {
        std::fprintf(stderr, "no interface\n");
        co_return 1;
    }
    const SavedNetworks saved = co_await wifi->savedNetworks();
    std::printf("NetworkManager on the bus: %s; saved Wi-Fi profiles: %zu\n",
                bus.interface()->isServiceRegistered(QString::fromLatin1(kNetworkManagerService)) ? "yes"
                                                                                                  : "no",
                saved.profiles ? saved.profiles->size() : 0);

    Heartbeat beat;
    std::vector<double> callMs, stallMs, totalMs;
    for (int i = 0; i < rounds; ++i) {
        beat.start();
        QElapsedTimer t;
        t.start();
        QCoro::Task<std::size_t> request = scanRequest(wifi);
        callMs.push_back(double(t.nsecsElapsed()) / 1e6);
        co_await request;
        totalMs.push_back(double(t.nsecsElapsed()) / 1e6);
        stallMs.push_back(beat.stop());
    }
    std::printf("scan request (saved networks, then a NetworkManager scan):\n");
    print("the call, until it returns to the event loop", callMs, "ms");
    print("longest main-thread stall while it runs", stallMs, "ms");
    print("until its outcome is known", totalMs, "ms");

    LinuxWiFiOptions real;
    real.bus = bus;
    LinuxWiFiClient realClient(std::move(real));
    for (auto* c : {static_cast<WiFiClient*>(&client), static_cast<WiFiClient*>(&realClient)}) {
        std::vector<double> refreshMs;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer t;
            t.start();
            statusRefresh(*c);
            refreshMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("status refresh, %s:\n", c == &client ? "stand-in nl80211 (one station, no association)"
                                                          : "this machine's nl80211");
        print("the call (all of it runs on the main thread)", refreshMs, "ms");
    }
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("what"), QStringLiteral("timers or blocking"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Repetitions."),
                                          QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption busOption(QStringLiteral("bus"),
                                       QStringLiteral("D-Bus address of NetworkManager's bus."),
                                       QStringLiteral("ADDRESS"));
    parser.addOptions({roundsOption, busOption});
    parser.addHelpOption();
    parser.process(app);
    const QStringList what = parser.positionalArguments();
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    if (what.size() != 1 || (what[0] != QLatin1String("timers") && what[0] != QLatin1String("blocking"))) {
        parser.showHelp(2);
    }

    int status = 0;
    if (what[0] == QLatin1String("timers")) {
        status = QCoro::waitFor(timers(rounds));
    } else {
        QString address = parser.value(busOption);
        if (address.isEmpty())
            address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        QDBusConnection bus = address.isEmpty()
                                  ? QDBusConnection::systemBus()
                                  : QDBusConnection::connectToBus(address, QStringLiteral("bench"));
        status = QCoro::waitFor(blocking(bus, rounds));
    }
    return status;
}
