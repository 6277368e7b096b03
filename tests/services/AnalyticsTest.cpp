#include "platform/sim/ManualDispatcher.h"
#include "services/AppAnalytics.h"
#include "services/AppLogger.h"
#include "services/AppSettings.h"
#include "support/LocalHttpServer.h"
#include "support/TestPlatform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

namespace {

using testsupport::CannedResponse;
using testsupport::LocalHttpServer;
using testsupport::RecordedRequest;

constexpr const char* kSecret = "s3cr3tApiSecretValue22";

struct AnalyticsFixture {
    testsupport::TestPlatform p;
    LocalHttpServer server{LocalHttpServer::Mode::Tls};
    int status = 204;

    explicit AnalyticsFixture(QByteArray marker = "") {
        p.placeMarkerBesideBundle(marker);
        EXPECT_TRUE(server.listen());
        server.handler = [this](const RecordedRequest&) {
            CannedResponse r;
            r.status = status;
            r.reason = "Status";
            return r;
        };
        launch();
    }

    // A fresh process: new singletons over the same stores.
    void launch(QString host = {}, QString secret = kSecret) {
        p.install();
        AppAnalytics::resetShared(AppAnalytics::Configuration{host.isEmpty() ? server.hostAndPort() : host,
                                                              "G-TEST", secret, "corvane.test"});
    }

    bool waitForLog(const QString& prefix, std::size_t count = 1) {
        return QTest::qWaitFor([&] { return p.log->matching(prefix).size() >= count; }, 15000);
    }
    QString lastLog(const QString& prefix) {
        const auto m = p.log->matching(prefix);
        return m.empty() ? QString() : m.back().message;
    }
};

TEST(AnalyticsTest, DeliversOnePostWithTheWireFormat) {
    AnalyticsFixture f;
    AppAnalytics::shared().trackEvent("popover_viewed", {{"reason", QString("user")},
                                                         {"platform", QString("override")},
                                                         {"count", qint64{3}},
                                                         {"score", 86.4}});
    ASSERT_TRUE(f.waitForLog("Analytics event delivered"));
    EXPECT_EQ(f.lastLog("Analytics event delivered"),
              "Analytics event delivered | event=popover_viewed status=204");
    ASSERT_EQ(f.server.requests().size(), 1u);
    const RecordedRequest& r = f.server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, QByteArray("/mp/collect?measurement_id=G-TEST&api_secret=") + kSecret);
    EXPECT_EQ(r.header("Content-Type"), "application/json");

    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    const QString installId = f.p.defaults->stringValue(AppInstallIdentity::installIDKey);
    EXPECT_EQ(installId.size(), 36);
    EXPECT_EQ(body.value("client_id").toString(), installId);
    EXPECT_EQ(body.value("non_personalized_ads"), QJsonValue(true));
    const QJsonObject props = body.value("user_properties").toObject();
    EXPECT_EQ(props.value("install_id").toObject().value("value").toString(), installId);
    EXPECT_EQ(props.value("platform").toObject().value("value").toString(), "macOS");
    const QJsonArray events = body.value("events").toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].toObject().value("name").toString(), "popover_viewed");
    const QJsonObject params = events[0].toObject().value("params").toObject();
    EXPECT_EQ(params.value("platform").toString(), "override");
    EXPECT_EQ(params.value("reason").toString(), "user");
    EXPECT_EQ(params.value("count").toInt(), 3);
    EXPECT_DOUBLE_EQ(params.value("score").toDouble(), 86.4);
    EXPECT_EQ(params.value("engagement_time_msec").toInt(), 1);
    EXPECT_EQ(params.value("site_domain").toString(), "corvane.test");
    EXPECT_EQ(params.value("app_version").toString(), "1.2.3");
    EXPECT_EQ(params.value("build_number").toString(), "45");
    EXPECT_EQ(params.value("os_version").toString(), "Debian GNU/Linux 12 (bookworm)");

    // The trace carries the payload with sorted keys, never the secret.
    const QString trace = f.lastLog("Prepared analytics event");
    EXPECT_TRUE(trace.contains("payload={\"client_id\":"));
    for (const auto& rec : f.p.log->records())
        EXPECT_FALSE(rec.message.contains(kSecret)) << rec.message.toStdString();
}

