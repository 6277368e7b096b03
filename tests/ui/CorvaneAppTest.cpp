#include "ui/CorvaneApp.h"

#include "platform/sim/VirtualClock.h"
#include "ui/AppDelegate.h"
#include "ui/Symbols.h"

#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>
#include <optional>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> record(std::optional<bool>* out, QCoro::Task<bool> wait) {
    *out = co_await wait;
}

struct TrayWait {
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    TaskHandlePtr handle = std::make_shared<TaskHandle>();
    bool trayUp = false;
    int asked = 0;
    std::optional<bool> result;

    explicit TrayWait(bool upAtOnce = false) : trayUp(upAtOnce) {
        record(&result, CorvaneApp::waitForStatusArea(
                            clock,
                            [this] {
                                ++asked;
                                return trayUp;
                            },
                            30s, 500ms, handle));
    }
};

TEST(CorvaneAppTest, ALateTrayIsWaitedForAndAMissingOneGivenUpOnAfterTheWait) {
    TrayWait atOnce(true);
    EXPECT_EQ(atOnce.result, true);
    EXPECT_EQ(atOnce.asked, 1);
    EXPECT_EQ(atOnce.clock->sleeperCount(), 0u);

    // A panel that starts ten seconds after the session is found at the next poll.
    TrayWait late;
    late.clock->advance(9500ms);
    EXPECT_FALSE(late.result);
    late.trayUp = true;
    late.clock->advance(500ms);
    EXPECT_EQ(late.result, true);

    TrayWait never;
    never.clock->advance(29500ms);
    EXPECT_FALSE(never.result) << "gave up before the wait was over";
    never.clock->advance(500ms);
    EXPECT_EQ(never.result, false);
    EXPECT_EQ(never.asked, 61) << "once at once, then every half second";
    EXPECT_EQ(never.clock->sleeperCount(), 0u);

    // Quitting while waiting ends the wait at its next wake-up.
    TrayWait quit;
    quit.handle->cancel();
    quit.clock->advance(500ms);
    EXPECT_EQ(quit.result, false);
    EXPECT_EQ(quit.asked, 1);
}

// The installed application icon is the status symbol; the two drawings must not drift apart.
TEST(CorvaneAppTest, TheInstalledIconIsTheStatusSymbol) {
    QSvgRenderer installed(QStringLiteral(CORVANE_TEST_FIXTURES "/../../src/app/corvane.svg"));
    ASSERT_TRUE(installed.isValid());
    QImage icon(48, 48, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    installed.render(&painter);
    painter.end();
    const QImage symbol = ui::Symbols::image(AppDelegate::statusSymbolName, 48, Qt::black)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(symbol.size(), icon.size());
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            differing += std::abs(qAlpha(icon.pixel(x, y)) - qAlpha(symbol.pixel(x, y))) > 64;
    EXPECT_LE(differing, 10);
}

} // namespace
