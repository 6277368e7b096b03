#include "platform/desktop/linux/LinuxSoftwareUpdater.h"
#include "platform/linux/QtHttpClient.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/VirtualClock.h"
#include "support/LocalHttpServer.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using platform::linuxdesktop::compareVersions;
using platform::linuxdesktop::FeedSoftwareUpdater;
using platform::linuxdesktop::UpdateCheckOutcome;
using Kind = UpdateCheckOutcome::Kind;
using namespace std::chrono_literals;

TEST(SoftwareUpdate, VersionsCompareNumericallyPerComponent) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    const std::vector<Case> cases{
        {"1.10", "1.9", 1},      {"1.9", "1.10", -1},
        {"2.0", "2", 0},         {"2.0.1", "2.0", 1},
        {"0.1.0", "0.1", 0},     {"10", "9.9.9", 1},
        {" 1.2 ", "1.2", 0},     {"1.2-beta", "1.2", std::nullopt},
        {"", "1", std::nullopt}, {"1..2", "1.2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SoftwareUpdate, FeedAnswersAreReadSafely) {
    auto answer = [](int status, QByteArray body) {
        platform::HttpResponse response;
        response.status = status;
        response.body = std::move(body);
        return platform::linuxdesktop::evaluateUpdateFeedResponse(response, QStringLiteral("1.2.3"));
    };
    const auto newer = answer(200, R"({"version": "1.3", "url": "https://corvane.app/download"})");
    EXPECT_EQ(newer.kind, Kind::updateAvailable);
    EXPECT_EQ(newer.latestVersion, QStringLiteral("1.3"));
    EXPECT_EQ(newer.downloadPage, QUrl(QStringLiteral("https://corvane.app/download")));
    EXPECT_EQ(answer(200, R"({"version": "1.2.3", "url": "https://corvane.app/download"})").kind,
              Kind::upToDate);
    EXPECT_EQ(answer(200, R"({"version": "1.0"})").kind, Kind::upToDate);
    // A newer version whose page is not https is refused rather than offered.
    EXPECT_EQ(answer(200, R"({"version": "9", "url": "http://corvane.app/download"})").kind, Kind::failed);
    EXPECT_EQ(answer(200, R"({"version": "9", "url": "file:///tmp/x"})").kind, Kind::failed);
    EXPECT_EQ(answer(200, R"({"version": "9"})").kind, Kind::failed);
    EXPECT_EQ(answer(200, R"({"version": "latest", "url": "https://a.example/"})").kind, Kind::failed);
    EXPECT_EQ(answer(200, "<html>").kind, Kind::failed);
    EXPECT_EQ(answer(200, "[1, 2]").kind, Kind::failed);
    const auto serverError = answer(503, R"({"version": "9", "url": "https://a.example/"})");
    EXPECT_EQ(serverError.kind, Kind::failed);
    EXPECT_TRUE(serverError.error.contains(QStringLiteral("503")));

    platform::HttpResponse unreachable;
    unreachable.failure =
        platform::HttpFailure{platform::HttpFailure::Kind::transfer, QStringLiteral("Connection refused")};
    const auto failed =
        platform::linuxdesktop::evaluateUpdateFeedResponse(unreachable, QStringLiteral("1.2.3"));
    EXPECT_EQ(failed.kind, Kind::failed);
    EXPECT_TRUE(failed.error.contains(QStringLiteral("Connection refused")));
}

// The checker against a TLS feed on 127.0.0.1, on a virtual clock.
class FeedUpdater : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.handler = [this](const testsupport::RecordedRequest&) {
            testsupport::CannedResponse response;
            response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            response.body = feedBody;
            return response;
        };
    }

    std::unique_ptr<FeedSoftwareUpdater>
    makeUpdater(const QString& feedPath = QStringLiteral("/linux.json")) {
        FeedSoftwareUpdater::Configuration configuration;
        configuration.builtInFeedURL =
            QUrl(QStringLiteral("https://%1%2").arg(server.hostAndPort(), feedPath));
        configuration.currentVersion = QStringLiteral("1.2.3");
        configuration.http = http;
        configuration.defaults = defaults;
        configuration.clock = clock;
        configuration.present = [this](const UpdateCheckOutcome& outcome, bool userInitiated) {
            presented.push_back({outcome, userInitiated});
        };
        return std::make_unique<FeedSoftwareUpdater>(std::move(configuration));
    }

    bool waitForRequests(std::size_t count) {
        return QTest::qWaitFor([&] { return server.requests().size() >= count; }, 10000);
    }
    bool waitForPresented(std::size_t count) {
        return QTest::qWaitFor([&] { return presented.size() >= count; }, 10000);
    }

    struct Presented {
        UpdateCheckOutcome outcome;
        bool userInitiated;
    };

    testsupport::LocalHttpServer server{testsupport::LocalHttpServer::Mode::Tls};
    QByteArray feedBody = R"({"version": "1.4.0", "url": "https://corvane.app/download/linux"})";
    std::shared_ptr<platform::QtHttpClient> http = std::make_shared<platform::QtHttpClient>(
        QList<QSslCertificate>{testsupport::TestCertificate::get().certificate});
    std::shared_ptr<platform::MemoryDefaultsStore> defaults =
        std::make_shared<platform::MemoryDefaultsStore>();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::vector<Presented> presented;
};

TEST_F(FeedUpdater, UserCheckShowsEveryOutcome) {
    auto updater = makeUpdater();
    updater->checkForUpdates();
    ASSERT_TRUE(waitForPresented(1));
    EXPECT_EQ(presented[0].outcome.kind, Kind::updateAvailable);
    EXPECT_EQ(presented[0].outcome.latestVersion, QStringLiteral("1.4.0"));
    EXPECT_TRUE(presented[0].userInitiated);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/linux.json"));
    EXPECT_EQ(defaults->doubleValue(FeedSoftwareUpdater::lastCheckKey),
              double(clock->now().toSecsSinceEpoch()));

    feedBody = R"({"version": "1.2.3", "url": "https://corvane.app/download/linux"})";
    updater->checkForUpdates();
    ASSERT_TRUE(waitForPresented(2));
    EXPECT_EQ(presented[1].outcome.kind, Kind::upToDate);
}

TEST_F(FeedUpdater, UnreachableFeedIsReportedAsAnError) {
    FeedSoftwareUpdater::Configuration configuration;
    configuration.builtInFeedURL =
        QUrl(QStringLiteral("https://127.0.0.1:%1/linux.json").arg(testsupport::closedLocalPort()));
    configuration.currentVersion = QStringLiteral("1.2.3");
    configuration.http = http;
    configuration.defaults = defaults;
    configuration.clock = clock;
    configuration.present = [this](const UpdateCheckOutcome& outcome, bool user) {
        presented.push_back({outcome, user});
    };
    FeedSoftwareUpdater updater(std::move(configuration));
    updater.checkForUpdates();
    ASSERT_TRUE(waitForPresented(1));
    EXPECT_EQ(presented[0].outcome.kind, Kind::failed);
    EXPECT_FALSE(presented[0].outcome.error.isEmpty());
}

// The setting overrides the built-in feed; an address that is not https is never fetched.
TEST_F(FeedUpdater, FeedSettingOverridesAndMustBeHttps) {
    auto updater = makeUpdater();
    defaults->setValue(FeedSoftwareUpdater::feedURLKey,
                       QStringLiteral("https://%1/beta.json").arg(server.hostAndPort()));
    EXPECT_EQ(updater->feedURL().path(), QStringLiteral("/beta.json"));
    updater->checkForUpdates();
    ASSERT_TRUE(waitForPresented(1));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/beta.json"));

    defaults->setValue(FeedSoftwareUpdater::feedURLKey,
                       QStringLiteral("http://%1/beta.json").arg(server.hostAndPort()));
    const UpdateCheckOutcome outcome = QCoro::waitFor(updater->check());
    EXPECT_EQ(outcome.kind, Kind::failed);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Background checks run at most once a day and speak up only for a newer version.
TEST_F(FeedUpdater, ScheduledChecksRunDailyAndOnlyAnnounceNewerVersions) {
    auto updater = makeUpdater();
    updater->startUpdater();
    updater->startUpdater();
    ASSERT_TRUE(waitForPresented(1));
    EXPECT_FALSE(presented[0].userInitiated);
    EXPECT_EQ(presented[0].outcome.kind, Kind::updateAvailable);
    EXPECT_EQ(server.requests().size(), 1u);

    feedBody = R"({"version": "1.2.3", "url": "https://corvane.app/download/linux"})";
    clock->advance(23h);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 1u);
    clock->advance(1h);
    ASSERT_TRUE(waitForRequests(2));
    QTest::qWait(50);
    EXPECT_EQ(presented.size(), 1u) << "an up-to-date answer stays silent";
}

// A stored time that no clock could have written reads as no check at all: the first one is due now.
TEST_F(FeedUpdater, AStoredLastCheckOutOfRangeCountsAsNone) {
    const QVariant values[] = {QString("1e300"),
                               QString("1.7e17"),
                               QString("-1.7e17"),
                               QString("nan"),
                               1e300,
                               1.7e17,
                               double(clock->now().addSecs(3600).toSecsSinceEpoch())};
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        const std::size_t before = server.requests().size();
        defaults->setValue(FeedSoftwareUpdater::lastCheckKey, value);
        auto updater = makeUpdater();
        updater->startUpdater();
        ASSERT_TRUE(waitForRequests(before + 1));
        EXPECT_EQ(defaults->doubleValue(FeedSoftwareUpdater::lastCheckKey),
                  double(clock->now().toSecsSinceEpoch()));
    }
}

TEST_F(FeedUpdater, RecentCheckDelaysTheFirstScheduledOne) {
    defaults->setValue(FeedSoftwareUpdater::lastCheckKey,
                       double(clock->now().addSecs(-3600).toSecsSinceEpoch()));
    auto updater = makeUpdater();
    updater->startUpdater();
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 0u);
    clock->advance(22h);
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), 0u);
    clock->advance(1h);
    ASSERT_TRUE(waitForRequests(1));

    // A destroyed updater shows nothing for a check still under way.
    updater.reset();
    clock->advance(25h);
    QTest::qWait(50);
}

} // namespace
