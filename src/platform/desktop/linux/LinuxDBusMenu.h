#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace platform::linuxdesktop {

// The com.canonical.dbusmenu protocol: a menu served over D-Bus for a host that draws it itself
// (the StatusNotifierItem hosts of xfce, Plasma, LXQt and GNOME's AppIndicator extension show only
// the menu an item exports, and never call its ContextMenu).
inline constexpr const char* dbusMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* dbusMenuPath = "/MenuBar";

// One item of the exported layout: its id, its properties and its children.
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuItem> children;
    bool operator==(const DBusMenuItem&) const = default;
};

// How a host reads the keys of a "shortcut" property: libdbusmenu-qt (Plasma, LXQt) joins the tokens
// into a portable QKeySequence and knows only "plus" and "minus" by name; libdbusmenu-gtk
// (xfce4-panel and most other hosts) looks each key up with gdk_keyval_from_name ("comma").
enum class ShortcutKeyNames { qt, gdk };
// The form read by the host whose watcher runs in the process of that name (as /proc gives it).
ShortcutKeyNames shortcutKeyNamesForHost(const QString& watcherProcessName);
// One key combination as the protocol's tokens: modifiers ("Control", "Alt", "Shift", "Super"), then
// the key.
QStringList dbusMenuShortcutKeys(QKeyCombination combination, ShortcutKeyNames names);

// The layout of a menu as the protocol describes it; ids are given depth first from 1, so a menu
// built anew with the same rows keeps its ids. Invisible actions are left out.
DBusMenuItem dbusMenuLayout(const QMenu& menu, ShortcutKeyNames names = ShortcutKeyNames::gdk);
// Qt's mnemonic marker '&' as the protocol's '_'; a literal underscore doubled.
QString dbusMenuLabel(const QString& text);

// Serves the menu that `build` makes at `dbusMenuPath` on the bus. The menu is built anew when the
// host is about to show it and when refresh() is called; a changed layout gets a new revision and
// LayoutUpdated. A "clicked" event triggers the action at the next turn of the event loop, after the
// host has its answer.
// (The D-Bus context of a call to an adaptor is its parent's: the exporter answers errors for it.)
class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    DBusMenuExporter(const QDBusConnection& bus, std::function<std::unique_ptr<QMenu>()> build);
    ~DBusMenuExporter() override;

    // Builds the menu anew; true when its layout changed (the host is then told).
    bool refresh();
    // Builds the layout anew with the keys named for another kind of host.
    void setShortcutKeyNames(ShortcutKeyNames names);
    unsigned revision() const { return m_revision; }
    const DBusMenuItem& layout() const { return m_layout; }
    // The action behind an id of the current layout; null for the root, a separator or an unknown id.
    QAction* action(int id) const;

signals:
    // The host is about to open the menu (its root).
    void aboutToShow();
    void layoutUpdated(unsigned revision, int parent);

private:
    friend class DBusMenuAdaptor;
    QDBusConnection m_bus;
    std::function<std::unique_ptr<QMenu>()> m_build;
    std::unique_ptr<QMenu> m_menu;
    DBusMenuItem m_layout;
    QList<QAction*> m_actions; // by id - 1
    unsigned m_revision = 1;
    ShortcutKeyNames m_shortcutKeyNames = ShortcutKeyNames::gdk;
};

} // namespace platform::linuxdesktop
