#!/usr/bin/python3
"""The metaserver's descriptors and its state file, against the real program.

Cases (each starts its own tessarin-meta on 127.0.0.1, and stops it):
  raise      started with a soft descriptor limit of 128 under a hard one of
             4096, it runs with 4096.
  limit      started with 128 descriptors, soft and hard, and 300 HTTP
             connections opened to it: it says which caps it lowered, and
             still writes its state file at SIGTERM.
  link       a link planted at the state file's old temporary name is left
             alone, its target untouched, and the file is written.
  unwritable a state file in a folder that cannot be written is told at
             start-up, not at the first save.
  longline   a state file with a 100 MB line: the line is skipped, the
             servers after it restored, and the program's peak memory stays
             small.
  restored   10,000 saved servers (on 127.1.0.0/16, where nothing listens)
             are challenged at ten times unconfirmedpingrate: at most about
             a thousand a second, and each once within about ten seconds.

Usage: state_test.py META [--case NAME]...
META is the tessarin-meta binary (a build of another version to compare).
--figures prints the measured figures instead of asserting."""

import argparse
import http.client
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from processkit import stop_all

SKIP = 77


def announcement_hex(description="saved"):
    # As the program writes it: "LISTME" dedicated lightning gametime
    # players followers, then the version and the infoline, each ending in
    # 0x01, and the zero byte (FormatAnnouncement in meta/announcement.cpp).
    fields = b"LISTME 1 0 5 0 1 \x011.3.2\x01" + description.encode() + b"\x01\x00"
    return fields.hex()


