#include "support/QStringPrinter.h"
#include "support/TestPlatform.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/SpeedGraphBlock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Point = NetworkQualityMonitor::SpeedPoint;

void expectNear(const QPointF& got, const QPointF& want) {
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
}

TEST(SpeedGraphTest, SmoothingWeighsNeighboursAndLeavesShortHistoriesAlone) {
    const auto smoothed = MenuContent::smoothedHistory({{1, 10}, {4, 10}, {1, 10}});
    ASSERT_EQ(smoothed.size(), 3);
    EXPECT_DOUBLE_EQ(smoothed[0].dl, 1.75);
    EXPECT_DOUBLE_EQ(smoothed[1].dl, 2.8);
    EXPECT_DOUBLE_EQ(smoothed[2].dl, 1.75);
    EXPECT_DOUBLE_EQ(smoothed[1].ul, 10);

    const auto two = MenuContent::smoothedHistory({{1, 2}, {9, 3}});
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[1].dl, 9);
    EXPECT_TRUE(MenuContent::smoothedHistory({}).isEmpty());
}

TEST(SpeedGraphTest, TwoPointsMakeOneCubicWithCatmullRomControls) {
    const QPointF p0(0, 40), p1(300, 10);
    const QPainterPath path = MenuContent::smoothPath({p0, p1});
    ASSERT_EQ(path.elementCount(), 4);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_EQ(path.elementAt(1).type, QPainterPath::CurveToElement);
    expectNear(path.elementAt(1), p0 + (p1 - p0) / 6);
    expectNear(path.elementAt(2), p1 - (p1 - p0) / 6);
    expectNear(path.elementAt(3), p1);
    EXPECT_TRUE(MenuContent::smoothPath({p0}).isEmpty());

    // Inner segments look one point further on each side.
    const QList<QPointF> three{{0, 0}, {10, 6}, {20, 0}};
    const QPainterPath curve = MenuContent::smoothPath(three);
    ASSERT_EQ(curve.elementCount(), 7);
    expectNear(curve.elementAt(1), three[0] + (three[1] - three[0]) / 6);
    expectNear(curve.elementAt(2), three[1] - (three[2] - three[0]) / 6);
    expectNear(curve.elementAt(4), three[1] + (three[2] - three[0]) / 6);
    expectNear(curve.elementAt(5), three[2] - (three[2] - three[1]) / 6);
}

TEST(SpeedGraphTest, ScaleAndPoints) {
    const QSizeF canvas(300, 68);
    // All zero against a scale of 25: the top is 28.5 and every point lies on the bottom of the band.
    const auto flat = MenuContent::graphPoints({{0, 0}, {0, 0}, {0, 0}}, 25, canvas);
    ASSERT_TRUE(flat);
    EXPECT_DOUBLE_EQ(flat->top, 28.5);
    for (const QPointF& p : flat->download + flat->upload)
        EXPECT_NEAR(p.y(), 0.92 * 68, 1e-9);
    EXPECT_EQ(flat->download.first().x(), 0);
    EXPECT_EQ(flat->download.last().x(), 300);
    EXPECT_EQ(flat->download[1].x(), 150);

    // A peak of 50 over a scale of 10: the top is 57 and the peak stays under the top margin.
    const auto peak = MenuContent::graphPoints({{50, 5}, {50, 5}}, 10, canvas);
    ASSERT_TRUE(peak);
    EXPECT_DOUBLE_EQ(peak->top, 57);
    const double m = 0.1 * 68, b = 0.92 * 68 - 0.1 * 68;
    EXPECT_NEAR(peak->download[0].y(), m + b * (1 - 50.0 / 57), 1e-9);
    EXPECT_GT(peak->download[0].y(), m);
    EXPECT_NEAR(peak->upload[0].y(), m + b * (1 - 5.0 / 57), 1e-9);

    // Never below 10; negative samples sit on the bottom of the band.
    EXPECT_DOUBLE_EQ(MenuContent::graphTop({{2, 1}, {3, 1}}, 1), 10);
    const auto negative = MenuContent::graphPoints({{-5, -5}, {-5, -5}}, 25, canvas);
    EXPECT_NEAR(negative->download[0].y(), m + b, 1e-9);
    // A canvas too short for a band keeps a band of 1.
    EXPECT_NEAR(MenuContent::graphPoints({{0, 0}, {0, 0}}, 25, QSizeF(100, 1))->download[0].y(), 0.1 + 1,
                1e-9);

    EXPECT_FALSE(MenuContent::graphPoints({}, 25, canvas));
    EXPECT_FALSE(MenuContent::graphPoints({{5, 5}}, 25, canvas));
}

