#!/usr/bin/python3
"""The watch and play pages as a newcomer on a phone meets them: headless
Chromium at 390 x 844 with touch emulation (no keyboard) and at 1280 x 800,
against a real tessarin-meta, real tessarind servers and tessarin-bots.

- Watch: while a bot and a player rematch at once, each result stays on the page for
  at least 5 s and goes into the "last games" strip; the page never scrolls
  sideways.
- Play by touch alone: the nickname is filled in, everything else is a tap
  on the page's buttons (each at least 44 CSS px); a whole game against a
  level-1 bot ends with the result worded from the player's side.
- The game server killed mid-game: within 5 s the page says so in words (the
  metaserver's judgement of the link, status.link) and its clock stops;
  10 s later the game is said to be over, with the way back to the list,
  and the board dimmed.
Screenshots go into the build folder given. Usage: front_browser_test.py
META TESSARIND BOT SHOT_FOLDER. Exits 77 when Chromium or python3-websocket
is missing."""

import json
import os
import sys
import time
import urllib.request

import browserkit

from browserkit import open_tab, fail, run, start, start_chromium, start_game_server, start_idle_player, start_meta
from browserkit import use_folder, wait_for

META, TESSARIND, BOT, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
PHONE, DESKTOP = (390, 844), (1280, 800)

folder = use_folder("front_browser_")


def new_tab(devtools_port, url, size):
    """A tab of `size`; the phone's has touch emulation and no keyboard is
    ever used on it."""
    return open_tab(devtools_port, url, size, size == PHONE)


def tap(tools, selector):
    """A finger's tap on the middle of the element."""
    box = tools.evaluate("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'nearest'});"
                         " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"
                         % json.dumps(selector))
    tools.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": box[0], "y": box[1]}])
    tools.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])


def no_sideways_scroll(tools, what):
    wide, room = tools.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    if wide > room:
        fail("%s scrolls sideways: %d CSS px of content in %d" % (what, wide, room))


def board_fits(tools, what):
    """The whole board is in view, at the screen's pixel density."""
    top, bottom, right, height, width, pixels, ratio = tools.evaluate(
        "(() => { const b = document.getElementById('board'), r = b.getBoundingClientRect();"
        " return [r.top, r.bottom, r.right, innerHeight, innerWidth, b.width, devicePixelRatio]; })()")
    if top < 0 or bottom > height + 1 or right > width + 1:
        fail("%s: the board (%d..%d, right %d) is not within the window %dx%d" % (what, top, bottom, right, width, height))
    css = tools.evaluate("document.getElementById('board').getBoundingClientRect().width")
    if abs(pixels - (css - 2) * ratio) > 14 * ratio:
        fail("%s: the canvas has %d pixels across for %d CSS px at ratio %s" % (what, pixels, css, ratio))


def results_held(tabs):
    """Waits for a game's end on the pages, then reads their result lines for
    5 s: none may go blank, whatever the players do meanwhile."""
    for tools, name in tabs:
        wait_for(lambda: tools.evaluate("ends.games.length") > 0, 120, name + " watch page: a game's end")
    firsts = [tools.evaluate("document.getElementById('result').textContent") for tools, _ in tabs]
    if not all(firsts):
        fail("a game ended but no result is shown: %r" % firsts)
    started = time.monotonic()
    rematched = [False] * len(tabs)
    while time.monotonic() - started < 5:
        for i, (tools, name) in enumerate(tabs):
            if not tools.evaluate("document.getElementById('result').textContent"):
                fail("%s watch page: the result went away after %.1f s" % (name, time.monotonic() - started))
            rematched[i] = rematched[i] or tools.evaluate("picture.game.winner === null")
        time.sleep(0.2)
    held = []
    for i, (tools, name) in enumerate(tabs):
        strip = tools.evaluate("Array.from(document.querySelectorAll('#last-games li')).map(l => l.textContent)")
        if not strip:
            fail(name + " watch page: the last-games strip is empty")
        held.append((firsts[i], rematched[i], strip, name))
    return held


