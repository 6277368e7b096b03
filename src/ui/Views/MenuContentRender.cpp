#include "ui/Symbols.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/Verdicts.h"
#include "ui/Views/Widgets/Chevron.h"
#include "ui/Views/Widgets/ConnectionBreakdownView.h"
#include "ui/Views/Widgets/ElidingLabel.h"
#include "ui/Views/Widgets/FadingLine.h"
#include "ui/Views/Widgets/Pill.h"
#include "ui/Views/Widgets/RevealBox.h"
#include "ui/Views/Widgets/RoundedBackground.h"
#include "ui/Views/Widgets/SpeedGraphBlock.h"
#include "ui/Views/Widgets/StatusRow.h"
#include "ui/Views/Widgets/WidgetHelpers.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>

using namespace ui::widgets;
using Severity = verdicts::Severity;

// --- observation ------------------------------------------------------------------------------------

void MenuContent::observe() {
    // What the sections show: the current network (identity row, graph, breakdown and the
    // diagnosis's signal) and its link rate.
    for (auto changed : {&WiFiManager::currentNetworkChanged, &WiFiManager::transmitRateMbpsChanged})
        connect(&m_manager, changed, this, &MenuContent::scheduleRender);

    using M = NetworkQualityMonitor;
    const NetworkQualityMonitor* monitor = &m_manager.qualityMonitor();
    for (auto changed :
         {// which sections show, the result's freshness, a preliminary result, the progress
          &M::isRunningChanged, &M::runCountChanged, &M::successfulRunsChanged, &M::lastTestTimeChanged,
          // the verdicts' figures and the diagnosis's measurements
          &M::downloadMbpsChanged, &M::uploadMbpsChanged, &M::responsivenessChanged,
          &M::loadedLatencyP95MsChanged, &M::observedHDStreamingTrafficChanged,
          &M::observed4KStreamingTrafficChanged,
          // the breakdown's rows
          &M::gatewayLatencyMsChanged, &M::internetLatencyMsChanged, &M::gatewayPacketLossPercentChanged,
          &M::internetPacketLossPercentChanged, &M::dnsLookupMsChanged, &M::captivePortalStatusChanged,
          &M::hasActiveTunnelChanged, &M::tunnelInterfaceNamesChanged,
          // the rest of what the score, the path and the workload are computed from; the signal
          // snapshot notifies on every status refresh, which is also when a new signal level of
          // the current network shows (a network compares by its id alone)
          &M::loadedJitterMsChanged, &M::latencyInflationChanged, &M::throughputVariationChanged,
          &M::responsivenessVariationChanged, &M::sustainedDownloadMbpsChanged,
          &M::sustainedUploadMbpsChanged, &M::wifiSignalSnapshotChanged,
          // while a check runs the progress moves with time: each new speed sample reads it again
          &M::speedHistoryChanged})
        connect(monitor, changed, this, &MenuContent::scheduleRender);
}

void MenuContent::scheduleRender() {
    if (m_renderPending)
        return;
    m_renderPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_renderPending = false;
            render();
        },
        Qt::QueuedConnection);
}

void MenuContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    render();
}

void MenuContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Every opening shows the dock collapsed, with no control focused yet.
    if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    setShowAdvancedTray(false);
}

void MenuContent::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The appearance switched between light and dark.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        scheduleRender();
}

void MenuContent::setDrawsBackground(bool draws) {
    if (draws == m_drawsBackground)
        return;
    m_drawsBackground = draws;
    update();
}

void MenuContent::paintEvent(QPaintEvent*) {
    if (!m_drawsBackground)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::windowBackground.resolved(colorScheme()));
}

// --- rendering --------------------------------------------------------------------------------------

