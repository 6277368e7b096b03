#include "AppDelegateTestSupport.h"

#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/PopoverRootView.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using platform::linuxdesktop::composeStatusImage;
using platform::linuxdesktop::popoverPlacement;

TEST(AppDelegateLinuxDesktopTest, ThePopoverOpensBelowATopPanelAboveABottomOneAndStaysOnScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(360, 500);
    EXPECT_EQ(popoverPlacement(QRectF(1000, 0, 22, 22), size, screen), QRect(QPoint(831, 26), size));
    EXPECT_EQ(popoverPlacement(QRectF(1000, 1058, 22, 22), size, screen),
              QRect(QPoint(831, 1058 - 4 - 500), size));
    // Clear of the screen's edges, not flush against them.
    EXPECT_EQ(popoverPlacement(QRectF(1900, 0, 22, 22), size, screen).right(), 1919 - 8);
    EXPECT_EQ(popoverPlacement(QRectF(0, 0, 22, 22), size, screen).left(), 8);
    // A tray at the cursor far down a short screen still gets the whole window on screen.
    const QRect small(0, 0, 800, 400);
    EXPECT_TRUE(
        small.contains(popoverPlacement(QRectF(100, 150, 22, 22), size.boundedTo(QSize(360, 300)), small)));
}

TEST(AppDelegateLinuxDesktopTest, TemplatesTakeTheTintWhileTheOverlayKeepsItsColour) {
    QImage symbol(22, 22, QImage::Format_ARGB32_Premultiplied);
    symbol.fill(Qt::transparent);
    symbol.setPixelColor(5, 5, Qt::black);
    QImage overlay(22, 22, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    overlay.setPixelColor(17, 16, QColor(0, 128, 255));

    const QImage tinted = composeStatusImage(symbol, true, QColor(240, 240, 240), overlay);
    EXPECT_EQ(tinted.pixelColor(5, 5), QColor(240, 240, 240));
    EXPECT_EQ(tinted.pixelColor(17, 16), QColor(0, 128, 255));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);

    const QImage kept = composeStatusImage(symbol, false, QColor(240, 240, 240), QImage());
    EXPECT_EQ(kept.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_TRUE(composeStatusImage(QImage(), true, Qt::white, QImage()).isNull());
}

TEST(AppDelegateLinuxDesktopTest, ThePopupWindowReportsEveryCloseOnce) {
    auto popover = platform::linuxdesktop::makePopover();
    ASSERT_NE(popover, nullptr);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(200, 120);
    popover->setContent(content);
    QSignalSpy closed(popover.get(), &platform::Popover::didClose);

    popover->show(QRectF(100, 0, 22, 22), platform::Popover::Edge::minY);
    EXPECT_TRUE(popover->isShown());
    ASSERT_TRUE(content->window()->isVisible());
    EXPECT_EQ(content->window()->windowType(), Qt::Popup);
    popover->show(QRectF(300, 0, 22, 22), platform::Popover::Edge::minY);
    EXPECT_EQ(closed.count(), 0) << "showing a shown popover moves it";

    popover->performClose();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed.count(), 1);
    popover->performClose();
    EXPECT_EQ(closed.count(), 1);

    // The window system hiding the popup (an outside click) is a close too.
    popover->show(QRectF(100, 0, 22, 22), platform::Popover::Edge::minY);
    content->window()->close();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed.count(), 2);
}

TEST(AppDelegateLinuxDesktopTest, TheAboutPanelShowsNameAndVersions) {
    auto application = platform::linuxdesktop::makeApplication();
    ASSERT_NE(application, nullptr);
    application->showAboutPanel(QStringLiteral("Corvane"), QStringLiteral("1.2.3"), QStringLiteral("45"));
    QDialog* panel = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("CorvaneAboutPanel") && w->isVisible())
            panel = qobject_cast<QDialog*>(w);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutName"))->text(), "Corvane");
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutVersion"))->text(), "Version 1.2.3 (45)");
    // A second request brings the same panel back.
    application->showAboutPanel(QStringLiteral("Corvane"), QStringLiteral("1.2.4"), QStringLiteral("46"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutVersion"))->text(), "Version 1.2.4 (46)");
    delete panel;
}

TEST(AppDelegateLinuxDesktopTest, TheRootViewHostsTheDashboardOverItsPanel) {
    testsupport::WiFiTestEnvironment env;
    WiFiManager& manager = env.launch();
    PopoverRootView root(manager);
    EXPECT_EQ(&root.manager(), &manager);
    ASSERT_NE(root.findChild<MenuContent*>(), nullptr);
    ASSERT_NE(root.findChild<VisualEffectBackground*>(QStringLiteral("VisualEffectBackground")), nullptr);
    root.resize(200, 120);
    const QImage picture = root.grab().toImage();
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "rounded corners stay clear";
}

} // namespace

TEST(AppDelegateLinuxDesktopTest, APopupAboveABottomPanelGrowsUpwardsWithItsContent) {
    auto popover = platform::linuxdesktop::makePopover();
    auto* content = new QWidget;
    content->setFixedSize(200, 120);
    popover->setContent(content);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRectF anchor(screen.center().x(), screen.bottom() - 22, 22, 22);
    popover->show(anchor, platform::Popover::Edge::minY);
    QWidget* window = content->window();
    EXPECT_LE(window->geometry().bottom(), anchor.top());

    content->setFixedSize(200, 300); // a section appears while the popup is shown
    QCoreApplication::processEvents();
    EXPECT_EQ(window->height(), 300);
    EXPECT_LE(window->geometry().bottom(), anchor.top()) << "the popup keeps clear of the panel";
    popover->performClose();
}
