/*
 * Tests the Linux desktop pieces behind the status item: the pure functions for popover placement,
 * status image tinting and the choice between wide and square label images, then the real popup
 * window made by makePopover, the About panel made by makeApplication, and the lazily built
 * PopoverRootView. The pure functions are checked with fixed rectangles and single pixels. The
 * window tests show real widgets on the primary screen and read back visibility, geometry, masks,
 * grabbed pixels and the didClose and anchorActivated signals. Each popover test ends with
 * performClose so no popup stays open for the next test.
 */
#include "AppDelegateTestSupport.h"
#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxDesktopPieces.h"
#include "ui/Views/MenuContent.h"
#include "ui/Views/PopoverRootView.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using platform::linuxdesktop::composeStatusImage;
using platform::linuxdesktop::labelledStatusForm;
using platform::linuxdesktop::popoverPlacement;

TEST(AppDelegateLinuxDesktopTest, ThePopoverOpensBelowATopPanelAboveABottomOneAndStaysOnScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(360, 500);
    // Centred under the anchor: the anchor's middle is 1000 + 11 = 1011, minus half the width 180
    // gives x = 831; below a top panel y is the anchor's bottom 22 plus a gap of 4, giving 26.
    EXPECT_EQ(popoverPlacement(QRectF(1000, 0, 22, 22), size, screen), QRect(QPoint(831, 26), size));
    // Above a bottom panel the popover's top is the anchor's top 1058 minus the gap 4 minus the
    // height 500, which is 554.
    EXPECT_EQ(popoverPlacement(QRectF(1000, 1058, 22, 22), size, screen),
              QRect(QPoint(831, 1058 - 4 - 500), size));
    // Clear of the screen's edges, not flush against them.
    EXPECT_EQ(popoverPlacement(QRectF(1900, 0, 22, 22), size, screen).right(), 1919 - 8);
    // Centring on 11 would give x = -169, so the left edge is pushed in to the 8 pixel margin;
    // likewise at 1900 the right edge stops at 1911 instead of 2090.
    EXPECT_EQ(popoverPlacement(QRectF(0, 0, 22, 22), size, screen).left(), 8);
    // A tray at the cursor far down a short screen still gets the whole window on screen.
    const QRect small(0, 0, 800, 400);
    // On the 800x400 screen, below (176 to 475) and above (-154 to 145) both leave the window
    // partly off screen, so only containment is asserted, not a position.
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

    // A template symbol takes the tint on its opaque pixels, the overlay's pixel keeps its own
    // blue, and transparent pixels stay transparent.
    const QImage tinted = composeStatusImage(symbol, true, QColor(240, 240, 240), overlay);
    EXPECT_EQ(tinted.pixelColor(5, 5), QColor(240, 240, 240));
    EXPECT_EQ(tinted.pixelColor(17, 16), QColor(0, 128, 255));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);

    // Without the template flag the symbol keeps its black, and a null overlay adds nothing.
    const QImage kept = composeStatusImage(symbol, false, QColor(240, 240, 240), QImage());
    EXPECT_EQ(kept.pixelColor(5, 5), QColor(Qt::black));
    // A null symbol gives a null image even with a tint.
    EXPECT_TRUE(composeStatusImage(QImage(), true, Qt::white, QImage()).isNull());
}

TEST(AppDelegateLinuxDesktopTest, TheLabelStyleShowsItsWideImageOnlyWhereTheTrayGaveTheWidth) {
    QImage wide(60, 18, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::green);
    QImage square(22, 22, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::blue);
    QImage wideHiDpi(120, 36, QImage::Format_ARGB32_Premultiplied);
    wideHiDpi.setDevicePixelRatio(2);
    // The wide image is 60x18 in logical pixels: slots 60x22 and 64x24 fit it, while 22x22, 59x22
    // and 60x16 are too narrow or too short and fall back to the square image. The 120x36 image at
    // ratio 2 is also 60x18 logically, so it fits 60x22. With no square image the wide one is
    // returned even for a 22x22 slot.
    const struct {
        QSize slot;
        const QImage* wideImage;
        const QImage* squareImage;
        const QImage* expected;
    } cases[] = {
        {{60, 22}, &wide, &square, &wide},   {{64, 24}, &wide, &square, &wide},
        {{22, 22}, &wide, &square, &square}, {{59, 22}, &wide, &square, &square},
        {{60, 16}, &wide, &square, &square}, {{60, 22}, &wideHiDpi, &square, &wideHiDpi},
        {{22, 22}, &wide, nullptr, &wide},
    };
    for (const auto& c : cases) {
        const QImage chosen =
            labelledStatusForm(*c.wideImage, c.squareImage ? *c.squareImage : QImage(), c.slot);
        // cacheKey follows the image's shared data, so this asserts that one of the given images
        // is returned as is, not a redrawn copy with equal pixels.
        EXPECT_EQ(chosen.cacheKey(), c.expected->cacheKey()) << c.slot.width() << "x" << c.slot.height();
    }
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
    // The content sits in a Qt::Popup window.
    EXPECT_EQ(content->window()->windowType(), Qt::Popup);
    popover->show(QRectF(300, 0, 22, 22), platform::Popover::Edge::minY);
    // A second show on a shown popover moves it without emitting didClose.
    EXPECT_EQ(closed.count(), 0) << "showing a shown popover moves it";

    popover->performClose();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed.count(), 1);
    // Closing an already closed popover emits nothing more, so each close is reported once.
    popover->performClose();
    EXPECT_EQ(closed.count(), 1);

    // The window system hiding the popup (an outside click) is a close too.
    popover->show(QRectF(100, 0, 22, 22), platform::Popover::Edge::minY);
    // Closing the window directly stands for the window system hiding the popup, and it counts as
    // the second close.
    content->window()->close();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed.count(), 2);
}

