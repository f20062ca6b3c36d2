"""A fake cloud management service for the direct cloud client, over HTTPS.

  fake_cloud.py --cert CERT --key KEY --log FILE --control FILE [--idp-address TEXT]

Listens on a free port of 127.0.0.1 and prints it on the first line once it accepts. It ends when its
standard input closes, so it never outlives the test that started it.

Accounts: "alice" with password "pass&word=1" (no one-time password); "bob" with password "bob-pw" and
the one-time password "424242".

  GET  /api/1/accounts?login=L       {"server_url": this service} for a known login, else 404
  POST /idp/token, /api/2/idp/token  form: grant_type=password (username, password, totp_code) gives a
                                     user token; grant_type=client_credentials (client_id,
                                     client_secret of a registered agent) an agent token; else 401
  POST /api/agent_manager/v2/agent_registrations       needs a user token: a new agent, with client id
                                     "agent&id=N", a client secret, tenant, idp (--idp-address, else
                                     this service) and a messaging gateway
  PUT  /api/agent_manager/v2/agent_registrations/ID    needs the token of that agent: confirms it
  DELETE /api/agent_manager/v2/agents/MACHINE          needs a user token: 204, 404 when unknown
  HEAD /.ping, HEAD /idp/authorize   200
  anything else                      a raw request: needs an agent token; 200 with a JSON account of
                                     the request (method, path, body), else 401 with a JSON error

The control FILE (JSON, read at every request, so a test may change it between requests; a missing
file is an empty one) holds fault modes and queued replies:
  {"faults": [MODE, ...], "replies": {"METHOD PATH": [REPLY, ...]}}
  refuse-token-once     the next raw request with a valid agent token is answered 401 and that token
                        is revoked, as an expired one would be (the mode is then taken off the file)
  500:PATH              every request whose path (without query) starts with PATH answers 500
  malformed:PATH        ... answers 200 with a body that is not JSON
  replies               sent, in order, to the next requests of that method and path (without query),
                        before anything else, and taken off the file; a REPLY has "status" (default
                        200) and "json" (a value sent as JSON) or "body" (a text)

Every request is appended to the log FILE as one JSON line before its reply is sent: "method", "path"
(with the query), "headers" ("Name: value" lines), "body" (text) and "status" (what is answered).
"""
import argparse
import json
import os
import threading
from urllib.parse import parse_qs, unquote, urlsplit

from rig_server import JsonLines, RequestHandler, Server, serve_until_stdin_closes, tls_context

ACCOUNTS = {"alice": ("pass&word=1", ""), "bob": ("bob-pw", "424242")}
REGISTRATIONS = "/api/agent_manager/v2/agent_registrations"
AGENTS = "/api/agent_manager/v2/agents/"


