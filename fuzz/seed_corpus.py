#!/usr/bin/env python3
"""Writes the starting corpus of each fuzz target into fuzz/corpus/<target>/.

Seeds come from the tests' own tables (the URL test data, the string
literals of the unit tests) and, for the minisign reader, from a key pair and
signatures made with the real minisign tool when it is installed. Files are
named by the SHA-1 of their content, as libFuzzer names what it adds, so
running this again adds nothing twice (a new key pair would, so the minisign
seeds are only made while their folder is empty). Inputs the fuzzers found
stay as they are.
"""
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")


def write(target, content):
    if isinstance(content, str):
        content = content.encode("utf-8", "surrogatepass")
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, hashlib.sha1(content).hexdigest())
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(content)


def c_literals(path):
    """The string literals of a C++ file, decoded (enough of C's escapes)."""
    text = open(os.path.join(ROOT, path), encoding="utf-8").read()
    out = []
    for m in re.finditer(r'(?<![A-Za-z0-9_)])"((?:[^"\\\n]|\\.)*)"', text):
        raw = m.group(1)
        b = bytearray()
        i = 0
        while i < len(raw):
            c = raw[i]
            if c == "\\" and i + 1 < len(raw):
                n = raw[i + 1]
                if n == "x":
                    b.append(int(raw[i + 2:i + 4], 16))
                    i += 4
                    continue
                b += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"'}.get(n, n.encode())
                i += 2
                continue
            b += c.encode("utf-8")
            i += 1
        out.append(bytes(b))
    return out


SETTERS = [
    "pws", "phttp", "pfile", "uuser name", "wp@ss:word", "hexample.com:8080", "h[::1]", "nEXAMPLE.org",
    "n\u00e9xample.test", "o8080", "o443", "o99999", "a/new/path", "a..\\x/./y", "a//double", "s?x=1&y=2",
    "s", "f#frag ment", "f", "P/a/b/../c", "P%2e%2e/x", "Qq=1'2", "R", "Fhash", "G",
]


def seed_url():
    data = json.load(open(os.path.join(ROOT, "tests/data/wpt-url/urltestdata.json"), encoding="utf-8"))
    cases = [c for c in data if isinstance(c, dict) and "\n" not in c["input"]
             and "\n" not in (c.get("base") or "")]
    for n, c in enumerate(cases[:400]):
        text = c["input"]
        if c.get("base"):
            text += "\n" + c["base"]
        if n % 7 == 0:
            if not c.get("base"):
                text += "\n"
            text += "\n" + "\n".join(SETTERS[(n + k) % len(SETTERS)] for k in range(3))
        write("url_fuzz", text)


def seed_deep_link():
    for lit in c_literals("src/tests/deep_link_test.cpp"):
        if lit.lower().startswith((b"tovrel:", b"https:", b"[")):
            write("deep_link_fuzz", lit)
    write("deep_link_fuzz", '["tovrel://open/x?y=1","tovrel://open/api","tovrel://open/%2e%2e/z"]')
    write("deep_link_fuzz", "tovrel://open/%252e%252e/api?q='x'#f")
    write("deep_link_fuzz", "tovrel://open/caf\u00e9/%C3%A9/%E2%82%AC?x=%FF")


def seed_sign_in_link():
    for lit in c_literals("src/tests/menu_test.cpp"):
        if b"token" in lit or b"auth" in lit:
            write("sign_in_link_fuzz", lit)
    write("sign_in_link_fuzz", "\u3000https://app.tovrel.example/api/auth/magic-link/verify?token=abc\u00a0")


MANIFEST = {
    "version": "0.1.5",
    "notes": "Faster start",
    "pub_date": "2025-01-31T12:00:00Z",
    "platforms": {
        "linux-x86_64": {"url": "https://tovrel.example/download/tovrel-0.1.5.tar.gz", "signature": "SIG"},
        "darwin-aarch64": {"url": "https://tovrel.example/download/mac.tar.gz", "signature": "mac"},
    },
}


