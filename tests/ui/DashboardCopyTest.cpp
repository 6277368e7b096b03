#include "platform/desktop/Desktop.h"
#include "support/QStringPrinter.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/DiagnosticsReport.h"
#include "ui/Views/MenuContent.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class RecordingPasteboard final : public platform::Pasteboard {
public:
    void clearContents() override { calls << QStringLiteral("clear"); }
    void setString(const QString& text) override { calls << QStringLiteral("set:") + text; }
    QStringList calls;
};

struct InstalledPasteboard {
    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    InstalledPasteboard() {
        platform::Desktop desktop;
        desktop.pasteboard = pasteboard;
        platform::installDesktop(desktop);
    }
    ~InstalledPasteboard() { platform::installDesktop({}); }
};

TEST(DashboardCopyTest, CopyPutsTheReportOnTheClipboardAndShowsCopiedFor1800ms) {
    testsupport::WiFiTestEnvironment env;
    env.associate(std::nullopt);
    WiFiManager& manager = env.launch();
    InstalledPasteboard clipboard;
    MenuContent view(manager);

    view.copyDiagnosticsToClipboard();
    ASSERT_EQ(clipboard.pasteboard->calls.size(), 2);
    EXPECT_EQ(clipboard.pasteboard->calls[0], QStringLiteral("clear"));
    EXPECT_EQ(clipboard.pasteboard->calls[1],
              QStringLiteral("set:") + report::diagnosticsReport(manager, env.clock->now()));
    EXPECT_TRUE(clipboard.pasteboard->calls[1].contains(QStringLiteral("\nSSID: Not connected\n")));
    EXPECT_TRUE(view.didCopyDiagnostics());
    const auto copied = env.named(QStringLiteral("diagnostics_copied"));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(std::get<QString>(copied[0].value(QStringLiteral("surface"))), QStringLiteral("popover"));

    // A second copy a second later does not postpone the first reset.
    env.clock->advance(1000ms);
    view.copyDiagnosticsToClipboard();
    EXPECT_EQ(env.named(QStringLiteral("diagnostics_copied")).size(), 2u);
    env.clock->advance(700ms);
    EXPECT_TRUE(view.didCopyDiagnostics());
    env.clock->advance(100ms);
    EXPECT_FALSE(view.didCopyDiagnostics());
    env.clock->advance(1000ms);
    EXPECT_FALSE(view.didCopyDiagnostics());
}

TEST(DashboardCopyTest, ACopyWithoutClipboardOrAfterTheViewIsGoneIsHarmless) {
    testsupport::WiFiTestEnvironment env;
    env.associate(std::nullopt);
    WiFiManager& manager = env.launch();
    platform::installDesktop({});
    auto* view = new MenuContent(manager);
    view->copyDiagnosticsToClipboard();
    EXPECT_TRUE(view->didCopyDiagnostics());
    delete view;
    env.clock->advance(2000ms);
    EXPECT_EQ(env.named(QStringLiteral("diagnostics_copied")).size(), 1u);
}

} // namespace
