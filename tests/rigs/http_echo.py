"""A local HTTP(S) server for the exchange tests: answers every request with a JSON account of what it
received (method, path, header lines, body). Prints its port on the first line of output and ends when
its standard input closes.

  http_echo.py [--tls CERT KEY]

The path steers the reply: /status/N answers with status N; ?retry_after=S adds "Retry-After: S";
?cookie=1 adds a "Set-Cookie" line; /silent closes without answering.
"""
import json
import sys
from urllib.parse import parse_qs, urlsplit

from rig_server import RequestHandler, Server, serve_until_stdin_closes, tls_context


class Handler(RequestHandler):
    def answer(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/silent":
            self.close_connection = True
            return
        body = self.read_body().decode("utf-8", "replace")
        status = int(url.path.split("/")[2]) if url.path.startswith("/status/") else 200
        reply = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": self.header_lines(),
            "body": body,
        }).encode()
        headers = [("Content-Type", "application/json")]
        if "retry_after" in query:
            headers.append(("Retry-After", query["retry_after"][0]))
        if "cookie" in query:
            headers.append(("Set-Cookie", "session=s3cr3tcookie; Path=/"))
        self.reply(status, reply, headers)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


def main():
    context = tls_context(sys.argv[2], sys.argv[3]) if len(sys.argv) == 4 and sys.argv[1] == "--tls" else None
    server = Server(("127.0.0.1", 0), Handler, context)
    serve_until_stdin_closes([server], server.server_address[1])


if __name__ == "__main__":
    main()