void MenuContent::render() {
    const NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    const ui::ColorScheme scheme = colorScheme();
    const bool meetingMode = detectedMeetingAppName().has_value();

    VisibilityInputs inputs;
    inputs.hasNetwork = m_manager.currentNetwork().has_value();
    inputs.isRunning = monitor.isRunning();
    inputs.hasFreshResult = monitor.hasFreshTestResults();
    inputs.successfulRuns = monitor.successfulRuns();
    inputs.reliabilityScore = monitor.reliabilityScore();
    inputs.meetingMode = meetingMode;
    const Visibility visible = visibility(inputs);

    renderHeader(visible, scheme);
    renderIdentityRow(visible, scheme);
    renderOverview(visible, meetingMode, scheme);
    m_graphBlock->setVisible(visible.graphBlock);
    m_graphGap->changeSize(0, visible.graphBlock ? 14 : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_connectionInfoBar->layout()->invalidate();
    if (visible.graphBlock)
        m_graphBlock->render(inputs.isRunning, monitor.runProgress(), scheme);
    renderActivityCard(visible, meetingMode, scheme);
    renderAdvancedDock(visible, scheme);
}

void MenuContent::renderHeader(const Visibility& visible, ui::ColorScheme scheme) {
    const QImage icon = menuHeaderAppIcon();
    const double dpr = devicePixelRatioF();
    if (!icon.isNull()) {
        const int side = qRound(18 * dpr);
        QImage scaled = icon.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage clipped(scaled.size(), QImage::Format_ARGB32_Premultiplied);
        clipped.fill(Qt::transparent);
        {
            QPainter painter(&clipped);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(0, 0, side, side), 4 * dpr, 4 * dpr);
            painter.setClipPath(path);
            painter.drawImage(0, 0, scaled);
        }
        clipped.setDevicePixelRatio(dpr);
        m_appIcon->setPixmap(QPixmap::fromImage(clipped));
        m_appIcon->setProperty("symbol", QVariant());
    } else {
        setSymbol(m_appIcon, QStringLiteral("dot.radiowaves.left.and.right"), 14,
                  ui::SystemColors::labelPrimary.resolved(scheme));
    }
    setTextColor(m_title, ui::SystemColors::labelPrimary.resolved(scheme));

    const QColor buttonColor = ui::SystemColors::labelSecondary.resolved(scheme);
    m_runAgainButton->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), 14, buttonColor, dpr));
    m_settingsButton->setIcon(symbolIcon(QStringLiteral("gearshape"), 14, buttonColor, dpr));
    m_runAgainButton->setVisible(visible.runAgainButton);
}

void MenuContent::renderIdentityRow(const Visibility& visible, ui::ColorScheme scheme) {
    const std::optional<Network>& network = m_manager.currentNetwork();
    m_identityRow->setFill(
        ui::SystemColors::labelPrimary.withOpacity(identityRowBackgroundOpacity(scheme), scheme));

    // The badge: a white symbol on an accent circle.
    const double dpr = devicePixelRatioF();
    const QString badgeSymbol = network ? QStringLiteral("wifi") : QStringLiteral("network");
    QImage badge(qRound(20 * dpr), qRound(20 * dpr), QImage::Format_ARGB32_Premultiplied);
    badge.fill(Qt::transparent);
    badge.setDevicePixelRatio(dpr);
    {
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppPalette::accent.resolved(scheme));
        painter.drawEllipse(QRectF(0, 0, 20, 20));
        const QImage glyph = ui::Symbols::image(badgeSymbol, 10, Qt::white, dpr);
        painter.drawImage(QPointF(5, 5), glyph);
    }
    m_badge->setPixmap(QPixmap::fromImage(badge));
    m_badge->setProperty("symbol", badgeSymbol);

    static_cast<ElidingLabel*>(m_networkName)
        ->setFullText(network ? network->ssid : QStringLiteral("Current Connection"));
    setTextColor(m_networkName, ui::SystemColors::labelPrimary.resolved(scheme));

    m_bandPill->setVisible(visible.bandAndSecurityPills);
    m_securityPill->setVisible(visible.bandAndSecurityPills);
    m_modePill->setVisible(visible.modePill);
    m_pathPill->setVisible(visible.pathPill);
    if (network) {
        m_bandPill->showMeta(bandPill(network->band()), scheme);
        m_securityPill->showMeta(securityPill(network->security), scheme);
    }
    if (visible.modePill)
        m_modePill->showMode(QStringLiteral("Meeting mode"), scheme);
    if (visible.pathPill)
        m_pathPill->showMeta(pathPill(), scheme);
}

