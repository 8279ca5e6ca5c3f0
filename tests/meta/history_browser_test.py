#!/usr/bin/python3
"""The pages of the kept games in headless Chromium, at 1280 x 800 and at
390 x 844 with touch emulation, against the JSON the metaserver serves for
them, made from a real game: kept_game.datagrams beside this file holds
every datagram of a game two tessarin-bots played on a real tessarind
(lightning on), with its millisecond, as a raw UDP follower of this test
heard them (`--record`, below, made it); the replay JSON of those datagrams
is meta/replay_pictures.h's (through replay_json_tool). The game is read
from the file rather than played at each run, since a game with rows
removed and lightning takes some 20 s to come. The real metaserver keeping
a game just played is kept_games_real_browser_test.py's.
A small HTTP server of the test's own, on 127.0.0.1,
serves the pages' files at the paths the metaserver uses for them, with the
site's content security policy, and the JSON.

- /games: both nicknames and the result as text, in a table of hostile
  nicknames and descriptions (/ ? # % &, markup, quotes), each nickname a
  percent-encoded link to its record; "Older games" pages on; ?player=NICK
  shows that nickname's games; a nickname without games says so.
- /players/NICK: the totals, against whom, against each level of the
  site's computer, and that a nickname is not an account.
- /games/ID: the replay plays to its end (at 8x, in real time within
  5 % + 2 s), where the page's picture is every frame merged; the keys
  move it; ?t= opens it paused at that moment, with the picture and the
  clock as at that moment; the link to the moment writes it back.
- no page is wider than the phone's window, and axe-core (its default
  rules) finds nothing serious or critical on any of them.

Usage: history_browser_test.py REPLAY_JSON_TOOL AXE_FOLDER SHOT_FOLDER
Exits 77 when Chromium or python3-websocket is missing, and after all the
other checks when axe-core is not installed.

To record the game again:
history_browser_test.py --record TESSARIND BOT REPLAY_JSON_TOOL FILE
(a game with rows removed and lightning within 20 s, else the first game
with rows; the file's lines are "MS HEX", the last "end MS")."""

import http.server
import json
import math
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import browserkit

from browserkit import axe_violations, fail, open_tab, run, start, start_chromium, start_game_server, use_folder
from browserkit import merged_frames, wait_for

RECORDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kept_game.datagrams")
# The port the recorded game's server had; the pages only show it.
RECORDED_PORT = 40000
if sys.argv[1] == "--record":
    TESSARIND, BOT, TOOL, RECORD_TO = sys.argv[2:6]
else:
    TOOL, AXE_FOLDER, SHOTS = sys.argv[1:4]
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "meta", "pages")
PHONE, DESKTOP = (390, 844), (1280, 800)
SIZES = ((DESKTOP, "1280x800"), (PHONE, "390x844 touch"))
CSP = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'"
PAGE_SIZE = 4
REAL_ID = 7
# The real game's players: one with every character that means something
# in an address or in markup (the game server allows them all in a nickname).
HOSTILE_PLAYER, OTHER_PLAYER = "<b>\"q'/?#%&", "amy"
DESCRIPTION = "Friday <script>window.pwned=1</script> & \"league\""
HOW_WORDS = {"home": "home-rows", "far": "piece-through", "time": "time-up"}

folder = use_folder("history_browser_")
problems = []  # (where, axe violation) of the serious and critical ones


def encode(nick):
    """What encodeURIComponent makes of a nickname."""
    return urllib.parse.quote(nick, safe="-_.!~*'()")


def address_of(nick):
    """A nickname in an address as the browser writes it in location.href
    (which escapes the quote in a query too)."""
    return urllib.parse.quote(nick, safe="-_.!~*()")


# --- A real game, recorded.