def main():
    meta_udp, meta_http = start_meta(META, "pinginterval=300\nwatchlinger=2\n")
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    settings = "contactmetaserver=1\nfollowers=1\ngametime=1\ntimeout=2000\n"
    rematch = start_game_server(TESSARIND, settings + "infoline=Game after game\n", "rematch", env)
    played = start_game_server(TESSARIND, settings + "infoline=A beginner bot waits for you\n", "played", env)
    doomed_port = start_game_server(TESSARIND, settings + "infoline=Evening league\n", "doomed", env)
    doomed = browserkit.children[-1]  # the doomed server, started last

    def listed():
        return len(json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]) == 3
    wait_for(listed, 15, "the three servers in /servers.json")
    # A bot and a player who never moves, both asking for the next game at
    # once: a game ends every 10 s or so.
    start([BOT, "--port", str(rematch), "--nick", "amy", "--level", "2", "--rematch"], "bot-amy")
    start_idle_player(rematch, "ben")
    start([BOT, "--port", str(played), "--nick", "robot", "--level", "1"], "bot-robot")
    start([BOT, "--port", str(doomed_port), "--nick", "rival", "--level", "1"], "bot-rival")
    devtools_port = start_chromium(*DESKTOP)

    # --- Watching bots that rematch at once, on a phone and on a computer
    # side by side: both pages see the same ends.
    tabs = []
    for size, name in ((PHONE, "phone"), (DESKTOP, "desktop")):
        tools, _ = new_tab(devtools_port, base + "/watch/127.0.0.1:%d" % rematch, size)
        wait_for(lambda: tools.evaluate("picture.status && picture.status.state") == "following", 30,
                 "the %s watch page to follow the match" % name)
        ends = tools.evaluate("[document.getElementById('end-top').textContent, document.getElementById('end-bottom').textContent]")
        if sorted(ends) != ["amy's end", "ben's end"]:
            fail("the ends are not named on the board: %r" % ends)
        board_fits(tools, "watch page, " + name)
        no_sideways_scroll(tools, "the watch page on a " + name)
        tabs.append((tools, name))
    for first, rematched, strip, name in results_held(tabs):
        print("%s watch page: %r held 5 s (a new game began meanwhile: %s); strip %r" % (name, first, rematched, strip))
        if " won" not in first:
            fail("the watch page's result does not say who won: %r" % first)
    for tools, name in tabs:
        tools.screenshot(os.path.join(SHOTS, "watch-%s.png" % name))
        tools.check_page()

    # --- A whole game by touch, on a phone.
    tools, play_tab = new_tab(devtools_port, base + "/play/127.0.0.1:%d" % played, PHONE)
    sizes = tools.evaluate("Array.from(document.querySelectorAll('#touch button')).map(b => { const r = b.getBoundingClientRect(); return [r.width, r.height]; })")
    if len(sizes) < 6 or min(min(s) for s in sizes) < 44:
        fail("the touch buttons are not there or smaller than a thumb: %r" % sizes)
    tools.evaluate("document.getElementById('nick').value = 'thumb'")
    tap(tools, "#join button")
    wait_for(lambda: tools.evaluate("picture.status && picture.status.state") == "playing"
             and tools.evaluate("picture.game && picture.game.presence") == "playing", 20, "a seat in a running game")
    board_fits(tools, "play page, phone")
    no_sideways_scroll(tools, "the play page on a phone")
    seat = tools.evaluate("picture.status.seat")
    held = "JSON.stringify((picture.players[%d].pieces.find(p => p.held) || {}).cells)" % seat
    before = tools.evaluate(held)
    tap(tools, "#touch [data-cmd=ROTATE]")
    wait_for(lambda: tools.evaluate(held) != before, 5, "a tap on the turn button to turn the held piece")
    tools.screenshot(os.path.join(SHOTS, "play-phone.png"))
    deadline = time.monotonic() + 90
    while tools.evaluate("ends.games.length") == 0:
        if time.monotonic() > deadline:
            fail("the game played by touch did not end within 90 s")
        tap(tools, "#touch .shoot")
        time.sleep(0.5)
    shown = tools.evaluate("document.getElementById('result').textContent")
    if not (shown.startswith("You won") or shown.startswith("You lost")):
        fail("the result is not worded from the player's side: %r" % shown)
    print("played by touch: %r" % shown)
    tools.screenshot(os.path.join(SHOTS, "play-phone-result.png"))
    tools.check_page()
    urllib.request.urlopen("http://127.0.0.1:%d/json/close/%s" % (devtools_port, play_tab), timeout=10)

    # --- The game server killed mid-game.
    tools, _ = new_tab(devtools_port, base + "/play/127.0.0.1:%d" % doomed_port, PHONE)
    tools.evaluate("document.getElementById('nick').value = 'stayer'")
    tap(tools, "#join button")
    wait_for(lambda: tools.evaluate("picture.game && picture.game.presence") == "playing"
             and tools.evaluate("picture.game.winner") is None, 20, "a running game on the server to be killed")
    doomed.kill()
    killed = time.monotonic()
    told = None
    while time.monotonic() - killed < 5 and not told:
        text = tools.evaluate("document.getElementById('status').textContent")
        if "not answering" in text or "stopped answering" in text:
            told = text
        time.sleep(0.1)
    if told is None:
        fail("5 s after the game server was killed the page says nothing of it (status.link %r)"
             % tools.evaluate("picture.status.link"))
    if tools.evaluate("picture.status.link") not in ("quiet", "lost"):
        fail("the page words a silence the metaserver did not judge: link %r" % tools.evaluate("picture.status.link"))
    clock = tools.evaluate("document.getElementById('clock').textContent")
    time.sleep(1.5)
    if tools.evaluate("document.getElementById('clock').textContent") != clock:
        fail("the clock runs on while the game server does not answer")
    print("killed game server told in %.1f s: %r" % (time.monotonic() - killed, told))
    tools.screenshot(os.path.join(SHOTS, "play-phone-quiet.png"))
    # 10 s more of silence: the game is over, said so with the way back to
    # the list, the board dimmed; and it stays said once the site ends the
    # seat's stream (not taken for the site's own connection lost).
    over = "(() => { const s = document.getElementById('status');"\
           " return s.textContent.includes('stopped answering') && !!s.querySelector('a[href=\"/\"]')"\
           " && document.getElementById('game').classList.contains('lost'); })()"
    wait_for(lambda: tools.evaluate(over), 15, "the page to say the game server stopped answering, the board dimmed")
    told_over = time.monotonic() - killed
    time.sleep(1.5)
    if not tools.evaluate(over):
        fail("the game's end for silence was not kept on the page: %r"
             % tools.evaluate("document.getElementById('status').textContent"))
    print("and %.1f s after the kill: %r" % (told_over, tools.evaluate("document.getElementById('status').textContent")))
    tools.screenshot(os.path.join(SHOTS, "play-phone-lost.png"))
    tools.check_page()
    print("PASS: the pages on a phone and a computer")


run(main)
