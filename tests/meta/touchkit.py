"""A newcomer's hands in the browser tests: tabs the size of a phone (touch
emulation, no keyboard ever used) or of a computer, and presses that are a
finger's tap on a touch screen and a mouse click elsewhere, at the middle of
the element as a person would aim. Text goes in as an on-screen keyboard
puts it (Input.insertText), never as key events."""

import json
import urllib.request

from browserkit import DevTools, wait_for

PHONE, DESKTOP = (390, 844), (1280, 800)


class Tab:
    """One tab of the shared Chromium, of `size`; `touch` says whether its
    presses are taps (always on the phone)."""

    def __init__(self, devtools_port, url, size, touch=None, watch=True):
        self.devtools_port = devtools_port
        self.size = size
        self.touch = size == PHONE if touch is None else touch
        request = urllib.request.Request("http://127.0.0.1:%d/json/new?about:blank" % devtools_port, method="PUT")
        target = json.load(urllib.request.urlopen(request, timeout=10))
        self.id = target["id"]
        self.tools = DevTools(target["webSocketDebuggerUrl"], timeout=20)
        phone = size == PHONE
        self.tools.call("Emulation.setDeviceMetricsOverride", width=size[0], height=size[1],
                        deviceScaleFactor=2 if phone else 1, mobile=phone)
        if self.touch:
            self.tools.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        self.tools.call("Page.enable")
        if watch:
            self.tools.watch()
        self.go(url)

    @property
    def name(self):
        return "%dx%d%s" % (self.size[0], self.size[1], " touch" if self.touch else "")

    def go(self, url):
        self.tools.call("Page.navigate", url=url)
        self.loaded(lambda href: href == url)

    def loaded(self, where):
        """Waits for a page whose address passes `where` to finish loading."""
        wait_for(lambda: where(self.evaluate("location.href")) and self.evaluate("document.readyState") == "complete",
                 20, "the page to load in the %s tab" % self.name)

    def evaluate(self, expression):
        return self.tools.evaluate(expression)

    def text(self, selector):
        return self.evaluate("(document.querySelector(%s) || {}).textContent || ''" % json.dumps(selector))

    def visible(self, selector):
        """Whether the element is there, shown and within the window."""
        return self.evaluate("(() => { const e = document.querySelector(%s); if (!e || e.closest('[hidden]')) return false;"
                             " const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; })()"
                             % json.dumps(selector))

    def middle(self, selector):
        return self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return null;"
                             " e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
                             " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))

    def press(self, selector, offset=(0, 0)):
        """A tap (touch) or a left click (mouse) on the element's middle,
        moved by `offset` CSS px."""
        at = self.middle(selector)
        if at is None:
            raise AssertionError("nothing to press at " + selector)
        x, y = at[0] + offset[0], at[1] + offset[1]
        # Input goes to the tab in front: a tab behind others renders no
        # frame, and a tap on it would wait for one.
        self.tools.call("Page.bringToFront")
        if self.touch:
            self.tools.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
            self.tools.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        else:
            self.tools.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
            for kind in ("mousePressed", "mouseReleased"):
                self.tools.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def enter(self, selector, words):
        """Focuses the field by a press, empties it and puts `words` in as an
        on-screen keyboard would."""
        self.press(selector)
        self.evaluate("document.querySelector(%s).select()" % json.dumps(selector))
        self.tools.call("Input.insertText", text=words)

    def screenshot(self, path):
        self.tools.screenshot(path)

    def check_page(self):
        self.tools.check_page()

    def close(self):
        urllib.request.urlopen("http://127.0.0.1:%d/json/close/%s" % (self.devtools_port, self.id), timeout=10)