// xfce4-panel activates its item on a button release even when it never saw the press: the open
// popup takes the press on the icon and must keep the pointer until the release, counting the click
// only then, or the panel's Activate opens the popover again at once.
TEST(AppDelegateLinuxDesktopTest, APressOnTheIconCountsAtItsReleaseWhileThePopupKeepsThePointer) {
    // The argument is the compositor predicate also used by the shadow test; false here means no
    // compositor.
    auto popover = platform::linuxdesktop::makePopover([] { return false; });
    auto* content = new QWidget;
    content->setFixedSize(200, 120);
    popover->setContent(content);
    QSignalSpy anchorClicks(popover.get(), &platform::Popover::anchorActivated);
    QSignalSpy closed(popover.get(), &platform::Popover::didClose);
    const QRectF icon(600, 0, 22, 22);
    popover->show(icon, platform::Popover::Edge::minY);
    QWidget* window = content->window();
    ASSERT_TRUE(window->isVisible());
    // The icon's centre is mapped into the popup's coordinates; the next assert confirms it lies
    // outside the popup's own rectangle, so the press arrives as one outside the window.
    const QPoint onIcon = window->mapFromGlobal(icon.center().toPoint());
    ASSERT_FALSE(window->rect().contains(onIcon));

    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        anchorClicks.clear();
        // Both buttons are tried, and the signal spy is cleared first so each pass counts its own
        // release.
        QTest::mousePress(window, button, {}, onIcon);
        QCoreApplication::processEvents();
        EXPECT_TRUE(popover->isShown()) << "the popup still holds the pointer";
        EXPECT_EQ(anchorClicks.count(), 0) << "nothing counts before the release";
        QTest::mouseRelease(window, button, {}, onIcon);
        // Polls up to five seconds for exactly one anchorActivated after the release.
        EXPECT_TRUE(QTest::qWaitFor([&] { return anchorClicks.count() == 1; }, 5000));
        // The signal's first argument carries the click as a StatusItemEvent whose type must match
        // the button that was released.
        const auto event = anchorClicks.constFirst().constFirst().value<platform::StatusItemEvent>();
        EXPECT_EQ(event.type, button == Qt::RightButton ? platform::StatusItemEvent::Type::rightMouseUp
                                                        : platform::StatusItemEvent::Type::leftMouseUp);
    }
    EXPECT_EQ(closed.count(), 0) << "the delegate decides what a click on the icon does";

    // A press elsewhere outside still closes at once.
    QTest::mousePress(window, Qt::LeftButton, {}, window->mapFromGlobal(QPoint(20, 600)));
    // A point far from both the popup and the icon closes it at once, without waiting for a
    // release.
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed.count(), 1);
}

TEST(AppDelegateLinuxDesktopTest, TheAboutPanelShowsNameAndVersions) {
    auto application = platform::linuxdesktop::makeApplication();
    ASSERT_NE(application, nullptr);
    application->showAboutPanel(QStringLiteral("Corvane"), QStringLiteral("1.2.3"), QStringLiteral("45"));
    QDialog* panel = nullptr;
    // The panel is found among top-level widgets by its object name and visibility; the last match
    // wins.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("CorvaneAboutPanel") && w->isVisible())
            panel = qobject_cast<QDialog*>(w);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutName"))->text(), "Corvane");
    // The version label combines the two strings as "Version X (Y)".
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutVersion"))->text(), "Version 1.2.3 (45)");
    // Wide enough that a window manager shows the whole title instead of an ellipsis.
    EXPECT_EQ(panel->windowTitle(), "About Corvane");
    EXPECT_GE(panel->width(), 300);
    // A second request brings the same panel back.
    application->showAboutPanel(QStringLiteral("Corvane"), QStringLiteral("1.2.4"), QStringLiteral("46"));
    // The pointer kept from the first search still shows the new version, so the same dialog was
    // updated, not a second one opened.
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("AboutVersion"))->text(), "Version 1.2.4 (46)");
    // The panel is deleted here because nothing else in the test closes it.
    delete panel;
}

