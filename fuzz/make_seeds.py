#!/usr/bin/env python3
"""Writes the named seeds of the datagram harnesses into fuzz/corpus/datagram/.

Each seed is written in the harnesses' input format (see datagram_session.h) and
aims at one thing: a keyword with valid and invalid arguments, or one path of
the frame. The games are replayed the same way every time (the harness seeds
the random generator with 1), so the "play" seeds were picked by running them
and keeping those that reach full rows; a change of the game's rules or of its
random draws may need them picked again (`play` below).

A short command names a row of the server's keyword table by its index, so the
keywords are read from the table in src/ (`--keywords` prints them; a test
compares them with the table the server is built with).
"""
import glob
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
P0, P1, WATCHER, STRANGER = 0, 1, 2, 3


def table_keywords(src=os.path.join(HERE, "..", "src")):
    """The keywords of server::kCommands, in the table's order."""
    for path in sorted(glob.glob(os.path.join(src, "*.cpp"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        table = re.search(r"server::kCommands\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
        if table:
            return re.findall(r'\{\s*"([A-Z]+)"\s*,', table.group(1))
    sys.exit("make_seeds.py: no server::kCommands table in " + src)


KEYWORDS = table_keywords()


class Seed:
    def __init__(self, preset):
        self.data = bytearray([preset])

    def datagram(self, sender, payload):
        payload = bytes(payload)
        if len(payload) < 255:
            self.data += bytes([sender, len(payload)]) + payload
        else:
            self.data += bytes([sender, 255, len(payload) >> 8, len(payload) & 255]) + payload
        return self

    def say(self, sender, keyword, rest=b""):
        assert 0 not in rest
        self.data += bytes([4 + 8 * sender, KEYWORDS.index(keyword)]) + rest + b"\0"
        return self

    def frames(self, n):
        while n > 0:
            self.data += bytes([5, min(n, 255)])
            n -= 255
        return self

    def ping(self, n):  # time moves by 20 * n ms, then a ping cycle
        self.data += bytes([6, n])
        return self

    def pong(self):
        self.data += bytes([7])
        return self


def play(seed, preset, rounds=80):
    """Both players aim at the same column, sweeping the board, and shoot together."""
    r = random.Random(seed)
    s = Seed(preset)
    offsets = [-6, -4, -2, 0, 2, 4, 6, -5, -3, -1, 1, 3, 5]
    for k in range(rounds):
        off = offsets[k % len(offsets)] if seed % 2 == 0 else r.choice(offsets)
        for p in (P0, P1):
            for _ in range(r.randint(0, 3)):
                s.say(p, "ROTATE")
            for _ in range(abs(off)):
                s.say(p, "LEFT" if off < 0 else "RIGHT").frames(13)
        s.say(P0, "SHOOT").say(P1, "SHOOT").frames(30).pong().ping(1)
    return s


def seeds():
    out = {}
    # Keywords, valid and invalid.
    out["kw_ping"] = (Seed(0).say(STRANGER, "PING").say(P0, "PING", b" 7")
                      .datagram(STRANGER, b"PINGX\0").datagram(STRANGER, b"ping\0")
                      .datagram(STRANGER, b" PING\0").datagram(STRANGER, b"PING"))
    # Preset 3 announces itself to 127.0.0.1, the host of player 0's address.
    out["kw_listchallenge"] = (Seed(3).datagram(P0, b"LISTCHALLENGE " + b"0123456789ab" * 3 + b"01234567" + bytes(84))
                               .say(P0, "LISTCHALLENGE", b" ab12 " + b"x" * 60).say(P0, "LISTCHALLENGE", b" ab12")
                               .say(P0, "LISTCHALLENGE", b" AB12 " + b"x" * 60)
                               .say(STRANGER, "LISTCHALLENGE", b" ab12 " + b"x" * 60).datagram(P0, b"PING"))
    out["kw_connect"] = (Seed(0).say(STRANGER, "CONNECT", b" eve").say(P0, "CONNECT", b" x")
                         .say(WATCHER, "CONNECT", b" y").ping(40).pong().ping(40).say(P0, "PONG", b" 3")
                         .ping(20).say(STRANGER, "CONNECT").say(STRANGER, "CONNECT", b"  eve")
                         .say(STRANGER, "CONNECT", b" " + b"n" * 20).say(STRANGER, "CONNECT", b" a~b")
                         .say(STRANGER, "CONNECT", b" \xc8").say(STRANGER, "CONNECT", b" alice")
                         .say(STRANGER, "CONNECT", b" " + b"n" * 19 + b" secret").frames(5))
    out["kw_follow"] = (Seed(0).say(STRANGER, "FOLLOW", b" zed").say(STRANGER, "FOLLOW", b" zed")
                        .say(P0, "FOLLOW", b" q").say(STRANGER, "FOLLOW")
                        .say(STRANGER, "FOLLOW", b" " + b"f" * 20).say(STRANGER, "FOLLOW", b" carol")
                        .say(STRANGER, "FOLLOW", b" {x}").frames(3))
    out["kw_follow_refused"] = (Seed(3).say(STRANGER, "FOLLOW", b" zed")
                                .ping(30).ping(30).say(STRANGER, "FOLLOW", b" zed"))
    out["kw_follow_alone"] = (Seed(0).ping(40).say(P0, "PONG", b" 1").say(WATCHER, "PONG", b" 1")
                              .ping(20).say(STRANGER, "FOLLOW", b" zed").say(STRANGER, "CONNECT", b" bob2"))
    out["kw_pong"] = (Seed(0).ping(3).say(P0, "PONG", b" 1").say(P1, "PONG").say(WATCHER, "PONG", b" x")
                      .say(P1, "PONG", b" -5").say(STRANGER, "PONG", b" 1").say(P0, "PONG", b" 99999999999")
                      .ping(3).pong().frames(60))
    out["kw_chat"] = (Seed(0).say(P0, "CHAT", b" hello  there ").say(WATCHER, "CHAT", b" (watching)")
                      .say(P1, "CHAT").say(P1, "CHAT", b" ").say(STRANGER, "CHAT", b" hi")
                      .say(P0, "CHAT", b" " + b"x" * 479).say(P0, "CHAT", b" " + b"x" * 480)
                      .say(P1, "CHAT", b" \x01\x7f\xfe\t\r\n%s%n"))
    out["kw_chat_alone"] = (Seed(1).ping(40).say(P0, "PONG", b" 1").say(WATCHER, "PONG", b" 1").ping(20)
                            .say(P0, "CHAT", b" anyone?").say(WATCHER, "CHAT", b" hm"))
    out["kw_newgame_whoami"] = (Seed(0).say(P0, "WHOAMI").say(P1, "WHOAMI", b" me").say(STRANGER, "WHOAMI")
                                .say(WATCHER, "WHOAMI").say(P0, "NEWGAME").frames(600)
                                .say(P0, "NEWGAME").say(STRANGER, "NEWGAME").say(WATCHER, "NEWGAME")
                                .say(P1, "NEWGAME", b" now").frames(2))
    out["kw_moves"] = (Seed(0).say(P0, "SELECTIONLEFT").say(P0, "SELECTIONRIGHT", b" 2").say(P1, "SELECTIONRIGHT")
                       .say(P0, "LEFT").say(P0, "LEFT").say(P0, "LEFT").say(P0, "LEFT").say(P0, "LEFT")
                       .say(P1, "RIGHT", b" 9").frames(60).say(P0, "ROTATE").say(P0, "ROTATE", b" x")
                       .say(STRANGER, "LEFT").say(WATCHER, "ROTATE").say(STRANGER, "SHOOT")
                       .say(P0, "SHOOT").say(P0, "SHOOT").say(P0, "SELECTIONLEFT").frames(40))
    out["kw_moves_walls"] = Seed(1)
    for _ in range(8):
        out["kw_moves_walls"].say(P1, "LEFT").say(P0, "RIGHT").say(P0, "ROTATE").frames(14)
    # Frame paths.
    out["frame_win_reach"] = Seed(1).say(P1, "SELECTIONLEFT").say(P0, "SHOOT").frames(40).say(P0, "SHOOT").frames(5)
    out["frame_meeting"] = Seed(0).say(P0, "SHOOT").say(P1, "SHOOT").frames(255).frames(255).frames(200)
    out["frame_settle"] = (Seed(1).say(P0, "SHOOT").say(P1, "SHOOT").frames(30)
                           .say(P0, "SHOOT").frames(30).say(P1, "SHOOT").frames(30))
    out["frame_time_tie"] = Seed(2).frames(255).frames(255).frames(255).ping(2).frames(255)
    return out


def played(seed, preset, cut=None, tail=b""):
    s = play(seed, preset)
    data = bytes(s.data if cut is None else s.data[:cut]) + tail
    return data


def main():
    if sys.argv[1:] == ["--keywords"]:
        print("\n".join(KEYWORDS))
        return 0
    target = os.path.join(HERE, "corpus", "datagram")
    os.makedirs(target, exist_ok=True)
    for name, s in seeds().items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(bytes(s.data))
    # Full rows with lightning (preset 1), and a game decided by the clock after
    # one player scored (preset 2: the play up to its first full row, then idle
    # until the no-shot boost runs the clock out).
    idle = bytes([5, 255, 5, 255, 5, 255, 7, 6, 1, 5, 255])
    for name, data in (("frame_rows_lightning", played(42, 1)),
                       ("frame_rows_time_win", played(42, 2, 345, idle)),
                       ("frame_rows_time_win_1", played(152, 2, 369, idle))):
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    sys.exit(main())
