#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A later launch blocks while it talks to the first one, so it runs on a thread here while the test's
// event loop serves the first instance.
SingleInstance::Claim claimWhileServing(SingleInstance& later) {
    QFuture<SingleInstance::Claim> claim = QtConcurrent::run([&later] { return later.claim(); });
    while (!claim.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return claim.result();
}

// What an instance that died leaves behind: a socket file nobody listens on.
void leaveDeadSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::listen(fd, 1);
    ::close(fd);
}

TEST(SingleInstanceTest, ALaterLaunchHandsOverAndTheFirstOpensItsDashboard) {
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy requested(&first, &SingleInstance::dashboardRequested);

    for (int launch = 0; launch < 2; ++launch) {
        SingleInstance later(runtime.path());
        EXPECT_EQ(claimWhileServing(later), SingleInstance::Claim::handedOver);
    }
    EXPECT_EQ(requested.count(), 2);

    // Once the first has gone, the next launch is the first again.
    first.release();
    SingleInstance next(runtime.path());
    EXPECT_EQ(next.claim(), SingleInstance::Claim::primary);
}

TEST(SingleInstanceTest, WhatADeadInstanceLeftBehindDoesNotBlockTheNextLaunch) {
    QTemporaryDir runtime;
    SingleInstance probe(runtime.path());
    leaveDeadSocket(probe.socketPath());
    QFile lock(probe.lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("4242\n");
    lock.close();

    SingleInstance first(runtime.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    ASSERT_TRUE(first.listen());
    SingleInstance later(runtime.path(), std::chrono::seconds(5));
    EXPECT_EQ(claimWhileServing(later), SingleInstance::Claim::handedOver);
}

TEST(SingleInstanceTest, AnInstanceThatHoldsTheLockButNeverAnswersIsReported) {
    QTemporaryDir runtime;
    SingleInstance silent(runtime.path());
    ASSERT_EQ(silent.claim(), SingleInstance::Claim::primary); // never listens
    SingleInstance later(runtime.path(), std::chrono::milliseconds(100));
    EXPECT_EQ(later.claim(), SingleInstance::Claim::unanswered);

    EXPECT_EQ(SingleInstance(runtime.path() + QStringLiteral("/missing")).claim(),
              SingleInstance::Claim::failed);
}

TEST(SingleInstanceTest, OnlyTheOpenRequestOpensTheDashboard) {
    QTemporaryDir runtime;
    SingleInstance first(runtime.path());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);
    ASSERT_TRUE(first.listen());
    QSignalSpy requested(&first, &SingleInstance::dashboardRequested);

    for (const QByteArray& request : {QByteArrayLiteral("quit\n"), QByteArray(100, 'x')}) {
        QLocalSocket client;
        client.connectToServer(first.socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(request);
        client.flush();
        // The first instance hangs up without answering.
        while (client.state() == QLocalSocket::ConnectedState)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(client.readAll(), QByteArray()) << request.constData();
    }
    EXPECT_EQ(requested.count(), 0);
}

} // namespace
