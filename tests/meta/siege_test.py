#!/usr/bin/python3
"""The metaserver's web side against someone who holds its connections.

The test runs in a network namespace of its own (it starts itself again
under `unshare -n`), where the loopback interface carries the attackers'
addresses (198.18.P.1, one /24 each), an honest reader in a /24 of its own
(198.19.200.9), one inside an attacker's /24 (198.18.1.200), a trusted proxy
(192.0.2.1) and the servers of a made-up list (198.19.100+K.1). The
metaserver listens on every address of the namespace; every connection goes
to 127.0.0.1, from the address it stands for.

Cases (each starts its own tessarin-meta, with caps scaled down: 200
connections, 16 per address, 64 per /24; and stops it):
  descriptors  under a limit of 64 descriptors, 300 connections that never
               send: the honest reader gets 200 or 503 within 1 s, and the
               metaserver does not spin (under 0.5 s of processor over 3 s).
  slow, idle, events
               13 attacker /24s x 16 connections hold unfinished requests,
               idle keep-alive connections, or event streams (each gone is
               opened again): at least 90 % of the honest reader's requests
               get 200 within 1 s, and /metrics answers loopback.
  sendqueue    event streams (of a list that changes every second) and
               connections that pipeline 1,000 requests, none ever reading:
               what the kernel holds for each stays near 128 kB, and each is
               closed within 20 s (10 s after its queue is full, which a
               stream's takes some seconds to fill).
  forwarded    behind trustedproxy: an X-Forwarded-For line written by the
               client before the proxy's neither opens /metrics nor takes the
               place of the client for the per-address cap, and a proxied
               request that names no client is held to the proxy's own
               address's cap.

Usage: siege_test.py META [--case NAME]... [--figures]
--figures measures at full size with the default caps instead of asserting
(scripts/siege-figures.sh) and prints one line per figure. Exits 77
(skipped) where no network namespace can be made."""

import argparse
import ctypes
import errno
import http.client
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processkit import SKIP, enter_network_namespace, stop_all  # noqa: E402

NAMESPACE_MARK = "TESSARIN_SIEGE_NAMESPACE"
TARGET = "127.0.0.1"
HONEST = "198.19.200.9"
INSIDE = "198.18.1.200"  # in the first attacker's /24
PROXY = "192.0.2.1"
OPERATOR_FROM_AFAR = "203.0.113.77"  # a metricsfrom address
CLIENT_BEHIND_PROXY = "198.51.100.9"
LIST_HOSTS = ["198.19.%d.1" % (100 + k) for k in range(10)]


