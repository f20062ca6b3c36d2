"""A log gate on loopback for the logging tests.

It receives the datagrams of a gate channel, checks each against the datagram layout and prints it as
one line, and sends channel lists back when the test asks. Two UDP sockets: the gate's own, whose
port the channel is configured with, and another one, to send from a port that is not the gate's.

First line printed: "ports GATE OTHER". Then one command a line on standard input:
  recv                        wait (10 s at most) for the next datagram and print it:
                                "request length=L size=S" for a channel request,
                                "event size=S wellformed=0|1 serial=N level=N module=N code=N tid=N
                                 timestamp=0|1 text=HEX name=HEX" for an event,
                                "other tag=HEX size=S" for anything else, "timeout" for nothing
  list FROM PARTS             send channel-list parts to the sender of the last datagram, from the
                              gate's socket (FROM "gate") or the other one ("other"); PARTS is JSON:
                              [{"last": bool, "entries": [{"name": str, "flags": int, "type": int,
                                "enabled": bool, "level": int, "outflags": int, "prefix": str}]}]
  raw FROM HEX                send the bytes as they are to the same address
Each command that sends prints "sent".
"""

import json
import re
import socket
import struct
import sys

MAX_DATAGRAM = 16384
TIMESTAMP = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} $")


def item_dword(value):
    return b"dwrd" + struct.pack("<I", value & 0xFFFFFFFF)


def item_bool(value):
    return b"bool" + struct.pack("<B", 1 if value else 0)


def item_string(text):
    data = text.encode("utf-8")
    return b"str " + struct.pack("<I", len(data)) + data


def entry_bytes(entry):
    kind = entry.get("type", 0)
    config = item_dword(kind)  # the leading type of a restored configuration
    config += item_dword(kind) + item_bool(entry.get("enabled", True)) + item_dword(entry.get("level", 2))
    config += item_dword(entry.get("outflags", 0x1000F4)) + item_string(entry.get("prefix", ""))
    if kind == 8:
        config += item_string(entry.get("server", "")) + item_dword(entry.get("port", 0)) + item_bool(True)
    return item_string(entry["name"]) + item_dword(entry.get("flags", 0)) + config


def part_bytes(part):
    body = b"".join(entry_bytes(entry) for entry in part["entries"])
    tag = b"LpSg" if part.get("last", True) else b"CpSg"
    return tag + struct.pack("<II", 12 + len(body), len(part["entries"])) + body


def describe(data):
    tag = data[:4]
    if tag == b"GpSg" and len(data) >= 8:
        (length,) = struct.unpack_from("<I", data, 4)
        return "request length=%d size=%d" % (length, len(data))
    if tag != b"NpSg" or len(data) < 70:
        return "other tag=%s size=%d" % (tag.hex(), len(data))
    _, length, serial, level, module, code, tid, text_end, name_offset = struct.unpack_from("<4sIIiIIQII", data, 0)
    stamp = data[40:68]
    stamp_text = stamp.split(b"\0", 1)[0]
    stamp_ok = b"\0" in stamp and stamp[len(stamp_text):] == b"\0" * (28 - len(stamp_text))
    stamp_ok = stamp_ok and TIMESTAMP.match(stamp_text) is not None
    text = data[68:text_end] if 68 <= text_end <= len(data) else b""
    name = data[name_offset:-1] if name_offset < len(data) else b""
    well_formed = (
        length == len(data)
        and len(data) <= MAX_DATAGRAM
        and 68 <= text_end < len(data)
        and data[text_end] == 0
        and name_offset == text_end + 1
        and data[-1] == 0
        and b"\0" not in name
        and len(data) == 70 + len(text) + len(name)
    )
    return "event size=%d wellformed=%d serial=%d level=%d module=%d code=%d tid=%d timestamp=%d text=%s name=%s" % (
        len(data), 1 if well_formed else 0, serial, level, module, code, tid, 1 if stamp_ok else 0, text.hex(),
        name.hex())


def main():
    gate = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    gate.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    gate.settimeout(10)
    print("ports %d %d" % (gate.getsockname()[1], other.getsockname()[1]), flush=True)
    sender = None
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if words[0] == "recv":
            try:
                data, sender = gate.recvfrom(MAX_DATAGRAM + 1)
                print(describe(data), flush=True)
            except socket.timeout:
                print("timeout", flush=True)
        elif words[0] in ("list", "raw"):
            source = gate if words[1] == "gate" else other
            if words[0] == "list":
                for part in json.loads(words[2]):
                    source.sendto(part_bytes(part), sender)
            else:
                source.sendto(bytes.fromhex(words[2]), sender)
            print("sent", flush=True)


if __name__ == "__main__":
    main()
