"""A local HTTP(S) server for the exchange tests: answers every request with a JSON account of what it
received (method, path, header lines, body). Prints its port on the first line of output.

  http_echo.py [--tls CERT KEY]

The path steers the reply: /status/N answers with status N; ?retry_after=S adds "Retry-After: S";
?cookie=1 adds a "Set-Cookie" line; /silent closes without answering.
"""
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/silent":
            self.close_connection = True
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        status = int(url.path.split("/")[2]) if url.path.startswith("/status/") else 200
        reply = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": [f"{k}: {v}" for k, v in self.headers.items()],
            "body": body,
        }).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        if "retry_after" in query:
            self.send_header("Retry-After", query["retry_after"][0])
        if "cookie" in query:
            self.send_header("Set-Cookie", "session=s3cr3tcookie; Path=/")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
