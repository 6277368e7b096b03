#include "platform/desktop/linux/LinuxStatusNotifierItem.h"

#include "platform/desktop/linux/LinuxDBusMenu.h"
#include "platform/desktop/linux/LinuxDesktopDrawing.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaType>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtEndian>
#include <array>
#include <functional>
#include <unistd.h>

namespace platform::linuxdesktop::sni {

// One icon image as the protocol sends it: ARGB32 pixels in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using PixmapList = QList<Pixmap>;

struct ToolTip {
    QString iconName;
    PixmapList pixmaps;
    QString title;
    QString description;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Pixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Pixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

} // namespace platform::linuxdesktop::sni

Q_DECLARE_METATYPE(platform::linuxdesktop::sni::Pixmap)
Q_DECLARE_METATYPE(platform::linuxdesktop::sni::PixmapList)
Q_DECLARE_METATYPE(platform::linuxdesktop::sni::ToolTip)

namespace platform::linuxdesktop {

namespace {

sni::PixmapList toPixmaps(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    sni::Pixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return {pixmap};
}

class LinuxStatusNotifierItem;

// The item's D-Bus face; the properties read the item's current state.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(platform::linuxdesktop::sni::PixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(platform::linuxdesktop::sni::PixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(platform::linuxdesktop::sni::PixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(platform::linuxdesktop::sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ label)

public:
    explicit StatusNotifierItemAdaptor(QObject* item) : QDBusAbstractAdaptor(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const {
        const QString name = QCoreApplication::applicationName();
        return name.isEmpty() ? QStringLiteral("corvane") : name.toLower();
    }
    QString title() const {
        const QString name = QCoreApplication::applicationName();
        return name.isEmpty() ? QStringLiteral("Corvane") : name;
    }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    sni::PixmapList noPixmaps() const { return {}; }
    sni::PixmapList iconPixmap() const { return pixmaps; }
    sni::ToolTip toolTip() const { return {QString(), {}, toolTipText, QString()}; }
    // A left click opens the popover; the menu is exported for a right click, and also popped up by
    // the item itself on ContextMenu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const {
        return QDBusObjectPath(QLatin1String(exportsMenu ? dbusMenuPath : "/NO_DBUSMENU"));
    }
    QString label() const { return labelText; }

    sni::PixmapList pixmaps;
    QString toolTipText;
    QString labelText;
    bool exportsMenu = false;

    // Told of every click; the host's call returns before it runs (see the item).
    std::function<void(StatusItemEvent::Type type, QPoint at)> onClick;

public slots:
    void Activate(int x, int y) { click(StatusItemEvent::Type::leftMouseUp, QPoint(x, y)); }
    void ContextMenu(int x, int y) { click(StatusItemEvent::Type::rightMouseUp, QPoint(x, y)); }
    // A middle click and the wheel mean nothing to the item.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    void click(StatusItemEvent::Type type, QPoint at) {
        // Handled at the next turn, after the host has its answer: the menu runs a loop of its own
        // until it closes.
        QMetaObject::invokeMethod(
            this,
            [this, type, at] {
                if (onClick)
                    onClick(type, at);
            },
            Qt::QueuedConnection);
    }
};

class LinuxStatusNotifierItem final : public StatusItem {
public:
    LinuxStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                            std::function<bool()> hostShowsLabels, std::function<QColor()> tint)
        : m_bus(bus), m_length(length), m_askHostShowsLabels(std::move(hostShowsLabels)),
          m_tint(std::move(tint)), m_hostShowsLabels(m_askHostShowsLabels ? m_askHostShowsLabels() : true) {
        qDBusRegisterMetaType<sni::Pixmap>();
        qDBusRegisterMetaType<sni::PixmapList>();
        qDBusRegisterMetaType<sni::ToolTip>();
        static int itemsMade = 0;
        m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++itemsMade);

        m_adaptor = new StatusNotifierItemAdaptor(this);
        m_adaptor->onClick = [this](StatusItemEvent::Type type, QPoint at) { onClicked(type, at); };
        m_bus.registerObject(QLatin1String(statusNotifierItemPath), this, QDBusConnection::ExportAdaptors);
        m_bus.registerService(m_service);

