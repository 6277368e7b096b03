#include "platform/desktop/linux/LinuxStatusNotifierItem.h"

#include "AppDelegateTestSupport.h"
#include "StatusNotifierTestSupport.h"
#include "platform/desktop/linux/LinuxDBusMenu.h"
#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxStatusArea.h"
#include "services/AppSettings.h"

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

// The delegate on the real item, served on the private bus.
class SniStatusBar final : public platform::StatusBar {
public:
    explicit SniStatusBar(QDBusConnection bus) : m_bus(std::move(bus)) {}
    std::unique_ptr<platform::StatusItem> statusItem(platform::StatusItemLength length) override {
        return makeStatusNotifierItem(m_bus, length, true);
    }

private:
    QDBusConnection m_bus;
};

AppDelegate& launchOnItem(delegatetest::DelegateEnvironment& env, const QDBusConnection& bus) {
    platform::Desktop desktop = platform::currentDesktop();
    desktop.statusBar = std::make_shared<SniStatusBar>(bus);
    platform::installDesktop(desktop);
    env.env.associate(delegatetest::office());
    return env.launch();
}

TEST(LinuxStatusNotifierItemTest, RegistersWithTheWatcherAndServesItsProperties) {
    SniSetup setup;
    SKIP_WITHOUT_BUS(setup);
    EXPECT_FALSE(statusNotifierWatcherRuns(setup.itemBus)) << "no watcher yet: Qt's tray icon serves";
    setup.startWatcher();
    EXPECT_TRUE(statusNotifierWatcherRuns(setup.itemBus));
    setup.watcher->hasHost = false;
    EXPECT_FALSE(statusNotifierWatcherRuns(setup.itemBus)) << "a watcher without a host shows nothing";
    setup.watcher->hasHost = true;

    auto item = makeStatusNotifierItem(setup.itemBus, platform::StatusItemLength::square, true);
    ASSERT_TRUE(setup.waitForRegistrations(1));
    const QString service = setup.watcher->registered.constFirst();
    EXPECT_TRUE(service.startsWith(QLatin1String("org.kde.StatusNotifierItem-"))) << service.toStdString();
    EXPECT_EQ(setup.watcher->senders.constFirst(), setup.itemBus.baseService());
    EXPECT_EQ(setup.hostBus.interface()->serviceOwner(service).value(), setup.itemBus.baseService());

    Host host(setup.hostBus, service);
    EXPECT_EQ(host.property(QStringLiteral("Status")).toString(), "Active");
    EXPECT_EQ(host.property(QStringLiteral("Category")).toString(), "ApplicationStatus");
    EXPECT_FALSE(host.property(QStringLiteral("Id")).toString().isEmpty());
    EXPECT_FALSE(host.property(QStringLiteral("Title")).toString().isEmpty());
    EXPECT_EQ(host.property(QStringLiteral("ItemIsMenu")).toBool(), false);
    EXPECT_EQ(host.property(QStringLiteral("XAyatanaLabel")).toString(), "");

    // The default style: the template takes the tint, the dot keeps its colour.
    item->setImage(filled(QSize(22, 22), Qt::black, QRect(2, 2, 4, 4)), true);
    item->setOverlayImage(filled(QSize(22, 22), QColor(255, 59, 48), QRect(15, 15, 4, 4)));
    item->setToolTip(QStringLiteral("Office"));
    const QImage icon = host.iconPixmap();
    ASSERT_EQ(icon.size(), QSize(22, 22));
    EXPECT_EQ(icon.pixelColor(3, 3), QGuiApplication::palette().color(QPalette::WindowText));
    EXPECT_EQ(icon.pixelColor(16, 16), QColor(255, 59, 48));
    EXPECT_EQ(icon.pixelColor(10, 10).alpha(), 0);
    EXPECT_EQ(host.toolTipTitle(), "Office");

    // A watcher that comes back (the panel restarted) gets the item again.
    setup.watcherBus.unregisterService(QString::fromLatin1(statusNotifierWatcherService));
    ASSERT_TRUE(setup.watcherBus.registerService(QString::fromLatin1(statusNotifierWatcherService)));
    ASSERT_TRUE(setup.waitForRegistrations(2));
    EXPECT_EQ(setup.watcher->registered.at(1), service);

    item.reset();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !setup.hostBus.interface()->isServiceRegistered(service).value(); }, 30000))
        << "a closed item leaves the bus";
}

