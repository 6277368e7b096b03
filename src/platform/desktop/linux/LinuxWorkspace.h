#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform::linuxdesktop {

// The two texts of an X11 window's WM_CLASS property.
struct WindowClass {
    QString instance;
    QString className;
};

// Reads the property's bytes: the instance and the class, each ended by a NUL. None when the
// property holds no name at all.
std::optional<WindowClass> parseWindowClass(const QByteArray& bytes);

// The identifier the dashboard knows for a window's application: the call applications map to their
// usual identifiers ("us.zoom.xos" for Zoom); any other application gets "wmclass:" and its class in
// lower case, which is no reverse-domain identifier and so matches none of the call applications.
std::optional<QString> applicationIdentifierForWindowClass(const WindowClass& windowClass);

} // namespace platform::linuxdesktop
