#!/usr/bin/python3
"""TLS benchmark (run on demand, as root for vsftpd, never by the tests): a 1 GiB HTTPS
download from nginx and a 1 GiB FTPS download from vsftpd (TLS 1.3, passive, session reuse
required), each with orvex and curl in turns. Each run is the whole process under
/usr/bin/time -v (wall time and peak memory), the file lands on the real disk, and nothing is
synced or dropped between runs. Certificates are made for the run (tests/e2e/tlscerts.py).

    sudo /usr/bin/python3 bench/tls_bench.py [--size-mib 1024] [--rounds 3]
        [--orvex build/orvex] [--only https|ftps]

Prints one line per comparison with the medians and the ratio orvex / curl."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import timed  # noqa: E402
from http_bench import checked, fresh, in_turns, report  # noqa: E402
from ftpsservers import VsftpdTls  # noqa: E402
from tlscerts import certificates  # noqa: E402
from tlsservers import NginxTls  # noqa: E402


def make_big(path, size_mib):
    subprocess.run(["dd", "if=/dev/urandom", "of=" + path, "bs=1M", "count=%d" % size_mib,
                    "status=none"], check=True)


def bench_https(args, orvex, work, ca):
    server = NginxTls(certificates().server)
    try:
        make_big(server.put_file("big.bin", b""), args.size_mib)
        server.start()
        out = os.path.join(work, "out")
        script = os.path.join(work, "https.orx")
        with open(script, "w") as f:
            f.write("http.setting cafile=%s\r\nhttp.localpath %s\r\n"
                    "http.get https://127.0.0.1:%d/big.bin\r\n" % (ca, out, server.port))
        target, size = os.path.join(out, "big.bin"), args.size_mib * 1024 * 1024
        url = "https://127.0.0.1:%d/big.bin" % server.port
        ours, theirs = in_turns(
            args.rounds,
            lambda: checked((fresh(out), timed([orvex, script], cwd=work))[1], target, size),
            lambda: checked((fresh(out), timed(["/usr/bin/curl", "-s", "--cacert", ca, "-o",
                                                target, url], cwd=work))[1], target, size))
        report("https get %d MiB" % args.size_mib, ours, theirs, "curl")
    finally:
        server.stop()


def bench_ftps(args, orvex, work, ca):
    server = VsftpdTls(version="TLSv1.3")
    try:
        server.start()
        make_big(server.put_file("big.bin", b""), args.size_mib)
        server.chown_tree()
        out = os.path.join(work, "out")
        script = os.path.join(work, "ftps.orx")
        with open(script, "w") as f:
            f.write("\r\n".join([
                "ftp.setting tls", "ftp.setting cafile=" + ca, "ftp.setting passive",
                "ftp.remoteport %d" % server.port, "ftp.open 127.0.0.1",
                "ftp.username " + server.user, "ftp.password " + server.password,
                "ftp.binary", "ftp.localpath " + out, "ftp.get big.bin", "ftp.close", ""]))
        target, size = os.path.join(out, "big.bin"), args.size_mib * 1024 * 1024
        url = "ftp://127.0.0.1:%d/big.bin" % server.port
        curl = ["/usr/bin/curl", "-s", "--ssl-reqd", "--cacert", ca, "--disable-epsv",
                "--ftp-pasv", "-u", "%s:%s" % (server.user, server.password), "-o", target, url]
        ours, theirs = in_turns(
            args.rounds,
            lambda: checked((fresh(out), timed([orvex, script], cwd=work))[1], target, size),
            lambda: checked((fresh(out), timed(curl, cwd=work))[1], target, size))
        report("ftps get %d MiB" % args.size_mib, ours, theirs, "curl")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    parser.add_argument("--only", choices=("https", "ftps"))
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    for tool in (orvex, "/usr/bin/curl", "/usr/bin/time"):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s" % tool)
    work = tempfile.mkdtemp(prefix="orvex-tls-bench-", dir=os.path.join(HERE, ".."))
    try:
        ca = certificates().ca
        if args.only in (None, "https"):
            bench_https(args, orvex, work, ca)
        if args.only in (None, "ftps"):
            bench_ftps(args, orvex, work, ca)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
