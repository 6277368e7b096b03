/*
 * Fixtures for AppDelegate tests: recording fakes for the workspace and the software updater, a
 * sample Wi-Fi association, and DelegateEnvironment. The environment installs a simulated desktop
 * in its constructor, launches the delegate on demand, and uninstalls both in its destructor.
 * Tests call launch before item, redraws or manager, and call settle to let queued analytics and
 * environment work finish before checking.
 */
#pragma once

#include "platform/desktop/sim/SimApplication.h"
#include "platform/desktop/sim/SimPopover.h"
#include "platform/desktop/sim/SimStatusBar.h"
#include "support/WiFiTestEnvironment.h"
#include "ui/AppDelegate.h"

#include <QCoreApplication>
#include <QFile>
#include <memory>

namespace delegatetest {

// Records each folder it is asked to open, in order, and reports no frontmost application.
class RecordingWorkspace final : public platform::Workspace {
public:
    std::optional<QString> frontmostApplicationBundleIdentifier() const override { return std::nullopt; }
    void openFolder(const QString& path) override { openedFolders << path; }
    QStringList openedFolders;
};

class RecordingUpdater final : public platform::SoftwareUpdater {
public:
    // Holds references to counters owned by DelegateEnvironment, so it must not outlive that
    // environment.
    explicit RecordingUpdater(int& starts, int& checks) : m_starts(starts), m_checks(checks) {}
    void startUpdater() override { ++m_starts; }
    void checkForUpdates() override { ++m_checks; }

private:
    int& m_starts;
    int& m_checks;
};

// Sample association for the network "Office": RSSI -55 dBm over noise -92 dBm, a 37 dB SNR.
inline platform::SimAssociation office() {
    platform::SimAssociation a;
    a.ssid = QStringLiteral("Office");
    a.bssid = QStringLiteral("aa:bb:cc:dd:ee:01");
    a.rssi = -55;
    a.noise = -92;
    return a;
}

// The Wi-Fi test environment with the simulated desktop installed and the delegate launched on it the
// way the application does: the delegate's first drawing creates the Wi-Fi manager.
struct DelegateEnvironment {
    testsupport::WiFiTestEnvironment env;
    std::shared_ptr<platform::SimStatusBar> statusBar = std::make_shared<platform::SimStatusBar>();
    std::shared_ptr<platform::SimApplication> application = std::make_shared<platform::SimApplication>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    // Set by makePopover when the delegate asks for a popover; the delegate owns it through the
    // returned unique_ptr. It stays null until then.
    platform::SimPopover* popover = nullptr;
    int updaterStarts = 0;
    int updateChecks = 0;
    // Read when the updater factory runs, so it must be set before launch.
    bool withUpdater = true;
    std::unique_ptr<AppDelegate> delegate;

    DelegateEnvironment() {
        platform::Desktop desktop;
        desktop.workspace = workspace;
        desktop.application = application;
        desktop.statusBar = statusBar;
        // These lambdas capture this, so the environment must stay at one address for as long as
        // the desktop is installed.
        desktop.makePopover = [this] {
            auto made = std::make_unique<platform::SimPopover>();
            popover = made.get();
            return made;
        };
        desktop.makeSoftwareUpdater = [this]() -> std::unique_ptr<platform::SoftwareUpdater> {
            if (!withUpdater)
                return nullptr;
            return std::make_unique<RecordingUpdater>(updaterStarts, updateChecks);
        };
        platform::installDesktop(desktop);
        // Routes the simulated application's termination to the delegate, so Quit runs the
        // delegate's shutdown path.
        application->onTerminate = [this] {
            if (delegate)
                delegate->applicationWillTerminate();
        };
    }
    ~DelegateEnvironment() {
        // The delegate is destroyed first, so its teardown still runs against the simulated
        // desktop, and only then is an empty desktop installed.
        delegate.reset();
        platform::installDesktop({});
    }

    // Deletes the developer marker file; it must run before launch to change the menu.
    void removeDeveloperMarker() { QFile::remove(env.platform.homePath() + "/app/dev.txt"); }

    // Installs the platform without creating the manager, then runs the start-up sequence.
    AppDelegate& launch() {
        env.platform.install();
        platform::Services services = env.platform.services();
        services.pathTools = env.paths;
        platform::install(services);
        // Clears any shared manager left from an earlier test, so the delegate's first drawing
        // creates a fresh one.
        WiFiManager::resetShared();
        env.observeEvents();
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    WiFiManager& manager() { return WiFiManager::shared(); }
    // The most recently created status item; valid only after launch.
    platform::SimStatusItem& item() { return *statusBar->lastItem(); }
    // Counts how many times an image was set on the item, which is how tests count redraws.
    int redraws() { return item().imageSetCount; }
    void settle() {
        // Writes the analytics queue makes on its thread (the install identifier) redraw too.
        AppAnalytics::shared().waitUntilQueued();
        env.settle();
        QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds step) { env.clock->advance(step); }
    QStringList logged(const QString& prefix) const { return env.logged(prefix); }
    // Returns an empty string when fewer than index+1 events with that name were recorded.
    QString eventReason(const QString& name, std::size_t index = 0) const {
        const auto events = env.named(name);
        if (index >= events.size())
            return {};
        return std::get<QString>(events[index].value(QStringLiteral("reason")));
    }
};

} // namespace delegatetest
