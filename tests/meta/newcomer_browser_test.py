#!/usr/bin/python3
"""A newcomer's first minutes in the browser, end to end: headless Chromium
at 390 x 844 with touch emulation (taps only, no keyboard) and at 1280 x 800
(mouse clicks), against a real tessarin-meta, real tessarind servers and
tessarin-bots. One case per run (--case):

- playnow: the list with a bot waiting on each of two servers, an empty
  server and a full match; Play now seats each newcomer against a waiting
  bot, never on the empty server or the full match.
- computer: alone on an empty server of the metaserver's own host
  (gametime=1), the newcomer asks for the computer at level 1, sees the
  countdown 3-2-1 and plays a whole game to its end by touch alone (also
  on the computer's size, as a touch screen), the result worded from the
  player's side.
- decided: a seat freed in a game already decided (one bot quit after its
  game): the page says the game before was over and never "You lost" or
  "You won"; a new game asked for by a tap starts and is the newcomer's.
- restart: the metaserver restarted mid-game (the game servers' timeout=5000,
  the list kept in a state file): each page is seated again, as the same
  side under the same nickname, within 15 s; the one playing the
  metaserver's computer has it back too.

Screenshots go into the build folder given (newcomer-*.png). Usage:
newcomer_browser_test.py META TESSARIND BOT SHOT_FOLDER --case CASE. Exits
77 when Chromium or python3-websocket is missing."""

import argparse
import json
import os
import re
import time
import urllib.request

import browserkit

from browserkit import fail, run, start, start_chromium, start_game_server, start_idle_player, start_meta, use_folder
from browserkit import wait_for
from touchkit import DESKTOP, PHONE, Tab

parser = argparse.ArgumentParser()
parser.add_argument("meta")
parser.add_argument("tessarind")
parser.add_argument("bot")
parser.add_argument("shots")
parser.add_argument("--case", required=True, choices=["playnow", "computer", "decided", "restart"])
args = parser.parse_args()

folder = use_folder("newcomer_browser_")
SETTINGS = "contactmetaserver=1\nfollowers=1\ngametime=1\ntimeout=2000\n"
META_SETTINGS = "pinginterval=300\nwatchlinger=2\n"
SIZES = (PHONE, DESKTOP)
ARRIVED = ("The game before you sat down is over; press N to ask for a new one (it starts when your opponent asks"
           " too).")


def servers(base):
    return json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]


def listed(base, count):
    wait_for(lambda: len(servers(base)) == count, 15, "%d servers in /servers.json" % count)


def players_on(base, port):
    return next((s["players"] for s in servers(base) if s["port"] == port), None)


def shot(tab, what):
    tab.screenshot(os.path.join(args.shots, "newcomer-%s-%s.png" % (what, "phone" if tab.size == PHONE else "desktop")))


def status(tab):
    return tab.evaluate("picture.status || {}") or {}


def seated_in_a_running_game(tab):
    return (status(tab).get("state") == "playing" and tab.evaluate("(picture.game || {}).presence") == "playing"
            and tab.evaluate("(picture.game || {}).winner") is None)


