#pragma once

#include "core/NetworkQualityMonitor.h"
#include "ui/AppPalette.h"

#include <QWidget>

// The dashboard's graph block: the live speed graph and, while a check runs, the progress bar
// beneath it. The graph redraws itself from the monitor at most every 0.5 s.
class SpeedGraphBlock final : public QWidget {
    Q_OBJECT
public:
    explicit SpeedGraphBlock(NetworkQualityMonitor& monitor, QWidget* parent = nullptr);
    ~SpeedGraphBlock() override;

    // Height, opacity and the progress bar follow the running flag; the bar springs to the progress.
    void render(bool isRunning, double runProgress, ui::ColorScheme scheme);
};
