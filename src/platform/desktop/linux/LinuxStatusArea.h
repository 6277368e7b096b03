#pragma once

#include "platform/desktop/Desktop.h"

#include <QColor>
#include <QDBusConnection>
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
// palette. `changed` follows the hints that announce changes.
class StatusAreaAppearance : public QObject {
    Q_OBJECT
public:
    explicit StatusAreaAppearance(const QDBusConnection& bus, QObject* parent = nullptr);
    // `panelPid`: the process whose dock window shows the item, when known (0: any dock window).
    QColor templateTint(qint64 panelPid = 0) const;

signals:
    void changed();

private slots:
    void onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection m_bus;
    // The portal's colour scheme: 1 prefers dark, 2 prefers light, 0 (or none) says nothing.
    int m_colorScheme = 0;
};

} // namespace platform::linuxdesktop
