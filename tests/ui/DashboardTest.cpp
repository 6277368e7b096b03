#include "core/QualityTestSupport.h"
#include "platform/desktop/Desktop.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/Verdicts.h"
#include "ui/Views/Widgets/LiveSpeedGraph.h"
#include "ui/Views/Widgets/RevealBox.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QMetaProperty>
#include <QScrollArea>
#include <QSet>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QToolButton>
#include <QVariantAnimation>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>

using namespace std::chrono_literals;

namespace {

using testsupport::WiFiTestEnvironment;
using Inputs = MenuContent::VisibilityInputs;
using Visibility = MenuContent::Visibility;

// --- decisions ---------------------------------------------------------------------------------------

TEST(DashboardTest, EachSectionShowsByItsRule) {
    struct Case {
        const char* label;
        Inputs in;
        Visibility expected;
    };
    // Fields: network, running, fresh, runs, score, meeting.
    // Expected: run again, overview, graph, card, dock, band+security, mode, path.
    const std::vector<Case> cases{
        {"nothing yet, no network",
         {false, false, false, 0, 0, false},
         {false, false, false, false, false, false, false, true}},
        {"nothing yet, connected",
         {true, false, false, 0, 0, false},
         {false, false, true, false, false, true, false, false}},
        {"running, no run yet",
         {true, true, false, 0, 0, false},
         {false, false, true, false, false, true, false, false}},
        {"running, first run scored",
         {true, true, false, 1, 0.5, false},
         {false, true, true, false, false, true, false, false}},
        {"running, first run scored 0",
         {true, true, false, 1, 0, false},
         {false, false, true, false, false, true, false, false}},
        {"fresh", {true, false, true, 1, 80, false}, {true, true, true, true, true, true, false, false}},
        {"fresh while a new check runs",
         {true, true, true, 1, 80, false},
         {false, true, true, true, true, true, false, false}},
        {"fresh after leaving the network",
         {false, false, true, 1, 80, false},
         {true, true, false, true, true, false, false, true}},
        {"meeting, connected",
         {true, false, true, 1, 80, true},
         {true, true, true, true, true, true, true, false}},
        {"meeting, no network",
         {false, false, true, 1, 80, true},
         {true, true, false, true, true, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Visibility v = MenuContent::visibility(c.in);
        EXPECT_EQ(v.runAgainButton, c.expected.runAgainButton);
        EXPECT_EQ(v.overviewRow, c.expected.overviewRow);
        EXPECT_EQ(v.graphBlock, c.expected.graphBlock);
        EXPECT_EQ(v.activityCard, c.expected.activityCard);
        EXPECT_EQ(v.advancedDock, c.expected.advancedDock);
        EXPECT_EQ(v.bandAndSecurityPills, c.expected.bandAndSecurityPills);
        EXPECT_EQ(v.modePill, c.expected.modePill);
        EXPECT_EQ(v.pathPill, c.expected.pathPill);
    }
}

TEST(DashboardTest, PillsByBandAndSecurity) {
    using Pill = MenuContent::MetaPill;
    using B = Network::Band;
    using S = Network::SecurityType;
    EXPECT_EQ(MenuContent::bandPill(B::twoPointFourGHz),
              (Pill{"dot.radiowaves.left.and.right", "2.4", "2.4 GHz"}));
    EXPECT_EQ(MenuContent::bandPill(B::fiveGHz), (Pill{"bolt.fill", "5", "5 GHz"}));
    const Pill six = MenuContent::bandPill(B::sixGHz);
    EXPECT_EQ(six.text, "6");
    EXPECT_EQ(six.help, "6 GHz");
    EXPECT_NE(six.icon, MenuContent::bandPill(B::twoPointFourGHz).icon);
    EXPECT_NE(six.icon, MenuContent::bandPill(B::fiveGHz).icon);

    struct Case {
        S security;
        Pill pill;
    };
    const std::vector<Case> cases{
        {S::open, {"lock.open.fill", "Open", "Open"}},
        {S::wep, {"lock.shield.fill", "WEP", "WEP"}},
        {S::wpa, {"lock.shield.fill", "WPA", "WPA"}},
        {S::wpa2, {"lock.shield.fill", "WPA2", "WPA2"}},
        {S::wpa3, {"lock.shield.fill", "WPA3", "WPA3"}},
        {S::enterprise, {"building.2.fill", "Ent", "Enterprise"}},
        {S::unknown, {"questionmark.circle.fill", "?", "Unknown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pill.help.toStdString());
        EXPECT_EQ(MenuContent::securityPill(c.security), c.pill);
        // The tooltip is always the type's own text.
        EXPECT_EQ(MenuContent::securityPill(c.security).help, Network::rawValue(c.security));
    }
    EXPECT_EQ(MenuContent::pathPill(),
              (Pill{"point.3.connected.trianglepath.dotted", "Path", "Active internet path"}));
}

TEST(DashboardTest, MeetingModeNeedsAnExactCallApplicationIdentifier) {
    struct Case {
        std::optional<QString> frontmost;
        bool meeting;
    };
    const std::vector<Case> cases{
        {QStringLiteral("us.zoom.xos"), true},
        {QStringLiteral("com.microsoft.teams"), true},
        {QStringLiteral("com.microsoft.teams2"), true},
        {QStringLiteral("com.apple.FaceTime"), true},
        {QStringLiteral("com.cisco.webexmeetingsapp"), true},
        {QStringLiteral("com.cisco.webex"), true},
        {QStringLiteral("com.google.meetings"), true},
        {QStringLiteral("com.apple.facetime"), false},
        {QStringLiteral("COM.MICROSOFT.TEAMS2"), false},
        {QStringLiteral("com.microsoft.teams3"), false},
        {QStringLiteral(" us.zoom.xos"), false},
        {QStringLiteral(""), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frontmost.value_or("<none>").toStdString());
        EXPECT_EQ(MenuContent::meetingAppName(c.frontmost).has_value(), c.meeting);
    }
}

TEST(DashboardTest, BackgroundOpacitiesFollowTheAppearance) {
    EXPECT_EQ(MenuContent::identityRowBackgroundOpacity(ui::ColorScheme::dark), 0.075);
    EXPECT_EQ(MenuContent::identityRowBackgroundOpacity(ui::ColorScheme::light), 0.05);
    EXPECT_EQ(MenuContent::pillBackgroundOpacity(ui::ColorScheme::dark), 0.09);
    EXPECT_EQ(MenuContent::pillBackgroundOpacity(ui::ColorScheme::light), 0.06);
    EXPECT_EQ(MenuContent::mutedTextColor(ui::ColorScheme::dark),
              AppPalette::textMuted.resolved(ui::ColorScheme::dark));
    const QColor light = MenuContent::mutedTextColor(ui::ColorScheme::light);
    EXPECT_EQ(light.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(light.alphaF(), 0.62, 0.005);
}

// --- the widget on the simulated Wi-Fi manager -------------------------------------------------------

// The focused application, as a test sets it.
class FocusedApplication final : public platform::Workspace {
public:
    std::optional<QString> identifier;
    std::optional<QString> frontmostApplicationBundleIdentifier() const override { return identifier; }
    void openFolder(const QString&) override {}
};

class CountingApplication final : public platform::Application {
public:
    int activations = 0;
    void activateIgnoringOtherApps() override { ++activations; }
    void showAboutPanel(const QString&, const QString&, const QString&) override {}
    void terminate() override {}
};

// Installs a desktop with a focus the test controls, and takes it away again.
struct TestDesktop {
    std::shared_ptr<FocusedApplication> workspace = std::make_shared<FocusedApplication>();
    std::shared_ptr<CountingApplication> application = std::make_shared<CountingApplication>();
    TestDesktop() {
        platform::Desktop desktop;
        desktop.workspace = workspace;
        desktop.application = application;
        platform::installDesktop(desktop);
    }
    ~TestDesktop() { platform::installDesktop({}); }
};

platform::SimAssociation office() {
    platform::SimAssociation a;
    a.ssid = QStringLiteral("Office");
    a.channel = platform::WiFiChannel{36, 3};
    return a;
}

template <typename T = QWidget> T* part(const QWidget& content, const char* name) {
    T* found = content.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

bool shown(const QWidget& content, const char* name) {
    QWidget* w = part(content, name);
    return w && w->isVisibleTo(&content);
}

QString text(const QWidget& content, const char* parent, const char* label = "pillText") {
    QWidget* p = part(content, parent);
    if (!p)
        return {};
    if (auto* l = qobject_cast<QLabel*>(p))
        return l->text();
    auto* l = p->findChild<QLabel*>(QString::fromLatin1(label));
    return l ? l->text() : QString();
}

// The render that follows a burst of changes runs on the next turn of the event loop.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct DashboardFixture {
    WiFiTestEnvironment env;
    TestDesktop desktop;
};

TEST(DashboardTest, WithoutAFreshResultOnlyTheHeaderIdentityAndGraphShow) {
    DashboardFixture f;
    f.env.toolMode("block");
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    ASSERT_TRUE(manager.qualityMonitor().isRunning());
    ASSERT_EQ(manager.qualityMonitor().successfulRuns(), 0);

    MenuContent content(manager);
    content.show();
    settle();
    EXPECT_EQ(content.width(), 340);
    EXPECT_EQ(text(content, "title"), "Corvane");
    EXPECT_TRUE(shown(content, "settingsButton"));
    EXPECT_FALSE(shown(content, "runAgainButton"));
    EXPECT_FALSE(shown(content, "overviewRow"));
    EXPECT_FALSE(shown(content, "activityCard"));
    EXPECT_FALSE(shown(content, "advancedDock"));
    EXPECT_TRUE(shown(content, "graphBlock"));
    EXPECT_EQ(text(content, "networkName"), "Office");
    EXPECT_EQ(part(content, "badge")->property("symbol").toString(), "wifi");
    // Channel 36 is 5 GHz; the current network's security is always WPA2.
    EXPECT_EQ(text(content, "bandPill"), "5");
    EXPECT_EQ(part(content, "bandPill")->toolTip(), "5 GHz");
    EXPECT_EQ(text(content, "securityPill"), "WPA2");
    EXPECT_EQ(part(content, "securityPill")->findChild<QLabel*>("pillSymbol")->property("symbol").toString(),
              "lock.shield.fill");
    EXPECT_FALSE(shown(content, "modePill"));
    EXPECT_FALSE(shown(content, "pathPill"));
    EXPECT_EQ(part(content, "appIcon")->property("symbol").toString(), "dot.radiowaves.left.and.right");
    EXPECT_FALSE(content.grab().isNull());
}

TEST(DashboardTest, AFreshResultShowsEverySectionAndSurvivesLeavingTheNetwork) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    ASSERT_TRUE(manager.qualityMonitor().hasFreshTestResults());

    EXPECT_TRUE(shown(content, "runAgainButton"));
    EXPECT_EQ(part(content, "runAgainButton")->toolTip(), "Run again");
    EXPECT_TRUE(shown(content, "overviewRow"));
    EXPECT_TRUE(shown(content, "activityCard"));
    EXPECT_TRUE(shown(content, "advancedDock"));
    EXPECT_TRUE(shown(content, "graphBlock"));
    EXPECT_FALSE(shown(content, "advancedTray"));
    // 250/40 Mbps at 1200 RPM on a clean path: every everyday row works.
    EXPECT_EQ(text(content, "overviewPrimary"), "Connection looks good");
    EXPECT_EQ(part(content, "overviewPrimary")->property("identity").toString(),
              verdicts::primaryLineIdentity(manager.qualityMonitor().reliabilityScore()));
    EXPECT_FALSE(shown(content, "callReadiness"));
    EXPECT_TRUE(shown(content, "statusSection0"));
    EXPECT_FALSE(shown(content, "statusSection1"));
    EXPECT_EQ(text(content, "statusSection0", "sectionTitle"), "Looks stable");

    f.env.associate(std::nullopt);
    manager.refreshStatus();
    settle();
    ASSERT_FALSE(manager.currentNetwork());
    EXPECT_EQ(text(content, "networkName"), "Current Connection");
    EXPECT_EQ(part(content, "badge")->property("symbol").toString(), "network");
    EXPECT_TRUE(shown(content, "pathPill"));
    EXPECT_EQ(text(content, "pathPill"), "Path");
    EXPECT_EQ(part(content, "pathPill")->toolTip(), "Active internet path");
    EXPECT_FALSE(shown(content, "bandPill"));
    EXPECT_FALSE(shown(content, "securityPill"));
    EXPECT_FALSE(shown(content, "graphBlock"));
    EXPECT_TRUE(shown(content, "overviewRow"));
    EXPECT_TRUE(shown(content, "activityCard"));
    EXPECT_TRUE(shown(content, "advancedDock"));
    EXPECT_TRUE(shown(content, "runAgainButton"));
}

TEST(DashboardTest, TheHeaderIconComesFromTheIconFileBesideTheExecutableElseTheSymbol) {
    DashboardFixture f;
    WiFiManager& manager = f.env.launch();
    EXPECT_TRUE(MenuContent::menuHeaderAppIcon().isNull());

    const QString folder = QFileInfo(f.env.platform.bundle->location()).absolutePath();
    QDir().mkpath(folder);
    {
        QFile broken(folder + "/AppIcon.icns");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
    }
    EXPECT_TRUE(MenuContent::menuHeaderAppIcon().isNull());
    MenuContent fallback(manager);
    EXPECT_EQ(part(fallback, "appIcon")->property("symbol").toString(), "dot.radiowaves.left.and.right");

    QImage art(64, 64, QImage::Format_ARGB32);
    art.fill(Qt::red);
    ASSERT_TRUE(art.save(folder + "/AppIcon.icns", "PNG"));
    EXPECT_FALSE(MenuContent::menuHeaderAppIcon().isNull());
    MenuContent content(manager);
    auto* icon = part<QLabel>(content, "appIcon");
    EXPECT_FALSE(icon->property("symbol").isValid());
    const QImage drawn = icon->pixmap().toImage();
    EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(18, 18));
    // Rounded corners: the corner is clear, the middle is the artwork.
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), QColor(Qt::red));
}

TEST(DashboardTest, ABurstOfChangesRendersOnTheNextTurnOfTheEventLoop) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    ASSERT_EQ(text(content, "networkName"), "Office");

    platform::SimAssociation cafe = office();
    cafe.ssid = QStringLiteral("Cafe");
    cafe.bssid = QStringLiteral("cc:00:00:00:00:01");
    f.env.associate(cafe);
    manager.refreshStatus();
    EXPECT_EQ(text(content, "networkName"), "Office");
    settle();
    EXPECT_EQ(text(content, "networkName"), "Cafe");
}

// Counts the paints a widget receives.
struct PaintCounter final : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(DashboardTest, TheGraphsTimelineRunsOnlyWhileTheGraphIsOnScreen) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    ASSERT_TRUE(f.env.finishCheck(manager));
    NetworkQualityMonitor& monitor = manager.qualityMonitor();
    // The curves of the check that just ended.
    for (double dl : {20.0, 60.0, 40.0})
        NetworkQualityMonitorTestAccess::applyLiveSpeedUpdate(monitor, dl, dl / 4);

