#!/usr/bin/python3
"""The watch and play pages in a real browser: headless Chromium, driven
through its DevTools protocol, against a real tessarin-meta, a real tessarind
announcing itself to it, tessarin-bots and a raw UDP spectator.

Watch: the page draws the board the stream carries (the drawn board the
page keeps as an attribute equals the stream's, and the canvas pixels of
settled and empty cells say the same); a nickname and a chat line with markup
and a byte 0xFF show as text. Play: the keys typed in the page reach the
server (the held piece moves left and turns, the shot is taken), the chat
typed in the page reaches the other clients, and closing the tab frees the
seat. Neither page may report a problem (a script or style the content
security policy blocks, a console error). Usage: live_browser_test.py META
TESSARIND BOT [DOCS_FOLDER]
Exits 77 (skipped) when Chromium or python3-websocket is missing."""

import json
import os
import socket
import sys
import threading
import time
import urllib.request

from browserkit import DevTools, fail, run, start, start_chromium, start_game_server, start_meta, use_folder, wait_for, websocket

META, TESSARIND, BOT = sys.argv[1], sys.argv[2], sys.argv[3]
DOCS = sys.argv[4] if len(sys.argv) > 4 else None
HOSTILE_NICK = "<img/src/onerror=x>"
HOSTILE_CHAT = b"<script>window.pwned=1</script> \xff end"
HOSTILE_CHAT_SHOWN = "(spy) <script>window.pwned=1</script> \ufffd end"

folder = use_folder("live_browser_")


class Spectator:
    """A raw UDP follower that answers PINGs, records what it is sent, and
    can send a chat line with any bytes."""

    def __init__(self, port, nick):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.settimeout(0.1)
        self.server = ("127.0.0.1", port)
        self.nick = nick
        self.lines = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)  # never keeps a failed test alive
        self.thread.start()

    def run(self):
        asked = 0
        while not self.stop.is_set():
            if not any(l == b"CONNECTIONACCEPTED" for l in self.lines) and time.monotonic() - asked > 0.5:
                self.s.sendto(b"FOLLOW " + self.nick.encode() + b"\x00", self.server)
                asked = time.monotonic()
            try:
                data, _ = self.s.recvfrom(2048)
            except socket.timeout:
                continue
            text = data.split(b"\x00")[0]
            if text.startswith(b"PING "):
                self.s.sendto(b"PONG " + text[5:] + b"\x00", self.server)
                continue
            self.lines.append(text)

    def send(self, data):
        self.s.sendto(data + b"\x00", self.server)

    def close(self):
        self.stop.set()
        self.thread.join()
        self.s.close()


def stream_board(base_ws, path):
    """The board the stream carries, from a viewer of our own."""
    ws = websocket.create_connection(base_ws + path, timeout=10)
    message = json.loads(ws.recv())
    ws.close()
    return message


def new_tab(devtools_port, url):
    """A tab that loads `url` once it watches for what the page reports, so
    that nothing of the load (a script the policy blocks) goes unseen."""
    request = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % devtools_port, method="PUT")
    target = json.load(urllib.request.urlopen(request, timeout=10))
    tools = DevTools(target["webSocketDebuggerUrl"], timeout=20)
    tools.call("Emulation.setDeviceMetricsOverride", width=900, height=760, deviceScaleFactor=1, mobile=False)
    tools.call("Page.enable")
    tools.watch()
    tools.call("Page.navigate", url=url)
    wait_for(lambda: tools.evaluate("location.href") == url and tools.evaluate("document.readyState") == "complete",
             20, "the page to load")
    return tools, target["id"]