        auto* watcher = new QDBusServiceWatcher(QLatin1String(statusNotifierWatcherService), m_bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // Another panel may have taken over, with its own way of showing labels.
            if (m_askHostShowsLabels)
                m_hostShowsLabels = m_askHostShowsLabels();
            followHostsShortcutKeys();
            publish();
            registerWithWatcher();
        });
        if (QCoreApplication* application = QCoreApplication::instance())
            application->installEventFilter(this);

        followHostsShortcutKeys();
        publish();
        registerWithWatcher();
    }

    ~LinuxStatusNotifierItem() override {
        m_menu.reset();
        m_bus.unregisterObject(QLatin1String(statusNotifierItemPath));
        m_bus.unregisterService(m_service);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new desktop theme changes the template's tint.
        if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
            publish();
        return StatusItem::eventFilter(watched, event);
    }

    bool hasButton() const override { return true; }
    void setLength(StatusItemLength length) override {
        m_length = length;
        publish();
    }
    StatusItemLength length() const override { return m_length; }
    void setImage(const QImage& image, bool isTemplate) override {
        m_image = image;
        m_isTemplate = isTemplate;
        publish();
    }
    void setOverlayImage(const QImage& overlay) override {
        m_overlay = overlay;
        publish();
    }
    void setToolTip(const QString& text) override {
        if (text == m_adaptor->toolTipText)
            return;
        m_adaptor->toolTipText = text;
        emit m_adaptor->NewToolTip();
    }
    void setLabel(const std::optional<StatusItemLabel>& label) override {
        m_label = label;
        publish();
    }

    // The host draws the item at its own size and reports no geometry: a square of the panel's
    // usual thickness at the last click stands in for the button. Before any click (the popover
    // opened from elsewhere) it is the screen's top right corner, where most hosts put their items.
    QRectF buttonBounds() const override { return QRectF(0, 0, thickness, thickness); }
    std::optional<QRectF> buttonFrameOnScreen() const override {
        if (m_lastClick)
            return QRectF(QPointF(m_lastClick->x() - thickness / 2, m_lastClick->y() - thickness / 2),
                          QSizeF(thickness, thickness));
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        const QRect available = screen->availableGeometry();
        return QRectF(available.right() - 2 * thickness, available.top() - thickness, thickness, thickness);
    }
    void popUpMenu(QMenu& menu) override { menu.exec(m_lastClick.value_or(QCursor::pos())); }
    void setMenuBuilder(std::function<std::unique_ptr<QMenu>()> build) override {
        m_menu.reset();
        m_adaptor->exportsMenu = bool(build);
        if (!build)
            return;
        m_menu = std::make_unique<DBusMenuExporter>(m_bus, std::move(build));
        m_menu->setShortcutKeyNames(m_shortcutKeyNames);
        connect(m_menu.get(), &DBusMenuExporter::aboutToShow, this, &StatusItem::menuAboutToShow);
    }
    void menuChanged() override {
        if (m_menu)
            m_menu->refresh();
    }

    QString serviceName() const { return m_service; }

private:
    static constexpr double thickness = 22;
    // Waits before each further registration attempt: about 12 s in all.
    static constexpr std::array<int, 7> registrationRetryDelaysMs{100, 200, 400, 800, 1600, 3200, 6400};

    // The menu's shortcuts spelt for the toolkit of the host in front of us (told by its watcher).
    void followHostsShortcutKeys() {
        m_shortcutKeyNames = shortcutKeyNamesForHost(statusNotifierWatcherProcess(m_bus));
        if (m_menu)
            m_menu->setShortcutKeyNames(m_shortcutKeyNames);
    }

    // A new round of attempts: a watcher appeared (or came back).
    void registerWithWatcher() {
        ++m_registration;
        attemptRegistration(m_registration, 0);
    }

    void attemptRegistration(int round, int attempt) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(statusNotifierWatcherService), QLatin1String(statusNotifierWatcherPath),
            QLatin1String(statusNotifierWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
        call << m_service;
        auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, round, attempt] {
            pending->deleteLater();
            if (round != m_registration || !pending->isError())
                return;
            // Without a watcher there is no host to show the item; the next watcher registers it.
            const QDBusError error = pending->error();
            if (error.type() == QDBusError::ServiceUnknown ||
                error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                return;
            // A watcher that has just taken its name may not serve its object yet (UnknownObject),
            // or may be busy starting: it is asked again a little later, a few times.
            if (attempt >= int(registrationRetryDelaysMs.size()))
                return;
            QTimer::singleShot(registrationRetryDelaysMs[size_t(attempt)], this, [this, round, attempt] {
                if (round == m_registration)
                    attemptRegistration(round, attempt + 1);
            });
        });
    }

    void onClicked(StatusItemEvent::Type type, QPoint at) {
        // Some hosts send (0, 0) for "no position"; the pointer is then the best anchor.
        m_lastClick = at.isNull() ? QCursor::pos() : at;
        StatusItemEvent event;
        event.type = type;
        event.controlKey = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
        emit activated(event);
    }

    // Works out what the host is to show, and tells it what changed.
    void publish() {
        const QColor tint = m_tint ? m_tint() : QGuiApplication::palette().color(QPalette::WindowText);
        QImage icon;
        QString label;
        if (m_label && m_length == StatusItemLength::variable) {
            if (m_hostShowsLabels) {
                icon = composeStatusImage(m_label->symbol, true, tint, m_label->symbolOverlay);
                label = m_label->text;
            } else {
                icon = m_label->squareImage;
            }
        } else {
            icon = composeStatusImage(m_image, m_isTemplate, tint, m_overlay);
        }
        if (icon != m_icon) {
            m_icon = icon;
            m_adaptor->pixmaps = toPixmaps(icon);
            emit m_adaptor->NewIcon();
        }
        if (label != m_adaptor->labelText) {
            m_adaptor->labelText = label;
            emit m_adaptor->XAyatanaNewLabel(label, label);
            // Some hosts follow the standard property signal rather than the label's own.
            QDBusMessage changed = QDBusMessage::createSignal(
                QLatin1String(statusNotifierItemPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"));
            changed << QLatin1String(statusNotifierItemInterface)
                    << QVariantMap{{QStringLiteral("XAyatanaLabel"), label},
                                   {QStringLiteral("XAyatanaLabelGuide"), label}}
                    << QStringList();
            m_bus.send(changed);
        }
    }

    QDBusConnection m_bus;
    QString m_service;
    StatusNotifierItemAdaptor* m_adaptor = nullptr;
    StatusItemLength m_length;
    std::function<bool()> m_askHostShowsLabels;
    std::function<QColor()> m_tint;
    bool m_hostShowsLabels;
    std::unique_ptr<DBusMenuExporter> m_menu;
    ShortcutKeyNames m_shortcutKeyNames = ShortcutKeyNames::gdk;
    QImage m_image;
    bool m_isTemplate = false;
    QImage m_overlay;
    std::optional<StatusItemLabel> m_label;
    QImage m_icon;
    std::optional<QPoint> m_lastClick;
    int m_registration = 0;
};

} // namespace

