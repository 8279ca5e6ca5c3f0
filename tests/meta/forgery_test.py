#!/usr/bin/python3
"""The list against someone who forges UDP source addresses.

The test runs in a network namespace of its own (it starts itself again
under `unshare -n`), where it gives the loopback interface the addresses of a
small network: the metaserver on 10.77.0.1, a real game server on 10.77.0.2,
an attacker's own host on 10.77.0.3, a player on 10.77.0.4 and the reader of
the list on 10.77.0.9. The forged sources (TEST-NET-1/2/3 and 198.18.0.0/15)
are routed to a black hole, so that what the metaserver sends them is lost,
as it would be on the Internet; the attacker writes its datagrams with a raw
socket, IPv4 and UDP headers of its own, and never sees an answer to them.

Cases (each starts its own tessarin-meta and tessarind, and stops them):
  answers    forged answers to the metaserver's probes (PONGs to the known
             port and a blind sweep of its ports, answers with made-up and
             replayed tokens) list no forged address; the real server is
             listed.
  spoof      an announcement forged from a listed server's own address and
             port changes nothing of its entry; its own changes still show.
  storm      a real server that starts during a storm of forged
             announcements (from many /24s, and from one) is listed within
             5 s of its start.
  amplify    what the game server sends back to datagrams forged "from" the
             metaserver's host is never more bytes than came in, and a real
             server stays listed through a flood of them.

Usage: forgery_test.py META TESSARIND [--case NAME]... [--meta-setting K=V]...
       forgery_test.py META TESSARIND --figures [--meta-setting K=V]...
--figures measures instead of asserting (longer floods, see
scripts/forgery-figures.sh) and prints one line per figure. --meta-setting
adds a line to the metaserver's configuration (for settings only some
versions know). Exits 77 (skipped) where no network namespace or raw socket
can be made."""

import argparse
import ctypes
import http.client
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from processkit import SKIP, enter_network_namespace, stop_all

NAMESPACE_MARK = "TESSARIN_FORGERY_NAMESPACE"

META_HOST = "10.77.0.1"
GAME_HOST = "10.77.0.2"
ATTACKER_HOST = "10.77.0.3"
PLAYER_HOST = "10.77.0.4"
READER_HOST = "10.77.0.9"
OWN_HOSTS = [META_HOST, GAME_HOST, ATTACKER_HOST, PLAYER_HOST, READER_HOST]
FORGED_RANGES = ["192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24", "198.18.0.0/15"]
GAME_PORT = 8550
REAL_INFOLINE = "Real duel server"
# In the test the namespace's ephemeral ports are this range, so that a blind
# sweep of all the ports the metaserver's PING socket may have stays short.
TEST_EPHEMERAL = (40000, 44999)
# Ports of the test's own sockets, outside every ephemeral range.
ATTACKER_PORT = 20001
PLAYER_PORT = 20004
# What the test forges "from" the metaserver's host to the game server, each
# from a port of its own where the test listens, so that what comes back is
# counted per datagram. The challenges carry a well-formed token: one shorter
# than any answer, one a byte shorter than the answer to it would be (93
# bytes with REAL_INFOLINE), one of the size the metaserver sends.
_TOKEN = b"0123456789abcdef" * 2 + b"0123456789ab"
FORGED_FROM_META = [
    ("PING (5 bytes)", 30001, b"PING\x00"),
    ("PING (4 bytes)", 30002, b"PING"),
    ("short LISTCHALLENGE (23 bytes)", 30003, b"LISTCHALLENGE 0123abcd\x00"),
    ("LISTCHALLENGE (92 bytes)", 30004, (b"LISTCHALLENGE " + _TOKEN + b"\x00").ljust(92, b"\x00")),
    ("LISTCHALLENGE (128 bytes)", 30005, (b"LISTCHALLENGE " + _TOKEN + b"\x00").ljust(128, b"\x00")),
]
ECHO_PORTS = {port for name, port, payload in FORGED_FROM_META}

