#!/usr/bin/python3
"""The scripted newcomer: on a phone-sized page (390 x 844, touch emulation,
no keyboard) in headless Chromium, against the web demo (scripts/demo.sh
--web, the demo's own settings and its waiting level-1 bot). It presses Play
now, takes a seat and then only shoots: one tap on Shoot a second, never
moving or turning a piece; after each result it taps New game (the bot
asks for one too). The taps' places on the button and their small
irregularity come from a fixed seed. Prints each game, the newcomer's wins
with their 95 % Wilson interval and the median game length.

Usage: newcomer_games.py BUILD_DIR [GAMES] [SEED]"""

import json
import math
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "meta"))

import browserkit  # noqa: E402  (after the path to the test kit)
from browserkit import fail, start_chromium, use_folder, wait_for  # noqa: E402
from touchkit import PHONE, Tab  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build"
GAMES = int(sys.argv[2]) if len(sys.argv) > 2 else 20
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 27
GAME_LIMIT = 300  # seconds: a two-minute game, two more when the scores are equal, and room to spare


def wilson(wins, games, z=1.96):
    """The 95 % Wilson score interval of a share of wins."""
    if games == 0:
        return 0.0, 1.0
    p = wins / games
    middle = (p + z * z / (2 * games)) / (1 + z * z / games)
    half = z * math.sqrt(p * (1 - p) / games + z * z / (4 * games * games)) / (1 + z * z / games)
    return max(0.0, middle - half), min(1.0, middle + half)


def start_demo():
    """scripts/demo.sh --web with this build's programs; returns the process
    and the list's address it prints."""
    env = dict(os.environ, TESSARIN_BUILD_DIR=BUILD)
    demo = subprocess.Popen(["bash", os.path.join(HERE, "demo.sh"), "--web"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env, text=True)
    deadline = time.monotonic() + 30
    for line in demo.stdout:
        sys.stdout.write("demo: " + line)
        found = re.search(r"Open (http://\S+/) in a browser", line)
        if found:
            return demo, found.group(1).rstrip("/")
        if time.monotonic() > deadline:
            break
    demo.send_signal(signal.SIGINT)
    fail("the demo did not print its address")


def game_running(tab):
    return tab.evaluate("!!picture.game && picture.game.presence === 'playing' && picture.game.winner === null")


def play(tab, rng, games):
    """Plays `games` games; returns [(won, seconds, result line)]."""
    record = []
    while len(record) < games:
        wait_for(lambda: game_running(tab), 30, "game %d to start" % (len(record) + 1))
        started = time.monotonic()
        # The game server's count of finished games: it rises at each end
        # (the page's strip keeps only the last five).
        seen = tab.evaluate("picture.game.finished")
        next_shot = started + rng.uniform(0.2, 1.0)
        while tab.evaluate("picture.game.finished") == seen:
            if time.monotonic() - started > GAME_LIMIT:
                fail("game %d did not end within %d s" % (len(record) + 1, GAME_LIMIT))
            if time.monotonic() >= next_shot:
                # A thumb is never quite on the middle, nor quite on time.
                tab.press("#touch .shoot", (rng.uniform(-12, 12), rng.uniform(-8, 8)))
                next_shot += 1.0 + rng.uniform(-0.1, 0.1)
            time.sleep(0.05)
        seconds = time.monotonic() - started
        won = tab.evaluate("ends.games[0].result.winner === ends.games[0].seat")
        line = tab.text("#result")
        record.append((won, seconds, line))
        print("game %2d: %s in %5.1f s  %s" % (len(record), "won " if won else "lost", seconds, line), flush=True)
        if len(record) == games:
            break
        # A moment to read the result, then New game until one starts.
        time.sleep(rng.uniform(1.0, 2.0))
        asked = 0.0
        ended = time.monotonic()
        while not game_running(tab):
            if time.monotonic() - ended > 60:
                fail("no new game within 60 s of game %d's end" % len(record))
            if time.monotonic() - asked > 4:
                tab.press("#touch [data-cmd=NEWGAME]")
                asked = time.monotonic()
            time.sleep(0.1)
    return record


def main():
    use_folder("newcomer_games_")
    rng = random.Random(SEED)
    demo, base = start_demo()
    try:
        devtools_port = start_chromium(*PHONE)
        tab = Tab(devtools_port, base + "/", PHONE)
        wait_for(lambda: "1 player waiting" in tab.text("#servers"), 30, "the demo's waiting bot in the list")
        tab.press(".playnow a")
        tab.loaded(lambda href: "/play/" in href)
        tab.enter("#nick", "newcomer")
        tab.press("#join button")
        wait_for(lambda: tab.evaluate("(picture.status || {}).state") == "playing", 20, "a seat")
        opponent = tab.evaluate("picture.players[1 - picture.status.seat].nick")
        print("seated on %s as player %d against %s; seed %d"
              % (tab.evaluate("location.pathname"), tab.evaluate("picture.status.seat"), opponent, SEED), flush=True)
        record = play(tab, rng, GAMES)
    finally:
        browserkit.stop_all(browserkit.children)
        demo.send_signal(signal.SIGINT)  # the demo stops what it started
        try:
            demo.wait(timeout=15)
        except subprocess.TimeoutExpired:
            demo.kill()
        shutil.rmtree(browserkit.folder, ignore_errors=True)
    wins = sum(1 for won, _, _ in record if won)
    low, high = wilson(wins, len(record))
    lengths = [seconds for _, seconds, _ in record]
    print("newcomer (a tap on Shoot a second, no moves, phone page) against the demo's level-1 bot: won %d of %d"
          " games (95 %% Wilson interval %.1f to %.1f %%); median game %.1f s (shortest %.1f s, longest %.1f s)"
          % (wins, len(record), 100 * low, 100 * high, statistics.median(lengths), min(lengths), max(lengths)))
    print("json: " + json.dumps({"games": len(record), "wins": wins, "interval": [low, high],
                                 "median_s": statistics.median(lengths), "seed": SEED}))


if __name__ == "__main__":
    main()
