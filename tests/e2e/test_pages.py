#!/usr/bin/env python3
"""What the web application's pages may do in Tovrel's window, as released:
links that leave the own hosts go to the system and the window stays; the
window never opens a second one; the badge reaches the desktop's launcher;
the bridge answers only the own hosts' top pages and frames; the page's
alert / confirm / prompt are native dialogs; a finished download is shown in
the file manager; a notice goes to the desktop's notification service.

    python3 test_pages.py --program build/release/src/tovrel [-k Links]

The program runs from a release folder that tools/release makes of the
build tree's program and web extension, desktop entry and all.
"""
import configparser
import json
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

import harness
from harness import APP_HOST, FOREIGN_HOST, SECOND_HOST

WINDOW = f"^{harness.PRODUCT_NAME}$"
BRIDGE = "window.__tovrel_ipc__"
APP_PAGE = f"https://{APP_HOST}/"

# The web application's page: one link that covers the whole window, so a
# real click in the middle of the window lands on it whatever the toolkit's
# frame. The test points it where each case needs.
APP_HTML = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>app</title>
<style>html, body {{ margin: 0; height: 100%; }}
#link {{ position: fixed; inset: 0; display: block; background: #dde4ee; }}</style></head>
<body><a id="link" href="#">the link</a><script>
{harness.REPORT_SCRIPT}
report({{page: 'app', href: location.href}});
</script></body></html>
"""


def reporting_page(name: str, script: str = "") -> str:
    """A page that reports `name` once loaded, after running `script` (which
    may add facts to `facts` and may be async)."""
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{name}</title></head><body>{name}<script>
{harness.REPORT_SCRIPT}
(async () => {{
  const facts = {{page: {json.dumps(name)}, href: location.href}};
  {script}
  report(facts);
}})();
</script></body></html>
"""


# A call of the bridge from a page's own script: the answer, or the
# rejection's text.
def settled(call: str) -> str:
    return (f"await ({call}).then(value => ({{resolved: value === undefined ? null : value}}),"
            f" error => ({{rejected: String(error)}}))")


def bus_messages(text: str) -> list[dict]:
    """dbus-monitor's output split into messages: the header line's fields
    and the body's lines."""
    messages = []
    for block in re.split(r"\n(?=\S)", text):
        head, _, body = block.partition("\n")
        fields = dict(re.findall(r"(\w+)=([^\s;]+)", head))
        if "member" in fields:
            messages.append({"kind": head.split()[0], **fields, "body": body})
    return messages


def launcher_updates(monitor: harness.Monitor) -> list[dict]:
    """The launcher-entry Update signals seen so far: their application URI,
    count and count-visible."""
    updates = []
    for message in bus_messages(monitor.text()):
        if message.get("member") != "Update" or message["kind"] != "signal":
            continue
        body = message["body"]
        app = re.search(r'string "([^"]*)"', body)
        count = re.search(r'string "count"\s+variant\s+int64 (-?\d+)', body)
        visible = re.search(r'string "count-visible"\s+variant\s+boolean (true|false)', body)
        updates.append({"app": app and app.group(1), "count": count and int(count.group(1)),
                        "visible": visible and visible.group(1) == "true"})
    return updates


wait_until = harness.wait_until