    // Built ahead of its first showing, as the popover's dashboard is.
    MenuContent content(manager);
    settle();
    auto* graph = part<LiveSpeedGraph>(content, "liveSpeedGraph");
    ASSERT_TRUE(graph);
    EXPECT_FALSE(graph->isTimelineRunning());

    content.show();
    settle();
    EXPECT_TRUE(graph->isTimelineRunning());
    const QImage lastRun = graph->grab().toImage();

    content.hide();
    EXPECT_FALSE(graph->isTimelineRunning());

    // Shown again, it draws at once from the history as it is now, before any tick.
    NetworkQualityMonitorTestAccess::applyLiveSpeedUpdate(monitor, 200, 5);
    PaintCounter counter;
    graph->installEventFilter(&counter);
    content.show();
    settle();
    EXPECT_TRUE(graph->isTimelineRunning());
    EXPECT_GE(counter.paints, 1);
    EXPECT_NE(graph->grab().toImage(), lastRun);

    // A dashboard without a network shows no graph, so its timeline stands still too.
    f.env.associate(std::nullopt);
    manager.refreshStatus();
    settle();
    ASSERT_FALSE(shown(content, "graphBlock"));
    EXPECT_FALSE(graph->isTimelineRunning());
}

TEST(DashboardTest, AResultThatAgesKeepsItsCardUntilSomethingObservedChangesThenFadesOut) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    content.show();
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(content, "activityCard"); }, 30000));

    f.env.clock->advance(std::chrono::seconds(1801));
    settle();
    ASSERT_FALSE(manager.qualityMonitor().hasFreshTestResults());
    EXPECT_TRUE(shown(content, "activityCard"));
    EXPECT_TRUE(shown(content, "advancedDock"));

    manager.refreshStatus(); // the signal snapshot notifies on every refresh
    settle();
    EXPECT_FALSE(shown(content, "advancedDock"));
    EXPECT_FALSE(shown(content, "runAgainButton"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(content, "activityCard"); }, 30000));
}

