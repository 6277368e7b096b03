#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// Interface tests need a widget application; they draw on the offscreen platform unless told otherwise.
int main(int argc, char** argv) {
    // Test discovery runs the executable without CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work a test left in flight (a probe, a queued analytics post, a log line) runs on background
    // threads that the application object's teardown would pull the event loop from under; the
    // results are in, so leave without tearing down.
    std::fflush(nullptr);
    std::_Exit(result);
}