def seed_manifest(signature):
    for lit in c_literals("platform/updater/tests/manifest_test.cpp"):
        if lit.startswith(b"{") or lit.startswith(b"["):
            write("manifest_fuzz", lit)
    m = json.loads(json.dumps(MANIFEST))
    m["platforms"]["linux-x86_64"]["signature"] = signature or "untrusted comment: x\nRUQ=\n"
    write("manifest_fuzz", json.dumps(m, indent=2))
    m["version"] = "1.0.0-rc.1+build.5"
    m["notes"] = None
    del m["pub_date"]
    write("manifest_fuzz", json.dumps(m))
    entry = '"platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": "s"}}'
    for head in ['"version": "0.1.5", ', '', '"version": 5, ', '"version": "v0.1.5", ', '"version": "0.1", ',
                 '"version": "0.1.5", "notes": 3, ', '"version": "0.1.5", "pub_date": {}, ',
                 '"version": "01.2.3", ', '"version": "1.2.3-\u00e9", ']:
        write("manifest_fuzz", "{" + head + entry + "}")
    for text in ["", "<html>502 Bad Gateway</html>", '["0.1.5"]', '{"version": "0.1.5"}',
                 '{"version": "0.1.5", "platforms": []}',
                 '{"version": "0.1.5", "platforms": {"linux-x86_64": "https://e.test/a"}}',
                 '{"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "", "signature": ["s"]}}}',
                 '{"version": "0.1.5", "platforms": {"linux-x86_64": {"signature": "s"}}}',
                 '{"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "https://e.test/a", "signature": ""}}}',
                 '{"version": "0.1.5", "platforms": {"linux-x86_64": {"url": "", "signature": "s"}}}',
                 '{"version": "0.1.5", "version": "0.1.6", ' + entry + '}']:
        write("manifest_fuzz", text)


def seed_minisign():
    """Key files and signatures from the real tool; the signature text."""
    folder = os.path.join(CORPUS, "minisign_fuzz")
    if os.path.isdir(folder) and os.listdir(folder):
        return None
    tool = shutil.which("minisign")
    if not tool:
        print("seed_corpus: minisign not found; its seeds are skipped", file=sys.stderr)
        return None
    signature = None
    with tempfile.TemporaryDirectory() as tmp:
        pub, sec = os.path.join(tmp, "k.pub"), os.path.join(tmp, "k.key")
        subprocess.run([tool, "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
        release = os.path.join(tmp, "tovrel-0.1.5.tar.gz")
        with open(release, "wb") as f:
            f.write(b"fuzz")
        key_text = open(pub, "rb").read()
        write("minisign_fuzz", key_text)
        write("minisign_fuzz", base64.b64encode(key_text))
        for legacy in (False, True):
            cmd = [tool, "-S", "-s", sec, "-m", release, "-t", "version:0.1.5 file:tovrel-0.1.5.tar.gz"]
            if legacy:
                cmd.append("-l")
            subprocess.run(cmd, check=True, capture_output=True)
            sig = open(release + ".minisig", "rb").read()
            write("minisign_fuzz", sig)
            write("minisign_fuzz", sig.replace(b"\n", b"\r\n"))
            if not legacy:
                signature = sig.decode()
    settings = open(os.path.join(ROOT, "cmake/settings.cmake"), encoding="utf-8").read()
    m = re.search(r'TOVREL_UPDATE_PUBKEY\s+"([^"]+)"', settings)
    if m:
        write("minisign_fuzz", m.group(1))
        write("minisign_fuzz", base64.b64decode(m.group(1)))
    return signature


def seed_update_log():
    lines = [
        "2025-01-31T12:00:00Z checking for updates\n",
        "2025-01-31T12:00:01Z found 0.1.5\n2025-01-31T12:00:09Z installed 0.1.5\n",
        "no line feed at all",
        "caf\u00e9 \u20ac \U0001F600\n" * 3,
        "crlf\r\nline\r\n",
        "\n\n\n\n",
    ]
    for text in lines:
        write("update_log_fuzz", text)
    write("update_log_fuzz", b"\xc3\x28 not UTF-8\n\xff\n")
    write("update_log_fuzz", b"\x00\x00\x00\x80\xff\xff\xff\x7f\n late timestamp")
    write("update_log_fuzz", b"\xff\xff\xff\xff\xff\xff\xff\xff\n negative timestamp")


def main():
    seed_url()
    seed_deep_link()
    seed_sign_in_link()
    seed_manifest(seed_minisign())
    seed_update_log()
    for target in sorted(os.listdir(CORPUS)):
        print(f"{target}: {len(os.listdir(os.path.join(CORPUS, target)))} inputs")


if __name__ == "__main__":
    main()
