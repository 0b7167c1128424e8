#!/usr/bin/env python3
"""A command flood from the web application's own page: 100,000 badge calls
and, separately, 10,000 notices, each issued as fast as the page can. The
program stays responsive while it works them off (the page's timer keeps
firing, a menu shortcut still acts), nothing is lost or duplicated (the
badges reach the bus in the order sent, every notice reaches the test's
notification service once), and its memory comes back to within 10 % of
what it was before.

    python3 test_flood.py --program build/release/src/tovrel \\
        --notify-service build/release/tests/e2e/tovrel_e2e_notify_service
"""
import collections
import subprocess
import sys
import time
import unittest
from pathlib import Path

import harness

WINDOW = f"^{harness.PRODUCT_NAME}$"
OPTIONS: dict = {}

BADGE_CALLS = 100_000
NOTICES = 10_000
# What the last call sends (the others count up from 1): the bus must carry
# it last, after the whole sequence in the order sent.
LAST_BADGE = 12345
# Every flood must be worked off within this (it takes some seconds); a stall
# fails here instead of at ctest's time-out.
FLOOD_BOUND = 120.0
# The page's probe timer fires every 200 ms. A program that stalls under the
# flood holds it up for the whole flood; the bound tells that from a busy
# machine's scheduling.
TICK_GAP_BOUND = 5.0
# How long a shortcut may take to act during the flood.
SHORTCUT_BOUND = 15.0
# Memory after the flood against before: the resident set of all the
# program's processes (PSS is printed beside it).
MEMORY_SLACK = 1.10
# How long memory may take to come back once the flood is worked off (the
# engine returns freed pages to the system by and by).
MEMORY_SETTLE = 40.0

APP_HTML = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>app</title></head><body><h1>flood</h1><script>
{harness.REPORT_SCRIPT}
let tick = 0;
setInterval(() => {{ report({{tick: ++tick}}); }}, 200);
let lastWidth = innerWidth;
setInterval(() => {{
  if (innerWidth !== lastWidth) {{ lastWidth = innerWidth; report({{width: innerWidth}}); }}
}}, 50);

// Issues `total` calls without waiting for any answer, yielding to the event
// loop after every thousand (so the probe timer can fire); once every call is
// answered, reports how many resolved and the first few rejections. Only
// counts are kept: the page itself holds on to nothing of a call.
function flood(kind, total, issue) {{
  const started = performance.now();
  let resolved = 0, answered = 0, issuedMs = 0;
  const failures = [];
  const settle = () => {{
    if (++answered < total) return;
    report({{flood: kind, resolved, failures, issued_ms: Math.round(issuedMs),
            settled_ms: Math.round(performance.now() - started)}});
  }};
  let i = 0;
  const batch = () => {{
    for (const end = Math.min(total, i + 1000); i < end; i++) {{
      issue(i).then(() => {{ resolved++; settle(); }},
                    error => {{ if (failures.length < 5) failures.push(String(error)); settle(); }});
    }}
    if (i < total) setTimeout(batch, 0);
    else issuedMs = performance.now() - started;
  }};
  batch();
}}
window.floodBadges = (total, last) =>
  flood('badge', total, i => tovrelDesktop.setBadge(i === total - 1 ? last : (i % 99999) + 1));
window.floodNotices = (total) =>
  flood('notice', total, i => new Promise((shown, failed) => {{
    const notice = new Notification('notice ' + i, {{body: 'flood ' + i}});
    notice.onshow = () => shown();
    notice.onerror = () => failed('error');
  }}));
