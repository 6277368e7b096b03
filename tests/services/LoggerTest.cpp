#include "services/AppLogger.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Type = platform::UnifiedLog::Type;

QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

struct LoggerFixture {
    testsupport::TestPlatform p;
    explicit LoggerFixture(std::optional<QByteArray> marker) {
        if (marker)
            p.placeMarkerBesideBundle(*marker);
        p.install();
    }
    const AppDiagnostics& d() { return AppDiagnostics::shared(); }
    QStringList appLog() {
        AppLogger::shared().waitForFiles();
        return fileLines(d().appLogURL);
    }
    QStringList analyticsLog() {
        AppLogger::shared().waitForFiles();
        return fileLines(d().analyticsLogURL);
    }
};

TEST(LoggerTest, RenderMessage) {
    EXPECT_EQ(AppLogger::renderMessage("Plain", {}), "Plain");
    EXPECT_EQ(
        AppLogger::renderMessage("Analytics event failed", {{"status", "503"}, {"event", "app_launch"}}),
        "Analytics event failed | event=app_launch status=503");
    EXPECT_EQ(AppLogger::renderMessage("m", {{"b", "x y"}, {"a", "="}}), "m | a== b=x y");
}

// Which outputs receive a line, for each kind of machine.
TEST(LoggerTest, RoutingTable) {
    struct Case {
        const char* name;
        std::optional<QByteArray> marker;
        int callKind; // 0 debug, 1 info, 2 warning, 3 error, 4 analytics()
        AppLogCategory category;
        std::optional<Type> unified;
        bool appLog;
        bool analyticsLog;
    };
    const std::vector<Case> cases{
        {"debug without marker", std::nullopt, 0, AppLogCategory::app, std::nullopt, false, false},
        {"debug with marker", QByteArray(""), 0, AppLogCategory::app, Type::Debug, true, false},
        {"info without marker", std::nullopt, 1, AppLogCategory::wifi, Type::Info, false, false},
        {"warning analytics with log", QByteArray(""), 2, AppLogCategory::analytics, Type::Error, true, true},
        {"warning analytics, log off", QByteArray("analytics=off"), 2, AppLogCategory::analytics, Type::Error,
         true, false},
        {"error quality with log", QByteArray(""), 3, AppLogCategory::quality, Type::Error, true, false},
        {"analytics() without marker", std::nullopt, 4, AppLogCategory::analytics, std::nullopt, false,
         false},
        {"analytics() log off", QByteArray("analytics=0"), 4, AppLogCategory::analytics, std::nullopt, false,
         false},
        {"analytics() log on", QByteArray(""), 4, AppLogCategory::analytics, Type::Info, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerFixture f(c.marker);
        auto& logger = AppLogger::shared();
        switch (c.callKind) {
        case 0:
            logger.debug("Line", c.category, {});
            break;
        case 1:
            logger.info("Line", c.category, {});
            break;
        case 2:
            logger.warning("Line", c.category, {});
            break;
        case 3:
            logger.error("Line", c.category, {});
            break;
        default:
            logger.analytics("Line", {});
        }
        const auto records = f.p.log->records();
        if (c.unified) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].type, *c.unified);
            EXPECT_EQ(records[0].subsystem, "org.corvane.Corvane.tests");
            EXPECT_EQ(records[0].category, appLogCategoryText(c.category));
        } else {
            EXPECT_TRUE(records.empty());
        }
        EXPECT_EQ(f.appLog().size(), c.appLog ? 1 : 0);
        EXPECT_EQ(f.analyticsLog().size(), c.analyticsLog ? 1 : 0);
        if (!c.appLog && !c.analyticsLog) {
            EXPECT_FALSE(QFileInfo::exists(f.d().logsDirectoryURL));
        }
    }
}

