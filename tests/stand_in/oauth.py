"""The stand-in org's OAuth 2.0 token endpoint (POST /services/oauth2/token) for the two
server-to-server flows Salesforce offers: client credentials and JWT bearer.

    issuer = TokenIssuer("3MVG9-client", "client-secret", "monitor@example.com",
                         public_key_pem=open("public.pem").read())
    status, body = issuer.answer(parse_form(request_body), "http://127.0.0.1:PORT")
    issuer.valid(access_token)          # issued and not revoked
    issuer.revoke_all()                 # every token issued so far stops being valid
    issuer.instance_url_override = "http://user@host"   # answer with this instance_url instead
    issuer.requests, issuer.issued

Answers follow Salesforce's wire format. Success (200):
    client credentials  access_token, signature, scope, instance_url, id, token_type, issued_at
    JWT bearer          access_token, scope, instance_url, id, token_type
where issued_at is milliseconds since the epoch as a string, and signature is the base64 HMAC-SHA256
of id + issued_at keyed with the client secret.
Failure (400): {"error": code, "error_description": text}, with Salesforce's codes and texts:
    unsupported_grant_type  grant type not supported            any other grant_type
    invalid_client_id       client identifier invalid           unknown client_id, or JWT iss
    invalid_client          invalid client credentials          wrong client_secret
    invalid_grant           invalid assertion                   JWT not well formed, not RS256,
                                                                bad signature, exp not a number
                                                                or too far ahead
    invalid_grant           audience is invalid                 JWT aud not one of the audiences
    invalid_grant           expired authorization code          JWT exp not in the future
    invalid_grant           user hasn't approved this consumer  JWT sub (or prn) not the user

The RS256 signature is checked here in pure Python (RSASSA-PKCS1-v1_5 with SHA-256): the public key
is read from a PEM "PUBLIC KEY" (SubjectPublicKeyInfo), "RSA PUBLIC KEY" (PKCS#1) or "CERTIFICATE"
(the X.509 certificate an administrator uploads to the connected app) by a minimal DER reader.

Each token request is recorded in `requests` as a dict:
    grant_type, client_id (the form's, or the JWT's iss), fields (the form's field names, sorted),
    client_secret_in_clear (client credentials only: the secret as received; kept in clear on
    purpose, this being a test double, so tests can check what was sent),
    user (JWT sub or prn), claims (the JWT claims when they could be decoded),
    status, outcome ("issued" or the error code), error_description, reason (why, in more detail
    than the answer says), access_token (when issued).
"""
import base64
import binascii
import hashlib
import hmac
import json
import math
import re
import secrets
import threading
import time
import urllib.parse

ORG_ID = "00D5g000004StNdEAK"
USER_ID = "0055g00000FbqOXAAZ"

CLIENT_CREDENTIALS = "client_credentials"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"

SALESFORCE_AUDIENCES = ("https://login.salesforce.com", "https://test.salesforce.com")

# DER of DigestInfo { AlgorithmIdentifier { id-sha256, NULL }, OCTET STRING (32 bytes) } up to the
# digest itself (RFC 8017, section 9.2, note 1).
SHA256_DIGEST_INFO = bytes.fromhex("3031300d060960864801650304020105000420")
RSA_ENCRYPTION_OID = bytes.fromhex("2a864886f70d010101")  # 1.2.840.113549.1.1.1

_BASE64URL = re.compile(r"^[A-Za-z0-9_-]+$")
_PEM_BLOCK = re.compile(r"-----BEGIN ([A-Z0-9 ]+)-----\s*(.*?)\s*-----END \1-----", re.DOTALL)


def parse_form(body):
    """The fields of an application/x-www-form-urlencoded body (bytes or str) as a dict; a field
    given twice keeps its first value."""
    if isinstance(body, bytes):
        body = body.decode("utf-8", "replace")
    form = {}
    for name, value in urllib.parse.parse_qsl(body, keep_blank_values=True):
        form.setdefault(name, value)
    return form


