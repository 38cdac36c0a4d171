"""Real FTP servers for the end-to-end tests, each started as a direct child on 127.0.0.1 with a
free port and a fresh home folder: vsftpd, pure-ftpd (unpacked by .ci/setup-ftp.sh, never
installed) and pyftpdlib. vsftpd and pure-ftpd log in system users, so those two need root: the
user is created on first use (idempotently) and gets a new random password for every server."""

import itertools
import os
import pwd
import re
import secrets
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Server, start_server

PAM_SERVICE = "orvex-ftp-test"
PUREFTPD_DIR = os.environ.get("ORVEX_PUREFTPD_DIR", "/opt/orvex-test/pure-ftpd")
SETUP_SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", ".ci", "setup-ftp.sh")
PYTHON = "/usr/bin/python3"
# The system users the tests make (older runs used the bare names); none is ever a person's.
TEST_USER = re.compile(r"orvexftp[12](-\d+-\d+)?$")
# The users exist only for the servers' password check, so they get no shell where the server
# allows it: pure-ftpd refuses a user whose shell /etc/shells does not list.
NO_SHELL = "/usr/sbin/nologin"


def _need_root(what):
    if os.geteuid() != 0:
        raise unittest.SkipTest("%s needs root: the test creates a local user for it "
                                "(run the tests as root, as CI does)" % what)


def _need_program(path, what):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        raise unittest.SkipTest("%s is not installed (%s missing; see .ci/packages.txt)"
                                % (what, path))


# How long a user-database tool is retried while other tests hold the database's lock: with many
# tests at once on a slow machine a busy moment lasts longer than a few tries.
USER_DB_PATIENCE = 60.0


def _run(argv, **kw):
    """Runs a user-database tool; tests of other servers may hold its lock for a moment."""
    deadline = time.monotonic() + USER_DB_PATIENCE
    while True:
        done = subprocess.run(argv, timeout=60, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, **kw)
        if done.returncode == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.25)
    if done.returncode == 0:
        return
    raise RuntimeError("%s failed: %s" % (argv[0], done.stderr.decode(errors="replace")))


def _write_if_changed(path, text):
    """Tests run in parallel: the file is replaced whole, never seen half written."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    temporary = "%s.%d" % (path, os.getpid())
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, path)


_instances = itertools.count(1)


def remove_system_user(name):
    deadline = time.monotonic() + USER_DB_PATIENCE
    while time.monotonic() < deadline:  # another test may hold the user database's lock
        done = subprocess.run(["userdel", name], timeout=60, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode == 0 or not _user_exists(name):
            return
        time.sleep(0.25)


def _user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


_stale_users_removed = False


def remove_stale_users():
    """Removes test users left by killed runs: their home folder is gone. A running test's user
    always has its home, made before the user and removed after it."""
    global _stale_users_removed
    if _stale_users_removed:
        return
    _stale_users_removed = True
    for entry in pwd.getpwall():
        if TEST_USER.match(entry.pw_name) and not os.path.isdir(entry.pw_dir):
            remove_system_user(entry.pw_name)


def ensure_system_user(name, home, password, shell=NO_SHELL):
    """Creates the user when missing, points it at `home` and sets its password."""
    remove_stale_users()
    if _user_exists(name):
        _run(["usermod", "-d", home, "-s", shell, name])
    else:
        _run(["useradd", "-M", "-d", home, "-s", shell, name])
    _run(["chpasswd"], input=("%s:%s\n" % (name, password)).encode())
    info = pwd.getpwnam(name)
    os.chown(home, info.pw_uid, info.pw_gid)
    _write_if_changed("/etc/pam.d/" + PAM_SERVICE,
                      "auth required pam_unix.so nodelay\n"
                      "account required pam_unix.so\n"
                      "session required pam_permit.so\n")
    return info


class FtpServer:
    """Base: a server with a home folder, a user and a password, stopped by stop()."""

    name = "ftp"
    multi_line = False
    shell = NO_SHELL

    def __init__(self, root=None, host="127.0.0.1"):
        self.host = host  # the address it listens on: 127.0.0.1, or ::1 where the server can
        self.scratch = tempfile.mkdtemp(prefix="orvex-%s-" % self.name, dir=root)
        os.chmod(self.scratch, 0o755)
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.home)
        os.chmod(self.home, 0o755)
        self.password = "pw-" + secrets.token_hex(8)
        # A user of its own: other test runs on this machine (or a benchmark) set passwords and
        # homes of theirs at the same time.
        self.user = "%s-%d-%d" % (self.user, os.getpid(), next(_instances))
        self.system_user = False
        self.port = None  # set by start
        self.server = None
        self.owner = None  # (uid, gid) files in the home must belong to

    def start(self):
        raise NotImplementedError

    def stop(self):
        if self.server:
            self.server.stop()
            self.server = None
        if self.system_user:
            remove_system_user(self.user)
            self.system_user = False
        shutil.rmtree(self.scratch, True)

    def login_user(self):
        """The system user the server logs in, made for this server alone."""
        self.system_user = True
        info = ensure_system_user(self.user, self.home, self.password, self.shell)
        self.owner = (info.pw_uid, info.pw_gid)

    def put_file(self, relative, data):
        """Places a file in the home as the server's user would own it."""
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.chown_tree()
        return path

    def make_dir(self, relative):
        os.makedirs(os.path.join(self.home, relative), exist_ok=True)
        self.chown_tree()

    def chown_tree(self):
        if not self.owner:
            return
        uid, gid = self.owner
        for root, dirs, files in os.walk(self.home):
            os.chown(root, uid, gid)
            for n in dirs + files:
                os.chown(os.path.join(root, n), uid, gid)

    def path(self, relative):
        return os.path.join(self.home, relative)

    def server_log(self):
        return self.server.output().decode("latin-1") if self.server else ""


