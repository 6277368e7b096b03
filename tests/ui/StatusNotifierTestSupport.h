#pragma once

#include "platform/desktop/linux/LinuxDBusMenu.h"
#include "platform/desktop/linux/LinuxDesktopDrawing.h"
#include "platform/desktop/linux/LinuxStatusArea.h"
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

// A bus daemon of the tests' own, and a watcher and a host on it, for the StatusNotifierItem tests.
namespace snitest {

using namespace platform::linuxdesktop;

inline const QString itemInterface = QString::fromLatin1(statusNotifierItemInterface);
inline const QString itemPath = QString::fromLatin1(statusNotifierItemPath);

// A bus daemon of the test's own, so nothing reaches the desktop's session bus.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        // The daemon prints its address once it listens.
        while (m_daemon.waitForReadyRead(30000)) {
            m_address.append(QString::fromUtf8(m_daemon.readAllStandardOutput()));
            if (m_address.contains(QLatin1Char('\n')))
                break;
        }
        m_address = m_address.trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    bool isRunning() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// The desktop's side: the watcher that items register with.
class FakeWatcher final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit FakeWatcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool hostRegistered() const { return hasHost; }
    bool hasHost = true;
    int protocolVersion() const { return 0; }
    QStringList registered;
    QStringList senders;
    // Refuses this many registrations as a watcher does whose object is not served yet.
    int refusals = 0;
    int refused = 0;
    QDBusConnection* bus = nullptr;

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        if (refusals > 0 && bus) {
            --refusals;
            ++refused;
            message.setDelayedReply(true);
            bus->send(message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("No such object")));
            return;
        }
        registered << service;
        senders << message.service();
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierHostRegistered();
};

// Reads the item's properties and follows its signals as a host does.
class Host : public QObject {
    Q_OBJECT
public:
    Host(QDBusConnection bus, QString service) : m_bus(std::move(bus)), m_service(std::move(service)) {
        for (const char* name : {"NewIcon", "NewToolTip"})
            m_bus.connect(m_service, itemPath, itemInterface, QLatin1String(name), this,
                          SLOT(onNewSomething()));
        m_bus.connect(m_service, itemPath, itemInterface, QStringLiteral("XAyatanaNewLabel"), this,
                      SLOT(onNewLabel(QString, QString)));
    }

    QVariant property(const QString& name) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << itemInterface << name;
        // The item lives in this process: the call must keep the event loop turning.
        const QDBusMessage reply = m_bus.call(get, QDBus::BlockWithGui);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // The first image of IconPixmap, decoded from its network byte order.
    QImage iconPixmap() {
        const QVariant value = property(QStringLiteral("IconPixmap"));
        const QDBusArgument argument = value.value<QDBusArgument>();
        QImage image;
        argument.beginArray();
        if (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
            image = QImage(width, height, QImage::Format_ARGB32);
            const auto* in = reinterpret_cast<const quint32*>(bytes.constData());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.setPixel(x, y, qFromBigEndian(in[y * width + x]));
        }
        while (!argument.atEnd()) {
            argument.beginStructure();
            argument.endStructure();
        }
        argument.endArray();
        return image;
    }

    QString toolTipTitle() {
        const QDBusArgument argument = property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString iconName, title, description;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            argument.beginStructure();
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> description;
        argument.endStructure();
        return title;
    }

    // Method calls as the host makes them; the item answers before it handles the click.
    void call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(m_service, itemPath, itemInterface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message, QDBus::BlockWithGui);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << " " << reply.errorMessage().toStdString();
    }

    QStringList labels;
    int otherSignals = 0;

public slots:
    void onNewLabel(const QString& label, const QString&) { labels << label; }
    void onNewSomething() { ++otherSignals; }

private:
    QDBusConnection m_bus;
    QString m_service;
};

inline QImage filled(const QSize& size, const QColor& color, const QRect& where) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            image.setPixelColor(x, y, color);
    return image;
}

inline platform::StatusItemLabel labelled(const QString& text) {
    platform::StatusItemLabel label;
    label.text = text;
    label.symbol = filled(QSize(22, 22), Qt::black, QRect(2, 2, 4, 4));
    label.symbolOverlay = filled(QSize(22, 22), QColor(52, 199, 89), QRect(15, 15, 4, 4));
    label.squareImage = filled(QSize(22, 22), QColor(0, 122, 255), QRect(0, 4, 22, 14));
    return label;
}

struct SniSetup {
    PrivateBus bus;
    QDBusConnection watcherBus = bus.connect(QStringLiteral("sni-watcher"));
    QDBusConnection itemBus = bus.connect(QStringLiteral("sni-item"));
    QDBusConnection hostBus = bus.connect(QStringLiteral("sni-host"));
    QObject watcherObject;
    FakeWatcher* watcher = new FakeWatcher(&watcherObject);

    void startWatcher() {
        watcher->bus = &watcherBus;
        watcherBus.registerObject(QString::fromLatin1(statusNotifierWatcherPath), &watcherObject,
                                  QDBusConnection::ExportAdaptors);
        ASSERT_TRUE(watcherBus.registerService(QString::fromLatin1(statusNotifierWatcherService)));
    }
    bool waitForRegistrations(int count) {
        return QTest::qWaitFor([&] { return watcher->registered.size() >= count; }, 30000);
    }
};

} // namespace snitest

#define SKIP_WITHOUT_BUS(setup)                                                                              \
    if (!(setup).bus.isRunning())                                                                            \
    GTEST_SKIP() << "dbus-daemon is not installed or did not start"
