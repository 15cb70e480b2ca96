"""The HTTP front of the real sfprom binary over loopback: the redirect of "/", path cleaning, the route
table and its templates, the not-found reply, refused requests, persistent and concurrent connections,
and what happens when the port cannot be had."""
import os
import re
import resource
import socket
import unittest

from e2e import harness

START = "Server start and listen on port {} ..."
NO_ENV = "No .env file to load"
NOT_FOUND = b"404 page not found\n"
IMF_FIXDATE = r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} " \
              r"\d{2}:\d{2}:\d{2} GMT$"
CAPTURE_MESSAGE = ("route {} contains capture groups in its regexp. Only non-capturing groups are accepted: "
                   "e.g. (?:pattern) instead of (pattern)")


def exporter(**env):
    return harness.Exporter(env={**harness.org_env(), **env})


def sanitized_binary():
    with open(harness.binary(), "rb") as f:
        return b"__asan_init" in f.read()


def read_to_end(sock):
    answer = b""
    for _ in range(100):  # bounded: the answers here are a few hundred bytes
        chunk = sock.recv(65536)
        if not chunk:
            break
        answer += chunk
    return answer


def status_of(raw_answer):
    return int(raw_answer.split(b" ", 2)[1]) if raw_answer.startswith(b"HTTP/1.1 ") else None