class _Refusal(Exception):
    def __init__(self, error, description, reason):
        super().__init__(reason)
        self.error = error
        self.description = description
        self.reason = reason


def _invalid_assertion(reason):
    return _Refusal("invalid_grant", "invalid assertion", reason)


# --- DER and PEM -----------------------------------------------------------------------------------

def _der_read(data, offset):
    """One DER element at offset: (tag, content, offset after it)."""
    if offset + 2 > len(data):
        raise ValueError("DER element cut short")
    tag = data[offset]
    length = data[offset + 1]
    offset += 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or offset + count > len(data):
            raise ValueError("DER length not definite or too long")
        length = int.from_bytes(data[offset:offset + count], "big")
        offset += count
    if offset + length > len(data):
        raise ValueError("DER content cut short")
    return tag, data[offset:offset + length], offset + length


def _der_children(content):
    children, offset = [], 0
    while offset < len(content):
        tag, value, offset = _der_read(content, offset)
        children.append((tag, value))
    return children


def _der_whole(data, tag):
    found, value, end = _der_read(data, 0)
    if found != tag or end != len(data):
        raise ValueError(f"expected one DER element of tag {tag:#04x}")
    return value


def _positive_integer(tag, value):
    if tag != 0x02 or not value:
        raise ValueError("expected an INTEGER")
    number = int.from_bytes(value, "big", signed=True)
    if number <= 0:
        raise ValueError("expected a positive INTEGER")
    return number


def _rsa_public_key(der):
    """(n, e) from an RSAPublicKey (PKCS#1) DER."""
    children = _der_children(_der_whole(der, 0x30))
    if len(children) != 2:
        raise ValueError("RSAPublicKey has two members")
    return _positive_integer(*children[0]), _positive_integer(*children[1])


def _subject_public_key_info(der):
    """(n, e) from a SubjectPublicKeyInfo DER holding an RSA key."""
    children = _der_children(_der_whole(der, 0x30))
    if len(children) != 2 or children[0][0] != 0x30 or children[1][0] != 0x03:
        raise ValueError("SubjectPublicKeyInfo is SEQUENCE { AlgorithmIdentifier, BIT STRING }")
    algorithm = _der_children(children[0][1])
    if not algorithm or algorithm[0] != (0x06, RSA_ENCRYPTION_OID):
        raise ValueError("not an RSA key")
    bits = children[1][1]
    if not bits or bits[0] != 0:
        raise ValueError("BIT STRING with unused bits")
    return _rsa_public_key(bits[1:])


def _certificate(der):
    """(n, e) from the subjectPublicKeyInfo of an X.509 certificate DER."""
    certificate = _der_children(_der_whole(der, 0x30))
    if not certificate or certificate[0][0] != 0x30:
        raise ValueError("Certificate begins with its TBSCertificate")
    tbs = _der_children(certificate[0][1])
    if tbs and tbs[0][0] == 0xA0:  # [0] EXPLICIT version
        tbs = tbs[1:]
    # serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
    if len(tbs) < 6 or tbs[5][0] != 0x30:
        raise ValueError("TBSCertificate without subjectPublicKeyInfo")
    value = tbs[5][1]
    return _subject_public_key_info(bytes([0x30]) + _der_length(len(value)) + value)


def _der_length(length):
    if length < 0x80:
        return bytes([length])
    size = (length.bit_length() + 7) // 8
    return bytes([0x80 | size]) + length.to_bytes(size, "big")


def rsa_public_key_from_pem(pem):
    """(n, e) from the first PEM block labelled PUBLIC KEY, RSA PUBLIC KEY or CERTIFICATE."""
    if isinstance(pem, bytes):
        pem = pem.decode("ascii")
    readers = {"PUBLIC KEY": _subject_public_key_info, "RSA PUBLIC KEY": _rsa_public_key,
               "CERTIFICATE": _certificate}
    for label, text in _PEM_BLOCK.findall(pem):
        if label in readers:
            der = base64.b64decode("".join(text.split()), validate=True)
            return readers[label](der)
    raise ValueError("no PUBLIC KEY, RSA PUBLIC KEY or CERTIFICATE block in the PEM text")


