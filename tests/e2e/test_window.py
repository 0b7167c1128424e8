#!/usr/bin/env python3
"""Tovrel's window, as released: it opens on the start page, the page
integration object exists on the own hosts' pages only and cannot be
changed, and the window's size and place come back on the next start.

    python3 test_window.py --program build/release/src/tovrel [--version 0.1.4]
"""
import json
import threading
import time
import unittest

import harness
from harness import APP_HOST, FOREIGN_HOST, SECOND_HOST, SETTINGS

OPTIONS = {"version": harness.VERSION}


def add_options(parser):
    parser.add_argument("--version", default=harness.VERSION,
                        help="the version the program was built as")


WINDOW = f"^{harness.PRODUCT_NAME}$"
LOCAL_SCHEME = SETTINGS["TOVREL_LOCAL_PAGE_SCHEME"]

# What a page can find out about `tovrelDesktop`, and what its attempts to
# change it do. The page's own scripts run in sloppy mode; the attempts that
# must throw run in strict-mode functions.
DESKTOP_FACTS = """
function attempt(change) {
  try { change(); return 'no error'; } catch (error) { return error.name; }
}
function desktopFacts() {
  const facts = {present: 'tovrelDesktop' in window, type: typeof window.tovrelDesktop};
  const d = window.tovrelDesktop;
  if (typeof d !== 'object' || d === null) return facts;
  const own = Object.getOwnPropertyDescriptor(window, 'tovrelDesktop');
  Object.assign(facts, {
    version: d.version, platform: d.platform, titlebar: d.titlebar, notices: d.notices,
    setBadge: typeof d.setBadge, members: Object.getOwnPropertyNames(d).sort(),
    frozen: Object.isFrozen(d), writable: own.writable, enumerable: own.enumerable,
    configurable: own.configurable, accessor: 'get' in own || 'set' in own,
    listed: Object.keys(window).includes('tovrelDesktop'),
  });
  window.tovrelDesktop = 'replaced';
  facts.sloppyAssignKept = window.tovrelDesktop === d;
  facts.reflectSet = Reflect.set(window, 'tovrelDesktop', 'replaced');
  facts.strictAssign = attempt(() => { 'use strict'; window.tovrelDesktop = 'replaced'; });
  facts.sloppyDelete = delete window.tovrelDesktop;
  facts.strictDelete = attempt(() => { 'use strict'; delete window.tovrelDesktop; });
  facts.redefineValue = attempt(() => Object.defineProperty(window, 'tovrelDesktop', {value: 'replaced'}));
  facts.redefineGetter = attempt(() => Object.defineProperty(window, 'tovrelDesktop', {get() { return 1; }}));
  facts.memberAssign = attempt(() => { 'use strict'; d.version = '99.0.0'; });
  facts.memberDelete = attempt(() => { 'use strict'; delete d.platform; });
  facts.memberAdd = attempt(() => { 'use strict'; d.extra = 1; });
  facts.memberRedefine = attempt(() => Object.defineProperty(d, 'titlebar', {value: 'native'}));
  facts.after = {same: window.tovrelDesktop === d, version: d.version, platform: d.platform,
                 titlebar: d.titlebar, members: Object.getOwnPropertyNames(d).sort()};
  return facts;
}
"""


def chain_page(name: str, next_url: str = "") -> str:
    """A page that reports its facts under `name`, then goes on by script
    (not a click, so the page script leaves it alone) to `next_url`."""
    go_on = f"location.href = {json.dumps(next_url)};" if next_url else ""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{name}</title></head>
<body><h1>{name}</h1><script>
{harness.REPORT_SCRIPT}
{DESKTOP_FACTS}
addEventListener('resize', () => report({{page: {json.dumps(name)}, resized: [innerWidth, innerHeight]}}));
report({{page: {json.dumps(name)}, href: location.href, size: [innerWidth, innerHeight], facts: desktopFacts()}})
  .then(() => {{ {go_on} }});
