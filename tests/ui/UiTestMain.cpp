#include <QApplication>
#include <gtest/gtest.h>

// Interface tests need a widget application; they draw on the offscreen platform unless told otherwise.
int main(int argc, char** argv) {
    // Test discovery runs the executable without CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
