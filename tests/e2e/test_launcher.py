#!/usr/bin/env python3
"""Tovrel's launcher page in the real window: it says when the web app cannot
be reached and asks again by itself, goes on once the host answers and keeps
no place in the history, speaks the system's language, follows the system's
colour scheme, is served with its policy, and lets its query send the window
to own hosts only.

    python3 test_launcher.py --program build/release/src/tovrel [--keep]
"""
import base64
import hashlib
import json
import re
import threading
import time
import unittest
import urllib.parse

import harness
from harness import APP_HOST, FOREIGN_HOST, SECOND_HOST, SETTINGS, Response

LAUNCHER_SCRIPT = harness.ROOT / "ui" / "launcher.js"
FAVICON = "/favicon.svg"

WORDS = {
    "en": {"connecting": "Opening Tovrel\u2026", "offline": "Tovrel cannot be reached",
           "detail": "Check your internet connection. The app tries again by itself.",
           "retry": "Try again"},
    "hr": {"connecting": "Otvaram Tovrel\u2026", "offline": "Tovrel nije dostupan",
           "detail": "Provjerite internetsku vezu. Aplikacija pokušava ponovno sama.",
           "retry": "Pokušaj ponovno"},
}


def offline(language: str) -> dict:
    words = WORDS[language]
    return {"title": words["offline"], "detail": words["detail"], "detailShown": True,
            "retry": words["retry"], "retryShown": True}


# What the launcher shows, read from its document.
STATE = """(() => {
  const [title, detail, retry] = ['title', 'detail', 'retry'].map((id) => document.getElementById(id));
  const body = getComputedStyle(document.body);
  return {href: location.href, language: navigator.language,
          title: title.textContent, detail: detail.textContent,
          detailShown: detail.getBoundingClientRect().height > 0,
          retry: retry.textContent, retryShown: !retry.hidden && retry.getBoundingClientRect().height > 0,
          dark: matchMedia('(prefers-color-scheme: dark)').matches,
          page: body.backgroundColor, ink: body.color};
})()"""

# The policy the launcher runs under, as WebKit holds it: a request the
# policy forbids is refused, and the refusal names the whole policy.
POLICY_IN_FORCE = """new Promise((resolve) => {
  addEventListener('securitypolicyviolation', (event) => resolve({
    policy: event.originalPolicy, directive: event.effectiveDirective,
    disposition: event.disposition, blocked: event.blockedURI}), {once: true});
  fetch('https://%s/policy-probe').catch(() => {});
})""" % FOREIGN_HOST


def app_page(name: str) -> str:
    """A page of an own host that reports where it is and how long the
    window's history is."""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{name}</title></head>
<body><h1>{name}</h1><script>
{harness.REPORT_SCRIPT}
report({{page: {json.dumps(name)}, href: location.href, history: history.length}});
</script></body></html>
"""


def directives(policy: str) -> dict[str, list[str]]:
    """A policy's directives by name, each with its sources in order."""
    found: dict[str, list[str]] = {}
    for part in policy.split(";"):
        words = part.split()
        if words:
            name = words[0].lower()
            assert name not in found, f"directive {name} twice in {policy!r}"
            found[name] = words[1:]
    return found


def favicon_svg() -> Response:
    return Response(200, harness.FAVICON_SVG, "image/svg+xml")


def hang_up(_request=None) -> Response:
    # Raised in the server's handler, it ends the connection without an
    # answer (the server drops connection errors quietly).
    raise ConnectionResetError("the host hangs up")


def shows_colour(image: harness.Image, box: tuple[int, int, int, int], colour: tuple[int, int, int]) -> bool:
    return any(max(abs(a - b) for a, b in zip(seen, colour)) <= 8 for seen in image.colours(box))


def is_probe(request: harness.Request) -> bool:
    return request.path == FAVICON and request.headers.get("sec-fetch-dest") == "image"


def is_page_load(request: harness.Request) -> bool:
    """The web engine loading a page into the window (not the probe, a
    report, or the program's own update check)."""
    return request.headers.get("sec-fetch-mode") == "navigate" and request.headers.get("sec-fetch-dest") == "document"