TEST(AnalyticsTest, ErrorStatusesAreLoggedAndNotRetried) {
    for (int status : {400, 503}) {
        AnalyticsFixture f;
        f.status = status;
        AppAnalytics::shared().trackEvent("app_launch", {});
        ASSERT_TRUE(f.waitForLog("Analytics event failed"));
        EXPECT_EQ(f.lastLog("Analytics event failed"),
                  QString("Analytics event failed | event=app_launch status=%1").arg(status));
        EXPECT_EQ(f.p.log->matching("Analytics event failed")[0].type, platform::UnifiedLog::Type::Error);
        QTest::qWait(100);
        EXPECT_EQ(f.server.requests().size(), 1u);
    }
}

TEST(AnalyticsTest, TransportErrorIsLoggedWithoutTheSecret) {
    AnalyticsFixture f;
    f.launch(QString("127.0.0.1:%1").arg(testsupport::closedLocalPort()));
    AppAnalytics::shared().trackEvent("app_launch", {});
    ASSERT_TRUE(f.waitForLog("Analytics event failed"));
    const QString line = f.lastLog("Analytics event failed");
    EXPECT_TRUE(line.startsWith("Analytics event failed | error=")) << line.toStdString();
    EXPECT_TRUE(line.endsWith(" event=app_launch")) << line.toStdString();
    EXPECT_FALSE(line.contains(kSecret));
}

// A collection endpoint counts every copy it receives, so the transport must never send one again.
TEST(AnalyticsTest, AConnectionDroppedBeforeTheAnswerFailsTheEventWithoutResending) {
    AnalyticsFixture f;
    f.server.handler = [](const RecordedRequest&) {
        CannedResponse r;
        r.dropConnection = true;
        return r;
    };
    AppAnalytics::shared().trackEvent("app_launch", {});
    ASSERT_TRUE(f.waitForLog("Analytics event failed"));
    const QString line = f.lastLog("Analytics event failed");
    EXPECT_TRUE(line.startsWith("Analytics event failed | error=")) << line.toStdString();
    EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(AnalyticsTest, InstallEventIsSentUntilOneIsDelivered) {
    AnalyticsFixture f;
    f.status = 503;
    AppAnalytics::shared().trackInstallIfNeeded();
    ASSERT_TRUE(f.waitForLog("Analytics event failed"));
    EXPECT_FALSE(f.p.defaults->contains(AppAnalytics::installPingSentKey));

    f.launch();
    f.status = 204;
    AppAnalytics::shared().trackInstallIfNeeded();
    ASSERT_TRUE(f.waitForLog("Analytics event delivered"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.p.defaults->boolValue(AppAnalytics::installPingSentKey); }, 30000));
    ASSERT_EQ(f.server.requests().size(), 2u);
    const QJsonObject body = QJsonDocument::fromJson(f.server.requests()[1].body).object();
    const QJsonObject event = body.value("events").toArray()[0].toObject();
    EXPECT_EQ(event.value("name").toString(), "app_install_anonymous");
    EXPECT_EQ(event.value("params").toObject().keys(),
              QStringList({"app_version", "build_number", "engagement_time_msec", "os_version", "platform",
                           "site_domain"}));

    f.launch();
    AppAnalytics::shared().trackInstallIfNeeded();
    ASSERT_TRUE(f.waitForLog("Skipping install analytics ping"));
    EXPECT_EQ(f.lastLog("Skipping install analytics ping"),
              "Skipping install analytics ping | reason=already_sent");
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(AnalyticsTest, GatesSkipInOrderWithTheirReasons) {
    struct Case {
        QByteArray marker;
        std::optional<bool> userSetting;
        QString secret;
        QString reason;
    };
    const std::vector<Case> cases{
        {"analytics_collection=off", false, kSecret, "disabled_in_dev_settings"},
        {"", false, kSecret, "disabled_in_user_settings"},
        {"", std::nullopt, "", "missing_configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        AnalyticsFixture f(c.marker);
        if (c.userSetting)
            f.p.defaults->setValue(AppSettings::analyticsCollectionEnabledKey, *c.userSetting);
        f.launch({}, c.secret);
        AppAnalytics::shared().trackEvent("app_launch", {});
        AppAnalytics::shared().trackInstallIfNeeded();
        AppAnalytics::shared().waitUntilQueued();
        EXPECT_EQ(f.lastLog("Skipping analytics event"),
                  "Skipping analytics event | event=app_launch reason=" + c.reason);
        EXPECT_EQ(f.lastLog("Skipping install analytics ping"),
                  "Skipping install analytics ping | reason=" + c.reason);
        EXPECT_EQ(f.p.log->matching("Skipping")[0].type, platform::UnifiedLog::Type::Debug);
        EXPECT_TRUE(f.server.requests().empty());
        EXPECT_FALSE(f.p.defaults->contains(AppAnalytics::installPingSentKey));
    }
}

TEST(AnalyticsTest, TurningConsentOnLetsTheNextLaunchSendTheInstallEvent) {
    AnalyticsFixture f;
    f.p.defaults->setValue(AppSettings::analyticsCollectionEnabledKey, false);
    AppAnalytics::shared().trackInstallIfNeeded();
    AppAnalytics::shared().waitUntilQueued();
    EXPECT_TRUE(f.server.requests().empty());
    f.p.defaults->setValue(AppSettings::analyticsCollectionEnabledKey, true);
    f.launch();
    AppAnalytics::shared().trackInstallIfNeeded();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.p.defaults->boolValue(AppAnalytics::installPingSentKey); }, 15000));
    EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(AnalyticsTest, ANonFiniteNumberYieldsNoRequest) {
    AnalyticsFixture f;
    AppAnalytics::shared().trackEvent("quality_check_completed",
                                      {{"download_mbps", std::numeric_limits<double>::infinity()}});
    AppAnalytics::shared().waitUntilQueued();
    EXPECT_EQ(f.lastLog("Prepared analytics event"),
              "Prepared analytics event | event=quality_check_completed payload=unserializable");
    QTest::qWait(100);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.p.log->matching("Analytics event").empty());
}

