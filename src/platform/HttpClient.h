#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace platform {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{60000};
    bool followRedirects = true;
    // Skip every cache, local and in between.
    bool bypassCaches = false;
};

// Why a transfer brought no usable answer. An HTTP error status is an answer, not one of these.
struct HttpFailure {
    enum class Kind {
        timedOut,  // nothing moved for the request's time-out
        transfer,  // connection refused, DNS, TLS, a reset, ...
        abandoned, // the client went away without completing the request
    };
    Kind kind = Kind::transfer;
    QString description;
    bool operator==(const HttpFailure&) const = default;
};

struct HttpResponse {
    // Absent when the answer was not an HTTP response.
    std::optional<int> status;
    QByteArray body;
    // Set when the transfer failed.
    std::optional<HttpFailure> failure;
};

// An HTTP(S) client. The completion runs on a background thread owned by the client; calls may come
// from any thread and never wait for the network.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual void send(HttpRequest request, std::function<void(HttpResponse)> completion) = 0;
};

} // namespace platform
