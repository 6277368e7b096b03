// Prints how long one dashboard update takes: a full render after a finished check, and the
// coalesced render that follows a burst of published changes. Not a test; run it by hand:
//   build/tests/corvane-dashboard-bench [updates]
#include "support/WiFiTestEnvironment.h"
#include "ui/Views/MenuContent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {

double msPerUpdate(int updates, const std::function<void()>& update) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < updates; ++i)
        update();
    return double(timer.nsecsElapsed()) / 1e6 / updates;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int updates = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    {
        testsupport::WiFiTestEnvironment env;
        platform::SimAssociation office;
        office.ssid = QStringLiteral("Office");
        office.channel = platform::WiFiChannel{36, 3};
        env.associate(office);
        WiFiManager& manager = env.launch();
        MenuContent content(manager);
        content.show();
        if (!env.finishCheck(manager)) {
            std::fprintf(stderr, "the check did not finish\n");
            std::_Exit(1);
        }
        QCoreApplication::processEvents();
        const double render = msPerUpdate(updates, [&] { content.render(); });
        // A status refresh republishes the signal snapshot, which notifies on every write.
        const double refresh = msPerUpdate(updates, [&] {
            manager.refreshStatus();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        });
        std::printf("dashboard render: %.3f ms per update (%d updates)\n", render, updates);
        std::printf("status refresh and its coalesced render: %.3f ms per update\n", refresh);
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
