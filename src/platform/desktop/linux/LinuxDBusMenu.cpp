/*
 * Serves a QMenu over D-Bus in the com.canonical.dbusmenu protocol. The marshalling operators turn
 * the protocol's records into D-Bus arguments and back. Free helpers walk the menu depth first
 * into a DBusMenuItem tree, giving ids from 1 and keeping each action in a list, so an id maps
 * back to its action at index id − 1. DBusMenuExporter owns the built menu, that tree and a
 * revision; refresh rebuilds them and raises the revision only when the tree differs.
 * DBusMenuAdaptor answers the bus calls from that tree and sends errors through the exporter's
 * D-Bus context.
 */
#include "platform/desktop/linux/LinuxDBusMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QMenu>
#include <QMetaType>
#include <QPointer>

namespace platform::linuxdesktop {

// The protocol's other records: an item's properties (ia{sv}), an item's removed property names
// (ias) and one event of a group (isvu).
struct DBusMenuItemProperties {
    // Id of the item the properties belong to; 0 is the root.
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {
    // The item whose listed property names were removed.
    int id = 0;
    QStringList names;
};
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    // Read off the wire with the timestamp, but Event and EventGroup act only on the id and event
    // name.
    QDBusVariant data;
    uint timestamp = 0;
};

} // namespace platform::linuxdesktop

// Lets these structs travel inside QVariant, as each child does in the item operators below.
Q_DECLARE_METATYPE(platform::linuxdesktop::DBusMenuItem)
Q_DECLARE_METATYPE(platform::linuxdesktop::DBusMenuItemProperties)
Q_DECLARE_METATYPE(platform::linuxdesktop::DBusMenuItemKeys)
Q_DECLARE_METATYPE(platform::linuxdesktop::DBusMenuEvent)

