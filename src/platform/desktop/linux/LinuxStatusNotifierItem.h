#pragma once

#include "platform/desktop/Desktop.h"

#include <QDBusConnection>

namespace platform::linuxdesktop {

// The StatusNotifierItem protocol: the status item served over D-Bus to the desktop's host (GNOME's
// AppIndicator extension, the Ayatana hosts, Plasma), which draws it itself. Unlike Qt's own tray
// icon it carries a text label (XAyatanaLabel), which hosts that know it write beside the icon at
// the panel's font size.
inline constexpr const char* statusNotifierWatcherService = "org.kde.StatusNotifierWatcher";
inline constexpr const char* statusNotifierWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* statusNotifierItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* statusNotifierItemPath = "/StatusNotifierItem";

// Whether a watcher runs on the bus, that is whether items registered there reach a host.
bool statusNotifierWatcherRuns(const QDBusConnection& bus);

// Whether the session's host writes the XAyatanaLabel text. Plasma never does; there the item
// shows the square label form as its icon instead.
bool statusNotifierHostShowsLabels();

// Serves an item on the bus under a name of its own and registers it with the watcher (again
// whenever a watcher appears). `hostShowsLabels` false makes the label style show its square form.
std::unique_ptr<StatusItem> makeStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                                                   bool hostShowsLabels);

} // namespace platform::linuxdesktop
