#!/usr/bin/env python3
"""A storm of second launches against a running program: 500 launches, 50
started at once, every other one carrying two own-scheme links. Each hands
its launch over and ends with status 0, no link is opened twice or out of its
launch's order, the running program's descriptors and threads come back to
their number before the storm, and it still serves a launch afterwards.

    python3 test_storm.py --program build/release/src/tovrel
"""
import os
import sys
import time
import unittest
from pathlib import Path

import harness
from harness import APP_HOST

WINDOW = f"^{harness.PRODUCT_NAME}$"
LAUNCHES = 500
AT_ONCE = 50
LINKS_PER_LAUNCH = 2
# A launch hands over in a fraction of a second; fifty starting together on a
# busy machine take longer, and a hung one fails here.
WAVE_BOUND = 60.0
# Threads a launch starts (the return thread) end by themselves, and GLib's
# pooled workers idle out after 15 s: the counts must be back within this.
SETTLE_BOUND = 45.0
# The engine's memory monitor looks every 5 s.
STEADY = 7.0


def page(name: str) -> str:
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>{name}</title></head>
<body>{name}<script>{harness.REPORT_SCRIPT} report({{page: {name!r}, href: location.href}});</script></body></html>
"""


def link_path(launch: int, index: int) -> str:
    return f"/storm/{launch}/{index}"


def has_links(launch: int) -> bool:
    return launch % 2 == 1


def counts(pid: int) -> tuple[int, int]:
    """The open descriptors and the threads of a process."""
    return len(list(Path(f"/proc/{pid}/fd").iterdir())), len(list(Path(f"/proc/{pid}/task").iterdir()))


def descriptors(pid: int) -> list[str]:
    """What each open descriptor of a process is (for a failure's message)."""
    found = []
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        try:
            found.append(f"{fd.name} -> {os.readlink(fd)}")
        except OSError:
            pass
    return sorted(found, key=lambda line: int(line.split()[0]))


def threads(pid: int) -> list[str]:
    names = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            names.append((task / "comm").read_text().strip())
        except OSError:
            pass
    return sorted(names)


def log(message: str) -> None:
    sys.stderr.write(f"  {message}\n")
    harness.trace(message)


class Storm(unittest.TestCase):
    def steady_counts(self, pid: int) -> tuple[int, int]:
        """The counts once they have held still for STEADY seconds."""
        deadline = time.monotonic() + SETTLE_BOUND
        last, since = counts(pid), time.monotonic()
        while time.monotonic() - since < STEADY:
            time.sleep(0.5)
            now = counts(pid)
            if now != last:
                last, since = now, time.monotonic()
            if time.monotonic() > deadline:
                self.fail(f"the program's descriptors and threads did not hold still: {now}")
        return last

    def test_launch_storm(self):
        with harness.Harness(harness.program(), name="storm") as h:
            h.serve_web_app(page("app"))
            for launch in range(LAUNCHES):
                if has_links(launch):
                    for index in range(1, LINKS_PER_LAUNCH + 1):
                        h.page(APP_HOST, link_path(launch, index), page(link_path(launch, index)))
            for index in (1, 2):
                for name in ("after", "warm"):
                    h.page(APP_HOST, f"/{name}/{index}", page(f"/{name}/{index}"))
            primary = h.start()
            h.wait_for_report(page="app", timeout=30)
            h.find_window(WINDOW)
            # The engine opens what it keeps for good (its memory monitor's
            # files, pooled threads) some seconds in: a few launches first,
            # then the counts once they hold still.
            for warm_up in range(4):
                links = [f"tovrel://open/warm/{i}" for i in (1, 2)] if warm_up % 2 else []
                self.assertEqual(h.start(links).wait(timeout=WAVE_BOUND), 0)
            before = self.steady_counts(primary.pid)
            before_fds, before_threads = descriptors(primary.pid), threads(primary.pid)

            started = time.monotonic()
            for wave in range(0, LAUNCHES, AT_ONCE):
                launched = []
                for launch in range(wave, min(wave + AT_ONCE, LAUNCHES)):
                    args = ([f"tovrel://open{link_path(launch, i)}?launch={launch}"
                             for i in range(1, LINKS_PER_LAUNCH + 1)] if has_links(launch) else [])
                    launched.append((launch, h.start(args)))
                for launch, second in launched:
                    status = second.wait(timeout=WAVE_BOUND)
                    with self.subTest(launch=launch):
                        self.assertEqual((status, second.output()), (0, ""))
            took = time.monotonic() - started
            log(f"{LAUNCHES} second launches, {AT_ONCE} at a time: {took:.1f} s; "
                f"primary before: {before[0]} descriptors, {before[1]} threads")
            self.assertTrue(primary.running(), primary.output())

            # The queue is worked off in order: a launch after the storm is
            # the last to navigate, and its links go in their order.
            since = len(h.requests)
            after = h.start([f"tovrel://open/after/{i}" for i in (1, 2)])
            self.assertEqual((after.wait(timeout=WAVE_BOUND), after.output()), (0, ""))
            h.wait_for_report(page="/after/2", since=since, timeout=30)
            time.sleep(1)

            # No link was opened twice, none outside its launch's order, and
            # the storm's last navigation was a launch's last link (a launch's
            # links are never split by another launch).
            storm = [r for r in h.requests if r.method == "GET" and r.path.startswith("/storm/")]
            paths = [r.path for r in storm]
            self.assertEqual(len(paths), len(set(paths)), "a link was opened twice")
            for launch in range(1, LAUNCHES, 2):
                seen = [p for p in paths if p.startswith(f"/storm/{launch}/")]
                self.assertEqual(seen, sorted(seen), f"launch {launch}'s links out of order")
                for request in storm:
                    if request.path.startswith(f"/storm/{launch}/"):
                        self.assertEqual(request.query, {"launch": str(launch)})
            self.assertTrue(paths, "no link of the storm was opened")
            self.assertTrue(paths[-1].endswith(f"/{LINKS_PER_LAUNCH}"), paths[-1])
            # Nothing of the storm comes after the later launch's links.
            gets = [r.path for r in h.requests if r.method == "GET"]
            first_after = next(i for i, p in enumerate(gets) if p.startswith("/after/"))
            self.assertEqual([p for p in gets[first_after:] if p.startswith("/storm/")], [])
            log(f"links: {LAUNCHES // 2 * LINKS_PER_LAUNCH} handed over, {len(paths)} reached the server "
                "(a later navigation supersedes one not yet sent)")

            # Descriptors and threads come back.
            deadline = time.monotonic() + SETTLE_BOUND
            while True:
                now = counts(primary.pid)
                if (now[0] <= before[0] and now[1] <= before[1]) or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            log(f"primary after: {now[0]} descriptors, {now[1]} threads")
            self.assertLessEqual(now[0], before[0], "descriptors before:\n  " + "\n  ".join(before_fds)
                                 + "\nafter:\n  " + "\n  ".join(descriptors(primary.pid)))
            self.assertLessEqual(now[1], before[1], f"threads before: {before_threads}\n"
                                 f"after: {threads(primary.pid)}")
            self.assertTrue(primary.running(), primary.output())


if __name__ == "__main__":
    harness.main()
