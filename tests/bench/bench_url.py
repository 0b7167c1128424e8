#!/usr/bin/env python3
"""Throughput of Tovrel's URL parser against node's built-in URL, on the
same list of URLs.

    python3 tests/bench/bench_url.py --driver build/release/tests/bench/bench_url \\
        [--runs 5] [--seconds 1.5] [--node node] [--keep-list FILE]

The list: every input of the web-platform-tests URL data (with its base, the
failures too), repeated, and a generated list of the URLs a program like
this one meets (the web app's pages with queries and fragments, links of
the own scheme, relative references, international and numeric hosts,
percent-encoding). Lone UTF-16 surrogates, which UTF-8 cannot carry, become
U+FFFD, as JavaScript's string conversion makes them. Both drivers parse the
whole list round after round for `--seconds`, alternately, `--runs` times;
it prints every run, the medians and the ratio (Tovrel / node, time per
URL: below 1 is faster). A measurement: it asserts nothing about speed.
"""
import argparse
import json
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
WPT = ROOT / "tests" / "data" / "wpt-url" / "urltestdata.json"

WPT_REPEAT = 8
GENERATED = 20000


def utf8_safe(text: str) -> str:
    return text.encode("utf-16", "surrogatepass").decode("utf-16", "replace")


def wpt_entries() -> list[list]:
    cases = json.loads(WPT.read_text(encoding="utf-8"))
    return [[utf8_safe(c["input"]), None if c.get("base") is None else utf8_safe(c["base"])]
            for c in cases if isinstance(c, dict) and "input" in c]


def generated_entries(count: int, seed: int = 20240501) -> list[list]:
    rng = random.Random(seed)
    words = ["projects", "notes", "tasks", "settings", "auth", "verify", "open", "files", "team",
             "inbox", "reports", "2024", "draft", "share", "a b", "ünïcode", "%7Ea", "..", "."]
    hosts = ["app.tovrel.example", "tovrel.example", "elsewhere.example", "münchen.example",
             "xn--mnchen-3ya.example", "192.168.0.1", "0x7f.1", "[::1]", "[2001:db8::8:800:200c:417a]",
             "EXAMPLE.COM", "sub.domain.example.org", "例え.テスト"]
    schemes = ["https", "https", "https", "http", "wss", "file", "tovrel", "mailto", "data"]

    def path(n: int) -> str:
        return "/" + "/".join(rng.choice(words) for _ in range(n))

    def query() -> str:
        pairs = [f"{rng.choice(words)}={rng.randrange(10 ** rng.randrange(1, 8))}"
                 for _ in range(rng.randrange(0, 4))]
        return ("?" + "&".join(pairs)) if pairs or rng.random() < 0.1 else ""

    def fragment() -> str:
        return "#" + rng.choice(words) if rng.random() < 0.3 else ""

    out: list[list] = []
    for _ in range(count):
        scheme = rng.choice(schemes)
        kind = rng.random()
        if scheme == "tovrel":
            out.append([f"tovrel://open{path(rng.randrange(1, 4))}{query()}{fragment()}", None])
        elif scheme == "mailto":
            out.append([f"mailto:someone{rng.randrange(1000)}@{rng.choice(hosts[:5])}?subject=hi%20there", None])
        elif scheme == "data":
            out.append([f"data:text/plain;base64,{rng.randbytes(12).hex()}", None])
        elif scheme == "file":
            out.append([f"file://{path(rng.randrange(1, 5))}", None])
        elif kind < 0.25:
            # A reference relative to the page it appears on.
            base = f"https://{rng.choice(hosts[:3])}{path(rng.randrange(1, 4))}{query()}"
            ref = rng.choice([path(rng.randrange(1, 3)), "../" + rng.choice(words), "?" + rng.choice(words),
                              "#" + rng.choice(words), "//" + rng.choice(hosts) + "/x", rng.choice(words)])
            out.append([ref, base])
        else:
            port = f":{rng.choice([443, 80, 8080, 3000])}" if rng.random() < 0.15 else ""
            user = "user:pa%20ss@" if rng.random() < 0.05 else ""
            spaces = "  " if rng.random() < 0.05 else ""
            out.append([f"{spaces}{scheme}://{user}{rng.choice(hosts)}{port}{path(rng.randrange(0, 6))}"
                        f"{query()}{fragment()}{spaces}", None])
    return out


def url_list() -> list[list]:
    return wpt_entries() * WPT_REPEAT + generated_entries(GENERATED)


def run_driver(command: list[str], timeout: float) -> dict:
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise SystemExit(f"bench_url: {' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="the bench_url program (linked with tovrel_url)")
    parser.add_argument("--node", default=shutil.which("node") or "node")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=1.5, help="parsing time of one run")
    parser.add_argument("--keep-list", help="also write the list of URLs here")
    options = parser.parse_args()

    entries = url_list()
    with tempfile.TemporaryDirectory(prefix="tovrel-bench-url-") as folder:
        path = Path(folder) / "urls.json"
        path.write_text(json.dumps(entries, ensure_ascii=False), encoding="utf-8")
        if options.keep_list:
            shutil.copyfile(path, options.keep_list)
        subjects = {
            "tovrel": [options.driver, str(path), str(options.seconds)],
            "node": [options.node, str(HERE / "bench_url.mjs"), str(path), str(options.seconds)],
        }
        results: dict[str, list[dict]] = {name: [] for name in subjects}
        timeout = options.seconds * 4 + 60
        for run in range(options.runs):
            order = list(subjects) if run % 2 == 0 else list(reversed(subjects))
            for name in order:
                result = run_driver(subjects[name], timeout)
                results[name].append(result)
                print(f"run {run + 1} {name:7} {result['ns_per_url']:8.1f} ns/URL   "
                      f"{result['rounds']:4} rounds of {result['urls']} URLs   {result['parsed']} parse",
                      flush=True)

    mine = statistics.median(r["ns_per_url"] for r in results["tovrel"])
    theirs = statistics.median(r["ns_per_url"] for r in results["node"])
    first_mine, first_theirs = results["tovrel"][0], results["node"][0]
    print()
    print(f"{'':22}{'tovrel':>12}{'node':>12}{'ratio':>8}")
    print(f"{'time per URL':22}{mine:9.1f} ns{theirs:9.1f} ns{mine / theirs:8.3f}")
    print(f"{'URLs per second':22}{1e9 / mine / 1e6:9.2f} M {1e9 / theirs / 1e6:9.2f} M")
    print(f"(medians of {options.runs} runs over {len(entries)} URLs: {len(wpt_entries())} "
          f"web-platform-tests inputs x {WPT_REPEAT} and {GENERATED} generated; "
          f"{first_theirs['parser']}; parsed: tovrel {first_mine['parsed']}, node {first_theirs['parsed']}; "
          f"serialized bytes: tovrel {first_mine['href_bytes']}, node {first_theirs['href_bytes']})")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
