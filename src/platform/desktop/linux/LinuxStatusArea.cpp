/*
 * Keeps the application's status item shown by whichever status area the desktop offers and finds
 * the colour its template icons should take there. Small X11 helpers read atoms, 32-bit window
 * properties, the tray manager's selection owner and visible dock windows over Qt's own xcb
 * connection. FollowingStatusItem wraps one inner item created by StatusAreaChoice factories,
 * moves between a StatusNotifierItem and an XEmbed tray item as hosts and trays come and go, and
 * replays every cached setting into each new inner item. StatusAreaAppearance computes the tint
 * lazily and recomputes it when the portal's colour scheme, the application palette or the tray
 * manager's colours change, with TrayColorsFilter watching X events for the latter.
 */
#include "platform/desktop/linux/LinuxStatusArea.h"

#include "platform/desktop/linux/LinuxStatusNotifierItem.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace platform::linuxdesktop {

namespace {

// Qt's own connection to the X server; none on another platform.
xcb_connection_t* x11Connection() {
    // Returns null off the xcb platform or without a GUI application, and every caller treats null
    // as "no X".
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Interns with only_if_exists set to 0, so the server creates the atom if needed; XCB_ATOM_NONE
// stands for a failed request.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// maxLongs limits the read to that many 32-bit items; a property stored in 8- or 16-bit format, or
// a missing one, yields an empty array.
QByteArray windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                          uint32_t maxLongs) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, maxLongs), nullptr);
    QByteArray value;
    if (reply && reply->format == 32)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    free(reply);
    return value;
}

// Splits the raw bytes into 32-bit values in host byte order; leftover bytes are dropped, so 10
// bytes give two values.
QList<uint32_t> longs(const QByteArray& bytes) {
    QList<uint32_t> values;
    for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.constData() + at, 4);
        values << value;
    }
    return values;
}

// Looks only at screen 0's tray selection and returns XCB_WINDOW_NONE when no tray manager owns
// it.
xcb_window_t trayManager(xcb_connection_t* connection) {
    const int screen = 0;
    const QByteArray name = QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screen);
    const xcb_atom_t selection = atom(connection, name.constData());
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    free(owner);
    return window;
}

// The root of the first screen in the connection setup, or none when the setup lists no screens.
xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The panel's dock window on screen (of that process, where known), in root coordinates.
std::optional<QRect> dockWindow(xcb_connection_t* connection, qint64 pid) {
    const xcb_window_t root = rootWindow(connection);
    if (root == XCB_WINDOW_NONE)
        return std::nullopt;
    // Up to 4096 window ids from the window manager's client list are the first candidates, so
    // managed windows are tried before bare root children.
    QList<uint32_t> candidates =
        longs(windowProperty(connection, root, atom(connection, "_NET_CLIENT_LIST"), 4096));
    // Without a window manager the panel is a child of the root itself.
    if (xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (!candidates.contains(children[i]))
                candidates << children[i];
        free(tree);
    }
    const xcb_atom_t typeAtom = atom(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dock = atom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");
    // The first window that is a dock, owned by the given process when a pid is given, viewable
    // and of non-zero size wins.
    for (const uint32_t window : candidates) {
        if (!longs(windowProperty(connection, window, typeAtom, 16)).contains(dock))
            continue;
        // A pid of 0 or less accepts a dock window of any process.
        if (pid > 0) {
            const QList<uint32_t> owner = longs(windowProperty(connection, window, pidAtom, 1));
            if (owner.isEmpty() || owner.constFirst() != uint32_t(pid))
                continue;
        }
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!viewable)
            continue;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        // The geometry's position is relative to the window's parent, so the origin is translated
        // into root coordinates instead.
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
        std::optional<QRect> rect;
        if (geometry && at && geometry->width > 0 && geometry->height > 0)
            rect = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        free(geometry);
        free(at);
        if (rect)
            return rect;
    }
    return std::nullopt;
}

// The process of the panel showing StatusNotifierItems: hosts own a name carrying their process id.
qint64 statusNotifierHostPid(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return 0;
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    if (!names.isValid())
        return 0;
    // Only names under the two StatusNotifierHost prefixes count, and a host owned by this very
    // process is skipped; 0 means no other host was found.
    for (const QString& name : names.value()) {
        if (!name.startsWith(QLatin1String("org.kde.StatusNotifierHost")) &&
            !name.startsWith(QLatin1String("org.freedesktop.StatusNotifierHost")))
            continue;
        const QDBusReply<uint> pid = bus.interface()->servicePid(name);
        if (pid.isValid() && pid.value() != uint(QCoreApplication::applicationPid()))
            return pid.value();
    }
    return 0;
}

