"""What the Python tests of the metaserver share about the programs they
start: stopping them, the last started first, and running in a network
namespace of their own."""

import os
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77


def free_udp_port():
    """A UDP port on 127.0.0.1 that was free a moment ago."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def fail(message):
    print("FAIL: " + message)
    raise SystemExit(1)


def wait_for(check, seconds, what, pause=0.1):
    """The first true value of check(), asked every `pause` seconds; fails
    the test after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(pause)
    fail("timed out waiting for " + what)


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def enter_network_namespace(mark, tools):
    """Starts the calling script again in a new network namespace (as root;
    else in a user namespace of its own, where the system allows one), or
    exits 77 with a line that says why. `mark` is the environment variable
    that tells the script it runs there already; `tools`, the commands it
    needs inside (such as "ip")."""
    if os.environ.get(mark) == "1":
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("unshare (util-linux) is not installed")
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        skip(" and ".join(missing) + " (iproute2) not installed")
    flags = ["-n"] if os.geteuid() == 0 else ["-r", "-n"]
    probe = subprocess.run([unshare] + flags + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip("cannot make a network namespace (unshare %s: %s)" %
             (" ".join(flags), probe.stderr.decode(errors="replace").strip()))
    env = dict(os.environ, **{mark: "1"})
    sys.stdout.flush()
    script = os.path.abspath(sys.argv[0])
    os.execve(unshare, [unshare] + flags + [sys.executable, script] + sys.argv[1:], env)


def start_logged(argv, log_path, children, env=None):
    """Starts a program with its output (both streams) in `log_path`, and
    adds it to `children` for stop_all."""
    out = open(log_path, "wb")
    child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    children.append(child)
    return child


def stop_all(children):
    """Stops every child still running: SIGTERM, then SIGKILL after 5 s."""
    for child in reversed(children):
        if child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
