#!/usr/bin/python3
"""`bash scripts/demo.sh --web` as a person runs it, in a terminal of its own
(a pseudo-terminal, so that Ctrl-C is the terminal's interrupt, as typed):
it prints the address to open; the list there shows both game servers, the
two bots' match full and the other with its bot waiting, where Play now
sends a newcomer; Ctrl-C stops every process the script started.
Usage: demo_web_test.py SOURCE_DIR BUILD_DIR"""

import http.client
import json
import os
import pty
import re
import select
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processkit import fail, wait_for  # noqa: E402

SOURCE, BUILD = sys.argv[1], sys.argv[2]



class terminal:
    def __init__(self):
        env = dict(os.environ, TESSARIN_BUILD_DIR=BUILD, LANG="C.UTF-8")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(SOURCE)
            os.execvpe("bash", ["bash", "scripts/demo.sh", "--web"], env)
        self.screen = ""

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = re.search(pattern, self.screen)
            if found:
                return found
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.screen += os.read(self.fd, 4096).decode("utf-8", "replace")
                except OSError:  # the script ended and closed the terminal
                    time.sleep(0.1)
        fail("the demo's terminal never showed %r; it shows:\n%s" % (pattern, self.screen))


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    connection.request("GET", path)
    response = connection.getresponse()
    return response.status, response.getheader("Location"), response.read()



def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def main():
    demo = terminal()
    started = []
    try:
        http_port = int(demo.wait_for(r"Open http://127\.0\.0\.1:(\d+)/ in a browser", 60).group(1))
        work = demo.wait_for(r"logs in (/tmp/tessarin-demo-\w+)", 5).group(1)
        demo.wait_for(r"press Ctrl-C to stop", 5)
        started = [int(line) for line in open(os.path.join(work, "pids")).read().split()]
        if len(started) != 6:
            fail("the demo started %d processes, expected a metaserver, two game servers and three bots" % len(started))

        def both_listed():
            servers = json.loads(get(http_port, "/servers.json")[2])["servers"]
            shown = sorted((s["players"], s["description"]) for s in servers)
            return servers if shown == [(1, "Demo: a bot waits for you"), (2, "Demo: two bots, game after game")] \
                else None
        servers = wait_for(both_listed, 20, "both game servers listed, one full and one with a bot waiting", pause=0.2)
        waiting = next(s for s in servers if s["players"] == 1)
        status, location, _ = get(http_port, "/play")
        if status != 303 or location != "/play/127.0.0.1:%d" % waiting["port"]:
            fail("Play now answered %d %r, expected the waiting bot's seat" % (status, location))

        os.write(demo.fd, b"\x03")  # Ctrl-C
        demo.wait_for(r"demo stopped", 10)
        _, status = os.waitpid(demo.pid, 0)
        if os.WEXITSTATUS(status) != 0:
            fail("the demo ended with status %d" % os.WEXITSTATUS(status))
        left = [pid for pid in started if alive(pid)]
        if left:
            fail("still running after Ctrl-C: %r" % left)
        print("PASS: the web demo lists both servers, Play now seats against the waiting bot, Ctrl-C stops all")
    finally:
        for pid in [demo.pid] + started:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


main()
