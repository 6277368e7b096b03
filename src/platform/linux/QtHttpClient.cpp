#include "platform/linux/QtHttpClient.h"

#include <QIODevice>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Errors of the connection, TLS, proxy or redirect handling, as opposed to an HTTP status the
// server answered with (Qt maps those to the content and server ranges, 201-299 and 401-499, and
// 400 to ProtocolInvalidOperationError).
bool isTransferFailure(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code > 0 && code < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// A request body that Qt may read only once. Qt's HTTP layer sends a request again by itself when the
// connection closes before the answer; it has to rewind the body for that, and when the body refuses,
// the request fails instead. A server that took the first copy is never sent a second one.
class SendOnceBody final : public QIODevice {
public:
    SendOnceBody(QByteArray data, QObject* parent) : QIODevice(parent), m_data(std::move(data)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 position) override {
        if (m_readFrom && position < m_offset)
            return false;
        if (position < 0 || position > qint64(m_data.size()) || !QIODevice::seek(position))
            return false;
        m_offset = position;
        return true;
    }
    bool reset() override { return seek(0); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, m_data.size() - m_offset);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + m_offset, static_cast<size_t>(n));
        m_offset += n;
        m_readFrom = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
    bool m_readFrom = false;
};

// The platform's own wording for a request that ran out of time.
const QString timedOutDescription = QStringLiteral("The request timed out.");

} // namespace

QtHttpClient::QtHttpClient(QList<QSslCertificate> extraCaCertificates)
    : m_extraCa(std::move(extraCaCertificates)) {
    m_thread.setObjectName(QStringLiteral("corvane-http"));
    m_context = new QObject;
    m_manager = new QNetworkAccessManager(m_context);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

QtHttpClient::~QtHttpClient() {
    QMetaObject::invokeMethod(
        m_context, [ctx = m_context] { delete ctx; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void QtHttpClient::send(HttpRequest request, std::function<void(HttpResponse)> completion) {
    QMetaObject::invokeMethod(
        m_context, [this, request = std::move(request), completion = std::move(completion)] {
            QNetworkRequest req(request.url);
            for (const auto& [name, value] : request.headers)
                req.setRawHeader(name, value);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                     : QNetworkRequest::ManualRedirectPolicy);
            if (request.bypassCaches) {
                req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
                req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
                req.setRawHeader("Cache-Control", "no-cache");
                req.setRawHeader("Pragma", "no-cache");
            }
            // Set for plain requests too: a redirect may lead to https.
            if (!m_extraCa.isEmpty()) {
                QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
                ssl.addCaCertificates(m_extraCa);
                req.setSslConfiguration(ssl);
            }
            QNetworkReply* reply = nullptr;
            if (request.body.isEmpty()) {
                reply = m_manager->sendCustomRequest(req, request.method);
            } else {
                req.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
                auto* body = new SendOnceBody(request.body, nullptr);
                reply = m_manager->sendCustomRequest(req, request.method, body);
                body->setParent(reply);
            }

            // The time-out counts from the last sign of progress, and is ours, so that it is told apart
            // from any other abort.
            auto* idle = new QTimer(reply);
            idle->setSingleShot(true);
            idle->setInterval(static_cast<int>(request.timeout.count()));
            auto timedOut = std::make_shared<bool>(false);
            QObject::connect(idle, &QTimer::timeout, reply, [reply, timedOut] {
                *timedOut = true;
                reply->abort();
            });
            const auto progressed = [idle] { idle->start(); };
            QObject::connect(reply, &QNetworkReply::uploadProgress, idle, progressed);
            QObject::connect(reply, &QNetworkReply::downloadProgress, idle, progressed);
            idle->start();

            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, idle, timedOut, completion] {
                idle->stop();
                HttpResponse response;
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid() && !*timedOut)
                    response.status = status.toInt();
                // An aborted reply is closed; reading it would only warn.
                if (reply->isOpen())
                    response.body = reply->readAll();
                if (*timedOut)
                    response.failure = HttpFailure{HttpFailure::Kind::timedOut, timedOutDescription};
                // An HTTP error status is an answer, not a transfer failure. A followed redirect whose
                // target then fails keeps the redirect's status, so the kind of error decides.
                else if (reply->error() != QNetworkReply::NoError &&
                         (!response.status || isTransferFailure(reply->error())))
                    response.failure = HttpFailure{HttpFailure::Kind::transfer, reply->errorString()};
                reply->deleteLater();
                completion(std::move(response));
            });
        });
}

} // namespace platform
