#pragma once

#include "core/NetworkQualityMonitor.h"
#include "ui/AppPalette.h"
#include "ui/Views/Widgets/LiveSpeedGraph.h"
#include "ui/Views/Widgets/SpringProgressBar.h"

#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class QSpacerItem;
class QVBoxLayout;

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
