#!/usr/bin/env python3
"""HTTP figures of Quillmere against nginx (one worker) and a Go net/http static server
that serve the same bytes: requests per second with wrk, CPU per request, resident memory
and the time from spawn to the first answer.

Every server is pinned with taskset to the same core (then to the same three cores),
wrk -t2 to two other cores. After a warm-up the contenders take turns (A B C A B C ...),
the ratio to nginx is computed per round and the median is reported.

    bench/http_bench.py [--rounds 5] [--seconds 3] [--binary build/quillmere] [--gzip]
                        [--baseline OTHER_BINARY]

With --gzip every request also says "Accept-Encoding: gzip", and the references serve
the bytes that Quillmere sends for it (the compressed list). --baseline adds another
build of Quillmere (on the same data folder, so with the same PIN) as a fourth
contender in the same rounds, and reports each round's ratio of the two builds.

Needs wrk, nginx (nginx-light), golang-go and taskset (util-linux), all from Debian.
"""
import argparse
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, headers=None, timeout=2.0):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", path, headers=headers or {})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def wait_ping(port, deadline=10.0):
    end = time.monotonic() + deadline
    while True:
        try:
            status, body = get(port, "/ping", timeout=0.5)
            if status == 200 and body == b"quillmere":
                return
        except OSError:
            pass
        if time.monotonic() > end:
            raise RuntimeError(f"nothing answers on port {port}")
        time.sleep(0.0002)


def family(pid):
    """The process and its children (nginx's workers)."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def cpu_seconds(pid):
    total = 0
    for p in family(pid):
        with open(f"/proc/{p}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICK


def memory(pid):
    """(RSS, peak RSS) in MB over the process and its children."""
    rss = peak = 0
    for p in family(pid):
        with open(f"/proc/{p}/status") as f:
            text = f.read()
        rss += int(re.search(r"VmRSS:\s+(\d+)", text).group(1))
        peak += int(re.search(r"VmHWM:\s+(\d+)", text).group(1))
    return rss / 1024, peak / 1024


class Server:
    def __init__(self, name, argv, port, env=None, cwd=None):
        self.name, self.argv, self.port, self.env, self.cwd = name, argv, port, env, cwd
        self.proc = None

    def start(self, cores):
        env = dict(os.environ, **(self.env or {}))
        self.proc = subprocess.Popen(["taskset", "-c", cores] + self.argv, env=env, cwd=self.cwd,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_ping(self.port)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# Headers that every request adds beside the PIN (--gzip).
EXTRA_HEADERS = {}


def wrk(port, path, connections, seconds, cores, pin):
    extra = [a for k, v in EXTRA_HEADERS.items() for a in ("-H", f"{k}: {v}")]
    out = subprocess.run(
        ["taskset", "-c", cores, "wrk", "-t2", f"-c{connections}", f"-d{seconds}s",
         "-H", f"X-Pin: {pin}", *extra, f"http://127.0.0.1:{port}{path}"],
        capture_output=True, text=True, check=True).stdout
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if errors:
        # Reported, not hidden: a server that drops or stalls connections loses its figure.
        print(f"  wrk against port {port} ({path}, {connections} connections): {errors.group(0)}", file=sys.stderr)
    return requests


def setup(work, binary, threads, baseline=None):
    """Takes the bytes Quillmere serves from a short run of it, writes them and the
    references' configurations, and returns the servers (not started: Quillmere, nginx,
    Go and the baseline if one is given) and the PIN."""
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    qport, nport, gport = free_port(), free_port(), free_port()
    qenv = {"QUILLMERE_DATA": data, "QUILLMERE_PORT": str(qport), "QUILLMERE_NO_BROWSER": "1",
            "QUILLMERE_UPDATE_URL": ""}
    quillmere = Server("quillmere", [binary], qport, qenv)

    # The references serve exactly the bytes that Quillmere sends.
    quillmere.start("0")
    pin = open(os.path.join(data, "pin.txt")).read().strip()
    files = os.path.join(work, "files")
    os.makedirs(os.path.join(files, "api"), exist_ok=True)
    for path in ["/ping", "/api/items"]:
        status, body = get(quillmere.port, path, {"X-Pin": pin, **EXTRA_HEADERS})
        assert status == 200, path
        with open(files + path, "wb") as f:
            f.write(body)
    quillmere.stop()

    conf = os.path.join(work, f"nginx-{threads}.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes {threads};
daemon off;
pid {work}/nginx-{threads}.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 30s;
  default_type application/octet-stream;
  client_body_temp_path {work}/nginx-body;
  server {{
    listen 127.0.0.1:{nport};
    root {files};
  }}
}}
""")
    nginx = Server("nginx", ["nginx", "-c", conf, "-p", work], nport)
    goexe = os.path.join(work, "static_server")
    if not os.path.exists(goexe):
        subprocess.run(["go", "build", "-o", goexe, os.path.join(ROOT, "bench/static_server.go")], check=True,
                       env=dict(os.environ, GOCACHE=os.path.join(work, "gocache"), GOPATH=os.path.join(work, "gopath"),
                                GOFLAGS="-mod=mod", GO111MODULE="off"))
    go = Server("go", [goexe, "-dir", files, "-addr", f"127.0.0.1:{gport}"], gport,
                {"GOMAXPROCS": str(threads)})
    servers = [quillmere, nginx, go]
    if baseline:
        bport = free_port()
        servers.append(Server("baseline", [baseline], bport, dict(qenv, QUILLMERE_PORT=str(bport))))
    return servers, pin


