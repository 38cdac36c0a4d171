"""An SMTP sink on loopback for the mail tests, built on aiosmtpd.

Run as `/usr/bin/python3 smtpsink.py DIR [--reject ADDRESS ...] [--host ::1]`: it listens on a
free port of 127.0.0.1 (or the host given), writes that port to DIR/port, and stores every message it accepts as DIR/N.eml (the
DATA as received, dot-unstuffed, CR LF kept) and DIR/N.json (HELO word, envelope sender and
recipients), the JSON last and by rename so a reader that sees it sees the whole message.
RCPT of a rejected address gets "550 5.1.1 ...". The Sink class starts and stops it for a test.

With `--cert PEM --key PEM` it speaks TLS: `--starttls` offers STARTTLS and requires it before
mail, `--implicit` is TLS from the first byte. `--login USER:PASSWORD` requires that login
(AUTH PLAIN or LOGIN, over TLS only unless `--plain-auth`; LOGIN alone with `--no-plain`).
Every command word it receives goes to DIR/commands.log as it comes, with whether TLS was on
("EHLO tls", "AUTH plain").
"""

import asyncio
import glob
import json
import os
import subprocess
import sys

from harness import stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def serve(folder, rejected, host="127.0.0.1", options=None):
    import ssl

    from aiosmtpd.smtp import SMTP, AuthResult

    options = options or {}
    counter = [0]
    commands = open(os.path.join(folder, "commands.log"), "a", buffering=1)
    context = None
    if options.get("cert"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options["cert"], options["key"])
    implicit = bool(options.get("implicit"))
    login = options.get("login")

    class RecordingSMTP(SMTP):
        def _seen(self, word):
            commands.write("%s %s\n" % (word, "tls" if self._tls_protocol or implicit
                                        else "plain"))

        async def smtp_EHLO(self, arg):
            self._seen("EHLO")
            return await super().smtp_EHLO(arg)

        async def smtp_HELO(self, arg):
            self._seen("HELO")
            return await super().smtp_HELO(arg)

        async def smtp_STARTTLS(self, arg):
            self._seen("STARTTLS")
            return await super().smtp_STARTTLS(arg)

        async def smtp_AUTH(self, arg):
            self._seen("AUTH")
            return await super().smtp_AUTH(arg)

        async def smtp_MAIL(self, arg):
            self._seen("MAIL")
            return await super().smtp_MAIL(arg)

    def authenticator(server, session, envelope, mechanism, auth_data):
        given = (auth_data.login.decode(), auth_data.password.decode())
        ok = login is not None and given == tuple(login.split(":", 1))
        commands.write("LOGIN %s %s\n" % (mechanism, "ok" if ok else "refused"))
        return AuthResult(success=ok)

    smtp_options = {}
    if context is not None and not implicit:
        smtp_options.update(tls_context=context, require_starttls=bool(options.get("starttls")))
    if login is not None:
        smtp_options.update(authenticator=authenticator, auth_required=True,
                            auth_require_tls=not options.get("plain_auth"),
                            auth_exclude_mechanism=["PLAIN"] if options.get("no_plain") else None)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in rejected:
                return "550 5.1.1 <%s>: Recipient address rejected" % address
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            counter[0] += 1
            base = os.path.join(folder, "%d" % counter[0])
            with open(base + ".eml", "wb") as f:
                f.write(envelope.original_content)
            meta = {"helo": session.host_name, "mail_from": envelope.mail_from,
                    "rcpt_tos": envelope.rcpt_tos}
            with open(base + ".tmp", "w") as f:
                json.dump(meta, f)
            os.rename(base + ".tmp", base + ".json")
            return "250 Message accepted for delivery"

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: RecordingSMTP(Handler(), hostname="sink.test", data_size_limit=None,
                                  decode_data=False, **smtp_options),
            host, 0, ssl=context if implicit else None)
        port = server.sockets[0].getsockname()[1]
        with open(os.path.join(folder, "port.tmp"), "w") as f:
            f.write(str(port))
        os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
        async with server:
            await server.serve_forever()

    asyncio.run(main())


class Sink:
    """The sink as a child process of a test; `messages()` reads what it stored."""

    def __init__(self, folder, reject=(), host="127.0.0.1", cert=None, starttls=False,
                 implicit=False, login=None, plain_auth=False, no_plain=False):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        argv = ["/usr/bin/python3", os.path.join(HERE, "smtpsink.py"), folder, "--host", host]
        for address in reject:
            argv += ["--reject", address]
        if cert:
            argv += ["--cert", cert[0], "--key", cert[1]]
        if login:
            argv += ["--login", login]
        argv += (["--starttls"] * starttls + ["--implicit"] * implicit +
                 ["--plain-auth"] * plain_auth + ["--no-plain"] * no_plain)
        self._log = open(os.path.join(folder, "sink.log"), "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT)
        port_file = os.path.join(folder, "port")
        if not wait_until(lambda: os.path.exists(port_file), 10,
                          alive=lambda: self.proc.poll() is None):
            self.stop()
            raise RuntimeError("the SMTP sink did not start")
        with open(port_file) as f:
            self.port = int(f.read())

    def stop(self):
        stop_process(self.proc)
        self._log.close()

    def commands(self):
        """The command words received so far, each with "tls" or "plain"."""
        path = os.path.join(self.folder, "commands.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.strip() for line in f if line.strip()]

    def messages(self):
        """[(envelope dict, raw bytes)] in the order they arrived."""
        found = []
        for meta in glob.glob(os.path.join(self.folder, "*.json")):
            number = int(os.path.basename(meta)[:-5])
            with open(meta) as f:
                envelope = json.load(f)
            with open(meta[:-5] + ".eml", "rb") as f:
                found.append((number, envelope, f.read()))
        return [(e, raw) for _, e, raw in sorted(found, key=lambda m: m[0])]


if __name__ == "__main__":
    args = sys.argv[1:]
    reject = set()
    host = "127.0.0.1"
    if "--host" in args:
        at = args.index("--host")
        host = args[at + 1]
        del args[at:at + 2]
    while "--reject" in args:
        at = args.index("--reject")
        reject.add(args[at + 1].lower())
        del args[at:at + 2]
    options = {}
    for name in ("--cert", "--key", "--login"):
        if name in args:
            at = args.index(name)
            options[name[2:]] = args[at + 1]
            del args[at:at + 2]
    for flag in ("--starttls", "--implicit", "--plain-auth", "--no-plain"):
        if flag in args:
            options[flag[2:].replace("-", "_")] = True
            args.remove(flag)
    serve(args[0], reject, host, options)
