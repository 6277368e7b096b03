#include "ui/Views/Widgets/ConnectionBreakdownView.h"

#include "support/QStringPrinter.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/Breakdown.h"
#include "ui/Views/Widgets/MetricInfoPopoverButton.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using Tone = breakdown::MetricTone;
using Inputs = breakdown::BreakdownInputs;

// The rows are updated in place: an open explanation survives new figures and a new appearance.
TEST(ConnectionBreakdownViewTest, ViewUpdatesRowsInPlaceAndKeepsAnOpenExplanation) {
    ConnectionBreakdownView view;
    view.resize(316, 600);
    view.show();

    Inputs in;
    in.figures.gatewayLatencyMs = 69.6;
    view.render(breakdown::connectionBreakdownCards(in), ui::ColorScheme::light);

    QWidget* routerRow = view.findChild<QWidget*>(QStringLiteral("metricRow:Router ping"));
    ASSERT_NE(routerRow, nullptr);
    auto* value = routerRow->findChild<QLabel*>(QStringLiteral("metricValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), QStringLiteral("70 ms"));
    EXPECT_EQ(value->palette().color(QPalette::WindowText),
              AppPalette::accent.resolved(ui::ColorScheme::light));

    auto* info = routerRow->findChild<MetricInfoPopoverButton*>();
    ASSERT_NE(info, nullptr);
    info->togglePopover();
    ASSERT_TRUE(info->isPresented());

    in.figures.gatewayLatencyMs = 150;
    view.render(breakdown::connectionBreakdownCards(in), ui::ColorScheme::dark);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("metricRow:Router ping")), routerRow);
    EXPECT_EQ(value->text(), QStringLiteral("150 ms"));
    EXPECT_EQ(value->palette().color(QPalette::WindowText),
              AppPalette::critical.resolved(ui::ColorScheme::dark));
    EXPECT_TRUE(info->isPresented());
    EXPECT_TRUE(info->popup()->isVisible());

    // Every row carries its explanation button.
    EXPECT_EQ(view.findChildren<MetricInfoPopoverButton*>().size(), 14);
    EXPECT_FALSE(view.grab().isNull());
    info->togglePopover();
}

// The view reads the live manager and the diagnosis it is handed.
TEST(ConnectionBreakdownViewTest, ViewReadsTheManagerItRenders) {
    testsupport::WiFiTestEnvironment env;
    platform::SimAssociation office;
    office.rssi = -55;
    office.noise = -92;
    env.associate(office);
    WiFiManager& manager = env.launch();
    ASSERT_TRUE(manager.currentNetwork());

    ConnectionBreakdownView view;
    view.render(manager, manager.currentDiagnosis(), ui::ColorScheme::light);
    const auto value = [&](const QString& title) {
        auto* row = view.findChild<QWidget*>(QStringLiteral("metricRow:") + title);
        return row ? row->findChild<QLabel*>(QStringLiteral("metricValue"))->text() : QString();
    };
    EXPECT_EQ(value("SNR"), QString::fromUtf8("37 dB · Good"));
    EXPECT_EQ(value("Signal / noise"), QStringLiteral("-55 / -92 dBm"));
    EXPECT_EQ(value("Band"), QStringLiteral("5 GHz"));
    EXPECT_EQ(value("Channel width"), QStringLiteral("80 MHz (ch 36)"));
    EXPECT_EQ(value("PHY rate"), QStringLiteral("867 Mbps"));
    EXPECT_EQ(value("Captive portal"), QStringLiteral("Not checked"));
    EXPECT_EQ(view.shownCards()[1].rows[1].tone, Tone::good);

    // Without a network and without a signal the Wi-Fi card falls back to dashes.
    env.associate(std::nullopt);
    manager.refreshStatus();
    env.settle();
    ASSERT_FALSE(manager.currentNetwork());
    view.render(manager, manager.currentDiagnosis(), ui::ColorScheme::light);
    EXPECT_EQ(value("SNR"), QStringLiteral("--"));
    EXPECT_EQ(value("PHY rate"), QStringLiteral("--"));
    EXPECT_EQ(view.shownCards()[1].rows[1].tone, Tone::unknown);
}

} // namespace
