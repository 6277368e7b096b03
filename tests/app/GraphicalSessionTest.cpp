#include "app/GraphicalSession.h"

#include <gtest/gtest.h>

namespace {

TEST(GraphicalSessionTest, ADisplayIsMissingOnlyWhenEveryPlatformAskedForNeedsOne) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool missing;
    };
    const Case cases[] = {
        {"", "", "", true},
        {"", ":0", "", false},
        {"", "", "wayland-0", false},
        {"xcb", "", "", true},
        {"wayland", "", "", true},
        {"wayland-egl;xcb", "", "", true},
        {"xcb:nograb", ":1", "", false},
        // Headless platforms, as the tests and screenshots use, need no display.
        {"offscreen", "", "", false},
        {"wayland;offscreen", "", "", false},
    };
    for (const Case& c : cases) {
        const auto reason = graphicalsession::missingDisplay(
            QString::fromLatin1(c.platform), QString::fromLatin1(c.display), QString::fromLatin1(c.wayland));
        EXPECT_EQ(reason.has_value(), c.missing) << c.platform << " / " << c.display << " / " << c.wayland;
    }
    EXPECT_EQ(graphicalsession::failureMessage(*graphicalsession::missingDisplay({}, {}, {})),
              "Corvane needs a graphical desktop session with a system tray, but no display was found "
              "(DISPLAY and WAYLAND_DISPLAY are not set).");
}

} // namespace
