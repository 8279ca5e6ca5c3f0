"""What the browser tests share: the skip when Chromium or python3-websocket is
missing, the children they start (each stopped by its own process at the
end), bounded waits, and a small client of Chromium's DevTools protocol that
fails the test on anything the page reports as wrong: a blocked load (the
content security policy refusing a script or style), a console error or an
uncaught exception."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from processkit import fail, free_udp_port, stop_all, wait_for  # noqa: F401 (fail and wait_for: for the tests)

try:
    import websocket  # Debian's python3-websocket
except ImportError:
    print("SKIP: python3-websocket is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
if CHROMIUM is None:
    print("SKIP: chromium is not installed")
    sys.exit(77)

folder = None
children = []


def use_folder(prefix):
    """A fresh folder for the test's files and its children's output."""
    global folder
    folder = tempfile.mkdtemp(prefix=prefix)
    return folder



def start(argv, name, env=None):
    out = open(os.path.join(folder, name + ".out"), "wb")
    child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
    children.append(child)
    return child



def start_idle_player(port, nick):
    """A player that never moves and asks for a new game whenever one is
    decided (idle_player.py): it loses in seconds, so a game ends soon."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "idle_player.py")
    return start([sys.executable, script, str(port), nick], "idle-" + nick)


def start_meta(meta, settings):
    """Starts tessarin-meta on free loopback ports with these settings (lines
    of the configuration file); returns its UDP and HTTP ports."""
    conf = os.path.join(folder, "meta.conf")
    with open(conf, "w") as f:
        f.write("listen=127.0.0.1\nport=0\nhttpport=0\n" + settings)
    start([meta, conf], "meta")
    ports = wait_for(lambda: re.search(r"UDP port (\d+), TCP port (\d+)",
                                       open(os.path.join(folder, "meta.out")).read()), 10, "tessarin-meta")
    return int(ports.group(1)), int(ports.group(2))


def start_chromium(width, height):
    """Starts headless Chromium with a profile of its own in the test's folder;
    returns its DevTools port."""
    profile = os.path.join(folder, "profile")
    start([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
           "--remote-debugging-port=0", "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height),
           "about:blank"], "chromium")
    port_file = os.path.join(profile, "DevToolsActivePort")
    wait_for(lambda: os.path.exists(port_file) and open(port_file).read().strip(), 30, "Chromium's DevTools port")
    return int(open(port_file).read().split()[0])


def start_game_server(tessarind, settings, name, env):
    """Starts tessarind on a free UDP port with `settings` (configuration
    lines without the port) and returns the port. A port is only free until
    someone binds it: the suites run side by side, so a server that could not
    open its port is started again on another."""
    for attempt in range(5):
        port = free_udp_port()
        conf = os.path.join(folder, name + ".conf")
        with open(conf, "w") as f:
            f.write("port=%d\n%s" % (port, settings))
        child = start([tessarind, conf], name if attempt == 0 else "%s.%d" % (name, attempt), env)
        try:
            child.wait(timeout=0.5)
        except subprocess.TimeoutExpired:
            return port
    fail("tessarind could not open a port for " + name)


def run(main):
    """Runs the test, then stops every child (SIGTERM, SIGKILL after 5 s) and
    removes the folder, whatever happened."""
    try:
        main()
    finally:
        stop_all(children)
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


def page_problem(message):
    """What a DevTools event says went wrong on the page, or None."""
    method, params = message.get("method"), message.get("params", {})
    if method == "Log.entryAdded":
        # The browser's own messages: "security" holds the policy's refusals,
        # "network" a failed load, "violation" a broken rule of the platform.
        entry = params.get("entry", {})
        # The one load no page asks for: the browser tries /favicon.ico by
        # itself, and the site has none (404).
        if entry.get("source") == "network" and entry.get("url", "").endswith("/favicon.ico"):
            return None
        if entry.get("level") == "error" or entry.get("source") in ("security", "violation"):
            return "%s %s: %s %s" % (entry.get("source"), entry.get("level"), entry.get("text"), entry.get("url", ""))
    elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
        args = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
        return "console.%s: %s" % (params.get("type"), args)
    elif method == "Runtime.exceptionThrown":
        details = params.get("exceptionDetails", {})
        return "uncaught: %s %s" % (details.get("text"), details.get("exception", {}).get("description", ""))
    return None


