#include "ui/Views/MenuContent.h"

#include "core/ProductAnalytics.h"
#include "platform/Platform.h"
#include "platform/desktop/Desktop.h"
#include "ui/Services/SettingsWindowCoordinator.h"
#include "ui/Symbols.h"
#include "ui/Views/DiagnosticsReport.h"
#include "ui/Views/Widgets/Chevron.h"
#include "ui/Views/Widgets/ConnectionBreakdownView.h"
#include "ui/Views/Widgets/ElidingLabel.h"
#include "ui/Views/Widgets/FadingLine.h"
#include "ui/Views/Widgets/FocusRingButton.h"
#include "ui/Views/Widgets/Pill.h"
#include "ui/Views/Widgets/RevealBox.h"
#include "ui/Views/Widgets/RoundedBackground.h"
#include "ui/Views/Widgets/SpeedGraphBlock.h"
#include "ui/Views/Widgets/StatusRow.h"
#include "ui/Views/Widgets/WidgetHelpers.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

using ui::Fonts::TextStyle;
using namespace ui::widgets;

namespace {

constexpr int dashboardWidth = 340;
constexpr int advancedTrayHeight = 360;
constexpr std::chrono::milliseconds copiedMarkDuration{1800};

// "Copied" stays for a while after each copy; a later copy does not postpone an earlier reset.
QCoro::Task<void> clearCopiedMarkLater(QPointer<MenuContent> view, std::shared_ptr<platform::Clock> clock) {
    if (clock)
        co_await clock->sleep(copiedMarkDuration);
    if (view)
        view->setDidCopyDiagnostics(false);
}

} // namespace

// --- construction -----------------------------------------------------------------------------------

MenuContent::MenuContent(WiFiManager& manager, QWidget* parent) : QWidget(parent), m_manager(manager) {
    setObjectName(QStringLiteral("menuContent"));
    setFixedWidth(dashboardWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 14);
    root->setSpacing(12);
    buildHeader(root);
    buildConnectionInfoBar(root);
    buildAdvancedDock(root);
    root->addStretch(1);

    observe();
    // A control reached with Tab inside the tray scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_advancedTray->isAncestorOf(now))
            m_advancedTray->ensureWidgetVisible(now, 0, 4);
    });
    render();
}

MenuContent::~MenuContent() = default;

ui::ColorScheme MenuContent::colorScheme() const {
    return ui::currentColorScheme();
}

void MenuContent::buildHeader(QVBoxLayout* root) {
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("header"));
    auto* layout = row(0, m_header);
    layout->setContentsMargins(14, 10, 14, 1);

    auto* brand = new QWidget(m_header);
    auto* brandLayout = row(7, brand);
    m_appIcon = makeLabel(QStringLiteral("appIcon"), QFont(), brand);
    m_appIcon->setFixedSize(18, 18);
    m_appIcon->setAlignment(Qt::AlignCenter);
    m_title =
        makeLabel(QStringLiteral("title"), ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold), brand);
    m_title->setText(QStringLiteral("Corvane"));
    brandLayout->addWidget(m_appIcon);
    brandLayout->addWidget(m_title);
    layout->addWidget(brand, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    const auto makeButton = [this](const QString& objectName, const QString& name) {
        auto* button = new ui::FocusRingButton(m_header);
        button->setObjectName(objectName);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIconSize(QSize(14, 14));
        button->setToolTip(name);
        button->setAccessibleName(name);
        return button;
    };
    m_runAgainButton = makeButton(QStringLiteral("runAgainButton"), QStringLiteral("Run again"));
    m_settingsButton = makeButton(QStringLiteral("settingsButton"), QStringLiteral("Settings"));
    connect(m_runAgainButton, &QToolButton::clicked, this, [this] { runAgain(); });
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });
    layout->addWidget(m_runAgainButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    root->addWidget(m_header);
}

