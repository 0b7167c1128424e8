#!/usr/bin/env python3
"""Tovrel updates itself, as released: an installed 0.1.4 finds 0.1.5 at the
update endpoint, checks it against its key, installs it over its own folder
while the page is idle, restarts into it and logs each step; a page with
unsent work keeps the update waiting until the person chooses the menu item;
a bad release leaves the installed program as it was.

    python3 test_update.py --program DIR-0.1.4/tovrel --new-program DIR-0.1.5/tovrel \\
        --key test.sec --pubkey test.pub --menu-probe libtovrel_e2e_menu_probe.so [-k Refused]

Both programs are built from the same sources with --pubkey's key (see
CMakeLists.txt); the releases are made with tools/release and the key.
"""
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import unittest
import urllib.parse
from pathlib import Path

import harness
from harness import BUNDLE_ID, SETTINGS

OPTIONS: dict = {}

OLD, NEW = harness.VERSION, "0.1.5"
ENDPOINT = urllib.parse.urlsplit(SETTINGS["TOVREL_UPDATE_ENDPOINT"])
PACKAGE = SETTINGS["TOVREL_PACKAGE_NAME"]
TARGET = SETTINGS["TOVREL_UPDATE_TARGET"]
RELEASE_TOOL = harness.ROOT / "tools" / "release"
# The loop's first check comes 15 s after start; then the manifest, the
# archive and the 2 s question to the page.
FIRST_CHECK = 15
CHECK_DONE = FIRST_CHECK + 25
IDLE_MENU = "Check for Updates\u2026"
CHECKING_MENU = "Checking for Updates\u2026"


def add_options(parser):
    parser.add_argument("--new-program", required=True, help="the program built as 0.1.5")
    parser.add_argument("--key", required=True, help="the test's minisign secret key")
    parser.add_argument("--pubkey", required=True, help="its public key, built into both programs")
    parser.add_argument("--menu-probe", required=True, help="the GTK module that writes out the menus")


def app_page(unsent_work: bool) -> str:
    """The web app's page: says which version runs it, and whether it holds
    unsent work when the program asks."""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>app</title></head><body><h1>app</h1><script>
{harness.REPORT_SCRIPT}
window.tovrelUnsentWork = function () {{ return {'true' if unsent_work else 'false'}; }};
report({{page: 'app', version: window.tovrelDesktop ? tovrelDesktop.version : null}});
</script></body></html>
"""


def tree(folder: Path) -> dict:
    """Everything in a folder: path -> kind, mode and content digest."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = Path(here) / name
            st = path.lstat()
            rel = path.relative_to(folder).as_posix()
            if path.is_symlink():
                found[rel] = ("link", os.readlink(path))
            elif path.is_dir():
                found[rel] = ("dir", st.st_mode & 0o7777)
            else:
                found[rel] = ("file", st.st_mode & 0o7777, hashlib.sha256(path.read_bytes()).hexdigest())
    return found


