#include "QualityTestSupport.h"
#include "platform/linux/LinuxPathTools.h"
#include "platform/linux/LinuxWiFiClient.h"
#include "platform/linux/Nl80211Attributes.h"

#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

using A = NetworkQualityMonitorTestAccess;

class TrafficSamplingTest : public ::testing::Test {
protected:
    QualityTestEnvironment env;
    std::unique_ptr<NetworkQualityMonitor> monitor;

    void SetUp() override { env.interfaces->setCounters(QStringLiteral("wlan0"), 1'000'000, 2'000'000); }
    NetworkQualityMonitor& make() {
        monitor = std::make_unique<NetworkQualityMonitor>(env.services());
        return *monitor;
    }
    void ingestAt(double secondsFromStart, double dl, double ul = 0) {
        monitor->ingestAmbientTrafficSample(dl, ul,
                                            env.clock->now().addMSecs(qint64(secondsFromStart * 1000)));
    }
};

TEST_F(TrafficSamplingTest, TheAmbientLoopTurnsCounterGrowthIntoRates) {
    // Other interfaces and the address entries of the Wi-Fi interface carry no counters that count.
    platform::InterfaceAddress eth{QStringLiteral("eth0"), 0x41, AF_PACKET, 900'000'000u, 900'000'000u};
    platform::InterfaceAddress ipv4{QStringLiteral("wlan0"), 0x41, AF_INET, std::nullopt, std::nullopt};
    auto entries = env.interfaces->list().value();
    entries.push_back(eth);
    entries.push_back(ipv4);
    env.interfaces->set(entries);
    auto& m = make();

    env.interfaces->setCounters(QStringLiteral("wlan0"), 1'250'000, 2'125'000);
    env.advance(1000ms);
    auto samples = A::ambientSamples(m);
    ASSERT_EQ(samples.size(), 1);
    EXPECT_DOUBLE_EQ(samples[0].downloadMbps, 2.0);
    EXPECT_DOUBLE_EQ(samples[0].uploadMbps, 1.0);
    EXPECT_EQ(samples[0].timestamp, env.clock->now());

    // A 32-bit wrap counts as no traffic for its interval; counting resumes from the new value.
    env.interfaces->setCounters(QStringLiteral("wlan0"), 4'294'967'000u, 2'125'000);
    env.advance(1000ms);
    env.interfaces->setCounters(QStringLiteral("wlan0"), 500, 2'250'000);
    env.advance(1000ms);
    env.interfaces->setCounters(QStringLiteral("wlan0"), 125'500, 2'250'000);
    env.advance(1000ms);
    samples = A::ambientSamples(m);
    ASSERT_EQ(samples.size(), 4);
    EXPECT_EQ(samples[2].downloadMbps, 0);
    EXPECT_DOUBLE_EQ(samples[2].uploadMbps, 1.0);
    EXPECT_DOUBLE_EQ(samples[3].downloadMbps, 1.0);

    // A failed enumeration reads as zero, the next good read as one interval's growth from zero.
    env.interfaces->set(std::nullopt);
    env.advance(1000ms);
    env.interfaces->setCounters(QStringLiteral("wlan0"), 125'000, 0);
    env.advance(1000ms);
    samples = A::ambientSamples(m);
    EXPECT_EQ(samples[4].downloadMbps, 0);
    EXPECT_DOUBLE_EQ(samples[5].downloadMbps, 1.0);
}

TEST_F(TrafficSamplingTest, AWallClockThatStepsBackIngestsNothing) {
    // Waits run on the monotonic clock; only the wall-clock reading jumps.
    struct SteppingClock final : platform::Clock {
        std::shared_ptr<platform::VirtualClock> monotonic;
        qint64 offsetMs = 0;
        QDateTime now() const override { return monotonic->now().addMSecs(offsetMs); }
        QCoro::Task<void> sleep(std::chrono::milliseconds d) override { return monotonic->sleep(d); }
    };
    auto clock = std::make_shared<SteppingClock>();
    clock->monotonic = env.clock;
    auto services = env.services();
    services.clock = clock;
    NetworkQualityMonitor m(services);

    env.advance(1000ms);
    ASSERT_EQ(A::ambientSamples(m).size(), 1);
    clock->offsetMs = -5000;
    env.advance(1000ms);
    EXPECT_EQ(A::ambientSamples(m).size(), 1);
    clock->offsetMs = -6000; // standing still
    env.advance(1000ms);
    EXPECT_EQ(A::ambientSamples(m).size(), 1);
    env.advance(1000ms); // the stepped-back reading became the new baseline
    EXPECT_EQ(A::ambientSamples(m).size(), 2);
}

TEST_F(TrafficSamplingTest, TheWindowKeepsNinetySamplesOfTheLastNinetySeconds) {
    auto& m = make();
    for (int i = 0; i < 100; ++i)
        env.advance(1000ms);
    auto samples = A::ambientSamples(m);
    ASSERT_EQ(samples.size(), 90);
    EXPECT_EQ(samples.last().timestamp, env.clock->now());

    ingestAt(90, 1); // 90 s after the newest: that one is exactly as old as the window and stays
    samples = A::ambientSamples(m);
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples.first().timestamp, env.clock->now());
    ingestAt(90.5, 1);
    EXPECT_EQ(A::ambientSamples(m).size(), 2);

    ingestAt(500, 3); // after a long pause only the newest remains
    EXPECT_EQ(A::ambientSamples(m).size(), 1);
}

TEST_F(TrafficSamplingTest, SustainedTrafficAndStreamingFlags) {
    auto& m = make();
    int t = 0;
    for (double dl : {1.0, 2.0, 3.0, 4.0, 100.0})
        ingestAt(t++, dl, -7);
    EXPECT_EQ(m.sustainedDownloadMbps(), 4);
    EXPECT_EQ(m.sustainedUploadMbps(), 0); // negative rates count as 0
    EXPECT_FALSE(m.observedHDStreamingTraffic());

    struct Case {
        int at20, at7;
        std::optional<double> gatewayLoss;
        bool hd, uhd;
    };
    const Case cases[] = {
        {12, 0, std::nullopt, true, true},  {12, 0, 3.0, false, false},
        {9, 1, std::nullopt, true, false},  {9, 0, 2.9, false, false},
        {0, 10, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        monitor.reset();
        auto& fresh = make();
        A::setLosses(fresh, c.gatewayLoss, std::nullopt);
        int s = 0;
        for (int i = 0; i < c.at20; ++i)
            ingestAt(s++, 20);
        for (int i = 0; i < c.at7; ++i)
            ingestAt(s++, 7);
        EXPECT_EQ(fresh.observedHDStreamingTraffic(), c.hd) << c.at20 << "+" << c.at7;
        EXPECT_EQ(fresh.observed4KStreamingTraffic(), c.uhd) << c.at20 << "+" << c.at7;
    }
}

TEST_F(TrafficSamplingTest, CrossTrafficSampleAddsBothDirections) {
    auto& m = make();
    auto sample = m.sampleBackgroundTrafficMbps(350);
    // 21,875 + 21,875 bytes in 0.35 s are 1.0 Mbps.
    env.interfaces->setCounters(QStringLiteral("wlan0"), 1'021'875, 2'021'875);
    env.advance(350ms);
    ASSERT_TRUE(sample.isReady());
    EXPECT_DOUBLE_EQ(QCoro::waitFor(sample), 1.0);

    auto none = m.sampleBackgroundTrafficMbps(0);
    env.advance(0ms);
    EXPECT_EQ(QCoro::waitFor(none), 0);
}

TEST_F(TrafficSamplingTest, LiveUpdateSmoothsAndScales) {
    auto& m = make();
    A::applyLiveSpeedUpdate(m, 100, 0);
    EXPECT_DOUBLE_EQ(m.liveDownloadMbps(), 28);
    EXPECT_DOUBLE_EQ(m.graphScaleMbps(), 28); // jumps up at once

    struct Case {
        double scale, expected;
    };
    for (const Case& c : {Case{25, 24.55}, Case{10.2, 10.194}, Case{10, 10}}) {
        A::setLiveRates(m, 0, 0);
        A::setGraphScale(m, c.scale);
        A::applyLiveSpeedUpdate(m, 0, 0); // target 10
        EXPECT_NEAR(m.graphScaleMbps(), c.expected, 1e-12) << c.scale;
    }

    monitor.reset();
    auto& capped = make();
    QSignalSpy history(&capped, &NetworkQualityMonitor::speedHistoryChanged);
    for (int i = 1; i <= 241; ++i)
        A::applyLiveSpeedUpdate(capped, i, i / 2.0);
    const auto points = capped.speedHistory();
    ASSERT_EQ(points.size(), 240);
    EXPECT_GT(points.first().dl, 0.28 * 1.01); // the first point is gone
    EXPECT_EQ(points.last().dl, capped.liveDownloadMbps());
    EXPECT_EQ(history.count(), 242); // 241 appends and one trim
}

TEST_F(TrafficSamplingTest, LiveSamplerRecordsOnlyWhileTheToolRuns) {
    auto& m = make();
    auto handle = std::make_shared<TaskHandle>();
    A::monitorLiveSpeed(m, handle);

    env.interfaces->setCounters(QStringLiteral("wlan0"), 4'125'000, 2'000'000);
    env.advance(250ms);
    EXPECT_TRUE(m.speedHistory().isEmpty());
    EXPECT_EQ(m.liveDownloadMbps(), 0);

    A::setExecutingSpeedRun(m, true);
    // 312,500 bytes in 0.25 s: 10 Mbps; the earlier growth was re-baselined away.
    env.interfaces->setCounters(QStringLiteral("wlan0"), 4'437'500, 2'000'000);
    env.advance(250ms);
    ASSERT_EQ(m.speedHistory().size(), 1);
    EXPECT_DOUBLE_EQ(m.liveDownloadMbps(), 2.8);

    A::setExecutingSpeedRun(m, false);
    handle->cancel();
    env.advance(1000ms);
    EXPECT_EQ(m.speedHistory().size(), 1);
    EXPECT_EQ(env.clock->sleeperCount(), 1u); // only the ambient loop still sleeps
}

} // namespace

namespace {

// nl80211 answering an interface dump only, counting the dumps.
class InterfaceDumpTransport final : public platform::nl80211::Transport {
public:
    struct Entry {
        uint32_t ifindex;
        const char* name;
        uint32_t iftype;
    };
    void set(std::vector<Entry> entries) {
        std::lock_guard lock(m_mutex);
        m_reply = {};
        for (const Entry& e : entries)
            m_reply->push_back(
                {NL80211_CMD_NEW_INTERFACE, platform::nl80211::AttributeWriter()
                                                .putU32(NL80211_ATTR_IFINDEX, e.ifindex)
                                                .putString(NL80211_ATTR_IFNAME, QString::fromLatin1(e.name))
                                                .putU32(NL80211_ATTR_IFTYPE, e.iftype)
                                                .data()});
    }
    int dumps() const {
        std::lock_guard lock(m_mutex);
        return m_dumps;
    }
    platform::nl80211::Reply request(uint8_t command, const QByteArray&, bool) override {
        std::lock_guard lock(m_mutex);
        if (command != NL80211_CMD_GET_INTERFACE)
            return platform::nl80211::kernelError(-EOPNOTSUPP);
        ++m_dumps;
        return m_reply;
    }
    platform::nl80211::ScanOutcome triggerScan(uint32_t, const QByteArray&,
                                               std::chrono::milliseconds) override {
        return platform::nl80211::ScanFailure{platform::nl80211::ScanFailure::Kind::Refused,
                                              platform::nl80211::kernelError(-EOPNOTSUPP)};
    }

private:
    mutable std::mutex m_mutex;
    platform::nl80211::Reply m_reply;
    int m_dumps = 0;
};

} // namespace

TEST_F(TrafficSamplingTest, TrafficIsCountedOnTheInterfaceTheWiFiClientReads) {
    // mon0, a monitor interface, sorts and dumps first; wlp3s0 is the station the client reads.
    auto transport = std::make_shared<InterfaceDumpTransport>();
    transport->set({{3, "mon0", NL80211_IFTYPE_MONITOR}, {4, "wlp3s0", NL80211_IFTYPE_STATION}});
    platform::LinuxWiFiOptions options;
    options.openTransport = [transport] { return transport; };
    platform::LinuxWiFiClient client(std::move(options));
    env.interfaces->set(std::vector<platform::InterfaceAddress>{});
    env.interfaces->setCounters(QStringLiteral("mon0"), 0, 0);
    env.interfaces->setCounters(QStringLiteral("wlp3s0"), 5'000'000, 700'000);
    env.interfaces->setCounters(QStringLiteral("wlan1"), 9'000, 8'000);

    platform::Services services = env.services();
    services.pathTools = std::make_shared<platform::LinuxPathTools>(
        nullptr, platform::LinuxToolPaths{}, [&client] { return client.stationInterfaceName(); });
    NetworkQualityMonitor& m = *(monitor = std::make_unique<NetworkQualityMonitor>(services));

    const auto wifi = client.interface();
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("wlp3s0"));
    for (int tick = 0; tick < 5; ++tick) {
        const auto bytes = m.getNetworkBytes();
        EXPECT_EQ(bytes.received, 5'000'000u);
        EXPECT_EQ(bytes.sent, 700'000u);
    }
    EXPECT_EQ(transport->dumps(), 1) << "the choice is kept between interface events";

    // An interface event: wlp3s0 turned into a monitor, a new station appeared.
    transport->set({{3, "mon0", NL80211_IFTYPE_MONITOR},
                    {4, "wlp3s0", NL80211_IFTYPE_MONITOR},
                    {5, "wlan1", NL80211_IFTYPE_STATION}});
    EXPECT_EQ(m.getNetworkBytes().received, 5'000'000u) << "nothing said the interfaces changed";
    client.forgetStationInterface();
    EXPECT_EQ(m.getNetworkBytes().received, 9'000u);
    EXPECT_EQ(client.interface()->interfaceName(), QStringLiteral("wlan1"));
    EXPECT_EQ(transport->dumps(), 2);

    transport->set({{3, "mon0", NL80211_IFTYPE_MONITOR}});
    client.forgetStationInterface();
    EXPECT_EQ(m.getNetworkBytes().received, 0u) << "no station: no Wi-Fi traffic";
    EXPECT_FALSE(client.interface());
}
