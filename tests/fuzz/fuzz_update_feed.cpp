// The software update feed's answer, judged against a running version.
#include "FuzzInput.h"
#include "platform/desktop/linux/LinuxSoftwareUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::HttpResponse response;
    response.status = 200;
    response.body = fuzz::bytes(data, size);
    (void)platform::linuxdesktop::evaluateUpdateFeedResponse(response, QStringLiteral("1.4.2"));
    return 0;
}
