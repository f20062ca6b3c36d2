"""A local HTTPS file server with fault modes, for the download and transport tests.

  https_rig.py --cert CERT --key KEY --root DIR --log FILE [--bind ADDRESS] [--https-port N]
               [--http-port N] [--services FILE]

Listens with TLS and in plain HTTP on two free ports of ADDRESS (default 127.0.0.1; TLS or plain HTTP
on port N when given) and prints "<https port> <http port>" on the first line of output once both accept. It ends when its standard
input closes, so it never outlives the test that started it.

Paths (the query is ignored unless said otherwise):
  /files/NAME          the file NAME of the root folder: HEAD, and GET with one "Range: bytes=A-B" (206
                       with "Content-Range"; a missing end means up to the last byte). NAME may name a
                       file of a subfolder ("A/B/C"), without "." or ".." parts.
  /fault/MODES/NAME    the same file with fault modes, a ','-separated list of MODE or MODE:N. Counts
                       run per path, over every request to it:
      fail500:N        the first N GETs answer 500 with an HTML error page as body;
      ignorerange      a GET is answered 200 with the whole file, whatever its Range;
      drop:N           the first N GETs send their headers and half the range (at most 1 MiB), then the
                       connection is cut without a TLS close;
      short:N          the first N GETs answer 206 with a "Content-Range" of the whole range asked but no
                       "Content-Length", send half of it and close the connection cleanly;
      stall:B          every GET sends its headers and B bytes, then nothing until the client leaves;
      redirect-https   302 to the same file over HTTPS without this mode;
      redirect-http    302 to the same file over the plain HTTP port without this mode;
      gzip-head        HEAD answers "Content-Encoding: gzip" and a "Content-Length" of 1;
      nolength         HEAD answers without "Content-Length";
      headlength:TEXT  HEAD answers "Content-Length: TEXT";
      page200:N        the first N GETs answer 200 with a short HTML page, whatever their Range;
      newtotal:N       the first N ranged GETs answer the range asked, with a "Content-Range" total one
                       byte larger than the file (as if it had changed);
      rangetotal:TEXT  every ranged GET answers with a "Content-Range" total of TEXT.
  /status/N            status N with the body "status N".
  /big/N               200 with N bytes; with "?length=L" it announces L bytes ("none": no length) and
                       sends N, then closes.
  /loop/N              302 to /loop/N+1, without end.
  /api/presentation/v1/branding-settings/ID and /api/agent_manager/v2/enrollment_tokens/TOKEN
                       the registration server's services: the reply that the services FILE (JSON:
                       {"branding": {ID: REPLY}, "enrollment": {TOKEN: REPLY}}) holds for the decoded
                       last segment, else 404 with a JSON error. A REPLY has "status" (default 200)
                       and "json" (a value sent as JSON) or "body" (a text sent as it stands).
  anything else        200 with a JSON account of the request: method, path, headers, body. With
                       "?set_cookie=TEXT" the reply has "Set-Cookie: TEXT".

Every request is appended to the log FILE as one JSON line before its reply is sent: "listener"
("https" or "http"), "method", "path" (with the query), "range" (the Range header or null), "headers"
(a list of "Name: value" lines in the order received), "status" (what is answered), "body" (what the
request sent, as text) and "connection" (a number per connection, from 1).
"""
import argparse
import json
import os
import select
import socket
import ssl
import struct
import threading
import time
from urllib.parse import parse_qs, unquote, urlsplit

from rig_server import Counter, JsonLines, RequestHandler, Server, serve_until_stdin_closes, tls_context

CHUNK = 1 << 20
ERROR_PAGE = b"<html><body>RIG ERROR PAGE: the server failed</body></html>\n"
SHORT_PAGE = b"<html><body>Service unavailable</body></html>\n"
SERVICES = (("/api/presentation/v1/branding-settings/", "branding"),
            ("/api/agent_manager/v2/enrollment_tokens/", "enrollment"))
MODES = {"fail500", "ignorerange", "drop", "short", "stall", "redirect-https", "redirect-http", "gzip-head",
         "nolength", "headlength", "page200", "newtotal", "rangetotal"}