TEST(LinuxStatusNotifierItemTest, TheLabelStyleWritesItsTextBesideTheSymbolOrFallsBackToTheSquare) {
    SniSetup setup;
    SKIP_WITHOUT_BUS(setup);
    setup.startWatcher();

    auto item = makeStatusNotifierItem(setup.itemBus, platform::StatusItemLength::square, true);
    ASSERT_TRUE(setup.waitForRegistrations(1));
    Host host(setup.hostBus, setup.watcher->registered.constFirst());
    item->setImage(filled(QSize(60, 18), Qt::darkGray, QRect(0, 0, 60, 18)), false); // the labelled image
    item->setLength(platform::StatusItemLength::variable);
    item->setLabel(labelled(QStringLiteral("Good")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.labels.isEmpty(); }, 30000));
    EXPECT_EQ(host.labels, QStringList{"Good"});
    EXPECT_EQ(host.property(QStringLiteral("XAyatanaLabel")).toString(), "Good");
    // Beside the text: the square symbol with its coloured dot, never the squeezed wide image.
    QImage icon = host.iconPixmap();
    ASSERT_EQ(icon.size(), QSize(22, 22));
    EXPECT_EQ(icon.pixelColor(16, 16), QColor(52, 199, 89));
    EXPECT_EQ(icon.pixelColor(3, 3), QGuiApplication::palette().color(QPalette::WindowText));

    item->setLabel(labelled(QStringLiteral("Testing")));
    item->setLabel(labelled(QStringLiteral("Testing")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.labels.size() >= 2; }, 30000));
    // The default style again: no label, and the host hears it.
    item->setLength(platform::StatusItemLength::square);
    item->setLabel(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.labels.size() >= 3; }, 30000));
    EXPECT_EQ(host.labels, (QStringList{"Good", "Testing", ""})) << "an unchanged label sends nothing";
    EXPECT_EQ(host.property(QStringLiteral("XAyatanaLabel")).toString(), "");
    EXPECT_EQ(host.iconPixmap().size(), QSize(60, 18));

    // A host that never writes labels (Plasma) shows the square form as the icon. (One item per
    // connection: they share the protocol's object path.)
    item.reset();
    auto square = makeStatusNotifierItem(setup.itemBus, platform::StatusItemLength::variable, false);
    ASSERT_TRUE(setup.waitForRegistrations(2));
    Host plasma(setup.hostBus, setup.watcher->registered.at(1));
    square->setLabel(labelled(QStringLiteral("Offline")));
    EXPECT_EQ(plasma.property(QStringLiteral("XAyatanaLabel")).toString(), "");
    icon = plasma.iconPixmap();
    ASSERT_EQ(icon.size(), QSize(22, 22));
    EXPECT_EQ(icon.pixelColor(11, 11), QColor(0, 122, 255));
}

// The delegate launched on the real item, with a watcher on the private bus.
class LinuxStatusNotifierItemDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_BUS(setup);
        setup.startWatcher();
        delegate = &launchOnItem(env, setup.itemBus);
        env.settle();
    }

    SniSetup setup;
    delegatetest::DelegateEnvironment env;
    AppDelegate* delegate = nullptr;
};

TEST_F(LinuxStatusNotifierItemDelegateTest, ActivateAndContextMenuReachTheDelegateAtTheClickedPoint) {
    AppSettings::setMenuBarStatusStyle(QStringLiteral("withLabel"));
    delegate->updateMenuBarIcon();
    ASSERT_TRUE(setup.waitForRegistrations(1));
    Host host(setup.hostBus, setup.watcher->registered.constFirst());
    EXPECT_EQ(host.property(QStringLiteral("XAyatanaLabel")).toString(),
              AppDelegate::menuBarStatus(env.manager()).label);

    QSignalSpy clicks(delegate->statusItem(), &platform::StatusItem::activated);
    host.call(QStringLiteral("Activate"), {600, 12});
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.popover->isShown(); }, 30000));
    ASSERT_EQ(env.popover->showCalls.size(), 1u);
    EXPECT_TRUE(env.popover->showCalls[0].anchor.contains(QPointF(600, 12)));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].value<platform::StatusItemEvent>().type,
              platform::StatusItemEvent::Type::leftMouseUp);

    // Right click: the popover closes for the menu, which pops up at the click.
    QStringList menuTitles;
    QPoint menuAt;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* action : menu->actions())
                menuTitles << action->text();
            menuAt = menu->pos();
            menu->close();
        }
    });
    closer.start(10);
    host.call(QStringLiteral("ContextMenu"), {500, 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menuTitles.isEmpty(); }, 30000));
    closer.stop();
    EXPECT_FALSE(env.popover->isShown());
    EXPECT_TRUE(menuTitles.contains(QStringLiteral("Quit Corvane"))) << menuTitles.join('|').toStdString();
    EXPECT_LE((menuAt - QPoint(500, 30)).manhattanLength(), 40) << menuAt.x() << "," << menuAt.y();
    ASSERT_EQ(clicks.size(), 2);
    EXPECT_EQ(clicks[1][0].value<platform::StatusItemEvent>().type,
              platform::StatusItemEvent::Type::rightMouseUp);

    // Middle click and wheel are answered and ignored.
    host.call(QStringLiteral("SecondaryActivate"), {900, 30});
    host.call(QStringLiteral("Scroll"), {120, QStringLiteral("vertical")});
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.size(), 2);
}