bool statusNotifierWatcherRuns(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (!bus.interface()->isServiceRegistered(QLatin1String(statusNotifierWatcherService)).value())
        return false;
    // A watcher with no host draws nothing (a panel without its tray applet); an XEmbed tray may.
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(statusNotifierWatcherService), QLatin1String(statusNotifierWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(statusNotifierWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = QDBusConnection(bus).call(get, QDBus::BlockWithGui, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return true; // a watcher that does not say is taken at its word
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool statusNotifierHostDrawsLabels(const QString& watcherProcessName, const QByteArray& currentDesktop) {
    // Hosts known by the process that serves the watcher: Plasma's (kded, plasmashell), xfce4-panel's
    // tray plugin (in the panel, or in its plugin wrapper, which names itself "panel-2-systray"),
    // LXQt's panel and snixembed (which hands items on to an XEmbed tray) draw icons only; GNOME
    // Shell's extension and the Ayatana services write the label.
    static const QStringList iconOnly{QStringLiteral("kded5"),       QStringLiteral("kded6"),
                                      QStringLiteral("plasmashell"), QStringLiteral("xfce4-panel"),
                                      QStringLiteral("wrapper-2.0"), QStringLiteral("lxqt-panel"),
                                      QStringLiteral("snixembed")};
    static const QRegularExpression xfcePlugin(QStringLiteral("^panel-[0-9]+-systray$"));
    if (iconOnly.contains(watcherProcessName) || xfcePlugin.match(watcherProcessName).hasMatch())
        return false;
    if (watcherProcessName == QLatin1String("gnome-shell") ||
        watcherProcessName.contains(QLatin1String("ayatana")))
        return true;
    // Otherwise the desktop's name: a watcher of its own (a session service) may serve its panel.
    for (const QByteArray& desktop : currentDesktop.split(':')) {
        const QByteArray name = desktop.trimmed().toUpper();
        if (name == "KDE" || name == "XFCE" || name == "LXQT")
            return false;
    }
    return true;
}

QString statusNotifierWatcherProcess(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return {};
    const QDBusReply<uint> pid = bus.interface()->servicePid(QLatin1String(statusNotifierWatcherService));
    if (!pid.isValid())
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

bool statusNotifierHostShowsLabels(const QDBusConnection& bus) {
    return statusNotifierHostDrawsLabels(statusNotifierWatcherProcess(bus), qgetenv("XDG_CURRENT_DESKTOP"));
}

std::unique_ptr<StatusItem> makeStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                                                   std::function<bool()> hostShowsLabels,
                                                   std::function<QColor()> tint) {
    return std::make_unique<LinuxStatusNotifierItem>(bus, length, std::move(hostShowsLabels),
                                                     std::move(tint));
}

std::unique_ptr<StatusItem> makeStatusNotifierItem(const QDBusConnection& bus, StatusItemLength length,
                                                   bool hostShowsLabels) {
    return makeStatusNotifierItem(bus, length, [hostShowsLabels] { return hostShowsLabels; }, {});
}

} // namespace platform::linuxdesktop

#include "LinuxStatusNotifierItem.moc"
