#pragma once

#include "core/TaskHandle.h"
#include "core/WiFiManager.h"
#include "platform/Clock.h"
#include "platform/desktop/Desktop.h"
#include "services/AppDiagnostics.h"
#include "ui/AppPalette.h"

#include <QColor>
#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class SettingsWindowCoordinator;

// The application's delegate: it owns everything the user sees outside the settings window — the
// status item and its icon, the popover, the status menu — and the loops that keep them current.
// One instance per process, main thread only.
//
// The members are spread over one .cpp file per concern: start-up, the status loop, the settings
// subscription and shut-down (AppDelegate.cpp), the icon (AppDelegateStatusIcon.cpp), the popover
// (AppDelegatePopover.cpp) and the status menu (AppDelegateStatusMenu.cpp).
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // --- application ---------------------------------------------------------------------------

    AppDelegate();
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void observeSettings();
    void startObservingQuality();

    // The five values the status loop watches, read in the loop's order.
    struct StatusSnapshot {
        double reliabilityScore = 0;
        bool isRunning = false;
        bool isPoweredOn = false;
        std::optional<QString> ssid;
        WiFiManager::ConnectionState connectionState = WiFiManager::ConnectionState::idle;
        static StatusSnapshot read(const WiFiManager& manager);
        bool operator==(const StatusSnapshot&) const = default;
    };

    bool isObservingQuality() const { return m_observationTask && !m_observationTask->isCancelled(); }
    bool isObservingSettings() const { return bool(m_settingsObservation); }
    const AppDiagnostics& diagnostics() const { return m_diagnostics; }
    platform::StatusItem* statusItem() const { return m_statusItem.get(); }
    platform::Popover* popover() const { return m_popover.get(); }
    platform::SoftwareUpdater* updaterController() const { return m_updaterController.get(); }

    // --- status item icon ----------------------------------------------------------------------

    // Accessibility text, short label and colour of the icon.
    struct MenuBarStatus {
        QString accessibilityText;
        QString label;
        ui::SystemColor color;
    };

    // The status dot drawn over the template symbol in the default style.
    struct StatusDotLayer {
        QString name = QStringLiteral("CorvaneStatusDot");
        QRectF bounds{0, 0, 7, 7};
        double cornerRadius = 3.5;
        QColor backgroundColor;
        QColor borderColor;
        double borderWidth = 1;
        QColor shadowColor = Qt::black;
        double shadowOpacity = 0.16;
        double shadowRadius = 1;
        QPointF shadowOffset{0, -0.5};
        bool isHidden = false;
        // The centre, in the button's coordinates with the origin at the lower left.
        QPointF position;
        // Whether it has been put on the button.
        bool isInLayerTree = false;
    };

    static inline const QString statusSymbolName = QStringLiteral("dot.radiowaves.left.and.right");

    // The state table: the first row whose condition holds wins. The score is read only when the
    // power, network, running and download rows do not apply.
    static MenuBarStatus menuBarStatus(bool isPoweredOn, bool hasCurrentNetwork, bool isRunning,
                                       double downloadMbps, const std::function<double()>& reliabilityScore);
    static MenuBarStatus menuBarStatus(const WiFiManager& manager);
    // The network's name while Wi-Fi is on and a network is current, else the accessibility text.
    static QString menuBarToolTip(bool isPoweredOn, const std::optional<QString>& ssid,
                                  const QString& accessibilityText);
    static QFont statusLabelFont();
    // The label pill: ceil(label width + 12) x 16 points.
    static QImage statusLabelImage(const QString& text, const QColor& color, double devicePixelRatio = 1.0);
    // The symbol followed by the pill, (pill width + 22) x 18 points; null when the symbol is missing.
    static QImage menuBarLabeledStatusImage(const QColor& color, const QString& label,
                                            const QString& accessibilityDescription,
                                            double devicePixelRatio = 1.0);
    // The default style's symbol centred on the button; null when the symbol is missing.
    static QImage menuBarSymbolImage(const QSizeF& buttonSize, double devicePixelRatio = 1.0);
    // The dot layer drawn into an overlay of the button's size.
    static QImage statusDotOverlay(const StatusDotLayer& layer, const QSizeF& buttonSize,
                                   double devicePixelRatio = 1.0);
    // The label style where the status area gives no room beside the symbol: the label alone, in
    // a filled badge of the row's colour, as large as a side x side square allows.
    static QImage menuBarSquareLabelImage(const QColor& color, const QString& label, double side,
                                          double devicePixelRatio = 1.0);
    // The label style's fallback forms for the status item: the label as text beside the symbol
    // and its dot, and the square badge.
    static platform::StatusItemLabel menuBarStatusLabel(const QColor& color, const QString& label,
                                                        const QString& accessibilityDescription,
                                                        const QSizeF& buttonSize,
                                                        double devicePixelRatio = 1.0);

    void updateMenuBarIcon();
    const StatusDotLayer* statusDotLayer() const { return m_statusDotLayer.get(); }

    // --- popover -------------------------------------------------------------------------------

    enum class PopoverPresentationReason { user };
    enum class PopoverDismissalReason { explicitCollapse, outsideInteraction, replaced, statusMenu };
    static QString rawText(PopoverPresentationReason reason);
    static QString rawText(PopoverDismissalReason reason);
    static std::optional<PopoverDismissalReason> popoverDismissalReason(const QString& rawText);

    // Whether the anchor stayed put: middles within 2 points and width within 1 point.
    static bool anchorUnchanged(const QRectF& last, const QRectF& current);

    static constexpr std::chrono::milliseconds reanchorDelay{80};

    void setupPopover();
    // The status item's action; reads the click that is being handled, if any.
    void togglePopover();
    void showPopover(PopoverPresentationReason reason);
    void schedulePopoverReanchorIfNeeded();
    void reanchorPopoverIfNeeded();
    void popoverDidClose();

    bool hasUserOpenedPopover() const { return m_hasUserOpenedPopover; }
    std::optional<PopoverDismissalReason> pendingDismissalReason() const { return m_pendingDismissalReason; }
    std::optional<QRectF> lastPopoverAnchorFrame() const { return m_lastPopoverAnchorFrame; }
    bool hasPendingReanchor() const { return m_reanchorWorkItem && !m_reanchorWorkItem->isCancelled(); }

    // --- status menu ---------------------------------------------------------------------------

    // The menu as the delegate builds it for one opening; the caller owns it.
    std::unique_ptr<QMenu> buildStatusMenu();
    QAction* checkEveryMenuItem(QMenu& parent);
    QAction* menuBarStatusMenuItem(QMenu& parent);
    QAction* developerMenuItem(QMenu& parent);
    void showStatusMenu();
    // The menu is about to open: an open popover closes for it ("status_menu").
    void closePopoverForStatusMenu();

    // The items with key equivalents ("Settings…" Ctrl+, and "Quit Corvane" Ctrl+Q) outlive the menu:
    // every menu shows these same actions, and every Corvane window carries them, so the keys work
    // while any Corvane window has the focus.
    QAction* settingsAction() const { return m_settingsAction; }
    QAction* quitAction() const { return m_quitAction; }

    // Whether an item of the interval submenu is ticked for the stored interval.
    static bool checkEveryItemTicked(double storedSeconds, double itemSeconds);

    void openCorvanePopover();
    void openSettingsWindow();
    void setCheckEveryFromMenu(QAction* item);
    void setMenuBarStatusStyleFromMenu(QAction* item);
    void openDeveloperApplicationSupportFolder();
    void openDeveloperLogsFolder();
    void checkForUpdates();
    void showAboutPanel();
    void quitApp();

    static QString appVersion();
    static QString buildVersion();
    static QString appVersion(const std::optional<QString>& shortVersion);
    static QString buildVersion(const std::optional<QString>& shortVersion,
                                const std::optional<QString>& buildNumber);