FIELDS_FORGED = b"1 0 5 0 1 \x011.3.2\x01forged entry\x01"
ANNOUNCE_FORGED = b"LISTME " + FIELDS_FORGED + b"\x00"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


# ---------------------------------------------------------------------------
# The namespace


def build_network(ephemeral):
    """The loopback interface as a small network, the forged ranges routed
    nowhere, no reverse-path filter (the forged sources arrive where no route
    leads back to them)."""
    commands = [["ip", "link", "set", "lo", "up"]]
    commands += [["ip", "addr", "add", host + "/32", "dev", "lo"] for host in OWN_HOSTS]
    commands += [["ip", "route", "add", "blackhole", prefix] for prefix in FORGED_RANGES]
    # The game server binds every address; what it sends to the metaserver
    # would leave from the metaserver's own address, the one a local
    # destination picks. It leaves from the game server's.
    commands += [["ip", "route", "replace", "local", META_HOST, "dev", "lo", "table", "local",
                  "proto", "kernel", "scope", "host", "src", GAME_HOST]]
    for command in commands:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise Skip("%s: %s" % (" ".join(command), done.stderr.decode(errors="replace").strip()))
    settings = {"net/ipv4/conf/all/rp_filter": "0", "net/ipv4/conf/default/rp_filter": "0",
                "net/ipv4/conf/lo/rp_filter": "0"}
    if ephemeral:
        settings["net/ipv4/ip_local_port_range"] = "%d %d" % ephemeral
    for name, value in settings.items():
        try:
            with open("/proc/sys/" + name, "w") as f:
                f.write(value)
        except OSError as e:
            raise Skip("cannot set %s in the namespace: %s" % (name, e))


def ephemeral_range():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = f.read().split()
    return int(low), int(high)


class forger:
    """Writes UDP datagrams with any source: a raw socket, its own headers."""

    def __init__(self):
        try:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        except PermissionError as e:
            raise Skip("no raw socket in the namespace: %s" % e)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        self.addresses = {}
        self.sent = 0

    def packed(self, host):
        a = self.addresses.get(host)
        if a is None:
            a = self.addresses[host] = socket.inet_aton(host)
        return a

    def send(self, source, destination, payload):
        """Sends `payload` from `source` to `destination` (host, port pairs);
        the UDP checksum is left out (0), as IPv4 allows."""
        udp_length = 8 + len(payload)
        header = struct.pack("!BBHHHBBH4s4sHHHH", 0x45, 0, 20 + udp_length, 0, 0x4000, 64, socket.IPPROTO_UDP, 0,
                             self.packed(source[0]), self.packed(destination[0]), source[1], destination[1],
                             udp_length, 0)
        for attempt in range(50):
            try:
                self.sock.sendto(header + payload, (destination[0], 0))
                self.sent += 1
                return True
            except BlockingIOError:
                time.sleep(0.001)
            except OSError as e:
                if e.errno != 105:  # ENOBUFS: the queue is full for a moment
                    raise
                time.sleep(0.001)
        return False


def paced(send_one, rate, most, seconds, stop=None):
    """Calls send_one(i) `rate` times a second, at most `most` times and for
    at most `seconds`, or until `stop` is set; returns how often."""
    start = time.monotonic()
    sent = 0
    while sent < most:
        elapsed = time.monotonic() - start
        if elapsed >= seconds or (stop is not None and stop.is_set()):
            break
        due = min(most, int(elapsed * rate) + 1)
        while sent < due:
            send_one(sent)
            sent += 1
        time.sleep(0.002)
    return sent


# ---------------------------------------------------------------------------
# The programs