class LauncherTest(unittest.TestCase):
    def open_harness(self) -> harness.Harness:
        h = harness.Harness(harness.program(), name=self.id().split(".")[-1], inspector=True)
        h.__enter__()
        self.addCleanup(h.close)
        return h

    def wait_for_state(self, h: harness.Harness, want: dict, timeout: float = harness.DEFAULT_TIMEOUT) -> dict:
        """The launcher's state once it shows every key=value of `want`."""
        deadline = time.monotonic() + timeout
        while True:
            state = h.evaluate(STATE, timeout=max(1.0, deadline - time.monotonic()))
            if all(state.get(k) == v for k, v in want.items()):
                return state
            if time.monotonic() > deadline:
                self.fail(f"the launcher did not come to show {want} within {timeout} s; it shows {state}")
            time.sleep(0.1)

    def middle_of_window(self, h: harness.Harness) -> tuple[int, int, int, int]:
        geometry = h.window_geometry(h.find_window())
        return (geometry["x"] + 320, geometry["y"] + 200, geometry["width"] - 640, geometry["height"] - 400)


class Offline(LauncherTest):
    def test_offline_until_the_host_answers_then_goes_on_with_no_history_entry(self):
        h = self.open_harness()
        answering = threading.Event()
        h.route(APP_HOST, FAVICON, lambda _r: favicon_svg() if answering.is_set()
                else Response(404, "not here", "text/plain"))
        h.page(APP_HOST, "/", app_page("app"))
        h.start()

        first = h.wait_for_request(is_probe)
        self.assertEqual((first.scheme, first.host), ("https", APP_HOST))
        self.assertRegex(first.query.get("probe", ""), r"^\d+$")
        self.wait_for_state(h, offline("en"))

        # The next attempt comes by itself, after the pause (the probe's
        # answer is quick here); a generous window, no benchmark.
        answering.set()
        second = h.wait_for_request(lambda r: is_probe(r) and r.query.get("probe") != first.query.get("probe"),
                                    timeout=12)
        self.assertEqual(second.host, APP_HOST)
        self.assertGreaterEqual(second.at - first.at, 4.5)
        self.assertLessEqual(second.at - first.at, 8.0)

        facts = h.wait_for_report(page="app")
        self.assertEqual(facts["href"], f"https://{APP_HOST}/")
        # The launcher replaced itself: the web app's page is the only entry.
        self.assertEqual(facts["history"], 1)
        probes = {r.query.get("probe") for r in h.requests if is_probe(r)}
        self.assertEqual(len(probes), 2, "one probe per attempt")


class Language(LauncherTest):
    def test_croatian_system_language_gives_the_croatian_texts(self):
        locale = harness.provide_locale("hr_HR", "UTF-8")
        h = self.open_harness()
        release = threading.Event()
        self.addCleanup(release.set)

        def held_then_hung_up(request):
            release.wait(20)
            return hang_up(request)

        h.route(APP_HOST, FAVICON, held_then_hung_up)
        h.start(env={"LANG": locale, "LC_ALL": locale})

        h.wait_for_request(is_probe)
        trying = self.wait_for_state(h, {"title": WORDS["hr"]["connecting"]})
        self.assertEqual(trying["language"], "hr-HR")
        self.assertEqual((trying["detail"], trying["detailShown"], trying["retry"], trying["retryShown"]),
                         ("", False, WORDS["hr"]["retry"], False))
        release.set()
        self.wait_for_state(h, offline("hr"))


