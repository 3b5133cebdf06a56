# A small HTTPS server for the HTTP client tests: python3 https_server.py CERT KEY
# Prints its port on the first line of output, then serves until killed.
#   POST /echo          200, JSON with the request's Content-Type and body
#   POST /redirect      302 to /echo
#   POST /status/NNN    that status
#   POST /silent        accepts the request and never answers
#   POST /big           a 2 MiB body
#   POST /seen          200, JSON list of every earlier request as "METHOD /path"
import http.server
import json
import ssl
import sys
import threading
import time

seen = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = b"" if status in (204, 304) else body.encode()
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        if self.path == "/seen":
            with lock:
                self.answer(200, json.dumps(seen))
            return
        with lock:
            seen.append("POST " + self.path)
        if self.path == "/echo":
            self.answer(200, json.dumps({"content_type": self.headers.get("Content-Type"), "body": body}))
        elif self.path == "/redirect":
            self.answer(302, "{}", [("Location", "/echo")])
        elif self.path.startswith("/status/"):
            self.answer(int(self.path[len("/status/"):]), "{}")
        elif self.path == "/silent":
            time.sleep(600)
        elif self.path == "/big":
            self.answer(200, "x" * (2 * 1024 * 1024))
        else:
            self.answer(404, "{}")

    def do_GET(self):
        with lock:
            seen.append("GET " + self.path)
        self.answer(200, "{}")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