class Vsftpd(FtpServer):
    name = "vsftpd"
    user = "orvexftp1"
    extra_conf = ()   # config lines that replace or add to the plain ones (TLS)
    server_env = None  # the server's environment, when it needs more than ours

    def __init__(self, root=None, host="127.0.0.1", extra=()):
        super().__init__(root, host)
        self.extra = list(extra)  # more lines of vsftpd.conf ("idle_session_timeout=2")

    def start(self):
        _need_program("/usr/sbin/vsftpd", "vsftpd")
        _need_root("vsftpd")
        self.login_user()
        empty = os.path.join(self.scratch, "empty")
        os.mkdir(empty)
        conf = os.path.join(self.scratch, "vsftpd.conf")

        if ":" in self.host:
            listen = ["listen=NO", "listen_ipv6=YES", "listen_address6=" + self.host]
        else:
            listen = ["listen=YES", "listen_ipv6=NO", "listen_address=" + self.host,
                      "pasv_address=" + self.host]

        def serve(port):
            lines = listen + [
                    "listen_port=%d" % port, "background=NO", "anonymous_enable=NO",
                    "local_enable=YES", "write_enable=YES", "chroot_local_user=YES",
                    "allow_writeable_chroot=YES", "pasv_enable=YES",
                    "port_enable=YES", "connect_from_port_20=NO", "seccomp_sandbox=NO",
                    "secure_chroot_dir=" + empty, "pam_service_name=" + PAM_SERVICE,
                    "delay_failed_login=0", "ssl_enable=NO", "xferlog_enable=YES",
                    "log_ftp_protocol=YES", "syslog_enable=NO", "local_umask=022",
                    "vsftpd_log_file=" + os.path.join(self.scratch, "vsftpd.log")]
            added = list(self.extra_conf) + self.extra
            replaced = {line.split("=")[0] for line in added}
            lines = [l for l in lines if l.split("=")[0] not in replaced] + added
            with open(conf, "w") as f:
                f.write("\n".join(lines + [""]))
            return Server(["/usr/sbin/vsftpd", conf], port=port, env=self.server_env)

        self.port, self.server = start_server(serve)
        return self


class PureFtpd(FtpServer):
    name = "pure-ftpd"
    user = "orvexftp2"
    multi_line = True
    shell = "/bin/bash"  # a listed shell, or pure-ftpd refuses the login
    extra_args = ()  # more options (TLS)

    def start(self):
        binary = os.path.join(PUREFTPD_DIR, "usr/sbin/pure-ftpd")
        if not os.path.exists(binary) and os.geteuid() == 0:
            subprocess.run(["sh", SETUP_SCRIPT], timeout=120, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        _need_program(binary, "pure-ftpd (run .ci/setup-ftp.sh)")
        _need_root("pure-ftpd")
        self.login_user()
        self.port, self.server = start_server(lambda port: Server(
            [binary, "-S", "127.0.0.1,%d" % port, "-P", "127.0.0.1",
             "-E", "-l", "unix", "-A", "-H", "-4", "-u", "1000"] + list(self.extra_args),
            port=port))
        return self


PYFTPDLIB_MAIN = r"""
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
user, password, home, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
host = sys.argv[5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
if ":" not in host:
    FTPHandler.masquerade_address = host
FTPHandler.auth_failed_timeout = 0
FTPHandler.permit_foreign_addresses = False
FTPServer((host, port), FTPHandler).serve_forever()
"""


class Pyftpdlib(FtpServer):
    name = "pyftpdlib"
    user = "orvexftp3"
    main = PYFTPDLIB_MAIN  # the server program, given user, password, home, port and host

    def start(self):
        probe = subprocess.run([PYTHON, "-c", "import pyftpdlib"], capture_output=True,
                               timeout=30)
        if probe.returncode != 0:
            raise unittest.SkipTest("pyftpdlib is not installed (python3-pyftpdlib)")
        self.port, self.server = start_server(lambda port: Server(
            [PYTHON, "-c", self.main, self.user, self.password, self.home, str(port),
             self.host],
            port=port))
        return self


SERVERS = {"vsftpd": Vsftpd, "pure-ftpd": PureFtpd, "pyftpdlib": Pyftpdlib}


# pyftpdlib with its data connections throttled, so a transfer lasts long enough to be stopped.
THROTTLED_MAIN = PYFTPDLIB_MAIN.replace(
    "from pyftpdlib.handlers import FTPHandler",
    "from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler\n"
    "ThrottledDTPHandler.read_limit = 64 * 1024\n"
    "ThrottledDTPHandler.write_limit = 64 * 1024\n"
    "FTPHandler.dtp_handler = ThrottledDTPHandler")


class ThrottledPyftpdlib(Pyftpdlib):
    name = "pyftpdlib-throttled"
    main = THROTTLED_MAIN
