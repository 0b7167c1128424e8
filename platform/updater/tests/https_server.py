"""A small HTTPS server on 127.0.0.1 for the update facility's tests.

Prints "PORT <n>" once it listens, and exits when its standard input closes
(the test that started it has ended). Routes:
  /files/NAME               the file NAME from --root
  /truncate/NAME            announces NAME's full length, sends half, closes
  /stall                    reads the request and never answers
  /stall-after-half/NAME    announces NAME's full length, sends half, waits
  /status/CODE              answers with that status
  /redirect?to=URL          302 to URL
  /redirect-https/NAME      302 to /files/NAME
  /redirect-http/NAME       302 to http://127.0.0.1:<port>/files/NAME
  /loop                     302 to itself
  /big                      2 MiB of spaces
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def _file(self, name):
        path = os.path.join(self.root, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def _half(self, name, then_wait):
        body = self._file(name)
        if body is None:
            return self._send(404)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        if then_wait:
            while True:
                time.sleep(3600)
        self.close_connection = True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        rest = parts[2] if len(parts) > 2 else ""
        if kind == "files":
            body = self._file(rest)
            if body is None:
                return self._send(404)
            return self._send(200, body)
        if kind == "truncate":
            return self._half(rest, then_wait=False)
        if kind == "stall-after-half":
            return self._half(rest, then_wait=True)
        if kind == "stall":
            while True:
                time.sleep(3600)
        if kind == "status":
            return self._send(int(rest))
        if kind == "redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            return self._send(302, headers=[("Location", to)])
        if kind == "redirect-https":
            return self._send(302, headers=[("Location", "/files/" + rest)])
        if kind == "redirect-http":
            port = self.server.server_address[1]
            return self._send(302, headers=[("Location", "http://127.0.0.1:%d/files/%s" % (port, rest))])
        if kind == "loop":
            return self._send(302, headers=[("Location", "/loop")])
        if kind == "big":
            return self._send(200, b" " * (2 * 1024 * 1024))
        return self._send(404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate or hang up mid-answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake happens in the request's own thread, so a client that
    # gives up halfway (a refused certificate) holds up no one.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    def lifeline():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=lifeline, daemon=True).start()
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
