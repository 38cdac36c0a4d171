"""FTP servers with TLS for the end-to-end tests, on the certificates tlscerts makes: vsftpd with
explicit or implicit TLS required on logins and data and session reuse required (its default),
capped at one TLS version through an OPENSSL_CONF of its own, and pure-ftpd with TLS required
on control and data (-Y 3)."""

import os

from ftpservers import PureFtpd, Vsftpd
from tlscerts import certificates


def _openssl_conf(folder, version):
    """An OpenSSL configuration that lets the process speak `version` only ("TLSv1.2")."""
    path = os.path.join(folder, "openssl-%s.cnf" % version)
    with open(path, "w") as f:
        f.write("openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n"
                "[ssl_sect]\nsystem_default = system_default_sect\n"
                "[system_default_sect]\nMinProtocol = %s\nMaxProtocol = %s\n"
                % (version, version))
    return path


class VsftpdTls(Vsftpd):
    """`version`: "TLSv1.3" or "TLSv1.2"; `implicit`: TLS from the first byte."""

    def __init__(self, version="TLSv1.3", implicit=False, certificate=None, **kw):
        super().__init__(**kw)
        certs = certificates()
        pem, key = certificate or certs.server
        self.extra_conf = ("ssl_enable=YES", "require_ssl_reuse=YES", "force_local_logins_ssl=YES",
                           "force_local_data_ssl=YES", "ssl_ciphers=HIGH",
                           "rsa_cert_file=" + pem, "rsa_private_key_file=" + key,
                           "implicit_ssl=%s" % ("YES" if implicit else "NO"), "debug_ssl=YES")
        env = dict(os.environ)
        env["OPENSSL_CONF"] = _openssl_conf(self.scratch, version)
        self.server_env = env

    def log_text(self):
        try:
            with open(os.path.join(self.scratch, "vsftpd.log"), encoding="latin-1") as f:
                return f.read()
        except OSError:
            return ""


class PureFtpdTls(PureFtpd):
    """TLS required on the control connection and on every data connection."""

    def __init__(self, **kw):
        super().__init__(**kw)
        pem, key = certificates().server
        self.extra_args = ("-Y", "3", "-2", "%s,%s" % (pem, key))
