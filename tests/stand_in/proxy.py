"""A tiny forward proxy on 127.0.0.1 that records its use: CONNECT tunnels (for https:// targets)
and absolute-form requests (for http:// targets, one request per connection). It reaches loopback
targets only.

Python use:

    with ForwardProxy() as proxy:
        proxy.url     # http://127.0.0.1:PORT
        proxy.used    # ["CONNECT 127.0.0.1:4430", "POST http://127.0.0.1:8080//services/Soap/u/51.0"]

Command line: python3 proxy.py [--port N] [--exit-with-parent] prints "proxy listening on <url>", then one line
"proxied <what>" per use (flushed before the target is contacted), and serves until killed.
"""
import argparse
import select
import socket
import socketserver
import sys
import threading
import urllib.parse

try:
    from .parent_watch import exit_with_parent
except ImportError:  # run as a script
    from parent_watch import exit_with_parent

LOOPBACK = {"127.0.0.1", "localhost", "::1", "[::1]"}


def _read_head(sock):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        head += chunk
        if len(head) > 1 << 20:
            return None, b""
    end = head.index(b"\r\n\r\n") + 4
    return head[:end], head[end:]


def _relay(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for source in readable:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        head, rest = _read_head(self.request)
        if head is None:
            return
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            path = None
        else:
            url = urllib.parse.urlsplit(target)
            host, port = url.hostname or "", url.port or 80
            path = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
        if host not in LOOPBACK:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        self.server.proxy._note(f"{method} {target}")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        upstream.settimeout(None)
        with upstream:
            if method == "CONNECT":
                self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                kept = [l for l in lines[1:] if l and not l.lower().startswith(("proxy-connection:", "connection:"))]
                forwarded = "\r\n".join([f"{method} {path} {version}", *kept, "Connection: close", "", ""])
                upstream.sendall(forwarded.encode("latin-1") + rest)
            _relay(self.request, upstream)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)


class ForwardProxy:
    def __init__(self, echo=False):
        self.used = []
        self._echo = echo
        self._lock = threading.Lock()
        self._server = None
        self._thread = None

    @property
    def url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}"

    def start(self, port=0):
        self._server = _Server(("127.0.0.1", port), _Handler)
        self._server.proxy = self
        self._thread = threading.Thread(target=self._server.serve_forever, name="forward-proxy", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(timeout=10)
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _note(self, what):
        with self._lock:
            self.used.append(what)
            if self._echo:
                print(f"proxied {what}", flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="A recording forward proxy on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started this one ends (tests use it)")
    args = parser.parse_args(argv)
    proxy = ForwardProxy(echo=True).start(args.port)
    print(f"proxy listening on {proxy.url}", flush=True)
    if args.exit_with_parent:
        exit_with_parent()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        proxy.stop()


if __name__ == "__main__":
    main()
