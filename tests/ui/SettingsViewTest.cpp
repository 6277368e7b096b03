#include "ui/Views/SettingsView.h"

#include "services/AppSettings.h"
#include "support/TestPlatform.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct FooterCase {
    std::optional<QString> shortVersion;
    std::optional<QString> build;
    QString expected;
};

TEST(SettingsView, VersionFooterText) {
    const std::vector<FooterCase> cases{
        {QStringLiteral("2.0"), QStringLiteral("57"), QStringLiteral("Version 2.0 (57)")},
        {QStringLiteral("2.0"), QStringLiteral("2.0"), QStringLiteral("Version 2.0")},
        {QStringLiteral("2.0"), std::nullopt, QStringLiteral("Version 2.0")},
        {std::nullopt, std::nullopt, QStringLiteral("Version Unknown")},
        {std::nullopt, QStringLiteral("57"), QStringLiteral("Version Unknown (57)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsView::versionFooterText(c.shortVersion, c.build), c.expected)
            << c.expected.toStdString();

    platform::FixedBundle bundle;
    bundle.shortVersionValue = QStringLiteral("2.0");
    bundle.buildNumberValue = QStringLiteral("57");
    EXPECT_EQ(SettingsView::versionFooterText(bundle), QStringLiteral("Version 2.0 (57)"));
}

// Pickers select only an exact match; anything else leaves them without a selection.
TEST(SettingsView, OptionIndexesMatchExactly) {
    EXPECT_EQ(SettingsView::checkEveryOptionIndex(0), 0);
    EXPECT_EQ(SettingsView::checkEveryOptionIndex(7200), 3);
    EXPECT_EQ(SettingsView::checkEveryOptionIndex(7200.4), std::nullopt);
    EXPECT_EQ(SettingsView::checkEveryOptionIndex(900), std::nullopt);
    EXPECT_EQ(SettingsView::menuBarStatusOptionIndex(QStringLiteral("withLabel")), 1);
    EXPECT_EQ(SettingsView::menuBarStatusOptionIndex(QStringLiteral("fancy")), std::nullopt);
}

class SettingsViewWidget : public ::testing::Test {
protected:
    void SetUp() override { platform.install(); }

    testsupport::TestPlatform platform;
    platform::MemoryDefaultsStore& store() { return *platform.defaults; }
};

TEST_F(SettingsViewWidget, ReadsTheDefaultsWhileKeysAreAbsent) {
    SettingsView view;
    EXPECT_EQ(view.size(), QSize(560, 446));
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    auto* interval = view.findChild<QComboBox*>("checkEveryPicker");
    auto* style = view.findChild<QComboBox*>("menuBarStatusPicker");
    auto* analytics = view.findChild<QAbstractButton*>("analyticsToggle");
    ASSERT_TRUE(interval && style && analytics);
    EXPECT_EQ(interval->currentText(), QStringLiteral("2 hours"));
    EXPECT_EQ(style->currentText(), QStringLiteral("Default"));
    EXPECT_TRUE(analytics->isChecked());
    EXPECT_EQ(interval->width(), 118);
    EXPECT_EQ(style->width(), 118);
    EXPECT_EQ(analytics->toolTip(), QStringLiteral("Turn anonymous product analytics on or off"));
    // Building the view writes nothing.
    EXPECT_FALSE(store().contains(AppSettings::checkEverySecondsKey));
    EXPECT_FALSE(store().contains(AppSettings::menuBarStatusStyleKey));
    EXPECT_FALSE(store().contains(AppSettings::analyticsCollectionEnabledKey));

    platform.bundle->shortVersionValue = QStringLiteral("2.0");
    platform.bundle->buildNumberValue = QStringLiteral("57");
    SettingsView rebuilt;
    EXPECT_EQ(rebuilt.findChild<QLabel*>("versionFooter")->text(), QStringLiteral("Version 2.0 (57)"));
    EXPECT_EQ(rebuilt.findChild<QLabel*>("settingsTitle")->text(), QStringLiteral("Settings"));
}

TEST_F(SettingsViewWidget, EditsAreWrittenAtOnce) {
    SettingsView view;
    int changes = 0;
    QObject::connect(&store(), &platform::DefaultsStore::changed, [&] { ++changes; });

    auto* style = view.findChild<QComboBox*>("menuBarStatusPicker");
    style->setCurrentIndex(style->findText(QStringLiteral("With label")));
    EXPECT_EQ(store().object(AppSettings::menuBarStatusStyleKey), QVariant(QStringLiteral("withLabel")));

    auto* interval = view.findChild<QComboBox*>("checkEveryPicker");
    interval->setCurrentIndex(interval->findText(QStringLiteral("Never")));
    const QVariant seconds = store().object(AppSettings::checkEverySecondsKey);
    EXPECT_EQ(seconds.typeId(), QMetaType::Double);
    EXPECT_EQ(seconds.toDouble(), 0.0);

    auto* analytics = view.findChild<QAbstractButton*>("analyticsToggle");
    analytics->click();
    EXPECT_EQ(store().object(AppSettings::analyticsCollectionEnabledKey), QVariant(false));
    EXPECT_FALSE(AppSettings::isAnalyticsCollectionEnabled(store()));
    EXPECT_EQ(changes, 3);
}

// A stored interval that is no option leaves the picker empty and the value as it was, until the
// user picks one; a style that is no option selects nothing either.
TEST_F(SettingsViewWidget, UnmatchedStoredValuesSelectNothing) {
    store().setValue(AppSettings::checkEverySecondsKey, 900.0);
    store().setValue(AppSettings::menuBarStatusStyleKey, QStringLiteral("fancy"));
    store().setValue(AppSettings::analyticsCollectionEnabledKey, false);
    SettingsView view;
    auto* interval = view.findChild<QComboBox*>("checkEveryPicker");
    auto* style = view.findChild<QComboBox*>("menuBarStatusPicker");
    EXPECT_EQ(interval->currentIndex(), -1);
    EXPECT_EQ(style->currentIndex(), -1);
    EXPECT_FALSE(view.findChild<QAbstractButton*>("analyticsToggle")->isChecked());
    EXPECT_EQ(store().doubleValue(AppSettings::checkEverySecondsKey), 900.0);
    EXPECT_EQ(store().stringValue(AppSettings::menuBarStatusStyleKey), QStringLiteral("fancy"));

    interval->setCurrentIndex(1);
    EXPECT_EQ(store().doubleValue(AppSettings::checkEverySecondsKey), 1800.0);
}

// A write from elsewhere (the status menu, say) shows in the open view without being written back.
TEST_F(SettingsViewWidget, TheOpenViewFollowsWritesFromElsewhere) {
    SettingsView view;
    auto* interval = view.findChild<QComboBox*>("checkEveryPicker");
    auto* style = view.findChild<QComboBox*>("menuBarStatusPicker");
    auto* analytics = view.findChild<QAbstractButton*>("analyticsToggle");
    int changes = 0;
    QObject::connect(&store(), &platform::DefaultsStore::changed, [&] { ++changes; });

    store().setValue(AppSettings::checkEverySecondsKey, 10800.0);
    store().setValue(AppSettings::menuBarStatusStyleKey, QStringLiteral("withLabel"));
    store().setValue(AppSettings::analyticsCollectionEnabledKey, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(interval->currentText(), QStringLiteral("3 hours"));
    EXPECT_EQ(style->currentText(), QStringLiteral("With label"));
    EXPECT_FALSE(analytics->isChecked());

    store().setValue(AppSettings::checkEverySecondsKey, 900.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(interval->currentIndex(), -1);
    EXPECT_EQ(changes, 4) << "showing a stored value writes nothing";
    EXPECT_EQ(store().doubleValue(AppSettings::checkEverySecondsKey), 900.0);
}

// Subtitles wrap to two lines at most, the second elided, and the row grows to show both.
TEST_F(SettingsViewWidget, SubtitlesWrapToTwoLines) {
    const QFont font = ui::Fonts::system(12, ui::Fonts::medium);
    const QString longText = QStringLiteral("One two three four five six seven eight nine ten eleven twelve "
                                            "thirteen fourteen fifteen sixteen seventeen eighteen nineteen");
    const QStringList lines = ui::WrappingLabel::wrappedLines(longText, font, 150, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(lines[1]), 150);
    EXPECT_EQ(ui::WrappingLabel::wrappedLines(QStringLiteral("Short"), font, 150, 2), QStringList{"Short"});

    ui::WrappingLabel label(longText, 2);
    label.setFont(font);
    EXPECT_EQ(label.heightForWidth(150), 2 * QFontMetrics(font).lineSpacing());
    EXPECT_EQ(label.heightForWidth(5000), QFontMetrics(font).lineSpacing());

    SettingsView view;
    view.show();
    auto* row = view.findChild<QWidget*>("analyticsRow");
    auto* subtitle = view.findChild<ui::WrappingLabel*>("analyticsRowSubtitle");
    ASSERT_TRUE(row && subtitle);
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    EXPECT_FALSE(view.grab().isNull());
}

} // namespace

namespace {

// Pixels that differ clearly between two pictures of the same size.
int clearlyDifferentPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                    std::abs(p.blue() - q.blue()) >
                90)
                ++count;
        }
    return count;
}

TEST(SettingsView, TheSwitchShowsItsFocusRingOnAndOff) {
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: white"));
    auto* toggle = new ui::SwitchToggle(&window);
    toggle->resize(toggle->sizeHint());
    window.resize(100, 60);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    int ringPixels[2] = {0, 0};
    for (const bool on : {false, true}) {
        toggle->setChecked(on);
        toggle->clearFocus();
        const QImage plain = toggle->grab().toImage();
        toggle->setFocus();
        ASSERT_TRUE(toggle->hasFocus());
        const QImage focused = toggle->grab().toImage();
        ringPixels[on] = clearlyDifferentPixels(plain, focused);
    }
    EXPECT_GT(ringPixels[false], 40);
    // Drawn on the track it would leave only a faint edge beside the blue of "on" (three quarters of
    // the pixels it changes when off).
    EXPECT_GE(ringPixels[true], ringPixels[false] * 9 / 10) << "the ring is as plain on as off";
}

} // namespace
