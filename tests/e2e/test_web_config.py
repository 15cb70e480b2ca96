"""SFPROM_WEB_CONFIG: every endpoint over TLS only, client certificates, basic authentication with
bcrypt hashes, refused configurations, and a real Prometheus scraping over HTTPS with basic auth."""
import base64
import concurrent.futures
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines
from stand_in.test_ca import make_test_ca

# bcrypt hashes (cost 4, so that tests stay quick) of "s3cret pass" and of "other".
PROM_HASH = "$2b$04$/y3Y8pSfkSG9faOHc5gdv.nQFcKkfChGgzpBMiqPeotATzVrIr8iK"
OTHER_HASH = "$2b$04$TteGKrHiZ62rFbGWY.s9vuUKC8S7w.w5/7lVChNKL8PIqkWiGBdKu"


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


class WebConfigTest(harness.OrgTestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.server = make_test_ca(os.path.join(cls.dir, "server"))
        cls.client = make_test_ca(os.path.join(cls.dir, "client"), client=True)
        cls.rogue = make_test_ca(os.path.join(cls.dir, "rogue"), client=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def web_config(self, text):
        path = os.path.join(self.dir, f"web-{self.id().rsplit('.', 1)[-1]}.yml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def tls_config(self, extra=""):
        return (f"tls_server_config:\n  cert_file: {self.server['cert']}\n  key_file: {self.server['key']}\n"
                + extra)

    def https(self, exporter, path="/metrics", headers=None, client=None):
        context = ssl.create_default_context(cafile=self.server["ca"])
        if client:
            context.load_cert_chain(client["cert"], client["key"])
        conn = http.client.HTTPSConnection("127.0.0.1", exporter.port, context=context, timeout=30)
        try:
            conn.request("GET", path, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def test_tls_with_basic_auth(self):
        org = self.org(cases=CASES, orders=ORDERS)
        users = f"basic_auth_users:\n  prom: {PROM_HASH}\n  other: {OTHER_HASH}\n"
        exporter = self.start(org, SFPROM_WEB_CONFIG=self.web_config(self.tls_config() + users))
        for name, headers in [("no credentials", {}),
                              ("a wrong password", {"Authorization": basic("prom", "s3cret")}),
                              ("another user's password", {"Authorization": basic("prom", "other")}),
                              ("a user not listed", {"Authorization": basic("nobody", "s3cret pass")}),
                              ("not basic", {"Authorization": "Bearer s3cret pass"}),
                              ("not base64", {"Authorization": "Basic ???"})]:
            with self.subTest(name):
                status, headers, body = self.https(exporter, headers=headers)
                self.assertEqual((status, headers.get("WWW-Authenticate"), body), (401, "Basic", b"Unauthorized\n"))
        self.assertEqual(org.requests, [])  # refused before anything reached Salesforce
        for user, password in (("prom", "s3cret pass"), ("other", "other")):
            for attempt in range(2):  # the second time from the remembered check
                status, _, body = self.https(exporter, headers={"Authorization": basic(user, password)})
                self.assertEqual(status, 200)
                self.assertEqual(len(metric_lines(body, "salesforce_orders")), len(ORDERS))
        # Every path is behind authentication, /test and unknown ones included.
        self.assertEqual(self.https(exporter, "/test")[0], 401)
        self.assertEqual(self.https(exporter, "/nowhere")[0], 401)
        self.assertEqual(self.https(exporter, "/nowhere", headers={"Authorization": basic("prom", "s3cret pass")})[0],
                         404)

        # TLS only: a plain HTTP request gets no answer, and the failed handshake is logged.
        with self.assertRaises((http.client.HTTPException, OSError)):
            exporter.request("GET", "/metrics", timeout=10)
        exporter.wait_for_line(r"^http: TLS handshake error from 127\.0\.0\.1:\d+: ")

    def test_client_certificates_required_and_verified(self):
        org = self.org(cases=CASES, orders=ORDERS)
        config = self.tls_config(f"  client_auth_type: RequireAndVerifyClientCert\n"
                                 f"  client_ca_file: {self.client['ca']}\n")
        exporter = self.start(org, SFPROM_WEB_CONFIG=self.web_config(config))
        status, _, body = self.https(exporter, client=self.client)
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), len(CASES))
        for name, client in (("no certificate", None), ("a certificate another CA signed", self.rogue)):
            with self.subTest(name):
                with self.assertRaises((ssl.SSLError, OSError, http.client.HTTPException)):
                    self.https(exporter, client=client)

    def test_a_configuration_that_cannot_be_used_stops_the_start(self):
        missing = os.path.join(self.dir, "missing.pem")
        cases = [
            ("no such file", None, "open "),
            ("not YAML", "tls_server_config: [", ""),
            ("an unsupported key", "http_server_config:\n  http2: true\n", 'unsupported key "http_server_config"'),
            ("no key file", f"tls_server_config:\n  cert_file: {self.server['cert']}\n", '"key_file" is missing'),
            ("a certificate file that is not there",
             f"tls_server_config:\n  cert_file: {missing}\n  key_file: {self.server['key']}\n",
             f"cert_file {missing}: "),
            ("a key of another certificate",
             f"tls_server_config:\n  cert_file: {self.server['cert']}\n  key_file: {self.client['key']}\n",
             "key values mismatch"),
            ("an unknown client_auth_type", self.tls_config("  client_auth_type: Maybe\n"),
             '"client_auth_type": "Maybe" is not one of NoClientCert'),
            ("verification without CAs", self.tls_config("  client_auth_type: RequireAndVerifyClientCert\n"),
             '"client_ca_file" is needed'),
            ("a password in clear", "basic_auth_users:\n  prom: s3cret\n", "is not a bcrypt hash"),
            ("a bcrypt cost above 14", f"basic_auth_users:\n  prom: {PROM_HASH.replace('$04$', '$15$')}\n",
             'the bcrypt cost of "prom" is 15, above 14'),
            ("a bcrypt cost below 4", f"basic_auth_users:\n  prom: {PROM_HASH.replace('$04$', '$03$')}\n",
             'the bcrypt cost of "prom" is 3, below'),
        ]
        org = self.org()
        for name, text, expected in cases:
            with self.subTest(name):
                path = missing if text is None else self.web_config(text)
                exporter = harness.Exporter(env=dict(harness.VALID_CREDENTIALS, SALESFORCE_URL=org.url,
                                                     SFPROM_WEB_CONFIG=path))
                self.addCleanup(exporter.stop)
                self.assertEqual(exporter.wait_exit(), 1)
                last = exporter.messages()[-1]
                self.assertTrue(last.startswith("SFPROM_WEB_CONFIG: ") and path in last, last)
                self.assertIn(expected, last)
                self.assertNotIn("s3cret", last)
                self.assertFalse(any(m.startswith("Server start") for m in exporter.messages()))

    def test_a_flood_of_failed_handshakes_is_logged_once_a_second(self):
        org = self.org(cases=CASES, orders=ORDERS)
        users = f"basic_auth_users:\n  prom: {PROM_HASH}\n"
        exporter = self.start(org, SFPROM_WEB_CONFIG=self.web_config(self.tls_config() + users))

        def plain_connection():
            """Plain HTTP to the TLS port: the handshake fails, and sfprom logs or counts it before it
            closes the connection. Returns the client's port."""
            with socket.create_connection(("127.0.0.1", exporter.port), timeout=30) as s:
                port = s.getsockname()[1]
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                try:
                    while s.recv(4096):
                        pass
                except ConnectionResetError:  # closed with the request unread
                    pass
            return port

        started = time.monotonic()
        flood = {plain_connection() for _ in range(300)}
        elapsed = time.monotonic() - started
        status, _, body = self.https(exporter, headers={"Authorization": basic("prom", "s3cret pass")})
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_orders")), len(ORDERS))

        # More failures, until one of them writes a line: that line counts every failure before it.
        line = re.compile(r"^http: TLS handshake error from 127\.0\.0\.1:(\d+): .+?"
                          r"(?: \(and (\d+) more since the last line\))?$")
        made, later = len(flood), set()
        deadline = time.monotonic() + 60
        while True:
            later.add(plain_connection())
            made += 1
            found = [line.match(m) for m in exporter.messages() if m.startswith("http: TLS handshake error")]
            self.assertTrue(all(found), found)
            if any(int(m[1]) in later and int(m[1]) not in flood for m in found):
                break
            self.assertLess(time.monotonic(), deadline, found)
        # The first line of all is written as ever; the flood took at most one line a second.
        self.assertIsNone(found[0][2], found[0][0])
        during_flood = [m for m in found if int(m[1]) in flood and int(m[1]) not in later]
        self.assertLessEqual(len(during_flood), int(elapsed) + 1, (elapsed, during_flood))
        reported = sum(1 + int(m[2] or 0) for m in found)
        self.assertTrue(len(flood) < reported <= made, (reported, made))

    def test_failed_basic_auth_is_logged_once_a_second_and_scrapes_go_on(self):
        org = self.org(cases=CASES, orders=ORDERS)
        users = f"basic_auth_users:\n  prom: {PROM_HASH}\n  bob: {OTHER_HASH}\n"
        exporter = self.start(org, SFPROM_WEB_CONFIG=self.web_config(self.tls_config() + users))

        def auth_lines():
            return [m for m in exporter.messages() if m.startswith("http: basic auth")]

        # A request without credentials is a client's usual first one, not a failure: nothing logged.
        self.assertEqual(self.https(exporter)[0], 401)
        # A user name cannot forge a line of its own: its control bytes are escaped.
        forger = {"Authorization": basic("eve\r\nforged line", "guess-0")}
        self.assertEqual(self.https(exporter, headers=forger)[0], 401)
        exporter.wait_for_line(r"^http: basic auth")
        self.assertEqual(len(auth_lines()), 1, auth_lines())
        self.assertRegex(auth_lines()[0],
                         r'^http: basic auth failed from 127\.0\.0\.1:\d+ for user "eve\\r\\nforged line"$')

        # Twenty wrong passwords at once, and a good scrape among them.
        wrong = [{"Authorization": basic("bob", f"wrong-password-{i}")} for i in range(20)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=21) as pool:
            guesses = [pool.submit(self.https, exporter, "/metrics", headers) for headers in wrong[:10]]
            good = pool.submit(self.https, exporter, "/metrics", {"Authorization": basic("prom", "s3cret pass")})
            guesses += [pool.submit(self.https, exporter, "/metrics", headers) for headers in wrong[10:]]
            self.assertEqual([g.result()[0] for g in guesses], [401] * 20)
            status, _, body = good.result()
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), len(CASES))

        # More failures, until one of them writes a line: that line counts every failure before it.
        line = re.compile(r'^http: basic auth failed from 127\.0\.0\.1:\d+ for user "(eve\\r\\nforged line|bob|carol)"'
                          r"(?: \(and (\d+) more since the last line\))?$")
        made = 1 + len(wrong)
        deadline = time.monotonic() + 60
        while not any('"carol"' in m for m in auth_lines()):
            self.assertEqual(self.https(exporter, headers={"Authorization": basic("carol", "guess-1")})[0], 401)
            made += 1
            self.assertLess(time.monotonic(), deadline, auth_lines())
        found = [line.match(m) for m in auth_lines()]
        self.assertTrue(all(found), auth_lines())
        reported = sum(1 + int(m[2] or 0) for m in found)
        self.assertTrue(1 + len(wrong) < reported <= made, (reported, made))
        # Never a password.
        self.assertFalse([m for m in exporter.raw_lines() if "wrong-password" in m or "guess-" in m])

    def test_prometheus_scrapes_over_https_with_basic_auth(self):
        org = self.org(cases=CASES, orders=ORDERS)
        users = f"basic_auth_users:\n  prom: {PROM_HASH}\n"
        exporter = self.start(org, SFPROM_WEB_CONFIG=self.web_config(self.tls_config() + users))
        workdir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, workdir, True)
        config = os.path.join(workdir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: sfprom\n    scheme: https\n"
                    f"    tls_config:\n      ca_file: {self.server['ca']}\n"
                    "    basic_auth:\n      username: prom\n      password: s3cret pass\n"
                    f"    static_configs:\n      - targets: ['127.0.0.1:{exporter.port}']\n")
        proc = subprocess.Popen(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={workdir}/data",
                                 "--web.listen-address=127.0.0.1:0"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=workdir)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        api = harness.wait_for_prometheus(proc)
        deadline = time.monotonic() + 60
        up = orders = None
        while time.monotonic() < deadline:
            up = harness.prometheus_query(api, "up")
            orders = harness.prometheus_query(api, "count(salesforce_orders)")
            if up and up[0]["value"][1] == "1" and orders:
                break
            time.sleep(0.25)
        self.assertEqual(up[0]["value"][1], "1")
        self.assertEqual(orders[0]["value"][1], str(len(ORDERS)))


if __name__ == "__main__":
    import unittest
    unittest.main()
