/*
 * Tests NetworksetupPreferredNetworks, which turns a listing of preferred wireless networks into
 * names and runs the tool to get one. parse is checked on a recorded fixture and on hand-built
 * text, and it gives nullopt when the text is not valid UTF-8. list is run through a
 * ProcessToolRunner against FakeTool, a generated shell script. That lets the test check the exact
 * argument list and confirm that every failure gives an empty vector.
 */
#include "platform/NetworksetupPreferredNetworks.h"

#include "platform/linux/ProcessToolRunner.h"
#include "support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using platform::NetworksetupPreferredNetworks;

// The directory comes from CORVANE_TEST_FIXTURES at compile time. If the file cannot be opened,
// the test records a failure but still returns empty bytes, so the test goes on.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(CORVANE_TEST_FIXTURES) + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

TEST(NetworksetupPreferredNetworksTest, ParsesTheRecordedListing) {
    const auto names = NetworksetupPreferredNetworks::parse(fixture("macos/networksetup-preferred.txt"));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<QString>{"Home Network", "Cafe Guest", "iPhone", "Pixel 8 Hotspot"}));
}

TEST(NetworksetupPreferredNetworksTest, LinesAreTrimmedHeadingsAndBlanksSkipped) {
    // The uppercase heading shows that the heading match ignores case, while a name that merely
    // starts with the heading's words is kept. CR, LF, tabs and spaces around names are trimmed,
    // and blank or whitespace-only lines are dropped. The repeated first name is kept only once,
    // but the lowercase ASCII variant is a different name and stays.
    const auto names = NetworksetupPreferredNetworks::parse(
        "PREFERRED NETWORKS ON en1:\r\n\t  Caf\xC3\xA9  \r\n\n   \n\tcafe\n\tCaf\xC3\xA9\n\tPreferred Networks Lounge\n");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names,
              (std::vector<QString>{QString::fromUtf8("Caf\xC3\xA9"), "cafe", "Preferred Networks Lounge"}));
    // Empty input is a successful parse with no names, unlike invalid text, which gives nullopt.
    EXPECT_EQ(NetworksetupPreferredNetworks::parse(""), std::vector<QString>{});
    EXPECT_EQ(NetworksetupPreferredNetworks::parse("Preferred networks on en0:\n\tok\n\t\xFF\xFE\n"),
              std::nullopt);
}

// A fake networksetup that records its arguments, prints what it is told and exits as told.
struct FakeTool {
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/networksetup"; }
    QString argsPath() const { return dir.path() + "/args"; }
    // The output is placed inside printf's single-quoted format, so callers pass literal backslash
    // escapes that printf expands. Each run overwrites the args file with one argument per line.
    // The script also writes to stderr to show that stderr is not parsed. Owner-execute permission
    // lets the runner start the script directly.
    void write(const QByteArray& output, int status) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsPath().toUtf8() + "'\nprintf '" + output +
                "'\necho noise >&2\nexit " + QByteArray::number(status) + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

TEST(NetworksetupPreferredNetworksTest, RunsTheToolAndGivesNothingOnFailure) {
    platform::ProcessToolRunner runner;
    FakeTool tool;
    // The C++ text "\\n" reaches the script as backslash-n, which printf turns into a newline.
    tool.write("Preferred networks on wlp2s0:\\n\\tHome\\n\\tiPhone\\n", 0);
    EXPECT_EQ(NetworksetupPreferredNetworks::list(runner, "wlp2s0", tool.path()),
              (std::vector<QString>{"Home", "iPhone"}));
    QFile args(tool.argsPath());
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "-listpreferredwirelessnetworks\nwlp2s0\n");

    // A nonzero exit, a first byte that is not valid UTF-8, and a path that does not exist each
    // give an empty list, even when the output would parse.
    tool.write("Preferred networks on en0:\\n\\tHome\\n", 1);
    EXPECT_TRUE(NetworksetupPreferredNetworks::list(runner, "en0", tool.path()).empty());
    tool.write("\\377\\n", 0);
    EXPECT_TRUE(NetworksetupPreferredNetworks::list(runner, "en0", tool.path()).empty());
    EXPECT_TRUE(NetworksetupPreferredNetworks::list(runner, "en0", tool.dir.path() + "/missing").empty());
}

} // namespace