TEST(DashboardTest, RunAgainStartsAManualCheckOnlyWhenNoneRuns) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    auto* runAgain = part<QToolButton>(content, "runAgainButton");
    ASSERT_TRUE(runAgain && runAgain->isVisibleTo(&content));

    f.env.toolMode("block");
    runAgain->click();
    ASSERT_TRUE(manager.qualityMonitor().isRunning());
    ASSERT_EQ(f.env.named("quality_check_started").size(), 2u);
    EXPECT_EQ(std::get<QString>(f.env.named("quality_check_started")[1].value("trigger")), "manual");

    // Pressed again before the dashboard has redrawn: the running check is left alone.
    runAgain->click();
    EXPECT_EQ(f.env.named("quality_check_started").size(), 2u);
    settle();
    EXPECT_FALSE(runAgain->isVisibleTo(&content));
}

TEST(DashboardTest, SettingsReportsItsSourceAndActivatesTheApplication) {
    DashboardFixture f;
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    auto* settings = part<QToolButton>(content, "settingsButton");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->toolTip(), "Settings");
    settings->click();
    const auto opened = f.env.named("settings_opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(std::get<QString>(opened[0].value("source")), "popover_header");
    // The button activates the application, and so does the window coordinator as it shows the window.
    EXPECT_EQ(f.desktop.application->activations, 2);
}