def die_with_parent():
    # A child that outlives the test (killed by the CTest's time-out) would
    # keep the namespace; it ends with the test.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class lab:
    """One case's programs, each stopped by its own process at the end."""

    def __init__(self, meta, tessarind, meta_settings):
        self.meta, self.tessarind, self.meta_settings = meta, tessarind, meta_settings
        self.folder = tempfile.mkdtemp(prefix="meta_forgery_")
        self.children = []
        self.udp = self.http = None

    def start(self, argv, name, env=None):
        out = open(os.path.join(self.folder, name + ".out"), "wb")
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                 cwd=self.folder, preexec_fn=die_with_parent)
        out.close()
        self.children.append(child)
        return child

    def output(self, name):
        try:
            with open(os.path.join(self.folder, name + ".out"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def start_meta(self):
        conf = os.path.join(self.folder, "meta.conf")
        with open(conf, "w") as f:
            f.write("listen=%s\nport=0\nhttpport=0\nstatefile=\n" % META_HOST)
            for setting in self.meta_settings:
                f.write(setting + "\n")
        env = {k: v for k, v in os.environ.items() if k not in ("STATE_DIRECTORY", "NOTIFY_SOCKET")}
        child = self.start([self.meta, conf], "meta", env)
        ports = wait_for(lambda: child.poll() is None and re.search(r"UDP port (\d+), TCP port (\d+)",
                                                                      self.output("meta")),
                         10, "tessarin-meta to start", lambda: self.output("meta"))
        self.udp, self.http = int(ports.group(1)), int(ports.group(2))

    def start_game_server(self):
        conf = os.path.join(self.folder, "server.conf")
        with open(conf, "w") as f:
            f.write("port=%d\ncontactmetaserver=1\ninfoline=%s\nfollowers=1\ngametime=5\ndedicated=1\nlightning=0\n"
                    % (GAME_PORT, REAL_INFOLINE))
        env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}
        env["TESSARIN_METASERVER"] = "%s:%d" % (META_HOST, self.udp)
        return self.start([self.tessarind, conf], "tessarind", env)

    def servers(self):
        """The listed servers by (address, port), or None when the list could
        not be read."""
        try:
            c = http.client.HTTPConnection(META_HOST, self.http, timeout=3, source_address=(READER_HOST, 0))
            c.request("GET", "/servers.json")
            r = c.getresponse()
            body = r.read()
            c.close()
            if r.status != 200:
                return None
            return {(s["address"], s["port"]): s for s in json.loads(body)["servers"]}
        except (OSError, ValueError, KeyError, http.client.HTTPException):
            return None

    def real_entry(self):
        servers = self.servers()
        return servers.get((GAME_HOST, GAME_PORT)) if servers else None

    def stop(self):
        stop_all(self.children)
        self.children = []
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_for(check, seconds, what, details=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out after %g s waiting for %s%s" % (seconds, what, "\n" + details() if details else ""))


def udp_socket(host, port, buffer=1 << 20):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
    s.bind((host, port))
    return s


def drain(s, seconds):
    """Every datagram that arrives on `s` within `seconds`."""
    got = []
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return got
        s.settimeout(left)
        try:
            got.append(s.recvfrom(2048))
        except socket.timeout:
            return got


def probe_port(l):
    """The metaserver's probes (PING or challenge) come from one socket; an
    attacker learns its port from one announcement from an address it owns.
    Returns the port and the probe's bytes."""
    s = udp_socket(ATTACKER_HOST, ATTACKER_PORT)
    try:
        for attempt in range(5):
            s.sendto(ANNOUNCE_FORGED, (META_HOST, l.udp))
            for data, source in drain(s, 1.0):
                if source[0] == META_HOST:
                    return source[1], data
    finally:
        s.close()
    raise Failure("no PING or challenge came to the attacker's own address within 5 s")


def token_of(probe):
    if not probe.startswith(b"LISTCHALLENGE "):
        return None
    return probe[len(b"LISTCHALLENGE "):].split(b"\x00")[0].split(b" ")[0]


def answer(token):
    return b"LISTRESPONSE " + token + b" " + FIELDS_FORGED + b"\x00"


def real_listed(l, seconds=10):
    return wait_for(l.real_entry, seconds, "the real game server to be listed",
                    lambda: l.output("meta") + l.output("tessarind"))


# ---------------------------------------------------------------------------
# The attacks; each returns its figures, and the test's check reads them.


def forged_answers(l, known, sweeps, sweep_range):
    """Forged addresses announce, then "answer" the probes they never saw."""
    l.start_meta()
    l.start_game_server()
    f = forger()
    meta = (META_HOST, l.udp)
    ping_port, probe = probe_port(l)
    target = (META_HOST, ping_port)
    groups = {
        "known": [("192.0.2.%d" % (10 + i), 5000 + i) for i in range(known)],
        "sweep": [("198.51.100.%d" % (10 + i), 6000 + i) for i in range(sweeps)],
        "token": [("203.0.113.10", 7000), ("203.0.113.11", 7001), ("203.0.113.12", 7002)],
    }
    for group in groups.values():
        for source in group:
            f.send(source, meta, ANNOUNCE_FORGED)
    time.sleep(0.3)  # the probes went out (and were lost)
    # PONGs to the port the probes come from, twice in case one is early.
    for repeat in range(2):
        for source in groups["known"]:
            f.send(source, target, b"PONG\x00")
        time.sleep(0.2)
    # Without the port: every port the system may have given the socket.
    low, high = sweep_range
    for source in groups["sweep"]:
        paced(lambda i: f.send(source, (META_HOST, low + i), b"PONG\x00"), 20000, high - low + 1, 30)
    # Answers to challenges: a made-up token; one with a fresh time and a
    # made-up code; and the token the attacker's own address was sent.
    own = token_of(probe)
    fresh = (own[:12] if own else b"%012x" % int(time.monotonic() * 1000)) + b"%032x" % random.getrandbits(128)
    tokens = [b"%044x" % random.getrandbits(176), fresh, own or b"0" * 44]
    for source, token in zip(groups["token"], tokens):
        for repeat in range(2):
            f.send(source, target, answer(token))
            f.send(source, meta, answer(token))
            time.sleep(0.1)
    real_listed(l)
    # The list a while after the last forged datagram.
    seen = set()
    deadline = time.monotonic() + 2.0
    while time.monotonic() < deadline:
        seen |= set((l.servers() or {}).keys())
        time.sleep(0.1)
    listed = {name: [s for s in group if s in seen] for name, group in groups.items()}
    return {"groups": groups, "listed": listed, "real": (GAME_HOST, GAME_PORT) in seen,
            "sweep": sweep_range, "probe": probe}


def spoofed_announcement(l):
    """An announcement forged from the listed server's own address and port."""
    l.start_meta()
    l.start_game_server()
    real = real_listed(l)
    f = forger()
    spoof = b"LISTME 0 1 9 2 0 \x011.3.2\x01Spoofed by a forger\x01\x00"
    for repeat in range(3):
        f.send((GAME_HOST, GAME_PORT), (META_HOST, l.udp), spoof)
        time.sleep(0.2)
    shown = ("description", "players", "followers", "dedicated", "lightning", "gametime")
    rewritten = None
    deadline = time.monotonic() + 2.0
    while time.monotonic() < deadline and rewritten is None:
        e = l.real_entry()
        if e is not None and any(e[k] != real[k] for k in shown):
            rewritten = e
        time.sleep(0.1)
    # The server's own change: a player joins, the count follows.
    player = udp_socket(PLAYER_HOST, PLAYER_PORT)
    player.sendto(b"CONNECT alice\x00", (GAME_HOST, GAME_PORT))
    started = time.monotonic()
    joined = None
    while time.monotonic() - started < 5 and joined is None:
        e = l.real_entry()
        if e is not None and e["players"] == 1 and e["description"] == REAL_INFOLINE:
            joined = time.monotonic() - started
        time.sleep(0.1)
    player.close()
    return {"before": real, "rewritten": rewritten, "joined": joined}


def storm_addresses(wide):
    if wide:
        # 500 addresses, two in each of 250 /24s of 198.18.0.0/15.
        return ["198.%d.%d.%d" % (18 + (p >> 8), p & 255, h) for p in range(250) for h in (10, 20)]
    return ["198.18.7.%d" % h for h in range(1, 251)]


def storm(l, wide, rate, storm_seconds, start_after, wait_after, whole):
    """Forged announcements, each from a random address of the storm's and a
    random port; a real server starts `start_after` s into it. Returns the
    seconds from its start until it was first seen listed (None: not within
    `wait_after` s after the storm); the storm ends early once the server is
    listed unless `whole`."""
    l.start_meta()
    f = forger()
    meta = (META_HOST, l.udp)
    addresses = storm_addresses(wide)
    rng = random.Random(7)
    stop = threading.Event()
    sent = [0]

    def flood():
        sent[0] = paced(lambda i: f.send((rng.choice(addresses), rng.randrange(1024, 65536)), meta, ANNOUNCE_FORGED),
                        rate, int(rate * storm_seconds), storm_seconds, stop)

    flooder = threading.Thread(target=flood)
    flooder.start()
    try:
        time.sleep(start_after)
        started = time.monotonic()
        l.start_game_server()
        listed_after = None
        while listed_after is None and time.monotonic() - started < storm_seconds - start_after + wait_after:
            if l.real_entry() is not None:
                listed_after = time.monotonic() - started
            time.sleep(0.1)
        during = flooder.is_alive()
        if whole:
            flooder.join()
    finally:
        stop.set()
        flooder.join()
    prefixes = len({a.rsplit(".", 1)[0] for a in addresses})
    what = "%d addresses over %d /24s" % (len(addresses), prefixes) if prefixes > 1 else \
        "%d addresses of a single /24" % len(addresses)
    return {"after": listed_after, "during": during and listed_after is not None, "sent": sent[0], "what": what}


def amplification(l, count, flood_seconds, flood_rate, sniff=False):
    """Datagrams forged "from" the metaserver's host to the real game server:
    what comes back, per byte; then a flood of them while it is listed."""
    l.start_meta()
    l.start_game_server()
    real_listed(l)
    f = forger()
    game = (GAME_HOST, GAME_PORT)
    ratios = {}
    total_in = total_out = 0
    for kind, port, payload in FORGED_FROM_META:
        listener = udp_socket(META_HOST, port)
        before = f.sent
        paced(lambda i: f.send((META_HOST, port), game, payload), 1000, count, 10)
        forged = (f.sent - before) * len(payload)
        back = sum(len(d) for d, source in drain(listener, 0.5))
        listener.close()
        ratios[kind] = (back, forged)
        total_in += forged
        total_out += back
    ratios["all"] = (total_out, total_in)

    # A flood of PINGs "from" the metaserver's host while it is listed.
    pings = [(port, payload) for kind, port, payload in FORGED_FROM_META if payload.startswith(b"PING")]
    listeners = [udp_socket(META_HOST, port, 4 << 20) for port, payload in pings]
    sniffer = probe_counter(l) if sniff else None
    stop = threading.Event()
    flooded = [0]

    def flood():
        flooded[0] = paced(lambda i: f.send((META_HOST, pings[i % 2][0]), game, pings[i % 2][1]),
                           flood_rate, int(flood_rate * flood_seconds), flood_seconds, stop)

    def empty():
        while not stop.is_set():
            for s in listeners:
                s.setblocking(False)
                try:
                    while True:
                        s.recv(64)
                except BlockingIOError:
                    pass
            time.sleep(0.05)

    flooder = threading.Thread(target=flood)
    emptier = threading.Thread(target=empty)
    flooder.start()
    emptier.start()
    unlisted_polls = polls = 0
    try:
        while flooder.is_alive():
            polls += 1
            if l.real_entry() is None:
                unlisted_polls += 1
            time.sleep(0.2)
    finally:
        stop.set()
        flooder.join()
        emptier.join()
        for s in listeners:
            s.close()
    probes = sniffer.stop() if sniffer else None
    return {"ratios": ratios, "polls": polls, "unlisted": unlisted_polls, "flooded": flooded[0], "probes": probes}


class probe_counter:
    """Counts, on the loopback interface, the metaserver's probes to the real
    game server and the game server's answers to them (whatever the
    protocol: PING and PONG, or challenge and answer)."""

    def __init__(self, l):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0003))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.meta, self.game = socket.inet_aton(META_HOST), socket.inet_aton(GAME_HOST)
        self.test_ports = ECHO_PORTS
        self.probes = self.answers = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            try:
                packet, address = self.sock.recvfrom(256)
            except socket.timeout:
                continue
            if address[2] != socket.PACKET_HOST or len(packet) < 28 or packet[9] != socket.IPPROTO_UDP:
                continue
            header = (packet[0] & 15) * 4
            sport, dport = struct.unpack("!HH", packet[header:header + 4])
            source, destination = packet[12:16], packet[16:20]
            if source == self.meta and destination == self.game and dport == GAME_PORT and \
                    sport not in self.test_ports:
                self.probes += 1
            elif source == self.game and destination == self.meta and sport == GAME_PORT and \
                    dport not in self.test_ports:
                self.answers += 1

    def stop(self):
        self.done.set()
        self.thread.join()
        self.sock.close()
        return self.probes, self.answers


