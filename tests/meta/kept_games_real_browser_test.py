#!/usr/bin/python3
"""A game kept by the real metaserver, found and replayed in headless
Chromium: a real tessarind (short games), a real tessarin-meta keeping its
games in a history file of the test's folder, and two tessarin-bots with
nicknames full of characters that mean something in an address or in
markup, playing one game each (--games 1). The bots wait for a spectator
(--wait-watcher): the match's watch page, open in Chromium, is the
spectator, so its follow is the one recorded, and the page sees the whole
game to its result.

- the watch page's picture when the result shows is the final picture;
- /games lists the game with both nicknames as text and the result in
  words; its "replay" link opens /games/ID;
- the replay played to its end at 8x draws the same picture (the board's
  cells, every piece, the nicknames, scores and lines, the winner and how)
  and says the same result;
- /games/ID?t=SECONDS opens paused at that moment (its clock and seek bar
  there), with the picture that playing the frames to it makes and the one
  a seek there on the same page makes;
- at 390 x 844 with touch (no keyboard): the list and the replay fit the
  window, and play, pause and a seek on the bar work by a finger's taps.
Screenshots of both sizes go into the build folder.

Usage: kept_games_real_browser_test.py META TESSARIND BOT SHOT_FOLDER
Exits 77 when Chromium or python3-websocket is missing."""

import json
import os
import sys
import time
import urllib.parse
import urllib.request

from browserkit import fail, merged_frames, run, start, start_chromium, start_game_server, start_meta, use_folder, wait_for
from touchkit import DESKTOP, PHONE, Tab

META, TESSARIND, BOT, SHOTS = sys.argv[1:5]
NICKS = ("a/b?c#d%e&f", "<b>x</b>\"q'")
# Pieces four times as fast as by default: the bots' game takes seconds.
SERVER_SETTINGS = ("contactmetaserver=1\nfollowers=1\ngametime=1\ndroptime=5\nshoottime=20\nnewblocktime=30\n"
                   "timeout=2000\ninfoline=Kept <i>games</i> & \"more\"\n")

folder = use_folder("kept_games_real_")

# The watch page's picture the moment a message brings the result: the
# bots leave soon after, and the page goes on drawing what follows.
CATCH_THE_RESULT = """(() => {
  window.finalPicture = null;
  const received = receive;
  receive = message => {
    received(message);
    if (finalPicture === null && Number.isInteger((picture.game || {}).winner)) finalPicture = JSON.stringify(picture);
  };
  return Number.isInteger((picture.game || {}).winner);
})()"""


def get_json(base, path):
    with urllib.request.urlopen(base + path, timeout=5) as reply:
        return json.load(reply)


def players_listed(base, port):
    servers = get_json(base, "/servers.json")["servers"]
    return next((s["players"] for s in servers if s["port"] == port), None)


def drawn(picture):
    """What a picture puts on the board and beside it, without what belongs
    to one connection (its status, the chat of the site's joins, the ping)."""
    return {"board": picture.get("board"), "winner": picture["game"].get("winner"),
            "reason": picture["game"].get("reason"), "clock": picture.get("clock"),
            "players": [{k: p.get(k) for k in ("nick", "score", "lines", "pieces", "slots", "selection")}
                        for p in picture.get("players", [])]}


def result_words(final):
    """The result as /games words it (the winner first)."""
    nicks = [p["nick"] for p in final["players"]]
    winner = final["winner"]
    won, lost = nicks[winner], nicks[1 - winner]
    return {"home": "%s won: a cell settled in %s's home rows" % (won, lost),
            "far": "%s won: a piece of %s reached %s's end" % (won, won, lost),
            "time": "%s won: time is up, %d : %d" % (won, final["players"][0]["score"], final["players"][1]["score"])
            }.get(final["reason"], won + " won")


def replay_state(tab):
    return tab.evaluate("({t: replay.t, playing: replay.playing, ended: replay.ended, speed: replay.speed,"
                        " picture: JSON.stringify(picture), drawn: document.getElementById('board').dataset.board,"
                        " seek: document.getElementById('seek').value,"
                        " time: document.getElementById('time').textContent,"
                        " result: document.getElementById('result').textContent + ' ' + document.getElementById('clock').textContent})")


def fits(tab, where):
    """Nothing reaches past the window's right edge: no sideways scroll."""
    wide = tab.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    if wide[0] > wide[1]:
        fail("%s: %d px wide in a window of %d (sideways scroll)" % (where, wide[0], wide[1]))


def shot(tab, name):
    tab.screenshot(os.path.join(SHOTS, "kept-real-%s.png" % name))