TEST(DashboardTest, TheDockCollapsesWheneverTheDashboardHides) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    content.show();
    settle();

    auto* toggle = part<QToolButton>(content, "advancedInfoToggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Advanced info");
    toggle->click();
    EXPECT_TRUE(content.showAdvancedTray());
    EXPECT_TRUE(shown(content, "advancedTray"));
    EXPECT_EQ(part(content, "advancedTray")->height(), 360);
    EXPECT_TRUE(shown(content, "connectionBreakdown"));
    EXPECT_TRUE(shown(content, "copyDiagnosticsButton"));
    EXPECT_FALSE(shown(content, "copiedMark"));
    content.setDidCopyDiagnostics(true);
    EXPECT_TRUE(shown(content, "copiedMark"));
    content.setDidCopyDiagnostics(false);

    content.hide();
    EXPECT_FALSE(content.showAdvancedTray());
    content.show();
    settle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(content, "advancedTray"));

    const auto toggled = f.env.named("advanced_info_toggled");
    ASSERT_EQ(toggled.size(), 2u);
    EXPECT_EQ(std::get<qint64>(toggled[0].value("expanded")), 1);
    EXPECT_EQ(std::get<qint64>(toggled[1].value("expanded")), 0);

    // Hiding with the dock already collapsed reports nothing.
    content.hide();
    EXPECT_EQ(f.env.named("advanced_info_toggled").size(), 2u);
}

