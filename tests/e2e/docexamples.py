"""Finds every script example of the documentation (```orx blocks in README.md and docs/*.md,
and examples/*.orx) with the directives that say how to run it, and runs it with the real binary
in a scratch folder, against the loopback servers it names. docs/README.md describes the
convention; this module is its only reader. Every wait here is bounded."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from harness import ORVEX, Server, start_server

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON = "/usr/bin/python3"
SERVERS = ("ftp", "http", "proxy", "smtp", "nm", "https", "ftps", "smtps")
# The connection profiles the NetworkManager mock of `servers: nm` offers: (id, type).
NM_PROFILES = (("Office VPN", "vpn"), ("Mobile", "gsm"))
# Host names the docs use for the servers; each becomes the loopback address.
HOSTS = ("files.example.org", "www.example.org", "proxy.example.org", "mail.example.org")
DEFAULT_CONTENT = "sample data\n"
SINGLE_KEYS = {"exit", "args", "syntax-only", "servers", "timeout"}
LIST_KEYS = {"file", "dir", "before", "after", "replace", "answer", "log", "nolog", "exists",
             "missing", "mail"}


class Example:
    def __init__(self, source, line, text, directives):
        self.source = source      # path relative to the repository
        self.line = line          # line of the opening fence (or 1 for a script file)
        self.text = text
        self.directives = directives

    def name(self):
        return "%s:%d" % (self.source, self.line)

    def get(self, key, default=None):
        return self.directives.get(key, default)

    def items(self, key):
        return self.directives.get(key, [])


class DirectiveError(ValueError):
    pass


def parse_directives(lines, where):
    directives = {}
    for raw in lines:
        line = raw.strip()
        if not line:
            continue
        key, colon, value = line.partition(":")
        key, value = key.strip().lower(), value.strip()
        if not colon or key not in SINGLE_KEYS | LIST_KEYS:
            raise DirectiveError("%s: unknown directive %r" % (where, line))
        if key in LIST_KEYS:
            directives.setdefault(key, []).append(value)
        elif key in directives:
            raise DirectiveError("%s: %s given twice" % (where, key))
        else:
            directives[key] = value
    for server in directives.get("servers", "").split():
        if server not in SERVERS:
            raise DirectiveError("%s: unknown server %r" % (where, server))
    return directives


COMMENT_OPEN = "<!-- example"
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*(\S*)")


def examples_in_markdown(path, source):
    """Every ```orx block of a markdown file, with the `<!-- example ... -->` comment that
    stands right above it (blank lines between are allowed)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    pending = None  # (directive lines, line number) of a comment not yet used
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.strip().startswith(COMMENT_OPEN):
            start = i
            body = [line.strip()[len(COMMENT_OPEN):]]
            while "-->" not in body[-1]:
                i += 1
                if i == len(lines):
                    raise DirectiveError("%s:%d: example comment never closed" % (source, start + 1))
                body.append(lines[i])
            body[-1] = body[-1][:body[-1].index("-->")]
            pending = (body, start + 1)
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            indent, mark, info = fence.groups()
            block = []
            start = i
            i += 1
            while i < len(lines) and not lines[i].strip().startswith(mark):
                block.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
                i += 1
            i += 1
            if info == "orx":
                where = "%s:%d" % (source, start + 1)
                directives = parse_directives(pending[0], where) if pending else {}
                found.append(Example(source, start + 1, "\n".join(block) + "\n", directives))
            elif pending:
                raise DirectiveError("%s:%d: an example comment must stand above an orx block"
                                     % (source, pending[1]))
            pending = None
            continue
        if pending and line.strip():
            raise DirectiveError("%s:%d: an example comment must stand right above its block"
                                 % (source, pending[1]))
        i += 1
    return found


def example_in_script(path, source):
    """A script file is one example; its directives are comment lines beginning with ";@"."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    lines = [l[2:] for l in text.splitlines() if l.startswith(";@")]
    return Example(source, 1, text, parse_directives(lines, source))


def all_examples(root=ROOT):
    found = []
    docs = [os.path.join(root, "README.md")]
    docs += sorted(os.path.join(root, "docs", n) for n in os.listdir(os.path.join(root, "docs"))
                   if n.endswith(".md"))
    for path in docs:
        if os.path.exists(path):
            found += examples_in_markdown(path, os.path.relpath(path, root))
    folder = os.path.join(root, "examples")
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".orx"):
                path = os.path.join(folder, name)
                found.append(example_in_script(path, os.path.relpath(path, root)))
    return found


# --- the syntax check: every command line names a group and a command word that --help lists

_help_commands = None


def help_commands():
    """{group: set of command words} as `orvex --help` lists them: a line "  GROUP.  ..."
    opens a group and deeper indented lines go on with it; the words after "commands:" (on
    that line and the lines that follow it, up to the next "word:") are its command words."""
    global _help_commands
    if _help_commands is None:
        out = subprocess.run([ORVEX, "--help"], capture_output=True, timeout=30).stdout.decode()
        table, group, collecting = {}, None, False
        for line in out.split("\n"):
            opener = re.match(r"^  ([a-z0-9]+)\.\s", line)
            if opener:
                group, collecting = opener.group(1), False
                table[group] = set()
                continue
            if not (group and re.match(r"^\s{4,}\S", line)):
                group = None
                continue
            words = line.split()
            if re.match(r"^[a-z]+:$", words[0]):
                collecting = words[0] == "commands:"
                words = words[1:]
            if collecting:
                table[group].update(w.lower() for w in words)
        _help_commands = table
    return _help_commands


LINE = re.compile(r"^([A-Za-z0-9]+)\.([A-Za-z0-9]+)(?:[ \t](.*))?$")


def syntax_faults(text):
    """The lines of a script that no group of --help would take, as readable complaints."""
    table = help_commands()
    faults = []
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip("\r")
        if not line.strip() or line.lstrip().startswith(";") or line.startswith(":"):
            continue
        match = LINE.match(line)
        if not match:
            faults.append("line %d is not GROUP.COMMAND ARGUMENT: %r" % (number, line))
        elif match.group(1).lower() not in table:
            faults.append("line %d: no group %r in --help: %r" % (number, match.group(1), line))
        elif match.group(2).lower() not in table[match.group(1).lower()]:
            faults.append("line %d: --help lists no command %s.%s: %r"
                          % (number, match.group(1), match.group(2), line))
    return faults


# --- loopback servers an example may name

FTP_MAIN = r"""
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

class AnyLogin(DummyAuthorizer):
    # The docs show made-up accounts: every user name and password logs in to the one root.
    def __init__(self, home):
        super().__init__()
        self.home = home
    def validate_authentication(self, username, password, handler):
        pass
    def has_user(self, username):
        return True
    def get_home_dir(self, username):
        return self.home
    def has_perm(self, username, perm, path=None):
        return True
    def get_perms(self, username):
        return "elradfmwMT"
    def get_msg_login(self, username):
        return "Login successful."
    def get_msg_quit(self, username):
        return "Goodbye."

home, port = sys.argv[1], int(sys.argv[2])
FTPHandler.authorizer = AnyLogin(home)
FTPHandler.masquerade_address = "127.0.0.1"
FTPHandler.auth_failed_timeout = 0
FTPHandler.permit_foreign_addresses = False
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
"""

SMTP_MAIN = r"""
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

class Sink:
    def __init__(self, folder):
        self.folder, self.count = folder, 0
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.folder, "%d.eml" % self.count)
        with open(name + ".part", "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(envelope.original_content)
        os.replace(name + ".part", name)
        return "250 OK"

# Served straight from asyncio: the threaded Controller gives up after a fixed few seconds
# of its own start-up check on a loaded machine.
async def main(folder, port):
    sink = Sink(folder)  # one for every connection, so the message numbers go on
    server = await asyncio.get_running_loop().create_server(
        lambda: SMTP(sink, hostname="127.0.0.1"), "127.0.0.1", port)
    async with server:
        await server.serve_forever()

asyncio.run(main(sys.argv[1], int(sys.argv[2])))
"""


class Servers:
    """The servers of one example, each on a free loopback port, stopped by `stop`."""

    def __init__(self, names, scratch):
        self.ports = {}
        self.roots = {"ftp": os.path.join(scratch, "ftproot"),
                      "www": os.path.join(scratch, "www"),
                      "mail": os.path.join(scratch, "mail")}
        for root in self.roots.values():
            os.makedirs(root, exist_ok=True)
        self._running = []
        self._scratch = scratch
        self.env = {}  # what the run's environment gains (nm: the system bus address)
        self.variables = {}  # what ${NAME} gains (ftps: the user and password of its login)
        try:
            for name in names:
                getattr(self, "_start_" + name)()
        except BaseException:
            self.stop()
            raise

    def _start(self, name, argv_for_port):
        log = os.path.join(self._scratch, name + "-server.log")
        self.ports[name], server = start_server(
            lambda port: Server(argv_for_port(port), port=port, log=log))
        self._running.append(server)

    def _start_ftp(self):
        self._start("ftp", lambda port: [PYTHON, "-c", FTP_MAIN, self.roots["ftp"], str(port)])

    def _start_http(self):
        self._start("http", lambda port: [PYTHON, "-m", "http.server", str(port),
                                          "--bind", "127.0.0.1", "--directory",
                                          self.roots["www"]])

    def _start_proxy(self):
        conf = os.path.join(self._scratch, "tinyproxy.conf")

        def argv(port):
            with open(conf, "w") as f:
                f.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                        "LogFile \"%s\"\nPidFile \"%s\"\n"
                        % (port, os.path.join(self._scratch, "tinyproxy.log"),
                           os.path.join(self._scratch, "tinyproxy.pid")))
            return ["tinyproxy", "-d", "-c", conf]

        self._start("proxy", argv)

    def _start_smtp(self):
        self._start("smtp", lambda port: [PYTHON, "-c", SMTP_MAIN, self.roots["mail"],
                                          str(port)])

    def _place_ca(self):
        # TLS examples name the test CA as /srv/ca.pem, which becomes the scratch folder's.
        from tlscerts import certificates
        os.makedirs(os.path.join(self._scratch, "srv"), exist_ok=True)
        shutil.copy(certificates().ca, os.path.join(self._scratch, "srv", "ca.pem"))

    def _start_https(self):
        from tlscerts import certificates
        from tlsservers import NginxTls
        server = NginxTls(certificates().server, root=self.roots["www"])
        server.start()
        self._running.append(server)
        self.ports["https"] = server.port
        self._place_ca()

    def _start_ftps(self):
        from ftpsservers import VsftpdTls
        server = VsftpdTls().start()
        self._running.append(server)
        self.ports["ftps"] = server.port
        self.roots["ftps"] = server.home
        self.variables.update({"FTPS_USER": server.user, "FTPS_PASSWORD": server.password})
        self._place_ca()

    def _start_smtps(self):
        # STARTTLS required, and the login reports / s3cret over TLS only.
        from smtpsink import Sink
        from tlscerts import certificates
        sink = Sink(self.roots["mail"], cert=certificates().server, starttls=True,
                    login="reports:s3cret")
        self._running.append(sink)
        self.ports["smtps"] = sink.port
        self._place_ca()

    def _start_nm(self):
        from dunbus import NetworkManagerMock
        mock = NetworkManagerMock()
        self._running.append(mock)
        for name, kind in NM_PROFILES:
            mock.add_profile(name, kind)
        self.env.update(mock.env)

    def stop(self):
        for server in reversed(self._running):
            server.stop()
        self._running = []

    def mails(self):
        folder = self.roots["mail"]
        return [open(os.path.join(folder, n), "rb").read().decode("latin-1")
                for n in sorted(os.listdir(folder)) if n.endswith(".eml")]


# --- running one example

PORT_LINE = {"ftp": re.compile(r"^(ftp\.remoteport)[ \t]+\d+", re.I | re.M),
             "http": re.compile(r"^(http\.remoteport)[ \t]+\d+", re.I | re.M),
             "proxy": re.compile(r"^(http\.proxyport)[ \t]+\d+", re.I | re.M)}
PORT_LINE["ftps"] = PORT_LINE["ftp"]
PORT_PRELUDE = {"ftp": "ftp.remoteport %d", "http": "http.remoteport %d",
                "proxy": "http.proxyport %d", "ftps": "ftp.remoteport %d"}


class Outcome:
    def __init__(self, faults, detail=""):
        self.faults = faults
        self.detail = detail


def _local(path, scratch, servers_roots):
    """A directive's path: ftp:/x and www:/x lie in those servers' roots, /srv/... and relative
    paths in the scratch folder."""
    for prefix, root in (("ftp:", "ftp"), ("ftps:", "ftps"), ("www:", "www")):
        if path.startswith(prefix):
            return os.path.join(servers_roots[root], path[len(prefix):].lstrip("/"))
    if path.startswith("/srv/"):
        return os.path.join(scratch, path.lstrip("/"))
    if path.startswith("/"):
        raise DirectiveError("paths in directives lie under /srv/, ftp:/ or www:/: %r" % path)
    return os.path.join(scratch, path)


def _rewrite(text, scratch, variables, replaces):
    for old, new in replaces:
        text = text.replace(old, new)
    text = text.replace("/srv/", scratch.rstrip("/") + "/srv/")
    for host in HOSTS:
        text = text.replace(host, "127.0.0.1")
    for name, value in variables.items():
        text = text.replace("${%s}" % name, value)
    return text


def run_example(example, timeout=None):
    """Runs one example; returns an Outcome whose faults are empty when it did what its
    directives expect."""
    faults = syntax_faults(example.text)
    if example.get("syntax-only") is not None:
        if not example.get("syntax-only"):
            faults.append("syntax-only needs its reason")
        return Outcome(faults)
    if faults:
        return Outcome(faults)
    scratch = tempfile.mkdtemp(prefix="orvex-doc-")
    try:
        return _run_in(example, scratch, timeout)
    except subprocess.TimeoutExpired as e:
        return Outcome(["did not end within %.0f s" % e.timeout])
    except AssertionError as e:  # a question that never showed on the terminal
        return Outcome([str(e)])
    finally:
        shutil.rmtree(scratch, True)


def _run_in(example, scratch, timeout):
    names = example.get("servers", "").split()
    servers = Servers(names, scratch)
    try:
        variables = {"DIR": scratch}
        variables.update({name.upper() + "_PORT": str(port)
                          for name, port in servers.ports.items()})
        variables.update(servers.variables)
        replaces = []
        for item in example.items("replace"):
            old, arrow, new = item.partition("=>")
            if not arrow:
                raise DirectiveError("replace needs OLD => NEW: %r" % item)
            replaces.append((old.strip(), new.strip()))

        for folder in example.items("dir"):
            os.makedirs(_local(folder, scratch, servers.roots), exist_ok=True)
        for item in example.items("file"):
            path, _, content = item.partition(" ")
            target = _local(path, scratch, servers.roots)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            content = content.replace("\\n", "\n") if content else DEFAULT_CONTENT
            with open(target, "w", encoding="latin-1") as f:
                f.write(_rewrite(content, scratch, variables, replaces))

        body = _rewrite(example.text, scratch, variables, replaces)
        prelude = []
        for name in names:
            if name in PORT_PRELUDE:
                port = servers.ports[name]
                body = PORT_LINE[name].sub(lambda m: "%s %d" % (m.group(1), port), body)
                prelude.append(PORT_PRELUDE[name] % port)
        prelude += [_rewrite(l, scratch, variables, replaces) for l in example.items("before")]
        after = [_rewrite(l, scratch, variables, replaces) for l in example.items("after")]
        script = "\n".join(prelude + [body.rstrip("\n")] + after) + "\n"
        path = os.path.join(scratch, "example.orx")
        # Saved as an editor saves the page's text: UTF-8.
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        args = [_rewrite(a, scratch, variables, replaces)
                for a in shlex.split(example.get("args", ""))]
        limit = float(example.get("timeout", timeout or 60))

        if example.items("answer"):
            code, output = _run_on_terminal(example, script, ["example.orx"] + args, scratch,
                                            limit, servers.env)
        else:
            done = subprocess.run([ORVEX, "example.orx"] + args, cwd=scratch,
                                  env=dict(os.environ, **servers.env),
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=limit)
            code, output = done.returncode, done.stdout + done.stderr
        log = ""
        if os.path.exists(path + ".log"):
            with open(path + ".log", "rb") as f:
                log = f.read().decode("latin-1")
        faults = _check(example, code, log, servers, scratch, variables, replaces)
        detail = "script:\n%s\noutput:\n%s\nlog:\n%s" % (script, output.decode("latin-1"), log)
        return Outcome(faults, detail)
    finally:
        servers.stop()


def _run_on_terminal(example, script, args, scratch, limit, env=None):
    from ttyrun import TtyRun
    questions = [m.group(1) for m in re.finditer(r"^prompt\.prompt[123][ \t]+(.*)$", script,
                                                 re.I | re.M)]
    run = TtyRun(args, cwd=scratch, env=env)
    try:
        at = 0
        for index, answer in enumerate(example.items("answer")):
            # A question may hold tokens that its line completes first: wait for its start.
            shown = questions[index].split("%")[0].strip() if index < len(questions) else ""
            if shown:
                at = run.expect(shown.encode("latin-1"), timeout=min(limit, 15), start=at)
            run.type(answer.encode("latin-1") + b"\r")
        code = run.wait(timeout=limit)
        return code, run.output()
    finally:
        run.close()


def _check(example, code, log, servers, scratch, variables, replaces):
    faults = []
    want = int(example.get("exit", "0"))
    if code != want % 256:
        faults.append("exit code %d, expected %d" % (code, want))
    for text in example.items("log"):
        text = _rewrite(text, scratch, variables, replaces)
        if text not in log:
            faults.append("the log lacks %r" % text)
    for text in example.items("nolog"):
        text = _rewrite(text, scratch, variables, replaces)
        if text in log:
            faults.append("the log holds %r" % text)
    for path in example.items("exists"):
        if not os.path.exists(_local(path, scratch, servers.roots)):
            faults.append("%s was not made" % path)
    for path in example.items("missing"):
        if os.path.exists(_local(path, scratch, servers.roots)):
            faults.append("%s is still there" % path)
    mails = servers.mails() if example.items("mail") else []
    for text in example.items("mail"):
        if not any(text in m for m in mails):
            faults.append("no mail received holds %r (%d received)" % (text, len(mails)))
    return faults


def main(argv):
    """Runs the examples whose name starts with one of the arguments (all without any)."""
    failed = 0
    for example in all_examples():
        if argv and not any(example.name().startswith(a) for a in argv):
            continue
        outcome = run_example(example)
        print("%s %s" % ("ok  " if not outcome.faults else "FAIL", example.name()))
        for fault in outcome.faults:
            print("     " + fault)
        if outcome.faults:
            failed += 1
            print(outcome.detail)
    return 1 if failed else 0


if __name__ == "__main__":
    start = time.monotonic()
    status = main(sys.argv[1:])
    print("%.1f s" % (time.monotonic() - start))
    sys.exit(status)
