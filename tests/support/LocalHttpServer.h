#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

struct CannedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Read the whole request, then close the connection without answering.
    bool dropConnection = false;
};

// A certificate for 127.0.0.1 made for this test process and trusted only by clients given it.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static const TestCertificate& get();
};

// A small HTTP/1.1 server on 127.0.0.1 (plain or TLS) that records requests and answers through a
// handler. Runs on the thread that created it; tests spin the event loop while waiting.
class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Mode { Plain, Tls };
    explicit LocalHttpServer(Mode mode = Mode::Plain, QObject* parent = nullptr);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const;
    QString hostAndPort() const;

    std::function<CannedResponse(const RecordedRequest&)> handler = [](const RecordedRequest&) {
        return CannedResponse{};
    };
    const std::vector<RecordedRequest>& requests() const { return m_requests; }

private:
    void handleConnection(QTcpSocket* socket);

    Mode m_mode;
    std::unique_ptr<QTcpServer> m_server;
    std::vector<RecordedRequest> m_requests;
};

// A port on 127.0.0.1 that nothing listens on.
quint16 closedLocalPort();

} // namespace testsupport
