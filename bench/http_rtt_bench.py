#!/usr/bin/python3
"""HTTP over a slow link (run on demand as root, never by the tests): an mget of a page that
links 200 small files from nginx, orvex beside `wget -r -l1`, across a link with a 20 ms round
trip. The server and the clients live in two network namespaces this benchmark makes, joined by
a vde_switch on the server's tap and a wirefilter that delays both directions on the client's
tap (this kernel has no netem). Each run is the whole process under /usr/bin/time -v, files land
on the real disk, the programs take turns going first; everything it made is removed at the end.

    /usr/bin/python3 bench/http_rtt_bench.py [--links 200] [--rounds 5] [--delay-ms 10]
        [--orvex build/orvex]

Needs vde-switch and vde-wirefilter (Debian), nginx, wget and /usr/bin/time. Prints the
measured round trip, the medians and the ratio orvex / wget."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import timed  # noqa: E402

SERVER_NS, CLIENT_NS = "orvex-rtt-srv", "orvex-rtt-cli"
SERVER_IP, CLIENT_IP, PORT = "10.77.0.1", "10.77.0.2", 8080


def sh(*argv, check=True):
    return subprocess.run(list(argv), check=check, capture_output=True, timeout=60)


def in_ns(ns, argv):
    return ["ip", "netns", "exec", ns] + argv


class SlowLink:
    """Two namespaces and the delayed wire between them; `close` takes all of it down."""

    def __init__(self, delay_ms, folder):
        self.folder = folder
        self.wire = None
        for ns in (SERVER_NS, CLIENT_NS):
            sh("ip", "netns", "del", ns, check=False)
            sh("ip", "netns", "add", ns)
        for ns, tap, ip in ((SERVER_NS, "tapS", SERVER_IP), (CLIENT_NS, "tapC", CLIENT_IP)):
            sh(*in_ns(ns, ["sh", "-ec", "ip link set lo up; ip tuntap add dev %s mode tap; "
                                        "ip addr add %s/24 dev %s; ip link set %s up"
                                        % (tap, ip, tap, tap)]))
        switch = os.path.join(folder, "switch")
        self.switch_pid = os.path.join(folder, "switch.pid")
        with open(os.path.join(folder, "switch.log"), "wb") as log:
            subprocess.run(in_ns(SERVER_NS, ["vde_switch", "--daemon", "--hub", "--tap", "tapS",
                                             "--sock", switch, "-p", self.switch_pid]),
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True,
                           timeout=30)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(switch, "ctl")) and time.monotonic() < deadline:
            time.sleep(0.05)
        # wirefilter wants a stdin that stays open; its own process group ends it cleanly.
        with open(os.path.join(folder, "wire.log"), "wb") as log:
            self.wire = subprocess.Popen(
                in_ns(CLIENT_NS, ["sh", "-c", "sleep infinity | wirefilter -v %s:tap://tapC "
                                              "-d %d" % (switch, delay_ms)]),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        # Static neighbours, so no ARP exchange lands inside a measured run.
        mac = lambda ns, tap: sh(*in_ns(ns, ["cat", "/sys/class/net/%s/address" % tap])) \
            .stdout.decode().strip()
        sh(*in_ns(SERVER_NS, ["ip", "neigh", "replace", CLIENT_IP, "lladdr",
                              mac(CLIENT_NS, "tapC"), "dev", "tapS"]))
        sh(*in_ns(CLIENT_NS, ["ip", "neigh", "replace", SERVER_IP, "lladdr",
                              mac(SERVER_NS, "tapS"), "dev", "tapC"]))

    def close(self):
        if self.wire:
            os.killpg(self.wire.pid, signal.SIGTERM)
            self.wire.wait(10)
        try:
            with open(self.switch_pid) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        for ns in (SERVER_NS, CLIENT_NS):
            sh("ip", "netns", "del", ns, check=False)


def start_nginx(folder, root):
    config = os.path.join(folder, "nginx.conf")
    user = "user root;\n" if os.geteuid() == 0 else ""
    with open(config, "w") as out:
        out.write("""daemon off;
