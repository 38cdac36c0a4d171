"""TLS peers for the end-to-end tests: nginx serving https with a chosen certificate (and a second
server block on the same port for another name, so SNI picks the certificate), and tinyproxy
letting CONNECT through to chosen ports. Each starts on 127.0.0.1 with a free port, as a direct
child, and everything it writes stays in its own folder."""

import os

from httpservers import Nginx, Tinyproxy


class NginxTls(Nginx):
    """https with `certificate` (a (pem, key) pair); `named` maps a server name to another pair."""

    def __init__(self, certificate, named=None, **kw):
        super().__init__(**kw)
        self.certificate = certificate
        self.named = named or {}

    def url(self, relative="", host="127.0.0.1"):
        return "https://%s:%d/%s" % (host, self.port, relative.lstrip("/"))

    def _serve(self, nginx, port):
        f = self.folder
        user = "user root;\n" if os.geteuid() == 0 else ""
        blocks = ""
        for name, (pem, key) in [("_", self.certificate)] + sorted(self.named.items()):
            blocks += ("  server { listen 127.0.0.1:%d ssl%s; server_name %s; root %s; "
                       "autoindex on; ssl_certificate %s; ssl_certificate_key %s;\n"
                       "    location = /to-http { return 301 http://127.0.0.1:9/files/data.bin; } }\n"
                       % (port, " default_server" if name == "_" else "", name, self.root,
                          pem, key))
        config = """daemon off;
worker_processes 1;
%(user)spid %(f)s/nginx.pid;
error_log %(f)s/error.log;
events { worker_connections 64; }
http {
  log_format orvex '$request|$http_host|$ssl_server_name|$ssl_protocol|$http_via';
  access_log %(f)s/access.log orvex;
  client_body_temp_path %(f)s/body;
  proxy_temp_path %(f)s/proxy;
  fastcgi_temp_path %(f)s/fastcgi;
  uwsgi_temp_path %(f)s/uwsgi;
  scgi_temp_path %(f)s/scgi;
  types { text/html html htm; text/plain txt; image/gif gif; }
  default_type application/octet-stream;
  sendfile on;
  ssl_protocols TLSv1.2 TLSv1.3;
%(blocks)s}
""" % {"user": user, "f": f, "blocks": blocks}
        return self._run(nginx, port, config)


class TinyproxyConnect(Tinyproxy):
    """tinyproxy that passes CONNECT to the given ports only."""

    def __init__(self, connect_ports, **kw):
        super().__init__(**kw)
        self.connect_ports = connect_ports

    def _extra_config(self):
        return "".join("ConnectPort %d\n" % p for p in self.connect_ports)
