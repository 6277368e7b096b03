#pragma once

#include "core/NetworkQualityMonitor.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

// Where the live speed graph puts its curves and how its block is sized while a check runs and
// otherwise. Pure functions; the widgets that draw them are in Widgets/.
namespace graphGeometry {

using SpeedPoint = NetworkQualityMonitor::SpeedPoint;
// Each sample weighted 0.6 against 0.2 for each neighbour; fewer than three pass unchanged.
QList<SpeedPoint> smoothedHistory(const QList<SpeedPoint>& history);
// Catmull-Rom through the points as cubic segments; empty below two points.
QPainterPath smoothPath(const QList<QPointF>& points);
// Full scale of the graph: at least 10, 14 % above the larger of the peak and the monitor's scale.
double graphTop(const QList<SpeedPoint>& smoothed, double graphScaleMbps);
struct GraphPoints {
    QList<QPointF> download;
    QList<QPointF> upload;
    double top = 0;
};
// Canvas points of both curves; none below two samples (nothing is drawn then).
std::optional<GraphPoints> graphPoints(const QList<SpeedPoint>& smoothed, double graphScaleMbps,
                                       const QSizeF& canvas);
// How the block sizes and shades the graph while a check runs and otherwise.
struct GraphBlockLayout {
    int graphHeight = 68;
    double graphOpacity = 0.78;
    int topPadding = 2;
    int bottomPadding = 2;
    int horizontalOverhang = 12;
    bool showsProgressBar = false;
};
GraphBlockLayout graphBlockLayout(bool isRunning);
// Progress as the bar draws it: clamped to 0.04 to 0.96.
double clampedTestingProgress(double progress);
// The bar's accessibility value: the whole percent, truncated, then " percent".
QString testingProgressAccessibilityValue(double progress);

} // namespace graphGeometry