def attacker(p):
    """The attacker with /24 number p (0..355), in 198.18.0.0/15 below the
    made-up list's and the honest reader's."""
    return "198.18.%d.1" % p if p < 256 else "198.19.%d.1" % (p - 256)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def build_network(prefixes):
    hosts = [attacker(p) for p in range(prefixes)] + [HONEST, INSIDE, PROXY] + LIST_HOSTS
    commands = [["ip", "link", "set", "lo", "up"]]
    commands += [["ip", "addr", "add", h + "/32", "dev", "lo"] for h in hosts]
    for command in commands:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise Skip("%s: %s" % (" ".join(command), done.stderr.decode(errors="replace").strip()))
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
            f.write("10000 65000")
    except OSError:
        pass


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def raise_own_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class meta_program:
    def __init__(self, path, settings, descriptors=None):
        self.folder = tempfile.mkdtemp(prefix="meta_siege_")
        conf = os.path.join(self.folder, "meta.conf")
        with open(conf, "w") as f:
            f.write("port=0\nhttpport=0\nstatefile=\n" + "".join(s + "\n" for s in settings))
        self.out = os.path.join(self.folder, "meta.out")
        env = {k: v for k, v in os.environ.items() if k not in ("STATE_DIRECTORY", "NOTIFY_SOCKET")}

        def prepare():
            die_with_parent()
            if descriptors:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        with open(self.out, "wb") as out:
            self.child = subprocess.Popen([path, conf], stdout=out, stderr=subprocess.STDOUT,
                                          stdin=subprocess.DEVNULL, env=env, cwd=self.folder, preexec_fn=prepare)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            m = re.search(r"UDP port (\d+), TCP port (\d+)", self.output())
            if m:
                self.udp, self.http = int(m.group(1)), int(m.group(2))
                return
            if self.child.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise Failure("tessarin-meta did not start:\n" + self.output())

    def output(self):
        try:
            with open(self.out, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.child.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        stop_all([self.child])
        shutil.rmtree(self.folder, ignore_errors=True)


# ---------------------------------------------------------------------------
# Clients


def ask(port, path, source, timeout=1.0, headers=None):
    """The status of one GET on a fresh connection, or None without an
    answer within `timeout`."""
    c = http.client.HTTPConnection(TARGET, port, timeout=timeout, source_address=(source, 0))
    try:
        c.request("GET", path, headers=headers or {})
        r = c.getresponse()
        r.read()
        return r.status
    except (OSError, http.client.HTTPException):
        return None
    finally:
        c.close()


def honest_reads(port, source, count, pause=0.1):
    """How many of `count` reads of /servers.json got 200, and got any
    answer, within 1 s each."""
    ok = answered = 0
    for i in range(count):
        status = ask(port, "/servers.json", source)
        ok += status == 200
        answered += status is not None
        time.sleep(pause)
    return ok, answered


class swarm:
    """Attackers' connections of one kind, each opened again once gone, on
    one thread; bounded by `most` connections opened and by stop()."""

    REQUESTS = {
        "slow": b"GET / HTTP/1.1\r\nHost: x\r\n",
        "idle": b"GET /servers.json HTTP/1.1\r\nHost: x\r\n\r\n",
        "events": b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "silent": b"",
    }

    def __init__(self, port, kind, sources, per_source, most=50000, reopen=True):
        self.port, self.kind, self.reopen, self.most = port, kind, reopen, most
        self.slots = [s for s in sources for i in range(per_source)]
        self.opened = 0
        self.held = 0
        self.selector = selectors.DefaultSelector()
        self.halt = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def open(self, source):
        if self.opened >= self.most:
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((source, 0))
            s.connect_ex((TARGET, self.port))
        except OSError:
            s.close()
            return
        self.opened += 1
        self.selector.register(s, selectors.EVENT_WRITE, [source, False])

    def run(self):
        for source in self.slots:
            self.open(source)
        request = self.REQUESTS[self.kind]
        while not self.halt.is_set():
            for key, events in self.selector.select(0.05):
                s, (source, connected) = key.fileobj, key.data
                gone = False
                if not connected:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        gone = True
                    else:
                        key.data[1] = True
                        self.held += 1
                        try:
                            if request:
                                s.send(request)
                        except OSError:
                            gone = True
                        if not gone:
                            self.selector.modify(s, selectors.EVENT_READ, key.data)
                else:
                    try:
                        gone = s.recv(65536) == b""
                    except BlockingIOError:
                        pass
                    except OSError:
                        gone = True
                if gone:
                    if key.data[1]:
                        self.held -= 1
                    self.selector.unregister(s)
                    s.close()
                    if self.reopen:
                        time.sleep(0.001)
                        self.open(source)

    def stop(self):
        self.halt.set()
        self.thread.join(5)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def metric(port, name):
    c = http.client.HTTPConnection(TARGET, port, timeout=2, source_address=("127.0.0.1", 0))
    try:
        c.request("GET", "/metrics")
        for line in c.getresponse().read().decode().splitlines():
            if line.startswith(name + " "):
                return int(line.split()[1])
    except (OSError, http.client.HTTPException, ValueError):
        return None
    finally:
        c.close()
    return None


# ---------------------------------------------------------------------------
# The attacks


def exhaustion(meta, kind, prefixes, per_source, reads, settle):
    """One kind of attack: the honest readers' figures while it holds."""
    attack = swarm(meta.http, kind, [attacker(p) for p in range(prefixes)], per_source).start()
    try:
        time.sleep(settle)
        held = attack.held
        honest = honest_reads(meta.http, HONEST, reads)
        inside = honest_reads(meta.http, INSIDE, max(5, reads // 4))
        metrics = [ask(meta.http, "/metrics", "127.0.0.1") for i in range(3)]
        return {"honest": honest, "inside": inside, "metrics": metrics, "held": held, "reads": reads,
                "opened": attack.opened}
    finally:
        attack.stop()


def descriptor_limit(meta_path, connections, descriptors, settings):
    meta = meta_program(meta_path, settings, descriptors=descriptors)
    try:
        sources = [attacker(p) for p in range((connections + 14) // 15)]
        attack = swarm(meta.http, "silent", sources, 15, most=connections, reopen=False).start()
        try:
            time.sleep(2.5)
            before = meta.cpu_seconds()
            started = time.monotonic()
            answers = []
            while time.monotonic() - started < 3:
                answers.append(ask(meta.http, "/servers.json", HONEST))
                time.sleep(0.2)
            time.sleep(max(0.0, 3 - (time.monotonic() - started)))
            cpu = meta.cpu_seconds() - before
            return {"answers": answers, "cpu": cpu, "seconds": time.monotonic() - started}
        finally:
            attack.stop()
    finally:
        meta.stop()


class made_up_list:
    """Game servers that answer the metaserver's challenges, with a player
    count that changes every second: the list changes every second."""

    FIELDS = "1 0 5 %d 1 \x011.3.2\x01%s\x01"

    def __init__(self, meta_udp, per_host):
        self.meta = (TARGET, meta_udp)
        self.sockets = []
        for h in LIST_HOSTS:
            for i in range(per_host):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((h, 9000 + i))
                s.setblocking(False)
                self.sockets.append(s)
        self.halt = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def fields(self, s):
        players = int(time.monotonic()) % 8
        host, port = s.getsockname()
        return (self.FIELDS % (players, ("Made-up %s:%d " % (host, port)).ljust(49, "x"))).encode()

    def run(self):
        selector = selectors.DefaultSelector()
        for s in self.sockets:
            selector.register(s, selectors.EVENT_READ)
        announced = 0.0
        while not self.halt.is_set():
            if time.monotonic() - announced > 1:
                announced = time.monotonic()
                for s in self.sockets:
                    try:
                        s.sendto(b"LISTME " + self.fields(s) + b"\x00", self.meta)
                    except OSError:
                        pass
            for key, events in selector.select(0.05):
                s = key.fileobj
                try:
                    data, source = s.recvfrom(2048)
                except OSError:
                    continue
                if data.startswith(b"LISTCHALLENGE "):
                    token = data[len(b"LISTCHALLENGE "):].split(b"\x00")[0].split(b" ")[0]
                    s.sendto(b"LISTRESPONSE " + token + b" " + self.fields(s) + b"\x00", source)
        selector.close()

    def stop(self):
        self.halt.set()
        self.thread.join(5)
        for s in self.sockets:
            s.close()


def send_queues(port, sources):
    """Send-Q of each of the metaserver's connections to `sources`."""
    out = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :%d )" % port],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    queues = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[3].rsplit(":", 1)[0] in sources:
            queues[parts[3]] = int(parts[1])
    return queues


def never_reading(port, source, request, count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # a reader that takes nothing
    s.bind((source, 0))
    s.settimeout(2)
    s.connect((TARGET, port))
    s.setblocking(False)
    data = request * count
    try:
        s.send(data)
    except OSError:
        pass
    return s


def send_queue(meta, streams, pipeliners, seconds, sample_at):
    """The kernel's queue per connection that never reads, and when each is closed."""
    fake = made_up_list(meta.udp, per_host=20)
    held = []
    try:
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and len(ask_list(meta.http)) < 150:
            time.sleep(0.5)
        listed = len(ask_list(meta.http))
        stream_sources = [attacker(p) for p in range(0, (streams + 15) // 16)]
        pipe_sources = [attacker(p) for p in range(60, 60 + (pipeliners + 15) // 16)]
        for i in range(streams):
            held.append(never_reading(meta.http, stream_sources[i // 16],
                                      b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1))
        for i in range(pipeliners):
            held.append(never_reading(meta.http, pipe_sources[i // 16], b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1000))
        started = time.monotonic()
        most = {"streams": 0, "pipeliners": 0}
        closed = {"streams": None, "pipeliners": None}
        sampled = {}
        while time.monotonic() - started < seconds:
            now = time.monotonic() - started
            for name, sources, count in (("streams", stream_sources, streams), ("pipeliners", pipe_sources,
                                                                                 pipeliners)):
                q = send_queues(meta.http, set(sources))
                most[name] = max([most[name]] + list(q.values()))
                if not q and closed[name] is None:
                    closed[name] = now
                if now >= sample_at and name not in sampled:
                    sampled[name] = (sum(q.values()), len(q))
            if all(v is not None for v in closed.values()) and len(sampled) == 2:
                break
            time.sleep(0.5)
        return {"most": most, "closed": closed, "listed": listed, "sampled": sampled}
    finally:
        for s in held:
            s.close()
        fake.stop()


def ask_list(port):
    c = http.client.HTTPConnection(TARGET, port, timeout=2, source_address=(HONEST, 0))
    try:
        c.request("GET", "/servers.json")
        return json.loads(c.getresponse().read())["servers"]
    except (OSError, http.client.HTTPException, ValueError, KeyError):
        return []
    finally:
        c.close()


def forwarded(meta):
    """Through the proxy: what a client's own X-Forwarded-For line gets."""
    def request(conn, path, forwarded_lines):
        text = "GET %s HTTP/1.1\r\nHost: x\r\n" % path + "".join("X-Forwarded-For: %s\r\n" % f for f in
                                                               forwarded_lines) + "\r\n"
        conn.sendall(text.encode())
        conn.settimeout(2)
        got = b""
        try:
            while b"\r\n\r\n" not in got:
                part = conn.recv(4096)
                if not part:
                    break
                got += part
        except OSError:
            pass
        m = re.match(rb"HTTP/1.1 (\d+)", got)
        return int(m.group(1)) if m else None

    def connection():
        c = socket.create_connection((TARGET, meta.http), timeout=2, source_address=(PROXY, 0))
        return c

    result = {}
    c = connection()
    result["metrics"] = request(c, "/metrics", [OPERATOR_FROM_AFAR, CLIENT_BEHIND_PROXY])
    c.close()
    for name, lines in (("forged_first", lambda i: ["203.0.113.%d" % (i + 1), CLIENT_BEHIND_PROXY]),
                        ("no_header", lambda i: [])):
        held = [connection() for i in range(17)]
        result[name] = [request(c, "/servers.json", lines(i)) for i, c in enumerate(held)]
        for c in held:
            c.close()
        time.sleep(0.3)
    return result


# ---------------------------------------------------------------------------
# Checks

# connectionsperprefix keeps its default, 64 (a program before it knew none).
SCALED = ["maxconnections=200", "connectionsperaddress=16"]
PREFIXES = 13  # 13 x 16 = 208 connections, more than 200 places


def check_exhaustion(kind):
    def check(meta_path):
        meta = meta_program(meta_path, SCALED)
        try:
            r = exhaustion(meta, kind, PREFIXES, 16, reads=20, settle=3)
        finally:
            meta.stop()
        ok, answered = r["honest"]
        said = ("%s: honest 200 %d/%d (answered %d), inside an attacker's /24 200 %d/%d, /metrics %s, "
                "attackers held %d" % (kind, ok, r["reads"], answered, r["inside"][0], max(5, r["reads"] // 4),
                                       r["metrics"], r["held"]))
        if ok < 0.9 * r["reads"] or 200 not in r["metrics"]:
            raise Failure(said)
        return said
    return check


def check_descriptors(meta_path):
    r = descriptor_limit(meta_path, 300, 64, SCALED)
    said = "honest answers %s, processor %.2f s over %.1f s" % (r["answers"], r["cpu"], r["seconds"])
    if any(a not in (200, 503) for a in r["answers"]) or r["cpu"] >= 0.5:
        raise Failure(said)
    return said


def check_sendqueue(meta_path):
    meta = meta_program(meta_path, SCALED + ["pinginterval=500"])
    try:
        r = send_queue(meta, streams=20, pipeliners=20, seconds=20, sample_at=4)
    finally:
        meta.stop()
    said = ("listed %d; largest Send-Q streams %d, pipeliners %d bytes; all closed after streams %s, "
            "pipeliners %s s" % (r["listed"], r["most"]["streams"], r["most"]["pipeliners"], r["closed"]["streams"],
                                 r["closed"]["pipeliners"]))
    bound = 160 * 1024
    for name in ("streams", "pipeliners"):
        if r["most"][name] > bound or r["closed"][name] is None or r["closed"][name] > 20:
            raise Failure(said)
    return said


def check_forwarded(meta_path):
    meta = meta_program(meta_path, SCALED + ["trustedproxy=" + PROXY, "metricsfrom=" + OPERATOR_FROM_AFAR])
    try:
        r = forwarded(meta)
    finally:
        meta.stop()
    said = ("/metrics with the client's own line naming metricsfrom: %s; 17 connections whose first line "
            "differs, last the same: %s; 17 with no line: %s" % (r["metrics"], r["forged_first"], r["no_header"]))
    expected = [200] * 16 + [503]
    if r["metrics"] != 403 or r["forged_first"] != expected or r["no_header"] != expected:
        raise Failure(said)
    return said


CASES = {
    "descriptors": check_descriptors,
    "slow": check_exhaustion("slow"),
    "idle": check_exhaustion("idle"),
    "events": check_exhaustion("events"),
    "sendqueue": check_sendqueue,
    "forwarded": check_forwarded,
}


def figures(meta_path):
    for kind in ("slow", "idle", "events"):
        meta = meta_program(meta_path, [])
        try:
            r = exhaustion(meta, kind, 125, 16, reads=100, settle=5)
        finally:
            meta.stop()
        print("125 addresses x 16 %s connections (%d held, %d opened): honest reader in its own /24 got 200 for "
              "%d of %d (any answer %d), inside an attacker's /24 200 for %d of %d; /metrics from loopback: %s"
              % (kind, r["held"], r["opened"], r["honest"][0], r["reads"], r["honest"][1], r["inside"][0],
                 max(5, r["reads"] // 4), r["metrics"]), flush=True)
    meta = meta_program(meta_path, [])
    try:
        r = send_queue(meta, streams=400, pipeliners=20, seconds=45, sample_at=40)
    finally:
        meta.stop()
    total, count = r["sampled"].get("streams", (0, 0))
    print("400 event streams that never read (list of %d changing every second): kernel send queue after 40 s "
          "%d bytes in %d open (%.0f per stream), largest %d; all closed after %s s"
          % (r["listed"], total, count, total / count if count else 0, r["most"]["streams"], r["closed"]["streams"]),
          flush=True)
    print("20 connections pipelining 1,000 requests, never reading: largest send queue %d bytes; all closed after "
          "%s s" % (r["most"]["pipeliners"], r["closed"]["pipeliners"]), flush=True)
    r = descriptor_limit(meta_path, 3000, 1024, [])
    answered = sum(a is not None for a in r["answers"])
    print("ulimit -n 1024, maxconnections 2000, 3000 silent connections: processor %.2f s over %.1f s; honest "
          "reader answered %d of %d within 1 s (%s)" % (r["cpu"], r["seconds"], answered, len(r["answers"]),
                                                        r["answers"]), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("meta")
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--figures", action="store_true")
    args = parser.parse_args()
    args.meta = os.path.abspath(args.meta)
    if not os.access(args.meta, os.X_OK):
        print("FAIL: %s is not an executable program" % args.meta)
        return 1
    enter_network_namespace(NAMESPACE_MARK, ["ip", "ss"])
    raise_own_descriptors()
    try:
        build_network(300 if args.figures else 64)
        if args.figures:
            figures(args.meta)
            return 0
        failed = 0
        for name in args.case or sorted(CASES):
            started = time.monotonic()
            try:
                said = CASES[name](args.meta)
            except Failure as e:
                print("FAIL %s (%.1f s): %s" % (name, time.monotonic() - started, e), flush=True)
                failed += 1
                continue
            print("PASS %s (%.1f s): %s" % (name, time.monotonic() - started, said), flush=True)
        return 1 if failed else 0
    except Skip as e:
        print("SKIPPED: %s" % e)
        return SKIP


if __name__ == "__main__":
    sys.exit(main())
