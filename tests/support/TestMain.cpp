#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test runs inside a Qt application so timers, sockets and coroutines have an event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test left in flight (a probe, a queued analytics post, a log line) runs on background
    // threads that the application object's teardown would pull the event loop from under; the
    // results are in, so leave without tearing down.
    std::fflush(nullptr);
    std::_Exit(result);
}
