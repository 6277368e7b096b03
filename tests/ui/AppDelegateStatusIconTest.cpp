/*
 * Checks how AppDelegate shows status in the menu bar. The static state table maps power,
 * connection, a running check, the last download and a lazily read score to a label, a colour and
 * accessibility text. Other tests cover the tooltip rule and the pixel geometry of the pill,
 * labelled and square images. The last two tests launch a delegate on the simulated desktop from
 * DelegateEnvironment and settle it. They then change the stored style or open the popover, redraw
 * through updateMenuBarIcon, and inspect what the delegate wrote into the SimStatusItem and its
 * dot layer.
 */
#include "AppDelegateTestSupport.h"
#include "services/AppSettings.h"
#include "ui/Symbols.h"

#include <QFontMetricsF>
#include <cmath>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using delegatetest::DelegateEnvironment;
using delegatetest::office;

// One row of the state table: the inputs to menuBarStatus, followed by the expected accessibility
// text, label and colour; color points at one of the shared SystemColors constants.
struct IconCase {
    const char* name;
    bool poweredOn;
    bool connected;
    bool running;
    double download;
    double score;
    const char* accessibility;
    const char* label;
    const ui::SystemColor* color;
};

// Rows are ordered so each one would also match a later rule: power off beats a connected running
// check, no network beats a running check, a running check beats a 90 score, and a zero download
// gives Ready despite a 90 score. The score boundaries are inclusive: 70 is Good, 40 is Check,
// 39.9 is Poor, and a score of exactly 0 reads as Ready like no result.
TEST(AppDelegateStatusIconTest, TheStateTableTakesTheFirstRowThatHolds) {
    const std::vector<IconCase> cases = {
        {"off while a check runs", false, true, true, 100, 90, "Wi-Fi off", "Off", &ui::SystemColors::gray},
        {"on, no network", true, false, true, 100, 90, "Wi-Fi on, not connected", "Offline",
         &ui::SystemColors::gray},
        {"testing over a good result", true, true, true, 100, 90, "Wi-Fi connected, testing", "Testing",
         &ui::SystemColors::blue},
        {"nothing measured, high score", true, true, false, 0, 90, "Wi-Fi connected", "Ready",
         &ui::SystemColors::gray},
        {"exactly 70", true, true, false, 50, 70, "Wi-Fi connected", "Good", &ui::SystemColors::green},
        {"exactly 40", true, true, false, 50, 40, "Wi-Fi connected, warning", "Check",
         &ui::SystemColors::yellow},
        {"39.9", true, true, false, 50, 39.9, "Wi-Fi connected, poor quality", "Poor",
         &ui::SystemColors::red},
        {"exactly 0", true, true, false, 50, 0, "Wi-Fi connected", "Ready", &ui::SystemColors::gray},
    };
    for (const auto& c : cases) {
        int scoreReads = 0;
        // The score arrives as a closure rather than a value, so the test can count how many times
        // menuBarStatus actually asks for it.
        const auto status = AppDelegate::menuBarStatus(c.poweredOn, c.connected, c.running, c.download, [&] {
            ++scoreReads;
            return c.score;
        });
        EXPECT_EQ(status.accessibilityText, c.accessibility) << c.name;
        EXPECT_EQ(status.label, c.label) << c.name;
        // Colours are compared after resolving both in the light scheme, so the test compares
        // QColor values rather than SystemColor objects.
        EXPECT_EQ(status.color.resolved(ui::ColorScheme::light), c.color->resolved(ui::ColorScheme::light))
            << c.name;
        // The score must be read exactly once when a download was measured, power is on, the
        // network is connected and no check runs, and never otherwise. For example, "exactly 70"
        // expects 1 read and "off while a check runs" expects 0.
        EXPECT_EQ(scoreReads, c.download > 0 && c.poweredOn && c.connected && !c.running ? 1 : 0) << c.name;
    }
}

// The network name is the tooltip only when the first argument is true and a name is present; a
// false flag or a missing name both fall back to the accessibility text.
TEST(AppDelegateStatusIconTest, TooltipShowsTheNetworkOnlyWhileOnAndConnected) {
    EXPECT_EQ(AppDelegate::menuBarToolTip(true, QStringLiteral("Office"), "Wi-Fi connected"), "Office");
    EXPECT_EQ(AppDelegate::menuBarToolTip(false, QStringLiteral("Office"), "Wi-Fi off"), "Wi-Fi off");
    EXPECT_EQ(AppDelegate::menuBarToolTip(true, std::nullopt, "Wi-Fi on, not connected"),
              "Wi-Fi on, not connected");
}