def wait_tab(tab, check, seconds, what):
    """wait_for, saying on failure what the tab's page showed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check(tab):
            return
        time.sleep(0.1)
    fail("timed out waiting for %s on the %s page; it says %r, status %r, game %r"
         % (what, tab.name, tab.text("#status"), status(tab), tab.evaluate("picture.game")))


def sit_down(tab, nick):
    tab.enter("#nick", nick)
    tab.press("#join button")


def opponent(tab):
    seat = status(tab).get("seat")
    return tab.evaluate("((picture.players || [])[%d] || {}).nick" % (1 - seat)) if seat in (0, 1) else None


# --- Play now, on a list with bots waiting.

def case_playnow():
    meta_udp, meta_http = start_meta(args.meta, META_SETTINGS)
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    waiting = [start_game_server(args.tessarind, SETTINGS + "infoline=%s\n" % ("A beginner bot waits for you", "Robots welcome you")[i - 1], "waiting%d" % i, env)
               for i in (1, 2)]
    empty = start_game_server(args.tessarind, SETTINGS + "infoline=Empty: bring a friend\n", "empty", env)
    full = start_game_server(args.tessarind, SETTINGS + "infoline=Two bots, game after game\n", "full", env)
    listed(base, 4)
    for i, port in enumerate(waiting, 1):
        start([args.bot, "--port", str(port), "--nick", "robot%d" % i, "--level", "1"], "bot-robot%d" % i)
    for nick in ("amy", "ben"):
        start([args.bot, "--port", str(full), "--nick", nick, "--level", "1", "--rematch"], "bot-" + nick)
    wait_for(lambda: [players_on(base, p) for p in waiting + [full]] == [1, 1, 2], 20, "the bots seated")
    devtools_port = start_chromium(*DESKTOP)

    # The phone first: then one bot still waits, for the computer's size.
    for size in SIZES:
        tab = Tab(devtools_port, base + "/", size)
        wait_for(lambda: "1 player waiting" in tab.text("#servers tr"), 15, "the waiting rows first in the list")
        shot(tab, "list")
        tab.press(".playnow a")
        tab.loaded(lambda href: "/play/" in href)
        where = tab.evaluate("location.pathname")
        port = int(re.search(r":(\d+)$", where).group(1))
        if port not in waiting:
            fail("Play now on the %s sent the newcomer to %s, where no bot waits (waiting: %r, empty %d, full %d)"
                 % (tab.name, where, waiting, empty, full))
        sit_down(tab, "newbie%d" % size[0])
        wait_tab(tab, seated_in_a_running_game, 20, "the newcomer seated in a running game")
        them = opponent(tab)
        if not (them or "").startswith("robot"):
            fail("the %s newcomer plays %r, not the waiting bot" % (tab.name, them))
        # The next newcomer comes once the list counts this one (it learns
        # of a new player from the game server within about a second).
        wait_for(lambda: players_on(base, port) == 2, 10, "the list to count the newcomer")
        print("%s: Play now -> %s, seated against %s" % (tab.name, where, them))
        shot(tab, "playnow")
        tab.check_page()
    if sorted(players_on(base, p) for p in waiting) != [2, 2] or players_on(base, empty) != 0:
        fail("the newcomers are not where the bots waited: %r" % servers(base))


# --- The computer as opponent, a whole game by touch.

def countdown_seen(tab, seen):
    computer = status(tab).get("computer") or {}
    if computer.get("state") == "countdown" and tab.visible("#computer .computer-count"):
        seen.add(tab.text("#computer .computer-count"))
    return computer.get("state")


def case_computer():
    meta_udp, meta_http = start_meta(args.meta, META_SETTINGS)
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    ports = {size: start_game_server(args.tessarind, SETTINGS + "infoline=%s\n" % ("Quiet corner", "Practice room")[size == DESKTOP], "empty%d" % size[0], env)
             for size in SIZES}
    listed(base, 2)
    devtools_port = start_chromium(*DESKTOP)
    # Both by touch: a phone, and a touch screen the computer's size.
    tabs = [Tab(devtools_port, base + "/play/127.0.0.1:%d" % ports[size], size, touch=True) for size in SIZES]
    for tab in tabs:
        if not tab.visible("#touch .shoot"):
            fail("the %s play page shows no touch controls" % tab.name)
        sit_down(tab, "thumb%d" % tab.size[0])
    for tab in tabs:
        wait_for(lambda: tab.visible("#computer [data-level='1']"), 20, "the computer offered on the %s page" % tab.name)
        tab.press("#computer [data-level='1']")
    seen = {tab.name: set() for tab in tabs}
    deadline = time.monotonic() + 20
    while not all(tab.evaluate("(picture.game || {}).presence") == "playing" for tab in tabs):
        if time.monotonic() > deadline:
            fail("the computer did not sit down within 20 s: %r" % [status(tab).get("computer") for tab in tabs])
        for tab in tabs:
            if countdown_seen(tab, seen[tab.name]) == "countdown" and len(seen[tab.name]) == 1:
                shot(tab, "countdown")
        time.sleep(0.1)
    for tab in tabs:
        if not {"3", "2", "1"} <= seen[tab.name]:
            fail("the %s page did not count down 3-2-1 before the game: saw %r" % (tab.name, sorted(seen[tab.name])))
        if not (opponent(tab) or "").startswith("cpu1"):
            fail("the %s newcomer plays %r, not the computer" % (tab.name, opponent(tab)))
    # Shots only, by taps, until both games end (a minute's game; two
    # more when the scores are equal).
    deadline = time.monotonic() + 200
    shots = {tab.name: 0 for tab in tabs}
    while not all(tab.evaluate("ends.games.length") > 0 for tab in tabs):
        if time.monotonic() > deadline:
            fail("a game played by touch did not end within 200 s")
        for tab in tabs:
            if tab.evaluate("ends.games.length") == 0:
                tab.press("#touch .shoot")
                shots[tab.name] += 1
                if shots[tab.name] == 8:
                    shot(tab, "computer")
        time.sleep(0.4)
    for tab in tabs:
        shown = tab.text("#result")
        if not re.match(r"You (won|lost)[:,]", shown):
            fail("the %s page's result is not worded from the player's side: %r" % (tab.name, shown))
        print("%s: counted down %s, then played the computer by touch: %r"
              % (tab.name, "-".join(sorted(seen[tab.name], reverse=True)), shown))
        shot(tab, "computer-result")
        tab.check_page()


# --- A seat freed in a decided game.

def case_decided():
    meta_udp, meta_http = start_meta(args.meta, META_SETTINGS)
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    ports = {size: start_game_server(args.tessarind, SETTINGS + "infoline=Decided %d\n" % size[0], "decided%d" % size[0], env)
             for size in SIZES}
    listed(base, 2)
    leavers = {}
    for size, port in ports.items():
        # The bot wins its one game against a player who never moves, and
        # leaves; the player stays and asks for another.
        start_idle_player(port, "stayer")
        wait_for(lambda: players_on(base, port) == 1, 15, "the first bot seated")
        leavers[size] = start([args.bot, "--port", str(port), "--nick", "leaver", "--level", "5"], "leaver%d" % size[0])
    devtools_port = start_chromium(*DESKTOP)
    for size, leaver in leavers.items():
        wait_for(lambda: leaver.poll() is not None, 60, "the leaving bot to finish its game and go")
    for size, port in ports.items():
        wait_for(lambda: players_on(base, port) == 1, 15, "the leaver's seat free in the list")
    tabs = [Tab(devtools_port, base + "/play/127.0.0.1:%d" % ports[size], size) for size in SIZES]
    for tab in tabs:
        sit_down(tab, "late%d" % tab.size[0])
    for tab in tabs:
        wait_for(lambda: status(tab).get("state") == "playing", 20, "the %s newcomer seated" % tab.name)
    # From sitting down, nothing reads as if it were the newcomer's result.
    # The result line says that the game before is over once the whole
    # picture has come (the seat may be told a moment before the game's
    # state), within 5 s, and for 3 s after it says only that.
    said = {tab.name: set() for tab in tabs}
    told_at = {}
    started = time.monotonic()
    while time.monotonic() - started < 8 and not (len(told_at) == len(tabs) and
                                                  all(time.monotonic() - t >= 3 for t in told_at.values())):
        for tab in tabs:
            for line in (tab.text("#result"), tab.text("#status"), tab.text("#last-games")):
                if re.search(r"You (lost|won)", line):
                    fail("the %s page told the newcomer the previous player's result: %r" % (tab.name, line))
            result = tab.text("#result")
            if result == ARRIVED and tab.name not in told_at:
                told_at[tab.name] = time.monotonic()
            if tab.name in told_at:
                said[tab.name].add(result)
            elif time.monotonic() - started > 5:
                fail("the %s page does not say within 5 s that the game before was over: %r" % (tab.name, result))
        time.sleep(0.1)
    for tab in tabs:
        if said[tab.name] != {ARRIVED}:
            fail("the %s page does not say the game before was over: %r" % (tab.name, said[tab.name]))
        if not status(tab).get("arrivedDecided"):
            fail("the %s page's seat is not marked as taken in a decided game" % tab.name)
        shot(tab, "decided")
    # A tap on New game: with the staying player's ask, the new game starts, and
    # its result will be the newcomer's.
    for tab in tabs:
        # The touch controls on the phone; the button the page shows for it
        # elsewhere, or the key a computer's player has.
        if tab.visible("#touch [data-cmd=NEWGAME]"):
            tab.press("#touch [data-cmd=NEWGAME]")
        else:
            tab.tools.key("n", "KeyN", 78, "n")
    for tab in tabs:
        wait_for(lambda: seated_in_a_running_game(tab) and not status(tab).get("arrivedDecided"), 15,
                 "a new game on the %s page after New game" % tab.name)
        if ARRIVED in tab.text("#result"):
            fail("the %s page still speaks of the game before once a new one runs" % tab.name)
        print("%s: seat in a decided game said %r; New game started a game of its own"
              % (tab.name, [line for line in said[tab.name] if line]))
        tab.check_page()


# --- The metaserver restarted mid-game.

def case_restart():
    state = os.path.join(folder, "servers.state")
    settings = META_SETTINGS + "statefile=%s\n" % state
    meta_udp, meta_http = start_meta(args.meta, settings)
    meta = browserkit.children[-1]
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    slow = SETTINGS.replace("timeout=2000", "timeout=5000").replace("gametime=1", "gametime=3")
    ports = {size: start_game_server(args.tessarind, slow + "infoline=Restart %d\n" % size[0], "restart%d" % size[0], env)
             for size in SIZES}
    listed(base, 2)
    # The phone plays a tessarin-bot; the computer's size, the metaserver's
    # own computer.
    start([args.bot, "--port", str(ports[PHONE]), "--nick", "robot", "--level", "1", "--retry"], "bot-robot")
    wait_for(lambda: players_on(base, ports[PHONE]) == 1, 15, "the bot seated")
    devtools_port = start_chromium(*DESKTOP)
    tabs = [Tab(devtools_port, base + "/play/127.0.0.1:%d" % ports[size], size) for size in SIZES]
    for tab in tabs:
        sit_down(tab, "back%d" % tab.size[0])
    phone, desktop = tabs
    wait_for(lambda: desktop.visible("#computer [data-level='1']"), 20, "the computer offered")
    desktop.press("#computer [data-level='1']")
    for tab in tabs:
        wait_for(lambda: seated_in_a_running_game(tab), 30, "the %s page in a running game" % tab.name)
    before = {tab.name: (status(tab).get("seat"), tab.text("#bottom .nick"), opponent(tab)) for tab in tabs}

    # The restart: the same ports, the list from the state file.
    meta.terminate()
    meta.wait(timeout=10)
    stopped = time.monotonic()
    with open(os.path.join(folder, "meta.conf"), "w") as f:
        f.write("listen=127.0.0.1\nport=%d\nhttpport=%d\n%s" % (meta_udp, meta_http, settings))
    start([args.meta, os.path.join(folder, "meta.conf")], "meta-again")
    wait_for(lambda: any(not tab.evaluate("open") for tab in tabs), 5, "the pages to notice the site went away")
    shot(phone, "restart-away")
    taken = {}
    while len(taken) < len(tabs):
        if time.monotonic() - stopped > 15:
            fail("15 s after the metaserver's restart not seated again: %r"
                 % {tab.name: (status(tab), tab.text("#status")) for tab in tabs if tab.name not in taken})
        for tab in tabs:
            if tab.name not in taken and tab.evaluate("open") and status(tab).get("state") == "playing" \
                    and tab.evaluate("(picture.game || {}).presence") == "playing":
                taken[tab.name] = time.monotonic() - stopped
        time.sleep(0.1)
    for tab in tabs:
        after = (status(tab).get("seat"), tab.text("#bottom .nick"), opponent(tab))
        if after != before[tab.name]:
            fail("the %s page came back as another side: %r before, %r after" % (tab.name, before[tab.name], after))
        print("%s: seated again %.1f s after the metaserver stopped, as %r" % (tab.name, taken[tab.name], after))
        shot(tab, "restart-back")
        tab.check_page()


def main():
    {"playnow": case_playnow, "computer": case_computer, "decided": case_decided, "restart": case_restart}[args.case]()
    print("PASS: newcomer case " + args.case)


run(main)