TEST(DashboardTest, ACallApplicationInFrontSwitchesToMeetingMode) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    f.desktop.workspace->identifier = QStringLiteral("com.microsoft.teams2");
    content.render();

    EXPECT_TRUE(shown(content, "modePill"));
    EXPECT_EQ(text(content, "modePill"), "Meeting mode");
    EXPECT_EQ(part(content, "modePill")->toolTip(), "Call-focused view");
    EXPECT_EQ(text(content, "bandPill"), "5");
    EXPECT_EQ(text(content, "securityPill"), "WPA2");
    EXPECT_EQ(text(content, "overviewPrimary"), "Good for calls");
    EXPECT_EQ(text(content, "overviewSecondary"), "Audio first. Screen sharing is stricter.");
    EXPECT_TRUE(shown(content, "callReadiness"));
    EXPECT_EQ(text(content, "callReadiness"), "Call readiness");
    EXPECT_TRUE(shown(content, "callOverview"));
    // Uploading files is never better than unstable, so the meeting card has both sections.
    EXPECT_EQ(text(content, "statusSection0", "sectionTitle"), "May be unstable");
    EXPECT_EQ(text(content, "statusSection1", "sectionTitle"), "Should work");
    QStringList titles;
    for (auto* row : part(content, "statusSection1")->findChildren<QWidget*>("statusRow"))
        if (row->isVisibleTo(&content))
            titles << row->findChild<QLabel*>("statusTitle")->text();
    EXPECT_EQ(titles, (QStringList{"Joining", "Talking", "Camera on", "Screen share"}));

    // Letter case counts, and so does a workspace that cannot tell.
    f.desktop.workspace->identifier = QStringLiteral("com.Microsoft.teams2");
    content.render();
    EXPECT_FALSE(shown(content, "modePill"));
    EXPECT_FALSE(shown(content, "callReadiness"));
    EXPECT_EQ(text(content, "overviewPrimary"), "Connection looks good");

    platform::installDesktop({});
    EXPECT_FALSE(content.detectedMeetingAppName());
    content.render();
    EXPECT_FALSE(shown(content, "modePill"));
}