void MenuContent::buildConnectionInfoBar(QVBoxLayout* root) {
    m_connectionInfoBar = new QWidget(this);
    m_connectionInfoBar->setObjectName(QStringLiteral("connectionInfoBar"));
    // The gaps between the blocks open and close with the blocks that come and go.
    auto* bar = column(0, m_connectionInfoBar);
    bar->setContentsMargins(12, 0, 12, 0);

    // Identity block: the identity row, then the overview row.
    auto* identity = new QWidget(m_connectionInfoBar);
    auto* identityLayout = column(0, identity);

    m_identityRow = new RoundedBackground(8, identity);
    m_identityRow->setObjectName(QStringLiteral("identityRow"));
    auto* idRow = row(7, m_identityRow);
    idRow->setContentsMargins(9, 6, 9, 6);
    m_badge = makeLabel(QStringLiteral("badge"), QFont(), m_identityRow);
    m_badge->setFixedSize(20, 20);
    m_networkName = new ElidingLabel(m_identityRow);
    m_networkName->setObjectName(QStringLiteral("networkName"));
    m_networkName->setFont(ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold));
    m_networkName->setTextFormat(Qt::PlainText);
    m_networkName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    idRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    idRow->addWidget(m_networkName, 1, Qt::AlignVCenter);
    idRow->addSpacing(8);
    auto* pills = new QWidget(m_identityRow);
    auto* pillsLayout = row(5, pills);
    m_bandPill = new Pill(QStringLiteral("bandPill"), true, pills);
    m_securityPill = new Pill(QStringLiteral("securityPill"), true, pills);
    m_modePill = new Pill(QStringLiteral("modePill"), false, pills);
    m_pathPill = new Pill(QStringLiteral("pathPill"), true, pills);
    for (Pill* pill : {m_bandPill, m_securityPill, m_modePill, m_pathPill})
        pillsLayout->addWidget(pill, 0, Qt::AlignVCenter);
    idRow->addWidget(pills, 0, Qt::AlignVCenter);
    identityLayout->addWidget(m_identityRow);

    m_overviewRow = new QWidget(identity);
    m_overviewRow->setObjectName(QStringLiteral("overviewRow"));
    auto* overview = row(8, m_overviewRow);
    m_heroSymbol =
        makeLabel(QStringLiteral("heroSymbol"), ui::Fonts::system(15, ui::Fonts::semibold), m_overviewRow);
    m_heroSymbol->setFixedWidth(20);
    m_heroSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_heroSymbol->setContentsMargins(0, 2, 0, 0);
    overview->addWidget(m_heroSymbol, 0, Qt::AlignTop);
    auto* lines = new QWidget(m_overviewRow);
    auto* linesLayout = column(1, lines);
    m_primaryLine = new FadingLine(QStringLiteral("overviewPrimary"), 3, lines);
    m_primaryLine->setFont(ui::Fonts::style(TextStyle::headline));
    m_secondaryLine = new FadingLine(QStringLiteral("overviewSecondary"), 2, lines);
    m_secondaryLine->setFont(ui::Fonts::style(TextStyle::caption));
    m_secondaryLine->setContentsMargins(0, 0, 8, 0);
    linesLayout->addWidget(m_primaryLine);
    linesLayout->addWidget(m_secondaryLine);
    overview->addWidget(lines, 1);
    m_overviewBox = new RevealBox(m_overviewRow, 10, identity);
    identityLayout->addWidget(m_overviewBox);
    bar->addWidget(identity);

    m_graphGap = new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    bar->addSpacerItem(m_graphGap);
    m_graphBlock = new SpeedGraphBlock(m_manager.qualityMonitor(), m_connectionInfoBar);
    m_graphBlock->setObjectName(QStringLiteral("graphBlock"));
    bar->addWidget(m_graphBlock);

    buildActivityCard(bar);
    root->addWidget(m_connectionInfoBar);
}