class ColourScheme(LauncherTest):
    CASES = [
        # name, the program's extra environment, dark?, page and ink colours,
        # the button's colour
        ("light", {}, False, "rgb(248, 250, 252)", "rgb(10, 10, 12)", (0x25, 0x63, 0xeb)),
        ("dark", {"GTK_THEME": "Adwaita:dark"}, True, "rgb(15, 19, 28)", "rgb(255, 255, 255)", (0x3b, 0x82, 0xf6)),
    ]

    def test_offline_page_follows_the_system_colour_scheme(self):
        for name, env, dark, page, ink, button in self.CASES:
            with self.subTest(scheme=name), \
                    harness.Harness(harness.program(), name=f"colour-scheme-{name}", inspector=True) as h:
                h.route(APP_HOST, FAVICON, hang_up)
                h.start(env=env)
                h.wait_for_request(is_probe)
                state = self.wait_for_state(h, offline("en"))
                self.assertEqual((state["dark"], state["page"], state["ink"]), (dark, page, ink))
                # For the eye (kept with the run folder, --keep): the test
                # asserts on what the page reports, not on pixels; the screen
                # is taken once the engine has painted the button.
                middle = self.middle_of_window(h)
                h.wait_for_screen(lambda image: shows_colour(image, middle, button),
                                  h.dir / f"launcher-offline-{name}.png")


class Policy(LauncherTest):
    def test_index_is_served_with_the_configured_policy_and_the_script_token(self):
        h = self.open_harness()
        h.route(APP_HOST, FAVICON, lambda _r: Response(404, "not here", "text/plain"))
        h.serve_web_app(app_page("foreign"), host=FOREIGN_HOST)
        h.start()
        h.wait_for_request(is_probe)
        self.wait_for_state(h, offline("en"))

        own = f"https://{APP_HOST} https://{SECOND_HOST}"
        configured = (f"default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' {own} data:; "
                      f"connect-src {SETTINGS['TOVREL_IPC_SCHEME']}: {SETTINGS['TOVREL_IPC_LOCAL_ORIGIN']}")
        digest = base64.b64encode(hashlib.sha256(LAUNCHER_SCRIPT.read_bytes()).digest()).decode()
        token = f"'sha256-{digest}'"
        self.assertEqual(len(token), 53)
        expected = directives(configured)
        expected["script-src"].append(token)

        refused = h.evaluate(POLICY_IN_FORCE)
        self.assertEqual(directives(refused["policy"]), expected, refused["policy"])
        self.assertEqual((refused["directive"], refused["disposition"]), ("connect-src", "enforce"))
        self.assertEqual(refused["blocked"], f"https://{FOREIGN_HOST}/policy-probe")
        self.assertFalse([r.url for r in h.requests if r.host == FOREIGN_HOST])


class Destination(LauncherTest):
    def test_the_query_sends_the_window_to_own_hosts_only(self):
        def query(**parts) -> str:
            return urllib.parse.urlencode(list(parts.items()))

        second = f"https://{SECOND_HOST}"
        foreign = f"https://{FOREIGN_HOST}"
        app_home = (APP_HOST, "/", {})
        cases = [
            # the launcher's query, where the window lands (host, path, query)
            (query(origin=foreign), app_home),
            (query(origin=foreign, to=f"//{FOREIGN_HOST}/x"), app_home),
            (query(origin=f"http://{SECOND_HOST}"), app_home),
            (query(origin=second.upper()), app_home),
            (query(origin=second + "/"), app_home),
            (query(to=f"//{FOREIGN_HOST}/x"), app_home),
            (query(to=f"/\\{FOREIGN_HOST}/x"), app_home),
            (query(to="/in\tbox"), app_home),
            (query(to=""), app_home),
            (query(origin=second, to="/inbox?tab=open&x=1"), (SECOND_HOST, "/inbox", {"tab": "open", "x": "1"})),
            # the first occurrence of each counts
            (f"{query(origin=second, to='/inbox?tab=first')}&{query(origin=foreign, to='//' + FOREIGN_HOST)}",
             (SECOND_HOST, "/inbox", {"tab": "first"})),
        ]

        h = self.open_harness()
        # The first probe is held until the launcher's own address is read.
        release = threading.Event()
        self.addCleanup(release.set)

        def held_once(_request):
            release.wait(20)
            return favicon_svg()

        h.route(APP_HOST, FAVICON, held_once)
        h.page(APP_HOST, "/", app_page("app"))
        h.page(SECOND_HOST, FAVICON, harness.FAVICON_SVG, "image/svg+xml")
        h.page(SECOND_HOST, "/inbox", app_page("second"))
        # A foreign host that would answer, so a launcher going there shows.
        h.serve_web_app(app_page("foreign"), host=FOREIGN_HOST)
        h.start()

        h.wait_for_request(is_probe)
        launcher = h.evaluate("location.origin + location.pathname")
        parts = urllib.parse.urlsplit(launcher)
        self.assertEqual((parts.scheme, parts.path), (SETTINGS["TOVREL_LOCAL_PAGE_SCHEME"], "/index.html"))
        release.set()
        h.wait_for_report(page="app")

        for search, (host, path, params) in cases:
            with self.subTest(query=search):
                start = h.evaluate("location.href")
                since = len(h.requests)
                # From a page of the web app, as the web app would do it.
                h.run_script(f"void location.replace({json.dumps(launcher + '?' + search)})")
                # This launcher's probe comes first; the load it leads to is
                # awaited before any assertion, so a failing case leaves no
                # load behind.
                probe = h.wait_for_request(is_probe, since=since)
                after_probe = next(i for i, r in enumerate(h.requests) if r is probe) + 1
                wanted = ("https", host, path, params)
                landed = h.wait_for_request(
                    lambda r: is_page_load(r) and (r.scheme, r.host, r.path, r.query) == wanted, since=after_probe)
                self.assertEqual(urllib.parse.urlsplit(start).scheme, "https", start)
                self.assertEqual((landed.scheme, landed.host, landed.path, landed.query), wanted)
                self.assertFalse([r.url for r in h.requests[after_probe:]
                                  if is_page_load(r) and r.host not in (APP_HOST, SECOND_HOST)])
                self.assertEqual(probe.host, host)
                url = f"https://{host}{path}" + (f"?{urllib.parse.urlencode(params)}" if params else "")
                self.assertEqual(h.wait_for_report(href=url, since=after_probe)["history"], 1)
                self.assertEqual([r for r in h.requests[since:] if is_probe(r)], [probe], "one launcher run")
        self.assertFalse([r.url for r in h.requests if r.host not in (APP_HOST, SECOND_HOST)])


