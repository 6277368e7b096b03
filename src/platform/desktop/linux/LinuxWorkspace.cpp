/*
 * Finds the application the user is working in on an X11 session and turns its window class into
 * an identifier; it also opens folders through the desktop. The workspace checks that Qt runs on
 * xcb, then uses Qt's own connection for an X11Focus, built anew on each call. X11Focus reads the
 * root window's active window, swaps it for the topmost visible window of another process when the
 * active one belongs to us, and reads that window's WM_CLASS. parseWindowClass splits WM_CLASS,
 * and applicationIdentifierForWindowClass maps it to a fixed identifier or a "wmclass:" one.
 */
#include "platform/desktop/linux/LinuxWorkspace.h"

#include "platform/desktop/linux/LinuxDesktopPieces.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QSet>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform::linuxdesktop {

// WM_CLASS holds the instance and then the class, each ending in NUL, so "zoom\0Zoom\0" splits
// into "zoom", "Zoom" and "". A missing second part reads as empty through value(1); the result is
// nullopt only when both names are empty.
std::optional<WindowClass> parseWindowClass(const QByteArray& bytes) {
    const QList<QByteArray> parts = bytes.split('\0');
    WindowClass result;
    if (!parts.isEmpty())
        result.instance = QString::fromUtf8(parts.value(0)).trimmed();
    result.className = QString::fromUtf8(parts.value(1)).trimmed();
    if (result.instance.isEmpty() && result.className.isEmpty())
        return std::nullopt;
    return result;
}

// Names are compared in lower case, and the first mapping that holds either name wins: class
// "Zoom" becomes "zoom" and gives "us.zoom.xos". An unlisted class "Firefox" gives
// "wmclass:firefox"; the instance stands in when the class is empty.
std::optional<QString> applicationIdentifierForWindowClass(const WindowClass& windowClass) {
    struct Mapping {
        const char* identifier;
        QSet<QString> names;
    };
    static const std::vector<Mapping> callApplications{
        {"us.zoom.xos",
         {QStringLiteral("zoom"), QStringLiteral("zoom.real"), QStringLiteral("us.zoom.zoom")}},
        {"com.microsoft.teams2",
         {QStringLiteral("teams"), QStringLiteral("teams-for-linux"), QStringLiteral("microsoft teams"),
          QStringLiteral("microsoft teams - preview"),
          QStringLiteral("com.github.ismaelmartinez.teams_for_linux")}},
        {"com.cisco.webex",
         {QStringLiteral("webex"), QStringLiteral("ciscowebex"), QStringLiteral("ciscocollabhost")}},
    };
    const QString instance = windowClass.instance.toLower();
    const QString className = windowClass.className.toLower();
    for (const Mapping& mapping : callApplications) {
        if ((!className.isEmpty() && mapping.names.contains(className)) ||
            (!instance.isEmpty() && mapping.names.contains(instance)))
            return QString::fromLatin1(mapping.identifier);
    }
    const QString name = className.isEmpty() ? instance : className;
    if (name.isEmpty())
        return std::nullopt;
    return QStringLiteral("wmclass:") + name;
}

namespace {

// The focused application read from the X server through Qt's own connection.
class X11Focus {
public:
    explicit X11Focus(xcb_connection_t* connection) : m_connection(connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        // Only the first screen's root is used; with no screens m_root stays none and
        // focusedWindowClass returns nullopt.
        if (screens.rem > 0)
            m_root = screens.data->root;
    }

