#!/usr/bin/python3
"""FTP benchmark (run on demand, as root, never by the tests): a 1 GiB download and upload
against vsftpd on loopback with orvex and curl side by side, and an mget of many small files
with orvex and lftp, each client measured by /usr/bin/time -v (wall time and peak memory).

    sudo /usr/bin/python3 bench/ftp_bench.py [--size-mib 1024] [--files 10000] [--rounds 3]
        [--orvex build/orvex] [--keep] [--panel] [--panel-mget 2000]

Prints one line per measurement and the ratios orvex / curl (orvex / lftp for the batch).
The batch also runs with a quarter of the files, to show whether it grows linearly.
--panel-mget N runs only an mget of N small files with the panel on a terminal and without it,
in turns, and prints the ratio of their wall times."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import time_report, timed  # noqa: E402
import ftpservers  # noqa: E402


def timed_on_terminal(argv, cwd=None, timeout=1800):
    """As timed, with the program's standard error on a pseudo-terminal, so orvex draws its
    panel there as it would for a user; what it draws is read and dropped at once."""
    import pty
    import threading
    master, slave = pty.openpty()

    def drain():
        while True:
            try:
                if not os.read(master, 65536):
                    return
            except OSError:
                return

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    with tempfile.NamedTemporaryFile("r", prefix="orvex-time-") as out:
        done = subprocess.run(["/usr/bin/time", "-v", "-o", out.name] + argv, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=slave, timeout=timeout)
        os.close(slave)
        reader.join(timeout=10)
        os.close(master)
        report = out.read()
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (argv[0], done.returncode, report[-3000:]))
    return time_report(report)


def orvex_script(folder, server, body):
    text = "\r\n".join(["ftp.setting passive", "ftp.remoteport %d" % server.port,
                        "ftp.open 127.0.0.1", "ftp.username %s" % server.user,
                        "ftp.password %s" % server.password, "ftp.binary"] + body +
                       ["ftp.close", ""])
    path = os.path.join(folder, "bench.orx")
    with open(path, "w") as f:
        f.write(text)
    return path


def small_files(server, remote, count):
    """A folder of `count` small files on the server, for a batch to fetch."""
    server.make_dir(remote)
    for i in range(count):
        with open(server.path("%s/f%05d.txt" % (remote, i)), "wb") as f:
            f.write(b"small file %d\n" % i)
    server.chown_tree()


def drop(path):
    if os.path.exists(path):
        os.remove(path)


def best(samples):
    walls = [s[0] for s in samples]
    return statistics.median(walls), max(s[1] for s in samples)


def report(label, orvex, other, other_name):
    (ow, om), (cw, cm) = best(orvex), best(other)
    print("%-24s orvex %7.2f s %7.1f MiB | %-5s %7.2f s %7.1f MiB | wall ratio %.2f"
          % (label, ow, om / 1024, other_name, cw, cm / 1024, ow / cw))
    return ow / cw, om / 1024


def over_4gib(orvex, server, work, log_args):
    """64-bit sizes and positions: a sparse 4.25 GiB file with data around the 4 GiB mark."""
    source = os.path.join(work, "huge.bin")
    size = 4 * 1024 ** 3 + 256 * 1024 ** 2
    with open(source, "wb") as f:
        for offset in (0, 4 * 1024 ** 3 - 512 * 1024, size - 1024 * 1024):
            f.seek(offset)
            f.write(os.urandom(1024 * 1024))
        f.truncate(size)
    timed([orvex, orvex_script(work, server, ["ftp.remotepath huge.bin", "ftp.put " + source])]
          + log_args, cwd=work)
    back = os.path.join(work, "back")
    os.mkdir(back)
    timed([orvex, orvex_script(work, server, ["ftp.localpath " + back, "ftp.get huge.bin"])]
          + log_args, cwd=work)
    for copy in (server.path("huge.bin"), os.path.join(back, "huge.bin")):
        same = subprocess.run(["cmp", source, copy]).returncode == 0
        print("over 4 GiB: %s %s" % (copy, "identical" if same else "DIFFERS"))
        drop(copy)
    drop(source)


def panel_mget(orvex, server, work, count, rounds, log_args):
    """What the panel costs a batch of small files: the same mget on a terminal and not."""
    remote = "panel%d" % count
    small_files(server, remote, count)
    plain, panel = [], []
    for round_number in range(rounds):
        runs = [(plain, timed), (panel, timed_on_terminal)]
        if round_number % 2:
            runs.reverse()
        for samples, timer in runs:
            target = os.path.join(work, "p%d" % count)
            shutil.rmtree(target, True)
            os.mkdir(target)
            samples.append(timer([orvex, orvex_script(work, server, [
                "ftp.localpath " + target, "ftp.mget /%s/" % remote])] + log_args, cwd=work))
            if len(os.listdir(target)) != count:
                raise RuntimeError("orvex fetched %d of %d" % (len(os.listdir(target)), count))
    report("mget %d panel" % count, panel, plain, "plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--over-4gib", action="store_true",
                        help="also send a 4.25 GiB file up and down and compare it")
    parser.add_argument("--panel", action="store_true",
                        help="also time the orvex download with its panel on a terminal")
    parser.add_argument("--panel-mget", type=int, default=0, metavar="N",
                        help="only time an mget of N files with the panel and without it")
    parser.add_argument("--log-in-shm", action="store_true",
                        help="write orvex's log to /dev/shm instead of beside the script")
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    # The log stays on the disk beside the script, as in a user's run: closing it never waits
    # for the disk.
    log_args = ["-L:/dev/shm/orvex-bench-%d.log" % os.getpid()] if args.log_in_shm else []
    for tool in (orvex, "/usr/bin/curl", "/usr/bin/lftp", "/usr/bin/time"):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s" % tool)

    # The server's files live in memory, so its disk does not set the pace of the clients.
    server = ftpservers.Vsftpd(root="/dev/shm" if os.path.isdir("/dev/shm") else None).start()
    work = tempfile.mkdtemp(prefix="orvex-bench-")
    if args.panel_mget:
        try:
            panel_mget(orvex, server, work, args.panel_mget, args.rounds, log_args)
        finally:
            server.stop()
            shutil.rmtree(work, True)
        return
    try:
        url = "ftp://%s:%s@127.0.0.1:%d" % (server.user, server.password, server.port)
        curl = ["/usr/bin/curl", "-s", "--disable-epsv", "--ftp-pasv"]
        big = server.path("big.bin")
        subprocess.run(["dd", "if=/dev/urandom", "of=" + big, "bs=1M",
                        "count=%d" % args.size_mib, "status=none"], check=True)
        server.chown_tree()
        local_big = os.path.join(work, "big.bin")
        shutil.copyfile(big, os.path.join(work, "up.bin"))
        results = {}

        down_o, down_c, up_o, up_c = [], [], [], []

        def download_orvex():
            drop(local_big)
            down_o.append(timed([orvex, orvex_script(work, server, [
                "ftp.localpath " + work, "ftp.get big.bin"])] + log_args, cwd=work))

        down_p = []

        def download_orvex_panel():
            drop(local_big)
            down_p.append(timed_on_terminal([orvex, orvex_script(work, server, [
                "ftp.localpath " + work, "ftp.get big.bin"])] + log_args, cwd=work))

        def download_curl():
            drop(local_big)
            down_c.append(timed(curl + ["-o", local_big, url + "/big.bin"]))

        def upload_orvex():
            drop(server.path("up.bin"))
            up_o.append(timed([orvex, orvex_script(work, server, [
                "ftp.remotepath up.bin", "ftp.put " + os.path.join(work, "up.bin")])] + log_args,
                                cwd=work))

        def upload_curl():
            drop(server.path("up.bin"))
            up_c.append(timed(curl + ["-T", os.path.join(work, "up.bin"), url + "/up.bin"]))

        # Which client goes first changes the page cache the other one meets, so the order
        # alternates from round to round.
        for round_number in range(args.rounds):
            downloads = [download_orvex, download_curl]
            if args.panel:
                downloads.append(download_orvex_panel)
            uploads = [upload_orvex, upload_curl]
            for steps in (downloads, uploads):
                shift = round_number % len(steps)
                for step in steps[shift:] + steps[:shift]:
                    step()
        label = "%d MiB" % args.size_mib
        if args.panel:
            # What the panel's redraws cost: the same download drawn on a terminal or not.
            results["panel"] = report("download " + label + " panel", down_p, down_o,
                                      "plain")
        results["download"] = report("download " + label, down_o, down_c, "curl")
        results["upload"] = report("upload " + label, up_o, up_c, "curl")
        drop(local_big)
        drop(server.path("big.bin"))
        drop(server.path("up.bin"))

        for count in (args.files // 4, args.files):
            remote = "many%d" % count
            small_files(server, remote, count)
            batch_o, batch_l = [], []

            def batch_orvex():
                target = os.path.join(work, "o%d" % count)
                shutil.rmtree(target, True)
                os.mkdir(target)
                batch_o.append(timed([orvex, orvex_script(work, server, [
                    "ftp.localpath " + target, "ftp.mget /%s/" % remote])] + log_args,
                                   cwd=work))

            def batch_lftp():
                target = os.path.join(work, "l%d" % count)
                shutil.rmtree(target, True)
                os.mkdir(target)
                batch_l.append(timed(["/usr/bin/lftp", "-e",
                                      "set ftp:ssl-allow no; set ftp:passive-mode yes; "
                                      "set cmd:fail-exit yes; lcd %s; mget /%s/*; quit"
                                      % (target, remote),
                                      "-u", "%s,%s" % (server.user, server.password),
                                      "-p", str(server.port), "127.0.0.1"]))
                if len(os.listdir(target)) != count:
                    raise RuntimeError("lftp fetched %d of %d" % (len(os.listdir(target)), count))

            for round_number in range(args.rounds):
                steps = [batch_orvex, batch_lftp]
                if round_number % 2:
                    steps.reverse()
                for step in steps:
                    step()
            if len(os.listdir(os.path.join(work, "o%d" % count))) != count:
                raise RuntimeError("orvex fetched too few files")
            results["mget%d" % count] = report("mget %d files" % count, batch_o, batch_l, "lftp")
            results["mget%d-wall" % count] = best(batch_o)[0]
        if args.over_4gib:
            over_4gib(orvex, server, work, log_args)
        quarter, full = args.files // 4, args.files
        print("orvex mget per file: %.2f ms at %d files, %.2f ms at %d files"
              % (1000 * results["mget%d-wall" % quarter] / quarter, quarter,
                 1000 * results["mget%d-wall" % full] / full, full))
    finally:
        for extra in log_args:
            drop(extra[3:])
        server.stop()
        if not args.keep:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