def throughput(servers, cores, wrk_cores, pin, rounds, seconds):
    workloads = [("/ping", 32), ("/ping", 256), ("/api/items", 32), ("/api/items", 256)]
    memory_figures = {}
    for s in servers:
        s.start(cores)
        memory_figures[s.name] = {"start": memory(s.proc.pid)[0]}
    results = {}
    try:
        for path, conns in workloads:
            for s in servers:  # warm-up
                wrk(s.port, path, conns, 2, wrk_cores, pin)
            per = {s.name: [] for s in servers}
            for _ in range(rounds):
                for s in servers:
                    before = cpu_seconds(s.proc.pid)
                    n = wrk(s.port, path, conns, seconds, wrk_cores, pin)
                    used = cpu_seconds(s.proc.pid) - before
                    per[s.name].append((n / seconds, used / n * 1e6))
            results[(path, conns)] = per
        time.sleep(3)
        for s in servers:
            rss, peak = memory(s.proc.pid)
            memory_figures[s.name].update(peak=peak, idle=rss)
    finally:
        for s in servers:
            s.stop()
    return results, memory_figures


def spawn_times(server, cores, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        server.start(cores)
        times.append((time.perf_counter() - start) * 1000)
        server.stop()
    return statistics.median(times)


def report(title, results, memory_figures):
    print(f"\n### {title}\n")
    print("| Work | nginx req/s | Go / nginx | Quillmere / nginx | CPU per request (nginx, Go, Quillmere) |")
    print("|---|---|---|---|---|")
    for (path, conns), per in results.items():
        ng = per["nginx"]
        ratio = lambda name: statistics.median(per[name][i][0] / ng[i][0] for i in range(len(ng)))
        cpu = lambda name: statistics.median(x[1] for x in per[name])
        print(f"| `{path}`, {conns} connections | {statistics.median(x[0] for x in ng):,.0f} | "
              f"{ratio('go'):.2f} | {ratio('quillmere'):.2f} | "
              f"{cpu('nginx'):.1f} µs, {cpu('go'):.1f} µs, {cpu('quillmere'):.1f} µs |")
    if any("baseline" in per for per in results.values()):
        print("\n| Work | baseline req/s | Quillmere / baseline (per round) | median | CPU per request (baseline, Quillmere) |")
        print("|---|---|---|---|---|")
        for (path, conns), per in results.items():
            base, q = per["baseline"], per["quillmere"]
            rounds = [q[i][0] / base[i][0] for i in range(len(base))]
            print(f"| `{path}`, {conns} connections | {statistics.median(x[0] for x in base):,.0f} | "
                  f"{', '.join(f'{r:.2f}' for r in rounds)} | {statistics.median(rounds):.2f} | "
                  f"{statistics.median(x[1] for x in base):.1f} µs, {statistics.median(x[1] for x in q):.1f} µs |")
    print("\n| Server | RSS at start | peak | idle after the load |\n|---|---|---|---|")
    for name, m in memory_figures.items():
        print(f"| {name} | {m['start']:.1f} MB | {m['peak']:.1f} MB | {m['idle']:.1f} MB |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build/quillmere"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=3)
    ap.add_argument("--spawns", type=int, default=15)
    ap.add_argument("--gzip", action="store_true", help="send Accept-Encoding: gzip with every request")
    ap.add_argument("--baseline", help="another Quillmere binary to measure in the same rounds")
    args = ap.parse_args()
    if args.gzip:
        EXTRA_HEADERS["Accept-Encoding"] = "gzip"
    for tool in ["wrk", "nginx", "go", "taskset"]:
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install wrk nginx-light golang-go util-linux")
    if os.cpu_count() < 5:
        sys.exit("needs at least 5 cores: 3 for the servers, 2 for wrk")

    work = tempfile.mkdtemp(prefix="quillmere-http-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    try:
        figures = {}
        for threads, cores, wrk_cores in [(1, "0", "3,4"), (3, "0-2", "3,4")]:
            servers, pin = setup(work, args.binary, threads, args.baseline)
            results, mem = throughput(servers, cores, wrk_cores, pin, args.rounds, args.seconds)
            figures[threads] = results
            report(f"Servers on {threads} core{'s' if threads > 1 else ''}", results, mem)
        print("\n### Quillmere on three cores against itself on one\n")
        for key in figures[1]:
            one = statistics.median(x[0] for x in figures[1][key]["quillmere"])
            three = statistics.median(x[0] for x in figures[3][key]["quillmere"])
            print(f"- `{key[0]}`, {key[1]} connections: {three / one:.2f}× ({one:,.0f} → {three:,.0f} req/s)")
        servers, _ = setup(work, args.binary, 1, args.baseline)
        print(f"\n### Spawn to the first /ping answer (median of {args.spawns})\n")
        for s in servers:
            print(f"- {s.name}: {spawn_times(s, '0', args.spawns):.1f} ms")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
