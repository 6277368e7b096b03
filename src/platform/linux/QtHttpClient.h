#pragma once

#include "platform/HttpClient.h"

#include <QList>
#include <QSslCertificate>
#include <QThread>

class QNetworkAccessManager;

namespace platform {

// HTTP(S) through Qt Network on a thread of its own, so callers on any thread never wait and the
// main thread's event loop is not needed for delivery.
class QtHttpClient final : public HttpClient {
public:
    // Extra CA certificates are trusted in addition to the system's (tests pass their own).
    explicit QtHttpClient(QList<QSslCertificate> extraCaCertificates = {});
    ~QtHttpClient() override;
    void send(HttpRequest request, std::function<void(HttpResponse)> completion) override;

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    QNetworkAccessManager* m_manager = nullptr;
    QList<QSslCertificate> m_extraCa;
};

} // namespace platform
