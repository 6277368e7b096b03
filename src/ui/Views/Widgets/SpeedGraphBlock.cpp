#include "ui/Views/Widgets/SpeedGraphBlock.h"

#include "ui/Views/GraphGeometry.h"
#include "ui/Views/Widgets/RevealBox.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

SpeedGraphBlock::SpeedGraphBlock(NetworkQualityMonitor& monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor) {
    setObjectName(QStringLiteral("speedGraphBlock"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const graphGeometry::GraphBlockLayout idle = graphGeometry::graphBlockLayout(false);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, idle.topPadding, 0, 0);
    m_layout->setSpacing(0);
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);

    m_graph = new LiveSpeedGraph(monitor, this);
    m_graph->setFixedHeight(idle.graphHeight);
    m_graph->setGraphOpacity(idle.graphOpacity);
    m_layout->addWidget(m_graph);
    m_graphBottom = new QSpacerItem(0, idle.bottomPadding, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_layout->addSpacerItem(m_graphBottom);

    m_barHolder = new QWidget(this);
    m_barHolder->setObjectName(QStringLiteral("testingProgressHolder"));
    auto* holderLayout = new QHBoxLayout(m_barHolder);
    holderLayout->setContentsMargins(0, 7, 0, 0);
    m_bar = new SpringProgressBar(m_barHolder);
    holderLayout->addWidget(m_bar);
    // The bar fades in and out; the block grows and shrinks with its room, never over it.
    m_barBox = new RevealBox(m_barHolder, 0, this);
    m_barBox->setShown(false, false);
    m_layout->addWidget(m_barBox);

    m_heightAnimation.setParent(this);
    m_heightAnimation.setObjectName(QStringLiteral("graphHeightAnimation"));
    m_heightAnimation.setDuration(350);
    m_heightAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_graph->setFixedHeight(value.toInt()); });
}

SpeedGraphBlock::~SpeedGraphBlock() = default;

void SpeedGraphBlock::render(bool isRunning, double runProgress, ui::ColorScheme scheme) {
    const graphGeometry::GraphBlockLayout layout = graphGeometry::graphBlockLayout(isRunning);
    m_graph->setColorScheme(scheme);
    m_bar->setColorScheme(scheme);
    m_graph->setGraphOpacity(layout.graphOpacity);
    if (isRunning)
        m_bar->setProgress(graphGeometry::clampedTestingProgress(runProgress));
    if (m_running == isRunning)
        return;
    const bool first = !m_running.has_value();
    m_running = isRunning;

    m_graphBottom->changeSize(0, layout.bottomPadding, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_heightAnimation.stop();
    if (first || !isVisible()) {
        m_graph->setFixedHeight(layout.graphHeight);
    } else {
        m_heightAnimation.setStartValue(m_graph->height());
        m_heightAnimation.setEndValue(layout.graphHeight);
        m_heightAnimation.start();
    }

    m_barBox->setShown(layout.showsProgressBar, !first && isVisible());
    m_layout->invalidate();
}

void SpeedGraphBlock::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    applyOverhang();
}

void SpeedGraphBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyOverhang();
}

void SpeedGraphBlock::applyOverhang() {
    if (m_widening || isWindow() || !parentWidget() || geometry() == m_widenedGeometry)
        return;
    // Only as far as the parent has room, so the curve's ends are never cut off.
    const int overhang = graphGeometry::graphBlockLayout(false).horizontalOverhang;
    const QRect given = geometry();
    const int left = std::clamp(given.left(), 0, overhang);
    const int right = std::clamp(parentWidget()->width() - 1 - given.right(), 0, overhang);
    m_widening = true;
    m_barHolder->layout()->setContentsMargins(left, 7, right, 0);
    m_widenedGeometry = given.adjusted(-left, 0, right, 0);
    setGeometry(m_widenedGeometry);
    m_widening = false;
}