# --- RS256 -----------------------------------------------------------------------------------------

def rs256_valid(key, signing_input, signature):
    """RSASSA-PKCS1-V1_5-VERIFY with SHA-256 (RFC 8017, section 8.2.2) under key = (n, e)."""
    n, e = key
    k = (n.bit_length() + 7) // 8
    if len(signature) != k:
        return False
    s = int.from_bytes(signature, "big")
    if s >= n:
        return False
    encoded = pow(s, e, n).to_bytes(k, "big")
    t = SHA256_DIGEST_INFO + hashlib.sha256(signing_input).digest()
    if k < len(t) + 11:
        return False
    expected = b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t
    return hmac.compare_digest(encoded, expected)


def _base64url(part):
    """Bytes of an unpadded base64url JWS part (RFC 7515, section 2)."""
    if not _BASE64URL.match(part) or len(part) % 4 == 1:
        raise _invalid_assertion("a part is not unpadded base64url")
    try:
        return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))
    except (binascii.Error, ValueError):
        raise _invalid_assertion("a part is not unpadded base64url") from None


def _json_object(raw, what):
    def no_duplicates(pairs):
        names = [name for name, _ in pairs]
        if len(set(names)) != len(names):
            raise ValueError("duplicate member")
        return dict(pairs)
    try:
        value = json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates)
    except (UnicodeDecodeError, ValueError):
        raise _invalid_assertion(f"the {what} is not JSON") from None
    if not isinstance(value, dict):
        raise _invalid_assertion(f"the {what} is not a JSON object")
    return value


# --- The issuer ------------------------------------------------------------------------------------

