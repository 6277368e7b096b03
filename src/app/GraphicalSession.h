#pragma once

#include <QString>
#include <memory>
#include <optional>

class QApplication;

// Corvane lives in the desktop's system tray, so it cannot run without a graphical session. These
// checks turn Qt's abort on a missing display into a plain message and a non-zero exit.
namespace graphicalsession {

inline constexpr int exitCode = 1;

// Why the session cannot show a window, judged from the environment before Qt is started: the Qt
// platforms asked for (QT_QPA_PLATFORM, a ';'-separated list) all need a display and neither
// DISPLAY nor WAYLAND_DISPLAY is set. None when the session looks usable or a headless platform
// (offscreen, for example) was asked for.
std::optional<QString> missingDisplay(const QString& qpaPlatform, const QString& display,
                                      const QString& waylandDisplay);
std::optional<QString> missingDisplay();

// The message printed before exiting, with the reason after it.
QString failureMessage(const QString& reason);

// Creates the application. A display that cannot be opened ends the process here, with the
// message on stderr and `exitCode`, where Qt would abort and dump core.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);

// Platforms without a desktop, used for tests and screenshots: they have no tray to wait for.
bool isHeadlessPlatform(const QString& platformName);

// Whether a tray host is there now: an XEmbed tray or a StatusNotifierItem watcher.
bool isSystemTrayAvailable();

} // namespace graphicalsession