class Rig:
    def __init__(self, args):
        self.root = args.root
        self.log = JsonLines(args.log).append
        self.bind = args.bind
        self.lock = threading.Lock()
        self.counts = {}
        self.connections = Counter()
        self.ports = {}
        self.services = {}
        if args.services:
            with open(args.services, encoding="utf-8") as f:
                self.services = json.load(f)

    def take(self, key, limit):
        """True while the request counted under key is among the first `limit` ones."""
        with self.lock:
            seen = self.counts.get(key, 0)
            self.counts[key] = seen + 1
            return seen < limit

    def host_for_url(self):
        return f"[{self.bind}]" if ":" in self.bind else self.bind


def parse_modes(text):
    modes = {}
    for item in text.split(","):
        name, _, count = item.partition(":")
        if name not in MODES:
            raise ValueError(f"unknown fault mode {name}")
        modes[name] = (int(count) if count.isdigit() else count) if count else 1
    return modes


class Handler(RequestHandler):
    rig = None
    listener = None

    def record(self, status, body=b""):
        self.rig.log({
            "listener": self.listener,
            "method": self.command,
            "path": self.path,
            "range": self.headers.get("Range"),
            "headers": self.header_lines(),
            "status": status,
            "body": body.decode("utf-8", "replace"),
            "connection": self.connection_number,
        })

    def answer(self):
        try:
            self.dispatch()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer

    def dispatch(self):
        url = urlsplit(self.path)
        parts = url.path.split("/")
        if url.path.startswith("/files/") and len(parts) >= 3:
            return self.serve_file("/".join(parts[2:]), {}, url.path)
        if url.path.startswith("/fault/") and len(parts) >= 4:
            try:
                modes = parse_modes(parts[2])
            except ValueError as e:
                self.record(400)
                return self.reply(400, str(e).encode())
            return self.serve_file("/".join(parts[3:]), modes, url.path)
        for prefix, service in SERVICES:
            if url.path.startswith(prefix) and "/" not in url.path[len(prefix):]:
                return self.serve_service(service, unquote(url.path[len(prefix):]))
        body = self.read_body()
        if len(parts) == 3 and parts[1] in ("big", "loop") and parts[2].isdigit():
            return self.serve_generated(parts[1], int(parts[2]), parse_qs(url.query))
        if url.path.startswith("/status/") and len(parts) == 3 and parts[2].isdigit():
            status = int(parts[2])
            self.record(status, body)
            return self.reply(status, f"status {status}".encode())
        reply = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": self.header_lines(),
            "body": body.decode("utf-8", "replace"),
        }).encode()
        headers = [("Content-Type", "application/json")]
        for cookie in parse_qs(url.query).get("set_cookie", []):
            headers.append(("Set-Cookie", cookie))
        self.record(200, body)
        self.reply(200, reply, headers)

    def serve_generated(self, kind, n, query):
        if kind == "loop":
            self.record(302)
            return self.reply(302, b"moved", [("Location", f"/loop/{n + 1}")])
        self.record(200)
        self.send_response(200)
        length = query.get("length", [str(n)])[0]
        if length != "none":
            self.send_header("Content-Length", length)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command != "HEAD":
            while n > 0:
                chunk = min(n, CHUNK)
                self.wfile.write(b"x" * chunk)
                n -= chunk

    def serve_service(self, service, key):
        reply = self.rig.services.get(service, {}).get(key)
        if reply is None:
            reply = {"status": 404, "json": {"error": "not_found", "message": f"no {service} entry"}}
        status = reply.get("status", 200)
        if "json" in reply:
            body, headers = json.dumps(reply["json"]).encode(), [("Content-Type", "application/json")]
        else:
            body, headers = reply.get("body", "").encode(), [("Content-Type", "text/html")]
        self.record(status)
        if status in (204, 304):
            self.send_response(status)
            return self.end_headers()
        self.reply(status, body, headers)

    def serve_file(self, name, modes, key):
        path = os.path.join(self.rig.root, name)
        if any(part in ("", ".", "..") for part in name.split("/")) or not os.path.isfile(path):
            self.record(404)
            return self.reply(404, b"no such file")
        size = os.path.getsize(path)
        if "fail500" in modes and self.command == "GET" and self.rig.take(("fail500", key), modes["fail500"]):
            self.record(500)
            return self.reply(500, ERROR_PAGE, [("Content-Type", "text/html")])
        for mode, port_name, scheme in (("redirect-https", "https", "https"), ("redirect-http", "http", "http")):
            if mode in modes:
                rest = ",".join(f"{m}:{n}" for m, n in modes.items() if m != mode)
                target = f"/fault/{rest}/{name}" if rest else f"/files/{name}"
                location = f"{scheme}://{self.rig.host_for_url()}:{self.rig.ports[port_name]}{target}"
                self.record(302)
                return self.reply(302, b"moved", [("Location", location)])
        if self.command == "HEAD":
            headers = [("Accept-Ranges", "bytes")]
            if "gzip-head" in modes:
                headers += [("Content-Encoding", "gzip"), ("Content-Length", "1")]
            elif "headlength" in modes:
                headers.append(("Content-Length", str(modes["headlength"])))
            elif "nolength" not in modes:
                headers.append(("Content-Length", str(size)))
            self.record(200)
            self.send_response(200)
            for header in headers:
                self.send_header(*header)
            return self.end_headers()
        if self.command != "GET":
            self.record(405)
            return self.reply(405, b"method not allowed")
        if "page200" in modes and self.rig.take(("page200", key), modes["page200"]):
            self.record(200)
            return self.reply(200, SHORT_PAGE, [("Content-Type", "text/html")])
        first, last = 0, size - 1
        ranged = False
        asked = self.headers.get("Range")
        if asked and "ignorerange" not in modes:
            try:
                unit, _, span = asked.partition("=")
                start, _, end = span.partition("-")
                if unit.strip() != "bytes" or "," in span:
                    raise ValueError
                first = int(start)
                last = min(int(end), size - 1) if end else size - 1
                if first > last:
                    raise ValueError
            except ValueError:
                self.record(416)
                return self.reply(416, b"range not satisfiable", [("Content-Range", f"bytes */{size}")])
            ranged = True
        length = last - first + 1
        status = 206 if ranged else 200
        with open(path, "rb") as f:
            f.seek(first)
            if "short" in modes and ranged and self.rig.take(("short", key), modes["short"]):
                self.record(206)
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
                self.send_header("Connection", "close")
                self.end_headers()
                self.send_from(f, max(1, length // 2))
                self.close_connection = True
                return self.close_cleanly()
            total = size
            if "newtotal" in modes and ranged and self.rig.take(("newtotal", key), modes["newtotal"]):
                total = size + 1
            if "rangetotal" in modes:
                total = modes["rangetotal"]
            self.record(status)
            self.send_response(status)
            if ranged:
                self.send_header("Content-Range", f"bytes {first}-{last}/{total}")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            if "stall" in modes:
                self.send_from(f, min(modes["stall"], length))
                self.wfile.flush()
                return self.wait_for_client_to_leave()
            if "drop" in modes and self.rig.take(("drop", key), modes["drop"]):
                self.send_from(f, max(1, min(length // 2, CHUNK)))
                return self.cut()
            self.send_from(f, length)

    def send_from(self, f, count):
        while count > 0:
            data = f.read(min(CHUNK, count))
            if not data:
                break
            self.wfile.write(data)
            count -= len(data)

    def cut(self):
        """Ends the connection with a reset and without a TLS close, as a broken network would."""
        self.close_connection = True
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        socket.socket.shutdown(self.connection, socket.SHUT_RDWR)

    def close_cleanly(self):
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.unwrap()
            except (OSError, ssl.SSLError):
                pass

    def wait_for_client_to_leave(self):
        self.close_connection = True
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 1.0)
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return
                except (OSError, ssl.SSLError):
                    return


def handler_for(rig, listener):
    return type(f"{listener}_handler", (Handler,), {"rig": rig, "listener": listener, "connections": rig.connections})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--services")
    args = parser.parse_args()
    rig = Rig(args)
    servers = {
        "https": Server((args.bind, args.https_port), handler_for(rig, "https"), tls_context(args.cert, args.key)),
        "http": Server((args.bind, args.http_port), handler_for(rig, "http")),
    }
    for name, server in servers.items():
        rig.ports[name] = server.server_address[1]
    serve_until_stdin_closes(servers.values(), f"{rig.ports['https']} {rig.ports['http']}")


if __name__ == "__main__":
    main()
