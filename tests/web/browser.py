"""Headless Chromium driven over the DevTools protocol, and a static server.

Chromium is started with --remote-debugging-pipe: the protocol's JSON
messages travel over file descriptors 3 (to the browser) and 4 (from it),
each ended by a NUL byte, so nothing but the standard library is needed.
"""

import base64
import fcntl
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, timeout=30):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="fcsweb-profile-")
        self.downloads = tempfile.mkdtemp(prefix="fcsweb-downloads-")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Copies above the numbers the child is to see them under, so that
        # putting them at 3 and 4 cannot overwrite one with the other.
        child_in = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def place_pipes():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--window-size=1000,700", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=place_pipes,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(child_in)
        os.close(child_out)
        self._out = to_browser_w
        self._in = from_browser_r
        self._next_id = 0
        self._lock = threading.Condition()
        self._replies = {}
        self.events = []
        self._reader = threading.Thread(target=self._read_messages, daemon=True)
        self._reader.start()

        targets = self.send("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.page(domain + ".enable")
        self.send("Browser.setDownloadBehavior", behavior="allowAndName",
                  downloadPath=self.downloads, eventsEnabled=True)

    # ---- Messages -----------------------------------------------------------

    def _read_messages(self):
        buffer = b""
        while True:
            chunk = os.read(self._in, 1 << 16)
            if not chunk:
                break
            buffer += chunk
            *messages, buffer = buffer.split(b"\0")
            with self._lock:
                for raw in messages:
                    message = json.loads(raw)
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self.events.append(message)
                self._lock.notify_all()
        with self._lock:
            self._closed = True
            self._lock.notify_all()

    def send(self, method, session=None, **params):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._out, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        with self._lock:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "_closed", False):
                    raise BrowserError(f"no answer to {method}")
                self._lock.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise BrowserError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def page(self, method, **params):
        return self.send(method, session=self.session, **params)

    def count_events(self, method):
        with self._lock:
            return sum(1 for e in self.events if e["method"] == method)

    def wait_event(self, method, predicate=lambda params: True, skip=0, timeout=None):
        """The first event `method` whose params satisfy `predicate`, after
        the first `skip` of them."""
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._lock:
            while True:
                found = [e["params"] for e in self.events
                         if e["method"] == method and predicate(e["params"])]
                if len(found) > skip:
                    return found[skip]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError(f"no event {method}")
                self._lock.wait(left)

    # ---- The page -----------------------------------------------------------

    def evaluate(self, expression):
        """The value of a JavaScript expression (awaited when a promise)."""
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError(details.get("exception", {}).get("description", details["text"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=None):
        """Waits until `expression` is truthy and returns its value."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError(f"still false: {expression}")
            time.sleep(0.02)

    def navigate(self, url):
        """Loads `url` afresh (by way of a blank page, so that a change of
        the fragment alone also loads the page anew)."""
        for target in ("about:blank", url):
            loads = self.count_events("Page.loadEventFired")
            self.page("Page.navigate", url=target)
            self.wait_event("Page.loadEventFired", skip=loads)

    # Keys as the DevTools protocol names them: (key, code, key code).
    KEYS = {"ArrowUp": 38, "ArrowDown": 40, "ArrowLeft": 37, "ArrowRight": 39, "PageUp": 33,
            "PageDown": 34, "Home": 36, "End": 35, "Enter": 13, "Escape": 27, "Tab": 9}

    def press(self, key, ctrl=False, shift=False):
        """Presses `key` (a name of KEYS, or a letter) as a user would,
        with Ctrl and Shift held when asked."""
        modifiers = (2 if ctrl else 0) | (8 if shift else 0)
        if key in self.KEYS:
            params = dict(key=key, code=key, windowsVirtualKeyCode=self.KEYS[key])
        else:
            params = dict(key=key, code="Key" + key.upper(), windowsVirtualKeyCode=ord(key.upper()))
        self.page("Input.dispatchKeyEvent", type="rawKeyDown", modifiers=modifiers, **params)
        if key == "Enter" and not ctrl:
            self.page("Input.dispatchKeyEvent", type="char", text="\r", modifiers=modifiers, **params)
        self.page("Input.dispatchKeyEvent", type="keyUp", modifiers=modifiers, **params)

    def type_text(self, text):
        self.page("Input.insertText", text=text)

    def mouse(self, kind, x, y, buttons=0, shift=False, **more):
        """A mouse event at (x, y): kind is mousePressed, mouseMoved,
        mouseReleased or mouseWheel."""
        button = "left" if kind in ("mousePressed", "mouseReleased") or buttons else "none"
        self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, buttons=buttons,
                  clickCount=1 if kind != "mouseMoved" else 0, modifiers=8 if shift else 0, **more)

    def set_files(self, selector, paths):
        node = self.page("Runtime.evaluate", expression=f"document.querySelector({json.dumps(selector)})")
        self.page("DOM.setFileInputFiles", files=[str(p) for p in paths],
                  objectId=node["result"]["objectId"])

    def download(self, click_expression):
        """Runs `click_expression`, which starts a download; returns (name, bytes)."""
        seen = self.count_events("Browser.downloadWillBegin")
        self.evaluate(click_expression)
        begun = self.wait_event("Browser.downloadWillBegin", skip=seen)
        guid = begun["guid"]
        self.wait_event("Browser.downloadProgress",
                        lambda p: p["guid"] == guid and p["state"] == "completed")
        with open(os.path.join(self.downloads, guid), "rb") as f:
            return begun["suggestedFilename"], f.read()

    def screenshot(self, path, width, height):
        self.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        data = self.page("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.events
                if e["method"] == "Network.requestWillBeSent"]

    def close(self):
        try:
            self.send("Browser.close")
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._out)
        self._reader.join(5)  # ends at the end of the browser's pipe
        os.close(self._in)
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.downloads, ignore_errors=True)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class StaticServer:
    """Serves `directory` on 127.0.0.1 at a free port, from a thread."""

    def __init__(self, directory):
        handler = functools.partial(QuietHandler, directory=str(directory))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