// A StatusItem that forwards to one inner item at a time and caches every setting, so a
// replacement inner item starts with the same image, overlay, tooltip, label, length and menu
// builder.
class FollowingStatusItem final : public StatusItem {
    Q_OBJECT
public:
    // `none` holds only until the constructor's first choose().
    enum class Area { none, statusNotifier, xembed };

    // Re-evaluates the choice whenever the watcher service changes owner, a host registers or
    // unregisters, or the tray poll finds an XEmbed tray; the final choose() creates the first
    // inner item.
    FollowingStatusItem(const QDBusConnection& bus, StatusItemLength length, StatusAreaChoice choice)
        : m_bus(bus), m_choice(std::move(choice)), m_length(length) {
        auto* watcher = new QDBusServiceWatcher(QLatin1String(statusNotifierWatcherService), m_bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { choose(); });
        // An empty service name matches these signals from any sender on the watcher's path and
        // interface.
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            m_bus.connect(QString(), QLatin1String(statusNotifierWatcherPath),
                          QLatin1String(statusNotifierWatcherService), QLatin1String(signal), this,
                          SLOT(onHostsChanged()));
        if (m_choice.appearance)
            connect(m_choice.appearance, &StatusAreaAppearance::changed, this, [this] { retint(); });
        // A panel that has just registered may map its window a little later: its background is
        // read again then.
        m_retint.setSingleShot(true);
        connect(&m_retint, &QTimer::timeout, this, [this] {
            if (m_choice.appearance)
                m_choice.appearance->refresh();
            retint();
        });
        m_trayPoll.setInterval(m_choice.trayPoll);
        connect(&m_trayPoll, &QTimer::timeout, this, [this] {
            if (m_choice.xembedTrayRuns && m_choice.xembedTrayRuns())
                choose();
        });
        choose();
    }

    bool hasButton() const override { return true; }
    void setLength(StatusItemLength length) override {
        m_length = length;
        if (m_item)
            m_item->setLength(length);
    }
    StatusItemLength length() const override { return m_length; }
    void setImage(const QImage& image, bool isTemplate) override {
        m_image = image;
        m_isTemplate = isTemplate;
        if (m_item)
            m_item->setImage(image, isTemplate);
    }
    void setOverlayImage(const QImage& overlay) override {
        m_overlay = overlay;
        if (m_item)
            m_item->setOverlayImage(overlay);
    }
    void setToolTip(const QString& text) override {
        m_toolTip = text;
        if (m_item)
            m_item->setToolTip(text);
    }
    void setLabel(const std::optional<StatusItemLabel>& label) override {
        m_label = label;
        if (m_item)
            m_item->setLabel(label);
    }
    // Without an inner item, a 22 by 22 placeholder stands in for the button's bounds.
    QRectF buttonBounds() const override { return m_item ? m_item->buttonBounds() : QRectF(0, 0, 22, 22); }
    std::optional<QRectF> buttonFrameOnScreen() const override {
        return m_item ? m_item->buttonFrameOnScreen() : std::nullopt;
    }
    void popUpMenu(QMenu& menu) override {
        if (m_item)
            m_item->popUpMenu(menu);
    }
    void setMenuBuilder(std::function<std::unique_ptr<QMenu>()> build) override {
        m_menuBuilder = build;
        if (m_item)
            m_item->setMenuBuilder(std::move(build));
    }
    void menuChanged() override {
        if (m_item)
            m_item->menuChanged();
    }

private slots:
    void onHostsChanged() { choose(); }

private:
    // Examples: a registered host gives statusNotifier; no host but a running tray gives xembed;
    // once in xembed the item stays there without a host, even after the tray is gone, and only a
    // host moves it back.
    void choose() {
        const bool host = m_choice.hostRegistered && m_choice.hostRegistered();
        Area wanted = Area::statusNotifier;
        if (!host && m_choice.xembedTrayRuns && m_choice.xembedTrayRuns())
            wanted = Area::xembed;
        // An XEmbed tray keeps the icon while it runs, and Qt docks it again when a tray restarts:
        // only a host moves it back.
        if (m_area == Area::xembed && !host)
            wanted = Area::xembed;
        if (wanted != m_area)
            moveTo(wanted);
        // Whenever something shows the item, the tint is looked up again after `lookAgainAfter`,
        // restarting the single-shot timer on each call.
        if (host || m_area == Area::xembed)
            m_retint.start(m_choice.lookAgainAfter);
        // Nobody shows the item yet: an XEmbed tray that starts is looked for, a host will say so.
        if (m_area == Area::statusNotifier && !host) {
            if (!m_trayPoll.isActive())
                m_trayPoll.start();
        } else {
            m_trayPoll.stop();
        }
    }

