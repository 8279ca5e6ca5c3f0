#!/usr/bin/python3
"""Which matches the running metaserver follows for their recording, and what
it does when its disk fails, against the real programs: tessarin-meta with a
history and `recordall=1`, real tessarind servers, each with two players who
never move (so that the list shows two players; their games last minutes),
or a tessarin-bot and one who never moves where games must end (in
seconds), real UDP and HTTP on 127.0.0.1 and a viewer on the live socket.

Cases:
  caps        maxrecorded=2 and three matches to record: exactly two are
              followed for their recording, and stay the only ones. With
              maxfollowed=1 and followsperaddress=1, a viewer is served on
              a recorded match and, at the same time, another from the
              same address on the third match; once they have gone, the
              third match is not kept on beyond the recordings' cap.
  fullserver  a server whose ten follower slots are all taken answers the
              recording's follow "We're full": the metaserver says the
              recording is paused for a minute and does not ask again
              within the next list updates, while another server's match
              is recorded.
  never       servers named by norecord= (at an address of their own, in a
              network namespace the test makes) and servers with
              followers=0 are never followed for a recording, while a third
              one in the same run is.
  readonly    the history on a folder mounted read-only (in a mount
  fulldisk    namespace the test makes), or on a small tmpfs filled up: the
              metaserver says so in an event line and in /metrics, no game
              is stored, and /servers.json, / and a live watch socket keep
              working.
The namespace cases exit 77 with a line "SKIPPED: ..." where none can be
made.

Usage: recording_caps_test.py META TESSARIND BOT --case NAME"""

import argparse
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from processkit import fail, free_udp_port, skip, start_logged, stop_all, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
# Short games: a player who never moves loses in about ten seconds.
SERVER_SETTINGS = "gametime=1\ntimeout=2000\ncontactmetaserver=1\n"
# The address of a second host, in the network namespace of the case
# "never" only: a server that announces itself to the metaserver there is
# listed from it.
OTHER_HOST = "198.51.100.7"

parser = argparse.ArgumentParser()
parser.add_argument("meta")
parser.add_argument("tessarind")
parser.add_argument("bot")
parser.add_argument("--case", required=True)
args = parser.parse_args()

try:
    import websocket  # Debian's python3-websocket
except ImportError:
    skip("python3-websocket is not installed")


# Set in the namespaces the test makes: the folder is the first run's, which
# removes it once the namespaces and their mounts are gone.
IN_NAMESPACES = "TESSARIN_CAPS_FOLDER" in os.environ


def enter_namespaces(flags, then):
    """Runs this script again under `unshare FLAGS` (as root; else also in a
    user namespace of its own), and `then` inside it before the case; or
    skips with a line that says why."""
    if IN_NAMESPACES:
        then()
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("unshare (util-linux) is not installed")
    flags = flags if os.geteuid() == 0 else ["-r"] + flags
    probe = subprocess.run([unshare] + flags + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip("cannot make a namespace (unshare %s: %s)" %
             (" ".join(flags), probe.stderr.decode(errors="replace").strip()))
    sys.stdout.flush()
    # The child's exit status is the test's (77 when it skips). Its programs
    # are in its process group: stopped with it if it overruns.
    child = subprocess.Popen([unshare] + flags + [sys.executable] + sys.argv,
                             env=dict(os.environ, TESSARIN_CAPS_FOLDER=folder), start_new_session=True)
    try:
        status = child.wait(timeout=100)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, 9)
        child.wait()
        fail("the run in the namespaces did not end within 100 s")
    sys.exit(status)


def run(argv):
    if shutil.which(argv[0]) is None:
        skip(argv[0] + " is not installed")
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
    if done.returncode != 0:
        skip("%s: %s" % (" ".join(argv), done.stdout.decode(errors="replace").strip()))


folder = os.environ.get("TESSARIN_CAPS_FOLDER") or tempfile.mkdtemp(prefix="recording_caps_")
children = []


def start(argv, name, env=None):
    return start_logged(argv, os.path.join(folder, name + ".out"), children, env)