report({{page: 'app'}});
</script></body></html>
"""

def sent_badges() -> list[int]:
    return [LAST_BADGE if i == BADGE_CALLS - 1 else (i % 99999) + 1 for i in range(BADGE_CALLS)]


def log(message: str) -> None:
    sys.stderr.write(f"  {message}\n")
    harness.trace(message)


class Flood(unittest.TestCase):
    def setUp(self):
        self.h = harness.Harness(harness.program(), name=self.id().split(".")[-1], inspector=True)
        self.h.__enter__()
        self.addCleanup(self.h.close)
        self.notices_file = self.h.dir / "notices.txt"
        # The bus starts the service on the first notice.
        (self.h.services_dir / "org.freedesktop.Notifications.service").write_text(
            "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
            f"Exec={OPTIONS['notify_service']} {self.notices_file}\n")
        self.h.serve_web_app(APP_HTML)
        self.program = self.h.start()
        self.h.wait_for_report(page="app", timeout=30)
        self.window = self.h.find_window(WINDOW)

    def memory(self) -> dict:
        return harness.process_memory_kib(self.h.program_processes(self.program))

    def memory_by_process(self) -> str:
        parts = []
        for pid in self.h.program_processes(self.program):
            try:
                name = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            rss = harness.process_memory_kib([pid])["rss"]
            if rss:
                parts.append(f"{name} {rss / 1024:.1f}")
        return ", ".join(parts) + " (RSS, MiB)"

    def ticks_between(self, start: float, end: float) -> list[float]:
        return [r.at for r in self.h.requests
                if r.path == harness.REPORT_PATH and r.method == "POST" and "tick" in r.facts()
                and start <= r.at <= end]

    def run_flood(self, start_expression: str, kind: str) -> dict:
        """Starts a flood, presses Ctrl+= (then Ctrl+0) while it runs, and
        returns the page's account of it once every call is answered; checks
        the probe timer and the memory on the way."""
        h = self.h
        # A first flood of the same kind, so that "before" is a program whose
        # engine has already grown its heaps and caches for this work once
        # (the engine keeps that room). What a flood leaks, the second adds.
        since = len(h.requests)
        h.run_script(f"void ({start_expression})")
        h.wait_for_report(since=since, timeout=FLOOD_BOUND, flood=kind)
        h.collect_garbage()
        time.sleep(3)  # the page settles before memory is read
        before = self.memory()
        log(f"{kind}: before: {self.memory_by_process()}")
        since = len(h.requests)
        started = time.monotonic()
        h.run_script(f"void ({start_expression})")

        # A shortcut acts while the flood is being worked off.
        h.key(self.window, "ctrl+equal")
        zoomed = h.wait_for_report(since=since, timeout=SHORTCUT_BOUND, width=None)
        took = time.monotonic() - started
        self.assertLess(zoomed["width"], 1280)
        log(f"{kind}: Ctrl+= acted {took:.2f} s into the flood")

        done = h.wait_for_report(since=since, timeout=FLOOD_BOUND, flood=kind)
        finished = time.monotonic()
        h.key(self.window, "ctrl+0")
        log(f"{kind}: {done}")

        # The probe timer kept firing from the start of the flood to its end.
        ticks = [started, *self.ticks_between(started, finished), finished]
        gap = max(b - a for a, b in zip(ticks, ticks[1:]))
        log(f"{kind}: {len(ticks) - 2} probe ticks over {finished - started:.1f} s, longest gap {gap:.2f} s")
        self.assertLess(gap, TICK_GAP_BOUND)

        # Memory comes back once the page's garbage is collected: what is
        # still held then, the program (or its web process) keeps.
        deadline = time.monotonic() + MEMORY_SETTLE
        while True:
            h.collect_garbage()
            time.sleep(1)
            after = self.memory()
            if after["rss"] <= before["rss"] * MEMORY_SLACK:
                break
            if time.monotonic() > deadline:
                break
        log(f"{kind}: after: {self.memory_by_process()}")
        log(f"{kind}: memory before PSS {before['pss'] / 1024:.1f} MiB RSS {before['rss'] / 1024:.1f} MiB, "
            f"after PSS {after['pss'] / 1024:.1f} MiB RSS {after['rss'] / 1024:.1f} MiB "
            f"(ratio PSS {after['pss'] / before['pss']:.3f}, RSS {after['rss'] / before['rss']:.3f})")
        # RSS, not PSS: a process's PSS moves with whatever else on the
        # machine maps the same libraries, which this test does not hold still.
        self.assertLessEqual(after["rss"], before["rss"] * MEMORY_SLACK)
        self.assertTrue(self.program.running(), self.program.output())
        return done

    def test_badge_flood(self):
        h = self.h
        # The test's service listens to the badges on the bus (dbus-monitor
        # is far too slow for this many), and says when it does.
        badges = h.dir / "badges.txt"
        listener = subprocess.Popen([OPTIONS["notify_service"], str(h.dir / "listener-notices.txt"), str(badges)],
                                    env=h.tool_environment(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (listener.kill(), listener.wait()))
        self.assertEqual(listener.stdout.readline(), b"ready\n")
        done = self.run_flood(f"floodBadges({BADGE_CALLS}, {LAST_BADGE})", "badge")
        self.assertEqual((done["resolved"], done["failures"]), (BADGE_CALLS, []))
        # Every call of both floods reached the bus once, in the order sent:
        # the last value seen is the last one sent.
        def seen() -> list[int]:
            return [int(line.split()[0]) for line in badges.read_text().splitlines()]
        harness.wait_until(lambda: len(seen()) >= 2 * BADGE_CALLS, "not every badge reached the bus",
                           timeout=FLOOD_BOUND)
        time.sleep(0.5)
        counts = seen()
        self.assertEqual(len(counts), 2 * BADGE_CALLS)
        self.assertEqual(counts[-1], LAST_BADGE)
        self.assertEqual(counts, sent_badges() * 2)

    def test_notice_flood(self):
        done = self.run_flood(f"floodNotices({NOTICES})", "notice")
        self.assertEqual((done["resolved"], done["failures"]), (NOTICES, []))
        # The service took each notice once in each of the two floods.
        lines = self.notices_file.read_text().splitlines()
        summaries = collections.Counter(line.split("\t")[2] for line in lines)
        self.assertEqual(len(lines), 2 * NOTICES)
        self.assertEqual(set(summaries), {f"notice {i}" for i in range(NOTICES)})
        self.assertEqual(set(summaries.values()), {2})
        first = lines[0].split("\t")
        self.assertEqual(first[1], harness.PRODUCT_NAME)


def add_options(parser):
    parser.add_argument("--notify-service", required=True, help="the test's notification service")


def main():
    options, _ = harness.parse_options(add_options)
    OPTIONS["notify_service"] = str(Path(options.notify_service).resolve())
    harness.enter_namespace(keep=options.keep, programs=[options.program, OPTIONS["notify_service"]],
                            watchdog=280)
    harness.main(add_options)


if __name__ == "__main__":
    main()
