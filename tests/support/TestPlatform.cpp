/*
 * Assembles a platform for one test: simulated clock, defaults, log, bundle and scripted network
 * pieces, plus real file, dispatch, HTTP and process implementations rooted in a temporary folder.
 * A test adjusts the public members, then calls install(), which drops the process-wide singletons
 * and installs services() built from those members. Because services() copies the shared pointers,
 * the test's objects are the very ones the code under test uses.
 */
#include "support/TestPlatform.h"

#include "platform/linux/LocalFileManager.h"
#include "platform/linux/ProcessToolRunner.h"
#include "platform/linux/QtHttpClient.h"
#include "platform/linux/ThreadDispatcher.h"
#include "services/AppAnalytics.h"
#include "services/AppDiagnostics.h"
#include "services/AppLogger.h"
#include "support/LocalHttpServer.h"

#include <QDir>
#include <QFile>

namespace testsupport {

TestPlatform::TestPlatform() {
    // Files live under <tmp>/home, apart from <tmp>/app, which holds the simulated executable.
    fileManager = std::make_shared<platform::LocalFileManager>(home.path() + "/home");
    dispatcher = std::make_shared<platform::ThreadDispatcher>();
    http =
        std::make_shared<platform::QtHttpClient>(QList<QSslCertificate>{TestCertificate::get().certificate});
    tools = std::make_shared<platform::ProcessToolRunner>();
    QDir().mkpath(home.path() + "/home");
    QDir().mkpath(home.path() + "/app");
    // The executable path sits in <tmp>/app, so placeMarkerBesideBundle's dev.txt ends up in the
    // same folder.
    bundle->locationValue = home.path() + "/app/corvane";
}

// The services stay installed until the next test installs its own, so work still finishing on a
// background thread (a late HTTP answer) never meets an empty platform.
TestPlatform::~TestPlatform() {
    resetSingletons();
}

platform::Services TestPlatform::services() const {
    platform::Services s;
    s.clock = clock;
    s.defaults = defaults;
    s.unifiedLog = log;
    s.bundle = bundle;
    s.fileManager = fileManager;
    s.dispatcher = dispatcher;
    s.http = http;
    s.tools = tools;
    s.interfaces = interfaces;
    s.resolver = resolver;
    s.wifi = wifi;
    s.location = location;
    return s;
}

void TestPlatform::install() {
    // Singletons built on a previous platform would keep its services, so they are dropped before
    // the new ones go in.
    resetSingletons();
    platform::install(services());
}

void TestPlatform::resetSingletons() {
    AppAnalytics::resetShared();
    AppLogger::resetShared();
    AppDiagnostics::resetShared();
}

void TestPlatform::placeMarkerBesideBundle(const QByteArray& contents) {
    QFile f(home.path() + "/app/dev.txt");
    // WriteOnly truncates, so an empty QByteArray leaves an empty marker file that still exists.
    f.open(QIODevice::WriteOnly);
    f.write(contents);
}

} // namespace testsupport
