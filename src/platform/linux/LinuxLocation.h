#pragma once

#include "platform/WiFi.h"

namespace platform {

// Linux has no location gate in front of Wi-Fi names and BSSIDs: the status is always "authorized
// always", a request changes nothing and the change handler is never called.
class LinuxLocationAuthorization final : public LocationAuthorization {
public:
    Status authorizationStatus() const override { return Status::AuthorizedAlways; }
    void requestWhenInUseAuthorization() override {}
    void setChangeHandler(std::function<void(Status)>) override {}
};

} // namespace platform