class TokenIssuer:
    """Answers token requests for one connected app (client_id, client_secret, and the certificate's
    public key for JWT bearer) that runs as one user."""

    def __init__(self, client_id, client_secret, user, public_key_pem=None,
                 audiences=SALESFORCE_AUDIENCES, max_ahead_seconds=300, clock=time.time):
        self.client_id = client_id
        self.client_secret = client_secret
        self.user = user
        self.public_key_pem = public_key_pem
        self.audiences = tuple(audiences)
        self.max_ahead_seconds = max_ahead_seconds
        self.clock = clock
        self.instance_url_override = None
        self.requests = []
        self.issued = []
        self._live = set()
        self._lock = threading.Lock()

    @property
    def public_key_pem(self):
        return self._public_key_pem

    @public_key_pem.setter
    def public_key_pem(self, pem):
        self._public_key = rsa_public_key_from_pem(pem) if pem is not None else None
        self._public_key_pem = pem

    def answer(self, form, instance_url):
        """Handles one token request's form fields; returns (status, JSON-able body)."""
        grant_type = form.get("grant_type")
        record = {"grant_type": grant_type, "client_id": form.get("client_id"), "fields": sorted(form)}
        try:
            if grant_type == CLIENT_CREDENTIALS:
                record["client_secret_in_clear"] = form.get("client_secret")
                self._check_client_credentials(form)
                with_signature = True
            elif grant_type == JWT_BEARER:
                self._check_assertion(form.get("assertion"), record)
                with_signature = False
            else:
                raise _Refusal("unsupported_grant_type", "grant type not supported",
                               f"grant_type {grant_type!r}")
        except _Refusal as refusal:
            body = {"error": refusal.error, "error_description": refusal.description}
            record.update(status=400, outcome=refusal.error, error_description=refusal.description,
                          reason=refusal.reason)
            self._record(record)
            return 400, body
        body = self._grant(instance_url, with_signature)
        record.update(status=200, outcome="issued", reason="", access_token=body["access_token"])
        self._record(record, body["access_token"])
        return 200, body

    def valid(self, access_token):
        with self._lock:
            return access_token in self._live

    def revoke_all(self):
        with self._lock:
            self._live.clear()

    def _record(self, record, token=None):
        with self._lock:
            self.requests.append(record)
            if token is not None:
                self.issued.append(token)
                self._live.add(token)

    def _check_client_credentials(self, form):
        if form.get("client_id") != self.client_id:
            raise _Refusal("invalid_client_id", "client identifier invalid", "unknown client_id")
        secret = form.get("client_secret")
        if secret is None or not hmac.compare_digest(secret.encode("utf-8"),
                                                     self.client_secret.encode("utf-8")):
            raise _Refusal("invalid_client", "invalid client credentials", "wrong client_secret")

    def _check_assertion(self, assertion, record):
        if not assertion:
            raise _invalid_assertion("no assertion")
        parts = assertion.split(".")
        if len(parts) != 3:
            raise _invalid_assertion("not three dot-separated parts")
        header = _json_object(_base64url(parts[0]), "header")
        claims = _json_object(_base64url(parts[1]), "claims set")
        record["claims"] = claims
        iss = claims.get("iss")
        record["client_id"] = iss
        # Salesforce reads the user from prn when it is given, else from sub.
        user = claims["prn"] if "prn" in claims else claims.get("sub")
        record["user"] = user

        if header.get("alg") != "RS256":
            raise _invalid_assertion(f"alg {header.get('alg')!r}, not RS256")
        if "typ" in header and not (isinstance(header["typ"], str) and header["typ"].upper() == "JWT"):
            raise _invalid_assertion(f"typ {header['typ']!r}")
        if "crit" in header:
            raise _invalid_assertion("crit header parameter")
        if iss != self.client_id:
            raise _Refusal("invalid_client_id", "client identifier invalid", "unknown iss")
        if self._public_key is None:
            raise _invalid_assertion("the connected app has no certificate")
        signature = _base64url(parts[2])
        signing_input = (parts[0] + "." + parts[1]).encode("ascii")
        if not rs256_valid(self._public_key, signing_input, signature):
            raise _invalid_assertion("signature does not verify")
        aud = claims.get("aud")
        audiences = aud if isinstance(aud, list) else [aud]
        if not any(isinstance(a, str) and a in self.audiences for a in audiences):
            raise _Refusal("invalid_grant", "audience is invalid", f"aud {aud!r}")
        exp = claims.get("exp")
        if isinstance(exp, bool) or not isinstance(exp, (int, float)) or not math.isfinite(exp):
            raise _invalid_assertion(f"exp {exp!r} is not a number")
        now = self.clock()
        if exp <= now:
            raise _Refusal("invalid_grant", "expired authorization code", f"exp {now - exp:.0f} s ago")
        if exp > now + self.max_ahead_seconds:
            raise _invalid_assertion(f"exp {exp - now:.0f} s ahead, more than {self.max_ahead_seconds}")
        if user != self.user:
            raise _Refusal("invalid_grant", "user hasn't approved this consumer", f"user {user!r}")

    def _grant(self, instance_url, with_signature):
        access_token = f"{ORG_ID[:15]}!{secrets.token_urlsafe(72)}"
        identity = f"{instance_url}/id/{ORG_ID}/{USER_ID}"
        body = {"access_token": access_token}
        if with_signature:
            issued_at = str(int(self.clock() * 1000))
            mac = hmac.new(self.client_secret.encode("utf-8"), (identity + issued_at).encode("utf-8"),
                           hashlib.sha256)
            body["signature"] = base64.b64encode(mac.digest()).decode("ascii")
        body.update({
            "scope": "api",
            "instance_url": self.instance_url_override if self.instance_url_override is not None
            else instance_url,
            "id": identity,
            "token_type": "Bearer",
        })
        if with_signature:
            body["issued_at"] = issued_at
        return body
