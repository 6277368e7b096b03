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

class ConnectionBreakdownView;
class SpeedGraphBlock;

// The popover dashboard. It keeps no model of its own: it reads the Wi-Fi manager and its quality
// monitor, re-renders when a property it shows changes, and its decisions (what shows, which text,
// which symbol, which colour) are pure functions of that state, declared here as static members so
// they can be checked without drawing anything.
//
// The members are spread over one .cpp file per concern: the shell (MenuContent.cpp), the overview
// and verdicts (MenuContentVerdicts.cpp), the breakdown (MenuContentBreakdown.cpp), the graph
// (SpeedGraphBlock.cpp), the report (MenuContentReport.cpp) and the explanations
// (MenuContentMetricInfo.cpp).
class MenuContent final : public QWidget {
    Q_OBJECT

public:
    explicit MenuContent(WiFiManager& manager, QWidget* parent = nullptr);
    ~MenuContent() override;

    WiFiManager& manager() const { return m_manager; }
    ui::ColorScheme colorScheme() const;

    // --- shell ---------------------------------------------------------------------------------

    bool didCopyDiagnostics() const { return m_didCopyDiagnostics; }
    // Sets the "Copied" mark's flag and shows or hides the mark.
    void setDidCopyDiagnostics(bool copied);

    // --- end of shell ---

    // --- overview and verdicts -----------------------------------------------------------------

    // --- end of overview and verdicts ---

    // --- breakdown -----------------------------------------------------------------------------

    // --- end of breakdown ---

    // --- graph ---------------------------------------------------------------------------------

    // --- end of graph ---

    // --- report --------------------------------------------------------------------------------

    // Builds the report, puts it on the clipboard, shows "Copied" for 1.8 s and reports the copy.
    void copyDiagnosticsToClipboard();

    // --- end of report ---

    // --- explanations --------------------------------------------------------------------------

    // --- end of explanations ---

private:
    WiFiManager& m_manager;

    // --- shell state ---------------------------------------------------------------------------
    bool m_didCopyDiagnostics = false;

    // --- end of shell state ---
};