TEST(DashboardTest, MeetingModeWithoutANetworkKeepsOnlyThePathPill) {
    DashboardFixture f;
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    f.env.associate(std::nullopt);
    manager.refreshStatus();
    f.desktop.workspace->identifier = QStringLiteral("us.zoom.xos");
    content.render();

    EXPECT_TRUE(shown(content, "pathPill"));
    EXPECT_FALSE(shown(content, "modePill"));
    EXPECT_FALSE(shown(content, "bandPill"));
    EXPECT_TRUE(shown(content, "callReadiness"));
    EXPECT_EQ(text(content, "overviewPrimary"), "Good for calls");
}

TEST(DashboardTest, LossOnThePathTurnsTheCardAndHeroOrange) {
    DashboardFixture f;
    // 4 % loss on every ping: calls are risky while browsing and streaming still work.
    f.env.paths->pingAnswers = {{QStringLiteral("127.0.0.1"), {3.0, 1.0, 4.0}}};
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    ASSERT_EQ(manager.qualityMonitor().gatewayPacketLossPercent(), 4.0);

    EXPECT_EQ(part(content, "heroSymbol")->property("symbol").toString(), "exclamationmark.circle.fill");
    EXPECT_EQ(text(content, "overviewPrimary"), "Mixed connection");
    EXPECT_EQ(text(content, "statusSection0", "sectionTitle"), "May be unstable");
    QStringList unstable;
    for (auto* row : part(content, "statusSection0")->findChildren<QWidget*>("statusRow"))
        if (row->isVisibleTo(&content))
            unstable << row->findChild<QLabel*>("statusTitle")->text() + " " +
                            row->findChild<QLabel*>("verdictWord")->text();
    EXPECT_EQ(unstable, (QStringList{"Calls Risky", "Gaming / live Risky"}));
}

} // namespace

