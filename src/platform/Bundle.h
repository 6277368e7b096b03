#pragma once

#include <QString>
#include <optional>

namespace platform {

// What the application knows about its own package.
class Bundle {
public:
    virtual ~Bundle() = default;
    // Absent when the build carries no identifier.
    virtual std::optional<QString> identifier() const = 0;
    virtual std::optional<QString> shortVersion() const = 0;
    virtual std::optional<QString> buildNumber() const = 0;
    // The application's own location; its parent folder holds a developer marker.
    virtual QString location() const = 0;
    // Human-readable operating-system version text.
    virtual QString operatingSystemVersion() const = 0;
};

} // namespace platform