namespace platform::linuxdesktop {

using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;
using DBusMenuShortcut = QList<QStringList>;

// A child is sent as a variant holding the same structure, so the layout nests to any depth.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    // Written as (ia{sv}av): the id, the property map, then the children.
    argument.beginStructure();
    argument << item.id << item.properties;
    // Passing QDBusVariant's type id makes the array's signature av even when it has no children.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // Cleared first so that reading into an item already in use does not append to its old
    // children.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // qdbus_cast unpacks the variant's argument with this same operator, so nesting of any
        // depth is read recursively.
        item.children << qdbus_cast<DBusMenuItem>(child.variant());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// Signature (isvu): id, event name, data as a variant, timestamp.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// The key's name as libdbusmenu-gtk looks it up (gdk_keyval_from_name): a letter or digit as itself,
// punctuation and the named keys by their X keysym names.
QString gdkKeyName(Qt::Key key, const QString& portable) {
    // Built once; keys missing from it fall through to their portable text.
    static const QHash<int, QString> names{
        {Qt::Key_Comma, QStringLiteral("comma")},
        {Qt::Key_Period, QStringLiteral("period")},
        {Qt::Key_Plus, QStringLiteral("plus")},
        {Qt::Key_Minus, QStringLiteral("minus")},
        {Qt::Key_Slash, QStringLiteral("slash")},
        {Qt::Key_Backslash, QStringLiteral("backslash")},
        {Qt::Key_Semicolon, QStringLiteral("semicolon")},
        {Qt::Key_Apostrophe, QStringLiteral("apostrophe")},
        {Qt::Key_QuoteLeft, QStringLiteral("grave")},
        {Qt::Key_Equal, QStringLiteral("equal")},
        {Qt::Key_BracketLeft, QStringLiteral("bracketleft")},
        {Qt::Key_BracketRight, QStringLiteral("bracketright")},
        {Qt::Key_Space, QStringLiteral("space")},
        {Qt::Key_Escape, QStringLiteral("Escape")},
        {Qt::Key_Return, QStringLiteral("Return")},
        {Qt::Key_Enter, QStringLiteral("KP_Enter")},
        {Qt::Key_Tab, QStringLiteral("Tab")},
        {Qt::Key_Backspace, QStringLiteral("BackSpace")},
        {Qt::Key_Delete, QStringLiteral("Delete")},
        {Qt::Key_Insert, QStringLiteral("Insert")},
        {Qt::Key_PageUp, QStringLiteral("Page_Up")},
        {Qt::Key_PageDown, QStringLiteral("Page_Down")},
    };
    if (const auto it = names.constFind(int(key)); it != names.constEnd())
        return *it;
    // A single character is lowercased, so Qt::Key_A, whose portable text is "A", gives "a";
    // longer names pass unchanged.
    return portable.size() == 1 ? portable.toLower() : portable;
}

// The key as libdbusmenu-qt reads it back: tokens joined with "+" into a portable key sequence, with
// only "plus" and "minus" named (a bare "+" or "-" would read as a separator).
QString qtKeyName(const QString& portable) {
    // Only "+" and "-" are renamed; for example Qt::Key_Comma stays ",", and "A" becomes "a".
    if (portable == QLatin1String("+"))
        return QStringLiteral("plus");
    if (portable == QLatin1String("-"))
        return QStringLiteral("minus");
    return portable.size() == 1 ? portable.toLower() : portable;
}

// One token list per combination of the sequence: Ctrl+K, Ctrl+C gives
// [["Control","k"],["Control","c"]].
DBusMenuShortcut shortcut(const QKeySequence& sequence, ShortcutKeyNames names) {
    DBusMenuShortcut result;
    for (int i = 0; i < sequence.count(); ++i)
        result << dbusMenuShortcutKeys(sequence[i], names);
    return result;
}

QVariantMap itemProperties(const QAction& action, ShortcutKeyNames names) {
    QVariantMap properties;
    // A separator carries only its type, with no label, state or shortcut.
    if (action.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), dbusMenuLabel(action.text()));
    // "enabled" is written only as false, so an enabled item carries no such key.
    if (!action.isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (action.isCheckable()) {
        const QActionGroup* group = action.actionGroup();
        // Radio only when the group excludes (Exclusive or ExclusiveOptional); a checkable action
        // outside a group, or in a group with policy None, is a checkmark.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        properties.insert(QStringLiteral("toggle-type"),
                          radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        // The state is sent as an int, 1 for checked and 0 otherwise.
        properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (action.menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (!action.shortcut().isEmpty())
        properties.insert(QStringLiteral("shortcut"),
                          QVariant::fromValue(shortcut(action.shortcut(), names)));
    return properties;
}

// Each visible action is appended before its submenu is walked, so ids follow depth-first order:
// "File" 1, its rows "Open" 2 and "Save" 3, then "Edit" 4. Invisible actions, and their submenus,
// get no id.
void addChildren(const QMenu& menu, DBusMenuItem& parent, QList<QAction*>& actions, ShortcutKeyNames names) {
    for (QAction* action : menu.actions()) {
        if (!action->isVisible())
            continue;
        actions << action;
        DBusMenuItem item;
        // Taken after the append, so the id is the action's index in `actions` plus one.
        item.id = int(actions.size());
        item.properties = itemProperties(*action, names);
        if (const QMenu* submenu = action->menu())
            addChildren(*submenu, item, actions, names);
        parent.children << item;
    }
}

// The root always has id 0 and is marked as a submenu; with a null menu it has no children.
DBusMenuItem layoutOf(const QMenu* menu, QList<QAction*>& actions, ShortcutKeyNames names) {
    DBusMenuItem root;
    root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (menu)
        addChildren(*menu, root, actions, names);
    return root;
}

// Depth-first search; the pointer is into the given tree and lasts only as long as that tree is
// unchanged.
const DBusMenuItem* findItem(const DBusMenuItem& item, int id) {
    if (item.id == id)
        return &item;
    for (const DBusMenuItem& child : item.children)
        if (const DBusMenuItem* found = findItem(child, id))
            return found;
    return nullptr;
}

QVariantMap filtered(const QVariantMap& properties, const QStringList& names) {
    // No names means all properties; named properties that the item lacks are skipped without
    // error.
    if (names.isEmpty())
        return properties;
    QVariantMap result;
    for (const QString& name : names)
        if (const auto it = properties.constFind(name); it != properties.constEnd())
            result.insert(name, *it);
    return result;
}

// The subtree to the given depth (-1: all of it), with only the named properties (none named: all).
DBusMenuItem trimmed(const DBusMenuItem& item, int depth, const QStringList& names) {
    DBusMenuItem result;
    result.id = item.id;
    result.properties = filtered(item.properties, names);
    // Depth 0 gives the item alone and depth 1 adds its direct children; any negative depth is
    // passed on as -1, so it never reaches 0.
    if (depth != 0)
        for (const DBusMenuItem& child : item.children)
            result.children << trimmed(child, depth < 0 ? -1 : depth - 1, names);
    return result;
}

// Flattens the tree in pre-order, root first.
void collect(const DBusMenuItem& item, const QStringList& names, DBusMenuItemPropertiesList& out) {
    out << DBusMenuItemProperties{item.id, filtered(item.properties, names)};
    for (const DBusMenuItem& child : item.children)
        collect(child, names, out);
}

const QString unknownIdError = QStringLiteral("com.canonical.dbusmenu.Error.UnknownId");

} // namespace

// The menu's D-Bus face.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // Parented to the exporter, so it is destroyed with it; the exporter's layoutUpdated goes out
    // as the bus signal LayoutUpdated.
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter)
        : QDBusAbstractAdaptor(exporter), m_exporter(exporter) {
        connect(exporter, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                     : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // The reply is the revision plus the trimmed layout in the out parameter. After sendErrorReply
    // the error is the reply and the 0 returned is dropped.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   platform::linuxdesktop::DBusMenuItem& layout) {
        const DBusMenuItem* item = findItem(m_exporter->m_layout, parentId);
        if (!item) {
            m_exporter->sendErrorReply(unknownIdError, QStringLiteral("No menu item %1").arg(parentId));
            return 0;
        }
        layout = trimmed(*item, recursionDepth, propertyNames);
        return m_exporter->m_revision;
    }

    QList<platform::linuxdesktop::DBusMenuItemProperties>
    GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        DBusMenuItemPropertiesList result;
        // An empty id list asks for every item, root included.
        if (ids.isEmpty()) {
            collect(m_exporter->m_layout, propertyNames, result);
            return result;
        }
        // Ids the menu no longer has are left out, as the protocol allows.
        for (const int id : ids)
            if (const DBusMenuItem* item = findItem(m_exporter->m_layout, id))
                result << DBusMenuItemProperties{id, filtered(item->properties, propertyNames)};
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        const DBusMenuItem* item = findItem(m_exporter->m_layout, id);
        if (!item) {
            m_exporter->sendErrorReply(unknownIdError, QStringLiteral("No menu item %1").arg(id));
            return QDBusVariant(QVariant(0));
        }
        // A property the item lacks comes back as an invalid QVariant, which is answered with
        // InvalidArgs.
        const QVariant value = item->properties.value(name);
        if (!value.isValid()) {
            m_exporter->sendErrorReply(QDBusError::InvalidArgs,
                                       QStringLiteral("Menu item %1 has no %2").arg(id).arg(name));
            return QDBusVariant(QVariant(0));
        }
        return QDBusVariant(value);
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (!findItem(m_exporter->m_layout, id)) {
            m_exporter->sendErrorReply(unknownIdError, QStringLiteral("No menu item %1").arg(id));
            return;
        }
        handle(id, eventId);
    }