// One item of a dbusmenu layout as the host decodes it.
struct MenuNode {
    int id = -1;
    QVariantMap properties;
    std::vector<MenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    const MenuNode* find(const QString& wanted) const {
        if (label() == wanted)
            return this;
        for (const MenuNode& child : children)
            if (const MenuNode* found = child.find(wanted))
                return found;
        return nullptr;
    }
    QStringList labels() const {
        QStringList result;
        for (const MenuNode& child : children)
            result << (child.properties.value(QStringLiteral("type")) == QStringLiteral("separator")
                           ? QStringLiteral("-")
                           : child.label());
        return result;
    }
    // The child labels whose toggle-state is on.
    QStringList ticked() const {
        QStringList result;
        for (const MenuNode& child : children)
            if (child.properties.value(QStringLiteral("toggle-state")).toInt() == 1)
                result << child.label();
        return result;
    }
};

MenuNode decodeNode(const QDBusArgument& argument) {
    MenuNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(decodeNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// One event of EventGroup, as the host sends it: id, event, data, time stamp (isvu).
struct ClickEvent {
    int id = 0;
    QString eventId;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ClickEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << QDBusVariant(0) << 0u;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ClickEvent& event) {
    QDBusVariant data;
    uint timestamp = 0;
    argument.beginStructure();
    argument >> event.id >> event.eventId >> data >> timestamp;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ClickEvent)

namespace {

// The host's side of com.canonical.dbusmenu: reads the layout, follows LayoutUpdated, sends events.
class MenuClient : public QObject {
    Q_OBJECT
public:
    MenuClient(QDBusConnection bus, QString service, QString path)
        : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path)) {
        m_bus.connect(m_service, m_path, QLatin1String(dbusMenuInterface), QStringLiteral("LayoutUpdated"),
                      this, SLOT(onLayoutUpdated(uint, int)));
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(m_service, m_path, QLatin1String(dbusMenuInterface), method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::BlockWithGui);
    }

    // The whole layout and its revision.
    std::pair<uint, MenuNode> layout() {
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << "GetLayout: " << reply.errorMessage().toStdString();
            return {};
        }
        return {reply.arguments().at(0).toUInt(), decodeNode(reply.arguments().at(1).value<QDBusArgument>())};
    }

    QStringList shortcut(int id) {
        const QDBusMessage reply = call(QStringLiteral("GetProperty"), {id, QStringLiteral("shortcut")});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        const QDBusArgument argument =
            reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
        QList<QStringList> keys;
        argument >> keys;
        return keys.isEmpty() ? QStringList() : keys.constFirst();
    }

    std::vector<std::pair<uint, int>> layoutUpdates;

public slots:
    void onLayoutUpdated(uint revision, int parent) { layoutUpdates.emplace_back(revision, parent); }

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
};

