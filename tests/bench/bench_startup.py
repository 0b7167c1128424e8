#!/usr/bin/env python3
"""Start-up and idle memory of Tovrel against the programs a Linux user would
otherwise run the web app in.

    python3 tests/bench/bench_startup.py --program build/release/src/tovrel \\
        --reference build/release/tests/bench/bare_webkit \\
        [--peer surf=/usr/bin/surf] [--peer chromium=/usr/bin/chromium] \\
        [--peer epiphany=/usr/bin/epiphany] [--runs 5] [--startup-runs 15] [--settle 3]

Every program runs in the same end-to-end harness (private namespace, Xvfb,
the test server playing the web app's host), in rounds: each round starts
each program once, in an order that turns from round to round, so that drift
of the machine falls on all alike; every start has fresh home folders. For
each start it measures

  * start-up: from spawning the process to the first request its start page
    makes (the image probe of the web app's favicon), and
  * idle memory (the first --runs rounds only): once the web app's page has
    loaded and `--settle` seconds have passed, the proportional set size
    (PSS; RSS beside it) summed over the program's process and every process
    below it (web, network and GPU processes, the sandbox's helpers).

The references: the bare WebKitGTK window (bare_webkit, with its own start
page); surf, Chromium's app window (--app) and GNOME Web's web-app mode
(--application-mode) on the same start page, read from a file. A peer that
cannot run here is named with the reason in one line and left out.

It prints every start, medians with their interquartile range, and for each
reference the ratio program / reference with a 95 % bootstrap interval
(rounds resampled, fixed seed), warning when the interval reaches across 1,
that is, when it is wider than the difference the ratio claims. It is a measurement, not a test: it asserts
nothing about speed.
"""
from __future__ import annotations

import dataclasses
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Optional

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

