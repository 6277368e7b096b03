#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: OUT/<target>/ from tests/fixtures and tests/fuzz/corpus.

Usage: seeds.py OUT
Text fixtures are copied, hex fixtures decoded to bytes (each message of a dump alone, and nl80211
replies also wrapped in the netlink headers a socket read carries). The JSON targets also get a
deeply nested variant of a fixture, so the nesting limits are exercised from the first run.
"""
import glob
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
NL80211_FAMILY = 0x1C  # the family id fuzz_netlink_datagrams expects
# The command of each nl80211 dump's messages, for the generic-netlink header.
NL80211_COMMANDS = {"interface": 7, "station": 19, "survey": 51, "scan": 34}


def hex_messages(path):
    """The messages of a hex fixture: hex bytes, '#' comments, '---' between messages."""
    messages = [bytearray()]
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line == "---":
                messages.append(bytearray())
                continue
            for token in line.split():
                messages[-1] += bytes.fromhex(token)
    return [bytes(m) for m in messages if m]


def netlink(msg_type, payload, flags=0, seq=1):
    return struct.pack("=IHHII", 16 + len(payload), msg_type, flags, seq, 0) + payload + b"\0" * (-len(payload) % 4)


def genl(command, attributes):
    return netlink(NL80211_FAMILY, struct.pack("=BBH", command, 1, 0) + attributes, flags=2)


def rtnetlink_link(msg_type, ifindex, flags, name):
    # struct ifinfomsg, then IFLA_IFNAME (type 3).
    ifname = name.encode() + b"\0"
    attribute = struct.pack("=HH", 4 + len(ifname), 3) + ifname + b"\0" * (-len(ifname) % 4)
    return netlink(msg_type, struct.pack("=BxHiII", 0, 1, ifindex, flags, 0xFFFFFFFF) + attribute)


def nest(json_text, depth):
    return "[" * depth + json_text + "]" * depth


def main():
    out = sys.argv[1]
    corpora = {}

    def add(target, name, data):
        corpora.setdefault(target, {})[name] = data if isinstance(data, bytes) else data.encode()

    def copy(target, pattern):
        for path in sorted(glob.glob(os.path.join(FIXTURES, pattern))):
            with open(path, "rb") as f:
                add(target, os.path.basename(path), f.read())

    copy("ping_bsd", "macos/ping-*.txt")
    copy("netstat", "macos/netstat-*.txt")
    copy("route_get", "macos/route-get-*.txt")
    copy("networksetup", "macos/networksetup-*.txt")
    copy("ping_iputils", "linux/ping-*.txt")
    copy("proc_net_route", "linux/proc-net-route*.txt")
    copy("network_quality_json", "macos/networkquality-*.json")

    for path in sorted(glob.glob(os.path.join(FIXTURES, "rtnetlink", "*.hex"))):
        add("route_lookup", os.path.basename(path), b"".join(hex_messages(path)))
    for path in sorted(glob.glob(os.path.join(FIXTURES, "ieee80211", "*.hex"))):
        add("ieee80211_elements", os.path.basename(path), b"".join(hex_messages(path)))
    datagrams = []
    # Written out by hand, then recorded from a real kernel (hwsim/).
    for path in sorted(glob.glob(os.path.join(FIXTURES, "nl80211", "*.hex")) +
                       glob.glob(os.path.join(FIXTURES, "nl80211", "hwsim", "*.hex"))):
        name = os.path.basename(path)
        base = ("hwsim-" if os.path.basename(os.path.dirname(path)) == "hwsim" else "") + name
        command = NL80211_COMMANDS[name.split("-")[0].split(".")[0]]
        messages = hex_messages(path)
        for i, message in enumerate(messages):
            add("nl80211_messages", f"{base}.{i}", message)
        datagram = b"".join(genl(command, m) for m in messages) + netlink(3, struct.pack("=i", 0))  # NLMSG_DONE
        add("netlink_datagrams", base, datagram)
        datagrams.append(datagram)
    add("netlink_datagrams", "rtnetlink-links",
        rtnetlink_link(16, 3, 0x11043, "wlp2s0") + rtnetlink_link(17, 4, 0, "ap0"))
    # struct rfkill_event: index, type (1 = WLAN), op (0 = add, 2 = change), soft, hard.
    add("netlink_datagrams", "rfkill-events", struct.pack("=IBBBB", 0, 1, 0, 0, 0) + struct.pack("=IBBBB", 0, 1, 2, 1, 0))

    # Deep nesting: Qt's reader stops at 1024 levels; the tool's reader must stop somewhere too.
    with open(os.path.join(FIXTURES, "macos", "networkquality-c.json")) as f:
        fixture = f.read().strip()
    add("network_quality_json", "nested-deep.json", nest(fixture, 1100))
    add("update_feed", "nested-deep.json", '{"version":"2.0","url":"https://127.0.0.1/","x":' + nest("0", 1100) + "}")
    add("nq_server_config", "nested-deep.json", '{"version":1,"x":' + nest("0", 20000) + "}")

    for folder in sorted(glob.glob(os.path.join(HERE, "corpus", "*"))):
        for path in sorted(glob.glob(os.path.join(folder, "*"))):
            with open(path, "rb") as f:
                add(os.path.basename(folder), os.path.basename(path), f.read())

    for target, files in corpora.items():
        os.makedirs(os.path.join(out, target), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(out, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
