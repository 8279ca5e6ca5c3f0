#!/usr/bin/python3
"""A player who waits alone on the play page is told when a person sits
down in the free seat, since between two people the game runs at once: the
tab's title and a banner say so, and the banner goes when the player is back
(a key). Headless Chromium against a real tessarin-meta, a real tessarind
and a tessarin-bot that sits down once the page's player waits.

Usage: arrival_browser_test.py META TESSARIND BOT. Exits 77 when Chromium or
python3-websocket is missing."""

import json
import os
import sys
import urllib.request

from browserkit import fail, open_tab, run, start, start_chromium, start_game_server, start_meta, use_folder, wait_for

META, TESSARIND, BOT = sys.argv[1], sys.argv[2], sys.argv[3]

use_folder("arrival_browser_")


def main():
    meta_udp, meta_http = start_meta(META, "pinginterval=300\n")
    base = "http://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)
    port = start_game_server(TESSARIND, "contactmetaserver=1\nfollowers=1\ngametime=1\n", "server", env)
    wait_for(lambda: len(json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]) == 1, 15,
             "the server in /servers.json")
    devtools_port = start_chromium(1280, 800)
    tools, _ = open_tab(devtools_port, base + "/play/127.0.0.1:%d" % port, (1280, 800), False)
    tools.evaluate("document.getElementById('nick').value = 'alice'; "
                   "document.getElementById('join').requestSubmit(); true")
    wait_for(lambda: tools.evaluate("(picture.game || {}).presence") == "alone", 15, "alice to wait alone")
    if not tools.evaluate("document.getElementById('arrival').hidden"):
        fail("the banner shows before anyone sat down")

    start([BOT, "--port", str(port), "--nick", "bob", "--level", "1"], "bot-bob")
    # The seat may be told taken a moment before the newcomer's nickname
    # comes: the banner names bob once it has.
    said = []

    def banner_names_bob():
        if tools.evaluate("document.getElementById('arrival').hidden"):
            return False
        said.append(tools.evaluate("document.getElementById('arrival').textContent"))
        return said[-1] == "bob sat down: the game is running!"

    wait_for(banner_names_bob, 15, "the banner naming bob")
    if any(words not in ("bob sat down: the game is running!", "Someone sat down: the game is running!")
           for words in said):
        fail("the banner said %r" % said)
    title = tools.evaluate("document.title")
    if title != "Your game is on! - Tessarin":
        fail("the title says %r" % title)
    tools.check_page()

    tools.key("ArrowLeft", "ArrowLeft", 37)
    wait_for(lambda: tools.evaluate("document.getElementById('arrival').hidden"), 5, "the banner to go at a key")
    if not tools.evaluate("document.title").startswith("Playing on "):
        fail("the title stays %r after a key" % tools.evaluate("document.title"))
    tools.check_page()
    print("PASS: the waiting player was told that bob sat down, by the title and a banner, until a key")


run(main)
