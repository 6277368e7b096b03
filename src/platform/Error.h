#pragma once

#include "platform/Result.h"

#include <QString>

namespace platform {

// Why a platform operation failed, in the shape the host frameworks report it: a domain that says
// who reported it (empty when nobody needs to tell), a code that means something within that domain
// (the kernel's negative errno for "nl80211", for instance), and a description for the log.
struct Error {
    QString domain;
    int code = 0;
    QString description;
    bool operator==(const Error&) const = default;
};

// An error that is only a description.
inline Error describedError(QString description) {
    return {QString(), 0, std::move(description)};
}

} // namespace platform