TEST(AnalyticsTest, CallersReturnBeforeAnyGatingOrNetworkWork) {
    testsupport::TestPlatform p;
    p.placeMarkerBesideBundle("");
    auto dispatcher = std::make_shared<platform::ManualDispatcher>();
    p.dispatcher = dispatcher;
    p.install();
    AppAnalytics client(p.services(), AppDiagnostics::shared(),
                        AppAnalytics::Configuration{"127.0.0.1:1", "G", "", "d"});
    client.trackEvent("app_launch", {});
    client.trackInstallIfNeeded();
    EXPECT_TRUE(p.log->records().empty());
    dispatcher->drainAll();
    EXPECT_EQ(p.log->matching("Skipping").size(), 2u);
}

TEST(AnalyticsTest, RequestAddress) {
    testsupport::TestPlatform p;
    p.install();
    struct Case {
        QString host;
        bool valid;
    };
    for (const auto& c : std::vector<Case>{{"www.example.test", true},
                                           {"127.0.0.1:8443", true},
                                           {"", false},
                                           {"bad host/with/path", false}}) {
        AppAnalytics client(p.services(), AppDiagnostics::shared(), {c.host, "G-1 2", "a&b", "d"});
        const auto req = client.makeRequest(AppAnalytics::payload("id", "e", {}));
        EXPECT_EQ(req.has_value(), c.valid) << c.host.toStdString();
        if (req) {
            EXPECT_EQ(req->url.scheme(), "https");
            EXPECT_EQ(req->url.path(), "/mp/collect");
            EXPECT_EQ(req->url.query(QUrl::FullyEncoded), "measurement_id=G-1%202&api_secret=a%26b");
            EXPECT_EQ(req->timeout, std::chrono::seconds(60));
        }
    }
}

} // namespace