def said(name):
    with open(os.path.join(folder, name + ".out"), errors="replace") as f:
        return f.read()


class metaserver:
    def __init__(self, settings, udp_port=0, listen="127.0.0.1"):
        conf = os.path.join(folder, "meta.conf")
        with open(conf, "w") as f:
            f.write("listen=%s\nport=%d\nhttpport=0\npinginterval=300\n%s" % (listen, udp_port, settings))
        env = dict(os.environ, TESSARIN_LOG="events")
        env.pop("STATE_DIRECTORY", None)
        self.process = start([args.meta, conf], "meta", env)

        def started():
            if self.process.poll() is not None:
                fail("tessarin-meta stopped: %r" % said("meta")[-600:])
            return re.search(r"UDP port (\d+), TCP port (\d+)", said("meta"))
        ports = wait_for(started, 15, "tessarin-meta")
        self.udp, self.http = int(ports.group(1)), int(ports.group(2))

    def stop(self):
        """Stops it as an operator does: it ends cleanly (under the sanitizers,
        with nothing to report)."""
        self.process.terminate()
        try:
            status = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            fail("tessarin-meta did not stop within 15 s of SIGTERM")
        if status != 0 or "Sanitizer" in said("meta"):
            fail("tessarin-meta ended with status %d: %r" % (status, said("meta")[-600:]))

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.http, timeout=10)
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def metric(self, name):
        status, body = self.get("/metrics")
        if status != 200:
            fail("/metrics: %d" % status)
        m = re.search(r"^%s (\d+)$" % re.escape(name), body.decode(), re.M)
        if not m:
            fail("/metrics has no %s" % name)
        return int(m.group(1))

    def listed(self):
        status, body = self.get("/servers.json")
        if status != 200:
            fail("/servers.json: %d" % status)
        return {(s["address"], s["port"]): s for s in json.loads(body)["servers"]}

    def followed_for_recording(self, where):
        return said("meta").count("match followed for its recording: %s\n" % where)


def start_game_server(name, meta_at, settings=""):
    port = free_udp_port()
    conf = os.path.join(folder, name + ".conf")
    with open(conf, "w") as f:
        f.write("port=%d\ninfoline=%s\nfollowers=1\n%s%s" % (port, name, SERVER_SETTINGS, settings))
    start([args.tessarind, conf], name, dict(os.environ, TESSARIN_METASERVER=meta_at, TESSARIN_LOG="events"))
    # A player says CONNECT once: the port must be open first.
    wait_for(lambda: "Started listening port %d." % port in said(name), 15, name + " listening")
    return port


def seat_two_players(name, port):
    return [start([sys.executable, os.path.join(HERE, "idle_player.py"), str(port), nick], name + "-" + nick)
            for nick in ("idle", "still")]


def followers_joined(name):
    return len(re.findall(r"follower \d+ joined: ", said(name)))


def viewer(meta, where):
    """A viewer on the live socket: its first picture, and the socket."""
    try:
        ws = websocket.create_connection("ws://127.0.0.1:%d/watch/%s" % (meta.http, where), timeout=10)
        return ws, json.loads(ws.recv())
    except (OSError, websocket.WebSocketException) as e:
        fail("the live socket of %s: %r" % (where, e))


def served(ws, first, where):
    """The viewer is shown the match: not refused, and the follow gets in."""
    message = first
    deadline = time.monotonic() + 10
    while message.get("status", {}).get("state") != "following":
        if message.get("status", {}).get("state") == "refused":
            fail("the viewer on %s was refused: %r" % (where, message["status"]))
        if time.monotonic() > deadline:
            fail("the viewer on %s was never shown the match" % where)
        try:
            message = json.loads(ws.recv())
        except (OSError, websocket.WebSocketException) as e:
            fail("the live socket of %s: %r" % (where, e))