TEST(AppDelegateStatusIconTest, PillAndLabelledImageHaveTheirGeometry) {
    const double textWidth = QFontMetricsF(AppDelegate::statusLabelFont()).horizontalAdvance("Offline");
    // The pill is the text's advance plus 12 points, rounded up. For example, an advance of 37.3
    // gives ceil(49.3) = 50.
    const double pillWidth = std::ceil(textWidth + 12);
    EXPECT_EQ(AppDelegate::statusLabelFont().pixelSize(), 10);
    EXPECT_EQ(AppDelegate::statusLabelFont().weight(), QFont::DemiBold);

    // At a scale of 2.0 the pixel size doubles while the device-independent size stays at the pill
    // width by 16.
    const QImage pill = AppDelegate::statusLabelImage("Offline", ui::SystemColors::gray, 2.0);
    EXPECT_EQ(pill.deviceIndependentSize(), QSizeF(pillWidth, 16));
    EXPECT_EQ(pill.size(), QSize(int(pillWidth * 2), 32));

    const QImage labelled =
        AppDelegate::menuBarLabeledStatusImage(ui::SystemColors::gray, "Offline", "Wi-Fi on, not connected");
    // The labelled image is 22 points wider than the pill, to make room for the symbol, and 18
    // tall. It carries the accessibility text as its Description metadata.
    EXPECT_EQ(labelled.deviceIndependentSize(), QSizeF(pillWidth + 22, 18));
    EXPECT_EQ(labelled.text("Description"), "Wi-Fi on, not connected");
    // The pill's tinted fill shows right of the symbol; the 4-point gap between them stays clear.
    EXPECT_GT(qAlpha(labelled.pixel(int(22 + pillWidth / 2), 9)), 0);
    // This point lies just left of where the pill starts at 22, so it must be fully transparent.
    EXPECT_EQ(qAlpha(labelled.pixel(20, 9)), 0);
}

// The square form keeps the word legible: its letters span most of the badge and stand several
// pixels tall (the wide image squeezed into the slot left them 3 px high), and nothing is clipped.
TEST(AppDelegateStatusIconTest, TheSquareLabelFormStaysReadableAtTraySizes) {
    // These are the seven labels the state table can produce, each with its colour.
    const std::vector<std::pair<QString, const ui::SystemColor*>> labels = {
        {"Off", &ui::SystemColors::gray},     {"Offline", &ui::SystemColors::gray},
        {"Testing", &ui::SystemColors::blue}, {"Ready", &ui::SystemColors::gray},
        {"Good", &ui::SystemColors::green},   {"Check", &ui::SystemColors::yellow},
        {"Poor", &ui::SystemColors::red}};
    // Both tray sizes are checked, since the badge is drawn to the exact side length asked for.
    for (const int side : {22, 24}) {
        for (const auto& [label, color] : labels) {
            const QColor fill = color->resolved(ui::ColorScheme::light);
            const QImage image = AppDelegate::menuBarSquareLabelImage(fill, label, side);
            ASSERT_EQ(image.size(), QSize(side, side));
            // Text pixels are those far from the badge's fill.
            QRect text;
            // Builds the bounding box of text pixels: opaque enough (alpha above 200) and with a
            // summed RGB difference from the fill above 240. For example, channel differences of
            // 100, 90 and 60 sum to 250 and count as text.
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const int distance = std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
                                         std::abs(c.blue() - fill.blue());
                    if (c.alpha() > 200 && distance > 240)
                        text |= QRect(x, y, 1, 1);
                }
            const std::string what = label.toStdString() + " at " + std::to_string(side);
            EXPECT_GE(text.height(), 6) << what;
            // Labels of five or more characters must span three quarters of the side (16 px at 22,
            // 18 px at 24); shorter ones need half (11 or 12 px).
            EXPECT_GE(text.width(), label.size() >= 5 ? side * 3 / 4 : side / 2) << what;
            // QRect::right is the last covered column, so these two checks keep at least one clear
            // pixel column at each edge.
            EXPECT_GE(text.left(), 1) << what;
            EXPECT_LE(text.right(), side - 2) << what;
        }
    }
}

