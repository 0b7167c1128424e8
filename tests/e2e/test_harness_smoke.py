#!/usr/bin/env python3
"""The harness proven on a bare WebKitGTK window: what the program's tests
stand on (the window, the page reports, real certificate checks, keys, the
clipboard, the bus and the URL handler stand-in) works.

    python3 test_harness_smoke.py --program build/tests/bench/bare_webkit
"""
import re
import subprocess
import time
import unittest

import harness
from harness import APP_HOST, FOREIGN_HOST, UNKNOWN_CA_HOST, WRONG_NAME_HOST

WINDOW = "^bare-webkit$"

APP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>web app</title>
<style>body{margin:0;background:#fff;font:40px sans-serif}
h1{background:#c0392b;color:#fff;padding:40px}</style></head>
<body><h1>The web app</h1>
<script>
%s
addEventListener('load', () => report({loaded: location.href}));
addEventListener('keydown', (e) => report({key: e.key, ctrl: e.ctrlKey}));
</script></body></html>
""" % harness.REPORT_SCRIPT


class HarnessSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = harness.Harness(harness.program(), name="smoke", inspector=True)
        cls.h.__enter__()
        cls.h.serve_web_app(APP_PAGE)
        cls.h.page(FOREIGN_HOST, "/", "<!doctype html><title>foreign</title><p>elsewhere</p>")
        for host in (WRONG_NAME_HOST, UNKNOWN_CA_HOST):
            cls.h.page(host, "/", "<!doctype html><p>must never be served</p>")

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def tearDown(self):
        self.h.stop_programs()

    def test_start_page_probes_then_shows_the_web_app(self):
        h = self.h
        since = len(h.requests)
        h.start()
        probe = h.wait_for_request(lambda r: r.path == "/favicon.svg", since=since)
        self.assertEqual((probe.scheme, probe.host), ("https", APP_HOST))
        self.assertIn("probe", probe.query)
        facts = h.wait_for_report(loaded=None, since=since)
        self.assertEqual(facts["loaded"], f"https://{APP_HOST}/")

        window = h.find_window(WINDOW)
        geometry = h.window_geometry(window)
        self.assertEqual((geometry["width"], geometry["height"]), (1280, 860))
        box = (geometry["x"], geometry["y"], geometry["width"], geometry["height"])
        # The page's red heading is on the screen, not just any pixels.
        shot = h.wait_for_screen(lambda image: (0xC0, 0x39, 0x2B) in image.colours(box),
                                 h.dir / "bare-webkit.png")
        self.assertTrue(shot.has_content(box))

    def test_keys_reach_the_focused_page(self):
        h = self.h
        since = len(h.requests)
        h.start()
        h.wait_for_report(loaded=None, since=since)
        h.key(h.find_window(WINDOW), "ctrl+k")
        facts = h.wait_for_report(key="k", since=since)
        self.assertTrue(facts["ctrl"])

    def test_scripts_evaluate_in_the_page(self):
        h = self.h
        since = len(h.requests)
        h.start()
        h.wait_for_report(loaded=None, since=since)
        self.assertEqual(h.evaluate("location.href"), f"https://{APP_HOST}/")
        self.assertEqual(h.evaluate("typeof tovrelDesktop"), "undefined")
        self.assertEqual(h.evaluate("Promise.resolve(6 * 7)"), 42)
        with self.assertRaises(harness.PageScriptError):
            h.evaluate("(() => { throw new Error('thrown on purpose') })()")

    def test_a_script_with_effects_runs_once_and_does_not_wait_for_its_promise(self):
        # The script navigates away and gives a promise that never settles:
        # run_script returns, and the script ran once (tried again in the
        # next page, it would report there a second time).
        h = self.h
        since = len(h.requests)
        h.start()
        h.wait_for_report(loaded=None, since=since)
        since = len(h.requests)
        h.run_script(f"navigator.sendBeacon('https://{APP_HOST}{harness.REPORT_PATH}', JSON.stringify({{ran: 1}})),"
                     f" location.assign('https://{FOREIGN_HOST}/'), new Promise(() => {{}})")
        h.wait_for_request(lambda r: r.host == FOREIGN_HOST and r.path == "/", since=since)
        self.assertEqual(h.wait_for_report(ran=None, since=since)["ran"], 1)
        time.sleep(1.0)  # a second run would report within this
        self.assertEqual(len([r for r in h.requests[since:] if r.path == harness.REPORT_PATH
                              and r.method == "POST" and "ran" in r.facts()]), 1)
        with self.assertRaises(harness.PageScriptError):
            h.run_script("(() => { throw new Error('thrown on purpose') })()")

    def test_certificates_are_checked_for_real(self):
        h = self.h
        # A foreign host with a valid certificate from the test CA loads ...
        since = len(h.requests)
        h.start([f"https://{FOREIGN_HOST}/"])
        h.wait_for_request(lambda r: r.host == FOREIGN_HOST and r.path == "/", since=since)
        h.stop_programs()
        # ... but a certificate for other names, or from an authority the
        # system does not trust, is refused: the handshake fails and no
        # request gets through.
        for host in (WRONG_NAME_HOST, UNKNOWN_CA_HOST):
            with self.subTest(host=host):
                h.start([f"https://{host}/"])
                h.wait_for_tls_failure(host)
                h.stop_programs()
                self.assertFalse([r for r in h.requests if r.host == host])

    def test_clipboard(self):
        self.h.set_clipboard("https://app.example/sign-in?token=x y\u00e9")
        self.assertEqual(self.h.clipboard(), "https://app.example/sign-in?token=x y\u00e9")

    def test_bus_monitor_sees_the_first_signal(self):
        h = self.h
        monitor = h.monitor_bus("type='signal',interface='com.canonical.Unity.LauncherEntry'")
        subprocess.run(["dbus-send", "--session", "--type=signal", "/", "com.canonical.Unity.LauncherEntry.Update",
                        "string:application://tovrel.desktop", "dict:string:int32:count,7"],
                       env=h.tool_environment(), check=True, timeout=10)
        monitor.wait_for(r"member=Update")
        monitor.stop()

    def test_bus_monitor_text_holds_whole_messages(self):
        # dbus-monitor writes a message line by line; a long one read while
        # it is being written must not come out cut short.
        h = self.h
        monitor = h.monitor_bus("type='signal',interface='org.tovrel.test.Long'")
        self.addCleanup(monitor.stop)
        items = [f"item{i}" for i in range(400)]
        for round_ in range(5):
            subprocess.run(["dbus-send", "--session", "--type=signal", "/", "org.tovrel.test.Long.Items",
                            f"int32:{round_}", "array:string:" + ",".join(items)],
                           env=h.tool_environment(), check=True, timeout=10)
            match = monitor.wait_for(rf"member=Items\n\s+int32 {round_}\n(?:.*\n)*?(?=\S|\Z)")
            self.assertEqual(re.findall(r'string "([^"]*)"', match.group(0)), items)

    def test_url_handler_stand_in_records_what_gio_opens(self):
        h = self.h
        urls = [f"https://{FOREIGN_HOST}/a?b=c", "http://example.org/", "mailto:someone@example.org",
                "tel:+385123456", "sms:+385123456"]
        for url in urls:
            subprocess.run(["gio", "open", url], env=h.tool_environment(), check=True, timeout=10,
                           capture_output=True)
        for url in urls:
            h.wait_for_opened_url(lambda opened, url=url: opened == url)


if __name__ == "__main__":
    harness.main()