STAGE = re.compile(r"^startup: (.+) (\d+\.\d)$")


def stages(output: str) -> list[tuple[str, float]]:
    """The start-up trace's lines in the program's output."""
    return [(m.group(1), float(m.group(2))) for m in map(STAGE.match, output.splitlines()) if m]


class StartupTrace(LauncherTest):
    def start_to_probe(self, env: dict) -> tuple[str, float]:
        """A start to the launcher's first probe: the program's output and
        the probe's arrival in ms since the process was spawned."""
        with harness.Harness(harness.program(), name=self.id().split(".")[-1]) as h:
            h.serve_web_app(app_page("app"))
            program = h.start(env=env)
            probe = h.wait_for_request(is_probe, timeout=30)
            h.stop_programs()
            return program.output(), (probe.at - program.started_at) * 1000

    def test_the_stages_come_in_order_and_within_the_start_measured_outside(self):
        output, probe_ms = self.start_to_probe({"TOVREL_TRACE_STARTUP": "1"})
        found = stages(output)
        names = [name for name, _ in found]
        # The landmarks of every start, in the order they happen.
        landmarks = ["main", "configuration record", "plugin single-instance", "toolkit", "web context",
                     "loop running", "first page loading", "setup", "first local request /index.html"]
        self.assertEqual([n for n in names if n in landmarks], landmarks, output[-2000:])
        times = [ms for _, ms in found]
        self.assertEqual(times, sorted(times), "the times only grow")
        # Counted from the process's start: the executable is loaded before
        # main, and the launcher's page is asked for before its probe reaches
        # the server (the origin is known to the kernel's tick, 10 ms).
        self.assertGreater(times[0], 0)
        self.assertLessEqual(dict(found)["first local request /index.html"], probe_ms + 20)
        self.assertEqual(names.count("first local request /index.html"), 1, "the first request only")

    def test_off_unless_the_variable_is_1(self):
        for value in (None, "0", "yes", ""):
            with self.subTest(value=value):
                output, _ = self.start_to_probe({} if value is None else {"TOVREL_TRACE_STARTUP": value})
                self.assertNotIn("startup:", output)


if __name__ == "__main__":
    harness.main()
