"""A small HTTP proxy that tunnels CONNECT requests, for credentials that tinyproxy's configuration
cannot hold (its logins and passwords are letters, digits, '-', '.' and '_' only).

  connect_proxy.py --login LOGIN --password PASSWORD --log FILE

Listens on a free loopback port and prints it on the first line of output; ends when its standard
input closes. A CONNECT without "Proxy-Authorization: Basic" credentials equal to LOGIN and PASSWORD
is answered 407 with "Proxy-Authenticate: Basic"; a matching one is tunnelled to the host and port
asked for. Every request is appended to the log FILE as one JSON line: "method", "target", "login"
and "password" (decoded from the credentials sent; null when none) and "status".
"""
import argparse
import base64
import json
import os
import select
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def credentials(self):
        header = self.headers.get("Proxy-Authorization", "")
        scheme, _, token = header.partition(" ")
        if scheme.lower() != "basic":
            return None, None
        login, _, password = base64.b64decode(token).decode("utf-8").partition(":")
        return login, password

    def record(self, login, password, status):
        with self.lock, open(self.options.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": self.command, "target": self.path, "login": login, "password": password,
                                "status": status}) + "\n")

    def do_CONNECT(self):
        login, password = self.credentials()
        if (login, password) != (self.options.login, self.options.password):
            self.record(login, password, 407)
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="rig"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)))
        except OSError:
            self.record(login, password, 502)
            self.send_response(502)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.record(login, password, 200)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 60)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--login", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True)
    Handler.options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