HERE = Path(__file__).resolve().parent

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>web app</title></head>
<body><h1>The web app</h1><p>Idle.</p>
<script>%s addEventListener('load', () => report({loaded: location.href}));</script>
</body></html>
""" % harness.REPORT_SCRIPT

BOOTSTRAP_SEED = 20261219
BOOTSTRAP_SAMPLES = 2000


def start_page() -> bytes:
    """bare_webkit's own start page (the probe, then the web app), read from
    its source so that the peers load exactly what it shows."""
    source = (HERE / "bare_webkit.c").read_text(encoding="utf-8")
    body = re.search(r"static const char start_page\[\] =\n(.*?);\n", source, re.S)
    if not body:
        raise SystemExit("bench_startup: the start page was not found in bare_webkit.c")
    out = b""
    for literal, macro in re.findall(r'"((?:[^"\\]|\\.)*)"|(BARE_APP_HOST)', body.group(1)):
        out += (harness.APP_HOST.encode() if macro
                else literal.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    return out


# --------------------------------------------------------------------------
# The programs. Each prepares its start inside a fresh harness: the arguments
# and the variables it is started with.

Launch = tuple[list[str], dict[str, str]]


@dataclasses.dataclass
class Subject:
    name: str
    executable: Path
    prepare: Callable[[harness.Harness], Launch] = lambda _h: ([], {})
    note: str = ""


def surf(executable: Path, page_url: str) -> Subject:
    return Subject("surf", executable, lambda _h: ([page_url], {}),
                   "surf: its web content runs without WebKit's sandbox")


def chromium(executable: Path, page_url: str) -> Subject:
    """Chromium's app window: a profile folder of its own per start, no
    first-run questions, and the harness's test CA trusted through an NSS
    database in the home folder (where Chromium on Linux reads the user's
    own authorities); without certutil, certificate errors are ignored."""
    certutil = shutil.which("certutil")
    root = os.geteuid() == 0

    def prepare(h: harness.Harness) -> Launch:
        args = [f"--user-data-dir={h.dir / 'chromium-profile'}", "--no-first-run",
                "--no-default-browser-check", "--password-store=basic", "--disable-sync",
                f"--app={page_url}"]
        if root:
            args.insert(0, "--no-sandbox")  # Chromium refuses to start as root otherwise
        if certutil:
            nss = h.home / ".pki" / "nssdb"
            nss.mkdir(parents=True)
            for command in (["-N", "--empty-password"],
                            ["-A", "-n", "harness test CA", "-t", "C,,",
                             "-i", str(harness.NAMESPACE.tls / "ca.crt")]):
                subprocess.run([certutil, "-d", f"sql:{nss}", *command], check=True,
                               capture_output=True, timeout=30)
        else:
            args.insert(0, "--ignore-certificate-errors")
        return args, {}

    trust = ("test CA in an NSS database in its home (certutil)" if certutil
             else "certificate errors ignored (--ignore-certificate-errors; certutil is missing)")
    sandbox = "--no-sandbox, as root" if root else "its own sandbox"
    return Subject("chromium", executable, prepare, f"chromium: --app window, {trust}, {sandbox}")


class _Migrated:
    text: Optional[str] = None


def epiphany(executable: Path, page_url: str) -> Subject:
    """GNOME Web's web-app mode: a web-app profile folder made as GNOME Web
    makes one when it installs a web app (named org.gnome.Epiphany.WebApp_
    and the SHA-1 of the app's name under the data folder, an empty .app file
    marking it, its .desktop entry where the desktop portal keeps it, and the
    profile marked as migrated so that the first start runs no migration). The migration mark is the version
    GNOME Web's own migrator writes: it is run once, untimed, before the
    first measured start."""
    name = "Tovrel bench"
    gapp = "org.gnome.Epiphany.WebApp_" + hashlib.sha1(name.encode()).hexdigest()
    migrator = Path("/usr/libexec/epiphany-browser/ephy-profile-migrator")

    def prepare(h: harness.Harness) -> Launch:
        profile = h.data_home / gapp
        profile.mkdir(parents=True)
        (profile / ".app").write_text("")
        entry = (f"[Desktop Entry]\nName={name}\n"
                 f"Exec={executable} --application-mode \"--profile={profile}\" {page_url}\n"
                 "StartupNotify=true\nTerminal=false\nType=Application\nCategories=GNOME;GTK;\n"
                 f"StartupWMClass={gapp}\n")
        # GNOME Web 43 keeps the entry where the desktop portal puts it, with
        # a link among the user's applications.
        portal = h.data_home / "xdg-desktop-portal" / "applications"
        portal.mkdir(parents=True)
        (portal / f"{gapp}.desktop").write_text(entry)
        applications = h.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / f"{gapp}.desktop").symlink_to(portal / f"{gapp}.desktop")
        if _Migrated.text is None and migrator.exists():
            subprocess.run([str(migrator), "-p", str(profile)], env=h.tool_environment(),
                           capture_output=True, timeout=60)
            mark = profile / ".migrated"
            _Migrated.text = mark.read_text() if mark.exists() else ""
        elif _Migrated.text:
            (profile / ".migrated").write_text(_Migrated.text)
        return ["--application-mode", f"--profile={profile}", page_url], {}

    return Subject("epiphany", executable, prepare,
                   "epiphany: --application-mode with a web-app profile of its own; no desktop portal "
                   "runs here, so it warns that it cannot read its .desktop entry (only the window's "
                   "name comes from there)")


PEERS = {"surf": surf, "chromium": chromium, "epiphany": epiphany}


# --------------------------------------------------------------------------
# Measuring.

def measure(subject: Subject, settle: Optional[float], index: int) -> dict:
    """One start. With settle None the start-up alone is measured."""
    with harness.Harness(subject.executable, name=f"bench-{index}-{subject.name}") as h:
        h.serve_web_app(PAGE)
        args, env = subject.prepare(h)
        program = h.start(args=args, env=env)
        probe = h.wait_for_request(lambda r: r.path == "/favicon.svg", timeout=60)
        h.wait_for_report(loaded=None, timeout=60)
        result = {"startup_s": probe.at - program.started_at}
        if settle is not None:
            time.sleep(settle)
            if not program.running():
                raise harness.HarnessError(f"{subject.name} ended early:\n{program.output()[-1500:]}")
            pids = h.program_processes(program)
            memory = harness.process_memory_kib(pids)
            result.update(pss_kib=memory["pss"], rss_kib=memory["rss"], processes=len(pids))
        h.stop_programs()
        return result


STAGE_LINE = re.compile(r"^startup: (.+) ([0-9]+(?:\.[0-9]+)?)$", re.M)


def trace_stages(subject: Subject, index: int) -> tuple[list[tuple[str, float]], float]:
    """One start of the program with its start-up trace on: its stages (ms
    since the process started) and the probe's arrival at the server."""
    with harness.Harness(subject.executable, name=f"stages-{index}") as h:
        h.serve_web_app(PAGE)
        program = h.start(env={"TOVREL_TRACE_STARTUP": "1"})
        probe = h.wait_for_request(lambda r: r.path == "/favicon.svg", timeout=60)
        h.wait_for_report(loaded=None, timeout=60)
        h.stop_programs()
        stages = [(m.group(1), float(m.group(2))) for m in STAGE_LINE.finditer(program.output())]
        return stages, (probe.at - program.started_at) * 1000