def follow_games(port, deadline):
    """Follows the match as the metaserver's follower does (answering PINGs)
    and yields each game it saw end as [(ms, bytes)] and the end's ms: the
    first from the full picture the server sent on arrival (the game under
    way), the next ones from their NEWGAME, after the picture known just
    before (the nicknames), as a recording starts."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    server = ("127.0.0.1", port)
    asked, accepted, nicks, game, started = 0.0, False, {}, None, 0.0
    try:
        while time.monotonic() < deadline:
            if not accepted and time.monotonic() - asked > 0.5:
                s.sendto(b"FOLLOW recorder\x00", server)
                asked = time.monotonic()
            try:
                data, _ = s.recvfrom(4096)
            except socket.timeout:
                continue
            text = data.split(b"\x00")[0]
            if text.startswith(b"PING "):
                s.sendto(b"PONG " + text[5:] + b"\x00", server)
            if not accepted and not text.startswith(b"CONNECTIONACCEPTED"):
                continue  # refused while both players are not there yet: asked again
            accepted = True
            if text.startswith(b"CHAT "):
                continue  # the chat is not kept unless the operator says so (recordchat)
            for keyword in (b"YOURNICK ", b"ENEMYNICK "):
                if text.startswith(keyword):
                    nicks[keyword] = text
            if text == b"NEWGAME":
                game, started = [(0, nicks.get(b"YOURNICK ", b"YOURNICK ?")),
                                 (0, nicks.get(b"ENEMYNICK ", b"ENEMYNICK ?")), (0, b"YOUARETWO")], time.monotonic()
            elif game is None:
                game, started = [], time.monotonic()
            ms = int((time.monotonic() - started) * 1000)
            game.append((ms, text))
            if text in (b"YOUWON", b"YOULOST"):
                yield game, ms
                game = None
    finally:
        s.close()


def record_real_game(port):
    """A game of the bots with rows removed and lightning (within 20 s; a
    game with rows after that; any game after 30 s), and its replay JSON."""
    began = time.monotonic()
    for heard, end_ms in follow_games(port, began + 120):
        replay = replay_json(heard, end_ms)
        kinds = [m["kind"] for m in replay["marks"]]
        waited = time.monotonic() - began
        print("a game of %.1f s: %d datagrams, %d rows marks, %d lightning marks"
              % (end_ms / 1000, len(heard), kinds.count("rows"), kinds.count("lightning")))
        if "lightning" in kinds or ("rows" in kinds and waited > 20) or waited > 30:
            return heard, end_ms, replay
    fail("no game of the bots ended within 120 s")


def record(path):
    """Plays a game of the bots on a real tessarind and writes it to `path`."""
    # Pieces four times as fast as by default: a game takes seconds, not a minute.
    port = start_game_server(TESSARIND, "followers=1\nlightning=1\ngametime=1\ndroptime=5\nshoottime=20\n"
                             "newblocktime=30\ntimeout=3000\n", "game", None)
    for nick in (HOSTILE_PLAYER, OTHER_PLAYER):
        start([BOT, "--port", str(port), "--nick", nick, "--level", "5", "--wait-watcher", "--rematch"],
              "bot-" + str(len(nick)))
    heard, end_ms, _ = record_real_game(port)
    with open(path, "w") as f:
        f.write("".join("%d %s\n" % (ms, text.hex()) for ms, text in heard) + "end %d\n" % end_ms)
    print("recorded %d datagrams, %.1f s, into %s" % (len(heard), end_ms / 1000, path))


def recorded_game():
    heard, end_ms = [], None
    with open(RECORDING) as f:
        for line in f:
            first, second = line.split()
            if first == "end":
                end_ms = int(second)
            else:
                heard.append((int(first), bytes.fromhex(second)))
    return heard, end_ms


def replay_json(heard, duration):
    lines = "".join("%d %s\n" % (ms, text.hex()) for ms, text in heard)
    done = subprocess.run([TOOL, str(duration), DESCRIPTION], input=lines.encode(), stdout=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        fail("replay_json_tool exited %d" % done.returncode)
    return json.loads(done.stdout)


def clock_text(frames, t):
    """The clock's words at `t`: the last clock section, run on by the game
    time since it came while the game is played (game.js clockText)."""
    picture, clock_at = merged_frames(frames, t), 0
    for frame in frames:
        if frame["t"] > t:
            break
        if "clock" in frame["p"]:
            clock_at = frame["t"]
    clock, game = picture.get("clock"), picture.get("game", {})
    if not clock or not clock.get("known"):
        return "Time left: --:--"
    left = clock["left"]
    if game.get("winner") is None and game.get("presence") == "playing":
        left -= ((t - clock_at) // 10) * clock["step"]
    seconds = max(0, math.ceil(left / 100))
    return "Time left: %d:%02d" % (seconds // 60, seconds % 60)


def iso(unix):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(unix)) + ".000Z"


def real_game_entry(port, heard, replay, wall_end):
    final = merged_frames(replay["frames"], replay["duration"])
    nicks = [final["players"][0]["nick"], final["players"][1]["nick"]]
    winner, reason = final["game"]["winner"], final["game"].get("reason")
    loser = 1 - winner
    words = {"home": "%s won: a cell settled in %s's home rows", "far": "%s won: a piece of %s reached %s's end",
             "time": "%s won: time is up"}
    result = {"home": words["home"] % (nicks[winner], nicks[loser]),
              "far": words["far"] % (nicks[winner], nicks[winner], nicks[loser]),
              "time": words["time"] % nicks[winner]}.get(reason, nicks[winner] + " won")
    # The first game was under way when the follower came (the bots wait
    # for a spectator): joined at the clock's first word.
    joined = None
    if heard[0][1] == b"CONNECTIONACCEPTED":
        first_clock = next(f["p"]["clock"] for f in replay["frames"] if f["p"].get("clock", {}).get("known"))
        joined_s = max(0, (6000 - first_clock["left"]) // 100)
        joined = "%d:%02d" % (joined_s // 60, joined_s % 60)
    return {"id": REAL_ID, "server": "127.0.0.1:%d" % port, "description": DESCRIPTION,
            "started": iso(wall_end - replay["duration"] / 1000), "ended": iso(wall_end), "players": nicks,
            "winner": winner, "how": HOW_WORDS.get(reason, "unknown"), "result": result,
            "scores": [final["players"][i]["score"] for i in (0, 1)],
            "lines": [final["players"][i]["lines"] for i in (0, 1)], "duration": replay["duration"] / 1000,
            "joined": joined, "bots": [0, 0]}


def hostile_games(start_unix):
    """Kept games with hostile nicknames and descriptions, ids 8 to 12 (the
    newest), and older ones below the real game."""
    table = [
        (12, ["a/b", "?x=1"], 0, "a/b won: a cell settled in ?x=1's home rows", [100, 0], [0, 0]),
        (11, ["#top", "100%"], 1, "100% won: time is up", [0, 225], [0, 3]),
        (10, ["a&b=c", "<b>bold</b>"], -1, "left unfinished", [0, 0], [0, 0]),
        (9, ["\"q'", "a/b"], -1, "abandoned by agreement", [375, 100], [0, 0]),
        (8, [HOSTILE_PLAYER, "robot"], 0, HOSTILE_PLAYER + " won: a piece of " + HOSTILE_PLAYER + " reached robot's end",
         [500, 100], [0, 2]),
        (6, ["robot", HOSTILE_PLAYER], 0, "robot won: time is up", [225, 100], [3, 0]),
        (5, ["old", "older"], 1, "older won: a cell settled in old's home rows", [0, 0], [0, 0]),
    ]
    games = []
    for gid, nicks, winner, result, scores, bots in table:
        games.append({"id": gid, "server": "127.0.0.1:5555", "description": "Room <i>%d</i> / ? # %% & \"x\"" % gid,
                      "started": iso(start_unix + gid * 100), "ended": iso(start_unix + gid * 100 + 61),
                      "players": nicks, "winner": winner,
                      "how": {0: "home-rows", 1: "time-up"}.get(winner, "unfinished") if winner >= 0 else "unfinished",
                      "result": result, "scores": scores, "lines": [1, 2], "duration": 61.2,
                      "joined": "1:23" if gid == 11 else None, "bots": bots})
    return games


def player_record(games, nick):
    """/players/NICK.json from the games, as the metaserver sums them up."""
    mine = [g for g in games if nick in g["players"]]
    if not mine:
        return None
    record = {"nick": nick, "games": len(mine), "wins": 0, "losses": 0, "unfinished": 0,
              "first": min(g["started"] for g in mine), "last": max(g["started"] for g in mine),
              "opponents": [], "computer": [], "recent": "/games.json?player=" + encode(nick)}
    opponents, levels = {}, {}
    for g in mine:
        seat = g["players"].index(nick)
        won, lost = g["winner"] == seat, g["winner"] == 1 - seat
        record["wins"] += won
        record["losses"] += lost
        record["unfinished"] += g["winner"] < 0
        level = g["bots"][1 - seat]
        target = levels.setdefault(level, {"level": level, "games": 0, "wins": 0, "losses": 0}) if level else \
            opponents.setdefault(g["players"][1 - seat], {"nick": g["players"][1 - seat], "games": 0, "wins": 0, "losses": 0})
        target["games"] += 1
        target["wins"] += won
        target["losses"] += lost
    record["opponents"] = sorted(opponents.values(), key=lambda o: -o["games"])
    record["computer"] = sorted(levels.values(), key=lambda c: c["level"])
    return record


# --- The test's own site.

class Site(http.server.BaseHTTPRequestHandler):
    games, replays = [], {}

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        if kind.startswith("text/html"):
            self.send_header("Content-Security-Policy", CSP)
        self.end_headers()
        self.wfile.write(data)

    def page(self, name):
        with open(os.path.join(PAGES, name), "rb") as f:
            self.answer(200, f.read(), "text/html; charset=utf-8")

    def json(self, value, status=200):
        self.answer(status, json.dumps(value), "application/json")

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parts.path)
        query = {}
        for field in parts.query.split("&"):
            name, _, value = field.partition("=")
            query.setdefault(urllib.parse.unquote(name), urllib.parse.unquote(value))
        by_id = {str(g["id"]): g for g in self.games}
        if path.startswith("/pages/") and path.endswith((".js", ".css")) and "/" not in path[7:]:
            kind = "text/javascript" if path.endswith(".js") else "text/css"
            with open(os.path.join(PAGES, path[7:]), "rb") as f:
                return self.answer(200, f.read(), kind + "; charset=utf-8")
        if path == "/games":
            return self.page("games.html")
        if path == "/games.json":
            return self.json(self.page_of_games(query.get("player", ""), query.get("before", "")))
        if path.startswith("/games/"):
            rest = path[7:]
            if rest.isdigit() and rest in by_id:
                return self.page("replay.html")
            if rest.endswith(".replay.json") and rest[:-12] in self.replays:
                return self.answer(200, self.replays[rest[:-12]], "application/json")
            if rest.endswith(".json") and rest[:-5] in by_id:
                return self.json(dict(by_id[rest[:-5]], log="/games/%s.log" % rest[:-5]))
        if path.startswith("/players/"):
            nick = path[9:]
            if not nick.endswith(".json"):
                return self.page("player.html")
            record = player_record(self.games, nick[:-5])
            return self.json(record) if record else self.json({"error": "no game under this nickname"}, 404)
        self.json({"error": "not found"}, 404)

    def page_of_games(self, player, before):
        chosen = [g for g in self.games if (not player or player in g["players"])
                  and (not before or g["id"] < int(before))]
        shown = chosen[:PAGE_SIZE]
        more = len(chosen) > PAGE_SIZE
        page = {"games": shown, "more": more}
        if more:
            page["next"] = "/games.json?" + ("player=%s&" % encode(player) if player else "") + \
                "before=%d" % shown[-1]["id"]
        return page


def serve(games, replays):
    Site.games = sorted(games, key=lambda g: -g["id"])
    Site.replays = replays
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


# --- The checks.

def shot(tools, name):
    tools.screenshot(os.path.join(SHOTS, "history-%s.png" % name))


def axe(tools, where, source):
    if source is None:
        return
    violations = axe_violations(tools, source)
    print("%s: %s" % (where, ", ".join("%s (%s, %d)" % (v["id"], v["impact"], len(v["nodes"])) for v in violations)
                      or "no violation"))
    problems.extend((where, v) for v in violations if v["impact"] in ("serious", "critical"))


def fits(tools, where):
    """Nothing reaches past the window's right edge: no sideways scroll."""
    wide = tools.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    if wide[0] > wide[1]:
        fail("%s: %d px wide in a window of %d (sideways scroll)" % (where, wide[0], wide[1]))