class ReleasedProgram:
    """The program under test as tools/release lays out its folder (made
    once per run, signed with a key made for it)."""
    _folder: Path | None = None

    @classmethod
    def folder(cls) -> Path:
        if cls._folder is None:
            sys.path.insert(0, str(harness.ROOT / "tools" / "gen"))
            import release_files
            work = harness.NAMESPACE.run / "release"
            stage = work / "built"
            # The build tree keeps the program's files apart; the folder
            # holds them as installed.
            tree = harness.program().resolve()
            for _ in Path(release_files.BUILD_TREE_FILES[release_files.EXECUTABLE]).parts:
                tree = tree.parent
            for inside, built in release_files.BUILD_TREE_FILES.items():
                (stage / inside).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(tree / built, stage / inside)
            key = work / "key"
            for command in (["minisign", "-G", "-W", "-p", f"{key}.pub", "-s", f"{key}.sec"],
                            [sys.executable, str(harness.ROOT / "tools" / "release"), "--program-dir", str(stage),
                             "--key", f"{key}.sec", "--pubkey", f"{key}.pub", "--out", str(work / "out")]):
                done = subprocess.run(command, capture_output=True, text=True, timeout=120)
                if done.returncode != 0:
                    raise harness.HarnessError(f"{command[0]} failed: {done.stderr.strip()}")
            cls._folder = work / "out" / harness.SETTINGS["TOVREL_PACKAGE_NAME"]
        return cls._folder

    @classmethod
    def desktop_entry(cls) -> Path:
        """The one desktop entry in the folder."""
        entries = list(cls.folder().glob("*.desktop"))
        if len(entries) != 1:
            raise AssertionError(f"the release folder holds {len(entries)} desktop entries, not one")
        return entries[0]


def desktop_entry_values(path: Path) -> dict[str, str]:
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return dict(entry["Desktop Entry"])


def x_property(h: harness.Harness, window: str, name: str) -> list[str] | None:
    """The strings of a window's text property, as xprop shows them; None
    when the window has no such property."""
    done = subprocess.run(["xprop", "-id", window, name], env=h.tool_environment(),
                          capture_output=True, text=True, timeout=harness.DEFAULT_TIMEOUT)
    if done.returncode != 0:
        raise harness.HarnessError(f"xprop -id {window} {name} failed: {done.stderr.strip()}")
    head, sep, values = done.stdout.partition(" = ")
    if not sep:
        return None
    return [re.sub(r"\\(.)", r"\1", v) for v in re.findall(r'"((?:[^"\\]|\\.)*)"', values)]