    // Resending the same image lets the inner item draw it again with the current tint.
    void retint() {
        if (m_item)
            m_item->setImage(m_image, m_isTemplate);
    }

    void moveTo(Area area) {
        // The old item is destroyed before the new one is made, so the two never show at once; a
        // missing factory or a null result leaves no inner item, and setters then only update the
        // cache.
        m_item.reset();
        m_area = area;
        // Another host or tray shows the item: its look is found out again before the item draws.
        if (m_choice.appearance)
            m_choice.appearance->refresh();
        const auto& make = area == Area::xembed ? m_choice.makeXEmbedItem : m_choice.makeStatusNotifierItem;
        if (!make)
            return;
        m_item = make(m_length);
        if (!m_item)
            return;
        // Signal-to-signal connections pass the inner item's activations and menu announcements on
        // as this item's own.
        connect(m_item.get(), &StatusItem::activated, this, &StatusItem::activated);
        connect(m_item.get(), &StatusItem::menuAboutToShow, this, &StatusItem::menuAboutToShow);
        // The cached state is replayed in full, because the new item starts from nothing.
        m_item->setLength(m_length);
        m_item->setImage(m_image, m_isTemplate);
        m_item->setOverlayImage(m_overlay);
        m_item->setToolTip(m_toolTip);
        m_item->setLabel(m_label);
        if (m_menuBuilder)
            m_item->setMenuBuilder(m_menuBuilder);
    }

    QDBusConnection m_bus;
    StatusAreaChoice m_choice;
    Area m_area = Area::none;
    std::unique_ptr<StatusItem> m_item;
    QTimer m_trayPoll;
    QTimer m_retint;
    StatusItemLength m_length;
    QImage m_image;
    bool m_isTemplate = false;
    QImage m_overlay;
    QString m_toolTip;
    std::optional<StatusItemLabel> m_label;
    std::function<std::unique_ptr<QMenu>()> m_menuBuilder;
};

} // namespace

std::unique_ptr<StatusItem> makeFollowingStatusItem(const QDBusConnection& bus, StatusItemLength length,
                                                    StatusAreaChoice choice) {
    return std::make_unique<FollowingStatusItem>(bus, length, std::move(choice));
}

// True only on X with a current owner of the screen-0 tray selection.
bool xembedTrayRuns() {
    xcb_connection_t* connection = x11Connection();
    return connection && trayManager(connection) != XCB_WINDOW_NONE;
}

// The tray reparents its icons into slot windows, so the parent's width is the slot's; a parent
// that is the root or absent means the icon is not docked and gives none.
std::optional<int> xembedSlotWidth(quintptr window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window)
        return std::nullopt;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window)), nullptr);
    const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    free(tree);
    if (parent == XCB_WINDOW_NONE || parent == rootWindow(connection))
        return std::nullopt;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, parent), nullptr);
    const std::optional<int> width = geometry ? std::optional<int>(geometry->width) : std::nullopt;
    free(geometry);
    return width;
}

std::optional<QColor> trayColorsForeground(const QByteArray& property) {
    const QList<uint32_t> values = longs(property);
    // Fewer than three values, including an empty or non-32-bit property, give no colour.
    if (values.size() < 3)
        return std::nullopt;
    // Each value is clamped to 16 bits and its high byte kept: 0xFFFF becomes 255, 0x8000 becomes
    // 128.
    const auto channel = [](uint32_t value) { return int(std::min<uint32_t>(value, 0xFFFF) >> 8); };
    return QColor(channel(values[0]), channel(values[1]), channel(values[2]));
}

