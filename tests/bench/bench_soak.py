#!/usr/bin/env python3
"""A long day in Tovrel: the web app's page open for `--minutes` of simulated
activity, and how the memory of all the program's processes moves.

    python3 tests/bench/bench_soak.py --program build/release/src/tovrel \\
        --notify-service build/release/tests/e2e/tovrel_e2e_notify_service [--minutes 20]

In the end-to-end harness (private namespace, Xvfb, the test server playing
the web app) the page goes on to its next page every `--interval` seconds by
itself, as a person clicking through it would. Once a minute one page starts
a download, another shows a notification (to a stand-in notification
service), and the window is hidden (Ctrl+W) and shown again (a second
launch). Every `--sample` seconds it reads the proportional and resident set
sizes (PSS, RSS) summed over the program's process and every process below
it, the way bench_startup.py does.

It prints every sample and the growth from the end of the first minute (the
caches fill while the first pages load) to the end of the run, as the median
of the last three samples against the median of the three around the first
minute's end. It is a measurement, not a test: it asserts nothing.
"""
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402
from harness import APP_HOST  # noqa: E402

# Of every cycle of pages: which one downloads, which one notifies, and after
# which one the window is hidden and shown again.
DOWNLOAD_AT, NOTICE_AT, HIDE_AT = 5, 10, 15
EXPORT = b"when,what\n" + b"".join(b"2024-05-%02d,day %d\n" % (d % 28 + 1, d) for d in range(2000))


def app_page(number: int, interval: float, cycle: int) -> str:
    step = number % cycle
    action = ""
    if step == DOWNLOAD_AT:
        action = ("const a = document.createElement('a'); a.href = '/files/export?n=%d';"
                  " a.download = ''; document.body.append(a); a.click();" % number)
    elif step == NOTICE_AT:
        action = "new Notification('Page %d', {body: 'A notice from the soak'});" % number
    rows = "".join(f"<li>item {number}.{i}: <a href='/p?n={number + 1}'>next</a></li>" for i in range(50))
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>app {number}</title>
<style>li {{ font: 14px sans-serif; padding: 2px; }}</style></head>
<body><h1>Page {number}</h1><ul>{rows}</ul><script>
{harness.REPORT_SCRIPT}
report({{page: {number}, visibility: document.visibilityState}});
document.addEventListener('visibilitychange', () => report({{visibility: document.visibilityState}}));
{action}
setTimeout(() => location.assign('/p?n={number + 1}'), {int(interval * 1000)});
</script></body></html>
"""


def add_options(parser):
    parser.add_argument("--notify-service", required=True, help="the test's notification service")
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--interval", type=float, default=3.0, help="seconds on each page")
    parser.add_argument("--sample", type=float, default=10.0, help="seconds between memory readings")


def mib(kib: float) -> str:
    return f"{kib / 1024:7.1f} MiB"


def main() -> None:
    options, _rest = harness.parse_options(add_options)
    if not options.program:
        sys.exit("bench_soak: --program is required")
    service = str(Path(options.notify_service).resolve())
    harness.enter_namespace(keep=options.keep, programs=[options.program, service],
                            watchdog=options.minutes * 60 + 300)
    cycle = max(HIDE_AT + 1, round(60 / options.interval))
    duration = options.minutes * 60
    with harness.Harness(Path(options.program), name="soak") as h:
        notices = h.dir / "notices.txt"
        (h.services_dir / "org.freedesktop.Notifications.service").write_text(
            "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
            f"Exec={service} {notices}\n")
        h.route(APP_HOST, "/p", lambda r: harness.Response(
            body=app_page(int(r.query.get("n", "0")), options.interval, cycle)))
        h.page(APP_HOST, "/files/export", EXPORT, "text/csv",
               headers={"Content-Disposition": 'attachment; filename="export.csv"'})
        h.serve_web_app(app_page(0, options.interval, cycle))
        program = h.start()
        h.wait_for_report(page=0, timeout=30)
        window = h.find_window()
        started = time.monotonic()
        samples: list[tuple[float, dict]] = []
        next_sample = started
        hidden_cycles = 0
        seen_page = 0
        while time.monotonic() - started < duration:
            if not program.running():
                raise harness.HarnessError("the program ended:\n" + program.output()[-1500:])
            now = time.monotonic()
            if now >= next_sample:
                memory = harness.process_memory_kib(h.program_processes(program))
                samples.append((now - started, memory))
                print(f"{now - started:7.0f} s  PSS {mib(memory['pss'])}  RSS {mib(memory['rss'])}", flush=True)
                next_sample += options.sample
            # Hide and show once a cycle, after the page of HIDE_AT.
            pages = [r.facts()["page"] for r in h.requests[-20:]
                     if r.path == harness.REPORT_PATH and r.method == "POST" and "page" in r.facts()]
            if pages:
                seen_page = max(seen_page, max(pages))
            if seen_page // cycle >= hidden_cycles and seen_page % cycle >= HIDE_AT:
                hidden_cycles = seen_page // cycle + 1
                since = len(h.requests)
                h.key(window, "ctrl+w")
                h.wait_for_report(since=since, timeout=20, visibility="hidden")
                time.sleep(1)
                second = h.start()
                if second.wait(timeout=20) != 0:
                    raise harness.HarnessError("a second launch failed:\n" + second.output())
            time.sleep(0.5)

        downloads = sum(1 for r in h.requests if r.path == "/files/export")
        shown = len(notices.read_text().splitlines()) if notices.exists() else 0
        pages_loaded = len({r.facts()["page"] for r in h.requests
                            if r.path == harness.REPORT_PATH and r.method == "POST" and "page" in r.facts()})
        h.stop_programs()

    def median_pss_rss(chosen):
        return (statistics.median(m["pss"] for _, m in chosen), statistics.median(m["rss"] for _, m in chosen))

    after_minute = [s for s in samples if s[0] >= 60]
    if len(after_minute) < 4:
        print("\nthe run was too short to compare with its first minute (it needs more than a minute)")
        return
    base = median_pss_rss(after_minute[:3])
    end = median_pss_rss(samples[-3:])
    peak = max(m["rss"] for _, m in after_minute)
    print()
    print(f"{options.minutes:g} minutes: {pages_loaded} pages, {downloads} downloads, {shown} notices, "
          f"{hidden_cycles} hide/show")
    print(f"{'':22}{'after 1 min':>14}{'at the end':>14}{'growth':>9}")
    for label, a, b in (("memory (PSS)", base[0], end[0]), ("memory (RSS)", base[1], end[1])):
        print(f"{label:22}{mib(a):>14}{mib(b):>14}{(b / a - 1) * 100:8.1f}%")
    print(f"{'peak RSS after 1 min':22}{mib(peak):>14}")


if __name__ == "__main__":
    main()
