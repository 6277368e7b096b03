#include "platform/desktop/linux/LinuxDesktopPieces.h"
#include "platform/desktop/linux/LinuxWorkspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

using platform::linuxdesktop::WindowClass;

TEST(Workspace, WindowClassPropertyIsParsed) {
    auto parsed = platform::linuxdesktop::parseWindowClass(QByteArray("zoom\0zoom\0", 10));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->instance, QStringLiteral("zoom"));
    EXPECT_EQ(parsed->className, QStringLiteral("zoom"));
    parsed = platform::linuxdesktop::parseWindowClass(QByteArray("navigator\0Firefox", 17));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->className, QStringLiteral("Firefox"));
    EXPECT_FALSE(platform::linuxdesktop::parseWindowClass(QByteArray()));
    EXPECT_FALSE(platform::linuxdesktop::parseWindowClass(QByteArray("\0\0", 2)));
}

TEST(Workspace, CallClientsMapToTheIdentifiersTheDashboardKnows) {
    struct Case {
        WindowClass windowClass;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {{"zoom", "zoom"}, QStringLiteral("us.zoom.xos")},
        {{"", "Zoom"}, QStringLiteral("us.zoom.xos")},
        {{"teams", "Microsoft Teams - Preview"}, QStringLiteral("com.microsoft.teams2")},
        {{"teams-for-linux", "teams-for-linux"}, QStringLiteral("com.microsoft.teams2")},
        {{"microsoft teams", ""}, QStringLiteral("com.microsoft.teams2")},
        {{"webex", "Webex"}, QStringLiteral("com.cisco.webex")},
        {{"navigator", "Firefox"}, QStringLiteral("wmclass:firefox")},
        {{"zoomer", "Zoomer"}, QStringLiteral("wmclass:zoomer")},
        // A class that spells a call application's identifier is still not that application.
        {{"us.zoom.xos", "us.zoom.xos"}, QStringLiteral("wmclass:us.zoom.xos")},
        {{"", ""}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::linuxdesktop::applicationIdentifierForWindowClass(c.windowClass), c.expected)
            << c.windowClass.className.toStdString();
}

// Off X11 nothing can be told about the focused window.
TEST(Workspace, NoFrontmostApplicationOffX11) {
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(platform::linuxdesktop::makeWorkspace()->frontmostApplicationBundleIdentifier(), std::nullopt);
}

TEST(Workspace, PasteboardReplacesTheClipboardText) {
    auto pasteboard = platform::linuxdesktop::makePasteboard();
    ASSERT_TRUE(pasteboard);
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    pasteboard->clearContents();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    pasteboard->setString(QStringLiteral("Corvane diagnostics"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Corvane diagnostics"));
}

} // namespace
