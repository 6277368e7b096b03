// The attribute stream of an nl80211 reply, read as every message type the app asks for.
#include "FuzzInput.h"
#include "platform/linux/Ieee80211Elements.h"
#include "platform/linux/Nl80211Messages.h"

using namespace platform::nl80211;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView attributes = fuzz::view(data, size);
    (void)parseInterface(attributes);
    (void)parseStation(attributes);
    if (const auto survey = parseSurvey(attributes))
        (void)noiseInUse({*survey}, survey->frequency);
    (void)messageIfindex(attributes);
    (void)scanEventFor(0, attributes, 3);
    if (const auto bss = parseBss(attributes)) {
        (void)formatMac(bss->bssid);
        (void)oneEntryPerAccessPoint({scanEntryFromBss(*bss, -90), scanEntryFromBss(*bss, std::nullopt)});
        (void)associatedBss({*bss});
    }
    return 0;
}
