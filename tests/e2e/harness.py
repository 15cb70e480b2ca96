"""Runs the real sfprom binary for end-to-end tests.

The binary is started with an environment and working directory of the test's choosing; its standard
error is collected line by line, and the port it listens on is read back from /proc (tests start it
with PORT=0, so no port is hard-coded).
"""
import http.client
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")

VALID_CREDENTIALS = {
    "SALESFORCE_CLIENT_ID": "exporter-tests",
    "SALESFORCE_CLIENT_TOKEN": "app-token",
    "SALESFORCE_USER": "monitor@example.com",
    "SALESFORCE_PWD": "s3cret&<pw",
    "SALESFORCE_SECURITY_TOKEN": "TOKEN123",
}


def binary():
    path = os.path.abspath(os.environ.get("SFPROM_BIN") or os.path.join(ROOT, "build", "sfprom"))
    if not os.path.exists(path):
        raise RuntimeError(f"sfprom binary not found at {path}; build first or set SFPROM_BIN")
    return path


def base_env(**extra):
    """A minimal environment: no inherited settings, so tests see only what they set."""
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update({k: v for k, v in extra.items() if v is not None})
    return env


def listening_port(pid):
    """The TCP port that process pid listens on, or None."""
    inodes = set()
    fd_dir = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return None
    for table in ("/proc/net/tcp6", "/proc/net/tcp"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        return int(fields[1].rsplit(":", 1)[1], 16)
        except OSError:
            continue
    return None


class Exporter:
    """One sfprom process. Use as a context manager, or call stop()."""

    def __init__(self, env=None, cwd=None, dotenv=None, port="0"):
        self._tmp = None
        if cwd is None:
            self._tmp = tempfile.TemporaryDirectory()
            cwd = self._tmp.name
        if dotenv is not None:
            with open(os.path.join(cwd, ".env"), "wb") as f:
                f.write(dotenv.encode() if isinstance(dotenv, str) else dotenv)
        full_env = base_env(PORT=port)
        full_env.update(env or {})
        self.cwd = cwd
        self._lines = []
        self._stdout = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([binary()], cwd=cwd, env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stderr, self._lines), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stdout, self._stdout), daemon=True),
        ]
        for t in self._readers:
            t.start()
        self.port = None

    def _read(self, stream, sink):
        for raw in iter(stream.readline, b""):
            with self._cond:
                sink.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_listening(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"sfprom exited with {self.proc.returncode}: {self.messages()}")
            port = listening_port(self.proc.pid)
            if port:
                self.port = port
                return port
            time.sleep(0.02)
        raise AssertionError(f"sfprom did not listen within {timeout}s: {self.messages()}")

    def wait_exit(self, timeout=20):
        rc = self.proc.wait(timeout=timeout)
        for t in self._readers:
            t.join(timeout=5)
        return rc

    def wait_for_line(self, pattern, timeout=10):
        """Waits until a log message matches the regular expression pattern; returns it."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        with self._cond:
            while True:
                for m in self.messages_locked():
                    if regex.search(m):
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no log line matching {pattern!r} in {self.messages_locked()}")
                self._cond.wait(left)

    def wait_for_messages(self, predicate, timeout=10):
        """Waits until predicate(log messages) holds; returns the messages. What sfprom logged before it
        answered may still be on its way through the pipe when the answer arrives."""
        return self._wait_for(self.messages_locked, predicate, timeout, "log messages")

    def wait_for_stdout(self, count, timeout=10):
        """Waits until standard output holds at least count lines; returns them."""
        return self._wait_for(lambda: list(self._stdout), lambda lines: len(lines) >= count, timeout,
                              f"{count} lines on standard output")

    def _wait_for(self, read, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                seen = read()
                if predicate(seen):
                    return seen
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {what} as expected within {timeout}s: {seen}")
                self._cond.wait(left)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for t in self._readers:
            t.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self._tmp:
            self._tmp.cleanup()
            self._tmp = None

    def raw_lines(self):
        with self._cond:
            return list(self._lines)

    def messages_locked(self):
        return [LOG_PREFIX.sub("", line, count=1) for line in self._lines]

    def messages(self):
        """Log messages without their date and time."""
        with self._cond:
            return self.messages_locked()

    def stdout_lines(self):
        with self._cond:
            return list(self._stdout)

    def connect(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, headers=None, body=None, timeout=30):
        """One request on a fresh connection; returns (status, headers dict lower-cased, body bytes)."""
        conn = self.connect(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()

    def raw(self, data, timeout=10):
        """Sends raw bytes and returns everything the server sends until it closes or goes quiet."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
            except socket.timeout:
                pass
            return b"".join(chunks)


_shared_org = None
_shared_org_lock = threading.Lock()


def org_env():
    """Valid credentials pointing at a stand-in org shared by the whole test run (no rows), for tests
    that scrape but do not look at the Salesforce samples: every scrape logs in, and a login that
    cannot reach an org would end the exporter."""
    global _shared_org
    with _shared_org_lock:
        if _shared_org is None:
            from stand_in.org import StandInOrg
            _shared_org = StandInOrg().start()
    return dict(VALID_CREDENTIALS, SALESFORCE_URL=_shared_org.url)


class OrgTestCase(unittest.TestCase):
    """A test that starts stand-in orgs and exporters logging into them; each is stopped when the test
    ends."""

    def org(self, **settings):
        from stand_in.org import StandInOrg
        org = StandInOrg(**settings).start()
        self.addCleanup(org.stop)
        return org

    def start(self, org, **env):
        """An exporter with valid credentials for org (env adds or overrides variables), listening."""
        exporter = Exporter(env=dict(VALID_CREDENTIALS, SALESFORCE_URL=org.url, **env))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter


def wait_for_prometheus(proc, timeout=30):
    """The address of the HTTP API of a Prometheus server started as proc, once it is ready."""
    import urllib.request
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"prometheus exited with {proc.returncode}")
        port = listening_port(proc.pid)
        if port:
            api = f"http://127.0.0.1:{port}"
            try:
                urllib.request.urlopen(api + "/-/ready", timeout=2).read()
                return api
            except OSError:
                pass
        time.sleep(0.1)
    raise AssertionError("prometheus did not become ready")


def prometheus_query(api, expr):
    """The result of an instant query."""
    import json
    import urllib.parse
    import urllib.request
    url = api + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})
    with urllib.request.urlopen(url, timeout=10) as resp:
        return json.load(resp)["data"]["result"]