TEST(AppDelegateLinuxDesktopTest, TheRootViewShowsTheRoundedPanelWithItsBorderAroundTheDashboard) {
    testsupport::WiFiTestEnvironment env;
    WiFiManager& manager = env.launch();
    PopoverRootView root(manager);
    EXPECT_EQ(&root.manager(), &manager);
    // Built when the popover first measures it, not before (not even once the event loop ran).
    QCoreApplication::processEvents();
    // Running the event loop alone does not build the dashboard.
    EXPECT_EQ(root.findChild<MenuContent*>(), nullptr);
    // Asking for the size hint is what builds it, as the next assert checks.
    EXPECT_GE(root.sizeHint().width(), 340);
    ASSERT_NE(root.findChild<MenuContent*>(), nullptr);
    EXPECT_EQ(root.content(), root.findChild<MenuContent*>());
    ASSERT_NE(root.findChild<VisualEffectBackground*>(QStringLiteral("VisualEffectBackground")), nullptr);
    root.resize(root.findChild<MenuContent*>()->sizeHint());
    // Activating the layout applies the new size at once, so the geometry check below does not
    // depend on a later event.
    root.layout()->activate();
    // The dashboard fills the whole root, as in the popover.
    ASSERT_EQ(root.findChild<MenuContent*>()->geometry(), root.rect());
    const QImage picture = root.grab().toImage();
    // The middle must be nearly opaque while both opposite corners stay fully transparent.
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "rounded corners stay clear";
    EXPECT_EQ(picture.pixelColor(picture.width() - 1, picture.height() - 1).alpha(), 0);
    // The border is darker than the panel inside it.
    const QColor edge = picture.pixelColor(picture.width() / 2, 0);
    // The edge is read on the top row and the inside three rows below it; the edge must be opaque
    // enough and its grey value more than 10 below the inside's.
    const QColor inside = picture.pixelColor(picture.width() / 2, 3);
    EXPECT_GT(edge.alpha(), 100);
    EXPECT_LT(qGray(edge.rgb()), qGray(inside.rgb()) - 10);
}

TEST(AppDelegateLinuxDesktopTest, ThePopupIsTransparentWithAShadowUnderACompositorAndRoundedWithoutOne) {
    for (const bool composited : {true, false}) {
        SCOPED_TRACE(composited ? "compositor" : "no compositor");
        auto popover = platform::linuxdesktop::makePopover([composited] { return composited; });
        auto* content = new QWidget;
        content->setFixedSize(200, 120);
        popover->setContent(content);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The anchor sits 30 pixels in from the screen's right, so the popup is pushed against the
        // right margin and the margin check below has effect.
        const QRectF anchor(screen.right() - 30, screen.top(), 22, 22);
        popover->show(anchor, platform::Popover::Edge::minY);
        QWidget* window = content->window();
        // Shadow margins apply only under a compositor; without one the window has no room for a
        // shadow.
        const QMargins shadow = composited ? platform::linuxdesktop::popoverShadowMargins() : QMargins();
        EXPECT_EQ(window->testAttribute(Qt::WA_TranslucentBackground), composited);
        // The window is the content grown by the shadow on each side, and the content is offset by
        // the shadow's left and top.
        EXPECT_EQ(window->size(), content->size().grownBy(shadow));
        EXPECT_EQ(content->geometry().topLeft(), QPoint(shadow.left(), shadow.top()));
        // The panel, not the shadow, keeps its margin from the screen's right edge.
        EXPECT_EQ(content->mapToGlobal(QPoint(content->width() - 1, 0)).x(),
                  screen.right() - platform::linuxdesktop::popoverScreenMargin);
        if (composited) {
            // Under a compositor no mask is set; the translucent background gives the round shape.
            EXPECT_TRUE(window->mask().isEmpty());
            const QImage picture = window->grab().toImage();
            // Two rows into the bottom shadow band, just below the panel, the pixel is partly
            // opaque.
            EXPECT_GT(picture.pixelColor(window->width() / 2, window->height() - shadow.bottom() + 2).alpha(),
                      0)
                << "a shadow under the panel";
            EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
        } else {
            // Without a compositor a mask shapes the window: the centre is inside it, the two
            // corners tested are outside.
            EXPECT_TRUE(window->mask().contains(window->rect().center()));
            EXPECT_FALSE(window->mask().contains(QPoint(0, 0))) << "the corners are cut round";
            EXPECT_FALSE(window->mask().contains(QPoint(window->width() - 1, window->height() - 1)));
        }
        popover->performClose();
    }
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
    // The popup starts wholly above the anchor near the screen's bottom.
    EXPECT_LE(window->geometry().bottom(), anchor.top());

    content->setFixedSize(200, 300); // a section appears while the popup is shown
    QCoreApplication::processEvents();
    // The window follows the content's new height while shown, and its bottom stays above the
    // anchor, so the window grows upwards.
    EXPECT_EQ(window->height(), 300);
    EXPECT_LE(window->geometry().bottom(), anchor.top()) << "the popup keeps clear of the panel";
    popover->performClose();
}