def hold_for(seconds, check):
    """check() every 0.2 s for `seconds`: it fails the test itself."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check()
        time.sleep(0.2)


def case_caps():
    meta = metaserver("historyfile=%s/history.sqlite\nrecordall=1\nmaxrecorded=2\nmaxfollowed=1\n"
                      "followsperaddress=1\nwatchlinger=1\n" % folder)
    names = ["one", "two", "three"]
    ports = {}
    for name in names:
        ports[name] = start_game_server(name, "127.0.0.1:%d" % meta.udp)
        seat_two_players(name, ports[name])
    where = {name: "127.0.0.1:%d" % ports[name] for name in names}
    wait_for(lambda: all(meta.listed().get(("127.0.0.1", ports[n]), {}).get("players") == 2 for n in names), 15,
             "the three matches listed with two players")
    wait_for(lambda: meta.metric("tessarin_meta_recordings") == 2, 10, "two recordings in progress")

    def two_recordings():
        recorded = [n for n in names if meta.followed_for_recording(where[n])]
        if len(recorded) != 2 or any(meta.followed_for_recording(where[n]) != 1 for n in recorded):
            fail("followed for their recording: %r" % {n: meta.followed_for_recording(where[n]) for n in names})
        if meta.metric("tessarin_meta_recordings") != 2:
            fail("recordings in progress: %d" % meta.metric("tessarin_meta_recordings"))
        return recorded
    # Through a few of the recordings' rounds (every 2 s): the cap holds.
    hold_for(5, two_recordings)
    recorded = two_recordings()
    if sorted(n for n in names if followers_joined(n)) != sorted(recorded):
        fail("the servers that let a follower in: %r, recorded: %r" % ([n for n in names if followers_joined(n)],
                                                                        recorded))
    print("recorded: %s" % ", ".join(where[n] for n in recorded))

    # The one viewer's place, and the one match followed for an address
    # alone, are free: recordings take neither. A viewer on a recorded match
    # joins its follow; then one from the same address on the third match
    # takes the place, and both are served at once.
    other = [n for n in names if n not in recorded][0]
    on_recorded, first = viewer(meta, where[recorded[0]])
    served(on_recorded, first, where[recorded[0]])
    on_other, first = viewer(meta, where[other])
    served(on_other, first, where[other])
    for reason in ("viewer_caps", "follows_per_address"):
        if meta.metric("tessarin_meta_live_refused_total{reason=\"%s\"}" % reason) != 0:
            fail("a viewer was refused (%s)" % reason)
    print("viewers served on %s (recorded) and %s" % (where[recorded[0]], where[other]))
    on_other.close()
    on_recorded.close()

    # The third match, no longer watched, is followed for its recording
    # alone only within the cap: it lingers out as any unwatched match.
    def at_most_two():
        if meta.metric("tessarin_meta_recordings") > 2:
            fail("%d recordings in progress with maxrecorded=2" % meta.metric("tessarin_meta_recordings"))
    left = "match left: %s (nobody watched it for 1 s)" % where[other]
    deadline = time.monotonic() + 10
    while left not in said("meta"):
        at_most_two()
        if time.monotonic() > deadline:
            fail("the third match was kept followed after its viewer left")
        time.sleep(0.2)
    hold_for(4, at_most_two)
    if meta.followed_for_recording(where[other]):
        fail("the third match was followed for its recording beyond the cap")
    # The recorded match that was watched is still recorded.
    two_recordings()
    return meta


def case_fullserver():
    # The full server gets its players and its ten followers before the
    # metaserver listens: it is listed only when a player comes again, with
    # every follower slot taken.
    # The metaserver's port is held until it starts, so that none of the
    # sockets opened meanwhile takes it.
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("127.0.0.1", 0))
    meta_udp = held.getsockname()[1]
    full = start_game_server("full", "127.0.0.1:%d" % meta_udp)
    players = seat_two_players("full", full)
    slots = follower_slots(full)
    held.close()
    meta = metaserver("historyfile=%s/history.sqlite\nrecordall=1\n" % folder, udp_port=meta_udp)
    other = start_game_server("other", "127.0.0.1:%d" % meta.udp)
    seat_two_players("other", other)
    # One player goes (timed out) and comes back: two announcements.
    players[1].kill()
    wait_for(lambda: re.search(r"player \d left: still", said("full")), 10, "the player's time-out")
    start([sys.executable, os.path.join(HERE, "idle_player.py"), str(full), "back"], "full-back")
    wait_for(lambda: meta.listed().get(("127.0.0.1", full), {}).get("players") == 2, 10, "the full server listed")
    at = "127.0.0.1:%d" % full
    paused = "recording paused: %s (the server has no follower slot free; asked again in a minute)" % at
    wait_for(lambda: paused in said("meta"), 10, "the recording paused")
    wait_for(lambda: meta.followed_for_recording("127.0.0.1:%d" % other), 10, "the other server's recording")
    # Through four rounds of the recordings and the server's announcements
    # of the other match: not asked again.
    time.sleep(8)
    if meta.followed_for_recording(at) != 1 or said("meta").count(paused) != 1:
        fail("the full server was asked %d times and paused %d times" % (meta.followed_for_recording(at),
                                                                        said("meta").count(paused)))
    if slots.refused or slots.lost() or followers_joined("full") != 10:
        fail("the followers that fill the server: refused %r, %d not heard from, %d joined" %
             (slots.refused, slots.lost(), followers_joined("full")))
    if meta.metric("tessarin_meta_recordings") != 1:
        fail("recordings in progress: %d" % meta.metric("tessarin_meta_recordings"))
    slots.close()
    return meta


class follower_slots:
    """Ten followers of a server, which take every follower slot it has, and
    answer its pings (a follower that does not is timed out)."""

    def __init__(self, port):
        self.server = ("127.0.0.1", port)
        self.sockets = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(10)]
        self.heard = {}
        self.refused = []
        self.accepted = set()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.keep, daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 15
        while len(self.accepted) < 10:
            if time.monotonic() > deadline:
                fail("the server let in only %d of ten followers" % len(self.accepted))
            for i, s in enumerate(self.sockets):
                if s not in self.accepted:
                    s.sendto(b"FOLLOW slot%d\0" % i, self.server)
            time.sleep(0.3)

    def keep(self):
        while not self.stopping.is_set():
            readable, _, _ = select.select(self.sockets, [], [], 0.2)
            for s in readable:
                data, sender = s.recvfrom(4096)
                if sender != self.server:
                    continue
                self.heard[s] = time.monotonic()
                text = data.split(b"\0")[0].decode("latin-1")
                if text.startswith("PING "):
                    s.sendto(b"PONG " + text[5:].encode("latin-1") + b"\0", self.server)
                elif text == "CONNECTIONACCEPTED":
                    self.accepted.add(s)
                elif text.startswith("CONNECTIONDENIED") and s in self.accepted:
                    self.refused.append(text)

    def lost(self):
        """Followers the server has not spoken to for 5 s."""
        return sum(1 for s in self.sockets if time.monotonic() - self.heard.get(s, 0) > 5)

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        for s in self.sockets:
            s.close()


def case_never():
    def second_address():
        run(["ip", "link", "set", "lo", "up"])
        run(["ip", "addr", "add", OTHER_HOST + "/32", "dev", "lo"])
    enter_namespaces(["-n"], second_address)
    meta = metaserver("historyfile=%s/history.sqlite\nrecordall=1\nnorecord=%s\n" % (folder, OTHER_HOST),
                      listen="0.0.0.0")
    servers = {
        # Announced to the metaserver at the other address, it is listed from there.
        "norecord": (OTHER_HOST, start_game_server("norecord", "%s:%d" % (OTHER_HOST, meta.udp))),
        "nofollowers": ("127.0.0.1", start_game_server("nofollowers", "127.0.0.1:%d" % meta.udp, "followers=0\n")),
        "recorded": ("127.0.0.1", start_game_server("recorded", "127.0.0.1:%d" % meta.udp)),
    }
    for name, (_, port) in servers.items():
        seat_two_players(name, port)
    wait_for(lambda: all(meta.listed().get(s, {}).get("players") == 2 for s in servers.values()), 15,
             "the three matches listed with two players")
    wait_for(lambda: followers_joined("recorded") == 1, 10, "the recorded server's follower")
    # Through three more rounds of the recordings.
    time.sleep(6)
    for name, (address, port) in servers.items():
        asked = meta.followed_for_recording("%s:%d" % (address, port))
        wanted = 1 if name == "recorded" else 0
        if asked != wanted or followers_joined(name) != wanted:
            fail("%s: followed %d times for its recording, %d followers joined" % (name, asked, followers_joined(name)))
    if meta.metric("tessarin_meta_recordings") != 1:
        fail("recordings in progress: %d" % meta.metric("tessarin_meta_recordings"))
    return meta


def disk_trouble(kind):
    """The history on a read-only folder, or on a full one."""
    history = os.path.join(folder, "history")
    os.makedirs(history, exist_ok=True)
    path = os.path.join(history, "history.sqlite")

    def mounts():
        if kind == "readonly":
            return
        run(["mount", "-t", "tmpfs", "-o", "size=300k", "tessarin-full", history])
    enter_namespaces(["-m", "--propagation", "private"], mounts)
    if kind == "readonly":
        # A history that exists, then the folder is mounted read-only.
        first = metaserver("historyfile=%s\n" % path)
        first.stop()
        os.rename(os.path.join(folder, "meta.out"), os.path.join(folder, "first-meta.out"))
        run(["mount", "--bind", history, history])
        run(["mount", "-o", "remount,bind,ro", history])
    meta = metaserver("historyfile=%s\nrecordall=1\n" % path)
    if kind == "fulldisk":
        # Every byte the tmpfs has left, taken once the history is open.
        with open(os.path.join(history, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * 4096)
            except OSError:
                pass
    port = start_game_server("server", "127.0.0.1:%d" % meta.udp)
    start([args.bot, "--port", str(port), "--nick", "bot", "--level", "5", "--rematch"], "bot")
    start([sys.executable, os.path.join(HERE, "idle_player.py"), str(port), "idle"], "idle")
    where = "127.0.0.1:%d" % port
    told = {"readonly": "history paused: the database is read-only",
            "fulldisk": "history paused: the disk is full"}[kind]
    wait_for(lambda: told in said("meta"), 40, "the event line %r" % told)
    if meta.metric("tessarin_meta_history_paused") != 1:
        fail("/metrics does not say storing is paused")
    print("told: %s" % [l for l in said("meta").splitlines() if told in l][0])
    # A game followed for its recording ends while paused (a full disk is
    # told when the first one is refused): it is not stored.
    wait_for(lambda: meta.followed_for_recording(where), 10, "the match followed for its recording")
    wait_for(lambda: "result: " in said("server"), 30, "a game's end while paused")
    time.sleep(1)
    status, body = meta.get("/servers.json")
    if status != 200 or where not in [s["address"] + ":%d" % s["port"] for s in json.loads(body)["servers"]]:
        fail("/servers.json while paused: %d %r" % (status, body[:200]))
    status, body = meta.get("/")
    if status != 200 or b"server" not in body:
        fail("/ while paused: %d" % status)
    ws, first = viewer(meta, where)
    served(ws, first, where)
    ws.close()
    if meta.metric("tessarin_meta_games_recorded") != 0 or re.search(r"game \d+ recorded", said("meta")):
        fail("a game was stored while paused")
    print("games ended: %d, none stored" % said("server").count("result: "))
    return meta


try:
    cases = {"caps": case_caps, "fullserver": case_fullserver, "never": case_never,
             "readonly": lambda: disk_trouble("readonly"), "fulldisk": lambda: disk_trouble("fulldisk")}
    meta = cases[args.case]()
    meta.stop()
    print("PASS: recording case " + args.case)
finally:
    stop_all(children)
    if not IN_NAMESPACES:
        shutil.rmtree(folder, ignore_errors=True)
