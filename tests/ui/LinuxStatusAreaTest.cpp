#include "platform/desktop/linux/LinuxStatusArea.h"

#include "StatusNotifierTestSupport.h"
#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxStatusNotifierItem.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

using namespace platform::linuxdesktop;
using namespace snitest;

TEST(LinuxStatusNotifierItemTest, ARefusedRegistrationIsTriedAgainAndANewWatcherGetsTheItem) {
    SniSetup setup;
    SKIP_WITHOUT_BUS(setup);
    // The watcher has taken its name but does not serve its object yet.
    setup.watcher->refusals = 2;
    setup.startWatcher();
    auto item = makeStatusNotifierItem(setup.itemBus, platform::StatusItemLength::square, true);
    ASSERT_TRUE(setup.waitForRegistrations(1)) << "refused " << setup.watcher->refused << " times";
    EXPECT_EQ(setup.watcher->refused, 2);

    // A restarted watcher that refuses at first gets the item too.
    setup.watcherBus.unregisterService(QString::fromLatin1(statusNotifierWatcherService));
    setup.watcher->refusals = 1;
    ASSERT_TRUE(setup.watcherBus.registerService(QString::fromLatin1(statusNotifierWatcherService)));
    ASSERT_TRUE(setup.waitForRegistrations(2));
    EXPECT_EQ(setup.watcher->refused, 3);
    EXPECT_EQ(setup.watcher->registered.at(1), setup.watcher->registered.at(0));
}

// An item in an XEmbed tray as the following item sees it: what it was given, and its clicks.
class RecordingItem final : public platform::StatusItem {
public:
    bool hasButton() const override { return true; }
    void setLength(platform::StatusItemLength value) override { length_ = value; }
    platform::StatusItemLength length() const override { return length_; }
    void setImage(const QImage& value, bool isTemplate) override {
        image = value;
        templated = isTemplate;
    }
    void setOverlayImage(const QImage&) override {}
    void setToolTip(const QString& text) override { toolTip = text; }
    void setLabel(const std::optional<platform::StatusItemLabel>&) override {}
    QRectF buttonBounds() const override { return QRectF(0, 0, 22, 22); }
    std::optional<QRectF> buttonFrameOnScreen() const override { return QRectF(100, 0, 22, 22); }
    void popUpMenu(QMenu&) override {}
    void click() { emit activated(platform::StatusItemEvent{}); }

    platform::StatusItemLength length_ = platform::StatusItemLength::square;
    QImage image;
    bool templated = false;
    QString toolTip;
};

TEST(LinuxStatusNotifierItemTest, TheItemMovesToWhereverTheDesktopShowsIt) {
    SniSetup setup;
    SKIP_WITHOUT_BUS(setup);
    bool host = false;
    bool tray = false;
    int trayItems = 0;
    QPointer<RecordingItem> trayItem;
    StatusAreaChoice choice;
    choice.hostRegistered = [&] { return host && statusNotifierWatcherRuns(setup.itemBus); };
    choice.xembedTrayRuns = [&] { return tray; };
    choice.makeStatusNotifierItem = [&](platform::StatusItemLength length) {
        return makeStatusNotifierItem(setup.itemBus, length, true);
    };
    choice.makeXEmbedItem = [&](platform::StatusItemLength) -> std::unique_ptr<platform::StatusItem> {
        ++trayItems;
        auto made = std::make_unique<RecordingItem>();
        trayItem = made.get();
        return made;
    };
    choice.trayPoll = std::chrono::milliseconds(20);

    // Neither a host nor a tray: the item waits on the bus for a watcher.
    auto item = makeFollowingStatusItem(setup.itemBus, platform::StatusItemLength::square, choice);
    item->setImage(filled(QSize(22, 22), Qt::black, QRect(2, 2, 4, 4)), true);
    item->setToolTip(QStringLiteral("Office"));
    EXPECT_EQ(trayItems, 0) << "no XEmbed icon without an XEmbed tray";

    // An XEmbed tray starts: the icon moves there with what the delegate had set.
    tray = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(trayItem); }, 30000));
    EXPECT_EQ(trayItem->toolTip, "Office");
    EXPECT_TRUE(trayItem->templated);
    EXPECT_FALSE(trayItem->image.isNull());
    QSignalSpy clicks(item.get(), &platform::StatusItem::activated);
    trayItem->click();
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_EQ(item->buttonFrameOnScreen(), QRectF(100, 0, 22, 22));

    // A watcher without a host changes nothing; its host registering moves the item to it.
    setup.watcher->hasHost = false;
    setup.startWatcher();
    QTest::qWait(100);
    EXPECT_TRUE(trayItem);
    EXPECT_TRUE(setup.watcher->registered.isEmpty());
    host = true;
    setup.watcher->hasHost = true;
    emit setup.watcher->StatusNotifierHostRegistered();
    ASSERT_TRUE(setup.waitForRegistrations(1));
    EXPECT_FALSE(trayItem) << "the XEmbed icon is gone";
    Host sniHost(setup.hostBus, setup.watcher->registered.constFirst());
    EXPECT_EQ(sniHost.toolTipTitle(), "Office");
    EXPECT_EQ(sniHost.iconPixmap().size(), QSize(22, 22));

    // The watcher goes with its host: the XEmbed tray, still there, takes the icon back.
    host = false;
    setup.watcherBus.unregisterService(QString::fromLatin1(statusNotifierWatcherService));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(trayItem); }, 30000));
    EXPECT_EQ(trayItems, 2);
}