worker_processes 1;
%(user)spid %(f)s/nginx.pid;
error_log %(f)s/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path %(f)s/body; proxy_temp_path %(f)s/proxy;
  fastcgi_temp_path %(f)s/fastcgi; uwsgi_temp_path %(f)s/uwsgi; scgi_temp_path %(f)s/scgi;
  server { listen %(ip)s:%(port)d; root %(root)s; }
}
""" % {"user": user, "f": folder, "ip": SERVER_IP, "port": PORT, "root": root})
    proc = subprocess.Popen(in_ns(SERVER_NS, [shutil.which("nginx", path="/usr/sbin:/usr/bin"),
                                              "-c", config, "-e", folder + "/error.log"]),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        probe = subprocess.run(in_ns(CLIENT_NS, ["curl", "-s", "-o", "/dev/null", "-w",
                                                 "%{time_connect}", "http://%s:%d/index.html"
                                                 % (SERVER_IP, PORT)]),
                               capture_output=True, timeout=30)
        if probe.returncode == 0:
            return proc
        time.sleep(0.2)
    proc.kill()
    raise RuntimeError("nginx did not answer on the slow link")


def round_trip():
    """The median TCP connect time from the client namespace, one round trip each."""
    times = []
    for _ in range(5):
        out = subprocess.run(in_ns(CLIENT_NS, ["curl", "-s", "-o", "/dev/null", "-w",
                                               "%{time_connect}", "http://%s:%d/index.html"
                                               % (SERVER_IP, PORT)]),
                             capture_output=True, timeout=30).stdout.decode()
        times.append(float(out))
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--links", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--delay-ms", type=int, default=10, help="each direction")
    parser.add_argument("--orvex", default=os.path.join(HERE, "..", "build", "orvex"))
    args = parser.parse_args()
    orvex = os.path.abspath(args.orvex)
    if os.geteuid() != 0:
        sys.exit("the namespaces need root")
    for tool in ("vde_switch", "wirefilter", "nginx", "wget", "curl"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            sys.exit("missing %s" % tool)

    work = tempfile.mkdtemp(prefix="orvex-rtt-bench-", dir=os.path.join(HERE, ".."))
    link = nginx = None
    try:
        root = os.path.join(work, "www")
        os.makedirs(os.path.join(root, "many"))
        links = []
        for i in range(args.links):
            name = "f%05d.dat" % i
            with open(os.path.join(root, "many", name), "wb") as f:
                f.write(b"%d\n" % i * 50)
            links.append('<a href="%s">%s</a>' % (name, name))
        with open(os.path.join(root, "many", "index.html"), "w") as f:
            f.write("<html><body>\n" + "\n".join(links) + "\n</body></html>\n")
        with open(os.path.join(root, "index.html"), "w") as f:
            f.write("probe\n")
        link = SlowLink(args.delay_ms, work)
        nginx = start_nginx(work, root)
        print("round trip (TCP connect): %.1f ms" % (round_trip() * 1000), flush=True)

        out = os.path.join(work, "out")
        script = os.path.join(work, "mget.orx")
        with open(script, "w") as f:
            f.write("http.remoteport %d\r\nhttp.localpath %s\r\nhttp.mget http://%s/many/"
                    "index.html\r\n" % (PORT, out, SERVER_IP))
        page = "http://%s:%d/many/index.html" % (SERVER_IP, PORT)

        def fresh():
            shutil.rmtree(out, True)
            os.makedirs(out)

        def ours():
            fresh()
            sample = timed(in_ns(CLIENT_NS, [orvex, script]), cwd=work)
            if len(os.listdir(out)) != args.links:
                raise RuntimeError("orvex left %d files" % len(os.listdir(out)))
            return sample

        def wget():
            fresh()
            return timed(in_ns(CLIENT_NS, ["wget", "-q", "-r", "-l1", "-nd", "-np",
                                           "-e", "robots=off", "-P", out, page]), cwd=work)

        a, b = [], []
        for round_ in range(args.rounds):
            pair = (ours, wget) if round_ % 2 == 0 else (wget, ours)
            for run in pair:
                (a if run is ours else b).append(run())
        ow, ww = statistics.median(s[0] for s in a), statistics.median(s[0] for s in b)
        print("mget %d links over %d ms each way: orvex %.2f s | wget %.2f s | wall ratio %.2f"
              % (args.links, args.delay_ms, ow, ww, ow / ww), flush=True)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        if link:
            link.close()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
