#!/usr/bin/env python3
"""Tovrel's links, its one running instance and its menu, in the real window:
a link on the first command line opens after the launcher; a second launch
hands its link over (the window goes there) or, without one, brings a hidden
window back, and ends at once with status 0; closing the window only hides
it; another user cannot talk to the instance socket; the menu's shortcuts
reload, zoom, and sign in with a link from the clipboard, or say there is
none.

    python3 test_links_menu.py --program build/release/src/tovrel [--keep]
"""
import json
import struct
import subprocess
import sys
import time
import unittest

import harness
from harness import APP_HOST, BUNDLE_ID

WINDOW = f"^{harness.PRODUCT_NAME}$"
# How long a second launch may take to hand over and end. It takes a fraction
# of a second; the bound only tells "ends by itself" from "hangs or opens a
# window".
HAND_OVER_BOUND = 5.0
NO_LINK_MESSAGE = ("There is no sign-in link on the clipboard. Copy the link from the Tovrel email "
                   "(right-click it, Copy Link), then try again.")
# The main window's inner size; the page's CSS width at zoom 1.0.
INNER_WIDTH, INNER_HEIGHT = 1280, 860
NOBODY = 65534


def report_page(name: str) -> str:
    """A page that reports what it is and where it is on loading, and again
    whenever its visibility or its CSS width (which page zoom changes)
    changes, or the page is asked to alert. The alert goes on to the native
    one once its text has been reported: a page blocked in a native dialog
    could not report it."""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{name}</title></head>
<body><h1>{name}</h1><script>
{harness.REPORT_SCRIPT}
const loadId = String(performance.timeOrigin) + '-' + Math.random();
function facts(event, extra) {{
  return Object.assign({{page: {json.dumps(name)}, event, load: loadId, href: location.href,
                         visibility: document.visibilityState, width: innerWidth}}, extra || {{}});
}}
report(facts('load'));
document.addEventListener('visibilitychange', () => report(facts('visibility')));
let lastWidth = innerWidth;
setInterval(() => {{
  if (innerWidth !== lastWidth) {{ lastWidth = innerWidth; report(facts('width')); }}
}}, 50);
const nativeAlert = window.alert.bind(window);
window.alert = (message) => {{
  report(facts('alert', {{message: String(message)}}))
    .then(() => {{ nativeAlert(message); return report(facts('alert-closed')); }});
}};
</script></body></html>
"""


def instance_frame(args: list[str], cwd: str) -> bytes:
    """A launch as a second process writes it to the instance socket."""
    def text(value: str) -> bytes:
        data = value.encode()
        return struct.pack(">I", len(data)) + data
    body = struct.pack(">I", len(args)) + b"".join(text(a) for a in args) + text(cwd)
    return b"TVI1" + struct.pack(">I", len(body)) + body


# Runs in a child process: connects to the instance socket as `who`, sends a
# frame and reports what happened as JSON. "root" is the user the program
# runs as; "nobody" is another user; "nobody-past-folder" is that other user
# keeping CAP_DAC_OVERRIDE, so the folder's and the socket file's modes do not
# stop it and only the program's own check of its peer is left.
SOCKET_CLIENT = r"""
import ctypes, errno, json, os, socket, sys
path, who, frame = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
libc = ctypes.CDLL(None, use_errno=True)
if who != "root":
    if who == "nobody-past-folder":
        libc.prctl(8, 1, 0, 0, 0)  # PR_SET_KEEPCAPS: keep the permitted set across setuid
    os.setgroups([])
    os.setresgid(NOBODY, NOBODY, NOBODY)
    os.setresuid(NOBODY, NOBODY, NOBODY)
    if who == "nobody-past-folder":
        class Header(ctypes.Structure):
            _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
        class Data(ctypes.Structure):
            _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                        ("inheritable", ctypes.c_uint32)]
        header, data = Header(0x20080522, 0), (Data * 2)()
        if libc.capget(ctypes.byref(header), data) != 0:
            sys.exit("capget failed")
        data[0].effective, data[1].effective = 1 << 1, 0  # CAP_DAC_OVERRIDE only
        if libc.capset(ctypes.byref(header), data) != 0:
            sys.exit("capset failed: " + os.strerror(ctypes.get_errno()))
result = {"uid": os.geteuid()}
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
try:
    s.connect(path)
    result["connect"] = "ok"
    s.sendall(frame)
    result["send"] = "ok"
    result["answer"] = s.recv(16).decode("latin-1")
except socket.timeout:
    result["timeout"] = True
except OSError as error:
    result[next(k for k in ("connect", "send", "answer") if k not in result)] = errno.errorcode.get(error.errno, str(error))
