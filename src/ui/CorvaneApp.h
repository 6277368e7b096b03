#pragma once

#include <memory>

class AppDelegate;
class QApplication;

// The application: no main window and no document; its presence is the status item, its one other
// window the settings window. It creates the delegate and runs the event loop until termination.
class CorvaneApp final {
public:
    explicit CorvaneApp(QApplication& application);
    ~CorvaneApp();

    AppDelegate& appDelegate() const { return *m_appDelegate; }
    // Runs until the application terminates; the delegate's launch and terminate hooks run inside.
    int run();

private:
    QApplication& m_application;
    std::unique_ptr<AppDelegate> m_appDelegate;
};

// The program entry once the platform and desktop are installed.
int Corvane_main(QApplication& application);