TEST(LinuxStatusNotifierItemTest, TheTintIsLookedUpWhenTheStatusAreaChangesNotOnEachRedraw) {
    SniSetup setup;
    SKIP_WITHOUT_BUS(setup);
    // The portal's name, owned by the host's connection, which has no settings to read.
    ASSERT_TRUE(setup.hostBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    int lookups = 0;
    StatusAreaAppearance appearance(setup.itemBus, nullptr, [&](int colorScheme) {
        ++lookups;
        return colorScheme == 1 ? QColor(Qt::white) : QColor(Qt::black);
    });
    StatusAreaChoice choice;
    choice.hostRegistered = [&] { return statusNotifierWatcherRuns(setup.itemBus); };
    choice.makeStatusNotifierItem = [&](platform::StatusItemLength length) {
        return makeStatusNotifierItem(
            setup.itemBus, length, [] { return true; }, [&] { return appearance.templateTint(); });
    };
    choice.appearance = &appearance;
    choice.lookAgainAfter = std::chrono::hours(1); // only the changes below
    setup.startWatcher();
    auto item = makeFollowingStatusItem(setup.itemBus, platform::StatusItemLength::square, choice);
    ASSERT_TRUE(setup.waitForRegistrations(1));
    const int onArrival = lookups;
    EXPECT_GE(onArrival, 1);

    // A live status icon redraws for every result and every tick of a running check.
    for (int i = 0; i < 200; ++i) {
        item->setImage(filled(QSize(22, 22), Qt::black, QRect(2, 2, 4 + i % 8, 4)), true);
        item->setOverlayImage(filled(QSize(22, 22), QColor(52, 199, 89), QRect(15, 15, 4, 4)));
        item->setLabel(std::nullopt);
    }
    EXPECT_EQ(lookups, onArrival);
    Host host(setup.hostBus, setup.watcher->registered.constFirst());
    EXPECT_EQ(host.iconPixmap().pixelColor(3, 3), QColor(Qt::black));

    // The desktop turns dark (the portal's SettingChanged): one lookup, and
    // the symbol is drawn again in the new tint.
    QDBusMessage dark = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.freedesktop.portal.Settings"),
                                                   QStringLiteral("SettingChanged"));
    dark << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
         << QVariant::fromValue(QDBusVariant(1u));
    ASSERT_TRUE(setup.hostBus.send(dark));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookups == onArrival + 1; }, 30000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.iconPixmap().pixelColor(3, 3) == QColor(Qt::white); }, 30000));
    for (int i = 0; i < 50; ++i)
        item->setImage(filled(QSize(22, 22), Qt::black, QRect(2, 2, 4, 4)), true);
    EXPECT_EQ(lookups, onArrival + 1);
    EXPECT_EQ(host.iconPixmap().pixelColor(3, 3), QColor(Qt::white));
}

TEST(LinuxStatusNotifierItemTest, TheTemplateTintFollowsWhatThePanelTellsOrShows) {
    // _NET_SYSTEM_TRAY_COLORS as xfce4-panel sets it: normal, error, warning, success.
    const auto trayColors = [](std::initializer_list<quint32> values) {
        QByteArray bytes;
        for (quint32 value : values)
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        return bytes;
    };
    EXPECT_EQ(trayColorsForeground(trayColors({61166, 61166, 60652, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
              QColor(0xEE, 0xEE, 0xEC));
    EXPECT_EQ(trayColorsForeground(trayColors({11822, 13364, 13878})), QColor(0x2E, 0x34, 0x36));
    EXPECT_FALSE(trayColorsForeground(QByteArray()));
    EXPECT_FALSE(trayColorsForeground(trayColors({1, 2})));

    // A panel's picture: its background, with a clock and icons in the other tone.
    const auto panel = [](QColor background, QColor text) {
        QImage image(400, 24, QImage::Format_ARGB32);
        image.fill(background);
        for (int x = 300; x < 360; ++x)
            for (int y = 4; y < 20; y += 2)
                image.setPixelColor(x, y, text);
        return image;
    };
    EXPECT_EQ(foregroundOnBackground(panel(QColor(0x35, 0x35, 0x35), Qt::white)), foregroundFor(true));
    EXPECT_EQ(foregroundOnBackground(panel(QColor(0xF6, 0xF5, 0xF4), Qt::black)), foregroundFor(false));
    EXPECT_EQ(foregroundOnBackground(panel(Qt::black, Qt::white)), foregroundFor(true));
    QImage clear(40, 24, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_FALSE(foregroundOnBackground(clear)) << "nothing to judge by";
    EXPECT_GT(foregroundFor(true).lightness(), 200);
    EXPECT_LT(foregroundFor(false).lightness(), 60);
}

} // namespace
