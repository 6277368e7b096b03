#include "ui/Views/SpeedGraphBlock.h"

#include "ui/Views/MenuContent.h"
#include "ui/Views/RevealBox.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using SpeedPoint = NetworkQualityMonitor::SpeedPoint;

// ---- Pure graph geometry ---------------------------------------------------------------------

QList<SpeedPoint> MenuContent::smoothedHistory(const QList<SpeedPoint>& history) {
    const qsizetype n = history.size();
    if (n < 3)
        return history;
    QList<SpeedPoint> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        double dl = 0;
        double ul = 0;
        double weights = 0;
        for (qsizetype j = std::max<qsizetype>(i - 1, 0); j <= std::min<qsizetype>(i + 1, n - 1); ++j) {
            const double w = j == i ? 0.6 : 0.2;
            dl += history[j].dl * w;
            ul += history[j].ul * w;
            weights += w;
        }
        out.append({dl / weights, ul / weights});
    }
    return out;
}

QPainterPath MenuContent::smoothPath(const QList<QPointF>& points) {
    QPainterPath path;
    const qsizetype n = points.size();
    if (n < 2)
        return path;
    path.moveTo(points[0]);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF a = points[std::max<qsizetype>(i - 1, 0)];
        const QPointF d = points[std::min<qsizetype>(i + 2, n - 1)];
        const QPointF c1 = points[i] + (points[i + 1] - a) / 6.0;
        const QPointF c2 = points[i + 1] - (d - points[i]) / 6.0;
        path.cubicTo(c1, c2, points[i + 1]);
    }
    return path;
}

double MenuContent::graphTop(const QList<SpeedPoint>& smoothed, double graphScaleMbps) {
    double peak = 0;
    for (const SpeedPoint& p : smoothed)
        peak = std::max({peak, p.dl, p.ul});
    return std::max(10.0, 1.14 * std::max(peak, graphScaleMbps));
}

std::optional<MenuContent::GraphPoints>
MenuContent::graphPoints(const QList<SpeedPoint>& smoothed, double graphScaleMbps, const QSizeF& canvas) {
    const qsizetype n = smoothed.size();
    if (n < 2)
        return std::nullopt;
    GraphPoints out;
    out.top = graphTop(smoothed, graphScaleMbps);
    const double w = canvas.width();
    const double h = canvas.height();
    const double dx = w / double(n - 1);
    const double margin = 0.1 * h;
    const double band = std::max(1.0, 0.92 * h - 0.1 * h);
    const auto y = [&](double value) {
        const double r = value / out.top;
        return r < 1 ? margin + band * (1 - std::max(r, 0.0)) : margin;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const double x = dx * double(i);
        out.download.append(QPointF(x, y(smoothed[i].dl)));
        out.upload.append(QPointF(x, y(smoothed[i].ul)));
    }
    return out;
}

MenuContent::GraphBlockLayout MenuContent::graphBlockLayout(bool isRunning) {
    GraphBlockLayout layout;
    layout.graphHeight = isRunning ? 76 : 68;
    layout.graphOpacity = isRunning ? 0.88 : 0.78;
    layout.topPadding = 2;
    layout.bottomPadding = isRunning ? 3 : 2;
    layout.horizontalOverhang = 12;
    layout.showsProgressBar = isRunning;
    return layout;
}

double MenuContent::clampedTestingProgress(double progress) {
    if (std::isnan(progress))
        return 0.04;
    return std::clamp(progress, 0.04, 0.96);
}

QString MenuContent::testingProgressAccessibilityValue(double progress) {
    return QString::number(static_cast<long long>(std::trunc(progress * 100))) + QStringLiteral(" percent");
}

// ---- The graph -------------------------------------------------------------------------------