TEST(LoggerTest, FileLineFormat) {
    LoggerFixture f(QByteArray(""));
    f.p.clock->setNow(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
    AppLogger::shared().warning("Analytics event failed", AppLogCategory::analytics,
                                {{"status", "503"}, {"event", "app_launch"}});
    const QString expected =
        "2026-03-04T05:06:07.089Z [WARN] [analytics] Analytics event failed | event=app_launch status=503";
    EXPECT_EQ(f.appLog(), QStringList{expected});
    EXPECT_EQ(f.analyticsLog(), QStringList{expected});
    AppLogger::shared().analytics("Prepared analytics event", {{"event", "x"}});
    EXPECT_EQ(f.appLog().last(),
              "2026-03-04T05:06:07.089Z [INFO] [analytics] Prepared analytics event | event=x");
}

TEST(LoggerTest, RemovedLogsFolderIsRecreated) {
    LoggerFixture f(QByteArray(""));
    AppLogger::shared().info("First", AppLogCategory::app);
    ASSERT_EQ(f.appLog().size(), 1);
    ASSERT_TRUE(QDir(f.d().logsDirectoryURL).removeRecursively());
    AppLogger::shared().info("Second", AppLogCategory::app);
    const QStringList lines = f.appLog();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("[INFO] [app] Second"));
}

TEST(LoggerTest, FailedAppendIsReportedUnderLoggingAndLaterLinesTryAgain) {
    LoggerFixture f(QByteArray("analytics=off"));
    // A folder where the file should be makes the append fail, even for root.
    ASSERT_TRUE(QDir().mkpath(f.d().appLogURL));
    AppLogger::shared().info("Lost", AppLogCategory::app);
    AppLogger::shared().waitForFiles();
    const auto failures = f.p.log->matching("Failed to append log file");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].category, "logging");
    EXPECT_EQ(failures[0].type, Type::Error);
    EXPECT_TRUE(failures[0].message.startsWith("Failed to append log file " + f.d().appLogURL + ": "));

    ASSERT_TRUE(QDir(f.d().appLogURL).removeRecursively());
    AppLogger::shared().info("Kept", AppLogCategory::app);
    EXPECT_EQ(f.appLog().size(), 1);
}

// A full disk refuses the bytes themselves, not the opening of the file; every lost line is reported.
TEST(LoggerTest, AFullDiskIsReportedForEveryLostLine) {
    if (!QFileInfo("/dev/full").isWritable())
        GTEST_SKIP() << "no /dev/full on this machine";
    LoggerFixture f(QByteArray("analytics=off"));
    ASSERT_TRUE(QDir().mkpath(f.d().logsDirectoryURL));
    ASSERT_TRUE(QFile::link("/dev/full", f.d().appLogURL));
    AppLogger::shared().info("First", AppLogCategory::app);
    AppLogger::shared().info("Second", AppLogCategory::app);
    AppLogger::shared().waitForFiles();
    const auto failures = f.p.log->matching("Failed to append log file");
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].category, "logging");
    EXPECT_EQ(failures[0].type, Type::Error);
    EXPECT_EQ(failures[0].message, "Failed to append log file " + f.d().appLogURL + ": " +
                                       QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

// app.log is a FIFO whose reader stops reading and then goes away while a line waits for room: the
// write meets a pipe without a reader. That is a failed append, not the end of the process.
TEST(LoggerTest, AFifoWhoseReaderGoesAwayIsAFailedAppend) {
    LoggerFixture f(QByteArray("analytics=off"));
    ASSERT_TRUE(QDir().mkpath(f.d().logsDirectoryURL));
    const QByteArray fifo = QFile::encodeName(f.d().appLogURL);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    AppLogger::shared().info(QString(capacity, QLatin1Char('x')), AppLogCategory::app);
    // The pipe is full and the rest of the line waits in the write.
    const bool full = QTest::qWaitFor(
        [&] {
            int queued = 0;
            return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
        },
        60000);
    ::close(reader);
    ASSERT_TRUE(full);
    AppLogger::shared().waitForFiles();
    const auto failures = f.p.log->matching("Failed to append log file");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Failed to append log file " + f.d().appLogURL + ": " +
                                       QString::fromLocal8Bit(std::strerror(EPIPE)));
}

TEST(LoggerTest, LinesFromSeveralThreadsStayWhole) {
    LoggerFixture f(QByteArray("analytics=off"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                AppLogger::shared().info(QString("Thread %1 line %2").arg(t).arg(i), AppLogCategory::app);
        });
    for (auto& t : threads)
        t.join();
    const QStringList lines = f.appLog();
    ASSERT_EQ(lines.size(), 200);
    const QRegularExpression shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[INFO\] \[app\] Thread \d line \d+$)");
    for (const QString& line : lines)
        EXPECT_TRUE(shape.match(line).hasMatch()) << line.toStdString();
}

} // namespace
