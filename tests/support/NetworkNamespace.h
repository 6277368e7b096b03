#pragma once

#include <QString>
#include <QStringList>
#include <thread>
#include <type_traits>

namespace testsupport {

// A network namespace of the test's own (ip netns), deleted with the object. Links, addresses, routes
// and rules made in it never touch this machine's own network, and nothing in it reaches beyond it.
class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // False (with the reason) where namespaces cannot be made, for a skip.
    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }

    // `ip -n <name> <args>`; false, with the reason in error(), when it fails.
    bool ip(const QStringList& args);

    // Runs work on a thread of its own that entered the namespace, and hands back its result.
    // Sockets and /proc/thread-self/net seen there are the namespace's.
    template <typename Work> auto run(Work work) const -> std::invoke_result_t<Work> {
        using Result = std::invoke_result_t<Work>;
        if constexpr (std::is_void_v<Result>) {
            std::thread t([&] {
                if (enterOnThisThread())
                    work();
            });
            t.join();
        } else {
            Result result{};
            std::thread t([&] {
                if (enterOnThisThread())
                    result = work();
            });
            t.join();
            return result;
        }
    }

    // Enters the namespace on the calling thread for the guard's life: sockets opened meanwhile stay
    // in it afterwards. For objects that must live on the calling thread's event loop.
    class Entered {
    public:
        explicit Entered(const NetworkNamespace& ns);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        bool ok() const { return m_ok; }

    private:
        int m_previous = -1;
        bool m_ok = false;
    };

private:
    bool enterOnThisThread() const;

    QString m_name;
    QString m_error;
    bool m_ready = false;
};

} // namespace testsupport
