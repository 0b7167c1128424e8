#!/usr/bin/env python3
"""Tests of the release tools, the entitlements, the desktop entry and the
icons. ctest runs one class at a time and names, in the environment, the
small programs that ask the program's own code:

  TOVREL_RELEASE_CHECK     takes a release as an installed copy would
  TOVREL_WINDOW_ICON_DUMP  writes the configuration record's window icon
  TOVREL_DRAW_ICON         the icon drawing at any size
"""

import configparser
import json
import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
RELEASE = ROOT / "tools" / "release"
RELEASE_FILES = ROOT / "tools" / "gen" / "release_files.py"
TIMEOUT = 120

sys.path.insert(0, str(ROOT / "tools" / "gen"))
import release_files  # noqa: E402

RESTRICTED = ["com.apple.application-identifier", "com.apple.developer.team-identifier",
              "com.apple.developer.associated-domains"]
DEVICE = ["com.apple.security.device.camera", "com.apple.security.device.audio-input"]


def setting(name):
    """A plain value of cmake/settings.cmake, read here on its own, so the
    tools' way of reading the settings is checked against the file."""
    text = (ROOT / "cmake" / "settings.cmake").read_text(encoding="utf-8")
    match = re.search(r'^set\(%s\s+"([^"]*)"' % re.escape(name), text, re.M)
    if not match:
        raise AssertionError(f"{name} is not in cmake/settings.cmake")
    return match.group(1)


# Desktops find a program's entry, and match its badge signal, by the
# desktop-file id: by the freedesktop convention the reverse-DNS name of the
# program, here its bundle identifier.
DESKTOP_ENTRY = setting("TOVREL_BUNDLE_ID") + ".desktop"


def tool(variable):
    path = os.environ.get(variable)
    if not path:
        raise AssertionError(f"{variable} is not set (ctest sets it)")
    return path


def run(cmd, env=None, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, timeout=TIMEOUT,
                          env=env, **kw)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("TOVREL_SIGNING_KEY_FILE", "TOVREL_TEAM_ID")}
    env.update(extra)
    return env


def make_key_pair(folder):
    folder.mkdir(parents=True, exist_ok=True)
    done = run(["minisign", "-G", "-W", "-p", folder / "pub", "-s", folder / "sec"])
    if done.returncode != 0:
        raise AssertionError("minisign -G failed: " + done.stderr)
    return folder / "sec", folder / "pub"


def make_program_folder(folder):
    """A stand-in for the built program: its executable, the web extension
    and one more nested file."""
    (folder / "webext").mkdir(parents=True)
    (folder / "tovrel").write_text("#!/bin/sh\nexit 0\n")
    (folder / "tovrel").chmod(0o755)
    (folder / "webext" / "libtovrel-webext.so").write_bytes(b"\x7fELF stand-in")
    (folder / "share" / "licences").mkdir(parents=True)
    (folder / "share" / "licences" / "README").write_text("licences\n")
    return folder


def entitlement_items(path):
    """The top-level (key, value element) pairs of a property list, in file order."""
    root = ET.parse(path).getroot()
    children = list(root.find("dict"))
    return [(children[i].text, children[i + 1]) for i in range(0, len(children), 2)]


# --- image formats, decoded here on their own -------------------------------

def decode_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA non-interlaced PNG;
    checks the signature and every chunk's CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    pos, idat, header, ended = 8, b"", None, False
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
        pos += 12 + length
    assert ended and pos == len(data), "PNG does not end with IEND"
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"unexpected PNG format {header}"
    raw = zlib.decompress(idat)
    stride = width * 4
    assert len(raw) == height * (stride + 1)
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                row[x] = (row[x] + a) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + b) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            else:
                assert kind == 0, f"bad filter {kind}"
        out += row
        prev = row
    return width, height, bytes(out)