void MenuContent::buildActivityCard(QVBoxLayout* parent) {
    m_activityCard = new QWidget(m_connectionInfoBar);
    m_activityCard->setObjectName(QStringLiteral("activityCard"));
    auto* card = column(6, m_activityCard);

    m_callReadiness = makeLabel(QStringLiteral("callReadiness"),
                                ui::Fonts::style(TextStyle::caption, ui::Fonts::semibold), m_activityCard);
    m_callReadiness->setText(QStringLiteral("Call readiness"));
    card->addWidget(m_callReadiness);

    m_callOverview = new QWidget(m_activityCard);
    m_callOverview->setObjectName(QStringLiteral("callOverview"));
    auto* overview = row(9, m_callOverview);
    overview->setContentsMargins(0, 0, 0, 4);
    m_callOverviewSymbol =
        makeLabel(QStringLiteral("callOverviewSymbol"), ui::Fonts::style(TextStyle::body), m_callOverview);
    m_callOverviewSymbol->setFixedWidth(20);
    m_callOverviewSymbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    overview->addWidget(m_callOverviewSymbol, 0, Qt::AlignTop);
    auto* text = new QWidget(m_callOverview);
    auto* textLayout = column(3, text);
    m_callOverviewTitle = makeLabel(QStringLiteral("callOverviewTitle"),
                                    ui::Fonts::style(TextStyle::callout, ui::Fonts::semibold), text);
    m_callOverviewTitle->setText(QStringLiteral("Call overview"));
    m_callOverviewSentence =
        makeLabel(QStringLiteral("callOverviewSentence"), ui::Fonts::style(TextStyle::caption), text);
    m_callOverviewSentence->setWordWrap(true);
    textLayout->addWidget(m_callOverviewTitle);
    textLayout->addWidget(m_callOverviewSentence);
    overview->addWidget(text, 1);
    card->addWidget(m_callOverview);

    auto* group = new QWidget(m_activityCard);
    group->setObjectName(QStringLiteral("practicalRows"));
    auto* groupLayout = column(12, group);
    for (int i = 0; i < 2; ++i) {
        SectionWidgets& section = m_sections[i];
        section.box = new QWidget(group);
        section.box->setObjectName(QStringLiteral("statusSection%1").arg(i));
        auto* sectionLayout = column(0, section.box);
        section.title = makeLabel(QStringLiteral("sectionTitle"),
                                  ui::Fonts::style(TextStyle::caption2, ui::Fonts::semibold), section.box);
        section.title->setContentsMargins(0, 0, 0, 1);
        sectionLayout->addWidget(section.title);
        for (int r = 0; r < 5; ++r) {
            auto* statusRow = new StatusRow(section.box);
            section.rows.push_back(statusRow);
            sectionLayout->addWidget(statusRow);
        }
        groupLayout->addWidget(section.box);
    }
    card->addWidget(group);
    // It fades in and out.
    m_activityCardBox = new RevealBox(m_activityCard, 14, m_connectionInfoBar);
    m_activityCardBox->setShown(false, false);
    parent->addWidget(m_activityCardBox);
}

void MenuContent::buildAdvancedDock(QVBoxLayout* root) {
    m_advancedDock = new QWidget(this);
    m_advancedDock->setObjectName(QStringLiteral("advancedDock"));
    auto* dock = column(0, m_advancedDock);
    dock->setContentsMargins(12, 0, 12, 0);

    m_advancedToggle = new ui::FocusRingButton(m_advancedDock);
    m_advancedToggle->setObjectName(QStringLiteral("advancedInfoToggle"));
    m_advancedToggle->setText(QStringLiteral("Advanced info"));
    m_advancedToggle->setCheckable(true);
    m_advancedToggle->setAutoRaise(true);
    m_advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advancedToggle->setFont(ui::Fonts::style(TextStyle::caption, ui::Fonts::semibold));
    m_advancedToggle->setIconSize(QSize(11, 11));
    m_advancedToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_advancedToggle->setStyleSheet(
        QStringLiteral("QToolButton { text-align: left; padding: 0px; border: none; }"));
    m_advancedToggle->setAccessibleName(QStringLiteral("Advanced info"));
    connect(m_advancedToggle, &QToolButton::toggled, this,
            [this](bool expanded) { setShowAdvancedTray(expanded); });
    auto* disclosure = new QWidget(m_advancedDock);
    auto* disclosureLayout = row(4, disclosure);
    disclosureLayout->addWidget(m_advancedToggle, 1);
    m_advancedChevron = new Chevron(m_advancedToggle, disclosure);
    disclosureLayout->addWidget(m_advancedChevron, 0, Qt::AlignVCenter);
    dock->addWidget(disclosure);

    m_advancedTray = new QScrollArea(m_advancedDock);
    m_advancedTray->setObjectName(QStringLiteral("advancedTray"));
    m_advancedTray->setFixedHeight(advancedTrayHeight);
    m_advancedTray->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_advancedTray->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_advancedTray->setFrameShape(QFrame::NoFrame);
    m_advancedTray->setWidgetResizable(true);
    m_advancedTray->setAutoFillBackground(false);
    m_advancedTray->viewport()->setAutoFillBackground(false);
    m_advancedTray->setContentsMargins(0, 0, 0, 0);
    // Tab goes to the controls inside, not to the scroll area itself.
    m_advancedTray->setFocusPolicy(Qt::NoFocus);

    m_trayContent = new QWidget;
    m_trayContent->setObjectName(QStringLiteral("detailsExpandedSection"));
    m_trayContent->setAutoFillBackground(false);
    auto* details = column(7, m_trayContent);
    m_trayContent->setFont(ui::Fonts::system(10, ui::Fonts::medium));

    auto* breakdownColumn = new QWidget(m_trayContent);
    auto* breakdownLayout = column(8, breakdownColumn);
    breakdownLayout->setContentsMargins(0, 2, 0, 0);
    m_breakdown = new ConnectionBreakdownView(breakdownColumn);
    m_breakdown->setObjectName(QStringLiteral("connectionBreakdown"));
    breakdownLayout->addWidget(m_breakdown);
    details->addWidget(breakdownColumn);

    auto* copyRow = new QWidget(m_trayContent);
    auto* copyLayout = row(6, copyRow);
    copyLayout->setContentsMargins(0, 4, 0, 0);
    m_copyButton = new ui::FocusRingButton(copyRow);
    m_copyButton->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    m_copyButton->setText(QStringLiteral("Copy diagnostics"));
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setFont(ui::Fonts::system(10, ui::Fonts::medium));
    m_copyButton->setIconSize(QSize(10, 10));
    m_copyButton->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border: none; }"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy diagnostics"));
    connect(m_copyButton, &QToolButton::clicked, this, [this] { copyDiagnosticsToClipboard(); });
    m_copiedMark = makeLabel(QStringLiteral("copiedMark"), ui::Fonts::system(9), copyRow);
    m_copiedMark->setText(QStringLiteral("Copied"));
    m_copiedMark->setVisible(m_didCopyDiagnostics);
    copyLayout->addWidget(m_copyButton);
    copyLayout->addWidget(m_copiedMark);
    copyLayout->addStretch(1);
    details->addWidget(copyRow);
    details->addStretch(1);

    m_advancedTray->setWidget(m_trayContent);
    // The scroll area fills its content by default; the tray stays clear.
    m_trayContent->setAutoFillBackground(false);
    m_advancedTray->setVisible(false);
    auto* trayPadding = new QWidget(m_advancedDock);
    auto* trayLayout = column(0, trayPadding);
    trayLayout->setContentsMargins(0, 6, 0, 0);
    trayLayout->addWidget(m_advancedTray);
    trayPadding->setObjectName(QStringLiteral("advancedTrayPanel"));
    trayPadding->setVisible(false);
    dock->addWidget(trayPadding);
    root->addWidget(m_advancedDock);
}