LiveSpeedGraph::LiveSpeedGraph(NetworkQualityMonitor& monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("liveSpeedGraph"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_tick.start();
}

void LiveSpeedGraph::setColorScheme(ui::ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

void LiveSpeedGraph::setGraphOpacity(double opacity) {
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void LiveSpeedGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    draw(painter, QSizeF(size()), m_monitor.speedHistory(), m_monitor.graphScaleMbps(), m_scheme);
}

void LiveSpeedGraph::draw(QPainter& painter, const QSizeF& canvas, const QList<SpeedPoint>& history,
                          double graphScaleMbps, ui::ColorScheme scheme) {
    const auto points =
        MenuContent::graphPoints(MenuContent::smoothedHistory(history), graphScaleMbps, canvas);
    if (!points)
        return;
    const double h = canvas.height();
    const ui::SystemColor& download = AppPalette::graphDownload;
    const ui::SystemColor& upload = AppPalette::graphUpload;
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath downloadCurve = MenuContent::smoothPath(points->download);
    const QPainterPath uploadCurve = MenuContent::smoothPath(points->upload);
    const auto area = [h](QPainterPath curve, const QList<QPointF>& p) {
        curve.lineTo(p.last().x(), h);
        curve.lineTo(p.first().x(), h);
        curve.closeSubpath();
        return curve;
    };
    const auto stroke = [&](const QPainterPath& path, const QColor& color, double width) {
        QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.strokePath(path, pen);
    };
    const auto dot = [&](const QRectF& rect, const QColor& color) {
        QPainterPath circle;
        circle.addEllipse(rect);
        painter.fillPath(circle, color);
    };

    QLinearGradient downloadFill(QPointF(0, 0), QPointF(0, h));
    downloadFill.setColorAt(0, download.withOpacity(0.24, scheme));
    downloadFill.setColorAt(0.48, download.withOpacity(0.11, scheme));
    downloadFill.setColorAt(1, download.withOpacity(0, scheme));
    painter.fillPath(area(downloadCurve, points->download), downloadFill);

    QLinearGradient uploadFill(QPointF(0, 0), QPointF(0, h));
    uploadFill.setColorAt(0, upload.withOpacity(0.12, scheme));
    uploadFill.setColorAt(0.52, upload.withOpacity(0.06, scheme));
    uploadFill.setColorAt(1, upload.withOpacity(0, scheme));
    painter.fillPath(area(uploadCurve, points->upload), uploadFill);

    stroke(downloadCurve, download.withOpacity(0.2, scheme), 3.7);
    stroke(uploadCurve, upload.withOpacity(0.16, scheme), 3.0);
    stroke(downloadCurve, download.resolved(scheme), 2.0);
    stroke(uploadCurve, upload.resolved(scheme), 1.65);

    const QPointF d = points->download.last();
    dot(QRectF(d.x() - 3.5, d.y() - 3.5, 7, 7), download.withOpacity(0.22, scheme));
    dot(QRectF(d.x() - 1.8, d.y() - 1.8, 3.6, 3.6), download.withOpacity(0.92, scheme));
    const QPointF u = points->upload.last();
    dot(QRectF(u.x() - 3.2, u.y() - 3.2, 6.4, 6.4), upload.withOpacity(0.2, scheme));
    dot(QRectF(u.x() - 1.6, u.y() - 1.6, 3.2, 3.2), upload.withOpacity(0.9, scheme));
}

// ---- The progress bar ------------------------------------------------------------------------

SpringProgressBar::SpringProgressBar(QWidget* parent) : QWidget(parent), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("testingProgressBar"));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A lightly damped spring: it settles in about this time after a small overshoot.
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(0.7);
    m_spring.setDuration(580);
    m_spring.setEasingCurve(spring);
    connect(&m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_displayed = value.toDouble();
        update();
    });
    setAccessibleDescription(MenuContent::testingProgressAccessibilityValue(m_progress));
}

