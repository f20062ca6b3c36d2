"""A plain TCP listener that records what clients send first, standing in for a server or proxy
that must never be spoken to in clear.

  byte_listener.py --log FILE

Listens on a free loopback port and prints it on the first line of output; ends when its standard
input closes. Each connection is read up to the end of what its client sends before waiting for an
answer (a TLS record, or an HTTP head up to its empty line), then closed unanswered. Its bytes are
appended to the log FILE as one line of hex before the close.
"""
import argparse
import socket
import sys
import threading


def first_message(connection):
    data = b""
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            return data
        data += chunk
        if data[:1] == b"\x16":
            if len(data) >= 5 and len(data) >= 5 + int.from_bytes(data[3:5], "big"):
                return data
        elif b"\r\n\r\n" in data:
            return data


def serve(listener, log, lock):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        try:
            data = first_message(connection)
        except OSError:
            data = b""
        # Logged before the close that ends the client's attempt, so that the log is whole when it fails.
        with lock, open(log, "a", encoding="ascii") as f:
            f.write(data.hex() + "\n")
        connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    options = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, options.log, threading.Lock()), daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
