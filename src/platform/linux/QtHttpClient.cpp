#include "platform/linux/QtHttpClient.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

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

} // namespace

QtHttpClient::QtHttpClient(QList<QSslCertificate> extraCaCertificates) : m_extraCa(std::move(extraCaCertificates)) {
    m_thread.setObjectName(QStringLiteral("corvane-http"));
    m_context = new QObject;
    m_manager = new QNetworkAccessManager(m_context);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

QtHttpClient::~QtHttpClient() {
    QMetaObject::invokeMethod(m_context, [ctx = m_context] { delete ctx; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void QtHttpClient::send(HttpRequest request, std::function<void(HttpResponse)> completion) {
    QMetaObject::invokeMethod(m_context, [this, request = std::move(request), completion = std::move(completion)] {
        QNetworkRequest req(request.url);
        for (const auto& [name, value] : request.headers)
            req.setRawHeader(name, value);
        req.setTransferTimeout(static_cast<int>(request.timeout.count()));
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
        QNetworkReply* reply = m_manager->sendCustomRequest(req, request.method, request.body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion] {
            HttpResponse response;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid())
                response.status = status.toInt();
            response.body = reply->readAll();
            // An HTTP error status is an answer, not a transfer failure. A followed redirect whose
            // target then fails keeps the redirect's status, so the kind of error decides.
            if (reply->error() != QNetworkReply::NoError && (!response.status || isTransferFailure(reply->error())))
                response.error = reply->errorString();
            reply->deleteLater();
            completion(std::move(response));
        });
    });
}

} // namespace platform