# ---------------------------------------------------------------------------
# The test's cases


def check_answers(run):
    r = run(lambda l: forged_answers(l, known=3, sweeps=1, sweep_range=ephemeral_range()))
    forged = [s for group in r["listed"].values() for s in group]
    if forged:
        raise Failure("forged addresses were listed: %s" % ", ".join("%s:%d" % s for s in forged))
    if not r["real"]:
        raise Failure("the real game server was not listed")
    return "no forged answer listed an address (PONGs to the known port and a sweep of %d-%d, made-up and " \
           "replayed tokens); the real server is listed" % r["sweep"]


def check_spoof(run):
    r = run(spoofed_announcement)
    if r["rewritten"] is not None:
        e = r["rewritten"]
        raise Failure("a forged announcement rewrote the entry: description %r, %d players, followers %s"
                      % (e["description"], e["players"], e["followers"]))
    if r["joined"] is None:
        raise Failure("the real server's player did not show within 5 s")
    return "the forged announcement changed nothing; the server's own player showed after %.1f s" % r["joined"]


def check_storm(run):
    lines, late = [], []
    for wide in (True, False):
        r = run(lambda l: storm(l, wide, rate=3000, storm_seconds=6.5, start_after=1.5, wait_after=0, whole=False))
        if r["after"] is None or r["after"] > 5 or not r["during"]:
            late.append("storm from %s: the real server was not listed within 5 s of its start (%d forged "
                        "announcements sent)" % (r["what"], r["sent"]))
        else:
            lines.append("%s: listed %.1f s after its start" % (r["what"], r["after"]))
    if late:
        raise Failure("; ".join(late))
    return "storms of 3000 forged announcements a second; " + "; ".join(lines)