def rows_shown(tools):
    return tools.evaluate("""Array.from(document.querySelectorAll('#rows tr')).map(tr => ({
        players: Array.from(tr.querySelectorAll('td.players a')).map(a => [a.textContent, a.getAttribute('href')]),
        result: tr.querySelector('td.result').textContent, score: tr.querySelector('td.score').textContent,
        replay: tr.querySelector('td.replay a').getAttribute('href'), server: tr.querySelector('td.server').textContent}))""")


def check_rows(tools, games, where):
    shown = rows_shown(tools)
    if len(shown) != len(games):
        fail("%s: %d rows for %d games" % (where, len(shown), len(games)))
    for row, game in zip(shown, games):
        for (text, href), nick, level in zip(row["players"], game["players"], game["bots"]):
            wanted = nick + (" (computer, level %d)" % level if level else "")
            if text != wanted or href != "/players/" + encode(nick):
                fail("%s: game %d shows %r -> %r for the nickname %r" % (where, game["id"], text, href, nick))
        if not row["result"].startswith(game["result"]) or row["score"] != "%d : %d" % tuple(game["scores"]):
            fail("%s: game %d reads %r, %r" % (where, game["id"], row["result"], row["score"]))
        if row["replay"] != "/games/%d" % game["id"] or not row["server"].startswith(game["description"]):
            fail("%s: game %d's replay link %r, server %r" % (where, game["id"], row["replay"], row["server"]))
    # The markup in the nicknames and descriptions stayed text.
    if tools.evaluate("document.querySelectorAll('#rows b, #rows i, #rows script').length") or \
            tools.evaluate("window.pwned"):
        fail("%s: a nickname or description became markup" % where)


