"""An X display server that never gives a client all the window system needs of it.

  silent_x_server.py ADDRESS MODE

ADDRESS is unix:PATH or tcp:HOST:PORT. MODE:
  silent      accepts connections and never answers (so serves as a silent Wayland socket too)
  one-byte    answers the start of a connection (its first 12 bytes) with one byte, then nothing
  first-only  answers the first connection's start with a whole setup reply (success, no screens), as
              a server does, and later connections never
  partial:N   answers the start of a connection with the first N bytes of a setup reply, then nothing
  refuse-later  answers the first connection as first-only does, and refuses later ones at once with
              a reason that holds a line feed, a forged log line and ESC
  refuse      refuses every connection so, the first one too

Prints "ready" once it listens. Each connection is closed 10 s after it was accepted, so a client
that waits longer than that sees the connection end instead of its own bound.
"""
import socket
import struct
import sys
import threading
import time

HOLD_SECONDS = 10


def setup_reply():
    """A successful setup reply: the 8-byte header, then `length` 4-byte units of data."""
    vendor = b"silent"
    padded = vendor + b"\0" * (-len(vendor) % 4)
    # release, resource-id base and mask, motion buffer size, vendor length, maximum request length,
    # screens, formats, image byte order, bitmap bit order, scanline unit and pad, min and max keycode
    data = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, 0, 0, 0, 0, 32, 32, 8, 255)
    data += padded
    return struct.pack("<BBHHH", 1, 0, 11, 0, len(data) // 4) + data


# Xlib prints a refusing server's reason on standard error as it is.
REFUSAL = b"refused\n2026-01-01 00:00:00 FORGED\x1b[2J"


def refusal_reply():
    """A failed setup reply: status 0, the reason's length, protocol 11.0, then the padded reason."""
    padded = REFUSAL + b"\0" * (-len(REFUSAL) % 4)
    return struct.pack("<BBHHH", 0, len(REFUSAL), 11, 0, len(padded) // 4) + padded


def partial_reply(size):
    """The first `size` bytes of a successful setup reply whose data is 64 KiB long."""
    return (struct.pack("<BBHHH", 1, 0, 11, 0, 16384) + b"\0" * 65536)[:size]


def read_start(connection):
    data = b""
    while len(data) < 12:
        chunk = connection.recv(12 - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(connection, answer):
    accepted = time.monotonic()
    try:
        if answer and read_start(connection) is not None:
            connection.sendall(answer)
        time.sleep(max(0.0, accepted + HOLD_SECONDS - time.monotonic()))
    except OSError:
        pass
    finally:
        connection.close()


def main():
    address, mode = sys.argv[1], sys.argv[2]
    if address.startswith("unix:"):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(address[len("unix:"):])
    else:
        host, port = address[len("tcp:"):].rsplit(":", 1)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, int(port)))
    listener.listen(16)
    print("ready", flush=True)
    served = 0
    while True:
        connection, _ = listener.accept()
        answer = None
        if mode == "one-byte":
            answer = b"\1"
        elif mode.startswith("partial:"):
            answer = partial_reply(int(mode[len("partial:"):]))
        elif mode in ("first-only", "refuse-later") and served == 0:
            answer = setup_reply()
        elif mode in ("refuse-later", "refuse"):
            answer = refusal_reply()
        served += 1
        threading.Thread(target=serve, args=(connection, answer), daemon=True).start()


if __name__ == "__main__":
    main()