// Takes the median grey of the pixels with alpha above 127; example: seven opaque pixels of grey
// 40 and three of 220 put 40 at index 5, which is below 128, so the background counts as dark and
// a light foreground results.
std::optional<QColor> foregroundOnBackground(const QImage& background) {
    const QImage image = background.convertToFormat(QImage::Format_ARGB32);
    std::vector<int> brightness;
    brightness.reserve(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) > 127)
                brightness.push_back(qGray(line[x]));
    }
    if (brightness.empty())
        return std::nullopt;
    // The background covers most of a panel; its icons and text are the minority either way.
    auto middle = brightness.begin() + std::ptrdiff_t(brightness.size() / 2);
    std::nth_element(brightness.begin(), middle, brightness.end());
    return foregroundFor(*middle < 128);
}

// Near-white for a dark background, near-black for a light one.
QColor foregroundFor(bool dark) {
    return dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1C, 0x1C, 0x1E);
}

// With a `lookup` given, refresh() asks it instead of X, the portal answer or the screen; the
// palette filter and portal subscription are set up either way.
StatusAreaAppearance::StatusAreaAppearance(const QDBusConnection& bus, QObject* parent, Lookup lookup)
    : QObject(parent), m_bus(bus), m_lookup(std::move(lookup)) {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    if (!m_bus.isConnected())
        return;
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
    m_bus.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                  SLOT(onPortalSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // A desktop without a portal has no preference to give; nothing is started for the question.
    read.setAutoStartService(false);
    // The colour scheme is read asynchronously with a 2000 ms timeout; until it answers, the
    // initial m_colorScheme value applies.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 2000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        // An error reply, a timeout or an empty answer leaves the scheme unchanged.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // Read answers a variant, which older portals wrap in another one.
        QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        const int scheme = value.toInt();
        // A tint that was never computed is left to be computed lazily by templateTint.
        if (scheme != m_colorScheme) {
            m_colorScheme = scheme;
            if (m_tint)
                refresh();
        }
    });
}

// Returns the base class result, so the palette event still reaches everything else.
bool StatusAreaAppearance::eventFilter(QObject* watched, QEvent* event) {
    // A new desktop theme changes the palette the tint may come from.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance() &&
        m_tint)
        refresh();
    return QObject::eventFilter(watched, event);
}

void StatusAreaAppearance::onPortalSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // SettingChanged carries namespace, key and value; only the appearance colour-scheme key is
    // followed.
    if (arguments.size() != 3 || arguments.at(0).toString() != QLatin1String("org.freedesktop.appearance") ||
        arguments.at(1).toString() != QLatin1String("color-scheme"))
        return;
    const int scheme = arguments.at(2).value<QDBusVariant>().variant().toInt();
    if (scheme == m_colorScheme)
        return;
    m_colorScheme = scheme;
    if (m_tint)
        refresh();
}

namespace {

// The tint as the status area tells or shows it now (see StatusAreaAppearance for the order).
QColor lookUpTint(const QDBusConnection& bus, int colorScheme) {
    // Tries in turn: the tray manager's colour property, a colour scheme of 1 (taken as dark) or 2
    // (taken as light), the median brightness of a screenshot of the panel's dock window, and last
    // the palette's window text colour; other scheme values fall through to the screenshot.
    xcb_connection_t* connection = x11Connection();
    xcb_window_t manager = XCB_WINDOW_NONE;
    if (connection) {
        manager = trayManager(connection);
        if (manager != XCB_WINDOW_NONE)
            if (const std::optional<QColor> colour = trayColorsForeground(
                    windowProperty(connection, manager, atom(connection, "_NET_SYSTEM_TRAY_COLORS"), 12)))
                return *colour;
    }
    if (colorScheme == 1 || colorScheme == 2)
        return foregroundFor(colorScheme == 1);
    if (connection) {
        qint64 pid = statusNotifierHostPid(bus);
        // Without another process owning a host name, the tray manager's own process is used to
        // find its dock window.
        if (pid <= 0 && manager != XCB_WINDOW_NONE) {
            const QList<uint32_t> owner =
                longs(windowProperty(connection, manager, atom(connection, "_NET_WM_PID"), 1));
            if (!owner.isEmpty())
                pid = owner.constFirst();
        }
        std::optional<QRect> panel = dockWindow(connection, pid);
        // A dock window of that process may not be found, so any visible dock window is tried
        // next.
        if (!panel && pid > 0)
            panel = dockWindow(connection, 0);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (panel && screen) {
            // grabWindow with window 0 captures the screen content at those root coordinates.
            const QImage picture =
                screen->grabWindow(0, panel->x(), panel->y(), panel->width(), panel->height()).toImage();
            if (const std::optional<QColor> colour = foregroundOnBackground(picture))
                return *colour;
        }
    }
    return QGuiApplication::palette().color(QPalette::WindowText);
}

} // namespace

