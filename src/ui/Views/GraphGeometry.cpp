#include "ui/Views/GraphGeometry.h"

#include <algorithm>
#include <cmath>

namespace graphGeometry {

QList<SpeedPoint> smoothedHistory(const QList<SpeedPoint>& history) {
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

QPainterPath smoothPath(const QList<QPointF>& points) {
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

double graphTop(const QList<SpeedPoint>& smoothed, double graphScaleMbps) {
    double peak = 0;
    for (const SpeedPoint& p : smoothed)
        peak = std::max({peak, p.dl, p.ul});
    return std::max(10.0, 1.14 * std::max(peak, graphScaleMbps));
}

std::optional<GraphPoints> graphPoints(const QList<SpeedPoint>& smoothed, double graphScaleMbps,
                                       const QSizeF& canvas) {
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

GraphBlockLayout graphBlockLayout(bool isRunning) {
    GraphBlockLayout layout;
    layout.graphHeight = isRunning ? 76 : 68;
    layout.graphOpacity = isRunning ? 0.88 : 0.78;
    layout.topPadding = 2;
    layout.bottomPadding = isRunning ? 3 : 2;
    layout.horizontalOverhang = 12;
    layout.showsProgressBar = isRunning;
    return layout;
}

double clampedTestingProgress(double progress) {
    if (std::isnan(progress))
        return 0.04;
    return std::clamp(progress, 0.04, 0.96);
}

QString testingProgressAccessibilityValue(double progress) {
    return QString::number(static_cast<long long>(std::trunc(progress * 100))) + QStringLiteral(" percent");
}

} // namespace graphGeometry