// --- state ------------------------------------------------------------------------------------------

void MenuContent::setDidCopyDiagnostics(bool copied) {
    m_didCopyDiagnostics = copied;
    if (m_copiedMark)
        m_copiedMark->setVisible(copied);
}

void MenuContent::setShowAdvancedTray(bool expanded) {
    if (expanded == m_showAdvancedTray)
        return;
    m_showAdvancedTray = expanded;
    ProductAnalytics::trackAdvancedInfoToggled(expanded, &m_manager);
    if (m_advancedToggle && m_advancedToggle->isChecked() != expanded) {
        const QSignalBlocker block(m_advancedToggle);
        m_advancedToggle->setChecked(expanded);
    }
    render();
}

const QStringList& MenuContent::meetingApplicationBundleIdentifiers() {
    static const QStringList identifiers{
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.apple.FaceTime"),
        QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("com.cisco.webex"),
        QStringLiteral("com.google.meetings"),
    };
    return identifiers;
}

std::optional<QString> MenuContent::meetingAppName(const std::optional<QString>& frontmostBundleIdentifier) {
    if (!frontmostBundleIdentifier)
        return std::nullopt;
    if (!meetingApplicationBundleIdentifiers().contains(*frontmostBundleIdentifier, Qt::CaseSensitive))
        return std::nullopt;
    return frontmostBundleIdentifier;
}

std::optional<QString> MenuContent::detectedMeetingAppName() const {
    const auto& workspace = platform::currentDesktop().workspace;
    if (!workspace)
        return std::nullopt;
    return meetingAppName(workspace->frontmostApplicationBundleIdentifier());
}

MenuContent::Visibility MenuContent::visibility(const VisibilityInputs& in) {
    Visibility v;
    const double score = std::clamp(in.reliabilityScore / 10.0, 0.0, 10.0);
    v.runAgainButton = in.hasFreshResult && !in.isRunning;
    v.overviewRow = in.hasFreshResult || (in.isRunning && in.successfulRuns >= 1 && score > 0);
    v.graphBlock = in.hasNetwork;
    v.activityCard = in.hasFreshResult;
    v.advancedDock = in.hasFreshResult;
    v.bandAndSecurityPills = in.hasNetwork;
    v.modePill = in.hasNetwork && in.meetingMode;
    v.pathPill = !in.hasNetwork;
    return v;
}