def minisign(*args: str) -> None:
    done = subprocess.run(["minisign", *args], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise harness.HarnessError(f"minisign {' '.join(args)} failed: {done.stderr.strip()}")


class Release:
    """A release as tools/release makes it: the program's folder, the archive
    and the manifest, served where the update endpoint points."""

    def __init__(self, out: Path, version: str = NEW):
        self.out = out
        self.folder = out / PACKAGE
        self.archive_name = f"{PACKAGE}-{version}-{TARGET}.tar.gz"
        self.manifest_file = out / Path(ENDPOINT.path).name
        self.manifest = json.loads(self.manifest_file.read_text())
        self.archive = (out / self.archive_name).read_bytes()

    @staticmethod
    def make(program: Path, version: str, out: Path, key: str, pubkey: str) -> "Release":
        """tools/release over the built program's folder."""
        done = subprocess.run([sys.executable, str(RELEASE_TOOL), "--program-dir", str(program.parent),
                               "--version", version, "--key", key, "--pubkey", pubkey, "--out", str(out)],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise harness.HarnessError(f"tools/release failed: {done.stderr.strip()}")
        return Release(out, version)

    @property
    def archive_url(self) -> urllib.parse.SplitResult:
        return urllib.parse.urlsplit(self.manifest["platforms"][TARGET]["url"])

    def serve(self, h: harness.Harness, archive: bytes | None = None) -> None:
        h.page(ENDPOINT.hostname, ENDPOINT.path, json.dumps(self.manifest), "application/json")
        url = self.archive_url
        h.page(url.hostname, url.path, self.archive if archive is None else archive, "application/gzip")


class Releases:
    """The releases a run needs, each made once when first asked for."""
    _made: dict[str, Release] = {}

    @classmethod
    def _once(cls, name: str, make) -> Release:
        if name not in cls._made:
            cls._made[name] = make(harness.NAMESPACE.run / f"release-{name}")
        return cls._made[name]

    @classmethod
    def old(cls) -> Release:
        """0.1.4: its folder is the installed program."""
        return cls._once("old", lambda out: Release.make(harness.program(), OLD, out,
                                                         OPTIONS["key"], OPTIONS["pubkey"]))

    @classmethod
    def new(cls) -> Release:
        return cls._once("new", lambda out: Release.make(Path(OPTIONS["new_program"]), NEW, out,
                                                         OPTIONS["key"], OPTIONS["pubkey"]))

    @classmethod
    def other_key(cls) -> Release:
        """0.1.5 signed with a key pair the program does not know."""
        def make(out: Path) -> Release:
            keys = out.with_name("other-key")
            keys.mkdir()
            minisign("-G", "-W", "-p", str(keys / "key.pub"), "-s", str(keys / "key.sec"))
            return Release.make(Path(OPTIONS["new_program"]), NEW, out,
                                str(keys / "key.sec"), str(keys / "key.pub"))
        return cls._once("other-key", make)

    @classmethod
    def escaping(cls) -> Release:
        """0.1.5 signed with the right key, but its archive holds an entry
        outside the folder ("../escaped") after the executable."""
        def make(out: Path) -> Release:
            new = cls.new()
            shutil.copytree(new.out, out)
            buffer = io.BytesIO()
            with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
                for name, data, mode in (("tovrel", (new.folder / "tovrel").read_bytes(), 0o755),
                                         ("../escaped", b"outside\n", 0o644)):
                    info = tarfile.TarInfo(name)
                    info.size, info.mode = len(data), mode
                    tar.addfile(info, io.BytesIO(data))
            archive = out / new.archive_name
            archive.write_bytes(buffer.getvalue())
            signature = out / (new.archive_name + ".minisig")
            signature.unlink()
            minisign("-S", "-s", OPTIONS["key"], "-m", str(archive), "-x", str(signature),
                     "-t", f"version:{NEW} {PACKAGE}")
            manifest = json.loads(new.manifest_file.read_text())
            manifest["platforms"][TARGET]["signature"] = signature.read_text()
            (out / new.manifest_file.name).write_text(json.dumps(manifest))
            return Release(out)
        return cls._once("escaping", make)


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.h = harness.Harness(harness.program(), name=self.id().split(".")[-1])
        self.h.__enter__()
        self.addCleanup(self.h.close)
        # The installed program: the 0.1.4 release's folder, alone in a
        # folder of its own so that whatever the install leaves beside it shows.
        self.place = self.h.dir / "programs"
        self.place.mkdir()
        self.installed = self.place / PACKAGE
        shutil.copytree(Releases.old().folder, self.installed, symlinks=True)
        self.installed_before = tree(self.installed)
        self.log_file = self.h.state_home / BUNDLE_ID / "logs" / "updates.log"
        self.marker = self.h.data_home / BUNDLE_ID / "restarted-for-update"
        self.menu_file = self.h.dir / "menus.txt"

    def start(self, unsent_work: bool = False) -> harness.Program:
        self.h.serve_web_app(app_page(unsent_work))
        self.program = self.h.start(program=self.installed / "tovrel",
                                    env={"GTK_MODULES": OPTIONS["menu_probe"],
                                         "TOVREL_E2E_MENU_FILE": str(self.menu_file)})
        self.assertEqual(self.h.wait_for_report(page="app", timeout=20)["version"], OLD)
        return self.program

    # -- the update log and standard error

    def log(self) -> list[str]:
        """The update log's messages, each line checked for its timestamp."""
        try:
            lines = self.log_file.read_text().splitlines()
        except FileNotFoundError:
            return []
        messages = []
        for line in lines:
            match = re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)", line)
            self.assertIsNotNone(match, f"a log line without its timestamp: {line!r}")
            messages.append(match.group(1))
        return messages

    def wait_for_log(self, pattern: str, timeout: float) -> str:
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            for message in self.log():
                if regex.fullmatch(message):
                    return message
            if time.monotonic() > deadline or not self.program.running():
                self.fail(f"no update log line {pattern!r} within {timeout} s; the log holds {self.log()}"
                          f"\nprogram output:\n{self.program.output()[-2000:]}")
            time.sleep(0.1)

    def stderr_updates(self) -> list[str]:
        return re.findall(r"^tovrel: update: (.*)$", self.program.output(), re.MULTILINE)

    # -- the menu as the person sees it (written by the menu probe)

    def menus(self) -> list[tuple[str, str, set[str]]]:
        try:
            text = self.menu_file.read_text()
        except FileNotFoundError:
            return []
        return [(parent, label, set(flags.split(","))) for parent, label, flags in
                (line.split("\t") for line in text.splitlines())]

    def update_item(self) -> tuple[str, set[str]] | None:
        """The application menu's update item: its title and flags."""
        for parent, label, flags in self.menus():
            if parent == harness.PRODUCT_NAME and (label in (IDLE_MENU, CHECKING_MENU)
                                                  or label.startswith("Restart to Update (")):
                return label, flags
        return None

    def wait_for_update_item(self, title: str, timeout: float = harness.DEFAULT_TIMEOUT) -> set[str]:
        deadline = time.monotonic() + timeout
        while True:
            item = self.update_item()
            if item and item[0] == title:
                return item[1]
            if time.monotonic() > deadline:
                self.fail(f"the update item did not read {title!r} within {timeout} s: {self.update_item()}")
            time.sleep(0.05)

    def choose_update_item(self) -> None:
        """F10 opens the application menu and puts the keyboard in it; Down
        walks to the update item, Return chooses it."""
        h = self.h
        h.key(h.find_window(), "F10")
        title = self.update_item()[0]
        deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
        while True:
            time.sleep(0.2)
            selected = [label for parent, label, flags in self.menus() if "selected" in flags]
            if selected == [harness.PRODUCT_NAME, title]:
                break
            if time.monotonic() > deadline:
                self.fail(f"the keyboard did not reach the update item; selected: {selected}")
            if selected[:1] == [harness.PRODUCT_NAME]:
                h.xdotool("key", "Down")
        h.xdotool("key", "Return")

    def focused_window(self) -> str | None:
        """The X window that has the keyboard focus; None for the root or
        none (xdotool refuses those)."""
        try:
            return self.h.xdotool("getwindowfocus").strip()
        except harness.HarnessError:
            return None

    # -- what must hold after a refused release

    def assert_installed_program_untouched(self):
        self.assertEqual(tree(self.installed), self.installed_before)
        self.assertEqual(sorted(os.listdir(self.place)), [PACKAGE])
        self.assertTrue(self.program.running())
        self.assertFalse(self.marker.exists())

    def assert_updated_to(self, release: Release):
        self.assertEqual(tree(self.installed), tree(release.folder))
        self.assertEqual(sorted(os.listdir(self.place)), [PACKAGE], "the install left something beside the folder")

    def found_line(self, release: Release) -> str:
        return f"found {NEW}, {len(release.archive) / 1048576:.1f} MB, checked against the key"


class UpdateRoad(UpdateTest):
    def test_idle_page_installs_and_restarts_into_the_new_version(self):
        h, new = self.h, Releases.new()
        new.serve(h)
        started = time.monotonic()
        program = self.start()
        self.assertEqual(self.log(), [f"running {OLD}, asking for updates"])
        # With no window manager a window that starts is not given the
        # focus; only the restart marker makes the restarted one take it.
        window = h.find_window()
        self.assertNotEqual(self.focused_window(), window)
        h.focus(window)

        found = self.wait_for_log(r"found .*", CHECK_DONE)
        self.assertEqual(found, self.found_line(new))
        manifest = h.wait_for_request(lambda r: r.path == ENDPOINT.path)
        self.assertGreaterEqual(manifest.at - started, FIRST_CHECK)
        self.assertEqual((manifest.scheme, manifest.host), ("https", ENDPOINT.hostname))
        archive = h.wait_for_request(lambda r: r.path == new.archive_url.path)
        self.assertEqual((archive.scheme, archive.host), ("https", new.archive_url.hostname))

        # Focused, so the program comes back in front.
        self.wait_for_log(rf"installed {re.escape(NEW)}, restarting \(in front\)", 10)
        report = h.wait_for_report(page="app", version=NEW, timeout=20)
        self.assertEqual(report["version"], NEW)
        # The same process, now running the new program.
        self.assertTrue(program.running())
        self.assertEqual(os.readlink(f"/proc/{program.pid}/exe"), str(self.installed / "tovrel"))
        self.assert_updated_to(new)

        expected = [f"running {OLD}, asking for updates", self.found_line(new),
                    f"installed {NEW}, restarting (in front)", f"running {NEW}, asking for updates"]
        self.wait_for_log(rf"running {re.escape(NEW)}, asking for updates", 10)
        self.assertEqual(self.log(), expected)
        self.assertEqual(self.stderr_updates(), expected)
        # The restarted program read the marker, removed it and came forward.
        self.assertFalse(self.marker.exists())
        self.assertEqual(self.focused_window(), h.find_window())
        self.wait_for_update_item(IDLE_MENU)

    def test_unsent_work_keeps_the_update_until_the_item_is_chosen(self):
        h, new = self.h, Releases.new()
        new.serve(h)
        self.start(unsent_work=True)
        self.wait_for_update_item(IDLE_MENU, timeout=20)
        self.wait_for_log(re.escape(self.found_line(new)), CHECK_DONE)
        flags = self.wait_for_update_item(f"Restart to Update ({NEW})")
        self.assertIn("enabled", flags)
        # The page was asked and answered busy: past the 2 s the question
        # may take, nothing is installed.
        time.sleep(3)
        self.assertEqual(self.log(), [f"running {OLD}, asking for updates", self.found_line(new)])
        self.assert_installed_program_untouched()
        self.assertEqual(h.wait_for_report(page="app")["version"], OLD)

        # Chosen from the menu, it installs without asking the page.
        archive_requests = len([r for r in h.requests if r.path == new.archive_url.path])
        self.choose_update_item()
        self.wait_for_log(rf"installed {re.escape(NEW)}, restarting \(in front\)", 10)
        self.assertEqual(h.wait_for_report(page="app", version=NEW, timeout=20)["version"], NEW)
        self.assert_updated_to(new)
        self.wait_for_log(rf"running {re.escape(NEW)}, asking for updates", 10)
        self.assertEqual(self.log(), [f"running {OLD}, asking for updates", self.found_line(new),
                                      f"installed {NEW}, restarting (in front)", f"running {NEW}, asking for updates"])
        self.assertFalse(self.marker.exists())
        self.assertEqual(self.focused_window(), h.find_window())
        # The waiting update was installed as it was downloaded: no second download.
        self.assertEqual(len([r for r in h.requests if r.path == new.archive_url.path]), archive_requests)


class Refused(UpdateTest):
    def refused(self, why: str, release: Release, archive: bytes | None = None):
        release.serve(self.h, archive)
        self.start()
        line = self.wait_for_log(r"could not ask: .*", CHECK_DONE)
        self.assertEqual(line, f"could not ask: {why}")
        self.h.wait_for_request(lambda r: r.path == release.archive_url.path)
        self.assertEqual(self.log(), [f"running {OLD}, asking for updates", line])
        self.assertEqual(self.stderr_updates(), self.log())
        self.assert_installed_program_untouched()
        self.wait_for_update_item(IDLE_MENU)

    def test_release_signed_with_another_key(self):
        self.refused("the release is signed with another key", Releases.other_key())

    def test_tampered_archive(self):
        new = Releases.new()
        tampered = bytearray(new.archive)
        tampered[len(tampered) // 2] ^= 0x01
        self.refused("the release does not match its signature", new, bytes(tampered))

    def test_archive_that_leaves_its_folder_is_not_installed(self):
        """Signed with the right key, but with an entry outside the folder:
        found, then refused by the install."""
        h, escape = self.h, Releases.escaping()
        escape.serve(h)
        self.start()
        self.wait_for_log(re.escape(self.found_line(escape)), CHECK_DONE)
        failed = self.wait_for_log(rf"could not install {re.escape(NEW)}: the update archive holds .* "
                                   r"with a path that leaves its folder: \.\./escaped", 10)
        self.assertEqual(self.log(), [f"running {OLD}, asking for updates", self.found_line(escape), failed])
        self.assert_installed_program_untouched()
        self.assertFalse((self.place / "escaped").exists())
        self.assertFalse((self.h.dir / "escaped").exists())
        self.wait_for_update_item(IDLE_MENU)


def main():
    options, _ = harness.parse_options(add_options)
    OPTIONS.update(vars(options))
    OPTIONS["menu_probe"] = str(Path(options.menu_probe).resolve())
    # Each case waits for the loop's first check; the run needs more than
    # the harness's usual watchdog.
    harness.enter_namespace(keep=options.keep, programs=[options.program, options.new_program],
                            watchdog=240)
    harness.main(add_options)


if __name__ == "__main__":
    main()
