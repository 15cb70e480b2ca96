"""SFPROM_WEB_CONFIG: every endpoint over TLS only, client certificates, basic authentication with
bcrypt hashes, refused configurations, and a real Prometheus scraping over HTTPS with basic auth."""
import base64
import http.client
import os
import shutil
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
