#pragma once

#include "platform/HttpClient.h"

#include <memory>
#include <utility>

namespace testsupport {

// Answers requests to one host and port at once, on the caller's thread, as a refused connection;
// every other request goes to the client behind it. A check whose captive-portal probes go there
// knows their answer before its speed run begins, however slowly the machine runs, so a test that
// moves the virtual clock never races the real refusal.
class RefusingProbeClient final : public platform::HttpClient {
public:
    RefusingProbeClient(QString hostAndPort, std::shared_ptr<platform::HttpClient> others)
        : m_hostAndPort(std::move(hostAndPort)), m_others(std::move(others)) {}

    void send(platform::HttpRequest request,
              std::function<void(platform::HttpResponse)> completion) override {
        if (QStringLiteral("%1:%2").arg(request.url.host()).arg(request.url.port()) != m_hostAndPort) {
            m_others->send(std::move(request), std::move(completion));
            return;
        }
        platform::HttpResponse refused;
        refused.failure = platform::HttpFailure{platform::HttpFailure::Kind::transfer,
                                                QStringLiteral("Connection refused")};
        completion(std::move(refused));
    }

private:
    QString m_hostAndPort;
    std::shared_ptr<platform::HttpClient> m_others;
};

} // namespace testsupport