print(json.dumps(result))
""".replace("NOBODY", str(NOBODY))


class LinksAndMenu(unittest.TestCase):
    def setUp(self):
        self.h = harness.Harness(harness.program(), name=self.id().split(".")[-1])
        self.h.__enter__()
        self.addCleanup(self.h.close)

    # -- helpers

    def serve(self, *paths: str) -> None:
        self.h.page(APP_HOST, "/favicon.svg", harness.FAVICON_SVG, "image/svg+xml")
        for path in paths:
            self.h.page(APP_HOST, path, report_page(path))

    def report(self, since: int, timeout: float = harness.DEFAULT_TIMEOUT, **match) -> dict:
        return self.h.wait_for_report(since=since, timeout=timeout, **match)

    def assert_no_request_since(self, predicate, since: int, within: float) -> None:
        time.sleep(within)
        hits = [r.url for r in self.h.requests[since:] if predicate(r)]
        self.assertEqual(hits, [], "unexpected requests")

    def visible_windows(self) -> list[str]:
        return self.h.visible_windows(WINDOW)

    def wait_until(self, what: str, check, timeout: float = harness.DEFAULT_TIMEOUT):
        return harness.wait_until(check, what, timeout)

    def second_launch(self, *args: str) -> float:
        """Starts the program again in the same session (the same HOME, runtime
        folder and display); asserts that it hands its launch over and ends by
        itself with status 0. Returns how long it took."""
        second = self.h.start(args)
        status = second.wait(timeout=15)
        took = time.monotonic() - second.started_at
        sys.stderr.write(f"\n  second launch {list(args)}: exit {status} after {took:.3f} s\n")
        harness.trace(f"second launch {list(args)}: exit {status} after {took:.3f} s")
        self.assertEqual(status, 0, second.output())
        self.assertLess(took, HAND_OVER_BOUND)
        # It handed over and was told so; it said nothing else.
        self.assertEqual(second.output(), "")
        return took

    def wait_hidden(self, window: str, since: int) -> None:
        self.report(since, visibility="hidden")
        self.wait_until("the window's unmapping", lambda: window not in self.visible_windows())

    def wait_shown(self, window: str, since: int) -> None:
        self.report(since, visibility="visible")
        self.wait_until("the window's mapping", lambda: window in self.visible_windows())

    def click_close_button(self, window: str) -> None:
        """Clicks the window button that closes: the first of the three that
        float over the page's top-left corner, 16 and 22 pixels in."""
        outer = self.h.window_geometry(window)
        # Whatever the toolkit draws around the page lies evenly on both sides.
        left = (outer["width"] - INNER_WIDTH) // 2
        top = (outer["height"] - INNER_HEIGHT) // 2
        self.h.xdotool("mousemove", "--window", window, str(left + 16 + 6), str(top + 22 + 6))
        self.h.xdotool("click", "1")

    def socket_client(self, who: str, link: str) -> dict:
        path = self.h.runtime_dir / BUNDLE_ID / "instance.sock"
        frame = instance_frame([str(self.h.program), link], "/")
        done = subprocess.run([sys.executable, "-c", SOCKET_CLIENT, str(path), who, frame.hex()],
                              capture_output=True, text=True, timeout=15)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    # -- the cases

    def test_links_second_launch_and_close(self):
        h = self.h
        self.serve("/", "/start/here", "/projects/42", "/socket/ours", "/socket/theirs")

        # A link on the first command line opens once the window is up, in
        # place of the launcher.
        first = h.start(["tovrel://open/start/here?from=command-line"])
        opened = h.wait_for_request(lambda r: r.host == APP_HOST and r.path == "/start/here")
        self.assertEqual((opened.scheme, opened.query), ("https", {"from": "command-line"}))
        loaded = self.report(0, page="/start/here", event="load")
        self.assertEqual(loaded["href"], f"https://{APP_HOST}/start/here?from=command-line")
        self.assertEqual(loaded["visibility"], "visible")
        window = h.find_window(WINDOW)
        # The launcher does not take the window back to the web app's root.
        self.assert_no_request_since(lambda r: r.path == "/" and r.method == "GET", 0, within=1.0)

        with self.subTest("a second launch with a link sends the window there"):
            since = len(h.requests)
            self.second_launch("tovrel://open/projects/42?tab=notes#top")
            request = h.wait_for_request(lambda r: r.path == "/projects/42", since=since)
            self.assertEqual((request.scheme, request.host, request.query), ("https", APP_HOST, {"tab": "notes"}))
            # The fragment stays behind.
            self.assertEqual(self.report(since, page="/projects/42", event="load")["href"],
                             f"https://{APP_HOST}/projects/42?tab=notes")

        with self.subTest("Ctrl+W hides the window; the program stays"):
            since = len(h.requests)
            h.key(window, "ctrl+w")
            self.wait_hidden(window, since)
            time.sleep(0.5)
            self.assertTrue(first.running(), first.output())

        with self.subTest("a second launch without arguments shows the hidden window"):
            since = len(h.requests)
            self.second_launch()
            self.wait_shown(window, since)
            # Still the same page: shown, not reloaded.
            self.assert_no_request_since(lambda r: r.path == "/projects/42", since, within=0.3)

        with self.subTest("the close button hides the window; the program stays"):
            since = len(h.requests)
            self.click_close_button(window)
            self.wait_hidden(window, since)
            self.assertTrue(first.running(), first.output())
            since = len(h.requests)
            self.second_launch()
            self.wait_shown(window, since)

        with self.subTest("the instance socket takes launches from this user"):
            # The frame this test writes is a good one: from the program's own
            # user it is taken, confirmed and opened.
            since = len(h.requests)
            ours = self.socket_client("root", "tovrel://open/socket/ours")
            self.assertEqual(ours, {"uid": 0, "connect": "ok", "send": "ok", "answer": "A"})
            self.report(since, page="/socket/ours", event="load")

        with self.subTest("the instance socket refuses another user"):
            since = len(h.requests)
            # The private folder keeps another user from reaching the socket.
            theirs = self.socket_client("nobody", "tovrel://open/socket/theirs")
            self.assertEqual(theirs, {"uid": NOBODY, "connect": "EACCES"})
            # Past the folder, the program itself closes the connection
            # unread: no confirmation, no navigation.
            past = self.socket_client("nobody-past-folder", "tovrel://open/socket/theirs")
            self.assertEqual(past["uid"], NOBODY)
            self.assertEqual(past["connect"], "ok")
            self.assertNotIn("timeout", past)
            refused = past.get("answer") in ("", "ECONNRESET") or past.get("send") in ("EPIPE", "ECONNRESET")
            self.assertTrue(refused, past)
            self.assert_no_request_since(lambda r: r.path == "/socket/theirs", since, within=1.5)
            self.assertTrue(first.running(), first.output())
            # And the instance still serves its own user.
            self.second_launch("tovrel://open/projects/42?after=refusal")
            h.wait_for_request(lambda r: r.path == "/projects/42" and r.query == {"after": "refusal"},
                               since=since)

    def test_menu_shortcuts(self):
        h = self.h
        self.serve("/", "/auth/verify")
        first = h.start()
        self.report(0, page="/", event="load")
        window = h.find_window(WINDOW)

        with self.subTest("Ctrl+R reloads the page"):
            since = len(h.requests)
            h.key(window, "ctrl+r")
            h.wait_for_request(lambda r: r.path == "/" and r.method == "GET", since=since)
            self.report(since, page="/", event="load")

        with self.subTest("Ctrl+= zooms in by tenths, Ctrl+0 goes back to actual size"):
            self.assertEqual(self.report(0, page="/", event="load")["width"], INNER_WIDTH)
            for key, zoom in (("ctrl+equal", 1.1), ("ctrl+equal", 1.2), ("ctrl+equal", 1.3), ("ctrl+0", 1.0)):
                since = len(h.requests)
                h.key(window, key)
                # The page's CSS width is the inner width over the zoom.
                expected = INNER_WIDTH / zoom
                facts = self.report(since, page="/", event="width")
                self.assertLessEqual(abs(facts["width"] - expected), 1, (key, zoom, facts))
                self.assertEqual(round(INNER_WIDTH / facts["width"], 2), zoom)

        with self.subTest("Ctrl+Shift+L opens a sign-in link from the clipboard"):
            link = f"https://{APP_HOST}/auth/verify?token=abc"
            h.set_clipboard(f"  {link}\n")
            since = len(h.requests)
            h.key(window, "ctrl+shift+l")
            request = h.wait_for_request(lambda r: r.path == "/auth/verify", since=since)
            self.assertEqual((request.scheme, request.host, request.query), ("https", APP_HOST, {"token": "abc"}))
            self.assertEqual(self.report(since, page="/auth/verify", event="load")["href"], link)

        with self.subTest("without a sign-in link, Ctrl+Shift+L says so in a native alert"):
            h.set_clipboard(f"https://{APP_HOST}/auth/verify?token=")
            since = len(h.requests)
            h.key(window, "ctrl+shift+l")
            alerted = self.report(since, page="/auth/verify", event="alert")
            self.assertEqual(alerted["message"], NO_LINK_MESSAGE)
            self.assertEqual(len(alerted["message"].encode()), 123)
            dialog = self.wait_until("the native alert",
                                     lambda: [w for w in self.h.program_windows(first) if w != window])
            h.wait_for_screen(lambda image: True, h.dir / "no-link-alert.png")
            h.key(dialog[0], "Return")
            self.report(since, page="/auth/verify", event="alert-closed")
            self.wait_until("the alert's closing", lambda: self.h.program_windows(first) == [window])
            self.assert_no_request_since(lambda r: r.path == "/auth/verify" and r.method == "GET", since, within=0.3)
        self.assertTrue(first.running(), first.output())


if __name__ == "__main__":
    harness.main()