def check_canvas(tools):
    """The canvas shows what the page says it drew: settled cells coloured,
    empty cells (where no piece is) dark."""
    result = tools.evaluate("""(() => {
      const c = document.getElementById('board'), g = c.getContext('2d'), scale = c.width / 280;
      const board = c.dataset.board, pieces = new Set();
      for (const p of picture.players || []) for (const q of p.pieces) for (const [x, y] of q.cells) pieces.add(y * 14 + x);
      let settled = 0, settledLit = 0, empty = 0, emptyDark = 0;
      for (let i = 0; i < board.length; ++i) {
        if (pieces.has(i)) continue;
        const column = i % 14, row = Math.floor(i / 14), screen = flipped ? 27 - row : row;
        const px = g.getImageData(Math.floor((column * 20 + 10) * scale), Math.floor((screen * 20 + 10) * scale), 1, 1).data;
        const lit = px[0] + px[1] + px[2] > 150;
        if (board[i] !== '0') { ++settled; if (lit) ++settledLit; } else { ++empty; if (!lit) ++emptyDark; }
      }
      return [settled, settledLit, empty, emptyDark];
    })()""")
    settled, settled_lit, empty, empty_dark = result
    if settled_lit != settled or empty_dark != empty:
        fail("canvas: %d of %d settled cells lit, %d of %d empty cells dark" % (settled_lit, settled, empty_dark, empty))
    return settled


