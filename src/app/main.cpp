#include "platform/Platform.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::install(platform::makeLinuxServices());
    return 0;
}
