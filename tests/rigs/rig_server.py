"""The HTTP server pieces the test rigs share (https_rig.py, fake_cloud.py, fake_agent_core.py,
http_echo.py).

  Server               a threading HTTP server on TCP (IPv6 for an address with ':'), with TLS when
                       given a context; the handshake runs on the request's own thread, and a client
                       that leaves during it is no error
  RequestHandler       the handler base: HTTP/1.1, silent, the request's body (sized or chunked), its
                       header lines, replies with a length, and a number per connection
  Counter, JsonLines   a thread-safe counter, and a log file of one JSON object per line
  tls_context          the server context of a certificate and key
  serve_until_stdin_closes
                       serves each server on a thread of its own until the test closes the rig's input
"""
import json
import os
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Counter:
    """Numbers from 1, one per call of next(), from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._value = 0

    def next(self):
        with self._lock:
            self._value += 1
            return self._value


class JsonLines:
    """Appends one JSON object per line to a file; without a path, nothing."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()

    def append(self, entry):
        if not self.path:
            return
        with self._lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class RequestHandler(BaseHTTPRequestHandler):
    """A rig's request handler. `connections`, a Counter shared by the rig's listeners, numbers the
    connections when set."""
    protocol_version = "HTTP/1.1"
    connections = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.connection_number = self.connections.next() if self.connections else 0

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def header_lines(self):
        """The request's headers as "Name: value" lines, in the order received."""
        return [f"{name}: {value}" for name, value in self.headers.items()]

    def reply(self, status, body, headers=()):
        """Status, the header pairs, the body's length and, but for HEAD, the body."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, context=None):
        self.context = context
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, handler)

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: expected, not worth a trace.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)

    def get_request(self):
        sock, address = super().get_request()
        if self.context:
            # The handshake runs on the request's own thread, so a slow client holds up no other.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve_until_stdin_closes(servers, announcement):
    """Serves every server, prints the announcement line (the ports the test waits for), and ends the
    process when its standard input closes, so that the rig never outlives the test that started it."""
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(announcement, flush=True)
    sys.stdin.read()
    os._exit(0)