def main():
    meta_udp, meta_http = start_meta(META, "pinginterval=300\nwatchlinger=2\n")
    base = "http://127.0.0.1:%d" % meta_http
    base_ws = "ws://127.0.0.1:%d" % meta_http
    env = dict(os.environ, TESSARIN_METASERVER="127.0.0.1:%d" % meta_udp)

    # The match to watch: two bots on a server with short games.
    watched = start_game_server(TESSARIND, "contactmetaserver=1\nfollowers=1\ngametime=1\ntimeout=2000\n", "watched", env)
    # The server to play on.
    played = start_game_server(TESSARIND, "contactmetaserver=1\nfollowers=1\ngametime=5\ntimeout=2000\n", "played", env)

    def listed():
        servers = json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]
        return len(servers) == 2
    wait_for(listed, 15, "both servers in /servers.json")

    # Game after game (--rematch): a game may be decided before enough cells
    # have settled to look at, and the next one starts a fresh board.
    start([BOT, "--port", str(watched), "--nick", HOSTILE_NICK, "--level", "2", "--rematch"], "bot1")

    # The hostile nickname must hold seat 0: the second bot comes only once
    # the first is seated (the server announces each new player).
    def first_seated():
        servers = json.load(urllib.request.urlopen(base + "/servers.json", timeout=5))["servers"]
        return any(s["port"] == watched and s["players"] == 1 for s in servers)
    wait_for(first_seated, 15, "the first bot to be seated")
    start([BOT, "--port", str(watched), "--nick", "bob", "--level", "2", "--rematch"], "bot2")
    spy = Spectator(watched, "spy")
    devtools_port = start_chromium(900, 760)

    # --- Watch.
    watch_path = "/watch/127.0.0.1:%d" % watched
    tools, watch_tab = new_tab(devtools_port, base + watch_path)
    wait_for(lambda: (tools.evaluate("picture.status && picture.status.state") == "following"
                      and tools.evaluate("(picture.players || [{}])[0].nick") == HOSTILE_NICK), 30,
             "the watch page to follow the match")
    wait_for(lambda: any(l == b"CONNECTIONACCEPTED" for l in spy.lines), 10, "the raw spectator to join")
    spy.send(b"CHAT " + HOSTILE_CHAT)
    wait_for(lambda: tools.evaluate("Array.from(document.querySelectorAll('#chat li')).map(l => l.textContent)"
                                    ".includes(%s)" % json.dumps(HOSTILE_CHAT_SHOWN)), 10, "the hostile chat line")
    # Some settled cells to look at.
    wait_for(lambda: tools.evaluate("document.getElementById('board').dataset.board.replace(/0/g, '').length") > 3,
             60, "settled cells")
    # The board the page drew is the stream's board of the same moment: take
    # both until they agree (the stream moves on meanwhile).
    def same_board():
        drawn = tools.evaluate("document.getElementById('board').dataset.board")
        return drawn == stream_board(base_ws, watch_path)["board"] and drawn
    wait_for(same_board, 30, "the drawn board to equal the stream's")
    check_canvas(tools)
    if tools.evaluate("document.querySelectorAll('img, #chat script, .nick *').length") != 0:
        fail("a nickname or chat line became markup")
    if tools.evaluate("typeof window.pwned") != "undefined":
        fail("a chat line ran script")
    shown_nicks = tools.evaluate("Array.from(document.querySelectorAll('.nick')).map(n => n.textContent)")
    if HOSTILE_NICK not in shown_nicks:
        fail("the nickname is not shown as text: %r" % shown_nicks)
    # The flip control turns the board over: player 0's name moves to the top.
    tools.evaluate("document.getElementById('flip').click()")
    if tools.evaluate("document.querySelector('#top .nick').textContent") != HOSTILE_NICK:
        fail("the flip control did not bring player 0 to the top")
    check_canvas(tools)
    tools.evaluate("document.getElementById('flip').click()")
    if DOCS:
        tools.screenshot(os.path.join(DOCS, "watch.png"))
    tools.check_page()

    # --- Play, against a bot.
    start([BOT, "--port", str(played), "--nick", "robot", "--level", "1"], "opponent")
    watcher = Spectator(played, "eve")
    play_path = "/play/127.0.0.1:%d" % played
    tools, play_tab = new_tab(devtools_port, base + play_path)
    tools.evaluate("document.getElementById('nick').value = 'carol'; "
                   "document.getElementById('join').requestSubmit()")
    wait_for(lambda: tools.evaluate("picture.status && picture.status.state") == "playing"
             and tools.evaluate("picture.game && picture.game.presence") == "playing"
             and tools.evaluate("picture.status.seat") in (0, 1), 20, "a seat in a running game")
    wait_for(lambda: any(l == b"CONNECTIONACCEPTED" for l in watcher.lines), 10, "the spectator on the played server")
    seat = tools.evaluate("picture.status.seat")
    held = "(picture.players[%d].pieces.find(p => p.held) || null)" % seat
    wait_for(lambda: tools.evaluate(held) is not None, 10, "a held piece")

    def held_box():
        piece = tools.evaluate(held)
        return min(c[0] for c in piece["cells"]) if piece else None
    # Start from the middle, so that one LEFT can move.
    before = held_box()
    tools.key("ArrowLeft", "ArrowLeft", 37)
    wait_for(lambda: held_box() is not None and held_box() == before - 1, 5, "LEFT to move the held piece")
    cells = tools.evaluate(held)["cells"]
    tools.key("ArrowUp", "ArrowUp", 38)
    wait_for(lambda: tools.evaluate(held) is not None and tools.evaluate(held)["cells"] != cells, 5,
             "ROTATE to turn the held piece")
    tools.key(" ", "Space", 32, " ")
    wait_for(lambda: tools.evaluate("picture.players[%d].canShoot" % seat) is False, 5, "SHOOT to be taken")
    # Chat typed in the page reaches the other clients.
    tools.evaluate("document.getElementById('line').value = 'hello from the browser'; "
                   "document.getElementById('talk').requestSubmit()")
    wait_for(lambda: b"CHAT <carol> hello from the browser" in watcher.lines, 10, "the chat at the spectator")
    tools.key("?", "Slash", 191, "?")
    if not tools.evaluate("document.getElementById('rules').classList.contains('open')"):
        fail("? did not open the rules")
    tools.key("?", "Slash", 191, "?")
    if DOCS:
        tools.screenshot(os.path.join(DOCS, "play.png"))
    tools.check_page()
    # Closing the tab frees the seat: the server times carol out, and the
    # spectator is told that a player left.
    urllib.request.urlopen("http://127.0.0.1:%d/json/close/%s" % (devtools_port, play_tab), timeout=10)
    wait_for(lambda: b"YOUAREALONE" in watcher.lines, 10, "the seat to be freed")
    urllib.request.urlopen(base + "/", timeout=5)  # the process is up and answering
    watcher.close()
    spy.close()
    print("PASS: the watch and play pages in Chromium")


run(main)
