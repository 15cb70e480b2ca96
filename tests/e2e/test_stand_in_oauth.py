"""The stand-in org's OAuth 2.0 token endpoint on its own: client credentials and JWT bearer answers,
the RS256 check against keys made by openssl, revocation, and the instance_url override."""
import base64
import hashlib
import hmac
import json
import os
import subprocess
import tempfile
import threading
import unittest

from stand_in.oauth import JWT_BEARER, TokenIssuer, rsa_public_key_from_pem

CLIENT_ID = "3MVG9stand.in_client"
SECRET = "E4F1C0FFEE&=+secret"
USER = "monitor@example.com"
INSTANCE = "http://127.0.0.1:8443"
NOW = 1_700_000_000
ERROR = {
    "invalid_client_id": "client identifier invalid",
    "invalid_client": "invalid client credentials",
    "unsupported_grant_type": "grant type not supported",
}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True,
                          timeout=60).stdout


def make_jwt(claims, key_path, header=None):
    """A compact JWS of claims, RS256-signed by openssl with the private key at key_path."""
    signing_input = b64url(json.dumps(header or {"alg": "RS256"}).encode()) + "." + \
        b64url(json.dumps(claims).encode())
    signature = openssl("dgst", "-sha256", "-sign", key_path, data=signing_input.encode())
    return signing_input + "." + b64url(signature)


def good_claims(**changes):
    return {"iss": CLIENT_ID, "sub": USER, "aud": "https://login.salesforce.com", "exp": NOW + 120,
            **changes}


class TokenIssuerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.key = os.path.join(cls._dir.name, "key.pem")
        cls.other_key = os.path.join(cls._dir.name, "other.pem")
        for path in (cls.key, cls.other_key):
            openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path)
        cls.public_pem = openssl("pkey", "-in", cls.key, "-pubout").decode()

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def setUp(self):
        self.issuer = TokenIssuer(CLIENT_ID, SECRET, USER, public_key_pem=self.public_pem, clock=lambda: NOW)

    def client_credentials(self, **changes):
        """A client credentials request; a field changed to None is left out."""
        form = {"grant_type": "client_credentials", "client_id": CLIENT_ID, "client_secret": SECRET, **changes}
        return self.issuer.answer({k: v for k, v in form.items() if v is not None}, INSTANCE)

    def jwt(self, assertion):
        return self.issuer.answer({"grant_type": JWT_BEARER, "assertion": assertion}, INSTANCE)

    def test_client_credentials(self):
        status, body = self.client_credentials()
        self.assertEqual(200, status)
        self.assertEqual({"access_token", "signature", "scope", "instance_url", "id", "token_type", "issued_at"},
                         set(body))
        self.assertRegex(body["access_token"], r"^00D5g000004StNd![A-Za-z0-9_-]{40,}$")
        self.assertEqual(INSTANCE, body["instance_url"])
        self.assertEqual(f"{INSTANCE}/id/00D5g000004StNdEAK/0055g00000FbqOXAAZ", body["id"])
        self.assertEqual(("Bearer", "api", str(NOW * 1000)), (body["token_type"], body["scope"], body["issued_at"]))
        mac = hmac.new(SECRET.encode(), (body["id"] + body["issued_at"]).encode(), hashlib.sha256).digest()
        self.assertEqual(base64.b64encode(mac).decode(), body["signature"])
        self.assertTrue(self.issuer.valid(body["access_token"]))
        self.assertEqual([body["access_token"]], self.issuer.issued)
        self.assertEqual({"grant_type": "client_credentials", "client_id": CLIENT_ID, "client_secret_in_clear": SECRET,
                          "status": 200, "outcome": "issued"},
                         {k: self.issuer.requests[0][k] for k in
                          ("grant_type", "client_id", "client_secret_in_clear", "status", "outcome")})

    def test_client_credentials_refused(self):
        table = [
            ("wrong secret", {"client_secret": SECRET + "x"}, "invalid_client"),
            ("no secret", {"client_secret": None}, "invalid_client"),
            ("unknown client", {"client_id": "3MVG9someone.else"}, "invalid_client_id"),
            ("no client", {"client_id": None}, "invalid_client_id"),
            ("unsupported grant", {"grant_type": "password"}, "unsupported_grant_type"),
            ("no grant type", {"grant_type": None}, "unsupported_grant_type"),
        ]
        for name, changes, error in table:
            with self.subTest(name):
                status, body = self.client_credentials(**changes)
                self.assertEqual((400, {"error": error, "error_description": ERROR[error]}), (status, body))
                self.assertEqual(error, self.issuer.requests[-1]["outcome"])
        self.assertEqual([], self.issuer.issued)

    def test_jwt_bearer(self):
        status, body = self.jwt(make_jwt(good_claims(), self.key))
        self.assertEqual(200, status, body)
        self.assertEqual({"access_token", "scope", "instance_url", "id", "token_type"}, set(body))
        self.assertEqual((INSTANCE, "Bearer"), (body["instance_url"], body["token_type"]))
        self.assertTrue(self.issuer.valid(body["access_token"]))
        record = self.issuer.requests[-1]
        self.assertEqual((JWT_BEARER, CLIENT_ID, USER, "issued"),
                         (record["grant_type"], record["client_id"], record["user"], record["outcome"]))
        # Also accepted: the sandbox audience, typ JWT, and the user given as prn.
        for claims, header in [(good_claims(aud="https://test.salesforce.com"), None),
                               (good_claims(), {"alg": "RS256", "typ": "JWT"}),
                               (good_claims(sub="someone@else", prn=USER), None)]:
            with self.subTest(claims=claims, header=header):
                self.assertEqual(200, self.jwt(make_jwt(claims, self.key, header))[0])

    def test_jwt_bearer_refused(self):
        good = make_jwt(good_claims(), self.key)
        head, payload, signature = good.split(".")
        altered = b64url(json.dumps(good_claims(sub="admin@example.com")).encode())
        # The same number, one octet longer than the modulus: RSASSA-PKCS1-v1_5 refuses it.
        zero_led = b64url(b"\0" + base64.urlsafe_b64decode(signature + "=" * (-len(signature) % 4)))
        table = [
            ("signed by another key", make_jwt(good_claims(), self.other_key), "invalid assertion"),
            ("signature with a leading zero byte", f"{head}.{payload}.{zero_led}", "invalid assertion"),
            ("claims altered after signing", f"{head}.{altered}.{signature}", "invalid assertion"),
            ("wrong aud", make_jwt(good_claims(aud="https://example.my.salesforce.com"), self.key),
             "audience is invalid"),
            ("expired exp", make_jwt(good_claims(exp=NOW - 1), self.key), "expired authorization code"),
            ("exp now", make_jwt(good_claims(exp=NOW), self.key), "expired authorization code"),
            ("exp too far ahead", make_jwt(good_claims(exp=NOW + 301), self.key), "invalid assertion"),
            ("exp a string", make_jwt(good_claims(exp=str(NOW + 120)), self.key), "invalid assertion"),
            ("wrong sub", make_jwt(good_claims(sub="someone@example.com"), self.key),
             "user hasn't approved this consumer"),
            ("malformed: two parts", f"{head}.{payload}", "invalid assertion"),
            ("malformed: padded", f"{head}.{payload}.{signature}==", "invalid assertion"),
            ("malformed: not JSON", f"{b64url(b'{alg')}.{payload}.{signature}", "invalid assertion"),
            ("malformed: empty", "", "invalid assertion"),
            ("alg none", f"{b64url(json.dumps({'alg': 'none'}).encode())}.{payload}.", "invalid assertion"),
            ("alg HS256", make_jwt(good_claims(), self.key, {"alg": "HS256"}), "invalid assertion"),
        ]
        for name, assertion, description in table:
            with self.subTest(name):
                status, body = self.jwt(assertion)
                self.assertEqual((400, {"error": "invalid_grant", "error_description": description}), (status, body))
        with self.subTest("unknown iss"):
            status, body = self.jwt(make_jwt(good_claims(iss="3MVG9someone.else"), self.key))
            self.assertEqual((400, {"error": "invalid_client_id", "error_description": "client identifier invalid"}),
                             (status, body))
        with self.subTest("no key configured"):
            self.issuer.public_key_pem = None
            self.assertEqual(400, self.jwt(good)[0])
        self.assertEqual([], self.issuer.issued)
        self.assertNotIn("issued", [r["outcome"] for r in self.issuer.requests])

    def test_public_key_formats(self):
        pkcs1 = openssl("rsa", "-in", self.key, "-RSAPublicKey_out").decode()
        certificate = openssl("req", "-x509", "-new", "-key", self.key, "-subj", "/CN=sfprom stand-in",
                              "-days", "1").decode()
        self.assertIn("BEGIN RSA PUBLIC KEY", pkcs1)
        expected = rsa_public_key_from_pem(self.public_pem)
        self.assertEqual(65537, expected[1])
        self.assertEqual(2048, expected[0].bit_length())
        assertion = make_jwt(good_claims(), self.key)
        for name, pem in [("PKCS#1", pkcs1), ("certificate", certificate)]:
            with self.subTest(name):
                self.assertEqual(expected, rsa_public_key_from_pem(pem))
                issuer = TokenIssuer(CLIENT_ID, SECRET, USER, public_key_pem=pem, clock=lambda: NOW)
                self.assertEqual(200, issuer.answer({"grant_type": JWT_BEARER, "assertion": assertion}, INSTANCE)[0])

    def test_revoke_all(self):
        first = self.client_credentials()[1]["access_token"]
        second = self.jwt(make_jwt(good_claims(), self.key))[1]["access_token"]
        self.issuer.revoke_all()
        self.assertFalse(self.issuer.valid(first))
        self.assertFalse(self.issuer.valid(second))
        third = self.client_credentials()[1]["access_token"]
        self.assertTrue(self.issuer.valid(third))
        self.assertEqual([first, second, third], self.issuer.issued)
        self.assertFalse(self.issuer.valid("00D5g000004StNd!never-issued"))

    def test_instance_url_override(self):
        self.issuer.instance_url_override = "http://user@127.0.0.1:1/\r\nX: y"
        for status, body in (self.client_credentials(), self.jwt(make_jwt(good_claims(), self.key))):
            self.assertEqual(200, status)
            self.assertEqual("http://user@127.0.0.1:1/\r\nX: y", body["instance_url"])

    def test_concurrent_requests_are_all_recorded(self):
        def ask():
            for _ in range(25):
                self.client_credentials()
        threads = [threading.Thread(target=ask) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=30)
            self.assertFalse(thread.is_alive())
        self.assertEqual(200, len(self.issuer.requests))
        self.assertEqual(200, len(set(self.issuer.issued)))


if __name__ == "__main__":
    unittest.main()