void MenuContent::renderOverview(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme) {
    // Sections come and go without squeezing what they hold (the block's spring).
    m_overviewBox->setShown(visible.overviewRow, isVisible());
    if (!visible.overviewRow)
        return;
    const NetworkQualityMonitor& monitor = m_manager.qualityMonitor();
    const verdicts::OverviewInputs inputs = verdicts::overviewInputs(monitor, m_manager.currentDiagnosis(),
                                                                     monitor.isRunning(), true, meetingMode);
    const Severity hero = verdicts::heroSeverity(inputs.figures, meetingMode);
    setSymbol(m_heroSymbol, verdicts::heroSymbol(hero), 15, verdicts::severityColor(hero, scheme));
    m_heroSymbol->setProperty("severity", static_cast<int>(hero));

    setTextColor(m_primaryLine, ui::SystemColors::labelPrimary.resolved(scheme));
    setTextColor(m_secondaryLine, mutedTextColor(scheme));
    m_primaryLine->present(verdicts::primaryLineIdentity(inputs.reliabilityScore),
                           verdicts::reliabilityPrimarySentence(inputs));
    m_secondaryLine->present(verdicts::secondaryLineIdentity(inputs.reliabilityScore),
                             verdicts::reliabilitySecondarySentence(inputs));
}

void MenuContent::renderActivityCard(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme) {
    m_activityCardBox->setShown(visible.activityCard, isVisible());
    if (!visible.activityCard)
        return;

    const verdicts::VerdictFigures figures =
        verdicts::VerdictFigures::from(m_manager.currentDiagnosis(), m_manager.qualityMonitor());
    const QColor secondary = ui::SystemColors::labelSecondary.resolved(scheme);

    m_callReadiness->setVisible(meetingMode);
    m_callOverview->setVisible(meetingMode);
    if (meetingMode) {
        setTextColor(m_callReadiness, secondary);
        const Severity talking = verdicts::outcomeSeverity(verdicts::OutcomeRowKind::talking, figures);
        setSymbol(m_callOverviewSymbol, QStringLiteral("phone.bubble.left.fill"), 14,
                  verdicts::severityColor(talking, scheme));
        setTextColor(m_callOverviewTitle, ui::SystemColors::labelPrimary.resolved(scheme));
        setTextColor(m_callOverviewSentence, secondary);
        m_callOverviewSentence->setText(verdicts::meetingOverviewSentence(figures));
    }

    const std::vector<verdicts::StatusSection> sections =
        verdicts::practicalRowsGroup(verdicts::practicalStatuses(figures, meetingMode));
    for (std::size_t i = 0; i < 2; ++i) {
        SectionWidgets& widgets = m_sections[i];
        const bool shown = i < sections.size();
        widgets.box->setVisible(shown);
        if (!shown)
            continue;
        const verdicts::StatusSection& section = sections[i];
        widgets.title->setText(section.title);
        setTextColor(widgets.title, ui::SystemColors::labelTertiary.resolved(scheme));
        for (std::size_t r = 0; r < widgets.rows.size(); ++r) {
            StatusRow* statusRow = widgets.rows[r];
            const bool used = r < section.statuses.size();
            statusRow->setVisible(used);
            if (used)
                statusRow->showStatus(section.statuses[r], scheme);
        }
    }
}

void MenuContent::renderAdvancedDock(const Visibility& visible, ui::ColorScheme scheme) {
    m_advancedDock->setVisible(visible.advancedDock);
    if (!visible.advancedDock)
        return;
    const QColor secondary = ui::SystemColors::labelSecondary.resolved(scheme);
    setTextColor(m_advancedToggle, secondary);
    m_advancedChevron->setColor(secondary);
    m_advancedChevron->update();
    m_advancedToggle->setIcon(symbolIcon(QStringLiteral("info.circle"), 11, secondary, devicePixelRatioF()));
    if (m_advancedToggle->isChecked() != m_showAdvancedTray) {
        const QSignalBlocker block(m_advancedToggle);
        m_advancedToggle->setChecked(m_showAdvancedTray);
    }
    QWidget* panel = m_advancedTray->parentWidget();
    panel->setVisible(m_showAdvancedTray);
    m_advancedTray->setVisible(m_showAdvancedTray);
    if (!m_showAdvancedTray)
        return;
    setTextColor(m_trayContent, mutedTextColor(scheme));
    m_breakdown->render(m_manager, m_manager.currentDiagnosis(), scheme);
    setTextColor(m_copyButton, secondary);
    m_copyButton->setIcon(symbolIcon(QStringLiteral("doc.on.doc"), 10, secondary, devicePixelRatioF()));
    setTextColor(m_copiedMark, ui::SystemColors::labelTertiary.resolved(scheme));
    m_copiedMark->setVisible(m_didCopyDiagnostics);
}
