#!/usr/bin/python3
"""The list page in a real browser: headless Chromium, driven through its
DevTools protocol. Two real game servers and a fake one with hostile
descriptions announce to a real tessarin-meta; the page lists them, shows
the descriptions as text, and follows a player's CONNECT from 0/2 to 1/2
without a reload, the page's own script fetching the rows the metaserver
wrote; the waiting player's row then comes first and says so, with Play and
Watch buttons; at 1280, 800 and 390 CSS pixels (the last a phone: touch, no
keyboard) the page never scrolls sideways; from the keyboard alone, Tab
reaches "Play now" with a visible focus and Enter seats the newcomer against
the waiting player. The page may report no problem (a script or style the
content security policy blocks, a console error). Usage: browser_test.py
META TESSARIND [SCREENSHOT.png] (and SCREENSHOT-800.png, -phone.png)
Exits 77 (skipped) when Chromium or python3-websocket is missing."""

import json
import os
import socket
import sys
import threading
import urllib.request

from browserkit import DevTools, fail, run, start, start_chromium, start_game_server, start_meta, use_folder, wait_for

META, TESSARIND = sys.argv[1], sys.argv[2]
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
HOSTILE_INFOLINE = "<img src=x onerror=window.pwned=1> & \"quotes\""
FAKE_DESCRIPTION = b"<script>window.pwned=2</script>\x01caf\xe9"
FAKE_SHOWN = "<script>window.pwned=2</script>\x01caf\ufffd"

folder = use_folder("meta_browser_")


def fake_server(meta_port, stop):
    """A game server as the metaserver sees it: announces, answers the
    challenge with the fields of its announcement (never with more bytes
    than the challenge had), and PING."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.1)
    fields = b"1 1 -1 2 0 \x011.3.2\x01" + FAKE_DESCRIPTION + b"\x01\x00"
    s.sendto(b"LISTME " + fields, ("127.0.0.1", meta_port))
    while not stop.is_set():
        try:
            data, source = s.recvfrom(512)
        except socket.timeout:
            continue
        if data == b"PING\x00":
            s.sendto(b"PONG\x00", source)
        elif data.startswith(b"LISTCHALLENGE "):
            token = data[len(b"LISTCHALLENGE "):].split(b"\x00")[0].split(b" ")[0]
            answer = b"LISTRESPONSE " + token + b" " + fields
            if 0 < len(token) <= 64 and all(c in b"0123456789abcdef" for c in token) and len(answer) <= len(data):
                s.sendto(answer, source)
    s.close()


def answer_pings(player, stop):
    """Keeps a seated player in its seat: "PONG n" for each "PING n"."""
    while not stop.is_set():
        try:
            data, source = player.recvfrom(2048)
        except socket.timeout:
            continue
        except OSError:
            return
        if data.startswith(b"PING "):
            player.sendto(b"PONG " + data[5:].split(b"\x00")[0] + b"\x00", source)


def check_waiting_row_first(tools, waiting_port):
    """The page's own order: the row where someone waits comes first, says
    so, and has Play and Watch; the full server without spectators (the fake,
    2/2) has neither."""
    rows = tools.evaluate("Array.from(document.querySelectorAll('#servers tr')).map(r => ({"
                          "address: r.cells[3].textContent, players: r.cells[1].textContent, "
                          "links: Array.from(r.cells[2].querySelectorAll('a')).map(a => "
                          "a.textContent + ' ' + a.getAttribute('href'))}))")
    first = rows[0]
    where = "127.0.0.1:%d" % waiting_port
    if not first["address"].startswith(where) or "1 player waiting \u2014 play now" not in first["players"]:
        fail("the first row is %r, expected the waiting player's server %s" % (first, where))
    if first["links"] != ["Play /play/" + where, "Watch /watch/" + where]:
        fail("the waiting row's buttons: %r" % first["links"])
    full = [r for r in rows if r["players"].startswith("2/2")]
    if len(full) != 1 or full[0]["links"] != [] or rows[-1] != full[0]:
        fail("the full server without spectators should come last with no button: %r" % rows)


WIDTHS = [(1280, 800, False, ""), (800, 600, False, "-800"), (390, 844, True, "-phone")]


def check_widths(tools):
    """No sideways scrolling at each width; a screenshot of each."""
    for width, height, phone, suffix in WIDTHS:
        tools.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                   mobile=phone)
        tools.call("Emulation.setTouchEmulationEnabled", enabled=phone, maxTouchPoints=5 if phone else 1)
        wide = tools.evaluate("[document.scrollingElement.scrollWidth, innerWidth]")
        if wide[0] > wide[1]:
            fail("at %d CSS pixels the page is %d wide: it scrolls sideways" % (width, wide[0]))
        if phone and tools.evaluate("getComputedStyle(document.querySelector('#servers tr')).display") != "block":
            fail("on a phone the rows should be cards")
        if SCREENSHOT:
            tools.screenshot(os.path.splitext(SCREENSHOT)[0] + suffix + ".png")
    tools.call("Emulation.setTouchEmulationEnabled", enabled=False)
    tools.call("Emulation.setDeviceMetricsOverride", width=1280, height=800, deviceScaleFactor=1, mobile=False)


def check_play_now_by_keyboard(tools, base, waiting_port):
    """Tab from the top reaches "Play now" first, drawn with a focus ring;
    Enter goes, through /play, to the waiting player's seat."""
    tools.evaluate("document.activeElement.blur(); window.scrollTo(0, 0)")
    tools.key("Tab", "Tab", 9)
    focused = tools.evaluate("[document.activeElement.textContent, document.activeElement.getAttribute('href'), "
                             "getComputedStyle(document.activeElement).outlineStyle]")
    if focused[:2] != ["Play now", "/play"] or focused[2] in ("none", ""):
        fail("the first Tab should reach Play now with a visible focus: %r" % focused)
    buttons = tools.evaluate("document.querySelectorAll('#servers a').length")
    tools.key("Enter", "Enter", 13, "\r")
    where = "/play/127.0.0.1:%d" % waiting_port
    wait_for(lambda: tools.evaluate("location.pathname") == where, 10, "Play now to land on " + where)
    if buttons < 3:
        fail("the rows should carry Play and Watch buttons: %d links" % buttons)