def games_pages(port, games, base, source):
    newest = games[:PAGE_SIZE]
    for size, name in SIZES:
        tools, _ = open_tab(port, base + "/games", size, size == PHONE)
        wait_for(lambda: tools.evaluate("document.querySelectorAll('#rows tr').length") == PAGE_SIZE, 10,
                 "the latest games (%s)" % name)
        check_rows(tools, newest, "/games " + name)
        if "recorded and published" not in tools.evaluate("document.getElementById('kept').textContent"):
            fail("/games does not say that games are recorded and published")
        fits(tools, "/games " + name)
        shot(tools, "games-" + name.split()[0])
        axe(tools, "/games, " + name, source)
    # Older games, from the list's next.
    older = tools.evaluate("document.getElementById('older').getAttribute('href')")
    if older != "/games?before=%d" % newest[-1]["id"]:
        fail("the older games link is %r" % older)
    tools.evaluate("document.getElementById('older').click()")
    wait_for(lambda: tools.evaluate("location.search") == "?before=%d" % newest[-1]["id"]
             and tools.evaluate("document.querySelectorAll('#rows tr').length") > 0, 10, "the older games")
    check_rows(tools, games[PAGE_SIZE:2 * PAGE_SIZE], "/games?before=… phone")
    # One nickname's games, with a heading; a nickname without any.
    url = base + "/games?player=" + address_of(HOSTILE_PLAYER)
    tools, _ = open_tab(port, url, DESKTOP, False)
    mine = [g for g in games if HOSTILE_PLAYER in g["players"]]
    wait_for(lambda: tools.evaluate("document.querySelectorAll('#rows tr').length") == len(mine), 10,
             "the hostile nickname's games")
    check_rows(tools, mine, "/games?player=…")
    if tools.evaluate("document.getElementById('title').textContent") != "Games of " + HOSTILE_PLAYER:
        fail("the heading of one nickname's games: %r" % tools.evaluate("document.getElementById('title').textContent"))
    shot(tools, "games-player")
    tools, _ = open_tab(port, base + "/games?player=nobody", PHONE, True)
    wait_for(lambda: tools.evaluate("document.getElementById('status').textContent")
             == "No recorded game under the nickname nobody.", 10, "the words for a nickname without games")
    if not tools.evaluate("document.getElementById('games').hidden"):
        fail("an empty history still shows its table")
    print("PASS: /games shows %d games a page, both nicknames and the result as text, paging on, by nickname" % PAGE_SIZE)


