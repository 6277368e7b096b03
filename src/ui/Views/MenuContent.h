#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/Models/Network.h"
#include "core/NetworkQualityMonitor.h"
#include "core/WiFiManager.h"
#include "ui/AppPalette.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class Chevron;
class ConnectionBreakdownView;
class FadingLine;
class Pill;
class RoundedBackground;
class SpeedGraphBlock;
class StatusRow;

// The popover dashboard. It keeps no model of its own: it reads the Wi-Fi manager and its quality
// monitor, re-renders when a property it shows changes, and its decisions (what shows, which text,
// which symbol, which colour) are pure functions of that state, so they can be checked without
// drawing anything.
//
// It holds the layout and the observation: the shell (MenuContent.cpp) and the rendering
// (MenuContentRender.cpp). The decisions of its sections are pure modules beside it (Verdicts.h,
// Breakdown.h, GraphGeometry.h, DiagnosticsReport.h, MetricExplanations.h); the widgets it is built
// from are in Widgets/.
class MenuContent final : public QWidget {
    Q_OBJECT

public:
    explicit MenuContent(WiFiManager& manager, QWidget* parent = nullptr);
    ~MenuContent() override;

    WiFiManager& manager() const { return m_manager; }
    ui::ColorScheme colorScheme() const;

    bool didCopyDiagnostics() const { return m_didCopyDiagnostics; }
    // Sets the "Copied" mark's flag and shows or hides the mark.
    void setDidCopyDiagnostics(bool copied);

    // The "Advanced info" dock is expanded. Every change is reported as a product event.
    bool showAdvancedTray() const { return m_showAdvancedTray; }
    void setShowAdvancedTray(bool expanded);

    // Call applications that put the dashboard into meeting mode, by exact identifier.
    static const QStringList& meetingApplicationBundleIdentifiers();
    // The identifier when it names a call application; none otherwise (letter case counts).
    static std::optional<QString> meetingAppName(const std::optional<QString>& frontmostBundleIdentifier);
    // The focused application when it is a call application; none without a workspace.
    std::optional<QString> detectedMeetingAppName() const;

    // What the dashboard shows, from the state read at one render.
    struct VisibilityInputs {
        bool hasNetwork = false;
        bool isRunning = false;
        bool hasFreshResult = false;
        qint64 successfulRuns = 0;
        double reliabilityScore = 0; // 0 to 100
        bool meetingMode = false;
    };
    struct Visibility {
        bool runAgainButton = false;
        bool overviewRow = false;
        bool graphBlock = false;
        bool activityCard = false;
        bool advancedDock = false;
        bool bandAndSecurityPills = false;
        bool modePill = false;
        bool pathPill = false;
        bool operator==(const Visibility&) const = default;
    };
    static Visibility visibility(const VisibilityInputs& inputs);

    // A pill of the identity row: symbol name, label and tooltip.
    struct MetaPill {
        QString icon;
        QString text;
        QString help;
        bool operator==(const MetaPill&) const = default;
    };
    static MetaPill bandPill(Network::Band band);
    static MetaPill securityPill(Network::SecurityType security);
    static MetaPill pathPill();

    // Opacities of the primary label colour behind the identity row and behind the pills.
    static double identityRowBackgroundOpacity(ui::ColorScheme scheme);
    static double pillBackgroundOpacity(ui::ColorScheme scheme);
    // Caption and tray text colour: the muted role in dark appearance, black at 0.62 in light.
    static QColor mutedTextColor(ui::ColorScheme scheme);

    // The header's application icon: the "AppIcon" resource, else "AppIcon.icns" beside the
    // executable; a null image when neither is readable.
    static class QImage menuHeaderAppIcon();

    // The dashboard fills its rectangle with the window colour, unless it sits on a panel of its own
    // (the popover's).
    void setDrawsBackground(bool draws);

    // Re-reads the manager and the monitor and updates every section in place.
    void render();

    // Builds the report, puts it on the clipboard, shows "Copied" for 1.8 s and reports the copy.
    void copyDiagnosticsToClipboard();

private:
    WiFiManager& m_manager;

    bool m_didCopyDiagnostics = false;
    bool m_showAdvancedTray = false;
    bool m_renderPending = false;
    bool m_drawsBackground = true;

    // Renders again after a change of anything the dashboard shows.
    void observe();
    void scheduleRender();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void buildHeader(class QVBoxLayout* root);
    void buildConnectionInfoBar(class QVBoxLayout* root);
    void buildAdvancedDock(class QVBoxLayout* root);
    void buildActivityCard(class QVBoxLayout* parent);
    void runAgain();
    void openSettings();
    void renderHeader(const Visibility& visible, ui::ColorScheme scheme);
    void renderIdentityRow(const Visibility& visible, ui::ColorScheme scheme);
    void renderOverview(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme);
    void renderActivityCard(const Visibility& visible, bool meetingMode, ui::ColorScheme scheme);
    void renderAdvancedDock(const Visibility& visible, ui::ColorScheme scheme);

    QWidget* m_header = nullptr;
    class QLabel* m_appIcon = nullptr;
    class QLabel* m_title = nullptr;
    class QToolButton* m_runAgainButton = nullptr;
    class QToolButton* m_settingsButton = nullptr;

    QWidget* m_connectionInfoBar = nullptr;
    RoundedBackground* m_identityRow = nullptr;
    class QLabel* m_badge = nullptr;
    class QLabel* m_networkName = nullptr;
    Pill* m_bandPill = nullptr;
    Pill* m_securityPill = nullptr;
    Pill* m_modePill = nullptr;
    Pill* m_pathPill = nullptr;
    QWidget* m_overviewRow = nullptr;
    class RevealBox* m_overviewBox = nullptr;
    class QLabel* m_heroSymbol = nullptr;
    FadingLine* m_primaryLine = nullptr;
    FadingLine* m_secondaryLine = nullptr;
    class QSpacerItem* m_graphGap = nullptr;
    SpeedGraphBlock* m_graphBlock = nullptr;

    QWidget* m_activityCard = nullptr;
    class RevealBox* m_activityCardBox = nullptr;
    class QLabel* m_callReadiness = nullptr;
    QWidget* m_callOverview = nullptr;
    class QLabel* m_callOverviewSymbol = nullptr;
    class QLabel* m_callOverviewTitle = nullptr;
    class QLabel* m_callOverviewSentence = nullptr;
    struct SectionWidgets {
        QWidget* box = nullptr;
        class QLabel* title = nullptr;
        std::vector<StatusRow*> rows;
    };
    SectionWidgets m_sections[2];

    QWidget* m_advancedDock = nullptr;
    class QToolButton* m_advancedToggle = nullptr;
    Chevron* m_advancedChevron = nullptr;
    class QScrollArea* m_advancedTray = nullptr;
    QWidget* m_trayContent = nullptr;
    ConnectionBreakdownView* m_breakdown = nullptr;
    class QToolButton* m_copyButton = nullptr;
    class QLabel* m_copiedMark = nullptr;
};
