#pragma once

#include "platform/desktop/Desktop.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <chrono>
#include <functional>
#include <optional>

namespace platform::linuxdesktop {

// The two kinds of status area an item can live in, and how to make an item for each.
class StatusAreaAppearance;

struct StatusAreaChoice {
    // A StatusNotifierItem host is registered with the watcher on the bus.
    std::function<bool()> hostRegistered;
    // An XEmbed tray manages the screen's system-tray selection.
    std::function<bool()> xembedTrayRuns;
    std::function<std::unique_ptr<StatusItem>(StatusItemLength)> makeStatusNotifierItem;
    std::function<std::unique_ptr<StatusItem>(StatusItemLength)> makeXEmbedItem;
    // How often an XEmbed tray is looked for while no host shows the item.
    std::chrono::milliseconds trayPoll{std::chrono::seconds(1)};
    // How long after a host or tray comes its look is found out again: a panel that has just
    // registered may map its window a little later.
    std::chrono::milliseconds lookAgainAfter{1500};
    // Told when the status area's look may have changed (the items then draw their template again);
    // it outlives the item.
    StatusAreaAppearance* appearance = nullptr;
};

// An item that lives where the desktop shows it and moves when that changes: a StatusNotifierItem
// while a host is registered (followed through the watcher's owner and its host signals), Qt's XEmbed
// icon while only an XEmbed tray runs, and a StatusNotifierItem waiting for a watcher while neither
// does. What the delegate set is handed on to the new item.
std::unique_ptr<StatusItem> makeFollowingStatusItem(const QDBusConnection& bus, StatusItemLength length,
                                                    StatusAreaChoice choice);

// Whether an XEmbed tray owns _NET_SYSTEM_TRAY_S<screen> on the X display.
bool xembedTrayRuns();

// The width of the window an XEmbed tray embedded this icon window in: what of the icon shows.
// None where that cannot be read.
std::optional<int> xembedSlotWidth(quintptr window);

// The foreground a tray manager asks icons to use (_NET_SYSTEM_TRAY_COLORS: its normal colour,
// then error, warning and success, each as three 16-bit channels); none when the tray sets none.
std::optional<QColor> trayColorsForeground(const QByteArray& property);

// A foreground that reads on this background: the median brightness of the picture decides between
// a light and a dark symbol. None for a picture without opaque pixels.
std::optional<QColor> foregroundOnBackground(const QImage& background);

// The foreground for a light or a dark appearance.
QColor foregroundFor(bool dark);

// Where the desktop says how its status area looks, the tint a template symbol takes there, in this
// order: the XEmbed tray manager's colours, the desktop's colour-scheme preference (the settings
// portal), the panel's own background (the host's dock window on screen), and else the application
// palette. Finding it out takes X round trips, a look at the bus and a grab of the panel, so the
// tint is kept and looked up again only by refresh(), when the status area may have changed (the
// item moved, a host or tray came, an XEmbed tray took the selection, the portal's preference, the
// palette or the tray's colours changed).
// `changed` is emitted when the kept tint changes.
class StatusAreaAppearance : public QObject {
    Q_OBJECT
public:
    // Finds the tint out for the portal's colour scheme (1 prefers dark, 2 light, 0 says nothing).
    using Lookup = std::function<QColor(int colorScheme)>;

    // `lookup` replaces the look at the X display and the bus (for tests).
    explicit StatusAreaAppearance(const QDBusConnection& bus, QObject* parent = nullptr, Lookup lookup = {});
    ~StatusAreaAppearance() override;

    // The kept tint; looked up the first time only.
    QColor templateTint();
    // Looks the tint up again; `changed` when it differs.
    void refresh();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void changed();

private slots:
    // The portal's SettingChanged(group, key, value), taken as the message: Qt D-Bus refuses to
    // connect the typed (QString, QString, QDBusVariant) slot, so the signal was never seen.
    void onPortalSettingChanged(const QDBusMessage& message);

private:
    void followTrayColors();

    QDBusConnection m_bus;
    Lookup m_lookup;
    // The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 (or none) says nothing.
    int m_colorScheme = 0;
    std::optional<QColor> m_tint;
    class TrayColorsFilter;
    std::unique_ptr<TrayColorsFilter> m_trayColorsFilter;
};

} // namespace platform::linuxdesktop