    std::optional<WindowClass> focusedWindowClass() {
        if (!m_root)
            return std::nullopt;
        const xcb_atom_t activeAtom = atom("_NET_ACTIVE_WINDOW");
        if (!activeAtom)
            return std::nullopt;
        const QByteArray active = property(m_root, activeAtom, XCB_ATOM_WINDOW, 1);
        // The active window is one 32-bit unit, so fewer than 4 bytes means the window manager
        // reports none.
        if (active.size() < 4)
            return std::nullopt;
        xcb_window_t window = windowAt(active, 0);
        // Our own popover or settings window takes the focus when opened; the application the user
        // was in is then the topmost visible window of another process.
        if (window != XCB_WINDOW_NONE && isOwnWindow(window))
            window = topmostForeignWindow();
        if (window == XCB_WINDOW_NONE)
            return std::nullopt;
        // 256 units allow at most 1024 bytes of WM_CLASS.
        return parseWindowClass(property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    }

private:
    // Reads the index-th 32-bit unit in host byte order; the caller must make sure that bytes
    // holds at least (index + 1) * 4 bytes.
    static xcb_window_t windowAt(const QByteArray& bytes, int index) {
        xcb_window_t value = 0;
        memcpy(&value, bytes.constData() + index * 4, 4);
        return value;
    }

    xcb_atom_t atom(const char* name) {
        // only_if_exists is 1, so a name the server has never interned gives XCB_ATOM_NONE instead
        // of creating it. A failed reply gives none too. Each call is a round trip, and nothing is
        // cached.
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 1, static_cast<uint16_t>(strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        if (!reply)
            return XCB_ATOM_NONE;
        const xcb_atom_t result = reply->atom;
        free(reply);
        return result;
    }

    // The property's value, at most `maxLongs` 32-bit units of it; empty when absent.
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t maxLongs) {
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(m_connection, 0, window, name, type, 0, maxLongs);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
        if (!reply)
            return {};
        QByteArray value;
        const int length = xcb_get_property_value_length(reply);
        // A type of none means the window lacks the property; the length is counted in bytes.
        if (reply->type != XCB_ATOM_NONE && length > 0)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
        free(reply);
        return value;
    }

    bool isOwnWindow(xcb_window_t window) {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        if (!pidAtom)
            return false;
        const QByteArray pid = property(window, pidAtom, XCB_ATOM_CARDINAL, 1);
        // A window without _NET_WM_PID counts as another process's.
        return pid.size() >= 4 && windowAt(pid, 0) == static_cast<uint32_t>(getpid());
    }

    bool isHidden(xcb_window_t window) {
        const xcb_atom_t stateAtom = atom("_NET_WM_STATE");
        const xcb_atom_t hiddenAtom = atom("_NET_WM_STATE_HIDDEN");
        if (!stateAtom || !hiddenAtom)
            return false;
        const QByteArray states = property(window, stateAtom, XCB_ATOM_ATOM, 64);
        // i counts bytes while windowAt counts units, hence i / 4; a trailing partial unit is
        // skipped.
        for (int i = 0; i + 4 <= states.size(); i += 4)
            if (windowAt(states, i / 4) == hiddenAtom)
                return true;
        return false;
    }

    xcb_window_t topmostForeignWindow() {
        const xcb_atom_t stackingAtom = atom("_NET_CLIENT_LIST_STACKING");
        if (!stackingAtom)
            return XCB_WINDOW_NONE;
        // Bottom to top.
        const QByteArray stacking = property(m_root, stackingAtom, XCB_ATOM_WINDOW, 4096);
        // The list runs bottom to top, so the scan starts at the last unit: 12 bytes give indices
        // 2, 1 and 0. Our own and minimised windows are passed over.
        for (int index = static_cast<int>(stacking.size() / 4) - 1; index >= 0; --index) {
            const xcb_window_t window = windowAt(stacking, index);
            if (!isOwnWindow(window) && !isHidden(window))
                return window;
        }
        return XCB_WINDOW_NONE;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

class LinuxWorkspace final : public Workspace {
public:
    std::optional<QString> frontmostApplicationBundleIdentifier() const override {
        // On Wayland or any other non-xcb platform no frontmost application is reported.
        if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
            return std::nullopt;
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return std::nullopt;
        X11Focus focus(x11->connection());
        const std::optional<WindowClass> windowClass = focus.focusedWindowClass();
        if (!windowClass)
            return std::nullopt;
        return applicationIdentifierForWindowClass(*windowClass);
    }

    // Whether the desktop managed to open the folder is not checked.
    void openFolder(const QString& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

} // namespace

std::shared_ptr<Workspace> makeWorkspace() {
    return std::make_shared<LinuxWorkspace>();
}

} // namespace platform::linuxdesktop