class DefaultRoutesTest(unittest.TestCase):
    """One exporter with the default settings serves every test of this class."""

    @classmethod
    def setUpClass(cls):
        cls.exporter = exporter()
        cls.exporter.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.exporter.stop()

    def request(self, method, path, **kwargs):
        return self.exporter.request(method, path, **kwargs)

    def assert_not_found(self, status, headers, body):
        self.assertEqual(status, 404)
        self.assertEqual(headers.get("content-type"), "text/plain; charset=utf-8")
        self.assertEqual(headers.get("x-content-type-options"), "nosniff")
        self.assertEqual(body, NOT_FOUND)

    def test_root_redirects_to_the_metrics_path_by_method(self):
        link = b'<a href="/metrics">Permanent Redirect</a>.\n\n'
        cases = [("GET", True, link), ("HEAD", True, b""), ("POST", False, b""), ("get", False, b""),
                 ("DELETE", False, b"")]
        for method, typed, body in cases:
            with self.subTest(method=method):
                status, headers, data = self.request(method, "/")
                self.assertEqual(status, 308)
                self.assertEqual(headers.get("location"), "/metrics")
                self.assertEqual(headers.get("content-type"), "text/html; charset=utf-8" if typed else None)
                self.assertEqual(data, body)
        self.assertEqual(len(link), 44)

    def test_the_query_of_root_is_not_carried_over(self):
        status, headers, _ = self.request("GET", "/?a=1&b=2")
        self.assertEqual((status, headers.get("location")), (308, "/metrics"))

    def test_unclean_paths_are_redirected_to_their_clean_form(self):
        cases = [("//metrics", "/metrics", 200), ("/./metrics", "/metrics", 200), ("/x/../metrics", "/metrics", 200),
                 ("/x/../metrics?a=1", "/metrics?a=1", 200), ("/metrics//", "/metrics/", 404),
                 ("/a//b%20c", "/a/b%20c", 404)]
        for path, location, then in cases:
            for method in ("GET", "POST"):
                with self.subTest(path=path, method=method):
                    status, headers, body = self.request(method, path)
                    self.assertEqual((status, headers.get("location"), body), (301, location, b""))
            with self.subTest(follow=location):
                self.assertEqual(self.request("GET", location)[0], then)

    def test_an_absolute_target_keeps_its_scheme_and_host_in_the_redirect(self):
        answer = self.exporter.raw(b"GET http://example.com//metrics?x HTTP/1.1\r\nHost: example.com\r\n"
                                   b"Connection: close\r\n\r\n")
        self.assertEqual(status_of(answer), 301)
        self.assertIn(b"\r\nLocation: http://example.com/metrics?x\r\n", answer)

    def test_the_metrics_path_is_served_whatever_the_method_and_escaping(self):
        _, reference, _ = self.request("GET", "/metrics")
        for method, path in [("GET", "/metrics"), ("POST", "/metrics"), ("DELETE", "/metrics"),
                             ("GET", "/metr%69cs"), ("GET", "/metrics?x=1")]:
            with self.subTest(method=method, path=path):
                status, headers, _ = self.request(method, path)
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("content-type"), reference.get("content-type"))

    def test_other_paths_get_the_not_found_reply(self):
        for method, path in [("GET", "/metrics/"), ("GET", "/test/"), ("GET", "/nothing"), ("POST", "/a/b"),
                             ("GET", "/METRICS")]:
            with self.subTest(method=method, path=path):
                self.assert_not_found(*self.request(method, path))

    def test_every_answer_carries_a_date(self):
        for path in ("/", "/metrics", "/nothing", "//metrics"):
            with self.subTest(path=path):
                _, headers, _ = self.request("GET", path)
                self.assertRegex(headers.get("date", ""), IMF_FIXDATE)

    def test_unreadable_requests_are_refused_and_the_connection_closed(self):
        big = b"X-Big: " + b"x" * (1024 * 1024 + 4096) + b"\r\n"
        cases = [
            (b"GET / HTTP/1.1\r\nHost: h\r\n" + big + b"\r\n", 431),
            (b"GET / HTTP/1.1\r\n\r\n", 400),
            (b"GET /metr%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400),
            (b"NOT HTTP\r\n\r\n", 400),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501),
        ]
        for request, status in cases:
            with self.subTest(request=request[:40], status=status):
                answer = self.exporter.raw(request)  # read until the server closes
                self.assertEqual(status_of(answer), status)
                head = answer.split(b"\r\n\r\n", 1)[0]
                self.assertIn(b"\r\nConnection: close", head)
                self.assertIn(b"\r\nContent-Type: text/plain; charset=utf-8", head)
                self.assertIn(b"\r\nDate: ", head)

    def test_the_head_limit_is_on_the_whole_head(self):
        limit = 1024 * 1024 + 4096
        start, end = b"GET / HTTP/1.1\r\nHost: h\r\nX: ", b"\r\nConnection: close\r\n\r\n"
        for total, status in ((limit, 308), (limit + 1, 431), (limit + 139, 431)):
            with self.subTest(total=total):
                head = start + b"a" * (total - len(start) - len(end)) + end
                self.assertEqual(status_of(self.exporter.raw(head)), status)

    def test_http_1_0_needs_no_host(self):
        answer = self.exporter.raw(b"GET / HTTP/1.0\r\n\r\n")
        self.assertEqual(status_of(answer), 308)

    def test_a_connection_carries_one_request_after_another(self):
        conn = self.exporter.connect()
        try:
            answers = []
            for path in ("/", "/metrics", "/nothing", "//metrics"):
                conn.request("GET", path)
                if not answers:
                    first_socket = conn.sock
                response = conn.getresponse()
                response.read()
                answers.append(response.status)
                self.assertIs(conn.sock, first_socket)
            self.assertEqual(answers, [308, 200, 404, 301])
        finally:
            conn.close()

    def test_pipelined_requests_are_answered_in_order(self):
        answer = self.exporter.raw(b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n"
                                   b"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"
                                   b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3}) ", answer), [b"404", b"308", b"308"])

    def test_many_connections_are_served_at_once(self):
        count = 200
        sockets = []
        try:
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", self.exporter.port), timeout=30)
                sockets.append(s)
            # Every connection is open before any is answered: each must be served on its own.
            for s in sockets:
                s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            served = sum(status_of(read_to_end(s)) == 308 for s in sockets)
            self.assertEqual(served, count)
        finally:
            for s in sockets:
                s.close()