namespace {

// Whatever can be seen in one frame of the dashboard is whole: no widget is squeezed below the
// height it needs, none reaches out of its parent (where the parent would cut it) and none lies over
// the one before it in its column. Only a section fully faded out may be cut by its box.
void expectWholeFrame(const QWidget& root, const QString& frame) {
    std::function<void(const QWidget*)> visit = [&](const QWidget* widget) {
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
            fade && fade->isEnabled() && fade->opacity() <= 0)
            return;
        const QWidget* parent = widget->parentWidget();
        if (widget != &root && parent) {
            const QString where = frame + QStringLiteral(": ") + widget->objectName() +
                                  QStringLiteral(" in ") + parent->objectName();
            if (qobject_cast<const QLabel*>(widget) && !widget->objectName().isEmpty()) {
                const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width())
                                                               : widget->minimumSizeHint().height();
                EXPECT_GE(widget->height(), needed) << qPrintable(where) << " is squeezed";
            }
            EXPECT_GE(widget->geometry().top(), 0) << qPrintable(where) << " is cut at the top";
            EXPECT_LE(widget->geometry().bottom(), parent->height() - 1)
                << qPrintable(where) << " is cut at the bottom";
        }
        if (auto* column = qobject_cast<QVBoxLayout*>(widget->layout())) {
            int previousBottom = -1;
            for (int i = 0; i < column->count(); ++i) {
                QWidget* item = column->itemAt(i)->widget();
                if (!item || item->isHidden())
                    continue;
                EXPECT_GT(item->geometry().top(), previousBottom)
                    << qPrintable(frame) << ": " << qPrintable(item->objectName())
                    << " overlaps the section above it";
                previousBottom = item->geometry().bottom();
            }
        }
        for (const QObject* child : widget->children())
            if (auto* w = qobject_cast<const QWidget*>(child); w && !w->isHidden() && !w->isWindow())
                visit(w);
    };
    visit(&root);
}

} // namespace

TEST(DashboardTest, ChecksStartingAndEndingMoveTheInfoBarWithoutCuttingOrOverlappingItsContent) {
    DashboardFixture f;
    f.env.toolMode("block");
    f.env.associate(office());
    WiFiManager& manager = f.env.launch();
    MenuContent content(manager);
    content.show();
    settle();
    QWidget* bar = part(content, "connectionInfoBar");
    // Frames of the transitions for a person to look at, when asked for.
    const QString framesFolder = qEnvironmentVariable("CORVANE_FRAMES_DIR");

    // Each frame of a transition by hand, however busy the machine: the moving parts' animations are
    // paused and set to the frame's time.
    const auto watch = [&](const char* transition) {
        QList<QVariantAnimation*> moving;
        for (QVariantAnimation* animation : content.findChildren<QVariantAnimation*>())
            if (animation->state() == QAbstractAnimation::Running) {
                animation->pause();
                moving << animation;
            }
        EXPECT_FALSE(moving.isEmpty()) << transition;
        const auto at = [&](int ms) {
            for (QVariantAnimation* animation : moving)
                animation->setCurrentTime(std::min(ms, animation->duration()));
            QCoreApplication::processEvents();
            // Layouts settle level by level, each posting to its parent, all before the next paint.
            for (int level = 0; level < 8; ++level)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        const int startHeight = bar->height();
        QList<int> heights;
        for (int ms = 0; ms <= 400; ms += 25) {
            at(ms);
            const QString frame = QStringLiteral("%1 +%2 ms").arg(QLatin1String(transition)).arg(ms);
            expectWholeFrame(*bar, frame);
            heights << bar->height();
            if (!framesFolder.isEmpty())
                content.grab().save(QStringLiteral("%1/%2-%3.png")
                                        .arg(framesFolder, QLatin1String(transition))
                                        .arg(ms, 3, 10, QLatin1Char('0')));
        }
        // The bar moves through heights between the two, not in one jump.
        QStringList seen;
        for (int h : heights)
            seen << QString::number(h);
        EXPECT_GT(std::set<int>(heights.begin(), heights.end()).size(), 3u)
            << transition << ": " << qPrintable(seen.join(' '));
        EXPECT_NE(heights.last(), startHeight) << transition;
        for (QVariantAnimation* animation : moving)
            animation->stop();
        return heights.last();
    };

    // The first check ends: the overview and the card come in, the progress bar goes.
    f.env.tools.writeFile(QStringLiteral("release.1"), "");
    ASSERT_TRUE(f.env.finishCheck(manager));
    settle();
    ASSERT_TRUE(shown(content, "activityCard"));
    watch("check-ends");
    EXPECT_DOUBLE_EQ(part<RevealBox>(content, "activityCardBox")->phase(), 1.0);
    EXPECT_EQ(text(content, "statusSection0", "sectionTitle"), "Looks stable");

    // Run again: the progress bar comes back under the graph, above the card.
    static_cast<QAbstractButton*>(part(content, "runAgainButton"))->click();
    settle();

    ASSERT_TRUE(manager.qualityMonitor().isRunning());
    watch("check-starts");
    EXPECT_TRUE(shown(content, "testingProgressHolder"));
    f.env.tools.writeFile(QStringLiteral("release"), "");
    ASSERT_TRUE(f.env.finishCheck(manager));
}

TEST(DashboardTest, ANameCutShortBesideItsPillsShowsInFullAsATooltip) {
    DashboardFixture f;
    platform::SimAssociation longName = office();
    const QString full = QStringLiteral("The Grand Central Station Free Public Wi-Fi Network");
    longName.ssid = full;
    f.env.associate(longName);
    WiFiManager& manager = f.env.launch();
    f.desktop.workspace->identifier = QStringLiteral("com.microsoft.teams2"); // three pills
    MenuContent content(manager);
    content.show();
    settle();
    QWidget* name = part(content, "networkName");
    ASSERT_TRUE(shown(content, "modePill"));
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(full));
    EXPECT_EQ(name->toolTip(), full);

    f.env.associate(office());
    manager.refreshStatus();
    settle();
    EXPECT_EQ(text(content, "networkName"), "Office");
    EXPECT_TRUE(name->toolTip().isEmpty()) << "a name shown whole needs no tooltip";
}

