#!/usr/bin/env python3
"""A tiny DNS server for the tests' own namespace: it knows one name and can be slow or deaf.

  dns-server.py --name NAME --address IPV4 [--port 53] [--answer-first N] [--delay SECONDS]

A queries for NAME get IPV4, AAAA queries an empty answer, every other name NXDOMAIN. With
--answer-first N only the first N queries are answered and every later one is dropped; with
--delay every answer leaves SECONDS after its query (each on its own timer, so parallel queries
are all late by the same amount). Prints "READY" once it listens. Standard library only.
"""
import argparse
import socket
import struct
import sys
import threading


def parse_question(packet):
    """(id, flags, question bytes, name, qtype) of a query, or None."""
    if len(packet) < 12:
        return None
    qid, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1:
        return None
    at, labels = 12, []
    while True:
        if at >= len(packet):
            return None
        length = packet[at]
        at += 1
        if length == 0:
            break
        if length > 63 or at + length > len(packet):
            return None
        labels.append(packet[at:at + length].decode("ascii", "replace").lower())
        at += length
    if at + 4 > len(packet):
        return None
    qtype = struct.unpack("!H", packet[at:at + 2])[0]
    return qid, flags, packet[12:at + 4], ".".join(labels), qtype


def answer(query, name, address):
    qid, flags, question, qname, qtype = query
    known = qname == name.lower()
    records = b""
    count = 0
    if known and qtype == 1:  # A
        records = struct.pack("!HHHIH", 0xC00C, 1, 1, 5, 4) + socket.inet_aton(address)
        count = 1
    rcode = 0 if known else 3
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | 0x0400 | rcode  # QR, RD as asked, RA, AA
    return struct.pack("!HHHHHH", qid, reply_flags, 1, count, 0, 0) + question + records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--answer-first", type=int, default=-1)
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print("READY", flush=True)
    answered = 0
    lock = threading.Lock()

    def send(reply, peer):
        with lock:
            sock.sendto(reply, peer)

    while True:
        packet, peer = sock.recvfrom(4096)
        query = parse_question(packet)
        if query is None:
            continue
        if args.answer_first >= 0 and answered >= args.answer_first:
            print(f"dropped {query[3]} type {query[4]}", file=sys.stderr, flush=True)
            continue
        answered += 1
        reply = answer(query, args.name, args.address)
        if args.delay > 0:
            threading.Timer(args.delay, send, (reply, peer)).start()
        else:
            send(reply, peer)


if __name__ == "__main__":
    main()
