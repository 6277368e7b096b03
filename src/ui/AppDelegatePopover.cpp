/*
 * Manages the popover anchored to the status item: creating it, toggling it from the item's
 * clicks, showing it with logging and analytics, re-anchoring it when the button moves, and
 * recording why it closed. Before a close it starts itself, the delegate stores a reason in
 * m_pendingDismissalReason, and popoverDidClose takes that reason or falls back to outside
 * interaction. A re-anchor is a cancellable coroutine tied to a TaskHandle. It waits reanchorDelay
 * (80 ms), then compares the button's screen frame with m_lastPopoverAnchorFrame, which each show
 * records and each close clears.
 */
#include "core/ProductAnalytics.h"
#include "core/WiFiManager.h"
#include "platform/Platform.h"
#include "services/AppLogger.h"
#include "ui/AppDelegate.h"
#include "ui/Views/PopoverRootView.h"
#include "ui/Views/PrintfFormat.h"

#include <QCoreApplication>
#include <cmath>

// Every presentation reason gives "user". The switch lists each enumerator, so a new one also
// falls through to "user" unless it gets its own case.
QString AppDelegate::rawText(PopoverPresentationReason reason) {
    switch (reason) {
    case PopoverPresentationReason::user:
        break;
    }
    return QStringLiteral("user");
}