    // Returns the ids that were not found. The error reply is sent only when every event missed,
    // so for ids 2 and 99, item 2 is handled and [99] is returned; an empty list is no error.
    QList<int> EventGroup(const QList<platform::linuxdesktop::DBusMenuEvent>& events) {
        QList<int> idErrors;
        for (const DBusMenuEvent& event : events) {
            if (findItem(m_exporter->m_layout, event.id))
                handle(event.id, event.eventId);
            else
                idErrors << event.id;
        }
        if (!events.isEmpty() && idErrors.size() == events.size())
            m_exporter->sendErrorReply(unknownIdError, QStringLiteral("None of the menu items exist"));
        return idErrors;
    }

    bool AboutToShow(int id) {
        if (!findItem(m_exporter->m_layout, id)) {
            m_exporter->sendErrorReply(unknownIdError, QStringLiteral("No menu item %1").arg(id));
            return false;
        }
        // Only opening the root emits aboutToShow, and it is emitted before refresh, so its slots
        // run before the menu is rebuilt.
        if (id == 0)
            emit m_exporter->aboutToShow();
        // True tells the host that the layout changed.
        return m_exporter->refresh();
    }

    // One refresh serves the whole group. If the layout changed, every id that was found is
    // returned as needing an update; if it did not, none is.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updatesNeeded;
        bool opensRoot = false;
        for (const int id : ids) {
            if (!findItem(m_exporter->m_layout, id))
                idErrors << id;
            else if (id == 0)
                opensRoot = true;
        }
        if (opensRoot)
            emit m_exporter->aboutToShow();
        if (m_exporter->refresh())
            for (const int id : ids)
                if (!idErrors.contains(id))
                    updatesNeeded << id;
        return updatesNeeded;
    }

signals:
    void ItemsPropertiesUpdated(const QList<platform::linuxdesktop::DBusMenuItemProperties>& updatedProps,
                                const QList<platform::linuxdesktop::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void handle(int id, const QString& eventId) {
        // "opened", "closed" and "hovered" need no answer; only a click acts.
        if (eventId != QLatin1String("clicked"))
            return;
        // Held in a QPointer and copied into the lambda, so an action deleted in the meantime, for
        // example with a replaced menu, is skipped.
        QPointer<QAction> action = m_exporter->action(id);
        // Submenu headers, separators and disabled actions do nothing when clicked.
        if (!action || action->menu() || action->isSeparator() || !action->isEnabled())
            return;
        // After the reply: the action may open a window or a nested event loop.
        QMetaObject::invokeMethod(
            m_exporter,
            [action] {
                if (action)
                    action->trigger();
            },
            Qt::QueuedConnection);
    }

    // The adaptor's parent, so it outlives every call the adaptor handles.
    DBusMenuExporter* m_exporter;
};