def player_pages(port, games, base, source):
    record = player_record(games, HOSTILE_PLAYER)
    for size, name in SIZES:
        tools, _ = open_tab(port, base + "/players/" + address_of(HOSTILE_PLAYER), size, size == PHONE)
        wait_for(lambda: not tools.evaluate("document.getElementById('record').hidden"), 10, "the record (%s)" % name)
        shown = tools.evaluate("""({title: document.getElementById('title').textContent,
            totals: document.getElementById('totals').textContent, words: document.getElementById('words').textContent,
            opponents: Array.from(document.querySelectorAll('#opponents tbody tr')).map(tr =>
              [tr.querySelector('a').textContent, tr.querySelector('a').getAttribute('href'),
               ...Array.from(tr.querySelectorAll('td.figure')).map(td => Number(td.textContent))]),
            computer: Array.from(document.querySelectorAll('#computer tbody tr')).map(tr => tr.textContent),
            games: document.getElementById('games-link').getAttribute('href')})""")
        totals = "%d games: %d won, %d lost" % (record["games"], record["wins"], record["losses"])
        if shown["title"] != HOSTILE_PLAYER or totals not in shown["totals"]:
            fail("the record reads %r / %r" % (shown["title"], shown["totals"]))
        if "not an account" not in shown["words"] or "anyone may play under any nickname" not in shown["words"]:
            fail("the record does not say that a nickname is nobody's own: %r" % shown["words"])
        wanted = [[o["nick"], "/players/" + encode(o["nick"]), o["games"], o["wins"], o["losses"]]
                  for o in record["opponents"]]
        if shown["opponents"] != wanted:
            fail("against whom: %r, not %r" % (shown["opponents"], wanted))
        wanted = ["Level %d%d%d%d" % (c["level"], c["games"], c["wins"], c["losses"]) for c in record["computer"]]
        if shown["computer"] != wanted or not wanted:
            fail("against the computer: %r, not %r" % (shown["computer"], wanted))
        if shown["games"] != "/games?player=" + encode(HOSTILE_PLAYER):
            fail("the record's link to the games: %r" % shown["games"])
        fits(tools, "/players/… " + name)
        shot(tools, "player-" + name.split()[0])
        axe(tools, "/players/NICK, " + name, source)
    # A nickname never recorded: the site answers 404, which the browser
    # reports as a failed load (not watched), and the page says so.
    tools, _ = open_tab(port, base + "/players/nobody", PHONE, True, watch=False)
    wait_for(lambda: tools.evaluate("document.getElementById('status').textContent")
             == "No recorded game under the nickname nobody.", 10, "the words for a nickname never recorded")
    print("PASS: /players/NICK shows the totals, the opponents, the computer's levels and the words on nicknames")


