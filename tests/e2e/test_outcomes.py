"""What a run leaves for the admin and for monitoring, against pyftpdlib and Python's HTTP server
on loopback: a "Saved N bytes to PATH" line for every file saved, the JSON lines of -J: (parsed
with Python's json, two runs appending to one file, secrets masked) and the metrics file of -M:
(checked by promtool, written by failed and cancelled runs too). Mail sends against the aiosmtpd
sink: one line each, naming the server and never the login."""

import base64

import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from ftpservers import Pyftpdlib
from fakesmtp import FakeSmtpServer
from harness import (EXIT_CANCEL, EXIT_ERROR, EXIT_OK, ORVEX, OrvexCase, free_port,
                     ipv6_loopback, wait_until)
from httpservers import PythonHttp
from smtpsink import Sink


def cancel_when_logged(case, script, option, text):
    """Runs the script with `option`, cancels it (SIGTERM) once its log holds `text`, and
    checks it ended as cancelled."""
    proc = subprocess.Popen([ORVEX, script, option], cwd=case.dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        case.assertTrue(wait_until(lambda: os.path.exists(script + ".log") and
                                   text in open(script + ".log", "rb").read(), 15),
                        "%r never reached the log" % text)
        proc.send_signal(signal.SIGTERM)
        case.assertEqual(proc.wait(timeout=30), EXIT_CANCEL)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(timeout=10)

TOKEN = "tok-31337-abcdef"


class Outcomes(OrvexCase):
    def setUp(self):
        super().setUp()
        self.ftp = Pyftpdlib().start()
        self.addCleanup(self.ftp.stop)
        self.web = PythonHttp()
        self.web.start()
        self.addCleanup(self.web.stop)
        self.files = {"pub/a.txt": b"a" * 1000, "pub/b.txt": b"b" * 2345, "pub/c.txt": b"",
                      "one.bin": os.urandom(70000)}
        for name, data in self.files.items():
            self.ftp.put_file(name, data)
        self.web.put_file("export", "rows\n" * 100)
        os.makedirs(self.path("in"))

    def transfer_script(self, tail=()):
        return self.script("\n".join([
            "ftp.setting passive", "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
            "ftp.username " + self.ftp.user, "ftp.password " + self.ftp.password,
            "ftp.binary", "ftp.localpath " + self.path("in"), "ftp.get one.bin",
            "ftp.localpath " + self.path("in"), "ftp.mget /pub/", "ftp.close",
            "http.remoteport %d" % self.web.port, "http.localpath " + self.path("in"),
            "http.get http://127.0.0.1/export?token=%1%"] + list(tail) + [""]))

    def test_every_saved_file_is_named_with_its_full_path_and_size(self):
        result = self.run_orvex([self.transfer_script()], env={"ORVEX_1": TOKEN})
        log = result.log.decode("latin-1")
        self.assertEqual(result.returncode, EXIT_OK, log[-3000:])
        saved = re.findall(r"\(I\)\[(FTP|HTTP)\]Saved (\d+) bytes to (\S+)\r\n", log)
        expected = [("FTP", len(self.files["one.bin"]), "one.bin")]
        expected += [("FTP", len(self.files["pub/" + n]), n) for n in ("a.txt", "b.txt", "c.txt")]
        # The URL's file name holds the token: the log names it masked.
        expected += [("HTTP", 500, "export?token=xxxxxxxx")]
        self.maxDiff = None
        self.assertEqual(sorted((g, int(n), p) for g, n, p in saved),
                         sorted((g, n, self.path("in", name)) for g, n, name in expected))
        for _, size, path in saved[:-1]:
            self.assertEqual(os.path.getsize(path), int(size))
        self.assertNotIn(TOKEN, log)

    def test_replacing_keeps_owner_group_and_mode_and_reads_the_umask_once(self):
        if os.geteuid() != 0:
            self.skipTest("giving a file the daemon group needs root")
        kept = self.write("in/one.bin", b"old", mode=0o640)
        os.chown(kept, 1, 1)  # daemon:daemon, as a service reading through its group has it
        strace = shutil.which("strace")
        args = [self.transfer_script()]
        if strace:
            trace = self.path("trace.txt")
            # The leak checker of a sanitizer build cannot run under ptrace.
            env = dict(os.environ, ORVEX_1=TOKEN)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
            proc = subprocess.run([strace, "-f", "-qq", "-e", "trace=openat", "-o", trace,
                                   ORVEX] + args, cwd=self.dir, env=env,
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            self.assertEqual(proc.returncode, EXIT_OK, proc.stderr)
            with open(trace) as f:
                reads = [l for l in f if "/proc/self/status" in l]
            # Four files are new (a.txt, b.txt, c.txt, export...): the umask is read once at
            # most, and not at all where their creates apply it.
            self.assertLessEqual(len(reads), 1, reads)
        else:
            result = self.run_orvex(args, env={"ORVEX_1": TOKEN})
            self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        info = os.stat(kept)
        self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), (1, 1, 0o640))
        self.assertEqual(info.st_size, len(self.files["one.bin"]))

    def test_json_lines_of_two_runs_in_one_file(self):
        lines_path = self.path("runs.jsonl")
        ok = self.run_orvex([self.transfer_script(), "-J:" + lines_path],
                            env={"ORVEX_1": TOKEN})
        self.assertEqual(ok.returncode, EXIT_OK, ok.log[-3000:])
        failing = self.transfer_script(["ftp.open 127.0.0.1", "ftp.username " + self.ftp.user,
                                        "ftp.password " + self.ftp.password,
                                        "ftp.get missing-%1%.txt"])
        bad = self.run_orvex([failing, "-J:" + lines_path], env={"ORVEX_1": TOKEN})
        self.assertEqual(bad.returncode, EXIT_ERROR)
        with open(lines_path, "rb") as f:
            raw = f.read()
        self.assertNotIn(TOKEN.encode(), raw)
        records = [json.loads(line) for line in raw.decode("utf-8").splitlines()]
        runs = [r for r in records if "script" in r]
        transfers = [r for r in records if "group" in r]
        self.assertEqual(len(runs), 2)
        self.assertEqual(len(transfers), 5 + 6)
        for run in runs:
            self.assertEqual(run["script"], self.path("job.orx"))
            for key in ("start", "end"):
                self.assertRegex(run[key], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual((runs[0]["exit_code"], runs[0]["error"], runs[0]["files"]), (0, None, 5))
        total = sum(len(d) for d in self.files.values()) + 500
        self.assertEqual(runs[0]["bytes"], total)
        self.assertEqual(runs[1]["exit_code"], 700)
        self.assertIn("550", runs[1]["error"])
        get = transfers[0]
        self.assertEqual({k: get[k] for k in ("group", "command", "remote", "local", "bytes",
                                              "ok", "error")},
                         {"group": "ftp", "command": "get", "remote": "one.bin",
                          "local": self.path("in", "one.bin"), "bytes": 70000, "ok": True,
                          "error": None})
        self.assertGreaterEqual(get["seconds"], 0)
        web = transfers[4]
        self.assertEqual((web["group"], web["remote"]),
                         ("http", "http://127.0.0.1/export?token=xxxxxxxx"))
        failed = transfers[-1]
        self.assertEqual((failed["command"], failed["remote"], failed["ok"], failed["local"]),
                         ("get", "missing-xxxxxxxx.txt", False, None))
        self.assertIn("550", failed["error"])

    def test_an_upload_line_has_the_bytes_sent(self):
        lines_path = self.path("put.jsonl")
        data = os.urandom(90000)
        local = self.write("out/up.bin", data)
        result = self.run_orvex([self.script("\n".join([
            "ftp.setting passive", "ftp.remoteport %d" % self.ftp.port, "ftp.open 127.0.0.1",
            "ftp.username " + self.ftp.user, "ftp.password " + self.ftp.password,
            "ftp.binary", "ftp.remotepath up.bin", "ftp.put " + local, "ftp.close", ""])),
            "-J:" + lines_path])
        self.assertEqual(result.returncode, EXIT_OK, result.log[-3000:])
        with open(os.path.join(self.ftp.home, "up.bin"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(lines_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        [put] = [r for r in records if "group" in r]
        self.assertEqual((put["command"], put["local"], put["bytes"], put["ok"]),
                         ("put", local, len(data), True))
        self.assertEqual(records[-1]["bytes"], len(data))

    def test_a_skipped_http_error_is_a_failed_transfer_line(self):
        lines_path = self.path("skip.jsonl")
        script = self.script("\n".join([
            "http.remoteport %d" % self.web.port, "http.localpath " + self.path("in"),
            "http.setting getcannotfail", "http.get http://127.0.0.1/missing.txt",
            "http.get http://127.0.0.1/export", ""]))
        result = self.run_orvex([script, "-J:" + lines_path])
        self.assertEqual(result.returncode, EXIT_OK, result.log[-3000:])
        with open(lines_path, "rb") as f:
            records = [json.loads(line) for line in f.read().decode("utf-8").splitlines()]
        transfers = [(r["remote"], r["ok"], r["local"]) for r in records if "group" in r]
        self.assertEqual(transfers, [("http://127.0.0.1/missing.txt", False, None),
                                     ("http://127.0.0.1/export", True, self.path("in", "export"))])
        failed = [r for r in records if "group" in r][0]
        self.assertIn("404", failed["error"])
        self.assertEqual(records[-1]["files"], 1)

    def test_runs_appending_at_the_same_time_leave_only_whole_lines(self):
        lines_path = self.path("shared.jsonl")
        script = self.transfer_script()
        procs = [subprocess.Popen([ORVEX, script, "-J:" + lines_path, "-L:" + self.path(
            "run%d.log" % i)], cwd=self.dir, env=dict(os.environ, ORVEX_1=TOKEN),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in range(3)]
        try:
            for proc in procs:
                self.assertEqual(proc.wait(timeout=120), EXIT_OK)
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait(timeout=10)
        with open(lines_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        self.assertEqual(sum("script" in r for r in records), 3)
        self.assertEqual(sum("group" in r for r in records), 3 * 5)


class Metrics(OrvexCase):
    def setUp(self):
        super().setUp()
        self.promtool = shutil.which("promtool")
        if not self.promtool:
            self.skipTest("promtool (Debian's prometheus package) is not installed")

    def check(self, path):
        checked = subprocess.run([self.promtool, "check", "metrics"], stdin=open(path, "rb"),
                                 capture_output=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        with open(path) as f:
            return f.read()

    def test_ended_failed_and_cancelled_runs_write_metrics_promtool_accepts(self):
        metrics = self.path("prom", "orvex.prom")
        os.makedirs(os.path.dirname(metrics))
        script = self.path("job.orx")
        label = 'script="%s"' % script
        cases = [("sys.logtime fine\n", 0), ("sys.nosuch\n", 700)]
        for text, code in cases:
            with self.subTest(code=code):
                result = self.run_orvex([self.script(text), "-M:" + metrics])
                self.assertEqual(result.returncode, code % 256)
                body = self.check(metrics)
                self.assertIn("orvex_last_run_exit_code{%s} %d\n" % (label, code), body)
                self.assertIn('orvex_transferred_files_total{%s,group="ftp"} 0\n' % label, body)
                self.assertIn('orvex_transferred_bytes_total{%s,group="http"} 0\n' % label,
                              body)
                self.assertIn('orvex_transferred_files_total{%s,group="smtp"} 0\n' % label, body)
                start = re.search(r"orvex_last_run_start_timestamp_seconds\{[^}]*\} (\d+)",
                                  body)
                self.assertLessEqual(abs(int(start.group(1)) - time.time()), 120)
                self.assertRegex(body, r"orvex_last_run_duration_seconds\{[^}]*\} \d+\.\d+\n")
                # Replaced by a rename: no temporary file is left beside it.
                self.assertEqual(os.listdir(os.path.dirname(metrics)), ["orvex.prom"])
        self.script("wait.delayseconds 60\n")
        # The wait's own line: the command line itself is not logged at the default level.
        cancel_when_logged(self, script, "-M:" + metrics, b"Waiting for 60 seconds")
        self.assertIn("orvex_last_run_exit_code{%s} 701\n" % label, self.check(metrics))

    def test_the_alert_rule_of_the_docs_is_valid(self):
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
        with open(os.path.join(docs, "nightly.md")) as f:
            rules = re.search(r"```yaml\n(.*?)```", f.read(), re.S).group(1)
        path = self.write("rules.yml", rules)
        checked = subprocess.run([self.promtool, "check", "rules", path], capture_output=True,
                                 timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn(b"orvex_last_run_exit_code", rules.encode())


class MailSends(OrvexCase):
    """Each smtp.send is one line of group smtp and one file of the smtp group's metrics."""

    PASSWORD = "pw-Secr3t-7781"

    def start_sink(self, **options):
        sink = Sink(self.path("sink-%d" % len(os.listdir(self.dir))), **options)
        self.addCleanup(sink.stop)
        return sink

    def records(self, lines_path):
        with open(lines_path, "rb") as f:
            raw = f.read()
        records = [json.loads(line) for line in raw.decode("utf-8").splitlines()]
        return raw, [r for r in records if "group" in r], [r for r in records if "script" in r]

    def sink_server(self, server="127.0.0.1", host="127.0.0.1", **options):
        """(the server as the script names it, its port, the sink)"""
        sink = self.start_sink(host=host, **options)
        return server, sink.port, sink

    def fake_server(self, **options):
        server = FakeSmtpServer(**options)
        self.addCleanup(server.stop)
        return "127.0.0.1", server.port, None

    def test_each_send_is_one_line_with_the_server_and_the_bytes_it_accepted(self):
        promtool = shutil.which("promtool")
        login = base64.b64encode(("\0robot\0" + self.PASSWORD).encode()).decode()
        cases = [
            # name, server, settings, recipients, the remote's host, ok, error
            ("sent", self.sink_server, "smtp.message .a dot line\n", "ok@sink.test",
             "127.0.0.1", True, None),
            ("two passes", self.sink_server, "smtp.setting maxrecipientspersession=1\n",
             "ok@sink.test,other@sink.test", "127.0.0.1", True, None),
            ("refused recipient", lambda: self.sink_server(reject=["nobody@sink.test"]), "",
             "ok@sink.test,nobody@sink.test", "127.0.0.1", False,
             "Mail server reported an error after sending RCPT to:<nobody@sink.test>: "
             "550 5.1.1 <nobody@sink.test>: Recipient address rejected"),
            ("refused connection", lambda: ("127.0.0.1", free_port(), None), "",
             "ok@sink.test", "127.0.0.1", False, "Unable to connect to SMTP server 127.0.0.1"),
            ("closed in DATA", lambda: self.fake_server(close_in_data=True), "",
             "ok@fake.test", "127.0.0.1", False, ""),
            ("login", lambda: self.sink_server(login="robot:" + self.PASSWORD,
                                               plain_auth=True),
             "smtp.setting starttls=auto\nsmtp.setting allowplainauth=yes\n"
             "smtp.setting username=robot\nsmtp.setting password=%s\n" % self.PASSWORD,
             "ok@sink.test", "127.0.0.1", True, None),
        ]
        if ipv6_loopback():
            cases.append(("IPv6", lambda: self.sink_server(server="::1", host="::1"), "",
                          "ok@sink.test", "[::1]", True, None))
        for name, serve, settings, to, host, ok, error in cases:
            with self.subTest(name):
                server, port, sink = serve()
                lines_path = self.path(name + ".jsonl")
                metrics = self.path(name + ".prom")
                result = self.run_script(
                    "smtp.server %s\nsmtp.setting port=%d\nsmtp.domain client.test\n"
                    "%ssmtp.from a@client.test\nsmtp.to %s\nsmtp.subject Nightly\n"
                    "smtp.message body\nsmtp.send\n" % (server, port, settings, to),
                    ["-J:" + lines_path, "-M:" + metrics])
                self.assertEqual(result.returncode, EXIT_OK if ok else EXIT_ERROR, result.log)
                raw, transfers, runs = self.records(lines_path)
                for secret in (self.PASSWORD, login):
                    self.assertNotIn(secret.encode(), raw)
                self.assertEqual(len(transfers), 1, transfers)
                [line] = transfers
                stored = sum(len(m) for _, m in sink.messages()) if sink and ok else 0
                self.assertEqual({k: line[k] for k in ("group", "command", "remote", "local",
                                                       "bytes", "ok")},
                                 {"group": "smtp", "command": "send",
                                  "remote": "%s:%d" % (host, port), "local": None,
                                  "bytes": stored, "ok": ok})
                self.assertGreaterEqual(line["seconds"], 0)
                if ok:
                    self.assertGreater(stored, 0)
                    self.assertIsNone(line["error"])
                else:
                    self.assertTrue(line["error"].startswith(error), line["error"])
                    self.assertIn("(E)[SMTP]Error Message: " + line["error"],
                                  result.log_lines())
                self.assertEqual((runs[0]["files"], runs[0]["bytes"]), (int(ok), stored))
                with open(metrics) as f:
                    body = f.read()
                label = 'script="%s",group="smtp"' % self.path("job.orx")
                self.assertIn("orvex_transferred_files_total{%s} %d\n" % (label, ok), body)
                self.assertIn("orvex_transferred_bytes_total{%s} %d\n" % (label, stored), body)
                if promtool:
                    with open(metrics, "rb") as f:
                        checked = subprocess.run([promtool, "check", "metrics"], stdin=f,
                                                 capture_output=True, timeout=60)
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_a_cancelled_send_is_a_failed_line(self):
        sink = self.start_sink()
        lines_path = self.path("runs.jsonl")
        script = self.script("smtp.server 127.0.0.1\nsmtp.setting port=%d\n"
                             "smtp.domain client.test\nsmtp.from a@client.test\n"
                             "smtp.to b@sink.test\nsmtp.message text\nsmtp.send\n" % sink.port)
        # A sink that never answers holds the send until the cancel.
        os.kill(sink.proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, sink.proc.pid, signal.SIGCONT)
        cancel_when_logged(self, script, "-J:" + lines_path, b"Connecting to SMTP server")
        _, transfers, runs = self.records(lines_path)
        self.assertEqual([(t["group"], t["remote"], t["bytes"], t["ok"], t["error"])
                          for t in transfers],
                         [("smtp", "127.0.0.1:%d" % sink.port, 0, False, "Script Cancelled")])
        self.assertEqual((runs[0]["exit_code"], runs[0]["files"]), (701, 0))


if __name__ == "__main__":
    unittest.main()
