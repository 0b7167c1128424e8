#!/usr/bin/env python3
"""Faults around the real window: a primary killed with SIGKILL leaves a
stale instance socket and the next start becomes primary; two starts at
(nearly) the same moment make exactly one window, the other hands over and
ends with status 0; a ".window-state.json" that is truncated or holds
garbage is ignored (the window opens at its default size) and rewritten.

    python3 tests/fault/test_window_faults.py --program build/release/src/tovrel [--keep]

The unit tests beside the code cover the same rules in-process
(platform/plugins/tests); these run the program as released, in the
end-to-end harness (tests/e2e/README.md).
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402
from harness import BUNDLE_ID  # noqa: E402

WINDOW = f"^{harness.PRODUCT_NAME}$"
DEFAULT_SIZE = [1280, 860]

PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>web app</title></head>
<body><h1>The web app</h1><script>
{harness.REPORT_SCRIPT}
report({{loaded: location.href, size: [innerWidth, innerHeight]}});
</script></body></html>
"""


class WindowFaults(unittest.TestCase):
    def setUp(self):
        self.h = harness.Harness(harness.program(), name=self.id().split(".")[-1])
        self.h.__enter__()
        self.addCleanup(self.h.close)
        self.h.serve_web_app(PAGE)

    def visible_windows(self) -> list[str]:
        return self.h.visible_windows(WINDOW)

    def wait_until(self, what: str, check, timeout: float = harness.DEFAULT_TIMEOUT):
        return harness.wait_until(check, what, timeout)

    def assert_one_window_for(self, seconds: float) -> None:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(len(self.visible_windows()), 1)
            time.sleep(0.1)

    def test_after_a_killed_primary_the_next_start_is_primary(self):
        h = self.h
        first = h.start()
        h.wait_for_report(loaded=None)
        h.find_window(WINDOW)
        os.kill(first.pid, signal.SIGKILL)
        first.wait()
        socket = h.runtime_dir / BUNDLE_ID / "instance.sock"
        self.assertTrue(socket.exists(), "the crash should leave the socket file behind")
        self.wait_until("the killed program's window going away", lambda: not self.visible_windows())

        since = len(h.requests)
        second = h.start()
        # A start that handed over would end without loading anything.
        h.wait_for_report(loaded=None, since=since)
        self.assertTrue(second.running(), second.output())
        self.assert_one_window_for(0.5)

        # It took the socket over: the next start hands over to it and ends.
        third = h.start()
        self.assertEqual(third.wait(timeout=15), 0, third.output())
        self.assertTrue(second.running(), second.output())
        self.assert_one_window_for(0.5)

    def test_starts_at_the_same_moment_make_one_window(self):
        h = self.h
        for delay in (0.0, 0.05, 0.3):
            with self.subTest(second_start_after=delay):
                since = len(h.requests)
                first = h.start()
                time.sleep(delay)
                second = h.start()
                ended = self.wait_until("one of the two ending",
                                        lambda: [p for p in (first, second) if not p.running()], timeout=15)
                self.assertEqual(len(ended), 1, "both ended")
                self.assertEqual(ended[0].process.returncode, 0, ended[0].output())
                primary = second if ended[0] is first else first
                h.wait_for_report(loaded=None, since=since)
                h.find_window(WINDOW)
                self.assert_one_window_for(1.0)
                self.assertTrue(primary.running(), primary.output())
                h.stop_programs()
                self.wait_until("the window going away", lambda: not self.visible_windows())

    def test_a_damaged_window_state_file_is_ignored_and_rewritten(self):
        h = self.h
        state = h.config_home / BUNDLE_ID / ".window-state.json"
        state.parent.mkdir(parents=True, exist_ok=True)
        cases = {
            "truncated": b'{"main":{"width":900,"height":700,"x":40,"y":3',
            "garbage": bytes(range(256)) * 16,
            "empty": b"",
            "not an object of windows": b"[900, 700]",
            "values out of range": b'{"main":{"width":1e308,"height":-700,"x":"40","y":null}}',
        }
        for name, content in cases.items():
            with self.subTest(name):
                state.write_bytes(content)
                since = len(h.requests)
                program = h.start()
                report = h.wait_for_report(loaded=None, since=since)
                self.assertEqual(report["size"], DEFAULT_SIZE)

                def rewritten():
                    try:
                        saved = json.loads(state.read_text())
                    except (OSError, ValueError):
                        return None
                    main = saved.get("main", {}) if isinstance(saved, dict) else {}
                    return main if [main.get("width"), main.get("height")] == DEFAULT_SIZE else None

                main = self.wait_until("the state file's rewrite", rewritten)
                self.assertIn("x", main)
                self.assertIn("y", main)
                self.assertTrue(program.running(), program.output())
                h.stop_programs()


if __name__ == "__main__":
    harness.main()
