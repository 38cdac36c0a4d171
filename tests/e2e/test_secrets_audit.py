"""A secrets audit: every group's scenarios run with known secrets (from ORVEX_n, through the
password lines that use them, typed at a masked prompt) on a terminal, with JSON lines (-J:) and
metrics (-M:), and every place a run writes is searched for the secrets, as they are, percent-
encoded, JSON-escaped and in base64 at each alignment: the log, standard error with the panel,
the JSON lines, the metrics, and every file in the run's folder and its TMPDIR, also those read
while the run was going on. The scripts themselves hold no secret, only the tokens."""

import base64
import json
import os
import shutil
import tempfile
import threading
import time
import unittest
import urllib.parse

from dunbus import NetworkManagerMock
from ftpservers import Pyftpdlib
from harness import EXIT_ERROR, OrvexCase
from httpservers import Nginx
from ftpsservers import VsftpdTls
from smtpsink import Sink
from tlscerts import certificates, clean_environment
from tlsservers import NginxTls
from ttyrun import TtyRun

# Long, and with characters each encoding spells its own way.
FTP_SECRET = "Fq7/zR+9vT2wQ&x=kL"
URL_SECRET = "tok-Hw83pQz1Lm0aXy"  # a query value: no character of the URL's own syntax
MAIL_SECRET = "Subj-Secret-Ks81Wd"
DIAL_SECRET = "dial-pin-Zx4Tq81Lm"
TYPED_SECRET = "typed-Wq52Rt8NvB"
LOGIN_SECRET = "login-Pq92/Zt+Vc3"


def forms(secret):
    """The byte strings that would give `secret` away."""
    raw = secret.encode()
    found = {raw, urllib.parse.quote(secret, safe="").encode(),
             urllib.parse.quote_plus(secret).encode(), json.dumps(secret)[1:-1].encode()}
    for pad in range(3):
        encoded = base64.b64encode(b"\0" * pad + raw + b"\0\0\0")
        # The characters that only the secret's own bytes decide.
        start, end = (pad + 2) // 3 * 4, (pad + len(raw)) // 3 * 4
        found.add(encoded[start:end])
    return sorted(found)