// "&Open" gives "_Open", "Save && Quit" gives "Save & Quit", "a_b" gives "a__b"; a trailing "&"
// has nothing after it and is copied as it is.
QString dbusMenuLabel(const QString& text) {
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else if (c == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
            label += text.at(i) == QLatin1Char('&') ? QStringLiteral("&") : QStringLiteral("_") + text.at(i);
        } else {
            label += c;
        }
    }
    return label;
}

DBusMenuItem dbusMenuLayout(const QMenu& menu, ShortcutKeyNames names) {
    // The action list is needed only while building and is dropped.
    QList<QAction*> actions;
    return layoutOf(&menu, actions, names);
}

QStringList dbusMenuShortcutKeys(QKeyCombination combination, ShortcutKeyNames names) {
    QStringList keys;
    // Modifiers always come in the order Control, Alt, Shift, Super; no other modifier is sent.
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers.testFlag(Qt::ControlModifier))
        keys << QStringLiteral("Control");
    if (modifiers.testFlag(Qt::AltModifier))
        keys << QStringLiteral("Alt");
    if (modifiers.testFlag(Qt::ShiftModifier))
        keys << QStringLiteral("Shift");
    if (modifiers.testFlag(Qt::MetaModifier))
        keys << QStringLiteral("Super");
    const QString portable = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    // Ctrl+Shift+comma gives ["Control","Shift","comma"] for gdk and ["Control","Shift",","] for
    // qt.
    keys << (names == ShortcutKeyNames::gdk ? gdkKeyName(combination.key(), portable) : qtKeyName(portable));
    return keys;
}

ShortcutKeyNames shortcutKeyNamesForHost(const QString& watcherProcessName) {
    // Plasma's watcher (kded) and its panel, and LXQt's panel, draw menus with libdbusmenu-qt.
    static const QStringList qtHosts{QStringLiteral("plasmashell"), QStringLiteral("kded5"),
                                     QStringLiteral("kded6"), QStringLiteral("lxqt-panel")};
    // Any other process name gets the gdk form.
    return qtHosts.contains(watcherProcessName) ? ShortcutKeyNames::qt : ShortcutKeyNames::gdk;
}

DBusMenuExporter::DBusMenuExporter(const QDBusConnection& bus, std::function<std::unique_ptr<QMenu>()> build)
    : m_bus(bus), m_build(std::move(build)) {
    // Registered before any marshalling, including the refresh below; the nested children and the
    // shortcut lists depend on it.
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<DBusMenuShortcut>();
    // The adaptor exists and the first layout is built before the object is registered, so the
    // first call finds both. The default m_layout has no root properties, so this first refresh
    // always differs from it and takes the revision from 1 to 2.
    new DBusMenuAdaptor(this);
    refresh();
    m_bus.registerObject(QLatin1String(dbusMenuPath), this, QDBusConnection::ExportAdaptors);
}

DBusMenuExporter::~DBusMenuExporter() {
    m_bus.unregisterObject(QLatin1String(dbusMenuPath));
}

bool DBusMenuExporter::refresh() {
    // With no builder the menu is null and the layout is the bare root.
    std::unique_ptr<QMenu> menu = m_build ? m_build() : nullptr;
    QList<QAction*> actions;
    DBusMenuItem layout = layoutOf(menu.get(), actions, m_shortcutKeyNames);
    // A click being handled may still run in the old menu's actions.
    if (m_menu)
        m_menu.release()->deleteLater();
    m_menu = std::move(menu);
    m_actions = actions;
    // The defaulted == compares the whole tree; when it is unchanged, the revision and the signals
    // stay as they are.
    if (layout == m_layout)
        return false;
    m_layout = std::move(layout);
    ++m_revision;
    // Parent 0 tells the host to reload from the root.
    emit layoutUpdated(m_revision, 0);
    return true;
}

void DBusMenuExporter::setShortcutKeyNames(ShortcutKeyNames names) {
    // The same names change nothing, so no rebuild.
    if (names == m_shortcutKeyNames)
        return;
    m_shortcutKeyNames = names;
    refresh();
}

QAction* DBusMenuExporter::action(int id) const {
    // Ids start at 1, so 0 (the root), negative ids and ids past the end give null.
    if (id < 1 || id > m_actions.size())
        return nullptr;
    return m_actions.at(id - 1);
}

} // namespace platform::linuxdesktop

#include "LinuxDBusMenu.moc"
