"""A fake agent core for the registration client's tests.

  fake_agent_core.py --socket PATH [--routes FILE] [--log FILE] [--location TEXT] [--fault MODE[@PATH]]...
                     [--tcp-host ADDRESS]

Listens on the unix socket PATH (its folders are made) and on a free TCP port of ADDRESS (default
127.0.0.1), and prints that port on the first line of output once both accept. "/api/agent/v1/status"
announces "http://ADDRESS:<port>" as the location, or TEXT.

Replies come from the routes: those of --routes FILE (a JSON list) first, then the built-in ones of
agent_core_fixtures.json beside this script. A route has "method", "path" (the path without its query;
a trailing "*" matches any rest), "status" (default 200), and either "json" (a value, sent as JSON with
"Content-Type: application/json") or "raw" (a text, sent as it is, with "content_type" when given);
"headers" adds reply header lines (an object). A route with "sequence" (a list of such replies) answers
each request with the next one, and with the last one from then on.

Every request is appended to the --log file as one JSON line before it is answered: "transport"
("unix" or "tcp"), "method", "path" (with the query), "headers" (a list of "Name: value" lines in the
order received), "body" and "connection" (a number per connection, from 1).

Fault modes, for every path or for the one path after '@':
  close               close the connection without answering;
  silent              keep the connection open and never answer;
  wrong-json          answer 200 with a body that is not JSON, declared as JSON;
  wrong-content-type  answer as the route says, declared as "application/json; charset=utf-8";
  401-then-success    answer the first request 401 with {"code": "INVALID_CLIENT"}, the others as usual;
  http09              answer with the route's body alone, without status line or headers (HTTP/0.9).
"""
import argparse
import json
import os
import socketserver
import sys
import threading
from urllib.parse import urlsplit

from rig_server import Counter, JsonLines, RequestHandler, serve_until_stdin_closes

HERE = os.path.dirname(os.path.abspath(__file__))
FAULTS = {"close", "silent", "wrong-json", "wrong-content-type", "401-then-success", "http09"}


class Rig:
    def __init__(self, args):
        self.routes = []
        if args.routes:
            with open(args.routes, encoding="utf-8") as f:
                self.routes += json.load(f)
        with open(os.path.join(HERE, "agent_core_fixtures.json"), encoding="utf-8") as f:
            self.routes += json.load(f)
        self.faults = []
        for item in args.fault:
            mode, _, path = item.partition("@")
            if mode not in FAULTS:
                raise SystemExit(f"unknown fault mode {mode}")
            self.faults.append((mode, path or None))
        self.log = JsonLines(args.log).append
        self.location = args.location
        self.lock = threading.Lock()
        self.seen = set()
        self.served = {}
        self.connections = Counter()

    def fault_for(self, path):
        for mode, only in self.faults:
            if only is None or only == path:
                return mode
        return None

    def route_for(self, method, path):
        for route in self.routes:
            pattern = route["path"]
            matches = path.startswith(pattern[:-1]) if pattern.endswith("*") else path == pattern
            if route["method"] == method and matches:
                return route
        return None

    def reply_of(self, route):
        if "sequence" not in route:
            return route
        with self.lock:
            index = self.served.get(id(route), 0)
            self.served[id(route)] = index + 1
        return route["sequence"][min(index, len(route["sequence"]) - 1)]

    def first_time(self, key):
        with self.lock:
            if key in self.seen:
                return False
            self.seen.add(key)
            return True


class Handler(RequestHandler):
    rig = None
    transport = None

    def reply_typed(self, status, body, content_type, extra=None):
        headers = [("Content-Type", content_type)] if content_type else []
        self.reply(status, body, headers + list((extra or {}).items()))

    def answer(self):
        rig = self.rig
        body = self.read_body()
        path = urlsplit(self.path).path
        rig.log({
            "transport": self.transport,
            "method": self.command,
            "path": self.path,
            "headers": self.header_lines(),
            "body": body.decode("utf-8", "replace"),
            "connection": self.connection_number,
        })
        fault = rig.fault_for(path)
        if fault == "close":
            self.close_connection = True
            return
        if fault == "silent":
            threading.Event().wait()
        if fault == "wrong-json":
            self.reply_typed(200, b'{"location": "http://127.0.0.1', "application/json")
            return
        if fault == "401-then-success" and rig.first_time((self.command, path)):
            self.reply_typed(401, b'{"code": "INVALID_CLIENT"}', "application/json")
            return

        route = rig.route_for(self.command, path)
        if route is None:
            route = {"status": 404, "json": {"domain": "RIG", "code": "NOT_FOUND"}}
        route = rig.reply_of(route)
        if "json" in route:
            value = route["json"]
            if path == "/api/agent/v1/status" and isinstance(value, dict) and value.get("location") == "{location}":
                value = dict(value, location=rig.location)
            data, content_type = json.dumps(value).encode(), "application/json"
        else:
            data, content_type = route.get("raw", "").encode(), route.get("content_type")
        if fault == "http09":
            self.wfile.write(data)
            self.close_connection = True
            return
        if fault == "wrong-content-type":
            content_type = "application/json; charset=utf-8"
        self.reply_typed(route.get("status", 200), data, content_type, route.get("headers"))

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


class UnixServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


class TcpServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--routes")
    parser.add_argument("--log")
    parser.add_argument("--location")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--tcp-host", default="127.0.0.1")
    args = parser.parse_args()
    rig = Rig(args)

    def handler(transport):
        return type("Bound", (Handler,), {"rig": rig, "transport": transport, "connections": rig.connections})

    os.makedirs(os.path.dirname(args.socket), exist_ok=True)
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    unix = UnixServer(args.socket, handler("unix"))
    tcp = TcpServer((args.tcp_host, 0), handler("tcp"))
    port = tcp.server_address[1]
    if rig.location is None:
        rig.location = f"http://{args.tcp_host}:{port}"
    serve_until_stdin_closes((unix, tcp), port)


if __name__ == "__main__":
    sys.exit(main())