def report_stages(subject: Subject, runs: int, bare_startup: list[float]) -> None:
    order: list[str] = []
    times: dict[str, list[float]] = {}
    probes = []
    for index in range(runs):
        stages, probe = trace_stages(subject, index)
        probes.append(probe)
        for name, ms in stages:
            if name not in times:
                order.append(name)
                times[name] = []
            times[name].append(ms)
    print()
    print(f"start-up stages of the program (TOVREL_TRACE_STARTUP=1; medians of {runs} starts, "
          f"ms since the process started)")
    previous = 0.0
    for name in order:
        at = statistics.median(times[name])
        print(f"  {name:34}{at:8.1f}  (+{at - previous:6.1f})")
        previous = at
    probe = statistics.median(probes)
    print(f"  {'probe reaches the server':34}{probe:8.1f}  (+{probe - previous:6.1f})")
    if bare_startup:
        print(f"  {'(bare window: probe reaches it)':34}{statistics.median(bare_startup) * 1000:8.1f}")


def quartiles(values: list[float]) -> tuple[float, float]:
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def ratio_interval(mine: list[float], theirs: list[float]) -> tuple[float, float]:
    """95 % bootstrap interval of median(mine) / median(theirs), the rounds
    resampled as pairs (a round's two starts saw the same machine)."""
    pairs = list(zip(mine, theirs))
    rng = random.Random(BOOTSTRAP_SEED)
    ratios = []
    for _ in range(BOOTSTRAP_SAMPLES):
        sample = [pairs[rng.randrange(len(pairs))] for _ in pairs]
        ratios.append(statistics.median(p for p, _ in sample) / statistics.median(r for _, r in sample))
    ratios.sort()
    return ratios[int(0.025 * len(ratios))], ratios[int(0.975 * len(ratios)) - 1]


def add_options(parser):
    parser.add_argument("--reference", required=True, help="the bare WebKitGTK program")
    parser.add_argument("--peer", action="append", default=[], metavar="KIND=PATH",
                        help=f"another reference on the same start page ({', '.join(PEERS)})")
    parser.add_argument("--runs", type=int, default=5, help="rounds that read idle memory")
    parser.add_argument("--startup-runs", type=int, default=None,
                        help="rounds that time start-up (default 3 x --runs; at least --runs)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds between the page's load and the memory reading")
    parser.add_argument("--stages", type=int, default=0, metavar="N",
                        help="then start the program N times more with its start-up trace on "
                             "and print where its start-up goes")


