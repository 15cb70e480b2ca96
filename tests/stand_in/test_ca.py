"""A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, or a
client certificate."""
import os
import subprocess

_SERVER_EXTENSIONS = """\
subjectAltName = IP:127.0.0.1, DNS:localhost
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
"""
_CLIENT_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_test_ca(directory, client=False):
    """Writes ca.pem (the authority to trust), server.pem and server.key (the server's chain and key)
    into directory, unless they are there already; returns their paths as a dict (ca, cert, key).
    With client=True the certificate is one a client presents, for the subject "test client"."""
    os.makedirs(directory, exist_ok=True)
    paths = {name: os.path.join(directory, file)
             for name, file in (("ca", "ca.pem"), ("cert", "server.pem"), ("key", "server.key"))}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
             "-subj", "/CN=sfprom stand-in test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=test client" if client else "/CN=127.0.0.1", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write(_CLIENT_EXTENSIONS if client else _SERVER_EXTENSIONS)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "3650", "-extfile", "server.ext",
             cwd=directory)
    return paths
