#!/usr/bin/env python3
"""A real HTTP server on loopback for the tests: serves the files of a
directory and a few special paths, logs every request path to LOG, prints
its port, and stops when its standard input closes.

  http_server.py DIR LOG
"""
import http.server
import os
import sys
import threading
import time

ROOT, LOG = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == "content-length" for name, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write(self.path + "\n")
        path = self.path
        if path.startswith("/status/"):
            self.reply(int(path.split("/")[2]), b"error page")
        elif path == "/redirect-file":
            self.reply(302, headers=[("Location", "file:///etc/passwd")])
        elif path == "/redirect-feed":
            self.reply(302, headers=[("Location", "/feed.json")])
        elif path == "/big":
            self.reply(200, b" " * (33 << 20))
        elif path == "/huge":
            self.reply(200, b" " * (65 << 20))
        elif path == "/stall":
            time.sleep(20)
            self.reply(200, b"{}")
        elif path.startswith("/cl/"):
            # /cl/KIND/...: a core.db whose Content-Length header is odd.
            kind, body = path.split("/")[2], b"12345"
            if kind == "plus":
                self.reply(200, body, [("Content-Length", "+5")])
            elif kind == "none":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            else:
                self.reply(200, body)
        else:
            file = os.path.join(ROOT, path.lstrip("/"))
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    self.reply(200, f.read())
            else:
                self.reply(404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early (a body cap, a time limit) are expected


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