class TemplateTest(unittest.TestCase):
    """METRICS_PATH as a path template."""

    def test_a_full_stop_matches_only_itself(self):
        with exporter(METRICS_PATH="stats.txt") as e:
            e.wait_listening()
            self.assertEqual(e.request("GET", "/stats.txt")[0], 200)
            self.assertEqual(e.request("GET", "/statsXtxt")[0], 404)
            self.assertEqual(e.request("GET", "/")[1].get("location"), "/stats.txt")

    def test_a_pattern_with_braces_of_its_own(self):
        with exporter(METRICS_PATH="m/{id:[0-9]{2}}") as e:
            e.wait_listening()
            self.assertEqual([e.request("GET", p)[0] for p in ("/m/42", "/m/4", "/m/423", "/m/ab")],
                             [200, 404, 404, 404])

    def test_a_non_capturing_group_is_served(self):
        with exporter(METRICS_PATH="{x:(?:a)}") as e:
            e.wait_listening()
            self.assertEqual([e.request("GET", p)[0] for p in ("/a", "/b")], [200, 404])

    def test_a_capturing_group_stops_start_up(self):
        with exporter(METRICS_PATH="{x:(a)}") as e:
            self.assertEqual(e.wait_exit(), 2)
            self.assertIn(START.format(0), e.messages())
            self.assertIn(CAPTURE_MESSAGE.format("/{x:(a)}"), e.raw_lines())

    def test_a_pattern_re2_refuses_stops_start_up(self):
        with exporter(METRICS_PATH="{x:[}") as e:
            self.assertEqual(e.wait_exit(), 2)
            self.assertIn("route /{x:[} has an invalid regexp: missing ]: [", e.raw_lines())

    def test_an_invalid_template_is_never_served_and_nothing_is_logged(self):
        for template in ("{x", "x}", "{}", "{x:}"):
            with self.subTest(template=template), exporter(METRICS_PATH=template) as e:
                e.wait_listening()
                status, headers, _ = e.request("GET", "/")
                self.assertEqual((status, headers.get("location")), (308, "/" + template))
                self.assertEqual(e.request("GET", "/" + template)[0], 404)
                self.assertEqual(e.request("GET", "/metrics")[0], 404)
                e.wait_for_line(r"^Server start and listen on port ")
                self.assertEqual(e.messages(), [NO_ENV, START.format(0)])


class ListeningTest(unittest.TestCase):
    # A start that cannot listen has failed: status 1, so that service managers and scripts see it.
    def test_a_port_in_use_ends_the_process_with_status_1(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            port = taken.getsockname()[1]
            e = harness.Exporter(env=harness.VALID_CREDENTIALS, port=str(port))
            try:
                self.assertEqual(e.wait_exit(), 1)
                self.assertEqual(e.messages(), [NO_ENV, START.format(port),
                                                f"listen tcp :{port}: bind: address already in use"])
            finally:
                e.stop()

    def test_a_port_that_is_no_port_ends_the_process_with_status_1(self):
        cases = [("99999", "listen tcp: address 99999: invalid port"),
                 ("abc", "listen tcp: address tcp/abc: unknown port")]
        for port, error in cases:
            with self.subTest(port=port):
                e = harness.Exporter(env=harness.VALID_CREDENTIALS, port=port)
                try:
                    self.assertEqual(e.wait_exit(), 1)
                    self.assertEqual(e.messages(), [NO_ENV, START.format(port), error])
                finally:
                    e.stop()

    def test_running_out_of_descriptors_is_logged_and_outlived(self):
        if sanitized_binary():
            # The sanitizers open descriptors of their own to check memory, and misreport when none is left.
            self.skipTest("the sanitizers need descriptors of their own")
        with exporter() as e:
            e.wait_listening()
            pid = e.proc.pid
            try:
                limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
                # No descriptor left below the limit: the next accept must fail. (Leaving one free
                # would let a connection in, and the sanitizers' own checks need descriptors too.)
                highest = max(int(fd) for fd in os.listdir(f"/proc/{pid}/fd"))
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (highest, limits[1]))
            except OSError as error:
                self.skipTest(f"cannot lower the descriptor limit of the exporter: {error}")
            clients = [socket.create_connection(("127.0.0.1", e.port), timeout=30) for _ in range(3)]
            try:
                e.wait_for_line(r"^http: Accept error: accept tcp .*: accept4: too many open files; "
                                r"retrying in \d+m?s$", timeout=20)
                resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
                for c in clients:
                    c.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
                for c in clients:
                    self.assertEqual(status_of(read_to_end(c)), 308)
            finally:
                for c in clients:
                    c.close()
            self.assertEqual(e.request("GET", "/")[0], 308)

if __name__ == "__main__":
    unittest.main()