def replay_state(tools):
    return tools.evaluate("({t: replay.t, playing: replay.playing, ended: replay.ended, speed: replay.speed,"
                          " picture: JSON.stringify(picture), clock: document.getElementById('clock').textContent,"
                          " board: document.getElementById('board').dataset.board,"
                          " moment: document.getElementById('moment').getAttribute('href')})")


def marks_on_the_bar(tools, marks, duration, where):
    """Each mark a thin notch under the seek bar at its moment (the bar's
    ends are the thumb's middle at 0 and at the end, 8 px in)."""
    notches = tools.evaluate("""(() => { const bar = document.getElementById('seek').getBoundingClientRect();
        return Array.from(document.querySelectorAll('#ticks span')).map(s => { const r = s.getBoundingClientRect();
          return [r.left + r.width / 2 - bar.left, r.width, bar.width, r.top - bar.bottom]; }); })()""")
    if len(notches) != len(marks):
        fail("%s: %d notches for %d marks" % (where, len(notches), len(marks)))
    for mark, (middle, width, bar, below) in zip(marks, notches):
        wanted = 8 + (bar - 16) * mark["t"] / duration
        if abs(middle - wanted) > 2 or width > 4 or not 0 <= below <= 12:
            fail("%s: the %s mark at %d ms is drawn at %.1f px (%.1f wide, %.1f below the bar), not %.1f"
                 % (where, mark["kind"], mark["t"], middle, width, below, wanted))