def check_amplify(run):
    r = run(lambda l: amplification(l, count=400, flood_seconds=5, flood_rate=2000))
    for kind, (back, forged) in r["ratios"].items():
        if back > forged:
            raise Failure("%s forged from the metaserver's host: %d bytes sent back for %d forged"
                          % (kind, back, forged))
    if r["unlisted"]:
        raise Failure("the real server was missing from %d of %d reads of the list during %d forged PINGs"
                      % (r["unlisted"], r["polls"], r["flooded"]))
    return "never more bytes back than forged (%s); listed through %d forged PINGs" % (
        ", ".join("%s %d/%d" % (k, b, f) for k, (b, f) in r["ratios"].items()), r["flooded"])


CASES = {"answers": check_answers, "spoof": check_spoof, "storm": check_storm, "amplify": check_amplify}


# ---------------------------------------------------------------------------
# Figures


def figures(run):
    r = run(lambda l: forged_answers(l, known=20, sweeps=3, sweep_range=ephemeral_range()))
    for name, text in (("known", "PONGs to the known PING port"),
                       ("sweep", "a blind sweep of PONGs over ports %d-%d" % r["sweep"]),
                       ("token", "LISTRESPONSEs with made-up or replayed tokens")):
        print("forged entries listed by %s: %d of %d" % (text, len(r["listed"][name]), len(r["groups"][name])),
              flush=True)
    r = run(spoofed_announcement)
    print("entry rewritten by a spoofed announcement: %s" % ("yes" if r["rewritten"] is not None else "no"),
          flush=True)
    for wide in (True, False):
        r = run(lambda l: storm(l, wide, rate=3000, storm_seconds=30, start_after=8, wait_after=15, whole=True))
        what = r["what"]
        if r["after"] is None:
            result = "not listed within 37 s of its start"
        else:
            result = "%.1f s%s" % (r["after"], "" if r["during"] else " (after the storm ended)")
        print("seconds until listed, server started 8 s into a 30 s storm of 3000 forged announcements a second "
              "from %s: %s (%d sent)" % (what, result, r["sent"]), flush=True)
    r = run(lambda l: amplification(l, count=1000, flood_seconds=60, flood_rate=2000, sniff=True))
    print("bytes sent back per byte forged from the metaserver's host: %s" % ", ".join(
        "%s %.2f (%d/%d)" % (k, b / f if f else 0, b, f) for k, (b, f) in r["ratios"].items()), flush=True)
    probes, answers = r["probes"]
    print("real listed server still listed through 60 s of forged PINGs from the metaserver's host: %s "
          "(missing from %d of %d reads; %d forged; the metaserver probed it %d times, %d answers came back)"
          % ("yes" if r["unlisted"] == 0 else "no", r["unlisted"], r["polls"], r["flooded"], probes, answers),
          flush=True)