// After settling with an association, a check is running, so the default style shows the Testing
// state. The default style is a square, template image with a separate coloured dot layer.
TEST(AppDelegateStatusIconTest, DefaultStyleShowsTheTemplateSymbolWithOneDotLayerKeptAcrossStyles) {
    DelegateEnvironment d;
    d.env.associate(office());
    AppDelegate& delegate = d.launch();
    d.settle();
    auto& item = d.item();

    EXPECT_EQ(item.length(), platform::StatusItemLength::square);
    EXPECT_TRUE(item.isTemplate);
    EXPECT_EQ(item.image.text("Description"), "Wi-Fi connected, testing");
    EXPECT_EQ(item.toolTip, "Office");
    const AppDelegate::StatusDotLayer* dot = delegate.statusDotLayer();
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->name, "CorvaneStatusDot");
    // The dot is a 7-point circle; a corner radius of half its side makes it round.
    EXPECT_EQ(dot->bounds, QRectF(0, 0, 7, 7));
    EXPECT_EQ(dot->cornerRadius, 3.5);
    // The dot's fill matches the current row's colour, blue for Testing, and its border is the
    // window background at 72% opacity.
    EXPECT_EQ(dot->backgroundColor, ui::SystemColors::blue.resolved());
    EXPECT_EQ(dot->borderColor, ui::SystemColors::windowBackground.withOpacity(0.72));
    // The dot sits 6 points right of the 22-point button's 11-point middle and 5 points off it
    // vertically.
    EXPECT_EQ(dot->position, QPointF(11 + 6, 11 - 5));
    EXPECT_FALSE(dot->isHidden);
    // Drawn untinted over the symbol, centred 5 points below the button's middle.
    ASSERT_FALSE(item.overlayImage.isNull());
    EXPECT_EQ(item.overlayImage.deviceIndependentSize(), QSizeF(22, 22));
    // The sample point is scaled by the overlay's own pixel ratio, so (17, 16) in points lands on
    // the dot whatever the ratio.
    const double dpr = item.overlayImage.devicePixelRatio();
    const QColor centre = item.overlayImage.pixelColor(int(17 * dpr), int(16 * dpr));
    EXPECT_EQ(centre.rgb(), ui::SystemColors::blue.resolved().rgb());

    // Switching to withLabel gives a variable width, a non-template image and no overlay. The dot
    // is hidden, not removed.
    AppSettings::setMenuBarStatusStyle("withLabel");
    delegate.updateMenuBarIcon();
    EXPECT_EQ(item.length(), platform::StatusItemLength::variable);
    EXPECT_FALSE(item.isTemplate);
    EXPECT_TRUE(item.overlayImage.isNull());
    EXPECT_TRUE(dot->isHidden);
    const double pillWidth =
        std::ceil(QFontMetricsF(AppDelegate::statusLabelFont()).horizontalAdvance("Testing") + 12);
    EXPECT_EQ(item.image.deviceIndependentSize(), QSizeF(pillWidth + 22, 18));
    // For status areas without room for the wide image: the text with the symbol and a dot of the
    // row's colour, and the square badge.
    ASSERT_TRUE(item.label.has_value());
    EXPECT_EQ(item.label->text, "Testing");
    EXPECT_EQ(item.label->symbol.deviceIndependentSize(), QSizeF(22, 22));
    EXPECT_EQ(item.label->symbolOverlay.pixelColor(int(17 * dpr), int(16 * dpr)).rgb(),
              ui::SystemColors::blue.resolved().rgb());
    EXPECT_EQ(item.label->squareImage.deviceIndependentSize(), QSizeF(22, 22));

    // An unrecognised style string falls back to the default form, and the hidden layer from
    // before is reused.
    AppSettings::setMenuBarStatusStyle("something else");
    delegate.updateMenuBarIcon();
    EXPECT_EQ(delegate.statusDotLayer(), dot) << "the same layer is shown again";
    EXPECT_FALSE(dot->isHidden);
    EXPECT_TRUE(item.isTemplate);
    EXPECT_FALSE(item.overlayImage.isNull());
    EXPECT_FALSE(item.label.has_value());
}

// A redraw schedules a reanchor only while the popover is open. With it closed, updateMenuBarIcon
// leaves nothing pending. Clicking the item opens it, the clock moves on without a redraw and
// still nothing is pending, and only the next redraw sets the reanchor.
TEST(AppDelegateStatusIconTest, ARedrawSchedulesAReanchorOnlyWhileThePopoverIsShown) {
    DelegateEnvironment d;
    AppDelegate& delegate = d.launch();
    d.settle();
    d.advance(100ms);
    delegate.updateMenuBarIcon();
    EXPECT_FALSE(delegate.hasPendingReanchor());

    d.item().click();
    d.advance(100ms);
    EXPECT_FALSE(delegate.hasPendingReanchor());
    delegate.updateMenuBarIcon();
    EXPECT_TRUE(delegate.hasPendingReanchor());
}

} // namespace
