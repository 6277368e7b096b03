#pragma once

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace platform {

// The desktop shell around the interface: the status area, the popover window, the focused
// application, the clipboard, the application object and the update checker. main() installs the
// Linux set; interface tests install simulated pieces.

// Which application has the keyboard focus, and opening folders in the file manager.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The focused application's identifier in reverse-domain form ("us.zoom.xos" for Zoom);
    // none when no application has the focus or it cannot be told.
    virtual std::optional<QString> frontmostApplicationBundleIdentifier() const = 0;
    // Shows the folder in the file manager; a missing folder is the file manager's business.
    virtual void openFolder(const QString& path) = 0;
};

// The general clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const QString& text) = 0;
};

// The running application as a whole.
class Application {
public:
    virtual ~Application() = default;
    // Brings the application's windows in front of other applications'.
    virtual void activateIgnoringOtherApps() = 0;
    virtual void showAboutPanel(const QString& applicationName, const QString& applicationVersion,
                                const QString& version) = 0;
    // Ends the event loop; the delegate's will-terminate hook runs before the process exits.
    virtual void terminate() = 0;
};

enum class StatusItemLength { square, variable };

// The label style's other forms, for status areas that cannot give the labelled image its width.
struct StatusItemLabel {
    // Written by the host beside the icon where it writes text (the status colour is then the dot's).
    QString text;
    // The icon beside that text: a template symbol and the untinted overlay drawn over it.
    QImage symbol;
    QImage symbolOverlay;
    // The whole state, readable within a square slot; not a template.
    QImage squareImage;
};

// One click on the status item as the application sees it.
struct StatusItemEvent {
    enum class Type { leftMouseUp, rightMouseUp };
    Type type = Type::leftMouseUp;
    bool controlKey = false;
};

// The application's item in the system status area (the menu bar; on Linux the tray). The button
// shows one image; the image is composed by the caller, status dot included.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StatusItem() override = default;

    virtual bool hasButton() const = 0;
    virtual void setLength(StatusItemLength length) = 0;
    virtual StatusItemLength length() const = 0;
    // A null image leaves the button without image. A template image is tinted to suit the status
    // area; any other image keeps its colours.
    virtual void setImage(const QImage& image, bool isTemplate) = 0;
    // Drawn over the image, untinted and in the same place (the coloured status dot over a template
    // symbol); a null image removes it.
    virtual void setOverlayImage(const QImage& overlay) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // The label style's fallbacks beside the labelled image; none in the default style. The item
    // shows the widest form the status area gives room for.
    virtual void setLabel(const std::optional<StatusItemLabel>& label) = 0;
    // The button's bounds in its own coordinates (origin 0, 0), in points.
    virtual QRectF buttonBounds() const = 0;
    // The button's frame in screen coordinates; none when the button is in no window.
    virtual std::optional<QRectF> buttonFrameOnScreen() const = 0;
    // Pops the menu up under the item and returns when it has closed.
    virtual void popUpMenu(QMenu& menu) = 0;
    // For status areas that draw the item's menu themselves and never report a right click: the
    // menu they show, made anew by `build` whenever it may have changed. Others ignore it.
    virtual void setMenuBuilder(std::function<std::unique_ptr<QMenu>()> build) { (void)build; }
    // What the menu shows may have changed (a setting it ticks); a status area showing it is told.
    virtual void menuChanged() {}

signals:
    // The button was released; the delegate decides between popover and menu.
    void activated(platform::StatusItemEvent event);
    // A status area that draws the menu itself is about to open it.
    void menuAboutToShow();
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> statusItem(StatusItemLength length) = 0;
};

// Corner radius of the popover's panel: the content draws its rounded panel with it, and the window
// shapes itself to match where the desktop cannot show transparency.
inline constexpr double popoverCornerRadius = 10;

// A transient window anchored to a rectangle on screen; it closes itself when the user interacts
// elsewhere.
class Popover : public QObject {
    Q_OBJECT
public:
    enum class Edge { minY, maxY };
    using QObject::QObject;
    ~Popover() override = default;

    // Takes ownership of the content; the popover sizes itself to it.
    virtual void setContent(QWidget* content) = 0;
    virtual bool isShown() const = 0;
    // Shows the popover relative to the anchor (screen coordinates), or moves it there when shown.
    virtual void show(const QRectF& anchorOnScreen, Edge preferredEdge) = 0;
    // Closes with animation where the platform animates; didClose follows.
    virtual void performClose() = 0;

signals:
    // After every close, whoever closed it.
    void didClose();
    // A click on the anchor that the open popover took for itself (a window system that routes every
    // click to an open popup); the status item's own click never arrives.
    void anchorActivated(platform::StatusItemEvent event);
};

// The software-update framework behind "Check for Updates…".
class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    // Starts the updater: scheduled background checks follow the updater's own policy.
    virtual void startUpdater() = 0;
    // A check the user asked for; its outcome is shown to the user.
    virtual void checkForUpdates() = 0;
};

struct Desktop {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<Application> application;
    std::shared_ptr<StatusBar> statusBar;
    // Makes the one popover window; called once at launch.
    std::function<std::unique_ptr<Popover>()> makePopover;
    // Makes the update checker; called once at launch.
    std::function<std::unique_ptr<SoftwareUpdater>()> makeSoftwareUpdater;
};

void installDesktop(Desktop desktop);
const Desktop& currentDesktop();

// The Linux desktop: the system tray, X11 focus, the Qt clipboard. Needs a QApplication.
Desktop makeLinuxDesktop();

} // namespace platform

Q_DECLARE_METATYPE(platform::StatusItemEvent)