class FolderWatch:
    """Reads every file under the folders while a run goes on, so a file that a run writes and
    deletes again is searched too."""

    def __init__(self, folders, skip):
        self.folders, self.skip = folders, set(skip)
        self.seen = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            self.scan()
            time.sleep(0.005)

    def scan(self):
        for folder in self.folders:
            for root, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(root, name)
                    if path in self.skip:
                        continue
                    try:
                        with open(path, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    before = self.seen.get(path)
                    if before is None or data.startswith(before):
                        self.seen[path] = data  # new, or grown
                    elif data not in before:
                        self.seen[path] = before + b"\0" + data  # rewritten: keep both

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        self.scan()
        return self.seen


class AuditCase(OrvexCase):
    def audit(self, text, secrets, env=None, typed=None, expect=None, args=()):
        """Runs the script on a terminal and searches everything written for `secrets`;
        `typed` is (question, answer) for a prompt, `args` more command-line values. Returns
        the log."""
        tmp = self.path("tmp")
        os.makedirs(tmp, exist_ok=True)
        script = self.script(text)
        with open(script, "rb") as f:
            held = f.read()
        for secret in secrets:
            self.assertNotIn(secret.encode(), held)
        jsonl, metrics = self.path("run.jsonl"), self.path("run.prom")
        watch = FolderWatch([self.dir], skip=[script])
        run = TtyRun([script, "-J:" + jsonl, "-M:" + metrics] + list(args), cwd=self.dir,
                     env=dict(clean_environment(env or {}), TMPDIR=tmp))
        try:
            if typed:
                run.expect(typed[0].encode(), timeout=20)
                run.type(typed[1].encode() + b"\r")
            code = run.wait(timeout=60)
        finally:
            files = watch.stop()
        places = dict(files)
        places["the terminal"] = run.output()
        self.assertIn(jsonl, places, "no JSON lines were written")
        self.assertIn(metrics, places, "no metrics were written")
        log = places.get(script + ".log", b"").decode("latin-1")
        if expect is not None:
            self.assertEqual(code, expect, log[-3000:])
        leaks = []
        for place, data in places.items():
            for secret in secrets:
                for form in forms(secret):
                    if form in data:
                        at = data.find(form)
                        leaks.append("%s holds %r: ...%r..." % (
                            place, form, data[max(0, at - 60):at + len(form) + 20]))
        self.assertEqual(leaks, [])
        return log


class Ftp(AuditCase):
    BODY = """sys.setting loglevel=6
sys.setting errorlabelrepeats=0
sys.onerrorgoto on
%(settings)sftp.remoteport %(port)d
ftp.open 127.0.0.1
ftp.username %(user)s
ftp.password %%1%%
ftp.localpath %(dir)s
ftp.get down.txt
ftp.put up.txt
ftp.dir
ftp.quote PASS %%1%%
:on
sys.onerrorgoto
ftp.get missing-%%1%%.bin
"""

    def check(self, ftp, settings=""):
        ftp.password = FTP_SECRET
        ftp.start()
        self.addCleanup(ftp.stop)
        ftp.put_file("down.txt", b"plain data\n")
        self.write("up.txt", "plain upload\n")
        text = self.BODY % {"settings": settings, "port": ftp.port, "user": ftp.user,
                            "dir": self.dir}
        # From the environment, and from the command line for a password line to make secret.
        for env, args in (({"ORVEX_1": FTP_SECRET}, ()), ({}, ("-1:" + FTP_SECRET,))):
            with self.subTest(environment=bool(env)):
                log = self.audit(text, [FTP_SECRET], env=env, args=args, expect=EXIT_ERROR)
                self.assertIn("(S)[FTP]PASS xxxxxxxx", log)
                self.assertIn("230 ", log)  # the login worked: the secret was the password

    def test_passwords_given_by_token_logins_quotes_echoes_and_errors(self):
        self.check(Pyftpdlib(), "ftp.setting passive\n")

    def test_the_same_over_tls(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("vsftpd logs in system users, which needs root")
        self.check(VsftpdTls(), "ftp.setting passive\nftp.setting tls\n"
                   "ftp.setting cafile=%s\n" % certificates().ca)


class Http(AuditCase):
    def test_a_token_in_urls_that_succeed_and_fail(self):
        with Nginx() as web:
            web.put_file("file.txt", "plain\n")
            log = self.audit("sys.setting loglevel=6\nhttp.localpath %s\n"
                             "http.get %s?token=%%2%%\nhttp.get %s\n"
                             % (self.path("in"), web.url("file.txt"),
                                web.url("missing-%2%.txt")),
                             [URL_SECRET], env={"ORVEX_2": URL_SECRET}, expect=EXIT_ERROR)
            self.assertIn(URL_SECRET, "".join(r[0] for r in web.wait_logged(2)),
                          "the token never reached the server")
        self.assertIn("404", log)


class Https(AuditCase):
    def test_a_token_in_https_urls(self):
        with NginxTls(certificates().server) as web:
            web.put_file("file.txt", "plain\n")
            self.audit("sys.setting loglevel=6\nhttp.setting cafile=%s\nhttp.localpath %s\n"
                       "http.get %s?token=%%2%%\nhttp.get %s\n"
                       % (certificates().ca, self.path("in"), web.url("file.txt"),
                          web.url("missing-%2%.txt")),
                       [URL_SECRET], env={"ORVEX_2": URL_SECRET}, expect=EXIT_ERROR)


class Smtp(AuditCase):
    def test_a_token_in_the_subject_and_the_text(self):
        # The sink keeps the mail, which is to carry the value, outside the audited folder.
        folder = tempfile.mkdtemp(prefix="orvex-sink-")
        self.addCleanup(shutil.rmtree, folder, True)
        sink = Sink(folder)
        self.addCleanup(sink.stop)
        self.write("att.txt", "plain attachment\n")
        self.audit("sys.setting loglevel=6\nsmtp.server 127.0.0.1\nsmtp.setting port=%d\n"
                   "smtp.domain test\nsmtp.from a@example.org\nsmtp.to b@example.org\n"
                   "smtp.subject Report %%3%%\nsmtp.message code %%3%%\nsmtp.attachfile %s\n"
                   "smtp.send\nsys.goto nowhere-%%3%%\n" % (sink.port, self.path("att.txt")),
                   [MAIL_SECRET], env={"ORVEX_3": MAIL_SECRET}, expect=EXIT_ERROR)
        (_, raw), = sink.messages()
        self.assertIn(MAIL_SECRET.encode(), raw, "the mail was to carry the value")


    def test_a_login_password_over_starttls_and_over_plain_text(self):
        for tls in (True, False):
            with self.subTest(tls=tls):
                folder = tempfile.mkdtemp(prefix="orvex-sink-")
                self.addCleanup(shutil.rmtree, folder, True)
                sink = Sink(folder, cert=certificates().server if tls else None, starttls=tls,
                            login="robot:" + LOGIN_SECRET, plain_auth=not tls)
                self.addCleanup(sink.stop)
                settings = ("smtp.setting starttls=yes\nsmtp.setting cafile=%s\n"
                            % certificates().ca if tls else "smtp.setting allowplainauth=yes\n")
                log = self.audit(
                    "sys.setting loglevel=6\nsmtp.server 127.0.0.1\nsmtp.setting port=%d\n%s"
                    "smtp.setting username=robot\nsmtp.setting password=%%4%%\n"
                    "smtp.domain test\nsmtp.from a@example.org\nsmtp.to b@example.org\n"
                    "smtp.subject login\nsmtp.message text\nsmtp.send\n" % (sink.port, settings),
                    [LOGIN_SECRET], args=("-4:" + LOGIN_SECRET,))
                self.assertEqual(len(sink.messages()), 1, log[-3000:])


class Sys(AuditCase):
    def test_a_token_in_program_lines_times_and_a_failed_goto(self):
        self.audit("sys.setting loglevel=6\nsys.runsync32 /bin/true --token=%1%\n"
                   "sys.run /bin/true %1%\nsys.logtime at %1%\nsys.goto nowhere-%1%\n",
                   [FTP_SECRET], env={"ORVEX_1": FTP_SECRET}, expect=EXIT_ERROR)


class Dun(AuditCase):
    def test_a_dial_password_given_by_token(self):
        nm = NetworkManagerMock()
        self.addCleanup(nm.stop)
        nm.add_profile("Office VPN")
        env = dict(nm.env, ORVEX_4=DIAL_SECRET)
        log = self.audit("sys.setting loglevel=6\ndun.username user\ndun.password %4%\n"
                         "dun.connect Office VPN\ndun.disconnect Office VPN\n"
                         "dun.connect no-such-%4%\n", [DIAL_SECRET], env=env,
                         expect=EXIT_ERROR)
        self.assertIn("(C)[DUN]password xxxxxxxx", log)


class Prompt(AuditCase):
    def test_a_masked_answer_used_as_a_password(self):
        ftp = Pyftpdlib()
        ftp.password = TYPED_SECRET
        ftp.start()
        self.addCleanup(ftp.stop)
        log = self.audit("sys.setting loglevel=6\nprompt.setting prompt1password=yes\n"
                         "prompt.prompt1 Password?\nftp.remoteport %d\nftp.open 127.0.0.1\n"
                         "ftp.username %s\nftp.password %%PROMPT1%%\n"
                         "ftp.cd /missing-%%PROMPT1%%\n" % (ftp.port, ftp.user),
                         [TYPED_SECRET], typed=("Password?", TYPED_SECRET), expect=EXIT_ERROR)
        self.assertIn("230 ", log)


if __name__ == "__main__":
    unittest.main()