class Cloud:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.log = JsonLines(args.log).append
        self.idp_address = args.idp_address
        self.base = ""
        self.control_path = args.control
        self.counter = 0
        self.user_tokens = set()
        self.agent_tokens = {}  # token -> client id
        self.agents = {}  # client id -> {"secret", "registration", "machine", "confirmed"}

    def next(self):
        self.counter += 1
        return self.counter

    def control(self):
        try:
            with open(self.control_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def set_control(self, control):
        with open(self.control_path + ".new", "w", encoding="utf-8") as f:
            json.dump(control, f)
        os.replace(self.control_path + ".new", self.control_path)


class Handler(RequestHandler):
    cloud = None

    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    def serve(self):
        body = self.read_body().decode("utf-8", "replace")
        with self.cloud.lock:
            status, payload = self.answer(urlsplit(self.path), body)
            self.cloud.log({"method": self.command, "path": self.path, "headers": self.header_lines(), "body": body,
                            "status": status})
        if isinstance(payload, bytes):
            self.reply(status, payload)
        else:
            self.reply(status, json.dumps(payload).encode(), [("Content-Type", "application/json")])

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        scheme, _, token = value.partition(" ")
        return token if scheme.lower() == "bearer" else None

    def answer(self, url, body):
        cloud = self.cloud
        control = cloud.control()
        queued = control.get("replies", {}).get(f"{self.command} {url.path}")
        if queued:
            reply = queued.pop(0)
            cloud.set_control(control)
            return reply.get("status", 200), reply["json"] if "json" in reply else reply.get("body", "").encode()
        faults = control.get("faults", [])
        for fault in faults:
            mode, _, prefix = fault.partition(":")
            if mode in ("500", "malformed") and url.path.startswith(prefix):
                if mode == "500":
                    return 500, {"error": "internal", "message": "the fake cloud failed"}
                return 200, b"{this is not json"
        if self.command == "HEAD" and url.path in ("/.ping", "/idp/authorize"):
            return 200, b""
        if self.command == "GET" and url.path == "/api/1/accounts":
            login = parse_qs(url.query).get("login", [""])[0]
            return (200, {"server_url": cloud.base, "region": "test"}) if login in ACCOUNTS else (404, {"error": "no account"})
        if self.command == "POST" and url.path in ("/idp/token", "/api/2/idp/token"):
            return self.token(parse_qs(body, keep_blank_values=True))
        if self.command == "POST" and url.path == REGISTRATIONS:
            if self.bearer() not in cloud.user_tokens:
                return 401, {"error": "unauthorized"}
            n = cloud.next()
            client_id = f"agent&id={n}"
            request = json.loads(body)
            cloud.agents[client_id] = {"secret": f"agent-secret-{n}", "registration": f"reg-{n}",
                                       "machine": request.get("id"), "confirmed": False}
            return 200, {"oauth": {"client_id": client_id, "client_secret": f"agent-secret-{n}"},
                         "tenant": {"id": "tenant-of-cloud"}, "registration_id": f"reg-{n}",
                         "idp": {"address": cloud.base if cloud.idp_address is None else cloud.idp_address,
                                 "name": "fake-idp"},
                         "zmq_gateway": {"addresses": ["tcp://gw1.test:5555", 7, "tcp://gw2.test:5555"],
                                         "public_key": "gateway-key"}}
        if self.command == "PUT" and url.path.startswith(REGISTRATIONS + "/"):
            registration = unquote(url.path[len(REGISTRATIONS) + 1:])
            client_id = cloud.agent_tokens.get(self.bearer())
            agent = cloud.agents.get(client_id)
            if not agent or agent["registration"] != registration:
                return 401, {"error": "unauthorized"}
            agent["confirmed"] = True
            return 200, {}
        if self.command == "DELETE" and url.path.startswith(AGENTS):
            if self.bearer() not in cloud.user_tokens:
                return 401, {"error": "unauthorized"}
            machine = unquote(url.path[len(AGENTS):])
            gone = [cid for cid, agent in cloud.agents.items() if agent["machine"] == machine]
            for cid in gone:
                del cloud.agents[cid]
            return (204, b"") if gone else (404, {"error": "no such agent"})
        token = self.bearer()
        if token not in cloud.agent_tokens:
            return 401, {"error": "unauthorized", "domain": "CLOUD"}
        if "refuse-token-once" in faults:
            faults.remove("refuse-token-once")
            cloud.set_control(control)
            del cloud.agent_tokens[token]
            return 401, {"error": "token expired", "domain": "CLOUD"}
        return 200, {"method": self.command, "path": self.path, "body": body}

    def token(self, form):
        cloud = self.cloud
        field = lambda name: form.get(name, [""])[0]
        grant = field("grant_type")
        if grant == "password":
            account = ACCOUNTS.get(field("username"))
            if not account or account != (field("password"), field("totp_code")):
                return 401, {"error": "invalid_grant"}
            token = f"user-token-{cloud.next()}"
            cloud.user_tokens.add(token)
        elif grant == "client_credentials":
            agent = cloud.agents.get(field("client_id"))
            if not agent or agent["secret"] != field("client_secret"):
                return 401, {"error": "invalid_client"}
            token = f"agent-token-{cloud.next()}"
            cloud.agent_tokens[token] = field("client_id")
        else:
            return 400, {"error": "unsupported_grant_type"}
        return 200, {"token_type": "bearer", "access_token": token, "expires_in": 3600, "scope": field("scope")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--idp-address")
    args = parser.parse_args()
    cloud = Cloud(args)
    server = Server(("127.0.0.1", 0), type("handler", (Handler,), {"cloud": cloud}), tls_context(args.cert, args.key))
    port = server.server_address[1]
    cloud.base = f"https://127.0.0.1:{port}"
    serve_until_stdin_closes([server], port)


if __name__ == "__main__":
    main()