TEST_F(LinuxStatusNotifierItemDelegateTest, TheStatusMenuIsExportedAndAClickOnItsStyleChangesTheStyle) {
    ASSERT_TRUE(setup.waitForRegistrations(1));
    const QString service = setup.watcher->registered.constFirst();
    Host host(setup.hostBus, service);
    const QString menuPath = host.property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_EQ(menuPath, QString::fromLatin1(dbusMenuPath));

    MenuClient client(setup.hostBus, service, menuPath);
    auto [revision, root] = client.layout();
    // The rows of the status menu, in order, with the developer entry of a developer machine.
    EXPECT_EQ(root.labels(), (QStringList{"Open Corvane", "-", "Settings\u2026", "-", "Check every",
                                          "Menu bar status", "-", "Check for Updates\u2026", "About Corvane",
                                          "-", "Developer", "-", "Quit Corvane"}))
        << root.labels().join('|').toStdString();
    const MenuNode* interval = root.find(QStringLiteral("Check every"));
    const MenuNode* style = root.find(QStringLiteral("Menu bar status"));
    ASSERT_TRUE(interval && style);
    EXPECT_EQ(interval->properties.value(QStringLiteral("children-display")).toString(), "submenu");
    EXPECT_EQ(interval->labels(), (QStringList{"Never", "30 minutes", "1 hour", "2 hours", "3 hours"}));
    EXPECT_EQ(interval->ticked(), QStringList{"2 hours"});
    EXPECT_EQ(style->ticked(), QStringList{"Default"});
    const MenuNode* withLabel = root.find(QStringLiteral("With label"));
    ASSERT_TRUE(withLabel);
    EXPECT_EQ(withLabel->properties.value(QStringLiteral("toggle-type")).toString(), "radio");
    // The watcher here is the test's own process, not a Qt-based panel: keys go by their GDK names.
    EXPECT_EQ(client.shortcut(root.find(QStringLiteral("Quit Corvane"))->id), (QStringList{"Control", "q"}));
    EXPECT_EQ(client.shortcut(root.find(QStringLiteral("Settings\u2026"))->id),
              (QStringList{"Control", "comma"}));

    // The host opens the menu over the open popover: it closes for the menu.
    delegate->openCorvanePopover();
    ASSERT_TRUE(env.popover->isShown());
    QDBusMessage reply = client.call(QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_FALSE(reply.arguments().constFirst().toBool()) << "nothing changed since the layout was read";
    EXPECT_FALSE(env.popover->isShown());
    EXPECT_EQ(env.eventReason(QStringLiteral("popover_dismissed")), "status_menu");

    // "clicked" on "With label": the style changes, the label reaches the host, and the layout ticks it.
    reply = client.call(QStringLiteral("Event"),
                        {withLabel->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.layoutUpdates.empty(); }, 30000));
    EXPECT_EQ(AppSettings::menuBarStatusStyle(), "withLabel");
    EXPECT_EQ(client.layoutUpdates.front().second, 0);
    EXPECT_GT(client.layoutUpdates.front().first, revision);
    EXPECT_EQ(host.property(QStringLiteral("XAyatanaLabel")).toString(),
              AppDelegate::menuBarStatus(env.manager()).label);
    auto [newRevision, updated] = client.layout();
    EXPECT_EQ(newRevision, client.layoutUpdates.back().first);
    EXPECT_EQ(updated.find(QStringLiteral("Menu bar status"))->ticked(), QStringList{"With label"});
    EXPECT_EQ(updated.find(QStringLiteral("With label"))->id, withLabel->id) << "ids survive a rebuild";

    // Hosts built on libdbusmenu (xfce4-panel) send their clicks as a group.
    const int defaultId = updated.find(QStringLiteral("Default"))->id;
    qDBusRegisterMetaType<ClickEvent>();
    qDBusRegisterMetaType<QList<ClickEvent>>();
    std::size_t updatesBefore = client.layoutUpdates.size();
    reply = client.call(QStringLiteral("EventGroup"),
                        {QVariant::fromValue(QList<ClickEvent>{{defaultId, QStringLiteral("clicked")}})});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.layoutUpdates.size() > updatesBefore; }, 30000));
    EXPECT_EQ(AppSettings::menuBarStatusStyle(), "default");

    // An interval chosen elsewhere (the settings window) reaches the exported ticks too.
    updatesBefore = client.layoutUpdates.size();
    platform::current().defaults->setValue(AppSettings::checkEverySecondsKey, 10800.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.layoutUpdates.size() > updatesBefore; }, 30000));
    EXPECT_EQ(client.layout().second.find(QStringLiteral("Check every"))->ticked(), QStringList{"3 hours"});

    // Ids the menu does not have are refused; a click on a submenu does nothing.
    EXPECT_EQ(client.call(QStringLiteral("GetProperty"), {9999, QStringLiteral("label")}).type(),
              QDBusMessage::ErrorMessage);
    EXPECT_EQ(client
                  .call(QStringLiteral("Event"),
                        {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                  .type(),
              QDBusMessage::ErrorMessage);
    client.call(QStringLiteral("Event"),
                {style->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    QCoreApplication::processEvents();
    EXPECT_EQ(AppSettings::menuBarStatusStyle(), "default");
}

TEST(LinuxStatusNotifierItemTest, ShortcutKeysAreSpeltForTheToolkitOfTheHost) {
    // Plasma's and LXQt's hosts use libdbusmenu-qt; xfce4-panel (in the panel or its plugin wrapper),
    // status-notifier-watcher with gtk-sni-tray and an unknown watcher use libdbusmenu-gtk.
    for (const auto& [process, names] :
         std::vector<std::pair<QString, ShortcutKeyNames>>{{"lxqt-panel", ShortcutKeyNames::qt},
                                                           {"plasmashell", ShortcutKeyNames::qt},
                                                           {"kded6", ShortcutKeyNames::qt},
                                                           {"xfce4-panel", ShortcutKeyNames::gdk},
                                                           {"panel-6-systray", ShortcutKeyNames::gdk},
                                                           {"status-notifier", ShortcutKeyNames::gdk},
                                                           {"", ShortcutKeyNames::gdk}})
        EXPECT_EQ(shortcutKeyNamesForHost(process), names) << process.toStdString();

    // libdbusmenu-qt joins the tokens with "+" into a portable key sequence, naming plus and minus.
    const auto asQtHostReadsIt = [](QStringList tokens) {
        for (QString& token : tokens) {
            static const QHash<QString, QString> names{
                {"Control", "Ctrl"}, {"Super", "Meta"}, {"plus", "+"}, {"minus", "-"}};
            token = names.value(token, token);
        }
        return QKeySequence::fromString(tokens.join(QLatin1Char('+')), QKeySequence::PortableText);
    };
    // GDK names as gdk_keyval_from_name knows them.
    const std::vector<std::pair<QKeyCombination, QStringList>> keys{
        {Qt::CTRL | Qt::Key_Comma, {"Control", "comma"}},
        {Qt::CTRL | Qt::Key_Q, {"Control", "q"}},
        {Qt::CTRL | Qt::Key_Period, {"Control", "period"}},
        {Qt::CTRL | Qt::Key_Plus, {"Control", "plus"}},
        {Qt::CTRL | Qt::Key_Minus, {"Control", "minus"}},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Slash, {"Control", "Shift", "slash"}},
        {Qt::ALT | Qt::Key_F4, {"Alt", "F4"}},
        {Qt::META | Qt::Key_PageUp, {"Super", "Page_Up"}},
        {Qt::CTRL | Qt::Key_Backspace, {"Control", "BackSpace"}},
        {Qt::CTRL | Qt::Key_1, {"Control", "1"}},
        {QKeyCombination(Qt::Key_Escape), {"Escape"}},
    };
    for (const auto& [combination, gdk] : keys) {
        const std::string what = QKeySequence(combination).toString().toStdString();
        EXPECT_EQ(dbusMenuShortcutKeys(combination, ShortcutKeyNames::gdk), gdk) << what;
        EXPECT_EQ(asQtHostReadsIt(dbusMenuShortcutKeys(combination, ShortcutKeyNames::qt)),
                  QKeySequence(combination))
            << what;
    }
}

TEST(LinuxStatusNotifierItemTest, MenuLabelsTakeTheProtocolsMnemonicMarker) {
    const struct {
        const char* qt;
        const char* dbus;
    } cases[] = {{"Open Corvane", "Open Corvane"},
                 {"&File", "_File"},
                 {"snake_case", "snake__case"},
                 {"Fish && Chips", "Fish & Chips"},
                 {"trailing&", "trailing&"}};
    for (const auto& c : cases)
        EXPECT_EQ(dbusMenuLabel(QString::fromUtf8(c.qt)), QString::fromUtf8(c.dbus)) << c.qt;
}

TEST(LinuxStatusNotifierItemTest, HostsThatDrawNoLabelsAreToldByTheirProcessOrTheDesktop) {
    const struct {
        const char* process;
        const char* desktop;
        bool drawsLabels;
    } cases[] = {
        {"xfce4-panel", "", false},
        {"panel-2-systray", "", false},
        {"panel-12-systray", "", false},
        {"wrapper-2.0", "", false},
        {"plasmashell", "", false},
        {"kded6", "KDE", false},
        {"lxqt-panel", "", false},
        {"snixembed", "", false},
        {"gnome-shell", "GNOME", true},
        {"ayatana-indicator-application-service", "", true},
        {"", "ubuntu:GNOME", true},
        {"", "XFCE", false},
        {"", "KDE", false},
        {"", "LXQt", false},
        {"", "", true},
        {"gnome-shell", "XFCE", true},
        {"some-panel", "X-Cinnamon", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusNotifierHostDrawsLabels(QString::fromUtf8(c.process), QByteArray(c.desktop)),
                  c.drawsLabels)
            << c.process << " / " << c.desktop;
}

} // namespace

#include "LinuxStatusNotifierItemTest.moc"