class PagesTest(unittest.TestCase):
    """One program start per class, with the web application's page served
    on the app host; each test starts from that page."""
    h: harness.Harness

    @classmethod
    def setUpClass(cls):
        cls.h = harness.Harness(ReleasedProgram.folder() / "tovrel", name=cls.__name__, inspector=True)
        cls.h.__enter__()
        try:
            cls.h.serve_web_app(APP_HTML)
            cls.serve(cls.h)
            cls.program = cls.h.start()
            cls.h.wait_for_report(page="app", timeout=20)
            cls.window = cls.h.find_window(WINDOW)
        except BaseException:
            cls.h.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    @classmethod
    def serve(cls, h: harness.Harness) -> None:
        """The pages a class adds beside the app page."""

    def setUp(self):
        self.open(APP_PAGE, "app")

    def open(self, url: str, page: str) -> dict:
        """Navigates the window by script (no click) and waits for the page."""
        since = len(self.h.requests)
        self.h.run_script(f"void location.assign({json.dumps(url)})")
        return self.h.wait_for_report(page=page, since=since)

    def href(self) -> str:
        return self.h.evaluate("location.href")

    def click_link(self, href: str, target: str = "") -> None:
        """Points the window-wide link at `href` (for a window named
        `target`, when given) and clicks it for real."""
        self.h.evaluate(f"void (() => {{ const link = document.getElementById('link');"
                        f" link.setAttribute('href', {json.dumps(href)});"
                        f" if ({json.dumps(target)}) link.setAttribute('target', {json.dumps(target)});"
                        f" else link.removeAttribute('target'); }})()")
        geometry = self.h.window_geometry(self.window)
        self.h.xdotool("mousemove", "--window", self.window,
                       str(geometry["width"] // 2), str(geometry["height"] // 2), "click", "1")

    def opened_since(self, count: int) -> list[str]:
        return self.h.opened_urls()[count:]


class Links(PagesTest):
    @classmethod
    def serve(cls, h):
        h.page(SECOND_HOST, "/next", reporting_page("next"))
        h.page(APP_HOST, "/next", reporting_page("app-next"))
        for host in (FOREIGN_HOST, APP_HOST):
            h.page(host, "/away", reporting_page("away"))
        h.page(FOREIGN_HOST, "/popup", reporting_page("popup"))

    def test_clicks_on_links_that_leave_go_to_the_system_and_the_window_stays(self):
        h = self.h
        cases = [
            # (href as written, link target, what the system is given)
            (f"https://{FOREIGN_HOST}/away?from=app#top", "", f"https://{FOREIGN_HOST}/away?from=app#top"),
            (f"https://{FOREIGN_HOST}/away", "_blank", f"https://{FOREIGN_HOST}/away"),
            (f"http://{APP_HOST}/away", "", f"http://{APP_HOST}/away"),
            (f"HTTPS://{FOREIGN_HOST.upper()}/away", "", f"https://{FOREIGN_HOST}/away"),
            (f"mailto:support@{SECOND_HOST}?subject=Hello", "", f"mailto:support@{SECOND_HOST}?subject=Hello"),
            ("tel:+15550100", "", "tel:+15550100"),
            # Left alone by the page script; the window's policy refuses it
            # and hands it on.
            ("sms:+15550100", "", "sms:+15550100"),
        ]
        for href, target, given in cases:
            with self.subTest(href=href, target=target):
                opened, since = len(h.opened_urls()), len(h.requests)
                self.click_link(href, target)
                h.wait_for_opened_url(lambda url: url == given)
                h.assert_no_request(lambda r: r.path == "/away", within=0.4)
                self.assertEqual(self.opened_since(opened), [given])
                self.assertEqual(self.href(), APP_PAGE)
                self.assertFalse([r for r in h.requests[since:] if r.path != harness.REPORT_PATH])

    def test_clicks_on_own_links_navigate_in_the_window(self):
        h = self.h
        for href, target, page in ((f"https://{SECOND_HOST}/next", "", "next"), ("/next", "", "app-next"),
                                   (f"https://{APP_HOST.upper()}:443/next", "", "app-next"),
                                   # Meant for a new window: it comes up in this one.
                                   (f"https://{SECOND_HOST}/next", "_blank", "next")):
            with self.subTest(href=href, target=target):
                self.setUp()
                opened, since = len(h.opened_urls()), len(h.requests)
                self.click_link(href, target)
                facts = h.wait_for_report(page=page, since=since)
                self.assertEqual(facts["href"], urllib.parse.urljoin(APP_PAGE, href.lower().replace(":443", "")))
                self.assertEqual(self.opened_since(opened), [])

    @staticmethod
    def open_and_report(url: str) -> str:
        """A script that calls window.open and reports what it gave; a
        beacon still goes out when the window navigates."""
        return f"navigator.sendBeacon('/__report', JSON.stringify({{opened: String(window.open({json.dumps(url)}))}}))"

    def window_open_on_click(self, url: str) -> None:
        """A real click on the page whose handler calls window.open: the
        page reports what window.open gave."""
        self.h.evaluate("void (document.getElementById('link').onclick = (event) => {"
                        f" event.preventDefault(); {self.open_and_report(url)}; }})")
        self.click_link("#")

    def test_window_open_never_makes_a_second_window(self):
        h = self.h
        # An own page comes up in the window itself.
        since = len(h.requests)
        self.window_open_on_click(f"https://{SECOND_HOST}/next")
        self.assertEqual(h.wait_for_report(opened=None, since=since)["opened"], "null")
        self.assertEqual(h.wait_for_report(page="next", since=since)["href"], f"https://{SECOND_HOST}/next")

        # A foreign page goes to the system, and the window stays.
        self.setUp()
        opened, since = len(h.opened_urls()), len(h.requests)
        self.window_open_on_click(f"https://{FOREIGN_HOST}/popup")
        self.assertEqual(h.wait_for_report(opened=None, since=since)["opened"], "null")
        h.wait_for_opened_url(lambda url: url == f"https://{FOREIGN_HOST}/popup")
        h.assert_no_request(lambda r: r.path == "/popup", within=0.4)
        self.assertEqual(self.opened_since(opened), [f"https://{FOREIGN_HOST}/popup"])
        self.assertEqual(self.href(), APP_PAGE)

        # Also from a script outside any click.
        self.setUp()
        opened, since = len(h.opened_urls()), len(h.requests)
        h.run_script(f"void {self.open_and_report(f'https://{SECOND_HOST}/next')}")
        self.assertEqual(h.wait_for_report(opened=None, since=since)["opened"], "null")
        self.assertEqual(h.wait_for_report(page="next", since=since)["href"], f"https://{SECOND_HOST}/next")
        self.assertEqual(self.opened_since(opened), [])
        self.assertEqual(len(h.xdotool("search", "--onlyvisible", "--name", ".").split()), 1)


class Downloads(PagesTest):
    CONTENT = b"when,what\n2024-05-01,spring\n"

    @classmethod
    def serve(cls, h):
        h.page(APP_HOST, "/files/export", cls.CONTENT, "text/csv",
               headers={"Content-Disposition": 'attachment; filename="report.csv"'})

    def test_a_finished_download_is_shown_in_the_file_manager(self):
        h = self.h
        monitor = h.monitor_bus("type='method_call',interface='org.freedesktop.FileManager1'")
        self.click_link("/files/export")
        h.wait_for_request(lambda r: r.path == "/files/export")

        # The file manager is asked to show the downloaded file (none runs
        # on the test bus; the call is seen all the same).
        def show_items():
            return [re.findall(r'string "([^"]*)"', m["body"]) for m in bus_messages(monitor.text())
                    if m.get("member") == "ShowItems" and m["kind"] == "method"]

        calls = wait_until(show_items, "the file manager was not asked to show the download")
        self.assertEqual(len(calls), 1)
        uri = calls[0][0]
        item = Path(urllib.parse.unquote(urllib.parse.urlsplit(uri).path))
        self.assertEqual(uri, item.as_uri())
        self.assertEqual(item.name, "report.csv")
        self.assertEqual(item.read_bytes(), self.CONTENT)
        # The download is no page: the window stays.
        self.assertEqual(self.href(), APP_PAGE)


def bridge_calls(badge: int) -> str:
    """Page script: the two own commands called straight through the
    bridge, their answers kept in `facts`."""
    badge_call = f"{BRIDGE}.invoke('set_badge', {{count: {badge}}})"
    open_call = f"{BRIDGE}.invoke('open_external', {{url: 'https://{FOREIGN_HOST}/from-bridge'}})"
    return f"facts.badge = {settled(badge_call)};\n  facts.open = {settled(open_call)};"


class Bridge(PagesTest):
    # A count that only refused callers ask for: it must never reach the bus.
    REFUSED_COUNT = 7

    @classmethod
    def serve(cls, h):
        h.page(APP_HOST, "/frames", f"""<!doctype html><meta charset="utf-8"><title>frames</title>
<iframe src="https://{FOREIGN_HOST}/frame"></iframe><iframe src="https://{SECOND_HOST}/frame"></iframe>""")
        h.page(FOREIGN_HOST, "/frame", reporting_page("foreign-frame", bridge_calls(cls.REFUSED_COUNT)))
        h.page(SECOND_HOST, "/frame", reporting_page("own-frame", bridge_calls(3)))
        # Pages of other origins that the window loads, calling the bridge
        # in their top frame; a notice from them is refused too.
        notice = ("facts.notice = await new Promise(done => { const n = new Notification('Refused');"
                  " n.onshow = () => done('shown'); n.onerror = () => done('error'); });")
        h.page(FOREIGN_HOST, "/top", reporting_page("foreign-top", bridge_calls(cls.REFUSED_COUNT) + notice))
        h.page("127.0.0.1", "/top", reporting_page("plain-top", bridge_calls(cls.REFUSED_COUNT) + notice))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.badges = cls.h.monitor_bus("type='signal',interface='com.canonical.Unity.LauncherEntry'")
        cls.notices = cls.h.monitor_bus("type='method_call',interface='org.freedesktop.Notifications'")
        # A dock ties the badge to its launcher by the desktop entry's file name.
        cls.app_uri = "application://" + ReleasedProgram.desktop_entry().name

    def call(self, expression: str):
        return self.h.evaluate(f"(async () => {settled(expression)})()")

    def updates(self, since: int, count: int) -> list[tuple[int, bool]]:
        """The (count, count-visible) of the launcher updates from index
        `since`, once there are `count` of them; each names the program."""
        updates = wait_until(lambda: (lambda u: len(u) >= count and u)(launcher_updates(self.badges)[since:]),
                             f"fewer than {count} launcher updates arrived")
        for update in updates:
            self.assertEqual(update["app"], self.app_uri)
        return [(u["count"], u["visible"]) for u in updates]

    def test_the_window_is_the_desktop_entrys(self):
        # A dock ties a window to its launcher by WM_CLASS (its instance or
        # its class, depending on the dock) and the entry's StartupWMClass;
        # the entry's id, its file name, is the same name.
        entry = ReleasedProgram.desktop_entry()
        wm_class = desktop_entry_values(entry)["StartupWMClass"]
        self.assertEqual(x_property(self.h, self.window, "WM_CLASS"), [wm_class, wm_class])
        self.assertEqual(entry.name, wm_class + ".desktop")

    def test_set_badge_reaches_the_launcher(self):
        h = self.h
        before = len(launcher_updates(self.badges))
        self.assertEqual(self.call("tovrelDesktop.setBadge(5)"), {"resolved": None})
        self.assertEqual(self.updates(before, 1), [(5, True)])
        self.assertEqual(self.call("tovrelDesktop.setBadge(99999)"), {"resolved": None})
        self.assertEqual(self.call("tovrelDesktop.setBadge(0)"), {"resolved": None})
        self.assertEqual(self.updates(before, 3), [(5, True), (99999, True), (0, False)])

        # Out of range: the command's own answer; not a whole number or no
        # number: the bridge's argument error. Nothing reaches the launcher.
        before = len(launcher_updates(self.badges))
        for count in ("100000", "-1"):
            with self.subTest(count=count):
                self.assertEqual(self.call(f"tovrelDesktop.setBadge({count})"), {"rejected": "bad_arguments"})
        for count in ("2.5", "'5'", "undefined"):
            with self.subTest(count=count):
                answer = self.call(f"tovrelDesktop.setBadge({count})")
                self.assertIn("rejected", answer)
                self.assertNotIn(answer["rejected"], ("bad_arguments", "", "unavailable"))
                # It names the argument and the command.
                self.assertIn("count", answer["rejected"])
                self.assertIn("set_badge", answer["rejected"])
        time.sleep(0.3)
        self.assertEqual(launcher_updates(self.badges)[before:], [])

    def test_the_bridge_answers_own_documents_only(self):
        h = self.h
        refused = "Command set_badge not allowed by ACL"
        opened, since, updates = len(h.opened_urls()), len(h.requests), len(launcher_updates(self.badges))
        self.open(f"https://{APP_HOST}/frames", "own-frame")
        # A frame of another origin inside an own page is a page of that
        # origin; a frame of the other own host is an own page.
        foreign = h.wait_for_report(page="foreign-frame", since=since)
        self.assertEqual(foreign["badge"], {"rejected": refused})
        self.assertEqual(foreign["open"], {"rejected": "Command open_external not allowed by ACL"})
        own = h.wait_for_report(page="own-frame", since=since)
        self.assertEqual((own["badge"], own["open"]), ({"resolved": None}, {"resolved": None}))
        # The own page's top frame holding the foreign frame is admitted.
        self.assertEqual(self.call(f"{BRIDGE}.invoke('set_badge', {{count: 1}})"), {"resolved": None})
        self.assertEqual(self.updates(updates, 2), [(3, True), (1, True)])

        for url, page in ((f"https://{FOREIGN_HOST}/top", "foreign-top"), ("http://127.0.0.1/top", "plain-top")):
            with self.subTest(page=page):
                facts = self.open(url, page)
                self.assertEqual(facts["badge"], {"rejected": refused})
                self.assertEqual(facts["open"], {"rejected": "Command open_external not allowed by ACL"})
                self.assertEqual(facts["notice"], "error")
        # Only the own frame's open_external reached the system.
        h.wait_for_opened_url(lambda url: url == f"https://{FOREIGN_HOST}/from-bridge")
        self.assertEqual(self.opened_since(opened), [f"https://{FOREIGN_HOST}/from-bridge"])
        self.assertNotIn(self.REFUSED_COUNT, [u["count"] for u in launcher_updates(self.badges)])
        self.assertNotIn('string "Refused"', self.notices.text())

    def test_a_notice_goes_to_the_desktop_notification_service(self):
        h = self.h
        before = len(bus_messages(self.notices.text()))
        h.run_script("void new Notification('Hello', {body: 'From the page'})")

        def notify():
            return [m for m in bus_messages(self.notices.text())[before:] if m.get("member") == "Notify"]
        call = wait_until(notify, "no Notify call on the bus")[0]
        self.assertEqual(call["destination"], "org.freedesktop.Notifications")
        values = re.findall(r'^\s+(string|uint32|int32) "?(.*?)"?$', call["body"], re.MULTILINE)
        self.assertEqual(values[:5], [("string", harness.PRODUCT_NAME), ("uint32", "0"), ("string", ""),
                                      ("string", "Hello"), ("string", "From the page")])


class Dialogs(PagesTest):
    def dialog(self) -> str:
        """The X window of the page's native dialog: it carries the message
        and no title at all."""
        found = wait_until(lambda: [w for w in self.h.program_windows(self.program) if w != self.window],
                           "no dialog window appeared")
        self.assertEqual(len(found), 1)
        for name in ("_NET_WM_NAME", "WM_NAME"):
            self.assertEqual("".join(x_property(self.h, found[0], name) or []), "", name)
        return found[0]

    def answer(self, call: str, *keys: str, text: str = ""):
        """Runs the page's dialog call from a page script, answers it with
        keys (typing `text` first), and returns what the page got."""
        since = len(self.h.requests)
        # Later than the inspector's evaluation, which a dialog would hold up.
        self.h.run_script("void setTimeout(() => { const answer = " + call + ";"
                          " report({dialog: 'answered', answer: answer === undefined ? 'returned' : answer}); }, 300)")
        dialog = self.dialog()
        self.h.focus(dialog)
        if text:
            self.h.xdotool("key", "--clearmodifiers", "ctrl+a")
            self.h.xdotool("type", "--delay", "5", text)
        self.h.xdotool("key", "--clearmodifiers", *keys)
        facts = self.h.wait_for_report(dialog="answered", since=since)
        wait_until(lambda: dialog not in self.h.program_windows(self.program), "the dialog stayed open")
        return facts["answer"]

    def test_page_dialogs_are_native_and_answered_by_keys(self):
        cases = [
            # (the page's call, keys, text typed first, what the page gets)
            ("alert('Saved.')", ("Return",), "", "returned"),
            ("alert('Saved.')", ("Escape",), "", "returned"),
            ("confirm('Delete the draft?')", ("Return",), "", True),
            ("confirm('Delete the draft?')", ("Escape",), "", False),
            ("prompt('Your name?', 'Ada')", ("Return",), "", "Ada"),
            ("prompt('Your name?', 'Ada')", ("Return",), "Grace Hopper", "Grace Hopper"),
            ("prompt('Your name?')", ("Return",), "", ""),
            ("prompt('Your name?', 'Ada')", ("Escape",), "", None),
        ]
        for call, keys, text, expected in cases:
            with self.subTest(call=call, keys=keys, text=text):
                self.assertEqual(self.answer(call, *keys, text=text), expected)
        # The page goes on afterwards, in the same document.
        self.assertEqual(self.href(), APP_PAGE)


if __name__ == "__main__":
    harness.main()