MenuContent::MetaPill MenuContent::bandPill(Network::Band band) {
    switch (band) {
    case Network::Band::twoPointFourGHz:
        return {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("2.4"),
                QStringLiteral("2.4 GHz")};
    case Network::Band::fiveGHz:
        return {QStringLiteral("bolt.fill"), QStringLiteral("5"), QStringLiteral("5 GHz")};
    case Network::Band::sixGHz:
        return {QStringLiteral("6.circle.fill"), QStringLiteral("6"), QStringLiteral("6 GHz")};
    }
    return {};
}

MenuContent::MetaPill MenuContent::securityPill(Network::SecurityType security) {
    using S = Network::SecurityType;
    switch (security) {
    case S::open:
        return {QStringLiteral("lock.open.fill"), QStringLiteral("Open"), QStringLiteral("Open")};
    case S::wep:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WEP"), QStringLiteral("WEP")};
    case S::wpa:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA"), QStringLiteral("WPA")};
    case S::wpa2:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA2"), QStringLiteral("WPA2")};
    case S::wpa3:
        return {QStringLiteral("lock.shield.fill"), QStringLiteral("WPA3"), QStringLiteral("WPA3")};
    case S::enterprise:
        return {QStringLiteral("building.2.fill"), QStringLiteral("Ent"), QStringLiteral("Enterprise")};
    case S::unknown:
        return {QStringLiteral("questionmark.circle.fill"), QStringLiteral("?"), QStringLiteral("Unknown")};
    }
    return {};
}

MenuContent::MetaPill MenuContent::pathPill() {
    return {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("Path"),
            QStringLiteral("Active internet path")};
}

double MenuContent::identityRowBackgroundOpacity(ui::ColorScheme scheme) {
    return scheme == ui::ColorScheme::dark ? 0.075 : 0.05;
}

double MenuContent::pillBackgroundOpacity(ui::ColorScheme scheme) {
    return scheme == ui::ColorScheme::dark ? 0.09 : 0.06;
}

QColor MenuContent::mutedTextColor(ui::ColorScheme scheme) {
    if (scheme == ui::ColorScheme::dark)
        return AppPalette::textMuted.resolved(scheme);
    QColor black(Qt::black);
    black.setAlphaF(0.62f);
    return black;
}

QImage MenuContent::menuHeaderAppIcon() {
    QImage image(QStringLiteral(":/AppIcon"));
    if (!image.isNull())
        return image;
    const QString location = platform::current().bundle ? platform::current().bundle->location() : QString();
    if (location.isEmpty())
        return {};
    const QFileInfo bundle(location);
    const QString folder = bundle.isDir() ? bundle.absoluteFilePath() : bundle.absolutePath();
    const QString icns = folder + QStringLiteral("/AppIcon.icns");
    if (!QFileInfo::exists(icns))
        return {};
    QImageReader reader(icns);
    return reader.read();
}

// --- actions ----------------------------------------------------------------------------------------

void MenuContent::runAgain() {
    NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    // A check that started since the last render has already taken over.
    if (monitor.isRunning())
        return;
    monitor.start(NetworkQualityMonitor::RunTrigger::manual, 0);
}

void MenuContent::openSettings() {
    ProductAnalytics::trackSettingsOpened(QStringLiteral("popover_header"), &m_manager);
    if (const auto& application = platform::currentDesktop().application)
        application->activateIgnoringOtherApps();
    SettingsWindowCoordinator::shared().show();
}

void MenuContent::copyDiagnosticsToClipboard() {
    const platform::Services& services = platform::current();
    const QDateTime now = services.clock ? services.clock->now() : QDateTime::currentDateTimeUtc();
    const QString text = report::diagnosticsReport(m_manager, now);

    if (const auto& pasteboard = platform::currentDesktop().pasteboard) {
        pasteboard->clearContents();
        pasteboard->setString(text);
    }
    setDidCopyDiagnostics(true);
    ProductAnalytics::trackDiagnosticsCopied(&m_manager);
    clearCopiedMarkLater(QPointer<MenuContent>(this), services.clock);
}