TEST(SpeedGraphTest, DrawsNothingBelowTwoSamplesAndBothCurvesOtherwise) {
    const auto render = [](const QList<Point>& history) {
        QImage image(200, 68, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        LiveSpeedGraph::draw(painter, QSizeF(image.size()), history, 25, ui::ColorScheme::light);
        painter.end();
        return image;
    };
    QImage blank(200, 68, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    EXPECT_EQ(render({}), blank);
    EXPECT_EQ(render({{20, 5}}), blank);

    const QImage drawn = render({{20, 5}, {20, 5}});
    const auto points = MenuContent::graphPoints({{20, 5}, {20, 5}}, 25, QSizeF(200, 68));
    // The middle of each line carries its own colour at full strength.
    const auto strongest = [&](double y) {
        QColor best(Qt::transparent);
        for (int row = int(y) - 1; row <= int(y) + 1; ++row)
            if (drawn.pixelColor(100, row).alpha() > best.alpha())
                best = drawn.pixelColor(100, row);
        return best;
    };
    const QColor onDownload = strongest(points->download[0].y());
    const QColor onUpload = strongest(points->upload[0].y());
    const QColor green = AppPalette::graphDownload.resolved(ui::ColorScheme::light);
    const QColor blue = AppPalette::graphUpload.resolved(ui::ColorScheme::light);
    EXPECT_NEAR(onDownload.green(), green.green(), 40);
    EXPECT_NEAR(onUpload.blue(), blue.blue(), 40);
    EXPECT_GT(onUpload.alpha(), 200);
    // Under the curves only the faint fill remains.
    EXPECT_LT(drawn.pixelColor(100, 66).alpha(), 40);
}

TEST(SpeedGraphTest, ProgressIsClampedAndItsValueTruncated) {
    const std::tuple<double, double, const char*> cases[] = {
        {0, 0.04, "4 percent"},   {0.97, 0.96, "96 percent"}, {0.29, 0.29, "28 percent"},
        {0.5, 0.5, "50 percent"}, {1.5, 0.96, "96 percent"},  {std::nan(""), 0.04, "4 percent"}};
    for (const auto& [progress, clamped, value] : cases) {
        EXPECT_DOUBLE_EQ(MenuContent::clampedTestingProgress(progress), clamped) << progress;
        EXPECT_EQ(
            MenuContent::testingProgressAccessibilityValue(MenuContent::clampedTestingProgress(progress)),
            QString::fromUtf8(value))
            << progress;
    }
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(200, 0), 8);
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(200, 1), 192);
    EXPECT_DOUBLE_EQ(SpringProgressBar::fillWidth(0, 0.5), 0);
}

TEST(SpeedGraphTest, BarJumpsWhenItAppearsAndSpringsAfterwards) {
    QWidget host;
    host.resize(200, 20);
    auto* bar = new SpringProgressBar(&host);
    bar->setProgress(0.5);
    EXPECT_DOUBLE_EQ(bar->displayedProgress(), 0.5);
    host.show();
    EXPECT_DOUBLE_EQ(bar->displayedProgress(), 0.5);

    bar->setProgress(0.8);
    EXPECT_LT(bar->displayedProgress(), 0.8); // on its way
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(bar->displayedProgress() - 0.8) < 1e-9; }, 30000));
    EXPECT_EQ(bar->accessibleDescription(), QStringLiteral("80 percent"));

    // Shown anew, it starts from the current progress again.
    bar->hide();
    bar->setProgress(0.1);
    bar->show();
    EXPECT_DOUBLE_EQ(bar->displayedProgress(), 0.1);
}

TEST(SpeedGraphTest, BlockFollowsTheRunningFlag) {
    testsupport::TestPlatform platform;
    platform.install();
    NetworkQualityMonitor monitor(platform.services());

    // Laid out with 12 of margin, as the dashboard's columns are.
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(12, 0, 12, 0);
    auto* block = new SpeedGraphBlock(monitor, &column);
    layout->addWidget(block);
    layout->addStretch(1);
    column.resize(340, 200);

    block->render(false, 0, ui::ColorScheme::light);
    column.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&column));
    EXPECT_EQ(block->graph()->height(), 68);
    EXPECT_DOUBLE_EQ(block->graph()->graphOpacity(), 0.78);
    EXPECT_FALSE(block->progressBar()->isVisible());
    // The graph reaches over the column's margins, the block's own rect widened for it.
    EXPECT_EQ(block->geometry().left(), 0);
    EXPECT_EQ(block->width(), 340);
    EXPECT_EQ(block->graph()->width(), 340);

    block->render(true, 0, ui::ColorScheme::light);
    EXPECT_DOUBLE_EQ(block->graph()->graphOpacity(), 0.88);
    EXPECT_TRUE(block->progressBar()->isVisible());
    EXPECT_DOUBLE_EQ(block->progressBar()->displayedProgress(), 0.04);
    EXPECT_EQ(block->progressBar()->accessibleDescription(), QStringLiteral("4 percent"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return block->graph()->height() == 76; }, 30000));
    QApplication::processEvents();
    // The bar stays inside the column's margins.
    EXPECT_EQ(block->progressBar()->width(), 316);

    block->render(true, 0.97, ui::ColorScheme::dark);
    EXPECT_EQ(block->progressBar()->accessibleDescription(), QStringLiteral("96 percent"));

    block->render(false, 1, ui::ColorScheme::dark);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !block->progressBar()->isVisible() && block->graph()->height() == 68; }, 30000));
    EXPECT_FALSE(block->grab().isNull());
}

} // namespace