</script></body></html>
"""


class WindowTest(unittest.TestCase):
    inspector = False

    def setUp(self):
        self.h = harness.Harness(harness.program(), name=self.id().split(".")[-1], inspector=self.inspector)
        self.h.__enter__()
        self.addCleanup(self.h.close)

    def main_window(self) -> tuple[str, dict]:
        window = self.h.find_window(WINDOW)
        return window, self.h.window_geometry(window)

    def wait_for_saved_state(self, predicate, timeout=harness.DEFAULT_TIMEOUT) -> dict:
        path = self.h.config_home / harness.BUNDLE_ID / ".window-state.json"
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = json.loads(path.read_text())
                if predicate(last.get("main", {})):
                    return last["main"]
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        self.fail(f"{path} did not come to hold the expected state; it holds {last}")


class StartPage(WindowTest):
    inspector = True

    def test_window_opens_on_the_start_page_then_the_web_app(self):
        h = self.h
        # The probe is held until the start page has been looked at, so the
        # window stays on it meanwhile.
        release = threading.Event()
        self.addCleanup(release.set)

        def held_favicon(_request):
            release.wait(20)
            return harness.Response(200, harness.FAVICON_SVG, "image/svg+xml")

        h.route(APP_HOST, "/favicon.svg", held_favicon)
        h.page(APP_HOST, "/", chain_page("app"))
        h.start()

        probe = h.wait_for_request(lambda r: r.path == "/favicon.svg")
        self.assertEqual((probe.scheme, probe.host), ("https", APP_HOST))
        self.assertIn("probe", probe.query)

        window, geometry = self.main_window()
        # The start page's column in the middle of the window, away from the
        # toolkit's window buttons: more than one colour once the page is
        # painted (before, it is the toolkit's plain background).
        middle = (geometry["x"] + 320, geometry["y"] + 200, geometry["width"] - 640, geometry["height"] - 400)
        h.wait_for_screen(lambda image: image.has_content(middle), h.dir / "start-page.png")

        # The page fills the window's inner size.
        self.assertEqual(h.evaluate("[innerWidth, innerHeight]"), [1280, 860])
        self.assertEqual(h.evaluate("location.protocol"), f"{LOCAL_SCHEME}:")
        self.assertEqual(h.evaluate("document.getElementById('title').textContent"), "Opening Tovrel\u2026")
        # The start page is the program's own, but no page of the own hosts:
        # it gets no integration object.
        self.assertEqual(h.evaluate("typeof tovrelDesktop"), "undefined")
        self.assertIs(h.evaluate("'tovrelDesktop' in window"), False)

        release.set()
        facts = h.wait_for_report(page="app")
        self.assertEqual(facts["href"], f"https://{APP_HOST}/")
        self.assertEqual(facts["facts"]["type"], "object")


class PageIntegrationObject(WindowTest):
    def test_exists_on_own_pages_only_and_cannot_be_changed(self):
        h = self.h
        h.page(APP_HOST, "/favicon.svg", harness.FAVICON_SVG, "image/svg+xml")
        h.page(APP_HOST, "/", chain_page("app", f"https://{SECOND_HOST}/second"))
        h.page(SECOND_HOST, "/second", chain_page("second", f"https://{FOREIGN_HOST}/foreign"))
        h.page(FOREIGN_HOST, "/foreign", chain_page("foreign", "http://127.0.0.1/plain"))
        h.page("127.0.0.1", "/plain", chain_page("plain"))
        program = h.start()

        version = OPTIONS["version"]
        own = {
            "present": True, "type": "object", "version": version, "platform": "macos",
            "titlebar": "overlay", "setBadge": "function",
            "members": ["notices", "platform", "setBadge", "titlebar", "version"],
            "frozen": True, "writable": False, "enumerable": False, "configurable": False,
            "accessor": False, "listed": False,
            "sloppyAssignKept": True, "reflectSet": False, "strictAssign": "TypeError",
            "sloppyDelete": False, "strictDelete": "TypeError",
            "redefineValue": "TypeError", "redefineGetter": "TypeError",
            "memberAssign": "TypeError", "memberDelete": "TypeError", "memberAdd": "TypeError",
            "memberRedefine": "TypeError",
            "after": {"same": True, "version": version, "platform": "macos", "titlebar": "overlay",
                      "members": ["notices", "platform", "setBadge", "titlebar", "version"]},
        }
        for page, href in (("app", f"https://{APP_HOST}/"), ("second", f"https://{SECOND_HOST}/second")):
            with self.subTest(page=page):
                report = h.wait_for_report(page=page)
                self.assertEqual(report["href"], href)
                facts = dict(report["facts"])
                notices = facts.pop("notices", None)
                self.assertEqual(facts, own)
                # "background" only when the program said why it could not
                # make notices show while it is in front.
                quiet = "tovrel: a notice stays quiet while the app is in front: " in program.output()
                self.assertEqual(notices, "background" if quiet else "always")

        for page, href in (("foreign", f"https://{FOREIGN_HOST}/foreign"), ("plain", "http://127.0.0.1/plain")):
            with self.subTest(page=page):
                report = h.wait_for_report(page=page)
                self.assertEqual(report["href"], href)
                self.assertEqual(report["facts"], {"present": False, "type": "undefined"})


class RememberedWindow(WindowTest):
    def test_size_and_place_come_back_on_the_next_start(self):
        h = self.h
        h.serve_web_app(chain_page("app"))
        first = h.start()
        self.assertEqual(h.wait_for_report(page="app", size=None)["size"], [1280, 860])
        window, outer = self.main_window()
        # The X window is larger than the page by the toolkit's frame.
        frame = (outer["width"] - 1280, outer["height"] - 860)

        h.xdotool("windowsize", "--sync", window, str(900 + frame[0]), str(700 + frame[1]))
        h.xdotool("windowmove", "--sync", window, "120", "40")
        h.wait_for_report(page="app", resized=[900, 700])
        moved = h.window_geometry(window)
        self.assertEqual((moved["x"], moved["y"]), (120, 40))
        saved = self.wait_for_saved_state(
            lambda w: (w.get("width"), w.get("height")) == (900, 700) and "x" in w and "y" in w)
        self.assertNotIn("visible", saved)
        first.stop()
        h.stop_programs()

        since = len(h.requests)
        h.start()
        self.assertEqual(h.wait_for_report(page="app", size=None, since=since)["size"], [900, 700])
        window, again = self.main_window()
        self.assertEqual(again, moved)


if __name__ == "__main__":
    options, _ = harness.parse_options(add_options)
    OPTIONS["version"] = options.version
    harness.main(add_options)
