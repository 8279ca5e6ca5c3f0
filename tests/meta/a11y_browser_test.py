#!/usr/bin/python3
"""The pages as a screen reader or a keyboard meets them: axe-core (pinned in
tests/meta/axe, installed into the build folder) injected through DevTools
into each page in its live states, at 1280 x 800 and at 390 x 844 with touch
emulation, against a real tessarin-meta, real tessarind servers and
tessarin-bots:

- the list with rows (a bot waiting, two bots playing, empty servers);
- the play page before a seat is taken, seated alone with the touch
  controls and the computer as opponent offered, the computer's countdown
  and game, the rules box open, and a full match's refusal;
- the watch page mid-game and at a game's result;
- the page of an address that is not listed.

axe runs its default rules, none disabled; no violation may be serious or
critical (the others are printed). Beside axe: the status and the result are
live regions, and the list's every Play and Watch button is reached with Tab
and drawn with a visible focus. Usage: a11y_browser_test.py META TESSARIND
BOT AXE_FOLDER SHOT_FOLDER (screenshots of the checked pages go there, as
a11y-*.png). Exits 77 when Chromium, python3-websocket or axe-core is
missing."""

import json
import os
import sys
import time
import urllib.request

import browserkit

from browserkit import open_tab, axe_source, axe_violations, fail, run, start, start_chromium, start_game_server
from browserkit import start_idle_player, start_meta, use_folder, wait_for

META, TESSARIND, BOT, AXE_FOLDER, SHOTS = sys.argv[1:6]
PHONE, DESKTOP = (390, 844), (1280, 800)
DESKTOP_NAME, PHONE_NAME = "1280x800", "390x844 touch"
SIZES = ((DESKTOP, DESKTOP_NAME), (PHONE, PHONE_NAME))
BLOCKING = ("serious", "critical")

AXE = axe_source(AXE_FOLDER)
folder = use_folder("a11y_browser_")
found = []  # (where, violation) for every violation axe reported


def new_tab(devtools_port, url, size, watch=True):
    """A tab of `size`; the phone's has touch emulation."""
    return open_tab(devtools_port, url, size, size == PHONE, timeout=60, watch=watch)[0]


def check(tools, where):
    """axe on the page as it is now; every violation is kept for the summary,
    and a screenshot of what was checked goes into the shot folder."""
    violations = axe_violations(tools, AXE)
    name = "".join(c if c.isalnum() else "-" for c in where.lower()).replace("--", "-").strip("-")
    tools.screenshot(os.path.join(SHOTS, "a11y-%s.png" % name))
    for v in violations:
        found.append((where, v))
    print("%s: %s" % (where, ", ".join("%s (%s, %d)" % (v["id"], v["impact"], len(v["nodes"])) for v in violations)
                      or "no violation"))
    tools.check_page()


def live_regions(tools, where):
    """The game's status and result lines are announced: live regions. (The
    list's "Live: updated …" line is not: read out at every update it would
    drown the page.)"""
    for selector in ("#status", "#result"):
        if tools.evaluate("document.querySelector(%s).getAttribute('aria-live')" % json.dumps(selector)) not in (
                "polite", "assertive"):
            fail("%s: %s is not announced to screen readers (no aria-live)" % (where, selector))


# Records, for each live region of the page, every change that left its
# words as they were: a screen reader reads a region out again whenever its
# text is replaced, so the same line set anew at each picture would be read
# out again and again.
WATCH_REPEATS = """(() => {
  window.repeatedLines = [];
  window.pictures = 0;
  document.addEventListener('seat-status', () => { ++window.pictures; });
  for (const region of document.querySelectorAll('[aria-live], [role=status]')) {
    let before = region.textContent;
    new MutationObserver(() => {
      if (region.textContent === before && before !== '') window.repeatedLines.push(region.id + ': ' + before);
      before = region.textContent;
    }).observe(region, {childList: true, characterData: true, subtree: true});
  }
})()"""


def said_once(tools, where, seconds=3):
    """Over `seconds` of a steady state, no live region's words are set anew
    unchanged (and pictures did arrive meanwhile)."""
    tools.evaluate(WATCH_REPEATS)
    seq = tools.evaluate("picture.seq")
    time.sleep(seconds)
    repeated, arrived = tools.evaluate("[window.repeatedLines, picture.seq]")
    print("%s: %d pictures in %d s, %d unchanged lines set again" % (where, arrived - seq, seconds, len(repeated)))
    if repeated:
        fail("%s: live regions set again with the same words (read out again each time): %r"
             % (where, sorted(set(repeated))))


def list_by_keyboard(tools):
    """Tab from the top reaches every row's Play and Watch, each with a
    visible focus ring."""
    links = tools.evaluate("Array.from(document.querySelectorAll('#servers a')).map(a => a.getAttribute('href'))")
    tools.evaluate("document.activeElement.blur(); window.scrollTo(0, 0)")
    reached = []
    for _ in range(len(links) + 20):
        tools.key("Tab", "Tab", 9)
        focused = tools.evaluate("[document.activeElement.getAttribute('href'), "
                                 "getComputedStyle(document.activeElement).outlineStyle, "
                                 "document.activeElement.closest('#servers') !== null]")
        if focused[2]:
            if focused[1] in ("none", ""):
                fail("the list's %s has no visible focus" % focused[0])
            reached.append(focused[0])
    missing = [link for link in links if link not in reached]
    if not links or missing:
        fail("Tab does not reach the list's buttons %r (reached %r)" % (missing or links, reached))