// Sees the tray manager's PropertyNotify for its colours among the events of Qt's X connection.
class StatusAreaAppearance::TrayColorsFilter final : public QAbstractNativeEventFilter {
public:
    // The filter does not own the appearance; the appearance owns the filter and removes it in its
    // destructor.
    explicit TrayColorsFilter(StatusAreaAppearance* appearance) : m_appearance(appearance) {}

    // Asks the X server for the property changes of the current tray manager's window.
    void follow(xcb_connection_t* connection) {
        // The three atoms are interned on the first follow only and reused for every event
        // afterwards.
        if (m_colors == XCB_ATOM_NONE) {
            m_colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
            m_managerAtom = atom(connection, "MANAGER");
            m_selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
        }
        const xcb_window_t manager = trayManager(connection);
        // An unchanged manager needs no new event mask, so repeated refreshes do not re-request
        // it.
        if (manager == m_manager)
            return;
        m_manager = manager;
        if (manager == XCB_WINDOW_NONE)
            return;
        // The mask is this connection's own for that window, shared with Qt, which follows the
        // manager's StructureNotify to dock its icons again when a tray restarts: added to, not replaced.
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, manager), nullptr);
        if (!attributes)
            return;
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        free(attributes);
        xcb_change_window_attributes(connection, manager, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, and MANAGER announcements arrive that
        // way, so it is masked off before comparing types.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            // A tray manager taking the selection announces itself (MANAGER) on the root window.
            const auto* client = static_cast<const xcb_client_message_event_t*>(message);
            // In a MANAGER message the second data item names the selection taken; only the
            // screen-0 tray selection triggers a refresh, which then follows the new manager.
            if (client->type == m_managerAtom && client->format == 32 &&
                client->data.data32[1] == m_selection)
                QMetaObject::invokeMethod(m_appearance, &StatusAreaAppearance::refresh, Qt::QueuedConnection);
            // Every branch returns false, so Qt still processes each event it sees here.
            return false;
        }
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (m_manager != XCB_WINDOW_NONE && notify->window == m_manager && notify->atom == m_colors)
            // Out of the event dispatch: the lookup makes round trips of its own.
            QMetaObject::invokeMethod(m_appearance, &StatusAreaAppearance::refresh, Qt::QueuedConnection);
        return false;
    }

private:
    StatusAreaAppearance* m_appearance;
    xcb_window_t m_manager = XCB_WINDOW_NONE;
    xcb_atom_t m_colors = XCB_ATOM_NONE;
    xcb_atom_t m_managerAtom = XCB_ATOM_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
};

// The first call computes the tint; later calls return the cached one until refresh replaces it.
QColor StatusAreaAppearance::templateTint() {
    if (!m_tint)
        refresh();
    return m_tint.value_or(QGuiApplication::palette().color(QPalette::WindowText));
}

// The injected lookup replaces both the X event following and the lookup chain.
void StatusAreaAppearance::refresh() {
    QColor tint;
    if (m_lookup) {
        tint = m_lookup(m_colorScheme);
    } else {
        followTrayColors();
        tint = lookUpTint(m_bus, m_colorScheme);
    }
    // `changed` fires only when an earlier tint existed and the new one differs, so the first
    // computation stays silent.
    const bool differs = m_tint && *m_tint != tint;
    m_tint = tint;
    if (differs)
        emit changed();
}

// The native filter is installed once; follow() then runs on every refresh, so a tray manager that
// has restarted is followed anew.
void StatusAreaAppearance::followTrayColors() {
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    if (!m_trayColorsFilter) {
        m_trayColorsFilter = std::make_unique<TrayColorsFilter>(this);
        QCoreApplication::instance()->installNativeEventFilter(m_trayColorsFilter.get());
    }
    m_trayColorsFilter->follow(connection);
}

// The filter is removed before the unique_ptr frees it, so Qt never calls into a deleted filter;
// without an application there is nothing to remove it from.
StatusAreaAppearance::~StatusAreaAppearance() {
    if (m_trayColorsFilter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_trayColorsFilter.get());
}

} // namespace platform::linuxdesktop

#include "LinuxStatusArea.moc"