class Meta:
    """One tessarin-meta started from a configuration text."""

    def __init__(self, binary, folder, settings, limits=None):
        self.folder = folder
        conf = os.path.join(folder, "meta.conf")
        with open(conf, "w") as f:
            f.write("port=0\nhttpport=0\nlisten=127.0.0.1\n" + settings)
        self.out_path = os.path.join(folder, "meta.out")
        self.err_path = os.path.join(folder, "meta.err")
        env = dict(os.environ, TESSARIN_LOG="events")
        env.pop("NOTIFY_SOCKET", None)

        def apply_limits():
            if limits is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, limits)

        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([binary, conf], stdout=out, stderr=err, env=env,
                                            preexec_fn=apply_limits, close_fds=True)
        self.udp_port = self.http_port = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.process.poll() is None:
            m = re.search(r"UDP port (\d+), TCP port (\d+)", self.output())
            if m:
                self.udp_port, self.http_port = int(m.group(1)), int(m.group(2))
                self.started = time.monotonic()
                return
            time.sleep(0.01)
        stop_all([self.process])
        raise Failed("tessarin-meta did not start:\n" + self.output() + self.errors())

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def errors(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def metric(self, series):
        c = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=5)
        try:
            c.request("GET", "/metrics")
            text = c.getresponse().read().decode()
        finally:
            c.close()
        for line in text.splitlines():
            if line.startswith(series + " "):
                return int(float(line.split()[-1]))
        return -1

    def status(self, key):
        """A line of /proc/PID/status, in kB."""
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return -1

    def open_files_limit(self):
        with open("/proc/%d/limits" % self.process.pid) as f:
            for line in f:
                if line.startswith("Max open files"):
                    return int(line.split()[3])
        return -1

    def stop(self):
        """SIGTERM, and the exit status within 10 s."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout=10)


def write_state(path, lines):
    with open(path, "w") as f:
        for line in lines:
            f.write(line + "\n")


def saved_lines(count, first_port=20000):
    # 200 a source address, below entriesperaddress; nothing listens there.
    return ["127.1.%d.%d %d %s" % (i // 200 // 250, 1 + (i // 200) % 250, first_port + i % 200,
                                   announcement_hex()) for i in range(count)]


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def case_raise(binary, folder, figures):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < 4096:
        print("skipped: the hard descriptor limit is below 4096")
        return SKIP
    meta = Meta(binary, folder, "", limits=(128, 4096))
    try:
        limit = meta.open_files_limit()
        print("soft descriptor limit: 128 at start, %d running" % limit)
        if not figures:
            expect(limit == 4096, "the soft limit was not raised to the hard one: %d" % limit)
            expect("lowered" not in meta.output(), "no cap lowered: " + meta.output())
    finally:
        status = meta.stop()
    expect(figures or status == 0, "exit status %d: %s" % (status, meta.errors()[-2000:]))
    return 0


def case_limit(binary, folder, figures):
    path = os.path.join(folder, "servers.state")
    write_state(path, saved_lines(3) + ["a line the next write leaves out"])
    meta = Meta(binary, folder, "statefile=%s\n" % path, limits=(128, 128))
    connections = []
    try:
        # From 30 /24s, ten an address, under every per-address and
        # per-prefix bound: what runs out is the descriptors.
        for n in range(300):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.%d.%d" % (1 + n // 10, 1 + n % 10), 0))
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", meta.http_port))
            except OSError:
                s.close()
                continue
            connections.append(s)
        time.sleep(0.5)  # for the accepts the program can still make
        print("connections opened: %d; output: %s" % (len(connections), meta.output().strip()))
        status = meta.stop()
    finally:
        for s in connections:
            s.close()
    with open(path) as f:
        text = f.read()
    written = "a line the next write leaves out" not in text
    print("state file written at stop: %s (exit status %d)" % ("yes" if written else "no", status))
    if not figures:
        expect("descriptor limit 128: maxconnections lowered from 2000 to" in meta.output(),
               "no line about the lowered caps: " + meta.output())
        expect(written, "the state file was not written at stop: " + meta.errors())
        expect(len(text.splitlines()) == 3, "the three saved servers are kept: " + text)
        expect(status == 0, "exit status %d" % status)
    return 0


def case_link(binary, folder, figures):
    path = os.path.join(folder, "servers.state")
    victim = os.path.join(folder, "victim")
    with open(victim, "w") as f:
        f.write("precious\n")
    os.symlink(victim, path + ".new")
    write_state(path, saved_lines(2))
    meta = Meta(binary, folder, "statefile=%s\n" % path)
    status = meta.stop()
    with open(victim) as f:
        untouched = f.read() == "precious\n"
    print("the planted link's target %s" % ("untouched" if untouched else "overwritten"))
    if not figures:
        expect(untouched, "the link's target was written through")
        expect(os.path.islink(path + ".new"), "the planted link is gone")
        with open(path) as f:
            expect(len(f.read().splitlines()) == 2, "the state file holds the two saved servers")
        expect(sorted(os.listdir(folder)) == sorted(["meta.conf", "meta.out", "meta.err", "servers.state",
                                                    "servers.state.new", "victim"]),
               "nothing else left: %s" % os.listdir(folder))
        expect(status == 0, "exit status %d" % status)
    return 0


def case_unwritable(binary, folder, figures):
    path = os.path.join(folder, "missing", "servers.state")
    meta = Meta(binary, folder, "statefile=%s\n" % path)
    try:
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and "cannot be written" not in meta.errors():
            time.sleep(0.05)
        told = "cannot be written" in meta.errors()
        print("told at start-up: %s" % ("yes" if told else "no"))
        if not figures:
            expect(told, "nothing said before the first save: " + meta.errors())
            expect(path in meta.errors(), "the line names the file: " + meta.errors())
            expect(meta.metric("tessarin_meta_entries{state=\"listed\"}") == 0, "the list is served")
    finally:
        status = meta.stop()
    expect(figures or status == 0, "exit status %d: %s" % (status, meta.errors()[-2000:]))
    return 0


def case_longline(binary, folder, figures):
    path = os.path.join(folder, "servers.state")
    with open(path, "w") as f:
        f.write(saved_lines(1)[0] + "\n")
        chunk = "a" * (1 << 20)
        for _ in range(100):
            f.write(chunk)
        f.write("\n" + saved_lines(1, first_port=21000)[0] + "\n")
    meta = Meta(binary, folder, "statefile=%s\n" % path)
    try:
        peak = meta.status("VmHWM")
        restored = meta.metric("tessarin_meta_entries{state=\"restored\"}")
        print("peak resident memory after reading a 100 MB line: %d kB; servers restored: %d" % (peak, restored))
        if not figures:
            expect(0 < peak < 40 * 1024, "peak memory %d kB" % peak)
            expect(restored == 2, "the servers before and after the line are restored: %d" % restored)
    finally:
        status = meta.stop()
    expect(figures or status == 0, "exit status %d: %s" % (status, meta.errors()[-2000:]))
    return 0


def case_restored(binary, folder, figures):
    path = os.path.join(folder, "servers.state")
    write_state(path, saved_lines(10000))
    meta = Meta(binary, folder, "statefile=%s\n" % path)
    series = "tessarin_meta_challenges_sent_total{to=\"restored\"}"
    try:
        time.sleep(max(0, meta.started + 3 - time.monotonic()))
        in_three = meta.metric(series)
        elapsed = time.monotonic() - meta.started
        deadline = meta.started + 15
        while time.monotonic() < deadline and meta.metric(series) < 10000:
            time.sleep(0.1)
        all_at = time.monotonic() - meta.started
        total = meta.metric(series)
        print("challenges to saved servers in the first 3 s: %d (read at %.2f s); 10,000 by %.1f s: %s" %
              (in_three, elapsed, all_at, "yes" if total >= 10000 else "no (%d)" % total))
        if not figures:
            # A second's worth at once, then 1,000 a second.
            expect(in_three <= 1000 + 1000 * elapsed + 300, "%d challenges in %.2f s" % (in_three, elapsed))
            expect(total >= 10000, "only %d challenges within 15 s" % total)
    finally:
        status = meta.stop()
    expect(figures or status == 0, "exit status %d: %s" % (status, meta.errors()[-2000:]))
    return 0


CASES = {"raise": case_raise, "limit": case_limit, "link": case_link, "unwritable": case_unwritable,
         "longline": case_longline, "restored": case_restored}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("meta")
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--figures", action="store_true")
    args = parser.parse_args()
    result = 0
    for name in args.case or sorted(CASES):
        folder = tempfile.mkdtemp(prefix="state_test_")
        try:
            print("== " + name)
            code = CASES[name](args.meta, folder, args.figures)
            if code == SKIP and len(args.case or []) == 1:
                return SKIP
        except Failed as e:
            print("FAILED %s: %s" % (name, e))
            result = 1
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return result


if __name__ == "__main__":
    sys.exit(main())
