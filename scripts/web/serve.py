#!/usr/bin/python3
"""Serves a folder written by `package.py dist` the way a good static host would: each file
as its brotli or gzip copy when the browser accepts that encoding (and the copy is smaller),
with Content-Encoding and Vary set, ETags and `Cache-Control: no-cache` (a revisit costs a
304 per file, a new build is fetched at once), and the types the page needs (wasm,
webmanifest), and cross-origin isolation (COOP/COEP: the page then passes its audio commands
through shared memory). One line per response on stderr: method, path, status, encoding, bytes of body.
  serve.py ROOT [--bind ADDR] [--port N] [--tls-port N --cert PEM --key PEM]
"""
import argparse
import email.utils
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

TYPES = {
    ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".mjs": "text/javascript",
    ".wasm": "application/wasm", ".data": "application/octet-stream",
    ".webmanifest": "application/manifest+json", ".json": "application/json",
    ".png": "image/png", ".svg": "image/svg+xml", ".css": "text/css", ".wav": "audio/wav",
}
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))
# Every file the page loads is its own origin's, so require-corp costs nothing.
ISOLATION = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}


def accepted(header):
    """The content codings an Accept-Encoding header allows (q > 0)."""
    out = set()
    for part in (header or "").split(","):
        name, _, params = part.strip().partition(";")
        q = 1.0
        for p in params.split(";"):
            key, _, value = p.strip().partition("=")
            if key == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        if name and q > 0:
            out.add(name.strip().lower())
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    protocol_version = "HTTP/1.1"

    def do_HEAD(self):
        self.respond(body=False)

    def do_GET(self):
        self.respond(body=True)

    def respond(self, body):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if ".." in parts:
            return self.fail(404)
        file = os.path.join(self.root, *parts)
        if os.path.isdir(file):
            file = os.path.join(file, "index.html")
        if not os.path.isfile(file):
            return self.fail(404)
        chosen, coding = file, None
        allowed = accepted(self.headers.get("Accept-Encoding"))
        for name, suffix in ENCODINGS:
            if name in allowed and os.path.isfile(file + suffix) \
                    and os.path.getsize(file + suffix) < os.path.getsize(file):
                chosen, coding = file + suffix, name
                break
        stat = os.stat(chosen)
        etag = f'"{stat.st_mtime_ns:x}-{stat.st_size:x}-{coding or "identity"}"'
        headers = {
            "Content-Type": TYPES.get(os.path.splitext(file)[1], "application/octet-stream"),
            "Cache-Control": "no-cache", "ETag": etag, "Vary": "Accept-Encoding",
            "Last-Modified": email.utils.formatdate(stat.st_mtime, usegmt=True), **ISOLATION,
        }
        if coding:
            headers["Content-Encoding"] = coding
        if etag in [t.strip() for t in self.headers.get("If-None-Match", "").split(",")]:
            return self.send(304, headers, None, coding)
        with open(chosen, "rb") as f:
            data = f.read()
        self.send(200, headers, data if body else None, coding, len(data))

    def fail(self, status):
        self.send(status, {"Content-Type": "text/plain"}, b"not found\n")

    def send(self, status, headers, data, coding=None, length=None):
        self.send_response_only(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(length if length is not None else len(data or b"")))
        self.end_headers()
        if data:
            self.wfile.write(data)
        sys.stderr.write(f"{self.command} {self.path} {status} {coding or 'identity'} {len(data or b'')}\n")
        sys.stderr.flush()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description="Serves a touchpiano dist folder.")
    parser.add_argument("root")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080, help="0: any free port (printed)")
    parser.add_argument("--tls-port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.root, "index.html")):
        parser.error(f"{args.root!r} has no index.html (make it with: bash scripts/web.sh --dist DIR)")
    Handler.root = os.path.abspath(args.root)
    servers = []
    try:
        servers.append(http.server.ThreadingHTTPServer((args.bind, args.port), Handler))
        if args.tls_port:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            tls = http.server.ThreadingHTTPServer((args.bind, args.tls_port), Handler)
            tls.socket = context.wrap_socket(tls.socket, server_side=True)
            servers.append(tls)
    except (OSError, ssl.SSLError) as e:
        sys.exit(f"error: cannot serve on {args.bind} ({e.strerror or e})")
    for server, scheme in zip(servers, ("http", "https")):
        host, port = server.server_address[:2]
        print(f"serving {args.root} on {scheme}://{host}:{port}/", flush=True)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
