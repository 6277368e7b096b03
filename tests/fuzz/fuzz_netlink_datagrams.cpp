// Datagrams read from the kernel's sockets: generic netlink (nl80211 replies and events), rtnetlink
// link messages and /dev/rfkill events.
#include "FuzzInput.h"
#include "platform/linux/LinuxWiFiEvents.h"
#include "platform/linux/Nl80211Messages.h"

using namespace platform;

namespace {
// Any fixed family id will do: the fuzzer learns it from the comparison.
constexpr int kFamily = 0x1c;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView datagram = fuzz::view(data, size);
    for (const auto& message : nl80211::parseGenericNetlinkDatagram(datagram, kFamily)) {
        (void)linuxwifi::eventsForNl80211Command(message.command);
        (void)nl80211::scanEventFor(message.command, message.attributes, 3);
        (void)nl80211::parseInterface(message.attributes);
    }
    linuxwifi::LinkPowerTracker links;
    for (const auto& link : linuxwifi::parseRtnetlinkDatagram(datagram))
        (void)links.changes(link, true);
    linuxwifi::RfkillTracker radios;
    for (const int eventSize : {8, static_cast<int>(size)})
        for (const auto& event : linuxwifi::parseRfkillEvents(datagram, eventSize))
            (void)radios.changes(event);
    return 0;
}
