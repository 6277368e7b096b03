#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;

// One Corvane per user session. The first launch holds a lock on a file in the user's runtime
// directory and listens on a local socket beside it; a later launch finds the lock taken, asks the
// running instance over the socket to open its dashboard, and ends. The kernel drops the lock when
// its holder dies, so a crashed instance never blocks the next launch.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        // No other instance runs; this one goes on and should `listen()`.
        primary,
        // The running instance took the request; this launch is done.
        handedOver,
        // Another instance holds the lock but did not answer in time.
        unanswered,
        // The lock could not be taken or inspected (an unwritable runtime directory).
        failed,
    };

    // `directory` holds the lock and the socket; `patience` bounds how long a later launch tries
    // to reach the running instance (which may still be starting up).
    explicit SingleInstance(QString directory, std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR, or Qt's private per-user fallback when it is not set.
    static QString defaultDirectory();

    // Blocks for at most the patience; needs no event loop.
    Claim claim();
    // Serves later launches (after a `primary` claim); false when the socket cannot be opened.
    bool listen();
    // Drops the socket and the lock (the process is about to end without running destructors).
    void release();

    QString socketPath() const;
    QString lockPath() const;

    static inline const QByteArray openDashboardRequest = QByteArrayLiteral("open-dashboard\n");
    static inline const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

signals:
    // A later launch asked for the dashboard.
    void dashboardRequested();

private:
    void serve();

    QString m_directory;
    std::chrono::milliseconds m_patience;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
};
