#pragma once

#include "core/NetworkQualityMonitor.h"
#include "ui/AppPalette.h"

#include <QTimer>
#include <QWidget>

// The live throughput graph: two smoothed, gradient-filled curves of the monitor's speed history,
// redrawn at most every 0.5 s while it is on screen. Hidden, its timeline stands still.
class LiveSpeedGraph final : public QWidget {
    Q_OBJECT
public:
    explicit LiveSpeedGraph(NetworkQualityMonitor& monitor, QWidget* parent = nullptr);

    void setColorScheme(ui::ColorScheme scheme);
    void setGraphOpacity(double opacity);
    double graphOpacity() const { return m_opacity; }
    // The 0.5 s redraw timeline runs.
    bool isTimelineRunning() const { return m_tick.isActive(); }
    // Draws the curves of the history scaled against the scale onto a canvas of the given size.
    static void draw(QPainter& painter, const QSizeF& canvas,
                     const QList<NetworkQualityMonitor::SpeedPoint>& history, double graphScaleMbps,
                     ui::ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    NetworkQualityMonitor& m_monitor;
    QTimer m_tick;
    ui::ColorScheme m_scheme;
    double m_opacity = 0.78;
};