def decode_ico_bitmap(data, size):
    header = struct.unpack("<IiiHHIIiiII", data[:40])
    assert header[:6] == (40, size, size * 2, 1, 32, 0), f"unexpected bitmap header {header}"
    stride, mask_stride = size * 4, ((size + 31) // 32) * 4
    assert len(data) == 40 + stride * size + mask_stride * size, "bitmap or mask has the wrong length"
    out = bytearray()
    for y in reversed(range(size)):
        row = data[40 + y * stride:40 + (y + 1) * stride]
        for x in range(size):
            b, g, r, a = row[x * 4:x * 4 + 4]
            out += bytes((r, g, b, a))
    return bytes(out)


def ico_images(data):
    """[(size, RGBA)] of an ICO file."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind) == (0, 1) and count > 0, "not an icon file"
    images = []
    for i in range(count):
        w, h, colours, _, planes, bpp, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        size = w or 256
        assert w == h and colours == 0 and planes == 1 and bpp == 32
        assert offset + length <= len(data), "icon entry reaches past the file"
        payload = data[offset:offset + length]
        if payload[:8] == b"\x89PNG\r\n\x1a\n":
            pw, ph, rgba = decode_png(payload)
            assert (pw, ph) == (size, size)
        else:
            rgba = decode_ico_bitmap(payload, size)
        images.append((size, rgba))
    return images


ICNS_PNG_SIZES = {b"icp4": 16, b"icp5": 32, b"icp6": 64, b"ic07": 128, b"ic08": 256, b"ic09": 512,
                  b"ic10": 1024, b"ic11": 32, b"ic12": 64, b"ic13": 256, b"ic14": 512}


def icns_images(data):
    """[(type, size, RGBA)] of an ICNS file of PNG elements."""
    magic, total = struct.unpack(">4sI", data[:8])
    assert magic == b"icns" and total == len(data), "not an icns file, or the wrong length"
    pos, images = 8, []
    while pos < len(data):
        kind, length = struct.unpack(">4sI", data[pos:pos + 8])
        assert length > 8 and pos + length <= len(data), f"element {kind} has a bad length"
        assert kind in ICNS_PNG_SIZES, f"unexpected element {kind}"
        w, h, rgba = decode_png(data[pos + 8:pos + length])
        assert w == h == ICNS_PNG_SIZES[kind], f"{kind} holds {w} x {h}"
        images.append((kind, w, rgba))
        pos += length
    return images


# --- the tests ---------------------------------------------------------------

class ReleaseRun:
    """tools/release on a stand-in program folder, with a throw-away key."""

    def __init__(self, tmp):
        self.tmp = Path(tmp)
        self.sec, self.pub = make_key_pair(self.tmp / "key")
        self.program = make_program_folder(self.tmp / "program")

    def release(self, out, *args, env=None, key=True):
        extra = {"TOVREL_SIGNING_KEY_FILE": str(self.sec)} if key else {}
        return run([RELEASE, "--program-dir", self.program, "--out", out, "--pubkey", self.pub, *args],
                   env=env or clean_env(**extra))


class Entitlements(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="tovrel-entitlements-")
        cls.runner = ReleaseRun(cls._tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_adhoc_entitlements_hold_only_device_entitlements(self):
        entitlements = plistlib.loads((ROOT / "entitlements.plist").read_bytes())
        for key in RESTRICTED:
            self.assertNotIn(key, entitlements)
        self.assertLessEqual(set(entitlements), set(DEVICE))
        for key, value in entitlements.items():
            self.assertIs(value, True, key)

    def test_adhoc_check_refuses_restricted_entitlements(self):
        # The guard tools/build runs before building.
        cases = [("device entitlements only", {k: True for k in DEVICE}, 0)]
        cases += [(key, {**{k: True for k in DEVICE}, key: "x"}, 1) for key in RESTRICTED]
        for name, content, status in cases:
            with self.subTest(name):
                path = Path(self._tmp.name) / "adhoc.plist"
                path.write_bytes(plistlib.dumps(content))
                done = run([sys.executable, RELEASE_FILES, "check-adhoc", path])
                self.assertEqual(done.returncode, status, done.stderr)
                if status:
                    self.assertIn(name, done.stderr)
        path = Path(self._tmp.name) / "broken.plist"
        path.write_text("<plist><dict><key>com.apple")
        self.assertEqual(run([sys.executable, RELEASE_FILES, "check-adhoc", path]).returncode, 1)

    def test_release_entitlements_hold_all_five_in_order(self):
        default_team = setting("TOVREL_TEAM_ID")
        cases = [
            ("team from the settings", [], {}, default_team),
            ("team from the environment", [], {"TOVREL_TEAM_ID": "ABCDE12345"}, "ABCDE12345"),
            ("argument before environment", ["--team-id", "ZYXWV98765"], {"TOVREL_TEAM_ID": "ABCDE12345"},
             "ZYXWV98765"),
        ]
        bundle = setting("TOVREL_BUNDLE_ID")
        hosts = [setting("TOVREL_APP_HOST"), setting("TOVREL_SECOND_HOST")]
        for name, args, env, team in cases:
            with self.subTest(name):
                out = Path(self._tmp.name) / "out"
                done = self.runner.release(out, *args,
                                           env=clean_env(TOVREL_SIGNING_KEY_FILE=str(self.runner.sec), **env))
                self.assertEqual(done.returncode, 0, done.stderr)
                items = entitlement_items(out / "release.entitlements.plist")
                self.assertEqual([k for k, _ in items], RESTRICTED + DEVICE)
                values = dict(items)
                self.assertEqual(values[RESTRICTED[0]].tag, "string")
                self.assertEqual(values[RESTRICTED[0]].text, f"{team}.{bundle}")
                self.assertEqual(values[RESTRICTED[1]].text, team)
                self.assertEqual(values[RESTRICTED[2]].tag, "array")
                self.assertEqual([e.text for e in values[RESTRICTED[2]]], ["webcredentials:" + h for h in hosts])
                for key in DEVICE:
                    self.assertEqual(values[key].tag, "true", key)

    def test_release_refuses_a_malformed_team_identifier(self):
        for team in ["EXAMPLE00", "EXAMPLE0000", "example000", "EXAMPLE-00", "EXAMPLE 00"]:
            with self.subTest(team):
                out = Path(self._tmp.name) / "bad-team"
                done = self.runner.release(out, "--team-id", team)
                self.assertEqual(done.returncode, 1)
                self.assertIn("team identifier", done.stderr)
                self.assertFalse((out / "release.entitlements.plist").exists())


class Release(unittest.TestCase):
    VERSION = "0.2.0"
    NOTES = "Faster start-up"

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="tovrel-release-")
        cls.tmp = Path(cls._tmp.name)
        cls.runner = ReleaseRun(cls.tmp)
        cls.out = cls.tmp / "out"
        cls.done = cls.runner.release(cls.out, "--version", cls.VERSION, "--notes", cls.NOTES)
        package, target = setting("TOVREL_PACKAGE_NAME"), setting("TOVREL_UPDATE_TARGET")
        cls.archive = cls.out / f"{package}-{cls.VERSION}-{target}.tar.gz"
        cls.manifest = cls.out / Path(setting("TOVREL_UPDATE_ENDPOINT")).name
        cls.folder = cls.out / package
        cls.target = target

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)

    def test_says_what_it_cannot_sign_here(self):
        self.assertIn("codesign", self.done.stderr)
        self.assertIn("not code-signed", self.done.stderr)

    def test_minisign_verifies_the_archive(self):
        done = run(["minisign", "-V", "-p", self.runner.pub, "-m", self.archive])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"Trusted comment: version:{self.VERSION} {setting('TOVREL_PACKAGE_NAME')}", done.stdout)

    def test_the_update_facility_installs_it(self):
        work = self.tmp / "install"
        work.mkdir()
        done = run([tool("TOVREL_RELEASE_CHECK"), self.manifest, self.target, self.runner.pub, self.archive, work])
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = [f"version {self.VERSION}"] + sorted([
            "f0755 tovrel", f"f0644 {DESKTOP_ENTRY}",
            "d0755 webext", "f0644 webext/libtovrel-webext.so",
            "d0755 share", "d0755 share/licences", "f0644 share/licences/README",
            "d0755 icons", "f0644 icons/32x32.png", "f0644 icons/128x128.png", "f0644 icons/256x256.png",
        ], key=lambda line: line[6:])
        self.assertEqual(done.stdout.splitlines(), expected)
        self.assertEqual((work / "installed" / "tovrel").read_bytes(), (self.runner.program / "tovrel").read_bytes())

    def test_the_archive_holds_the_folder_by_relative_names(self):
        with tarfile.open(self.archive, "r:gz") as tar:
            members = tar.getmembers()
            names = set()
            for m in members:
                self.assertFalse(m.name.startswith("/"), m.name)
                self.assertNotIn("..", m.name.split("/"), m.name)
                self.assertTrue(m.isfile() or m.isdir(), m.name)
                names.add(m.name)
                if m.isfile():
                    self.assertEqual(tar.extractfile(m).read(), (self.folder / m.name).read_bytes(), m.name)
            self.assertEqual(tar.getmember("tovrel").mode, 0o755)
        in_folder = {p.relative_to(self.folder).as_posix() for p in self.folder.rglob("*")}
        self.assertEqual(names, in_folder)
        self.assertTrue({"tovrel", DESKTOP_ENTRY, release_files.WEBEXT} <= names)

    def test_the_manifest_announces_the_release(self):
        document = json.loads(self.manifest.read_text())
        self.assertEqual(set(document), {"version", "notes", "pub_date", "platforms"})
        self.assertEqual(document["version"], self.VERSION)
        self.assertEqual(document["notes"], self.NOTES)
        self.assertRegex(document["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(list(document["platforms"]), [self.target])
        entry = document["platforms"][self.target]
        self.assertEqual(entry["url"], setting("TOVREL_DOWNLOAD_PAGE_URL") + "/" + self.archive.name)
        signature = Path(str(self.archive) + ".minisig").read_text()
        self.assertEqual(entry["signature"], signature)
        trusted = signature.splitlines()[2]
        self.assertEqual(re.findall(r"version:\S*", trusted), [f"version:{self.VERSION}"])

    def test_the_desktop_entry_in_the_folder_validates(self):
        # One entry, named by the desktop-file id.
        self.assertEqual([p.name for p in self.folder.rglob("*.desktop")], [DESKTOP_ENTRY])
        done = run(["desktop-file-validate", self.folder / DESKTOP_ENTRY])
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.folder / DESKTOP_ENTRY)
        group = entry["Desktop Entry"]
        self.assertEqual(group["Name"], "Tovrel")
        self.assertEqual(group["Type"], "Application")
        self.assertEqual(group["Exec"], "tovrel %u")
        self.assertEqual(group["MimeType"], "x-scheme-handler/tovrel;")
        # The program's windows carry the entry's own id as WM_CLASS.
        self.assertEqual(group["StartupWMClass"], DESKTOP_ENTRY.removesuffix(".desktop"))
        self.assertEqual(group["Icon"], "tovrel")

    def test_base_url(self):
        cases = [
            ("https://downloads.example/tovrel/", 0, "https://downloads.example/tovrel/"),
            ("https://downloads.example", 0, "https://downloads.example/"),
            ("http://downloads.example/tovrel", 1, None),
            ("https://downloads.example/x?y=1", 1, None),
            ("file:///srv/tovrel", 1, None),
        ]
        for url, status, prefix in cases:
            with self.subTest(url):
                out = self.tmp / "base-url"
                shutil.rmtree(out, ignore_errors=True)
                done = self.runner.release(out, "--base-url", url)
                self.assertEqual(done.returncode, status, done.stderr)
                manifests = list(out.glob("*.json"))
                if status:
                    self.assertEqual(manifests, [])
                else:
                    entry = json.loads(manifests[0].read_text())["platforms"][self.target]
                    self.assertEqual(entry["url"], prefix + Path(entry["url"]).name)

    def test_refuses_without_a_usable_key(self):
        missing = self.tmp / "no-such-key"
        cases = [
            ("no key at all", [], {}),
            ("--key names no file", ["--key", missing], {}),
            ("the environment names no file", [], {"TOVREL_SIGNING_KEY_FILE": str(missing)}),
        ]
        for name, args, env in cases:
            with self.subTest(name):
                out = self.tmp / "no-key"
                done = self.runner.release(out, *args, env=clean_env(**env))
                self.assertEqual(done.returncode, 1)
                self.assertIn("signing key", done.stderr)
                self.assertEqual(list(out.glob("*.tar.gz")) + list(out.glob("*.json")), [])

    def test_refuses_a_key_the_program_does_not_trust(self):
        # Signed with another key than the update key: every installed copy
        # would refuse it, so nothing is left to publish, not even an old manifest.
        other, _ = make_key_pair(self.tmp / "other-key")
        out = self.tmp / "untrusted"
        out.mkdir()
        stale = out / self.manifest.name
        stale.write_text("{}")
        done = self.runner.release(out, "--key", other)
        self.assertEqual(done.returncode, 1)
        self.assertIn("does not verify", done.stderr)
        self.assertFalse(stale.exists())
        self.assertEqual(list(out.glob("*.tar.gz*")), [])

    def test_refuses_a_folder_it_cannot_ship(self):
        def no_program(folder):
            (folder / "tovrel").unlink()

        def not_executable(folder):
            (folder / "tovrel").chmod(0o644)

        def with_link(folder):
            (folder / "webext" / "outside").symlink_to("/etc/passwd")

        for name, spoil, message in [("no program", no_program, "no executable"),
                                     ("program not executable", not_executable, "no executable"),
                                     ("a link inside", with_link, "is a link")]:
            with self.subTest(name):
                folder = self.tmp / "spoilt"
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(self.runner.program, folder)
                spoil(folder)
                out = self.tmp / "spoilt-out"
                done = run([RELEASE, "--program-dir", folder, "--out", out, "--pubkey", self.runner.pub,
                            "--key", self.runner.sec], env=clean_env())
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(list(out.glob("*.tar.gz")), [])

    def test_refuses_a_version_that_is_not_semantic(self):
        done = self.runner.release(self.tmp / "bad-version", "--version", "1.02.3")
        self.assertEqual(done.returncode, 1)
        self.assertIn("not a semantic version", done.stderr)

    def test_install_local(self):
        home = self.tmp / "home dir"  # a space, which the Exec key must quote
        data = home / "share $x"
        env = clean_env(TOVREL_SIGNING_KEY_FILE=str(self.runner.sec), HOME=str(home), XDG_DATA_HOME=str(data),
                        XDG_CONFIG_HOME=str(home / "config"))
        # The entry an earlier release installed under its former name goes.
        applications = data / "applications"
        applications.mkdir(parents=True)
        former = applications / "tovrel.desktop"
        app = data / setting("TOVREL_PACKAGE_NAME")
        former.write_text(release_files.desktop_entry(release_files.read_settings(), program=str(app / "tovrel")))
        for attempt in ("first", "again over the first"):
            with self.subTest(attempt):
                done = self.runner.release(self.tmp / "local", "--install-local", env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.access(app / "tovrel", os.X_OK))
                self.assertTrue((app / release_files.WEBEXT).is_file())
                self.assertEqual([p.name for p in data.iterdir() if p.name.startswith(".")], [])
                self.assertEqual(sorted(p.name for p in applications.glob("*.desktop")), [DESKTOP_ENTRY])
                entry = applications / DESKTOP_ENTRY
                check = run(["desktop-file-validate", entry])
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                exec_line = [l for l in entry.read_text().splitlines() if l.startswith("Exec=")]
                self.assertEqual(exec_line, ['Exec="%s" %%u' % (app / "tovrel").as_posix().replace("$", "\\\\$")])
                for size in (32, 128, 256):
                    icon = data / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "tovrel.png"
                    self.assertEqual(decode_png(icon.read_bytes())[:2], (size, size))
        # Another program's entry of that name stays.
        other = "[Desktop Entry]\nType=Application\nName=Other\nExec=/opt/other/tovrel\n"
        former.write_text(other)
        done = self.runner.release(self.tmp / "local", "--install-local", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(former.read_text(), other)


def exec_arguments(value):
    """The arguments of a desktop entry's Exec value, read as the desktop
    entry rules say: string escapes first, then quoting, then %%."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                  value)
    args, current, quoted, i, started = [], "", False, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started or current:
                args.append(current)
            current, started = "", False
        else:
            current += c
        i += 1
    if started or current:
        args.append(current)
    return [a.replace("%%", "%") for a in args]


class DesktopEntry(unittest.TestCase):
    def test_exec_names_the_program_whatever_its_path(self):
        settings = release_files.read_settings()
        paths = ["tovrel", "/opt/tovrel/tovrel", "/home/a b/tovrel", '/home/say "hi"/tovrel',
                 "/home/$USER/tovrel", "/home/back\\slash/tovrel", "/home/100%/tovrel", "/home/`id`/tovrel",
                 "/home/semi;colon/tovrel"]
        with tempfile.TemporaryDirectory(prefix="tovrel-desktop-") as tmp:
            for path in paths:
                with self.subTest(path):
                    file = Path(tmp) / "tovrel.desktop"
                    file.write_text(release_files.desktop_entry(settings, program=path))
                    check = run(["desktop-file-validate", file])
                    self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                    parser = configparser.ConfigParser(interpolation=None)
                    parser.optionxform = str
                    parser.read(file)
                    self.assertEqual(exec_arguments(parser["Desktop Entry"]["Exec"]), [path, "%u"])

    def test_refuses_control_characters(self):
        settings = release_files.read_settings()
        for path in ["/home/a\nb/tovrel", "/home/a\tb/tovrel"]:
            with self.subTest(repr(path)):
                with self.assertRaises(release_files.ReleaseError):
                    release_files.desktop_entry(settings, program=path)


class Icons(unittest.TestCase):
    ICONS = ROOT / "icons"

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="tovrel-icons-")
        cls._drawn = {}

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def drawing(self, size):
        if size not in self._drawn:
            out = Path(self._tmp.name) / f"{size}.rgba"
            done = run([tool("TOVREL_DRAW_ICON"), "--rgba", size, out])
            self.assertEqual(done.returncode, 0, done.stderr)
            self._drawn[size] = out.read_bytes()
        return self._drawn[size]

    def assertDrawing(self, size, rgba, what):
        # A plain assertEqual would print megabytes on a mismatch.
        if rgba != self.drawing(size):
            self.fail(f"{what} is not the icon drawing at {size} x {size}")

    def test_png_files(self):
        for name, size in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]:
            with self.subTest(name):
                w, h, rgba = decode_png((self.ICONS / name).read_bytes())
                self.assertEqual((w, h), (size, size))
                self.assertDrawing(size, rgba, name)

    def test_ico_file(self):
        images = ico_images((self.ICONS / "icon.ico").read_bytes())
        sizes = [size for size, _ in images]
        self.assertTrue({16, 32, 48, 256} <= set(sizes), sizes)
        for size, rgba in images:
            self.assertDrawing(size, rgba, f"icon.ico at {size}")

    def test_icns_file(self):
        images = icns_images((self.ICONS / "icon.icns").read_bytes())
        kinds = {kind for kind, _, _ in images}
        self.assertTrue({b"icp4", b"icp5", b"ic07", b"ic08", b"ic09", b"ic10"} <= kinds, kinds)
        for kind, size, rgba in images:
            self.assertDrawing(size, rgba, f"icon.icns {kind.decode()}")

    def test_window_icon_is_the_same_drawing(self):
        out = Path(self._tmp.name) / "window.rgba"
        done = run([tool("TOVREL_WINDOW_ICON_DUMP"), out])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(out.read_bytes()), 32 * 32 * 4)
        _, _, rgba = decode_png((self.ICONS / "32x32.png").read_bytes())
        if out.read_bytes() != rgba:
            self.fail("the window icon of the configuration record differs from icons/32x32.png")


if __name__ == "__main__":
    unittest.main()
