#pragma once

#include "platform/Bundle.h"

namespace platform {

// Identity and versions compiled in; the location is the running executable.
class LinuxBundle final : public Bundle {
public:
    std::optional<QString> identifier() const override;
    std::optional<QString> shortVersion() const override;
    std::optional<QString> buildNumber() const override;
    QString location() const override;
    QString operatingSystemVersion() const override;
};

} // namespace platform
