"""Certificates the TLS tests make for themselves with the openssl tool, once per test process: a
CA, a server certificate for 127.0.0.1 and localhost signed by it, an expired one, one for another
name, and a self-signed one. Each is a (certificate, key) pair of PEM files in a private folder
that is removed when the process ends."""

import atexit
import os
import shutil
import subprocess
import tempfile

_made = None


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Certificates:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="orvex-certs-")
        os.chmod(self.folder, 0o755)  # servers that drop privileges read their files too
        atexit.register(shutil.rmtree, self.folder, True)
        d = self.folder
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
                 "-subj", "/CN=Orvex Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        self.ca = os.path.join(d, "ca.pem")
        self.server = self._signed("server", "localhost", "IP:127.0.0.1,DNS:localhost")
        self.other = self._signed("other", "other.example", "DNS:other.example")
        self.expired = self._signed("expired", "localhost", "IP:127.0.0.1,DNS:localhost",
                                    dates=("200101000000Z", "200201000000Z"))
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "30",
                 "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                 cwd=d)
        self.selfsigned = (os.path.join(d, "self.pem"), os.path.join(d, "self.key"))
        for name in os.listdir(d):
            os.chmod(os.path.join(d, name), 0o644)

    def _signed(self, name, cn, san, dates=None):
        d = self.folder
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn, cwd=d)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n" % san)
        if dates is None:
            _openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "30", "-extfile", name + ".ext",
                     "-out", name + ".pem", cwd=d)
        else:  # only the ca command takes dates in the past
            os.makedirs(os.path.join(d, "newcerts"), exist_ok=True)
            open(os.path.join(d, "index.txt"), "w").close()
            with open(os.path.join(d, "serial"), "w") as f:
                f.write("1000\n")
            with open(os.path.join(d, "ca.cnf"), "w") as f:
                f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=newcerts\n"
                        "serial=serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n")
            _openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
                     "-startdate", dates[0], "-enddate", dates[1], "-extfile", name + ".ext",
                     "-in", name + ".csr", "-out", name + ".pem", "-notext", cwd=d)
        return (os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))

    @staticmethod
    def fingerprint(pem):
        """SHA256:AB:CD:... as `openssl x509 -fingerprint -sha256` prints it."""
        out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", pem],
                             check=True, timeout=60, capture_output=True, text=True).stdout
        return "SHA256:" + out.strip().split("=", 1)[1]


def certificates():
    global _made
    if _made is None:
        _made = Certificates()
    return _made


def clean_environment(env=None):
    """The environment without the variables that point OpenSSL and curl at other CA stores."""
    env = dict(os.environ if env is None else env)
    for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"):
        env.pop(name, None)
    return env