def computer_and_rules(tools, name):
    """The computer asked for: its countdown, then seated; then the rules
    box open."""
    tools.evaluate("document.querySelector('#computer [data-level=\\'1\\']').click()")
    wait_for(lambda: tools.evaluate("(window.seat.status().computer || {}).state") == "countdown", 10,
             "the computer's countdown")
    check(tools, "play page, the computer's countdown, " + name)
    wait_for(lambda: tools.evaluate("picture.game && picture.game.presence") == "playing", 20,
             "the computer seated")
    check(tools, "play page, playing the computer, " + name)
    said_once(tools, "play page, playing the computer, " + name)
    tools.evaluate("document.getElementById('rules-button').click()")
    check(tools, "play page, rules open, " + name)
    tools.evaluate("document.getElementById('rules-close').click()")


def main():
    meta_udp, meta_http = start_meta(META, "pinginterval=300\nwatchlinger=2\n")
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    settings = "contactmetaserver=1\nfollowers=1\ngametime=1\ntimeout=2000\n"
    match = start_game_server(TESSARIND, settings + "infoline=Two bots, rematching\n", "match", env)
    waiting = start_game_server(TESSARIND, settings + "infoline=A bot waits\n", "waiting", env)
    # One empty server for each size, where that page sits down alone.
    empty = {size: start_game_server(TESSARIND, settings + "infoline=Nobody here yet\n", "empty%d" % size[0], env)
             for size, _ in SIZES}

    def listed():
        return len(json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]) == 4
    wait_for(listed, 15, "the four servers in /servers.json")
    # A bot and a player who never moves: a result comes every 10 s or so.
    start([BOT, "--port", str(match), "--nick", "amy", "--level", "2", "--rematch"], "bot-amy")
    start_idle_player(match, "ben")
    start([BOT, "--port", str(waiting), "--nick", "robot", "--level", "1"], "bot-robot")
    devtools_port = start_chromium(*DESKTOP)

    # The list, with a waiting row, a match and an empty server.
    def rows_shown(tools):
        text = tools.evaluate("document.getElementById('servers').textContent")
        return "waiting" in text and "2/2" in text
    for size, name in SIZES:
        tools = new_tab(devtools_port, base + "/", size)
        wait_for(lambda: rows_shown(tools), 20, "the list's rows: a waiting player and a match")
        check(tools, "list page, " + name)
        if size == DESKTOP:
            list_by_keyboard(tools)

    # The play page before a seat, then seated alone: the computer offered,
    # the touch controls shown on the phone.
    for size, name in SIZES:
        tools = new_tab(devtools_port, base + "/play/127.0.0.1:%d" % empty[size], size)
        check(tools, "play page, no seat yet, " + name)
        tools.evaluate("document.getElementById('nick').value = %s" % json.dumps("reader" + str(size[0])))
        tools.evaluate("document.querySelector('#join button').click()")
        wait_for(lambda: tools.evaluate("picture.game && picture.game.presence") == "alone"
                 and tools.evaluate("!document.getElementById('computer').hidden"), 20,
                 "the seat alone with the computer offered (%s)" % name)
        if size == PHONE and not tools.evaluate("getComputedStyle(document.getElementById('touch')).display !== 'none'"):
            fail("the touch controls are not shown on the phone")
        check(tools, "play page, alone, computer offered, " + name)
        live_regions(tools, "play page")
        if size == DESKTOP:
            computer_and_rules(tools, name)

    # A full match: the refusal (with "watch it instead" where the site says
    # why).
    tools = new_tab(devtools_port, base + "/play/127.0.0.1:%d" % match, PHONE)
    tools.evaluate("document.getElementById('nick').value = 'third'")
    tools.evaluate("document.querySelector('#join button').click()")
    wait_for(lambda: tools.evaluate("(picture.status || {}).state") == "refused", 20, "the refusal of a full match")
    check(tools, "play page, full match refused, " + PHONE_NAME)

    # An address not listed: the page the site answers with (a short page
    # linking to the list, with status 404, which the browser reports as a
    # failed load: not watched).
    tools = new_tab(devtools_port, base + "/watch/127.0.0.1:1", DESKTOP, watch=False)
    check(tools, "an address not listed, " + DESKTOP_NAME)

    # The watch page mid-game, then at a result.
    tabs = []
    for size, name in SIZES:
        tools = new_tab(devtools_port, base + "/watch/127.0.0.1:%d" % match, size)
        wait_for(lambda: tools.evaluate("picture.status && picture.status.state") == "following"
                 and tools.evaluate("picture.game && picture.game.winner") is None, 60,
                 "the %s watch page mid-game" % name)
        check(tools, "watch page, mid-game, " + name)
        live_regions(tools, "watch page")
        tabs.append((tools, name))
    for tools, name in tabs:
        wait_for(lambda: tools.evaluate("document.getElementById('result').textContent"), 150,
                 "a result on the %s watch page" % name)
        check(tools, "watch page, at a result, " + name)

    blocking = [(where, v) for where, v in found if v["impact"] in BLOCKING]
    for where, v in blocking:
        print("%s: %s (%s): %s" % (where, v["id"], v["impact"], v["help"]))
        for target, summary in v["nodes"][:5]:
            print("    %s: %s" % (target, summary.replace("\n", " ")))
    if blocking:
        fail("%d serious or critical accessibility violations" % len(blocking))
    print("PASS: no serious or critical violation on the list, play and watch pages at both sizes (%d lesser ones)"
          % len(found))


run(main)
