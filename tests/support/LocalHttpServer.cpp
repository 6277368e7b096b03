#include "support/LocalHttpServer.h"

#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <stdexcept>

namespace testsupport {

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

const TestCertificate& TestCertificate::get() {
    static const TestCertificate cert = [] {
        QTemporaryDir dir;
        const QString key = dir.filePath("key.pem");
        const QString crt = dir.filePath("cert.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", key, "-out", crt, "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a test certificate");
        QFile kf(key), cf(crt);
        kf.open(QIODevice::ReadOnly);
        cf.open(QIODevice::ReadOnly);
        TestCertificate c;
        c.key = QSslKey(kf.readAll(), QSsl::Ec);
        c.certificate = QSslCertificate(cf.readAll());
        return c;
    }();
    return cert;
}

LocalHttpServer::LocalHttpServer(Mode mode, QObject* parent) : QObject(parent), m_mode(mode) {
    if (m_mode == Mode::Tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(TestCertificate::get().certificate);
        config.setPrivateKey(TestCertificate::get().key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        connect(server.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
            while (auto* s = m_server->nextPendingConnection())
                handleConnection(s);
        });
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            while (auto* s = m_server->nextPendingConnection())
                handleConnection(s);
        });
    }
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen() {
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 LocalHttpServer::port() const {
    return m_server->serverPort();
}

QString LocalHttpServer::hostAndPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void LocalHttpServer::handleConnection(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            RecordedRequest request;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    contentLength = value.toLongLong();
            }
            if (buffer->size() < headerEnd + 4 + contentLength)
                return;
            request.body = buffer->mid(headerEnd + 4, contentLength);
            buffer->remove(0, headerEnd + 4 + contentLength);
            m_requests.push_back(request);

            const CannedResponse response = handler(request);
            if (response.dropConnection) {
                socket->abort();
                return;
            }
            QByteArray out =
                "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
            for (const auto& [k, v] : response.headers)
                out += k + ": " + v + "\r\n";
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            out += response.body;
            socket->write(out);
            socket->disconnectFromHost();
        }
    });
}

quint16 closedLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace testsupport
