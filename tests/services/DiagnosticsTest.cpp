#include "services/AppDiagnostics.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(DiagnosticsTest, WithoutMarkerSendsAndKeepsNoAnalyticsLog) {
    testsupport::TestPlatform p;
    AppDiagnostics d(*p.fileManager, *p.bundle);
    const QString home = p.homePath() + "/home";
    EXPECT_FALSE(d.isDeveloperMachine);
    EXPECT_FALSE(d.developerMarkerURL.has_value());
    EXPECT_TRUE(d.isAnalyticsCollectionEnabled);
    EXPECT_FALSE(d.isAnalyticsFileLoggingEnabled);
    EXPECT_EQ(d.logsDirectoryURL, home + "/Library/Logs/Corvane");
    EXPECT_EQ(d.applicationSupportDirectoryURL, home + "/Library/Application Support/Corvane");
    EXPECT_EQ(d.appLogURL, home + "/Library/Logs/Corvane/app.log");
    EXPECT_EQ(d.analyticsLogURL, home + "/Library/Logs/Corvane/analytics.log");
    EXPECT_EQ(
        d.checkedDeveloperMarkerURLs,
        QStringList({p.homePath() + "/app/dev.txt", home + "/Library/Application Support/Corvane/dev.txt"}));
    // Building the record creates nothing.
    EXPECT_FALSE(QFileInfo::exists(home + "/Library"));
}

TEST(DiagnosticsTest, MarkerBesideBundleWinsAndTheOtherIsNeverRead) {
    testsupport::TestPlatform p;
    p.placeMarkerBesideBundle("analytics=off\n");
    writeFile(p.homePath() + "/home/Library/Application Support/Corvane/dev.txt",
              "analytics_collection=off\n");
    AppDiagnostics d(*p.fileManager, *p.bundle);
    EXPECT_TRUE(d.isDeveloperMachine);
    EXPECT_EQ(d.developerMarkerURL, p.homePath() + "/app/dev.txt");
    EXPECT_FALSE(d.isAnalyticsFileLoggingEnabled);
    EXPECT_TRUE(d.isAnalyticsCollectionEnabled);
}

TEST(DiagnosticsTest, MarkerInApplicationSupportCountsWhenNoneBesideBundle) {
    testsupport::TestPlatform p;
    writeFile(p.homePath() + "/home/Library/Application Support/Corvane/dev.txt", "");
    AppDiagnostics d(*p.fileManager, *p.bundle);
    EXPECT_TRUE(d.isDeveloperMachine);
    EXPECT_TRUE(d.isAnalyticsCollectionEnabled);
    EXPECT_TRUE(d.isAnalyticsFileLoggingEnabled);
}

TEST(DiagnosticsTest, UnreadableMarkerStillMakesADeveloperMachineWithBothSwitchesOn) {
    testsupport::TestPlatform p;
    p.placeMarkerBesideBundle("analytics=off\n\xff\xfe\n");
    AppDiagnostics d(*p.fileManager, *p.bundle);
    EXPECT_TRUE(d.isDeveloperMachine);
    EXPECT_TRUE(d.settings.isEmpty());
    EXPECT_TRUE(d.isAnalyticsCollectionEnabled);
    EXPECT_TRUE(d.isAnalyticsFileLoggingEnabled);
}

TEST(DiagnosticsTest, ParseSettings) {
    struct Case {
        const char* text;
        QMap<QString, QString> expected;
    };
    const std::vector<Case> cases{
        {"# comment\n\nAnalytics = Off\nanalytics=on\n", {{"analytics", "on"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=skipped\nnoequals\n", {}},
        {"empty=\n", {{"empty", ""}}},
        {"  Key  =  Value  \r\nother=1", {{"key", "value"}, {"other", "1"}}},
        {"  # indented comment=1\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDiagnostics::parseSettings(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(DiagnosticsTest, BoolSettingWalksKeysUntilOneDecides) {
    const QStringList keys{"analytics_collection", "ga4_collection"};
    struct Case {
        QMap<QString, QString> settings;
        bool defaultValue;
        bool expected;
    };
    const std::vector<Case> cases{
        {{}, true, true},
        {{}, false, false},
        {{{"analytics_collection", "maybe"}, {"ga4_collection", "0"}}, true, false},
        {{{"analytics_collection", "yes"}, {"ga4_collection", "0"}}, false, true},
        {{{"ga4_collection", "off"}}, true, false},
        {{{"ga4_collection", "on"}}, false, true},
        {{{"empty", ""}, {"analytics_collection", ""}}, true, true},
        {{{"unrelated", "1"}}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDiagnostics::boolSetting(c.settings, keys, c.defaultValue), c.expected);
}

TEST(DiagnosticsTest, MarkerSwitchesTurnSendingOffThroughTheUnrecognisedFirstKey) {
    testsupport::TestPlatform p;
    p.placeMarkerBesideBundle("analytics_collection=perhaps\nga4_collection=0\n");
    AppDiagnostics d(*p.fileManager, *p.bundle);
    EXPECT_FALSE(d.isAnalyticsCollectionEnabled);
    EXPECT_TRUE(d.isAnalyticsFileLoggingEnabled);
}

} // namespace
