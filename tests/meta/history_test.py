#!/usr/bin/python3
"""The games kept, against the real programs: tessarin-meta with a history,
a real tessarind, a tessarin-bot and a player who never moves (games end in
seconds).

Cases:
  played  with recordall=1, a game played on a listed server is found on
          /games.json with both nicknames, the result in words and its
          duration; /games/ID.json, /games/ID.log (a recording the strict
          format accepts: header, lines, end), /games/ID.replay.json (the
          pictures) and /players/NICK.json (percent-encoded) agree; a forget
          needs its header, then the game is gone; tessarin-meta --forget
          deletes a nickname's games from the file.
  told    a game between a bot and a browser seat that never moves, watched
          through the site: the status on both the seat's and the viewer's
          WebSockets tells the kept game's number with its nicknames, winner
          and scores (as the viewer's picture showed the result, so that the
          page's strip can link it), and /games/ID.json is that game.
  off     without historyfile or a state directory: the start-up says no
          history is kept, /games.json says so in JSON, and /games is still a
          page.

Usage: history_test.py META TESSARIND BOT --case NAME"""

import argparse
import gzip
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from processkit import fail, free_udp_port, start_logged, stop_all, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
# The usual pace: a player who never moves loses in about ten seconds.
SETTINGS = "followers=1\ngametime=1\ntimeout=2000\ncontactmetaserver=1\n"

parser = argparse.ArgumentParser()
parser.add_argument("meta")
parser.add_argument("tessarind")
parser.add_argument("bot")
parser.add_argument("--case", required=True)
args = parser.parse_args()

folder = tempfile.mkdtemp(prefix="history_test_")
children = []


def start(argv, name, env=None):
    return start_logged(argv, os.path.join(folder, name + ".out"), children, env)


def start_meta(settings):
    conf = os.path.join(folder, "meta.conf")
    with open(conf, "w") as f:
        f.write("listen=127.0.0.1\nport=0\nhttpport=0\n" + settings)
    env = dict(os.environ, TESSARIN_LOG="events")
    env.pop("STATE_DIRECTORY", None)
    meta = start([args.meta, conf], "meta", env)
    out = os.path.join(folder, "meta.out")
    ports = wait_for(lambda: re.search(r"UDP port (\d+), TCP port (\d+)", open(out).read()), 10, "tessarin-meta")
    return meta, int(ports.group(1)), int(ports.group(2)), conf


def start_game_server(meta_udp):
    port = free_udp_port()
    conf = os.path.join(folder, "server.conf")
    with open(conf, "w") as f:
        f.write("port=%d\ninfoline=History <b>&amp; \"league\"\n%s" % (port, SETTINGS))
    start([args.tessarind, conf], "server", dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp))
    return port