// The dashboard renders again after a change of anything it shows, and after nothing else. Each
// notification in turn follows a quiet change of the signal level, which a render would show.
TEST(DashboardTest, RendersAgainOnExactlyTheChangesItShows) {
    DashboardFixture f;
    platform::SimAssociation association = office();
    association.noise = -92;
    f.env.associate(association);
    WiFiManager& manager = f.env.launch();
    ASSERT_TRUE(f.env.finishCheck(manager));
    NetworkQualityMonitor& monitor = manager.qualityMonitor();
    MenuContent content(manager);
    content.show();
    content.setShowAdvancedTray(true);
    settle();
    const auto signalAndNoise = [&] {
        QWidget* row = part(content, "metricRow:Signal / noise");
        return row ? row->findChild<QLabel*>(QStringLiteral("metricValue"))->text() : QString();
    };

    const QSet<QString> shown{
        // the manager's
        "currentNetwork", "transmitRateMbps",
        // the monitor's
        "isRunning", "runCount", "successfulRuns", "lastTestTime", "downloadMbps", "uploadMbps",
        "responsiveness", "loadedLatencyP95Ms", "observedHDStreamingTraffic", "observed4KStreamingTraffic",
        "gatewayLatencyMs", "internetLatencyMs", "gatewayPacketLossPercent", "internetPacketLossPercent",
        "dnsLookupMs", "captivePortalStatus", "hasActiveTunnel", "tunnelInterfaceNames", "loadedJitterMs",
        "latencyInflation", "throughputVariation", "responsivenessVariation", "sustainedDownloadMbps",
        "sustainedUploadMbps", "wifiSignalSnapshot", "speedHistory"};
    int rssi = association.rssi;
    int notifying = 0;
    for (QObject* source : {static_cast<QObject*>(&manager), static_cast<QObject*>(&monitor)}) {
        const QMetaObject* meta = source->metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal())
                continue;
            ++notifying;
            const QString before = signalAndNoise();
            rssi = rssi == -55 ? -60 : -55;
            association.rssi = rssi;
            f.env.associate(association);
            {
                const QSignalBlocker quietManager(&manager);
                const QSignalBlocker quietMonitor(&monitor);
                manager.refreshStatus();
            }
            settle();
            ASSERT_EQ(signalAndNoise(), before) << "a render came from elsewhere before " << property.name();
            property.notifySignal().invoke(source);
            settle();
            const QString expected = shown.contains(QString::fromLatin1(property.name()))
                                         ? QStringLiteral("%1 / -92 dBm").arg(rssi)
                                         : before;
            EXPECT_EQ(signalAndNoise(), expected) << property.name();
        }
    }
    // Every property of both objects was tried, the shown ones among them.
    EXPECT_GT(notifying, shown.size());
}
