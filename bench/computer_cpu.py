#!/usr/bin/python3
"""The computer opponents' cost on the metaserver's serving thread, and what
they do to the list's answer time. N lone browser seats (WebSockets) on N
local game servers (gametime=1); then, alternating in the same run, windows
with no bot and windows with a level-5 bot against each seat (the seats ask
for a new game after each result and turn a piece every 10 s in both kinds
of window, so that the bots keep playing and never leave for idleness).
In each window: the metaserver's CPU time (utime + stime from /proc) and,
when --listread is given, the list's p50/p99 from tessarin-listread (100
keep-alive readers of /servers.json, 100 requests a second). With --meta-cpus
and --load-cpus the metaserver runs alone on its CPUs (taskset) and
everything else (game servers, readers, this script) on the others.

  computer_cpu.py TESSARIN_META TESSARIND [N] [SECONDS]
      [--listread PATH] [--rounds R] [--meta-cpus LIST --load-cpus LIST]

bash scripts/bench.sh --computer builds the Release programs and runs it."""
import argparse, json, os, socket, statistics, subprocess, sys, tempfile, threading, time, urllib.request
import websocket

ap = argparse.ArgumentParser()
ap.add_argument("meta")
ap.add_argument("server")
ap.add_argument("count", nargs="?", type=int, default=20)
ap.add_argument("window", nargs="?", type=float, default=20.0)
ap.add_argument("--listread")
ap.add_argument("--rounds", type=int, default=1)
ap.add_argument("--meta-cpus", default="")
ap.add_argument("--load-cpus", default="")
o = ap.parse_args()
count, window = o.count, o.window
folder = tempfile.mkdtemp(prefix="computer-cpu-")
children = []


