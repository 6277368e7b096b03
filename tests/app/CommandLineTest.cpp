#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Action = commandline::Outcome::Action;

TEST(CommandLineTest, OwnOptionsAnswerQtsOwnPassAndAnythingElseIsRefused) {
    const struct {
        QStringList arguments;
        Action action;
        const char* error;
    } cases[] = {
        {{}, Action::run, ""},
        {{"--help"}, Action::showHelp, ""},
        {{"-h"}, Action::showHelp, ""},
        {{"--version"}, Action::showVersion, ""},
        // Qt reads these itself, with one dash or two, the value apart or after "=".
        {{"-platform", "offscreen"}, Action::run, ""},
        {{"--platform=xcb", "-style", "fusion", "-reverse"}, Action::run, ""},
        {{"-session", "1234abcd"}, Action::run, ""},
        {{"--bogus"}, Action::refuse, "unknown option '--bogus'"},
        {{"-x"}, Action::refuse, "unknown option '-x'"},
        {{"--reverse=yes"}, Action::refuse, "unknown option '--reverse=yes'"},
        {{"-display"}, Action::refuse, "option '-display' needs a value"},
        {{"stray"}, Action::refuse, "unexpected argument 'stray'"},
        // The first mistake is the one reported; asking for help still gets help.
        {{"--bogus", "--other"}, Action::refuse, "unknown option '--bogus'"},
        {{"--bogus", "--help"}, Action::showHelp, ""},
        {{"--version", "--bogus"}, Action::showVersion, ""},
        // A value that looks like an option belongs to the option before it.
        {{"-qwindowtitle", "--help"}, Action::run, ""},
    };
    for (const auto& c : cases) {
        const commandline::Outcome outcome = commandline::parse(c.arguments);
        EXPECT_EQ(outcome.action, c.action) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.error, QString::fromLatin1(c.error)) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