def clock_of(ms):
    seconds = int(ms // 1000)
    return "%d:%02d" % (seconds // 60, seconds % 60)


def watch_the_game(devtools, base, port):
    """The watch page through the whole game; the final picture it drew."""
    tab = Tab(devtools, base + "/watch/127.0.0.1:%d" % port, DESKTOP)
    if tab.evaluate(CATCH_THE_RESULT):
        fail("the game was decided before the watch page was open")
    wait_for(lambda: tab.evaluate("finalPicture"), 60, "the watched game's result")
    wait_for(lambda: tab.text("#result"), 5, "the result line on the watch page")
    final = json.loads(tab.evaluate("finalPicture"))
    # The words alone: once the game is kept, the line also links to its
    # replay (checked in main).
    said = tab.evaluate("(r => { r = r.cloneNode(true); r.querySelectorAll('a.replay').forEach(a => a.remove());"
                        " return r.textContent.trim(); })(document.getElementById('result'))") + " " + tab.text("#clock")
    shot(tab, "watch-end-1280x800")
    print("watched to the result: %r, %d settled cells, %d pieces in play"
          % (said, len((final.get("board") or "").replace("0", "")),
             sum(len(p["pieces"]) for p in final.get("players", []))))
    return tab, drawn(final), said


def rows_shown(tab):
    return tab.evaluate("""Array.from(document.querySelectorAll('#rows tr')).map(tr => ({
        players: Array.from(tr.querySelectorAll('td.players a')).map(a => a.textContent),
        result: tr.querySelector('td.result').textContent,
        replay: tr.querySelector('td.replay a').getAttribute('href')}))""")


def listed_game(tab, game, final, where):
    """The list's one row: both nicknames as text, the result in words, the
    link to the replay; no markup made of the nicknames."""
    wait_for(lambda: tab.evaluate("document.querySelectorAll('#rows tr').length") > 0, 10, "the list of games " + where)
    rows = rows_shown(tab)
    nicks = [p["nick"] for p in final["players"]]
    if len(rows) != 1 or rows[0]["players"] != nicks:
        fail("%s: the rows %r, for the game of %r" % (where, rows, nicks))
    if not rows[0]["result"].startswith(result_words(final)):
        fail("%s: the result reads %r, not %r" % (where, rows[0]["result"], result_words(final)))
    if rows[0]["replay"] != "/games/%d" % game["id"]:
        fail("%s: the replay link is %r" % (where, rows[0]["replay"]))
    if tab.evaluate("document.querySelectorAll('#rows b, #rows script').length"):
        fail("%s: a nickname became markup" % where)


def open_replay_from_list(tab, game, where):
    tab.press("#rows td.replay a")
    tab.loaded(lambda href: urllib.parse.urlsplit(href).path == "/games/%d" % game["id"])
    wait_for(lambda: tab.evaluate("replay.ready"), 20, "the replay to load " + where)


def desktop(devtools, base, game, final, said):
    tab = Tab(devtools, base + "/games", DESKTOP)
    listed_game(tab, game, final, "/games 1280x800")
    shot(tab, "games-1280x800")
    open_replay_from_list(tab, game, "1280x800")
    for _ in range(3):
        tab.tools.key("]", "BracketRight", 221, "]")
    tab.tools.key(" ", "Space", 32, " ")
    state = replay_state(tab)
    if state["speed"] != 8 or not state["playing"]:
        fail("the replay plays at %r (playing %r), not at 8x" % (state["speed"], state["playing"]))
    duration = tab.evaluate("replay.duration")
    began = time.monotonic()
    wait_for(lambda: tab.evaluate("replay.ended"), duration / 8000 + 10, "the replay's end")
    print("played %.1f s of game at 8x in %.2f s" % (duration / 1000, time.monotonic() - began))
    state = replay_state(tab)
    if drawn(json.loads(state["picture"])) != final or state["drawn"] != final["board"]:
        fail("the replay's end is not the picture the watch page drew at the result:\n%s\n%s"
             % (json.dumps(drawn(json.loads(state["picture"]))), json.dumps(final)))
    if state["result"] != said:
        fail("the replay's end says %r, the watch page said %r (the result and the clock)" % (state["result"], said))
    shot(tab, "replay-end-1280x800")
    print("PASS: /games lists the game; its replay at 8x ends on the watched picture: %s" % said)
    return duration


def phone(devtools, base, game, final, duration, frames):
    tab = Tab(devtools, base + "/games", PHONE)
    listed_game(tab, game, final, "/games 390x844")
    fits(tab, "/games 390x844")
    shot(tab, "games-390x844")
    open_replay_from_list(tab, game, "390x844")
    fits(tab, "/games/ID 390x844")
    # Play and pause by taps.
    tab.press("#play")
    wait_for(lambda: tab.evaluate("replay.playing && replay.t > 0"), 5, "a tap on Play to play")
    tab.press("#play")
    wait_for(lambda: not tab.evaluate("replay.playing"), 5, "a tap on Pause to pause")
    # A tap on the seek bar a quarter of the way along (its ends are the
    # thumb's middle, 8 px in).
    bar = tab.evaluate("(r => [r.width])(document.getElementById('seek').getBoundingClientRect())")[0]
    tab.press("#seek", ((0.25 - 0.5) * (bar - 16), 0))
    wanted = duration / 4
    slack = max(200, 3 * duration / (bar - 16))  # a step of the bar, and a pixel or two of aim
    wait_for(lambda: abs(tab.evaluate("replay.t") - wanted) <= slack, 5, "a tap on the seek bar to seek")
    state = replay_state(tab)
    if state["playing"] or json.loads(state["picture"]) != merged_frames(frames, state["t"]):
        fail("after a tap on the seek bar: playing %r, the picture is not the frames to %d ms merged"
             % (state["playing"], state["t"]))
    shot(tab, "replay-390x844")
    # ?t=: a moment in the middle, on the phone.
    seconds = round(duration / 2000, 1)
    at = int(round(seconds * 1000))
    url = base + "/games/%d?t=%g" % (game["id"], seconds)
    tab.go(url)
    wait_for(lambda: tab.evaluate("replay.ready"), 20, "the replay at ?t=")
    opened = replay_state(tab)
    if opened["t"] != at or opened["seek"] != str(at) or opened["playing"] or not opened["time"].startswith(clock_of(at)):
        fail("?t=%g opens at %r ms, the bar at %r, %r (playing %r)"
             % (seconds, opened["t"], opened["seek"], opened["time"], opened["playing"]))
    if json.loads(opened["picture"]) != merged_frames(frames, at) or opened["drawn"] != merged_frames(frames, at).get("board"):
        fail("?t=%g: the picture is not the one the frames to %d ms make" % (seconds, at))
    fits(tab, "/games/ID?t= 390x844")
    shot(tab, "replay-moment-390x844")
    # The same moment by a seek on this page: to the end by a tap on the
    # last mark, then the bar moved to the moment, as a finger's drag ends.
    tab.press("#marks li:last-child button")
    wait_for(lambda: tab.evaluate("replay.t") == duration, 5, "a tap on the end's mark")
    tab.evaluate("(s => { s.value = '%d'; s.dispatchEvent(new Event('input')); })(document.getElementById('seek'))" % at)
    again = replay_state(tab)
    if again["t"] != at or again["picture"] != opened["picture"]:
        fail("a seek to %d ms on the page shows another picture than ?t=%g" % (at, seconds))
    tab.check_page()
    print("PASS: 390x844 by touch: the list and the replay fit, play, pause and seek; ?t=%g opens at %d ms"
          % (seconds, at))


def main():
    meta_udp, meta_http = start_meta(META, "historyfile=%s\npinginterval=300\n" % os.path.join(folder, "games.sqlite"))
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    port = start_game_server(TESSARIND, SERVER_SETTINGS, "game", env)
    devtools = start_chromium(*DESKTOP)
    wait_for(lambda: players_listed(base, port) is not None, 15, "the game server on the list")
    began = time.monotonic()
    # One bot after the other, so that the first nickname holds seat 0.
    for seat, nick in enumerate(NICKS):
        start([BOT, "--port", str(port), "--nick", nick, "--level", "5", "--games", "1", "--wait-watcher"],
              "bot%d" % seat)
        wait_for(lambda: players_listed(base, port) == seat + 1, 15, "bot %d on the list" % seat)
    watch, final, said = watch_the_game(devtools, base, port)
    print("the game took %.1f s from the bots' start" % (time.monotonic() - began))
    page = wait_for(lambda: get_json(base, "/games.json")["games"], 15, "the game on /games.json")
    game = page[0]
    if game["players"] != list(NICKS) or game["players"] != [p["nick"] for p in final["players"]]:
        fail("/games.json holds the game of %r" % game["players"])
    # The watch page's result, and its "last games" strip, link to the
    # game's replay once the metaserver has kept it.
    replay_href = "/games/%d" % game["id"]
    for where in ("#result", "#last-games"):
        wait_for(lambda: watch.evaluate("Array.from(document.querySelectorAll('%s a.replay'))"
                                        ".map(a => a.getAttribute('href'))" % where) == [replay_href],
                 10, "the watch page's %s to link to %s" % (where, replay_href))
    duration = desktop(devtools, base, game, final, said)
    replay = get_json(base, "/games/%d.replay.json" % game["id"])
    frames = replay["frames"]
    print("kept: %s, %d frames, marks %s" % (json.dumps(game), len(frames), [m["kind"] for m in replay["marks"]]))
    phone(devtools, base, game, final, duration, frames)
    # The watch page stayed open as the bots left: nothing went wrong there.
    watch.check_page()


run(main)
