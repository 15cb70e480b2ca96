"""Logging in with OAuth 2.0 (SALESFORCE_AUTH=client_credentials or jwt_bearer) against the stand-in
org's token endpoint: one token reused across scrapes, renewed when refused, failures that leave the
process serving, and refused settings."""
import os
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from e2e import harness
from e2e.test_salesforce_metrics import CASES, ORDERS, metric_lines
from e2e.test_startup import FATAL

CLIENT_CREDENTIALS = {
    "SALESFORCE_AUTH": "client_credentials",
    "SALESFORCE_CLIENT_ID": "exporter-tests",
    "SALESFORCE_CLIENT_TOKEN": "app-token",
}


def make_key(directory, name):
    """A new RSA key pair in directory: (private key path, public key PEM)."""
    key = os.path.join(directory, f"{name}.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                   check=True, capture_output=True)
    public = subprocess.run(["openssl", "pkey", "-in", key, "-pubout"], check=True, capture_output=True).stdout
    return key, public.decode()


class OAuthTest(harness.OrgTestCase):
    def org(self, **settings):
        return super().org(cases=CASES, orders=ORDERS, **settings)

    def start(self, org, env):  # OAuth settings only: no SOAP credentials
        exporter = harness.Exporter(env=dict(env, SALESFORCE_URL=org.url))
        self.addCleanup(exporter.stop)
        exporter.wait_listening()
        return exporter

    def scrape(self, exporter, expect_samples=True):
        status, _, body = exporter.request("GET", "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(len(metric_lines(body, "salesforce_cases")), len(CASES) if expect_samples else 0)
        self.assertIn("process_open_fds", body.decode())
        return body

    def token_requests(self, org):
        return [r for r in org.requests if r["path"] == "/services/oauth2/token"]

    def assert_no_secret(self, exporter, org, *secrets):
        messages = exporter.messages()
        for secret in (*secrets, *org.oauth.issued):
            self.assertFalse(any(secret in m for m in messages), secret)

    def test_client_credentials_reuse_one_token_and_renew_it_when_refused(self):
        org = self.org()
        exporter = self.start(org, CLIENT_CREDENTIALS)
        for _ in range(3):
            self.scrape(exporter)
        self.assertEqual(len(self.token_requests(org)), 1)
        self.assertEqual(org.sessions_issued, [])  # no SOAP login
        sent = org.requests[-1]["headers"]["Authorization"]
        self.assertEqual(sent, "Bearer " + org.oauth.issued[0])
        request = self.token_requests(org)[0]
        self.assertEqual(request["headers"]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(request["body"], b"grant_type=client_credentials&client_id=exporter-tests"
                                          b"&client_secret=app-token")

        org.revoke_all()
        before = len(org.requests)
        self.scrape(exporter)  # the refused query is asked again with a new token
        self.assertEqual(len(self.token_requests(org)), 2)
        # The next query is sent only after that, on the new token: the calls in their order.
        calls = [("token" if r["path"] == "/services/oauth2/token" else
                  "cases" if " FROM Case " in urllib.parse.unquote_plus(r["query"]) else "orders",
                  r["headers"].get("Authorization")) for r in org.requests[before:]]
        old, new = "Bearer " + org.oauth.issued[0], "Bearer " + org.oauth.issued[1]
        self.assertEqual(calls, [("cases", old), ("token", None), ("cases", new), ("orders", new)])
        self.scrape(exporter)
        self.assertEqual(len(self.token_requests(org)), 2)
        status, _, _ = exporter.request("GET", "/test")
        self.assertEqual(status, 404)
        self.assertEqual(exporter.wait_for_stdout(2)[0], str(len(CASES)))
        self.assertEqual(len(self.token_requests(org)), 2)
        messages = exporter.wait_for_messages(lambda m: m.count(f"OAuth token obtained (client_credentials) for "
                                                                f"{org.url}") == 2)
        self.assertNotIn("[sfclient] status: 401", messages)
        self.assert_no_secret(exporter, org, "app-token")

    def test_a_refused_secret_is_logged_and_not_asked_again_at_once(self):
        # The pause's length and its end are the OAuth sessions' unit tests' business.
        org = self.org()
        exporter = self.start(org, dict(CLIENT_CREDENTIALS, SALESFORCE_CLIENT_TOKEN="wrong-secret"))
        for _ in range(3):
            self.scrape(exporter, expect_samples=False)
        exporter.wait_for_line("^next login attempt")
        self.assertEqual(exporter.messages()[-2:], ["OAuth token request (client_credentials) failed: "
                                                    "status 400: invalid_client: invalid client credentials",
                                                    "next login attempt in 10 s"])
        self.assertEqual(len(self.token_requests(org)), 1)
        self.assertIsNone(exporter.proc.poll())
        self.assert_no_secret(exporter, org, "wrong-secret")

    def test_an_unusable_instance_url_is_refused(self):
        org = self.org()
        host = org.url.split("://", 1)[1]
        cases = [(f"http://user@{host}", "it holds user information"),
                 (f"http://{host}\r\nX-Injected: 1", "it holds a control character or space"),
                 (f"gopher://{host}", "not an http or https URL")]
        for url, why in cases:
            with self.subTest(why):
                org.oauth.instance_url_override = url
                exporter = self.start(org, CLIENT_CREDENTIALS)
                self.scrape(exporter, expect_samples=False)
                exporter.wait_for_line("^OAuth token request")
                self.assertEqual(exporter.messages()[-1],
                                 f"OAuth token request (client_credentials) failed: instance_url refused: {why}")
                self.assertFalse(any(r["path"].startswith("/services/data") for r in org.requests))

    def test_jwt_bearer_signs_an_assertion_the_org_verifies(self):
        with tempfile.TemporaryDirectory() as directory:
            key, public = make_key(directory, "app")
            stranger, _ = make_key(directory, "stranger")
            org = self.org(jwt_public_key=public)
            env = {"SALESFORCE_AUTH": "jwt_bearer", "SALESFORCE_CLIENT_ID": "exporter-tests",
                   "SALESFORCE_USER": "monitor@example.com", "SALESFORCE_JWT_KEY_FILE": key,
                   "SALESFORCE_JWT_AUDIENCE": "https://test.salesforce.com"}
            exporter = self.start(org, env)
            for _ in range(2):
                self.scrape(exporter)
            [request] = org.oauth.requests
            self.assertEqual(request["outcome"], "issued")
            claims = request["claims"]
            self.assertEqual((claims["iss"], claims["sub"], claims["aud"]),
                             ("exporter-tests", "monitor@example.com", "https://test.salesforce.com"))
            self.assertTrue(0 < claims["exp"] - time.time() <= 181, claims["exp"])
            org.revoke_all()
            self.scrape(exporter)
            self.assertEqual(len(org.oauth.requests), 2)

            unknown = self.start(org, dict(env, SALESFORCE_JWT_KEY_FILE=stranger))
            self.scrape(unknown, expect_samples=False)
            unknown.wait_for_line("^next login attempt")
            self.assertEqual(unknown.messages()[-2:],
                             ["OAuth token request (jwt_bearer) failed: status 400: invalid_grant: invalid assertion",
                              "next login attempt in 10 s"])
            with open(key) as f:
                pem = f.read()
            self.assertFalse(any(pem.splitlines()[1] in m for m in unknown.messages()))


class OAuthSettingsTest(unittest.TestCase):
    def run_exporter(self, env):
        exporter = harness.Exporter(env=env)
        self.addCleanup(exporter.stop)
        return exporter

    def test_refusals_at_start(self):
        with tempfile.TemporaryDirectory() as directory:
            not_a_key = os.path.join(directory, "key.pem")
            with open(not_a_key, "w") as f:
                f.write("hello\n")
            jwt = {"SALESFORCE_AUTH": "jwt_bearer", "SALESFORCE_CLIENT_ID": "exporter-tests",
                   "SALESFORCE_USER": "monitor@example.com"}
            cases = [
                ({"SALESFORCE_AUTH": "password"}, ["password : Bad SALESFORCE_AUTH", FATAL]),
                ({"SALESFORCE_AUTH": "client_credentials", "SALESFORCE_CLIENT_ID": "exporter-tests"},
                 [" : Bad SALESFORCE_CLIENT_TOKEN", FATAL]),
                (jwt, [" : Bad SALESFORCE_JWT_KEY_FILE", FATAL]),
                (dict(jwt, SALESFORCE_JWT_KEY_FILE=not_a_key),
                 [f"SALESFORCE_JWT_KEY_FILE: {not_a_key}: not a PEM private key"]),
                (dict(jwt, SALESFORCE_JWT_KEY_FILE="/nonexistent.pem"),
                 ["SALESFORCE_JWT_KEY_FILE: /nonexistent.pem: cannot read: No such file or directory"]),
            ]
            for env, expected in cases:
                with self.subTest(env=env):
                    exporter = self.run_exporter(env)
                    self.assertEqual(exporter.wait_exit(), 1)
                    self.assertEqual(exporter.messages(), ["No .env file to load", *expected])

    def test_client_credentials_need_neither_user_nor_password(self):
        exporter = self.run_exporter(dict(CLIENT_CREDENTIALS, PORT="0"))
        exporter.wait_listening()
        exporter.wait_for_line("^Server start and listen on port ")


if __name__ == "__main__":
    unittest.main()
