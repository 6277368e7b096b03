/*
 * Reads the executable's arguments into one outcome (run, show help, show version, or refuse with
 * a reason), and builds the help, version and refusal texts that the caller prints. parse walks
 * the list once. --help, -h and --version return at once. A bad argument is only recorded, and the
 * walk goes on, so a later --help or --version still replaces it. Qt's own options are stepped
 * over: those taking a value also skip their value when it is not written inline, and flags are
 * skipped only when written without "=".
 */
#include "app/CommandLine.h"

#include <QSet>

namespace commandline {

namespace {

// Qt's options, written with one dash or two and either "-name value" or "-name=value".
const QSet<QString> qtOptionsWithValue{QStringLiteral("platform"),      QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"), QStringLiteral("plugin"),
                                       QStringLiteral("qmljsdebugger"), QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("qwindowicon"),   QStringLiteral("qwindowtitle"),
                                       QStringLiteral("session"),       QStringLiteral("display"),
                                       QStringLiteral("geometry"),      QStringLiteral("style"),
                                       QStringLiteral("stylesheet"),    QStringLiteral("name"),
                                       QStringLiteral("title")};
// Flags that take no value; "-reverse=1" is not a flag here and ends up as an unknown option.
const QSet<QString> qtFlags{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                            QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync")};

} // namespace

Outcome parse(const QStringList& arguments) {
    Outcome outcome;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return {Outcome::Action::showHelp, {}};
        if (argument == QLatin1String("--version"))
            return {Outcome::Action::showVersion, {}};
        // Any word without a leading dash, and a lone "-", is an unexpected argument; such an
        // argument or a missing value replaces any reason recorded before it.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            outcome = {Outcome::Action::refuse, QStringLiteral("unexpected argument '%1'").arg(argument)};
            continue; // a later --help still wins
        }
        // Strips one or two dashes and cuts at the first "=": "--style=fusion" gives "style", and
        // "-display" gives "display".
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool hasInlineValue = equals >= 0;
        if (hasInlineValue)
            name.truncate(equals);
        if (qtOptionsWithValue.contains(name)) {
            if (!hasInlineValue) {
                // A value-taking option written last, as in "-platform", has nothing left to take,
                // so the launch is refused with "option '-platform' needs a value".
                if (i + 1 >= arguments.size()) {
                    outcome = {Outcome::Action::refuse,
                               QStringLiteral("option '%1' needs a value").arg(argument)};
                    continue;
                }
                // The next argument is taken as the value whatever it looks like, so in "-style
                // --help" the "--help" is the style and help is not shown.
                ++i;
            }
            continue;
        }
        if (qtFlags.contains(name) && !hasInlineValue)
            continue;
        // An unknown option is recorded only while nothing has been refused yet, so an earlier
        // reason is kept over it.
        if (outcome.action == Outcome::Action::run)
            outcome = {Outcome::Action::refuse, QStringLiteral("unknown option '%1'").arg(argument)};
    }
    return outcome;
}

// The program name fills %1 in the usage line; the rest of the text is fixed.
QString helpText(const QString& programName) {
    return QStringLiteral(
               "Usage: %1 [--help | --version]\n"
               "Shows in the system tray whether this Wi-Fi connection is good enough right now,\n"
               "above all for calls, and whether trouble lies on the Wi-Fi side or beyond the router.\n"
               "A left click on the icon opens the dashboard; a right click opens the menu.\n"
               "\n"
               "  -h, --help   show this help and exit\n"
               "  --version    show the version and exit\n"
               "\n"
               "Qt's own options (-platform, -display, -style, ...) are passed to Qt.\n")
        .arg(programName);
}

QString versionText(const QString& shortVersion, const QString& buildNumber) {
    return QStringLiteral("Corvane %1 (build %2)\n").arg(shortVersion, buildNumber);
}

// %1 appears twice and both get the program name: for "prog" and "unknown option '-x'" this gives
// "prog: unknown option '-x'" and then "Try 'prog --help' for more information.".
QString refusalText(const QString& programName, const QString& error) {
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(programName, error);
}

} // namespace commandline