def get(http_port, path, method="GET", headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
    connection.request(method, path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, response.getheader("Content-Type", ""), body


def get_json(http_port, path, status=200):
    got, kind, body = get(http_port, path)
    if got != status:
        fail("%s: status %d, wanted %d: %r" % (path, got, status, body[:300]))
    if not kind.startswith("application/json"):
        fail("%s: Content-Type %r" % (path, kind))
    return json.loads(body)


def check_recording(text, game):
    """The header in its order, every line well formed, the end last."""
    lines = text.split("\n")
    if lines[-1] != "":
        fail("the recording does not end with a newline")
    lines = lines[:-1]
    if lines[0] != "tessarin-recording 1" or lines[1] != "server " + game["server"]:
        fail("the recording's header: %r" % lines[:3])
    if not lines[2].startswith("description ") or not lines[3].startswith("started "):
        fail("the recording's header: %r" % lines[:5])
    if lines[4] != "from start" and not re.fullmatch(r"from joined \d+:\d\d", lines[4]):
        fail("the recording's start: %r" % lines[4])
    last = 0
    for line in lines[5:-1]:
        m = re.fullmatch(r"(\d{1,10}) ([mr]) ([\x20-\x7e]*)", line)
        if not m or int(m.group(1)) < last or re.search(r"\\(?!x[0-9a-f]{2})", m.group(3)):
            fail("a line of the recording is not well formed: %r" % line)
        last = int(m.group(1))
    if not re.fullmatch(r"end \d+ (won [01] (home-rows|piece-through|time-up|unknown)|unfinished|abandoned|cut)",
                        lines[-1]):
        fail("the recording's end: %r" % lines[-1])


def case_played():
    history = os.path.join(folder, "history.sqlite")
    meta, meta_udp, http_port, conf = start_meta("historyfile=%s\nrecordall=1\npinginterval=300\n" % history)
    if "games kept in " + history not in open(os.path.join(folder, "meta.out")).read():
        fail("the start-up does not say where the games are kept: %r" % open(os.path.join(folder, "meta.out")).read())
    port = start_game_server(meta_udp)
    start([args.bot, "--port", str(port), "--nick", "a/b?c#d%e&f", "--level", "5", "--rematch"], "bot")
    start([sys.executable, os.path.join(HERE, "idle_player.py"), str(port), "idle"], "idle")
    page = wait_for(lambda: (lambda p: p if p["games"] else None)(get_json(http_port, "/games.json")), 90,
                    "a game on /games.json")
    game = page["games"][0]
    print("recorded: %s" % json.dumps(game))
    if sorted(game["players"]) != sorted(["a/b?c#d%e&f", "idle"]):
        fail("the players: %r" % game["players"])
    if game["server"] != "127.0.0.1:%d" % port or game["description"] != 'History <b>&amp; "league"':
        fail("the server: %r %r" % (game["server"], game["description"]))
    winner = game["winner"]
    if winner is None or game["players"][winner] != "a/b?c#d%e&f" or " won" not in game["result"]:
        fail("the result: %r, %r" % (winner, game["result"]))
    if not 2 <= game["duration"] <= 70:
        fail("the duration: %r" % game["duration"])
    one = get_json(http_port, "/games/%d.json" % game["id"])
    if one["result"] != game["result"] or one["log"] != "/games/%d.log" % game["id"]:
        fail("/games/ID.json: %r" % one)
    status, kind, log = get(http_port, one["log"])
    if status != 200 or not kind.startswith("text/plain"):
        fail("the log: %d %r" % (status, kind))
    check_recording(log.decode("ascii"), game)
    replay = get_json(http_port, "/games/%d.replay.json" % game["id"])
    if not replay.get("frames") or replay["frames"][0]["t"] != 0:
        fail("the replay's frames: %r" % str(replay)[:300])
    # The replay is large, and goes compressed to a client that takes gzip.
    connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
    connection.request("GET", "/games/%d.replay.json" % game["id"], headers={"Accept-Encoding": "gzip, br"})
    response = connection.getresponse()
    packed = response.read()
    if response.getheader("Content-Encoding") != "gzip" or json.loads(gzip.decompress(packed)) != replay:
        fail("the replay with gzip: %r, %d bytes" % (response.getheader("Content-Encoding"), len(packed)))
    print("replay: %d frames, %d bytes of JSON, %d with gzip" % (len(replay["frames"]), len(json.dumps(replay)), len(packed)))
    nick = urllib.parse.quote("a/b?c#d%e&f", safe="")
    player = get_json(http_port, "/players/%s.json" % nick)
    if player["nick"] != "a/b?c#d%e&f" or player["games"] < 1 or player["wins"] < 1:
        fail("/players/NICK.json: %r" % player)
    theirs = get_json(http_port, "/games.json?player=" + nick)
    if not theirs["games"] or any("a/b?c#d%e&f" not in g["players"] for g in theirs["games"]):
        fail("?player=: %r" % theirs)
    if get_json(http_port, "/games.json?player=" + urllib.parse.quote("A/b?c#d%e&f", safe=""))["games"]:
        fail("a nickname that differs in case found games")
    on_server = get_json(http_port, "/games.json?server=127.0.0.1:%d" % port)
    if [g["id"] for g in on_server["games"]][:1] != [game["id"]] or on_server["server"] != "127.0.0.1:%d" % port:
        fail("?server=: %r" % on_server)
    if get_json(http_port, "/games.json?server=127.0.0.1:%d" % free_udp_port())["games"]:
        fail("another server's games were found")
    for bad in ("?server=localhost:80", "?server=" + urllib.parse.quote("127.0.0.1:1' OR 1=1"),
                "?player=a&server=127.0.0.1:%d" % port, "?before=x", "?player=%00"):
        get_json(http_port, "/games.json" + bad, 400)
    for path in ("/games", "/games/%d" % game["id"], "/players/" + nick):
        status, kind, _ = get(http_port, path)
        if status != 200 or not kind.startswith("text/html"):
            fail("%s: %d %r" % (path, status, kind))

    # Forgetting: the operator's, with the header no cross-site form sends.
    forget = "/games/%d/forget" % game["id"]
    if get(http_port, forget, "POST")[0] != 400:
        fail("a forget without its header was not refused")
    if get(http_port, forget, "GET")[0] != 405:
        fail("a forget by GET was not refused")
    status, _, said = get(http_port, forget, "POST", {"X-Tessarin-Forget": "yes"})
    if status != 200:
        fail("the forget: %d %r" % (status, said))
    get_json(http_port, "/games/%d.json" % game["id"], 404)

    meta.terminate()
    meta.wait(timeout=10)
    out = subprocess.run([args.meta, "--forget", "idle", conf], capture_output=True, text=True, timeout=30)
    if out.returncode != 0 or not re.fullmatch(r"tessarin-meta: \d+ games? deleted\n", out.stdout):
        fail("tessarin-meta --forget: %d %r" % (out.returncode, out.stdout))
    print("forgotten: %s" % out.stdout.strip())


def kept_word(message):
    status = message.get("status")
    return status.get("kept") if isinstance(status, dict) else None


def case_told():
    try:
        import websocket
    except ImportError:
        print("SKIPPED: python3-websocket is missing")
        sys.exit(77)
    history = os.path.join(folder, "history.sqlite")
    _, meta_udp, http_port, _ = start_meta("historyfile=%s\n" % history)
    port = start_game_server(meta_udp)
    where = "ws://127.0.0.1:%d/%%s/127.0.0.1:%d" % (http_port, port)
    # The nicknames hold what JSON and HTML must escape.
    seat_nick, bot_nick = '<i>"&\\x', "b/o?t#%&"
    seat = wait_for(lambda: listed(websocket, where % "play"), 20, "the server listed for a seat", pause=0.3)
    seat.send(json.dumps({"join": seat_nick}))
    start([args.bot, "--port", str(port), "--nick", bot_nick, "--level", "5", "--rematch"], "bot")
    sockets = {"seat": seat}
    told = {"seat": [], "viewer": []}
    lasts = []  # the "last" sections the viewer's pictures carried
    deadline = time.monotonic() + 90
    while time.monotonic() < deadline and not (told["seat"] and told["viewer"]):
        for name, ws in list(sockets.items()):
            for message in drained(websocket, ws, name):
                # A match is followed once both play: the viewer comes then.
                if name == "seat" and "viewer" not in sockets and message.get("game", {}).get("presence") == "playing":
                    sockets["viewer"] = websocket.create_connection(where % "watch", timeout=10)
                word = kept_word(message)
                if word is not None and word["winner"] != -1 and word not in told[name]:
                    told[name].append(word)
                if name == "viewer" and message.get("last"):
                    lasts.append(message["last"])
    if not (told["seat"] and told["viewer"]):
        fail("no kept game told within 90 s: %r" % told)
    word = told["viewer"][0]
    print("told: %s" % json.dumps(word))
    if word not in told["seat"]:
        fail("the seat was told other games: %r, the viewer %r" % (told["seat"], word))
    if sorted(word["nicks"]) != sorted([seat_nick, bot_nick]) or word["nicks"][word["winner"]] != bot_nick:
        fail("the kept game's nicknames and winner: %r" % word)
    facts = {k: word[k] for k in ("nicks", "winner", "scores")}
    if not any({k: last.get(k) for k in facts} == facts for last in lasts):
        fail("the viewer's pictures never showed that result: %r, %r" % (word, lasts))
    game = get_json(http_port, "/games/%d.json" % word["id"])
    if (game["players"], game["winner"], game["scores"]) != (word["nicks"], word["winner"], word["scores"]):
        fail("/games/%d.json is another game: %r" % (word["id"], game))
    if game["server"] != "127.0.0.1:%d" % port:
        fail("the kept game's server: %r" % game["server"])
    for ws in sockets.values():
        ws.close()


def drained(websocket, ws, name):
    """The messages waiting on a WebSocket, taken until it is quiet for 50 ms
    (or for at most a second)."""
    ws.settimeout(0.05)
    messages = []
    until = time.monotonic() + 1
    while time.monotonic() < until:
        try:
            text = ws.recv()
        except websocket.WebSocketTimeoutException:
            return messages
        if not text:
            fail("the %s's WebSocket closed" % name)
        messages.append(json.loads(text))
    return messages


def listed(websocket, url):
    """A seat's WebSocket once the site lists the server, else None (the
    site refuses it in words until then)."""
    ws = websocket.create_connection(url, timeout=10)
    if json.loads(ws.recv()).get("status", {}).get("state") != "refused":
        return ws
    ws.close()
    return None


def case_off():
    _, _, http_port, _ = start_meta("")
    said = open(os.path.join(folder, "meta.out")).read()
    if "no history of games (set historyfile, or run with a state directory)" not in said:
        fail("the start-up does not say no history is kept: %r" % said)
    if "error" not in get_json(http_port, "/games.json", 404):
        fail("/games.json without a history says nothing")
    status, kind, _ = get(http_port, "/games")
    if status != 200 or not kind.startswith("text/html"):
        fail("/games without a history: %d %r" % (status, kind))


try:
    {"played": case_played, "told": case_told, "off": case_off}[args.case]()
    print("PASS: history case " + args.case)
finally:
    stop_all(children)
    shutil.rmtree(folder, ignore_errors=True)