def main() -> None:
    options, _rest = harness.parse_options(add_options)
    if not options.program:
        sys.exit("bench_startup: --program is required")
    peers = []
    for spec in options.peer:
        kind, _, path = spec.partition("=")
        if kind not in PEERS or not path:
            sys.exit(f"bench_startup: --peer {spec}: expected KIND=PATH with KIND one of {', '.join(PEERS)}")
        peers.append((kind, Path(path)))
    harness.enter_namespace(keep=options.keep, programs=[options.program, options.reference,
                                                         *(p for _, p in peers)], watchdog=None)
    page = harness.NAMESPACE.run / "start.html"
    page.write_bytes(start_page())
    page.chmod(0o644)
    page_url = page.as_uri()

    subjects = [Subject("program", Path(options.program)), Subject("bare_webkit", Path(options.reference))]
    subjects += [PEERS[kind](path, page_url) for kind, path in peers]
    for subject in subjects:
        if subject.note:
            print(subject.note)

    memory_rounds = options.runs
    rounds = max(options.startup_runs if options.startup_runs is not None else 3 * options.runs,
                 memory_rounds)
    results: dict[str, list[dict]] = {s.name: [] for s in subjects}
    failed: dict[str, str] = {}
    for run in range(rounds):
        live = [s for s in subjects if s.name not in failed]
        shift = run % len(live)
        order = live[shift:] + live[:shift]
        if run % 2:
            order.reverse()
        for subject in order:
            settle = options.settle if run < memory_rounds else None
            try:
                result = measure(subject, settle, run)
            except (harness.HarnessError, subprocess.SubprocessError, OSError) as error:
                if subject.name == "program":
                    raise
                reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
                failed[subject.name] = reason
                print(f"{subject.name}: cannot be measured here, left out: {reason}", flush=True)
                continue
            results[subject.name].append(result)
            line = f"run {run + 1:2} {subject.name:11} start-up {result['startup_s'] * 1000:7.1f} ms"
            if "pss_kib" in result:
                line += (f"   PSS {result['pss_kib'] / 1024:7.1f} MiB   RSS {result['rss_kib'] / 1024:7.1f} MiB"
                         f"   {result['processes']} processes")
            print(line, flush=True)

    report(subjects, results, failed, rounds, memory_rounds)
    if options.stages:
        report_stages(subjects[0], options.stages, [r["startup_s"] for r in results["bare_webkit"]])


def report(subjects: list[Subject], results: dict[str, list[dict]], failed: dict[str, str],
           rounds: int, memory_rounds: int) -> None:
    mine = results["program"]
    print()
    print(f"{'':22}{'against':>12}{'Tovrel':>22}{'reference':>22}{'ratio':>8}  95 % interval")
    for key, label, scale, unit in (("startup_s", "start-up to probe", 1000, "ms"),
                                    ("pss_kib", "idle memory (PSS)", 1 / 1024, "MiB"),
                                    ("rss_kib", "idle memory (RSS)", 1 / 1024, "MiB")):
        for subject in subjects[1:]:
            if subject.name in failed:
                continue
            pairs = [(a[key], b[key]) for a, b in zip(mine, results[subject.name]) if key in a and key in b]
            if not pairs:
                continue
            a = [p for p, _ in pairs]
            b = [r for _, r in pairs]

            def cell(values: list[float]) -> str:
                low, high = quartiles(values)
                return f"{statistics.median(values) * scale:7.1f} {unit:3} ({low * scale:.0f}-{high * scale:.0f})"

            ratio = statistics.median(a) / statistics.median(b)
            low, high = ratio_interval(a, b)
            print(f"{label:22}{subject.name:>12}{cell(a):>22}{cell(b):>22}{ratio:8.3f}  {low:.3f}-{high:.3f}")
            # The interval is wider than the difference the ratio claims when
            # it reaches across 1: the runs do not tell the two apart.
            if low <= 1 <= high:
                print(f"  warning: {label} against {subject.name}: the interval {low:.2f}-{high:.2f} is wider "
                      f"than the {abs(ratio - 1) * 100:.0f} % difference it claims; more runs or a quieter "
                      f"machine would tell")
    print(f"(medians with interquartile ranges; start-up over {rounds} rounds, memory over "
          f"{memory_rounds}; interval: bootstrap of the rounds, seed {BOOTSTRAP_SEED})")
    for name, reason in failed.items():
        print(f"{name}: not measured: {reason}")


if __name__ == "__main__":
    main()
