#!/usr/bin/python3
"""A player that sits in a seat and never moves: its pieces fall by
themselves, so it loses a game in seconds where a bot would last a minute.
It answers the server's pings, and asks for a new game as soon as one is
decided, then every 3 s while it stays decided (a request is refused while
the other seat is free, and lapses after 5 s), so that bots, pages and
newcomers always find a game within seconds of asking.

Usage: idle_player.py PORT NICK"""

import socket
import sys
import time

port, nick = int(sys.argv[1]), sys.argv[2]
server = ("127.0.0.1", port)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.settimeout(0.5)
sock.sendto(("CONNECT " + nick).encode(), server)
decided = together = False
asked_at = 0.0
last_heard = time.monotonic()
while time.monotonic() - last_heard < 30:
    try:
        data, sender = sock.recvfrom(4096)
    except socket.timeout:
        data, sender = b"", None
    now = time.monotonic()
    if sender == server:
        last_heard = now
        # Each datagram ends in a zero byte.
        words = data.rstrip(b"\0").decode("latin-1").split(" ")
        if words[0] == "CONNECTIONDENIED":
            print("refused: " + data.decode("latin-1"), flush=True)
            sys.exit(1)
        if words[0] == "PING" and len(words) > 1:
            sock.sendto(("PONG " + words[1]).encode(), server)
        elif words[0] in ("YOUWON", "YOULOST"):
            decided, asked_at = True, 0.0
        elif words[0] == "YOUARETWO":
            together = True
        elif words[0] == "YOUAREALONE" and together:
            # Alone again after a game with someone (the first to sit down
            # is told it is alone too).
            together = False
            print(nick + ": the opponent left; waiting for a new one", flush=True)
        elif words[0] == "NEWGAME":
            decided = False
    if decided and now - asked_at >= 3:
        sock.sendto(b"NEWGAME", server)
        asked_at = now
print("the server went silent", flush=True)