def pinned(argv, cpus):
    return ["taskset", "-c", cpus] + argv if cpus else argv


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def until(done, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if done():
            return
        time.sleep(0.2)
    sys.exit("computer_cpu: %s did not happen within %d s (%s)" % (what, seconds, [s.computer for s in seats]))


class seat:
    """A lone browser player who asks for a new game after each result."""

    def __init__(self, port, server, nick):
        self.ws = websocket.create_connection("ws://127.0.0.1:%d/play/127.0.0.1:%d" % (port, server), timeout=5)
        self.ws.send(json.dumps({"join": nick}))
        self.computer = ""
        self.results = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def send(self, obj):
        with self.lock:
            self.ws.send(json.dumps(obj))

    def read(self):
        decided = False
        last_turn = time.time()
        while True:
            try:
                m = json.loads(self.ws.recv())
            except websocket.WebSocketTimeoutException:
                continue  # a lone seat may hear nothing for a while
            except Exception:
                return
            c = m.get("status", {}).get("computer")
            if c is not None:
                self.computer = c.get("state", "")
            g = m.get("game")
            if g is not None:
                now = g.get("winner") is not None
                if now and not decided:
                    self.results += 1
                    self.send({"cmd": "NEWGAME"})
                decided = now
            if time.time() - last_turn > 10:
                last_turn = time.time()
                self.send({"cmd": "ROTATE"})


def list_read(port):
    if not o.listread:
        return None
    out = subprocess.run(pinned([o.listread, str(port), str(int(window))], o.load_cpus),
                         capture_output=True, text=True, timeout=window + 30)
    figures = dict(kv.split("=") for kv in out.stdout.split())
    if out.returncode != 0:
        sys.exit("computer_cpu: the readers failed: " + out.stdout + out.stderr)
    return figures


try:
    port = free_port(socket.SOCK_DGRAM)
    conf = os.path.join(folder, "meta.conf")
    open(conf, "w").write("port=%d\nhttpport=%d\nlisten=127.0.0.1\npinginterval=2000\nmaxbots=%d\n"
                          "connectionsperaddress=1000\nseatsperaddress=1000\n" % (port, port, count))
    meta = subprocess.Popen(pinned([o.meta, conf], o.meta_cpus), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(meta)
    servers = []
    for i in range(count):
        p = free_port(socket.SOCK_DGRAM)
        c = os.path.join(folder, "s%d.conf" % i)
        # timeout=3000: a bot sent away frees its seat in 3 s, for the next window.
        open(c, "w").write("port=%d\ncontactmetaserver=1\ngametime=1\ntimeout=3000\n" % p)
        env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % port)
        children.append(subprocess.Popen(pinned([o.server, c], o.load_cpus), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, env=env))
        servers.append(p)

    def listed():
        try:
            body = urllib.request.urlopen("http://127.0.0.1:%d/servers.json" % port, timeout=2).read()
            return len(json.loads(body).get("servers", [])) >= count
        except Exception:
            return False

    until(listed, 30, "listing every game server")
    seats = [seat(port, p, "h%d" % i) for i, p in enumerate(servers)]
    until(lambda: all(s.computer == "offered" for s in seats), 20, "the computer offered to every seat")
    time.sleep(2)

    def bots(wanted):
        if wanted:
            until(lambda: all(s.computer == "offered" for s in seats), 20, "the computer offered again")
            for s in seats:
                s.send({"computer": 5})
            until(lambda: all(s.computer == "seated" for s in seats), 20, "every bot seated")
            time.sleep(3)  # the stale games' NEWGAME, and play under way
        else:
            for s in seats:
                s.send({"computer": 0})
            until(lambda: all(s.computer in ("gone", "offered") for s in seats), 20, "every bot gone")
            time.sleep(2)

    rows = []
    for r in range(o.rounds):
        for wanted in (0, count):
            bots(wanted)
            results_before = sum(s.results for s in seats)
            holder = {}
            reader = threading.Thread(target=lambda: holder.update(f=list_read(port)))
            before = cpu_seconds(meta.pid)
            start = time.time()
            reader.start()
            if o.listread:
                reader.join()
            else:
                time.sleep(window)
                reader.join()
            spent = time.time() - start
            cpu = cpu_seconds(meta.pid) - before
            seatedNow = sum(1 for s in seats if s.computer == "seated")
            row = {"round": r + 1, "bots": wanted, "seated": seatedNow, "cpu": cpu, "seconds": spent,
                   "games": sum(s.results for s in seats) - results_before, "list": holder.get("f")}
            rows.append(row)
            line = "round %d, %2d bots (%2d seated at the end, %3d games ended): %.3f s CPU in %.1f s (%.2f %% of a core)" % (
                r + 1, wanted, seatedNow, row["games"], cpu, spent, 100 * cpu / spent)
            if row["list"]:
                line += "; list p50 %s ms p99 %s ms max %s ms (%s answers)" % (
                    row["list"]["p50"], row["list"]["p99"], row["list"]["max"], row["list"]["answers"])
            print(line, flush=True)

    def median(key, wanted):
        return statistics.median(key(x) for x in rows if x["bots"] == wanted)

    idle = median(lambda x: x["cpu"] / x["seconds"], 0)
    busy = median(lambda x: x["cpu"] / x["seconds"], count)
    print("median: %d lone seats %.2f %% of a core; against %d bots %.2f %%; per bot %.2f ms CPU a second" % (
        count, 100 * idle, count, 100 * busy, 1000 * (busy - idle) / count))
    if o.listread:
        p0 = median(lambda x: float(x["list"]["p99"]), 0)
        p1 = median(lambda x: float(x["list"]["p99"]), count)
        print("median list p99: %.3f ms with no bot, %.3f ms with %d bots playing: ratio %.2f" % (p0, p1, count, p1 / p0))
    print("BENCH computer seats=%d rounds=%d cpu_idle=%.4f cpu_bots=%.4f%s" % (
        count, o.rounds, idle, busy, (" p99_none=%.3f p99_bots=%.3f" % (p0, p1)) if o.listread else ""))
finally:
    for c in reversed(children):
        c.terminate()
        try:
            c.wait(timeout=5)
        except subprocess.TimeoutExpired:
            c.kill()
