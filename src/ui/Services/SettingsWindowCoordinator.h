#pragma once

#include <QPointer>
#include <QWidget>

// Opens the settings window, creating it on first use and bringing the same window back later.
class SettingsWindowCoordinator final {
public:
    static SettingsWindowCoordinator& shared();

    // Main thread only.
    void show();

    // The window once shown; null before the first show.
    QWidget* window() const { return m_window; }

private:
    SettingsWindowCoordinator() = default;
    QPointer<QWidget> m_window;
};