void SpringProgressBar::setProgress(double progress) {
    const double target = MenuContent::clampedTestingProgress(progress);
    const bool changed = progress != m_progress;
    m_progress = progress;
    setAccessibleDescription(MenuContent::testingProgressAccessibilityValue(progress));
    if (!m_appeared) {
        m_spring.stop();
        m_displayed = target;
        update();
        return;
    }
    if (!changed)
        return;
    m_spring.stop();
    m_spring.setStartValue(m_displayed);
    m_spring.setEndValue(target);
    m_spring.start();
}

void SpringProgressBar::setColorScheme(ui::ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    update();
}

double SpringProgressBar::fillWidth(double width, double displayedProgress) {
    return std::max(0.0, width * MenuContent::clampedTestingProgress(displayedProgress));
}

void SpringProgressBar::showEvent(QShowEvent* event) {
    if (!m_appeared) {
        m_appeared = true;
        m_spring.stop();
        m_displayed = MenuContent::clampedTestingProgress(m_progress);
    }
    QWidget::showEvent(event);
}

void SpringProgressBar::hideEvent(QHideEvent* event) {
    m_appeared = false;
    m_spring.stop();
    QWidget::hideEvent(event);
}

void SpringProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_scheme == ui::ColorScheme::dark;
    const double w = width();
    const double h = height;
    const auto tinted = [](Qt::GlobalColor base, double opacity) {
        QColor c(base);
        c.setAlphaF(float(opacity));
        return c;
    };

    const QRectF track(0.5, 0.5, w - 1, h - 1);
    painter.setPen(QPen(dark ? tinted(Qt::white, 0.045) : tinted(Qt::white, 0.16), 1));
    painter.setBrush(dark ? tinted(Qt::white, 0.085) : tinted(Qt::black, 0.105));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const double fill = fillWidth(w, m_displayed);
    if (fill <= 0)
        return;
    const QRectF bar(0, 0, fill, h);
    // Shadow under the fill: a soft dark capsule one point lower.
    painter.setPen(Qt::NoPen);
    const QColor shadow = tinted(Qt::black, dark ? 0.16 : 0.06);
    for (int i = 3; i >= 1; --i) {
        QColor layer = shadow;
        layer.setAlphaF(float(shadow.alphaF() / 2));
        const double grow = i * 5.0 / 6;
        const QRectF r = bar.translated(0, 1).adjusted(-grow, -grow, grow, grow);
        painter.setBrush(layer);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    const Qt::GlobalColor base = dark ? Qt::white : Qt::black;
    gradient.setColorAt(0, tinted(base, dark ? 0.42 : 0.22));
    gradient.setColorAt(0.5, tinted(base, dark ? 0.3 : 0.16));
    gradient.setColorAt(1, tinted(base, dark ? 0.2 : 0.1));
    painter.setBrush(gradient);
    painter.drawRoundedRect(bar, h / 2, h / 2);
}

// ---- The block -------------------------------------------------------------------------------

SpeedGraphBlock::SpeedGraphBlock(NetworkQualityMonitor& monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor) {
    setObjectName(QStringLiteral("speedGraphBlock"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const MenuContent::GraphBlockLayout idle = MenuContent::graphBlockLayout(false);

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
    const MenuContent::GraphBlockLayout layout = MenuContent::graphBlockLayout(isRunning);
    m_graph->setColorScheme(scheme);
    m_bar->setColorScheme(scheme);
    m_graph->setGraphOpacity(layout.graphOpacity);
    if (isRunning)
        m_bar->setProgress(MenuContent::clampedTestingProgress(runProgress));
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
    const int overhang = MenuContent::graphBlockLayout(false).horizontalOverhang;
    const QRect given = geometry();
    const int left = std::clamp(given.left(), 0, overhang);
    const int right = std::clamp(parentWidget()->width() - 1 - given.right(), 0, overhang);
    m_widening = true;
    m_barHolder->layout()->setContentsMargins(left, 7, right, 0);
    m_widenedGeometry = given.adjusted(-left, 0, right, 0);
    setGeometry(m_widenedGeometry);
    m_widening = false;
}