def main():
    meta_udp, meta_http = start_meta(META, "pinginterval=500\n")
    base = "http://127.0.0.1:%d" % meta_http

    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    infolines = ["Friday league", HOSTILE_INFOLINE]
    game_ports = [start_game_server(TESSARIND, "contactmetaserver=1\nfollowers=1\ngametime=5\ninfoline=%s\n" % line,
                                    "server%d" % i, env)
                  for i, line in enumerate(infolines)]
    stop = threading.Event()
    player = alive = None
    fake = threading.Thread(target=fake_server, args=(meta_udp, stop))
    fake.start()
    try:
        def listed():
            servers = json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]
            return servers if len(servers) == 3 else None
        wait_for(listed, 10, "three servers in /servers.json")

        devtools_port = start_chromium(1200, 360)
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % devtools_port, timeout=5))
        page = next(t for t in targets if t["type"] == "page")
        tools = DevTools(page["webSocketDebuggerUrl"])
        tools.call("Emulation.setDeviceMetricsOverride", width=1440, height=340, deviceScaleFactor=1, mobile=False)
        tools.call("Page.enable")
        tools.watch()
        tools.call("Page.navigate", url=base + "/")
        wait_for(lambda: tools.evaluate("document.readyState") == "complete", 10, "the page to load")
        # A mark that a reload would wipe.
        tools.evaluate("window.loadedOnce = 'yes'")

        rows_js = ("Array.from(document.querySelectorAll('#servers tr')).map(r => "
                   "Array.from(r.cells).map(c => c.textContent))")
        rows = tools.evaluate(rows_js)
        descriptions = sorted(r[0] for r in rows)
        expected = sorted(["Friday league", HOSTILE_INFOLINE, FAKE_SHOWN])
        if descriptions != expected:
            fail("descriptions on the page: %r, expected %r" % (descriptions, expected))
        for i, port in enumerate(game_ports):
            row = next(r for r in rows if r[3].startswith("127.0.0.1:%d" % port))
            if row[1] != "0/2":
                fail("server %d shows %r players, expected 0/2" % (i, row[1]))
        if tools.evaluate("document.querySelectorAll('img, #servers script').length") != 0:
            fail("a description became markup")

        # A player's CONNECT: 0/2 turns 1/2 on the open page. The player
        # answers the server's PINGs, so that it stays seated while the test
        # looks at the page.
        player = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        player.settimeout(0.1)
        player.sendto(b"CONNECT alice\x00", ("127.0.0.1", game_ports[0]))
        alive = threading.Thread(target=answer_pings, args=(player, stop))
        alive.start()
        check = ("Array.from(document.querySelectorAll('#servers tr')).some(r => "
                 "r.cells[3].textContent.startsWith('127.0.0.1:%d') && "
                 "r.cells[1].firstChild.textContent === '1/2')" % game_ports[0])
        wait_for(lambda: tools.evaluate(check), 10, "1/2 on the open page")
        if tools.evaluate("window.loadedOnce") != "yes":
            fail("the page was reloaded")
        # The live rows show the hostile texts as text too.
        rows = tools.evaluate(rows_js)
        if sorted(r[0] for r in rows) != expected:
            fail("descriptions after the live update: %r" % [r[0] for r in rows])
        if tools.evaluate("document.querySelectorAll('img, #servers script').length") != 0:
            fail("a description became markup after the live update")
        if tools.evaluate("typeof window.pwned") != "undefined":
            fail("a description ran script")
        # The page's script made the update (the policy let it load): it
        # fetched the rows again, counted them and said when.
        if tools.evaluate("document.getElementById('servers').dataset.count") != "3":
            fail("the live rows' count: %r" % tools.evaluate("document.getElementById('servers').dataset.count"))
        wait_for(lambda: tools.evaluate("document.getElementById('status').textContent").startswith("Live: updated "),
                 5, "the status line to say the list is live")
        check_waiting_row_first(tools, game_ports[0])
        check_widths(tools)
        check_play_now_by_keyboard(tools, base, game_ports[0])
        tools.check_page()
        print("PASS: the list page in Chromium lists, updates live, shows descriptions as text, puts the waiting "
              "player first, fits 1280, 800 and 390 pixels and seats a newcomer from the keyboard")
    finally:
        stop.set()
        fake.join()
        if alive:
            alive.join()
        if player:
            player.close()


run(main)
