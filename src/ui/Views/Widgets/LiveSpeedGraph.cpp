#include "ui/Views/Widgets/LiveSpeedGraph.h"

#include "ui/Views/GraphGeometry.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

using SpeedPoint = NetworkQualityMonitor::SpeedPoint;

LiveSpeedGraph::LiveSpeedGraph(NetworkQualityMonitor& monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor), m_scheme(ui::currentColorScheme()) {
    setObjectName(QStringLiteral("liveSpeedGraph"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// The timeline serves a graph on screen: a hidden dashboard wakes nothing up.
void LiveSpeedGraph::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_tick.start();
    update();
}

void LiveSpeedGraph::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_tick.stop();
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
        graphGeometry::graphPoints(graphGeometry::smoothedHistory(history), graphScaleMbps, canvas);
    if (!points)
        return;
    const double h = canvas.height();
    const ui::SystemColor& download = AppPalette::graphDownload;
    const ui::SystemColor& upload = AppPalette::graphUpload;
    painter.setRenderHint(QPainter::Antialiasing);

    const QPainterPath downloadCurve = graphGeometry::smoothPath(points->download);
    const QPainterPath uploadCurve = graphGeometry::smoothPath(points->upload);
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