# ---------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("meta")
    parser.add_argument("tessarind")
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--figures", action="store_true")
    parser.add_argument("--meta-setting", action="append", default=[])
    args = parser.parse_args()
    # The programs run in folders of their own.
    args.meta, args.tessarind = os.path.abspath(args.meta), os.path.abspath(args.tessarind)
    for program in (args.meta, args.tessarind):
        if not os.access(program, os.X_OK):
            print("FAIL: %s is not an executable program" % program)
            return 1
    enter_network_namespace(NAMESPACE_MARK, ["ip"])
    try:
        build_network(None if args.figures else TEST_EPHEMERAL)
        forger()  # a raw socket can be made, or the test skips

        def run(measure):
            # Each measure on programs of its own, stopped after it.
            l = lab(args.meta, args.tessarind, args.meta_setting)
            try:
                return measure(l)
            finally:
                l.stop()

        if args.figures:
            figures(run)
            return 0
        failed = 0
        for name in args.case or sorted(CASES):
            started = time.monotonic()
            try:
                said = CASES[name](run)
            except Failure as e:
                print("FAIL %s (%.1f s): %s" % (name, time.monotonic() - started, e), flush=True)
                failed += 1
                continue
            print("PASS %s (%.1f s): %s" % (name, time.monotonic() - started, said), flush=True)
        return 1 if failed else 0
    except Skip as e:
        print("SKIPPED: %s" % e)
        return SKIP
    except Failure as e:
        print("FAIL: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
