#!/usr/bin/env python3
"""Start-up and idle memory of Tovrel against a bare WebKitGTK window.

    python3 tests/bench/bench_startup.py --program build/release/src/tovrel \\
        --reference build/release/tests/bench/bare_webkit [--runs 5] [--settle 3]

Both programs run in the same end-to-end harness (private namespace, Xvfb,
the test server playing the web app's host), alternately, each start with
fresh home folders. For each start it measures

  * start-up: from spawning the process to the first request its start page
    makes (the image probe of the web app's favicon), and
  * idle memory: once the web app's page has loaded and `--settle` seconds
    have passed, the proportional set size (PSS; RSS beside it) summed over
    the program's process and every process below it (web and network
    processes, the sandbox's helpers).

It prints every run, the medians and the ratios program / reference. It is
a measurement, not a test: it asserts nothing about speed.
"""
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>web app</title></head>
<body><h1>The web app</h1><p>Idle.</p>
<script>%s addEventListener('load', () => report({loaded: location.href}));</script>
</body></html>
""" % harness.REPORT_SCRIPT


def measure(executable: Path, settle: float, index: int) -> dict:
    with harness.Harness(executable, name=f"bench-{index}-{executable.name}") as h:
        h.serve_web_app(PAGE)
        program = h.start()
        probe = h.wait_for_request(lambda r: r.path == "/favicon.svg", timeout=30)
        h.wait_for_report(loaded=None, timeout=30)
        time.sleep(settle)
        if not program.running():
            raise harness.HarnessError(f"{executable.name} ended early:\n{program.output()[-1500:]}")
        pids = h.program_processes(program)
        memory = harness.process_memory_kib(pids)
        h.stop_programs()
        return {"startup_s": probe.at - program.started_at, "pss_kib": memory["pss"],
                "rss_kib": memory["rss"], "processes": len(pids)}


def add_options(parser):
    parser.add_argument("--reference", required=True, help="the bare WebKitGTK program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between the page's load and the memory reading")


def main() -> None:
    options, _rest = harness.parse_options(add_options)
    if not options.program:
        sys.exit("bench_startup: --program is required")
    harness.enter_namespace(keep=options.keep, programs=[options.program, options.reference],
                            watchdog=None)
    subjects = {"program": Path(options.program), "reference": Path(options.reference)}
    results: dict[str, list[dict]] = {name: [] for name in subjects}
    # Alternate the two so that drift of the machine falls on both alike.
    for run in range(options.runs):
        order = list(subjects) if run % 2 == 0 else list(reversed(subjects))
        for name in order:
            result = measure(subjects[name], options.settle, run)
            results[name].append(result)
            print(f"run {run + 1} {name:9} start-up {result['startup_s'] * 1000:7.1f} ms   "
                  f"PSS {result['pss_kib'] / 1024:7.1f} MiB   RSS {result['rss_kib'] / 1024:7.1f} MiB   "
                  f"{result['processes']} processes", flush=True)

    def median(name: str, key: str) -> float:
        return statistics.median(r[key] for r in results[name])

    print()
    print(f"{'':22}{'program':>12}{'reference':>12}{'ratio':>8}")
    for key, label, scale, unit in (("startup_s", "start-up to probe", 1000, "ms"),
                                    ("pss_kib", "idle memory (PSS)", 1 / 1024, "MiB"),
                                    ("rss_kib", "idle memory (RSS)", 1 / 1024, "MiB")):
        mine, theirs = median("program", key), median("reference", key)
        print(f"{label:22}{mine * scale:9.1f} {unit:3}{theirs * scale:9.1f} {unit:3}{mine / theirs:8.3f}")
    print(f"(medians of {options.runs} runs; {subjects['program']} against {subjects['reference']})")


if __name__ == "__main__":
    main()
