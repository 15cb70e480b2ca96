"""Operating sfprom as the exporters operators already run: SIGHUP never ends it, SFPROM_LISTEN_ADDRESS
listens at one address only, and /-/healthy answers without a word to Salesforce."""
import http.client
import os
import signal
import socket
import tempfile
import unittest

from e2e import harness
from e2e.test_web_config import PROM_HASH, basic

NO_ENV = "No .env file to load"
HEALTHY = "/-/healthy"


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def health_from(host, port):
    """The status of GET /-/healthy asked from host, or None when the connection is refused."""
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        conn.request("GET", HEALTHY)
        return conn.getresponse().status
    except ConnectionRefusedError:
        return None
    finally:
        conn.close()


class ListenAddressTest(unittest.TestCase):
    def start(self, address, env=None):
        exporter = harness.Exporter(env={**harness.org_env(), "SFPROM_LISTEN_ADDRESS": address, **(env or {})})
        self.addCleanup(exporter.stop)
        return exporter

    def test_listens_at_that_address_only(self):
        ipv6 = has_ipv6_loopback()
        # address, answered from 127.0.0.1, answered from ::1 (None: refused), needs IPv6
        cases = [
            ("127.0.0.1:0", 200, None, False),
            ("[::1]:0", None, 200, True),
            ("[::]:0", None, 200, True),
            (":0", 200, 200 if ipv6 else None, False),
        ]
        for address, from_v4, from_v6, needs_ipv6 in cases:
            with self.subTest(address=address):
                if needs_ipv6 and not ipv6:
                    self.skipTest("no IPv6 loopback on this machine")
                exporter = self.start(address)
                port = exporter.wait_listening()
                exporter.wait_for_line(r"^Server start and listen on ")
                self.assertEqual(exporter.messages()[:2], [NO_ENV, f"Server start and listen on address {address} ..."])
                self.assertEqual(health_from("127.0.0.1", port), from_v4)
                if ipv6:
                    self.assertEqual(health_from("::1", port), from_v6)
                exporter.stop()

    def test_it_takes_the_place_of_port(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            busy = str(taken.getsockname()[1])
            # PORT names a port in use: only the listen address counts.
            exporter = self.start("127.0.0.1:0", env={"PORT": busy})
            self.assertEqual(health_from("127.0.0.1", exporter.wait_listening()), 200)

    def test_empty_is_unset(self):
        exporter = self.start("")
        exporter.wait_listening()
        exporter.wait_for_line(r"^Server start and listen on ")
        self.assertEqual(exporter.messages()[:2], [NO_ENV, "Server start and listen on port 0 ..."])

    def test_refused_values_stop_the_start_with_one_line(self):
        cases = [
            ("127.0.0.1", "missing port in address"),
            ("127.0.0.1:", "missing port in address"),
            ("[::1", "missing ']' in address"),
            ("::1:9000", "too many colons in address; write an IPv6 address in brackets"),
            ("[127.0.0.1]:80", "not an IPv6 address in brackets"),
            ("127.0.0.1:65536", "invalid port"),
            ("127.0.0.1:abc", "unknown port"),
            ("a b:80", "invalid host"),
        ]
        for address, reason in cases:
            with self.subTest(address=address):
                exporter = self.start(address)
                self.assertEqual(exporter.wait_exit(), 1)
                self.assertEqual(exporter.messages(), [NO_ENV, f'SFPROM_LISTEN_ADDRESS "{address}": {reason}'])

    def test_an_address_that_cannot_be_listened_at_ends_the_process_with_status_1(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            busy = f"127.0.0.1:{taken.getsockname()[1]}"
            # 192.0.2.0/24 is for documentation: no interface of a test machine holds it.
            cases = [(busy, "bind: address already in use"),
                     ("192.0.2.1:0", "bind: cannot assign requested address")]
            for address, reason in cases:
                with self.subTest(address=address):
                    exporter = self.start(address)
                    self.assertEqual(exporter.wait_exit(), 1)
                    self.assertEqual(exporter.messages(), [NO_ENV, f"Server start and listen on address {address} ...",
                                                           f"listen tcp {address}: {reason}"])


class HealthTest(harness.OrgTestCase):
    def test_healthy_without_a_word_to_salesforce(self):
        org = self.org()
        exporter = self.start(org)
        # method, status, body, Content-Length (a HEAD answer tells the length of the GET's body)
        cases = [("GET", 200, b"Healthy", "7"), ("HEAD", 200, b"", "7"),
                 ("POST", 405, b"405 method not allowed\n", "23")]
        for method, status, body, length in cases:
            with self.subTest(method=method):
                got_status, headers, got_body = exporter.request(method, HEALTHY)
                self.assertEqual((got_status, got_body), (status, body))
                self.assertEqual(headers.get("content-type"), "text/plain; charset=utf-8")
                self.assertEqual(headers.get("content-length"), length)
        self.assertEqual(org.requests, [])
        self.assertEqual(exporter.request("GET", "/-/healthy/")[0], 404)  # that path only

    def test_healthy_asks_for_credentials_like_every_path(self):
        org = self.org()
        with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
            f.write(f"basic_auth_users:\n  prometheus: {PROM_HASH}\n")
        self.addCleanup(os.unlink, f.name)
        exporter = self.start(org, SFPROM_WEB_CONFIG=f.name)
        cases = [({}, 401), ({"Authorization": basic("prometheus", "wrong")}, 401),
                 ({"Authorization": basic("prometheus", "s3cret pass")}, 200)]
        for headers, status in cases:
            with self.subTest(headers=headers):
                self.assertEqual(exporter.request("GET", HEALTHY, headers=headers)[0], status)
        self.assertEqual(org.requests, [])


class HangUpTest(harness.OrgTestCase):
    def test_sighup_is_logged_and_the_process_keeps_serving(self):
        exporter = self.start(self.org())
        for count in (1, 2):
            exporter.proc.send_signal(signal.SIGHUP)
            exporter.wait_for_messages(lambda m: m.count("SIGHUP received: nothing to reload") == count)
            self.assertIsNone(exporter.proc.poll())
            self.assertEqual(exporter.request("GET", HEALTHY)[0], 200)
        # The stop signals are still heard.
        exporter.proc.send_signal(signal.SIGTERM)
        self.assertEqual(exporter.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
