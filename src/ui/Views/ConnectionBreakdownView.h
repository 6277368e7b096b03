#pragma once

#include "core/ConnectionDiagnosis.h"
#include "core/WiFiManager.h"
#include "ui/AppPalette.h"

#include <QWidget>

// The "Advanced info" tray's three cards of measured figures. Built once; every render updates
// the rows in place, so an open explanation stays open while figures change.
class ConnectionBreakdownView final : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionBreakdownView(QWidget* parent = nullptr);
    ~ConnectionBreakdownView() override;

    // Shows the cards for the manager's state and the diagnosis read for this render.
    void render(const WiFiManager& manager, const ConnectionDiagnosis& diagnosis, ui::ColorScheme scheme);
};