class DevTools:
    """One tab. Once watch() has enabled the Log and Runtime domains, any
    problem the page reports fails the test at the next call."""

    def __init__(self, url, timeout=10):
        self.ws = websocket.create_connection(url, timeout=timeout)
        self.next_id = 0

    def watch(self):
        # Both domains also send what the page reported before they were enabled.
        self.call("Log.enable")
        self.call("Runtime.enable")

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            problem = page_problem(message)
            if problem:
                fail("the page reported " + problem)
            if message.get("id") == self.next_id:
                if "error" in message:
                    fail(method + ": " + json.dumps(message["error"]))
                return message.get("result", {})

    def check_page(self):
        """A round trip, so that whatever the page reported until now is read."""
        self.evaluate("0")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def key(self, key, code, vk, text=None):
        params = dict(type="keyDown", key=key, code=code, windowsVirtualKeyCode=vk)
        if text:
            params["text"] = text
        self.call("Input.dispatchKeyEvent", **params)
        self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code, windowsVirtualKeyCode=vk)

    def screenshot(self, path):
        shot = self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


def axe_source(install_folder):
    """The pinned axe-core's script, installed into the build folder by
    tests/meta/axe/install_axe.py; skips the test (77) with a line saying so
    when it is not there (no npm, or the registry could not be reached)."""
    path = os.path.join(install_folder, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(path):
        print("SKIP: axe-core is not installed in %s (see the MetaA11y.InstallAxeCore test's output)" % install_folder)
        sys.exit(77)
    with open(path, encoding="utf-8") as f:
        return f.read()


def axe_violations(tools, source):
    """Runs axe-core on the tab's page as it is now, with axe's default rules
    (the WCAG 2 A and AA ones and its best practices), none disabled. The
    script goes in through DevTools (Runtime.evaluate), never through the
    metaserver, which serves no such file. Returns the violations as
    [{"id", "impact", "help", "nodes": [[target, summary], ...]}]."""
    if not tools.evaluate("typeof window.axe !== 'undefined'"):
        tools.call("Runtime.evaluate", expression=source)
    result = tools.call("Runtime.evaluate", awaitPromise=True, returnByValue=True, expression=(
        "axe.run(document).then(r => r.violations.map(v => ({id: v.id, impact: v.impact, help: v.help,"
        " nodes: v.nodes.map(n => [n.target.join(' '), n.failureSummary])})))"))
    if "exceptionDetails" in result:
        fail("axe.run failed: " + json.dumps(result["exceptionDetails"])[:500])
    return result["result"]["value"]


def open_tab(devtools_port, url, size, touch, timeout=20, watch=True):
    """A new tab of `size` (width, height) at `url`, loaded; with `touch`, a
    phone's: touch emulation, twice the pixels, no keyboard used on it.
    `watch` fails the test on the page's console errors. Returns the tab's
    DevTools and its target id."""
    request = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % devtools_port, method="PUT")
    target = json.load(urllib.request.urlopen(request, timeout=10))
    tools = DevTools(target["webSocketDebuggerUrl"], timeout=timeout)
    tools.call("Emulation.setDeviceMetricsOverride", width=size[0], height=size[1], deviceScaleFactor=2 if touch else 1,
               mobile=touch)
    if touch:
        tools.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    tools.call("Page.enable")
    if watch:
        tools.watch()
    tools.call("Page.navigate", url=url)
    wait_for(lambda: tools.evaluate("location.href") == url and tools.evaluate("document.readyState") == "complete",
             20, "the page to load")
    return tools, target["id"]


def merged_frames(frames, t):
    """A replay's picture at `t` ms as the replay page merges its frames
    (game.js mergeMessage): each frame's sections over the last, a whole
    picture starting again."""
    picture = {}
    for frame in frames:
        if frame["t"] > t:
            break
        if frame["p"].get("full"):
            picture = {}
        picture.update(frame["p"])
    return picture
