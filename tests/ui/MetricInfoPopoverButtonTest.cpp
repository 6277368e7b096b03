#include "ui/Views/Widgets/MetricInfoPopoverButton.h"

#include "support/QStringPrinter.h"
#include "ui/Views/MetricExplanations.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(MetricInfoPopoverButtonTest, ButtonTogglesAPopupThatWrapsTheWholeExplanation) {
    QWidget host;
    host.resize(200, 100);
    auto* button = new MetricInfoPopoverButton(*explanations::metricInfo("VPN / tunnel"), &host);
    button->move(20, 20);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    EXPECT_FALSE(button->isPresented());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->isPresented());
    QFrame* popup = button->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->width(), 250);

    auto* title = popup->findChild<QLabel*>(QStringLiteral("metricInfoTitle"));
    auto* body = popup->findChild<QLabel*>(QStringLiteral("metricInfoExplanation"));
    ASSERT_TRUE(title && body);
    EXPECT_EQ(title->text(), QStringLiteral("VPN or tunnel"));
    EXPECT_EQ(title->font().pixelSize(), 12);
    EXPECT_EQ(body->font().pixelSize(), 11);
    // Several lines, all of them inside the popup.
    const int lineHeight = body->fontMetrics().lineSpacing();
    EXPECT_GE(body->height(), 3 * lineHeight);
    EXPECT_GE(body->height(), body->heightForWidth(body->width()));
    EXPECT_LE(body->geometry().bottom(), popup->height());

    // A second click on the button closes it; so does closing the popup from elsewhere.
    button->togglePopover();
    EXPECT_FALSE(button->isPresented());
    EXPECT_FALSE(popup->isVisible());
    button->togglePopover();
    ASSERT_TRUE(button->isPresented());
    popup->close();
    EXPECT_FALSE(button->isPresented());
}

TEST(MetricInfoPopoverButtonTest, ASecondClickOnTheButtonClosesThePopupForGood) {
    QWidget host;
    host.resize(200, 100);
    auto* button = new MetricInfoPopoverButton(*explanations::metricInfo("SNR"), &host);
    button->move(20, 20);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->isPresented());
    QFrame* popup = button->popup();
    ASSERT_EQ(QApplication::activePopupWidget(), popup);

    // The open popup holds the pointer: the press over the button lands on the popup and closes it,
    // then the release reaches the button.
    const QPoint onButton = popup->mapFromGlobal(button->mapToGlobal(button->rect().center()));
    ASSERT_FALSE(popup->rect().contains(onButton));
    QTest::mousePress(popup, Qt::LeftButton, {}, onButton);
    EXPECT_FALSE(popup->isVisible());
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(button->isPresented()) << "the release reopened the popup";
    EXPECT_FALSE(popup->isVisible());

    // The next whole click opens it again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isPresented());
    popup->close();
}

} // namespace