def same_picture(state, frames, t, where):
    wanted = merged_frames(frames, t)
    if json.loads(state["picture"]) != wanted:
        fail("%s: the page's picture at %d ms is not the frames up to it merged" % (where, t))
    if state["board"] != wanted.get("board", ""):
        fail("%s: the board drawn is not the picture's" % where)


def press(tools, key, code, vk, text=None):
    tools.key(key, code, vk, text)


def replay_pages(port, replay, base, source):
    frames, duration = replay["frames"], replay["duration"]
    url = base + "/games/%d" % REAL_ID
    tools, _ = open_tab(port, url, DESKTOP, False)
    wait_for(lambda: tools.evaluate("replay.ready"), 20, "the replay to load")
    state = replay_state(tools)
    same_picture(state, frames, 0, "the replay's start")
    marks_on_the_bar(tools, replay["marks"], duration, "1280x800")
    buttons = tools.evaluate("Array.from(document.querySelectorAll('#marks button')).map(b => b.textContent)")
    if len(buttons) != len(replay["marks"]) or not buttons[-1].endswith(" the end"):
        fail("the moments listed: %r for %d marks" % (buttons, len(replay["marks"])))
    axe(tools, "/games/ID, " + SIZES[0][1], source)
    # The keys: ] three times from 1x is 8x, [ once is 4x; Home, End, the
    # digits and the arrows move the moment.
    for _ in range(3):
        press(tools, "]", "BracketRight", 221, "]")
    if replay_state(tools)["speed"] != 8:
        fail("] three times does not reach 8x")
    press(tools, "[", "BracketLeft", 219, "[")
    if replay_state(tools)["speed"] != 4:
        fail("[ does not slow 8x down to 4x")
    for key, code, vk, text, wanted in (("5", "Digit5", 53, "5", duration * 5 // 10), ("End", "End", 35, None, duration),
                                        # A game shorter than 5 s: the arrows stop at its ends.
                                        ("ArrowLeft", "ArrowLeft", 37, None, max(0, duration - 5000)),
                                        ("Home", "Home", 36, None, 0),
                                        ("ArrowRight", "ArrowRight", 39, None, min(duration, 5000))):
        press(tools, key, code, vk, text)
        state = replay_state(tools)
        if abs(state["t"] - wanted) > 1 or state["playing"]:
            fail("%s: the replay is at %r ms (playing %r), not %d" % (key, state["t"], state["playing"], wanted))
        same_picture(state, frames, state["t"], "after " + key)
    # Space on the focused Play button plays once, and pauses once.
    tools.evaluate("document.getElementById('play').focus()")
    press(tools, " ", "Space", 32, " ")
    time.sleep(0.3)
    if not replay_state(tools)["playing"]:
        fail("Space on the Play button did not play (or played and paused)")
    press(tools, " ", "Space", 32, " ")
    if replay_state(tools)["playing"]:
        fail("Space did not pause")
    # To the end at 8x, from the start, in real time.
    press(tools, "]", "BracketRight", 221, "]")
    press(tools, "Home", "Home", 36)
    began = time.monotonic()
    press(tools, " ", "Space", 32, " ")
    wait_for(lambda: tools.evaluate("replay.ended"), duration / 8000 * 1.05 + 10, "the replay's end")
    took = time.monotonic() - began
    wanted = duration / 8000
    print("played %.1f s of game at 8x in %.2f s (%.2f s wanted)" % (duration / 1000, took, wanted))
    if abs(took - wanted) > 0.05 * wanted + 2:
        fail("the replay took %.2f s for %.2f s at 8x" % (took, wanted))
    state = replay_state(tools)
    same_picture(state, frames, duration, "the replay's end")
    if state["t"] != duration or state["clock"] != clock_text(frames, duration):
        fail("at the end: %r ms, %r" % (state["t"], state["clock"]))
    if tools.evaluate("document.getElementById('result').textContent") == "":
        fail("the end of the replay shows no result")
    shot(tools, "replay-end-1280x800")
    # ?t= in the middle, on the phone: paused there, as at that moment.
    middle = round(duration / 2000, 1)
    tools, _ = open_tab(port, url + "?t=%s" % middle, PHONE, True)
    wait_for(lambda: tools.evaluate("replay.ready"), 20, "the replay at ?t=")
    state = replay_state(tools)
    at = int(round(middle * 1000))
    if state["t"] != at or state["playing"]:
        fail("?t=%s opens at %r ms (playing %r)" % (middle, state["t"], state["playing"]))
    same_picture(state, frames, at, "?t=%s" % middle)
    if state["clock"] != clock_text(frames, at):
        fail("?t=%s: the clock reads %r, not %r" % (middle, state["clock"], clock_text(frames, at)))
    if state["moment"] != "/games/%d?t=%s" % (REAL_ID, ("%g" % middle)):
        fail("the link to this moment is %r" % state["moment"])
    fits(tools, "/games/ID " + SIZES[1][1])
    marks_on_the_bar(tools, replay["marks"], duration, "390x844")
    board = tools.evaluate("[document.getElementById('board').getBoundingClientRect().bottom,"
                           " document.getElementById('controls').getBoundingClientRect().bottom, window.innerHeight]")
    if board[1] > board[2]:
        fail("the phone's controls end at %d px in a window of %d" % (board[1], board[2]))
    shot(tools, "replay-middle-390x844")
    axe(tools, "/games/ID?t=, " + SIZES[1][1], source)
    print("PASS: the replay plays to the end picture, the keys move it, ?t=%s opens it at that picture and clock" % middle)


def main():
    source = None
    axe_path = os.path.join(AXE_FOLDER, "node_modules", "axe-core", "axe.min.js")
    if os.path.exists(axe_path):
        with open(axe_path, encoding="utf-8") as f:
            source = f.read()
    heard, end_ms = recorded_game()
    replay = replay_json(heard, end_ms)
    kinds = [m["kind"] for m in replay["marks"]]
    size = len(json.dumps(replay))
    print("the real game: %d datagrams, %.1f s, %d frames, %d bytes of replay JSON, marks: %d rows, %d lightning"
          % (len(heard), end_ms / 1000, len(replay["frames"]), size, kinds.count("rows"), kinds.count("lightning")))
    with open(os.path.join(SHOTS, "history-replay.json"), "w") as f:
        json.dump(replay, f)
    games = hostile_games(time.time() - 86400)
    games.append(real_game_entry(RECORDED_PORT, heard, replay, time.time()))
    games.sort(key=lambda g: -g["id"])
    httpd = serve(games, {str(REAL_ID): json.dumps(replay)})
    base = "http://127.0.0.1:%d" % httpd.server_address[1]
    devtools = start_chromium(*DESKTOP)
    try:
        games_pages(devtools, games, base, source)
        player_pages(devtools, games, base, source)
        replay_pages(devtools, replay, base, source)
    finally:
        httpd.shutdown()
    for where, v in problems:
        print("%s: %s (%s): %s" % (where, v["id"], v["impact"], v["help"]))
        for target, summary in v["nodes"][:5]:
            print("    %s: %s" % (target, summary.replace("\n", " ")))
    if problems:
        fail("%d serious or critical accessibility violations" % len(problems))
    if source is None:
        print("SKIP: axe-core is not installed in %s: the pages were not checked with it" % AXE_FOLDER)
        sys.exit(77)
    print("PASS: no serious or critical violation on /games, /players/NICK and the replay at both sizes")


run((lambda: record(RECORD_TO)) if sys.argv[1] == "--record" else main)
