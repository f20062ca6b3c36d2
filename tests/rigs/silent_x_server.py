"""An X display server that never gives a client all the window system needs of it.

  silent_x_server.py ADDRESS MODE [UPSTREAM]

ADDRESS is unix:PATH or tcp:HOST:PORT. MODE:
  silent      accepts connections and never answers (so serves as a silent Wayland socket too)
  one-byte    answers the start of a connection (its first 12 bytes) with one byte, then nothing
  first-only  answers the first connection's start with a whole setup reply (success, one screen), as
              a server does, and later connections never
  partial:N   answers the start of a connection with the first N bytes of a setup reply, then nothing
  refuse-later  answers the first connection as first-only does, and refuses later ones at once with
              a reason that holds a line feed, a forged log line and ESC
  refuse      refuses every connection so, the first one too
  end-watch   answers the start of every connection with a whole setup reply and no request ever, and
              ends the display watch's first connection at its first request. The watch is told by that
              request, GetInputFocus: the watch asks nothing else, the window system something else first.
  end-watch-every  ends every connection of the watch's so
  end-every   answers the start of every connection with a whole setup reply and ends it at once
With UPSTREAM, the path of a real server's socket, the rig stands in front of that server and passes
everything on (descriptors sent along included), but:
  end-watch   ends the display watch's first connection at its first request
  end-watch-refuse  ends it so once the window system's connection asked something, and refuses every
              connection after that, as refuse does (as a server at its client limit may)

Prints "ready" once it listens. Each connection it does not pass on is closed 10 s after it was
accepted, so that a client that waits longer than that sees the connection end instead of its own
bound.
"""
import os
import socket
import struct
import sys
import threading
import time

HOLD_SECONDS = 10
GET_INPUT_FOCUS = 43


def setup_reply():
    """A successful setup reply, as a server with one screen of 1024 x 768 gives it: the 8-byte header,
    then `length` 4-byte units of data."""
    vendor = b"silent"
    padded = vendor + b"\0" * (-len(vendor) % 4)
    # release, resource-id base and mask, motion buffer size, vendor length, maximum request length,
    # screens, formats, image byte order, bitmap bit order, scanline unit and pad, min and max keycode
    data = struct.pack("<IIIIHHBBBBBBBB4x", 1, 0x200000, 0x1FFFFF, 0, len(vendor), 65535, 1, 1, 0, 0, 32, 32, 8, 255)
    data += padded
    data += struct.pack("<BBB5x", 24, 32, 32)  # the format: depth, bits per pixel, scanline pad
    # root, colormap, white and black pixel, input masks, size in pixels and millimetres, installed maps,
    # root visual, backing stores, save unders, root depth, depths
    data += struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 1024, 768, 270, 203, 1, 1, 0x21, 0, 0, 24, 1)
    data += struct.pack("<BxH4x", 24, 1)  # the depth and its visuals
    data += struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF)  # one TrueColor visual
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


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_setup_request(connection):
    """The client's whole setup request: 12 bytes, then the padded authorisation name and data."""
    start = read_exactly(connection, 12)
    if start is None:
        return None
    name, data = struct.unpack("<HH" if start[:1] == b"l" else ">HH", start[6:10])
    rest = read_exactly(connection, -(-name // 4) * 4 + -(-data // 4) * 4)
    return None if rest is None else start + rest


class Rig:
    def __init__(self, mode, upstream):
        self.mode = mode
        self.upstream = upstream
        self.lock = threading.Lock()
        self.watch_ended = False
        self.window_system = threading.Event()

    def ends_watch(self, opcode):
        """Whether a connection whose first request is `opcode` is one of the watch's to be ended."""
        if opcode != GET_INPUT_FOCUS:
            self.window_system.set()
            return False
        if self.mode == "end-watch-refuse":
            # The connections refused must be the watch's own: the window system's is made first.
            self.window_system.wait(HOLD_SECONDS / 2)
        with self.lock:
            if self.watch_ended and self.mode != "end-watch-every":
                return False
            self.watch_ended = True
            return True

    def refuses(self):
        """Whether the connection that comes now is refused."""
        with self.lock:
            return self.watch_ended and self.mode == "end-watch-refuse"

    def answer(self, index):
        """What the start of the connection accepted as number `index` (from 0) is answered with."""
        if self.mode == "one-byte":
            return b"\1"
        if self.mode.startswith("partial:"):
            return partial_reply(int(self.mode[len("partial:"):]))
        if self.mode in ("first-only", "refuse-later") and index == 0:
            return setup_reply()
        if self.mode in ("refuse-later", "refuse"):
            return refusal_reply()
        if self.mode.startswith("end-"):
            return refusal_reply() if self.refuses() else setup_reply()
        return None

    def serve(self, connection, index):
        accepted = time.monotonic()
        try:
            if self.upstream:
                self.pass_on(connection)
                return
            answer = self.answer(index)
            if answer and read_setup_request(connection) is not None:
                connection.sendall(answer)
                if self.mode == "end-every":
                    return
                if self.mode.startswith("end-watch"):
                    first = connection.recv(1)
                    if first and self.ends_watch(first[0]):
                        return
            time.sleep(max(0.0, accepted + HOLD_SECONDS - time.monotonic()))
        except OSError:
            pass
        finally:
            connection.close()

    def pass_on(self, connection):
        request = read_setup_request(connection)
        if request is None:
            return
        if self.refuses():
            connection.sendall(refusal_reply())
            time.sleep(HOLD_SECONDS)
            return
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.connect(self.upstream)
            server.sendall(request)
            back = threading.Thread(target=pump, args=(server, connection), daemon=True)
            back.start()
            pump(connection, server, self.ends_watch)
            back.join()
        finally:
            server.close()


def pump(source, target, ends=None):
    """Passes what `source` sends on to `target`, descriptors included, until either ends; `ends` hears
    the first byte (a request's opcode) and ends both when it says so."""
    try:
        while True:
            data, fds, _, _ = socket.recv_fds(source, 65536, 16)
            if not data:
                break
            if ends is not None and ends(data[0]):
                break
            ends = None
            sent = socket.send_fds(target, [data], fds) if fds else 0
            target.sendall(data[sent:])
            for fd in fds:
                os.close(fd)
    except OSError:
        pass
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    address, mode = sys.argv[1], sys.argv[2]
    upstream = sys.argv[3] if len(sys.argv) > 3 else None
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
    rig = Rig(mode, upstream)
    index = 0
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=rig.serve, args=(connection, index), daemon=True).start()
        index += 1


if __name__ == "__main__":
    main()
