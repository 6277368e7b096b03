#pragma once

#include "core/NetworkQualityMonitor.h"
#include "ui/AppPalette.h"

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QSpacerItem;
class QVBoxLayout;

// The live throughput graph: two smoothed, gradient-filled curves of the monitor's speed history,
// redrawn at most every 0.5 s.
class LiveSpeedGraph final : public QWidget {
    Q_OBJECT
public:
    explicit LiveSpeedGraph(NetworkQualityMonitor& monitor, QWidget* parent = nullptr);

    void setColorScheme(ui::ColorScheme scheme);
    void setGraphOpacity(double opacity);
    double graphOpacity() const { return m_opacity; }
    // Draws the curves of the history scaled against the scale onto a canvas of the given size.
    static void draw(QPainter& painter, const QSizeF& canvas,
                     const QList<NetworkQualityMonitor::SpeedPoint>& history, double graphScaleMbps,
                     ui::ColorScheme scheme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NetworkQualityMonitor& m_monitor;
    QTimer m_tick;
    ui::ColorScheme m_scheme;
    double m_opacity = 0.78;
};

// The thin bar under the graph while a check runs. It jumps to the progress when it appears and
// springs to every later value.
class SpringProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit SpringProgressBar(QWidget* parent = nullptr);

    // The target, 0 to 1; drawn clamped to 0.04 to 0.96.
    void setProgress(double progress);
    double progress() const { return m_progress; }
    double displayedProgress() const { return m_displayed; }
    void setColorScheme(ui::ColorScheme scheme);

    // Width of the fill for a bar `width` wide showing `displayedProgress`.
    static double fillWidth(double width, double displayedProgress);

    QSize sizeHint() const override { return {100, height}; }
    static constexpr int height = 5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_progress = 0;
    double m_displayed = 0.04;
    bool m_appeared = false;
    ui::ColorScheme m_scheme;
    QVariantAnimation m_spring;
};

// The dashboard's graph block: the live speed graph and, while a check runs, the progress bar
// beneath it. The graph redraws itself from the monitor at most every 0.5 s.
class SpeedGraphBlock final : public QWidget {
    Q_OBJECT
public:
    explicit SpeedGraphBlock(NetworkQualityMonitor& monitor, QWidget* parent = nullptr);
    ~SpeedGraphBlock() override;

    // Height, opacity and the progress bar follow the running flag; the bar springs to the progress.
    void render(bool isRunning, double runProgress, ui::ColorScheme scheme);

    LiveSpeedGraph* graph() const { return m_graph; }
    SpringProgressBar* progressBar() const { return m_bar; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The graph reaches 12 beyond the block's horizontal margins: the block widens itself by that
    // much on each side of the place its layout gives it, and keeps the bar inside the original.
    void applyOverhang();

    NetworkQualityMonitor& m_monitor;
    QVBoxLayout* m_layout = nullptr;
    LiveSpeedGraph* m_graph = nullptr;
    QSpacerItem* m_graphBottom = nullptr;
    QWidget* m_barHolder = nullptr;
    SpringProgressBar* m_bar = nullptr;
    QVariantAnimation m_heightAnimation;
    class RevealBox* m_barBox = nullptr;
    std::optional<bool> m_running;
    QRect m_widenedGeometry;
    bool m_widening = false;
};
