#include "ui/Views/Widgets/SpeedGraphBlock.h"

#include "support/QStringPrinter.h"
#include "support/TestPlatform.h"
#include "ui/Views/GraphGeometry.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Point = NetworkQualityMonitor::SpeedPoint;

TEST(SpeedGraphBlockTest, DrawsNothingBelowTwoSamplesAndBothCurvesOtherwise) {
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
    const auto points = graphGeometry::graphPoints({{20, 5}, {20, 5}}, 25, QSizeF(200, 68));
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

TEST(SpeedGraphBlockTest, BarJumpsWhenItAppearsAndSpringsAfterwards) {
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

TEST(SpeedGraphBlockTest, BlockFollowsTheRunningFlag) {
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
