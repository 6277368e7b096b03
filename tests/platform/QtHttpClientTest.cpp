#include "platform/linux/QtHttpClient.h"

#include "support/LocalHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace {

// Collects what Qt prints while a test runs, from every thread.
class QtMessages {
public:
    QtMessages() {
        current = this;
        previous = qInstallMessageHandler(&QtMessages::handle);
    }
    ~QtMessages() {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList all() const {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (current) {
            std::lock_guard lock(current->mutex);
            current->messages << message;
        }
    }
    static inline QtMessages* current = nullptr;
    QtMessageHandler previous = nullptr;
    mutable std::mutex mutex;
    QStringList messages;
};

struct Answer {
    std::mutex mutex;
    std::optional<platform::HttpResponse> response;
    bool arrived() {
        std::lock_guard lock(mutex);
        return response.has_value();
    }
};

// A server that accepts connections and never answers.
TEST(QtHttpClientTest, ARequestThatGetsNoAnswerInTimeFailsAsATimeOut) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::vector<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = silent.nextPendingConnection())
            held.push_back(s);
    });

    QtMessages messages;
    platform::QtHttpClient client;
    auto answer = std::make_shared<Answer>();
    platform::HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/hotspot-detect.html").arg(silent.serverPort()));
    request.timeout = std::chrono::milliseconds(200);
    client.send(request, [answer](platform::HttpResponse response) {
        std::lock_guard lock(answer->mutex);
        answer->response = std::move(response);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->arrived(); }, 20000));
    EXPECT_FALSE(answer->response->status);
    EXPECT_EQ(answer->response->failure, (platform::HttpFailure{platform::HttpFailure::Kind::timedOut,
                                                                QStringLiteral("The request timed out.")}));
    EXPECT_FALSE(held.empty()) << "the request reached the server";
    for (const QString& m : messages.all())
        EXPECT_FALSE(m.contains(QStringLiteral("device not open"))) << m.toStdString();
}

} // namespace
