#pragma once

#include <QString>
#include <QStringList>

// The executable's own options, read before anything else starts (no display is needed for them).
// Qt's own options (-platform, -display, -style, -session and the others QApplication reads) pass
// through untouched.
namespace commandline {

inline constexpr int usageExitCode = 2;

struct Outcome {
    enum class Action { run, showHelp, showVersion, refuse };
    Action action = Action::run;
    // For `refuse`: the one-line reason, without the program name.
    QString error;
};

// `arguments` without the program name.
Outcome parse(const QStringList& arguments);

QString helpText(const QString& programName);
QString versionText(const QString& shortVersion, const QString& buildNumber);
// The error line and the pointer to --help.
QString refusalText(const QString& programName, const QString& error);

} // namespace commandline