// These strings are the values that are logged and sent to analytics. popoverDismissalReason
// reverses this mapping.
QString AppDelegate::rawText(PopoverDismissalReason reason) {
    switch (reason) {
    case PopoverDismissalReason::explicitCollapse:
        return QStringLiteral("explicit_collapse");
    case PopoverDismissalReason::outsideInteraction:
        return QStringLiteral("outside_interaction");
    case PopoverDismissalReason::replaced:
        return QStringLiteral("replaced");
    case PopoverDismissalReason::statusMenu:
        return QStringLiteral("status_menu");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

std::optional<AppDelegate::PopoverDismissalReason>
AppDelegate::popoverDismissalReason(const QString& rawText) {
    // A linear search over all four reasons. For example, "replaced" gives replaced, while an
    // unknown or empty string gives nullopt.
    for (auto reason : {PopoverDismissalReason::explicitCollapse, PopoverDismissalReason::outsideInteraction,
                        PopoverDismissalReason::replaced, PopoverDismissalReason::statusMenu})
        if (AppDelegate::rawText(reason) == rawText)
            return reason;
    return std::nullopt;
}

// The comparisons are strict. With a last centre of (100, 10) and width 24, a current centre of
// (101.5, 10) and width 24.8 counts as unchanged, but a centre moved by exactly 2 counts as moved.
bool AppDelegate::anchorUnchanged(const QRectF& last, const QRectF& current) {
    return std::abs(current.center().x() - last.center().x()) < 2 &&
           std::abs(current.center().y() - last.center().y()) < 2 &&
           std::abs(current.width() - last.width()) < 1;
}

// Leaves m_popover null when the desktop has no factory or the factory returns null; every later
// popover method checks for that. The anchorActivated connection depends on m_statusItem, so this
// runs after the status item is created.
void AppDelegate::setupPopover() {
    const platform::Desktop& desktop = platform::currentDesktop();
    if (!desktop.makePopover)
        return;
    m_popover = desktop.makePopover();
    if (!m_popover)
        return;
    // The popover closes itself on outside interaction; it sizes itself to the dashboard.
    m_popover->setContent(new PopoverRootView(WiFiManager::shared()));
    connect(m_popover.get(), &platform::Popover::didClose, this, &AppDelegate::popoverDidClose);
    // Where the open popover takes the status item's clicks, they still count as the item's.
    if (m_statusItem && m_statusItem->hasButton())
        connect(m_popover.get(), &platform::Popover::anchorActivated, this,
                &AppDelegate::onStatusItemActivated);
}

// A right mouse-up or a control-click opens the status menu instead and does not mark the popover
// as user-opened. With no current event, the call acts as a left click.
void AppDelegate::togglePopover() {
    if (m_currentEvent && (m_currentEvent->type == platform::StatusItemEvent::Type::rightMouseUp ||
                           m_currentEvent->controlKey)) {
        showStatusMenu();
        return;
    }
    // Set even when there is no popover to show.
    m_hasUserOpenedPopover = true;
    if (!m_popover)
        return;
    if (!m_popover->isShown()) {
        showPopover(PopoverPresentationReason::user);
        return;
    }
    // Stored before performClose so that popoverDidClose reports explicit_collapse instead of the
    // outside_interaction default.
    m_pendingDismissalReason = PopoverDismissalReason::explicitCollapse;
    AppLogger::shared().debug(QStringLiteral("Closing popover from status item"), AppLogCategory::ui);
    m_popover->performClose();
}

// Does nothing unless a button exists, is on screen and has a positive width and height. The !(x >
// 0) form also rejects NaN sizes.
void AppDelegate::showPopover(PopoverPresentationReason reason) {
    if (!m_statusItem || !m_statusItem->hasButton() || !m_popover)
        return;
    const QRectF bounds = m_statusItem->buttonBounds();
    if (!m_statusItem->buttonFrameOnScreen() || !(bounds.width() > 0) || !(bounds.height() > 0))
        return;
    WiFiManager& manager = WiFiManager::shared();
    // An already shown popover is closed with the reason replaced before it is shown again.
    if (m_popover->isShown()) {
        m_pendingDismissalReason = PopoverDismissalReason::replaced;
        m_popover->performClose();
    }
    showPopoverAnchored(reason);
    const QString raw = rawText(reason);
    AppLogger::shared().info(QStringLiteral("Showing popover"), AppLogCategory::ui,
                             {{QStringLiteral("reason"), raw}});
    ProductAnalytics::trackPopoverViewed(raw, &manager);
    // A re-anchor follows every show, so a button that shifts right after opening is caught up.
    schedulePopoverReanchorIfNeeded();

    // After the popover is on screen: a fresh status, a scan, and a check when nothing recent exists.
    QPointer<WiFiManager> held(&manager);
    // Queued, so the work runs on a later event-loop turn once the popover is up. The QPointer
    // skips it if the manager is gone. A scan runs only while powered on, and a manual quality
    // test starts only when a network is current, no test is running and no fresh results exist.
    QMetaObject::invokeMethod(
        this,
        [held, raw] {
            if (!held)
                return;
            held->refreshStatus();
            if (held->isPoweredOn())
                held->scan(false);
            NetworkQualityMonitor& monitor = held->qualityMonitor();
            if (held->currentNetwork() && !monitor.isRunning() && !monitor.hasFreshTestResults()) {
                AppLogger::shared().info(QStringLiteral("Starting quality test from popover open"),
                                         AppLogCategory::quality, {{QStringLiteral("reason"), raw}});
                monitor.start(NetworkQualityMonitor::RunTrigger::manual, 0);
            }
        },
        Qt::QueuedConnection);
}

// Requires m_statusItem, which showPopover has checked. When the frame is nullopt, the stored
// anchor is cleared and nothing is shown.
void AppDelegate::showPopoverAnchored(PopoverPresentationReason) {
    m_lastPopoverAnchorFrame = m_statusItem->buttonFrameOnScreen();
    if (m_lastPopoverAnchorFrame)
        m_popover->show(*m_lastPopoverAnchorFrame, platform::Popover::Edge::minY);
}

// Cancelling the previous item means only the newest of several quick calls acts.
void AppDelegate::schedulePopoverReanchorIfNeeded() {
    if (m_reanchorWorkItem)
        m_reanchorWorkItem->cancel();
    m_reanchorWorkItem = std::make_shared<TaskHandle>();
    reanchorAfterDelay(this, platform::current().clock, m_reanchorWorkItem);
}

// After the pause it stops if the delegate is destroyed or this item was cancelled.
QCoro::Task<void> AppDelegate::reanchorAfterDelay(QPointer<AppDelegate> delegate,
                                                  std::shared_ptr<platform::Clock> clock,
                                                  TaskHandlePtr item) {
    QCoro::Task<void> pause = clock->sleep(reanchorDelay);
    co_await pause;
    if (!delegate || item->isCancelled())
        co_return;
    // Cleared only while it is still this item, so a newer item scheduled during the pause is
    // kept. hasPendingReanchor is false by the time the check runs.
    if (delegate->m_reanchorWorkItem == item)
        delegate->m_reanchorWorkItem.reset();
    delegate->reanchorPopoverIfNeeded();
}

// Shows the popover again at the new frame only when the button moved beyond anchorUnchanged's
// tolerance. The logged coordinates are the new centre, to one decimal.
void AppDelegate::reanchorPopoverIfNeeded() {
    if (!m_popover || !m_popover->isShown())
        return;
    if (!m_statusItem || !m_statusItem->hasButton())
        return;
    const std::optional<QRectF> frame = m_statusItem->buttonFrameOnScreen();
    if (!frame)
        return;
    if (m_lastPopoverAnchorFrame && anchorUnchanged(*m_lastPopoverAnchorFrame, *frame))
        return;
    m_lastPopoverAnchorFrame = frame;
    m_popover->show(*frame, platform::Popover::Edge::minY);
    AppLogger::shared().debug(QStringLiteral("Reanchored popover to moved status item"), AppLogCategory::ui,
                              {{QStringLiteral("x"), ui::printfFormat("%.1f", frame->center().x())},
                               {QStringLiteral("y"), ui::printfFormat("%.1f", frame->center().y())}});
}

// Cancels any pending re-anchor and forgets the anchor. The stored reason is then consumed, so it
// applies to one close only.
void AppDelegate::popoverDidClose() {
    if (m_reanchorWorkItem)
        m_reanchorWorkItem->cancel();
    m_reanchorWorkItem.reset();
    m_lastPopoverAnchorFrame.reset();
    const PopoverDismissalReason reason =
        m_pendingDismissalReason.value_or(PopoverDismissalReason::outsideInteraction);
    m_pendingDismissalReason.reset();
    const QString raw = rawText(reason);
    AppLogger::shared().debug(QStringLiteral("Popover closed"), AppLogCategory::ui,
                              {{QStringLiteral("dismissal_reason"), raw},
                               {QStringLiteral("has_user_opened"),
                                m_hasUserOpenedPopover ? QStringLiteral("true") : QStringLiteral("false")}});
    ProductAnalytics::trackPopoverDismissed(raw, &WiFiManager::shared());
}