private:
    // --- application ---------------------------------------------------------------------------
    static QCoro::Task<void> statusLoop(QPointer<AppDelegate> delegate,
                                        std::shared_ptr<platform::Clock> clock, TaskHandlePtr handle);
    void onStatusItemActivated(platform::StatusItemEvent event);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<platform::StatusItem> m_statusItem;
    std::unique_ptr<platform::Popover> m_popover;
    TaskHandlePtr m_observationTask;
    std::optional<QMetaObject::Connection> m_settingsObservation;
    std::unique_ptr<platform::SoftwareUpdater> m_updaterController;
    std::unique_ptr<StatusDotLayer> m_statusDotLayer;
    SettingsWindowCoordinator& m_settingsWindowCoordinator;
    bool m_hasUserOpenedPopover = false;
    std::optional<PopoverDismissalReason> m_pendingDismissalReason;
    std::optional<QRectF> m_lastPopoverAnchorFrame;
    TaskHandlePtr m_reanchorWorkItem;
    const AppDiagnostics m_diagnostics;

    // The click being handled, while the status item's action runs.
    std::optional<platform::StatusItemEvent> m_currentEvent;

    // --- status item icon ----------------------------------------------------------------------
    void showMenuBarStatusDot(const QColor& color);
    void positionMenuBarStatusDot();

    // --- status menu ---------------------------------------------------------------------------
    void makeKeyEquivalentActions();
    QAction* m_settingsAction = nullptr;
    QAction* m_quitAction = nullptr;

    // --- popover -------------------------------------------------------------------------------
    void showPopoverAnchored(PopoverPresentationReason reason);
    static QCoro::Task<void> reanchorAfterDelay(QPointer<AppDelegate> delegate,
                                                std::shared_ptr<platform::Clock> clock, TaskHandlePtr item);
};
