#include "ui/Views/GraphGeometry.h"

#include "support/QStringPrinter.h"
#include "ui/Views/Widgets/SpringProgressBar.h"

#include <QPainterPath>
#include <cmath>
#include <gtest/gtest.h>
#include <tuple>

namespace {

using Point = NetworkQualityMonitor::SpeedPoint;

void expectNear(const QPointF& got, const QPointF& want) {
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
}

TEST(GraphGeometryTest, SmoothingWeighsNeighboursAndLeavesShortHistoriesAlone) {
    const auto smoothed = graphGeometry::smoothedHistory({{1, 10}, {4, 10}, {1, 10}});
    ASSERT_EQ(smoothed.size(), 3);
    EXPECT_DOUBLE_EQ(smoothed[0].dl, 1.75);
    EXPECT_DOUBLE_EQ(smoothed[1].dl, 2.8);
    EXPECT_DOUBLE_EQ(smoothed[2].dl, 1.75);
    EXPECT_DOUBLE_EQ(smoothed[1].ul, 10);

    const auto two = graphGeometry::smoothedHistory({{1, 2}, {9, 3}});
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[1].dl, 9);
    EXPECT_TRUE(graphGeometry::smoothedHistory({}).isEmpty());
}

TEST(GraphGeometryTest, TwoPointsMakeOneCubicWithCatmullRomControls) {
    const QPointF p0(0, 40), p1(300, 10);
    const QPainterPath path = graphGeometry::smoothPath({p0, p1});
    ASSERT_EQ(path.elementCount(), 4);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_EQ(path.elementAt(1).type, QPainterPath::CurveToElement);
    expectNear(path.elementAt(1), p0 + (p1 - p0) / 6);
    expectNear(path.elementAt(2), p1 - (p1 - p0) / 6);
    expectNear(path.elementAt(3), p1);
    EXPECT_TRUE(graphGeometry::smoothPath({p0}).isEmpty());

    // Inner segments look one point further on each side.
    const QList<QPointF> three{{0, 0}, {10, 6}, {20, 0}};
    const QPainterPath curve = graphGeometry::smoothPath(three);
    ASSERT_EQ(curve.elementCount(), 7);
    expectNear(curve.elementAt(1), three[0] + (three[1] - three[0]) / 6);
    expectNear(curve.elementAt(2), three[1] - (three[2] - three[0]) / 6);
    expectNear(curve.elementAt(4), three[1] + (three[2] - three[0]) / 6);
    expectNear(curve.elementAt(5), three[2] - (three[2] - three[1]) / 6);
}

TEST(GraphGeometryTest, ScaleAndPoints) {
    const QSizeF canvas(300, 68);
    // All zero against a scale of 25: the top is 28.5 and every point lies on the bottom of the band.
    const auto flat = graphGeometry::graphPoints({{0, 0}, {0, 0}, {0, 0}}, 25, canvas);
    ASSERT_TRUE(flat);
    EXPECT_DOUBLE_EQ(flat->top, 28.5);
    for (const QPointF& p : flat->download + flat->upload)
        EXPECT_NEAR(p.y(), 0.92 * 68, 1e-9);
    EXPECT_EQ(flat->download.first().x(), 0);
    EXPECT_EQ(flat->download.last().x(), 300);
    EXPECT_EQ(flat->download[1].x(), 150);

    // A peak of 50 over a scale of 10: the top is 57 and the peak stays under the top margin.
    const auto peak = graphGeometry::graphPoints({{50, 5}, {50, 5}}, 10, canvas);
    ASSERT_TRUE(peak);
    EXPECT_DOUBLE_EQ(peak->top, 57);
    const double m = 0.1 * 68, b = 0.92 * 68 - 0.1 * 68;
    EXPECT_NEAR(peak->download[0].y(), m + b * (1 - 50.0 / 57), 1e-9);
    EXPECT_GT(peak->download[0].y(), m);
    EXPECT_NEAR(peak->upload[0].y(), m + b * (1 - 5.0 / 57), 1e-9);

    // Never below 10; negative samples sit on the bottom of the band.
    EXPECT_DOUBLE_EQ(graphGeometry::graphTop({{2, 1}, {3, 1}}, 1), 10);
    const auto negative = graphGeometry::graphPoints({{-5, -5}, {-5, -5}}, 25, canvas);
    EXPECT_NEAR(negative->download[0].y(), m + b, 1e-9);
    // A canvas too short for a band keeps a band of 1.
    EXPECT_NEAR(graphGeometry::graphPoints({{0, 0}, {0, 0}}, 25, QSizeF(100, 1))->download[0].y(), 0.1 + 1,
                1e-9);

    EXPECT_FALSE(graphGeometry::graphPoints({}, 25, canvas));
    EXPECT_FALSE(graphGeometry::graphPoints({{5, 5}}, 25, canvas));
}

TEST(GraphGeometryTest, ProgressIsClampedAndItsValueTruncated) {
    const std::tuple<double, double, const char*> cases[] = {
        {0, 0.04, "4 percent"},   {0.97, 0.96, "96 percent"}, {0.29, 0.29, "28 percent"},
        {0.5, 0.5, "50 percent"}, {1.5, 0.96, "96 percent"},  {std::nan(""), 0.04, "4 percent"}};
    for (const auto& [progress, clamped, value] : cases) {
        EXPECT_DOUBLE_EQ(graphGeometry::clampedTestingProgress(progress), clamped) << progress;
        EXPECT_EQ(
            graphGeometry::testingProgressAccessibilityValue(graphGeometry::clampedTestingProgress(progress)),
            QString::fromUtf8(value))
            << progress;
    }
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(200, 0), 8);
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(200, 1), 192);
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(0, 0.5), 0);
}

} // namespace
