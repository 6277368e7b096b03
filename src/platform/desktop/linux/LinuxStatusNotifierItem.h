#pragma once

#include "platform/desktop/Desktop.h"

#include <QColor>
#include <QDBusConnection>
#include <functional>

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

// Whether a host writes the XAyatanaLabel text, told by the process that serves the watcher (its
// name as /proc gives it; empty when unknown) and else by the session's XDG_CURRENT_DESKTOP. GNOME's
// AppIndicator extension and the Ayatana hosts write it; Plasma, xfce4-panel and LXQt's panel never
// do, and there the item shows the square label form as its icon instead.
bool statusNotifierHostDrawsLabels(const QString& watcherProcessName, const QByteArray& currentDesktop);
// The name of the process that serves the watcher on the bus, as /proc gives it; empty when unknown.
QString statusNotifierWatcherProcess(const QDBusConnection& bus);
// The same for the watcher on the bus and this session.
bool statusNotifierHostShowsLabels(const QDBusConnection& bus);

// Serves an item on the bus under a name of its own and registers it with the watcher (again
// whenever a watcher appears, asking `hostShowsLabels` again then; a refused registration is tried again
// a few times, a little later each time). A host that shows no labels
// makes the label style show its square form. The item exports the menu given by setMenuBuilder
// (com.canonical.dbusmenu, its shortcuts spelt for the toolkit of the watcher's process) and still
// answers ContextMenu for hosts that call it. A template image
// takes `tint` (the application palette's text colour when none is given).
std::unique_ptr<StatusItem> makeStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                                                   std::function<bool()> hostShowsLabels,
                                                   std::function<QColor()> tint);
std::unique_ptr<StatusItem> makeStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                                                   bool hostShowsLabels);

} // namespace platform::linuxdesktop
