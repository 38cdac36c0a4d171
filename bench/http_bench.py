#!/usr/bin/python3
"""HTTP benchmark (run on demand, never by the tests): a 1 GiB download from nginx on loopback
with orvex and curl in turns, and an mget of a page that links 2,000 small files beside
`wget -r -l1` of the same page. Each run is the whole process under /usr/bin/time -v (wall time
and peak memory), the files land on the real disk, and nothing is synced or dropped between
runs; the programs take turns going first.

    /usr/bin/python3 bench/http_bench.py [--size-mib 1024] [--links 2000] [--rounds 3]
        [--orvex build/orvex] [--keep]

Prints one line per comparison with the medians and the ratio orvex / other."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import timed  # noqa: E402
from httpservers import Nginx  # noqa: E402


def fresh(folder):
    shutil.rmtree(folder, True)
    os.makedirs(folder)
    return folder


def checked(sample, path, size):
    """A run counts only when it left the whole file."""
    if os.path.getsize(path) != size:
        raise RuntimeError("%s has %d bytes, not %d" % (path, os.path.getsize(path), size))
    return sample


def report(label, ours, theirs, name):
    ow, cw = statistics.median(s[0] for s in ours), statistics.median(s[0] for s in theirs)
    om, cm = max(s[1] for s in ours) / 1024, max(s[1] for s in theirs) / 1024
    print("%-22s orvex %7.2f s %7.1f MiB | %-6s %7.2f s %7.1f MiB | wall ratio %.2f"
          % (label, ow, om, name, cw, cm, ow / cw), flush=True)


def in_turns(rounds, first, second):
    """Runs the two in alternating order; returns their samples."""
    a, b = [], []
    for round_ in range(rounds):
        if round_ % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--links", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    for tool in (orvex, "/usr/bin/curl", "/usr/bin/wget", "/usr/bin/time"):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s" % tool)

    work = tempfile.mkdtemp(prefix="orvex-http-bench-", dir=os.path.join(HERE, ".."))
    server = Nginx()
    try:
        big = server.put_file("big.bin", b"")
        subprocess.run(["dd", "if=/dev/urandom", "of=" + big, "bs=1M",
                        "count=%d" % args.size_mib, "status=none"], check=True)
        links = []
        for i in range(args.links):
            name = "f%05d.dat" % i
            server.put_file("many/" + name, b"%d\n" % i * 50)
            links.append('<a href="%s">%s</a>' % (name, name))
        server.put_file("many/index.html", "<html><body>\n" + "\n".join(links) + "\n</body></html>\n")
        # Pages of 200 and 20,000 links to one small file: the memory an mget's batch costs.
        server.put_file("flat/x.dat", b"x\n")
        for count in (200, 20000):
            server.put_file("flat/%d.html" % count, '<a href="x.dat">\n' * count)
        server.start()

        out = os.path.join(work, "out")
        script = os.path.join(work, "get.orx")
        with open(script, "w") as f:
            f.write("http.remoteport %d\r\nhttp.localpath %s\r\nhttp.get http://127.0.0.1/big.bin\r\n"
                    % (server.port, out))
        url = server.url("big.bin")
        target, size = os.path.join(out, "big.bin"), args.size_mib * 1024 * 1024
        ours, theirs = in_turns(
            args.rounds,
            lambda: checked((fresh(out), timed([orvex, script], cwd=work))[1], target, size),
            lambda: checked((fresh(out), timed(["/usr/bin/curl", "-s", "-o", target, url],
                                               cwd=work))[1], target, size))
        report("get %d MiB" % args.size_mib, ours, theirs, "curl")

        mscript = os.path.join(work, "mget.orx")
        with open(mscript, "w") as f:
            f.write("http.remoteport %d\r\nhttp.localpath %s\r\nhttp.mget http://127.0.0.1/many/index.html\r\n"
                    % (server.port, out))
        page = server.url("many/index.html")
        ours, theirs = in_turns(
            args.rounds,
            lambda: (fresh(out), timed([orvex, mscript], cwd=work))[1],
            lambda: (fresh(out), timed(["/usr/bin/wget", "-q", "-r", "-l1", "-nd", "-np",
                                        "-e", "robots=off", "-P", out, page], cwd=work))[1])
        count = len(os.listdir(out))
        report("mget %d links" % args.links, ours, theirs, "wget")
        print("files fetched by the last run: %d" % count)

        peaks = []
        for count in (200, 20000):
            fscript = os.path.join(work, "flat.orx")
            with open(fscript, "w") as f:
                f.write("http.remoteport %d\r\nhttp.localpath %s\r\n"
                        "http.mget http://127.0.0.1/flat/%d.html\r\n" % (server.port, out, count))
            peaks.append(max(timed([orvex, fscript], cwd=work)[1] for _ in range(args.rounds)))
        print("mget peak memory: 200 links %.1f MiB | 20000 links %.1f MiB"
              % (peaks[0] / 1024, peaks[1] / 1024), flush=True)
    finally:
        server.stop()
        if not args.keep:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
