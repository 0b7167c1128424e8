"""End-to-end harness: a program under test in a real window, on a machine of its own.

A test process calls `main()` (or `enter_namespace()` first thing). That
re-executes it inside a private network, mount and PID namespace, where the
harness

  * brings up loopback with 127.0.0.1 and 192.0.2.1 (with 127.0.0.1 alone,
    glibc's AI_ADDRCONFIG makes WebKit's IPv4 look-ups fail),
  * puts a private tmpfs over /tmp, keeping the run folder visible,
  * makes a test CA and server certificates, and bind-mounts a hosts file and
    a CA bundle (the system's plus the test CA) over the system's,
  * serves HTTPS on 127.0.0.1:443 and plain HTTP on 127.0.0.1:80, pages per
    host as the test defines them, recording every request.

Per test, `Harness` starts Xvfb and a private session bus, gives the program
its own HOME and XDG folders and a stand-in for the system's URL handler, and
runs it under an empty environment. Everything started is stopped when the
`with` block ends, and the PID namespace ends whatever is left when the test
process does. Every wait has a time-out. When the namespace, Xvfb or the bus
cannot be made, the run fails; it is never skipped.

Test pages report to the harness by requesting /__report on any host, with
the facts in the query (`/__report?key=value`) or as a JSON body (POST);
`Harness.wait_for_report` returns them.
"""

from __future__ import annotations

import argparse
import base64
import ctypes
import dataclasses
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib
from pathlib import Path
from typing import Callable, Iterable, Optional

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
SESSION_CONF = HERE / "session.conf"

_INSIDE_FLAG = "TOVREL_E2E_INSIDE"
_RUN_VAR = "TOVREL_E2E_RUN"
_STARTED_MARK = ".namespace-ready"

DEFAULT_TIMEOUT = 10.0
DISPLAY = ":99"
SCREEN = "1280x800x24"
INSPECTOR_PORT = 9222


_T0 = time.monotonic()


def trace(message: str) -> None:
    """A timed line in the run folder's harness.log (and on standard error
    with TOVREL_E2E_VERBOSE=1): where the seconds of a run go."""
    line = f"{time.monotonic() - _T0:8.3f} {message}\n"
    if os.environ.get("TOVREL_E2E_VERBOSE") == "1":
        sys.stderr.write("harness: " + line)
    run = os.environ.get(_RUN_VAR)
    if run and inside_namespace():
        with open(Path(run) / "harness.log", "a") as log:
            log.write(line)


class HarnessError(AssertionError):
    """The harness could not make what a test needs. A failure, never a skip."""


# --------------------------------------------------------------------------
# Settings: the hosts come from the build's one settings file.

def read_settings(path: Path = ROOT / "cmake" / "settings.cmake") -> dict[str, str]:
    """The plain `set(NAME "value")` entries of cmake/settings.cmake."""
    values: dict[str, str] = {}
    text = path.read_text(encoding="utf-8")
    for match in re.finditer(r'^\s*set\(\s*(TOVREL_\w+)\s+"([^"]*)"', text, re.MULTILINE):
        values.setdefault(match.group(1), match.group(2))
    return values


SETTINGS = read_settings()
APP_HOST = SETTINGS["TOVREL_APP_HOST"]
SECOND_HOST = SETTINGS["TOVREL_SECOND_HOST"]
OWN_HOSTS = (APP_HOST, SECOND_HOST)
VERSION = SETTINGS["TOVREL_VERSION"]
BUNDLE_ID = SETTINGS["TOVREL_BUNDLE_ID"]
PRODUCT_NAME = SETTINGS["TOVREL_PRODUCT_NAME"]

# Test-only names, all under the reserved .example domain and all pointing at
# the harness's loopback servers:
FOREIGN_HOST = "elsewhere.example"      # a foreign site with a valid certificate
WRONG_NAME_HOST = "unlisted.example"    # served with a certificate that names other hosts
UNKNOWN_CA_HOST = "untrusted.example"   # served with a certificate from a CA nobody trusts
TEST_HOSTS = (*OWN_HOSTS, FOREIGN_HOST, WRONG_NAME_HOST, UNKNOWN_CA_HOST)

# A small valid SVG: the launcher's reachability probe loads it as an image.
FAVICON_SVG = (
    b'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">'
    b'<rect width="16" height="16" fill="#1c2a39"/></svg>'
)

REPORT_PATH = "/__report"

# A script for test pages: report(facts) sends an object to the harness.
REPORT_SCRIPT = """
function report(facts) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(facts),
                             headers: {'Content-Type': 'text/plain'}});
}
"""


# --------------------------------------------------------------------------
# The namespace.

def _die_with_parent() -> None:
    # unshare ends the namespace (--kill-child) when it dies; it must die when
    # the test process outside does, for instance when ctest times it out.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def inside_namespace() -> bool:
    return os.environ.get(_INSIDE_FLAG) == "1" and os.getpid() == 1


def enter_namespace(keep: bool = False, programs: Iterable[str | Path] = (),
                    watchdog: Optional[float] = 110.0) -> None:
    """Re-executes this process inside the private namespace and never returns
    there; inside it, prepares the namespace once and returns. `programs`
    are the executables the run will start (so that a build tree under /tmp
    stays visible). Inside, the whole run ends with an error after
    `watchdog` seconds (None: no limit)."""
    _PROGRAMS.extend(Path(p) for p in programs)
    if inside_namespace():
        _prepare_namespace(watchdog)
        return
    if os.geteuid() != 0:
        _fatal("the end-to-end tests need root (they make a private network and mount namespace)")
    if shutil.which("unshare") is None:
        _fatal("unshare (util-linux) is missing")
    runs = os.environ.get("TOVREL_E2E_RUNS", "/tmp")
    run = Path(tempfile.mkdtemp(prefix="tovrel-e2e-", dir=runs))
    env = dict(os.environ, **{_INSIDE_FLAG: "1", _RUN_VAR: str(run)})
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child",
               sys.executable, str(Path(sys.argv[0]).resolve()), *sys.argv[1:]]
    child = subprocess.Popen(command, env=env, preexec_fn=_die_with_parent)

    def forward(signum, _frame):
        child.kill()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    status = child.wait()
    if not (run / _STARTED_MARK).exists():
        print(f"harness: FAILED: could not make the private namespace "
              f"(unshare --net --mount --pid exited with {status})", file=sys.stderr)
        shutil.rmtree(run, ignore_errors=True)
        sys.exit(1)
    if status == 0 and not keep and os.environ.get("TOVREL_E2E_KEEP") != "1":
        shutil.rmtree(run, ignore_errors=True)
    else:
        print(f"harness: run folder kept: {run}", file=sys.stderr)
    sys.exit(status)


def _fatal(message: str) -> None:
    print(f"harness: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def _run(command: list[str], timeout: float = DEFAULT_TIMEOUT, **kwargs) -> subprocess.CompletedProcess:
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    except FileNotFoundError:
        raise HarnessError(f"{command[0]} is not installed") from None
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{' '.join(command)} did not finish within {timeout} s") from None
    if result.returncode != 0:
        raise HarnessError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()}")
    return result


class _Namespace:
    """What the whole namespace shares: the run folder and the certificates."""
    run: Path
    tls: Path
    ready = False


NAMESPACE = _Namespace()


def _prepare_namespace(watchdog: Optional[float]) -> None:
    if NAMESPACE.ready:
        return
    run = Path(os.environ[_RUN_VAR])
    (run / _STARTED_MARK).write_text("ready\n")
    NAMESPACE.run = run
    try:
        trace("namespace: loopback")
        _run(["ip", "link", "set", "lo", "up"])
        _run(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])
        _private_tmp([run, Path(sys.executable).resolve(), Path(sys.argv[0]).resolve(), *_PROGRAMS])
        trace("namespace: certificates")
        NAMESPACE.tls = run / "tls"
        NAMESPACE.tls.mkdir()
        _make_certificates(NAMESPACE.tls)
        _bind_system_files(run)
        trace("namespace: ready")
    except HarnessError as error:
        _fatal(f"could not prepare the private namespace: {error}")
    # As PID 1 the default action of SIGTERM is nothing; make it end the run.
    signal.signal(signal.SIGTERM, lambda signum, _frame: sys.exit(128 + signum))
    if watchdog:
        signal.signal(signal.SIGALRM, _watchdog_fired)
        signal.setitimer(signal.ITIMER_REAL, watchdog)
    NAMESPACE.ready = True


def _watchdog_fired(_signum, _frame):
    raise HarnessError("the end-to-end run took longer than its watchdog allows")


_PROGRAMS: list[Path] = []


def _private_tmp(keep: Iterable[Path]) -> None:
    """A tmpfs over /tmp, so Xvfb's and the bus's sockets stay inside. Paths
    under /tmp that the run needs (its folder, a build tree) stay visible:
    each is opened before the mount and bound back through its descriptor
    (mount -c: without it, mount would resolve /proc/self/fd/N to the path,
    which by then names the empty tmpfs)."""
    tops: list[Path] = []
    for path in keep:
        try:
            relative = path.resolve().relative_to("/tmp")
        except ValueError:
            continue
        if relative.parts:
            top = Path("/tmp") / relative.parts[0]
            if top not in tops and top.is_dir():
                tops.append(top)
    fds = [os.open(top, os.O_RDONLY | os.O_DIRECTORY) for top in tops]
    try:
        _run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tovrel-e2e-tmp", "/tmp"])
        for top, fd in zip(tops, fds):
            top.mkdir()
            _run(["mount", "-c", "--bind", f"/proc/self/fd/{fd}", str(top)], pass_fds=(fd,))
    finally:
        for fd in fds:
            os.close(fd)


def _make_certificates(folder: Path) -> None:
    """A test CA and a server certificate for the own hosts and the foreign
    test host, plus a second CA that nobody trusts with a certificate of its
    own. EC P-256 keys: quick to make."""
    def openssl(*args: str) -> None:
        _run(["openssl", *args], cwd=folder, timeout=30)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca_ext = ["-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"]
    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt", "-days", "3",
            "-subj", "/CN=Tovrel end-to-end test CA", *ca_ext)
    openssl("req", "-x509", *key, "-keyout", "rogue-ca.key", "-out", "rogue-ca.crt", "-days", "3",
            "-subj", "/CN=An authority nobody trusts", *ca_ext)

    def server(name: str, hosts: Iterable[str], ca: str) -> None:
        (folder / f"{name}.ext").write_text(
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
        openssl("req", "-new", *key, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={next(iter(hosts))}")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.crt")

    server("server", (*OWN_HOSTS, FOREIGN_HOST), "ca")
    server("rogue", (UNKNOWN_CA_HOST,), "rogue-ca")


def _bind_system_files(run: Path) -> None:
    """A hosts file naming the test hosts and a CA bundle that adds the test
    CA, bound over the system's inside this mount namespace only."""
    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    if not system_bundle.is_file():
        raise HarnessError(f"{system_bundle} is missing (package ca-certificates)")
    etc = run / "etc"
    etc.mkdir()
    hosts = etc / "hosts"
    hosts.write_text("127.0.0.1 localhost\n::1 localhost\n"
                     f"127.0.0.1 {' '.join(TEST_HOSTS)}\n")
    bundle = etc / "ca-certificates.crt"
    bundle.write_bytes(system_bundle.read_bytes().rstrip(b"\n") + b"\n" +
                       (NAMESPACE.tls / "ca.crt").read_bytes())
    _run(["mount", "--bind", str(hosts), "/etc/hosts"])
    _run(["mount", "--bind", str(bundle), str(system_bundle)])
    # Xvfb compiles its keymap into /var/lib/xkb/server-<display>.xkm and
    # removes it again; every run has display :99, so runs side by side
    # would take each other's file. Each run gets a folder of its own there.
    xkb = Path("/var/lib/xkb")
    if xkb.is_dir():
        own = etc / "xkb"
        own.mkdir()
        _run(["mount", "--bind", str(own), str(xkb)])


_LOCALES: dict[str, str] = {}


def provide_locale(source: str = "hr_HR", charset: str = "UTF-8") -> str:
    """Makes a system locale usable inside the namespace only, and returns its
    name for LANG / LC_ALL ("hr_HR.UTF-8"). The machine may have no compiled
    locale but C: it is compiled into the run folder and laid over
    /usr/lib/locale with an overlay, so every process of the run (the web
    process in its sandbox too) finds it beside the system's own. Once per
    run; compiling takes a few seconds."""
    name = f"{source}.{charset}"
    if name in _LOCALES:
        return name
    if not NAMESPACE.ready:
        raise HarnessError("provide_locale runs only inside the namespace")
    folder = NAMESPACE.run / "locales"
    folder.mkdir(exist_ok=True)
    # glibc looks for the codeset in its normalised form ("utf8").
    compiled = folder / f"{source}.{charset.lower().replace('-', '')}"
    trace(f"namespace: compiling locale {name}")
    _run(["localedef", "-i", source, "-f", charset, str(compiled)], timeout=60)
    system = "/usr/lib/locale"
    if _LOCALES:
        # An overlay reads its layers when mounted: mount it again.
        _run(["umount", system])
    _run(["mount", "-t", "overlay", "tovrel-e2e-locales", "-o", f"lowerdir={folder}:{system}", system])
    _LOCALES[name] = str(compiled)
    return name


# --------------------------------------------------------------------------
# Processes: reaping what is orphaned onto us (we are PID 1) and ending
# whatever a harness left running.

def _namespace_pids() -> list[int]:
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _stat(pid: int) -> Optional[tuple[str, int]]:
    """(state, parent pid) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1])


def _reap_orphans(tracked: set[int]) -> None:
    for pid in _namespace_pids():
        if pid in tracked:
            continue
        stat = _stat(pid)
        if stat and stat[0] == "Z" and stat[1] == os.getpid():
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def descendants(root: int) -> list[int]:
    """The process and every process below it that is still alive."""
    children: dict[int, list[int]] = {}
    for pid in _namespace_pids():
        stat = _stat(pid)
        if stat and stat[0] != "Z":
            children.setdefault(stat[1], []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if _stat(pid) is None:
            continue
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def process_memory_kib(pids: Iterable[int]) -> dict[str, int]:
    """Sum of proportional (PSS) and resident (RSS) set sizes, in KiB."""
    total = {"pss": 0, "rss": 0}
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        for line in text.splitlines():
            name, _, rest = line.partition(":")
            if name in ("Pss", "Rss"):
                total[name.lower()] += int(rest.split()[0])
    return total


def _stop(process: subprocess.Popen, grace: float = 5.0) -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(grace)


# --------------------------------------------------------------------------
# The web servers.

@dataclasses.dataclass
class Request:
    scheme: str
    host: str              # the Host header without a port, lower case
    port: int              # the port the server listens on
    method: str
    path: str              # without the query
    query: dict[str, str]
    headers: dict[str, str]  # names in lower case
    body: bytes
    at: float              # time.monotonic() when it arrived

    @property
    def url(self) -> str:
        return f"{self.scheme}://{self.host}{self.path}"

    def facts(self) -> dict:
        """What a report carries: the query, and a JSON body's members."""
        facts: dict = dict(self.query)
        if self.body:
            try:
                parsed = json.loads(self.body)
            except ValueError:
                parsed = None
            if isinstance(parsed, dict):
                facts.update(parsed)
        return facts


@dataclasses.dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict[str, str] = dataclasses.field(default_factory=dict)


Handler = Callable[[Request], Response]


@dataclasses.dataclass
class TlsFailure:
    server_name: Optional[str]
    error: str
    at: float


class _Web:
    """The routes and the record shared by the harness's servers."""

    def __init__(self, log: Path):
        self.routes: dict[tuple[str, str], Handler] = {}
        self.requests: list[Request] = []
        self.tls_failures: list[TlsFailure] = []
        self.changed = threading.Condition()
        self.log = log.open("a", buffering=1)

    def handle(self, request: Request) -> Response:
        with self.changed:
            self.requests.append(request)
            self.changed.notify_all()
        self.log.write(f"{request.method} {request.scheme}://{request.host}:{request.port}"
                       f"{request.path} {request.query}\n")
        if request.method == "OPTIONS":
            return Response(204, headers={
                "Access-Control-Allow-Origin": request.headers.get("origin", "*"),
                "Access-Control-Allow-Methods": "GET, POST",
                "Access-Control-Allow-Headers": request.headers.get("access-control-request-headers", "*")})
        if request.path == REPORT_PATH:
            return Response(204, headers={"Access-Control-Allow-Origin": "*"})
        handler = (self.routes.get((request.host, request.path))
                   or self.routes.get(("*", request.path)))
        if handler is None:
            return Response(404, "not here", "text/plain")
        return handler(request)

    def tls_failed(self, server_name: Optional[str], error: Exception) -> None:
        with self.changed:
            self.tls_failures.append(TlsFailure(server_name, str(error), time.monotonic()))
            self.changed.notify_all()
        self.log.write(f"TLS handshake failed for {server_name}: {error}\n")


class _RequestHandler(http.server.BaseHTTPRequestHandler):
    server_version = "TovrelE2E/1"
    timeout = 15

    def setup(self):
        server: _Server = self.server  # type: ignore[assignment]
        if server.tls:
            self.request.settimeout(self.timeout)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as error:
                server.web.tls_failed(getattr(self.request, "tovrel_sni", None), error)
                raise
        super().setup()

    def _serve(self):
        server: _Server = self.server  # type: ignore[assignment]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").lower()
        host = re.sub(r":\d+$", "", host) if not host.startswith("[") else host.split("]")[0] + "]"
        parts = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(parts.query, keep_blank_values=True).items()}
        request = Request("https" if server.tls else "http", host, server.server_address[1],
                          self.command, parts.path, query,
                          {k.lower(): v for k, v in self.headers.items()}, body, time.monotonic())
        response = server.web.handle(request)
        data = response.body.encode() if isinstance(response.body, str) else response.body
        self.send_response(response.status)
        if response.status != 204:
            self.send_header("Content-Type", response.content_type)
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and response.status != 204:
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = _serve

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port: int, web: _Web, context: Optional[ssl.SSLContext]):
        self.web = web
        self.tls = context is not None
        self.context = context
        super().__init__(("127.0.0.1", port), _RequestHandler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is None:
            return sock, address
        # The handshake runs in the request's own thread (see setup), so a
        # client that stalls or refuses the certificate blocks nobody.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError, socket.timeout)):
            return
        self.web.log.write(f"server error: {error!r}\n")


def _tls_contexts() -> ssl.SSLContext:
    tls = NAMESPACE.tls
    main = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    main.load_cert_chain(tls / "server.crt", tls / "server.key")
    rogue = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    rogue.load_cert_chain(tls / "rogue.crt", tls / "rogue.key")

    def choose(sock, server_name, _context):
        try:
            sock.tovrel_sni = server_name
        except AttributeError:
            pass
        if server_name == UNKNOWN_CA_HOST:
            sock.context = rogue
        return None

    main.sni_callback = choose
    return main


# --------------------------------------------------------------------------
# Screenshots.

@dataclasses.dataclass
class Image:
    width: int
    height: int
    rgb: bytes  # rows of width * 3 bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def colours(self, box: Optional[tuple[int, int, int, int]] = None, step: int = 2) -> dict:
        """Colour -> count over a box (x, y, width, height), every `step`-th pixel."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        counts: dict[tuple[int, int, int], int] = {}
        for y in range(y0, min(y0 + h, self.height), step):
            row = y * self.width * 3
            for x in range(x0, min(x0 + w, self.width), step):
                i = row + x * 3
                c = (self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])
                counts[c] = counts.get(c, 0) + 1
        return counts

    def has_content(self, box: Optional[tuple[int, int, int, int]] = None) -> bool:
        """More than one colour in the box."""
        return len(self.colours(box)) > 1

    def write_png(self, path: Path) -> None:
        raw = b"".join(b"\x00" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                         chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def _parse_ppm(data: bytes) -> Image:
    fields: list[bytes] = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            i = data.index(b"\n", i)
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    if fields[0] != b"P6" or fields[3] != b"255":
        raise HarnessError("the screenshot is not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    rgb = data[i + 1:i + 1 + width * height * 3]
    if len(rgb) != width * height * 3:
        raise HarnessError("the screenshot is cut short")
    return Image(width, height, rgb)


# --------------------------------------------------------------------------
# The inspector: evaluating a script in the page, on any page, also the
# program's own. Only for programs started with inspector=True.

class _WebSocket:
    def __init__(self, port: int, path: str, timeout: float):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise HarnessError(f"the inspector refused the connection: {head[:200]!r}")

    def _fill(self) -> None:
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("the inspector closed the connection")
        self.buffer += data

    def _take(self, n: int) -> bytes:
        while len(self.buffer) < n:
            self._fill()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, text: str) -> None:
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self) -> str:
        message = b""
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if b1 & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise EOFError("the inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()

    def close(self) -> None:
        self.sock.close()


class PageScriptError(AssertionError):
    pass


# --------------------------------------------------------------------------
# Programs and monitors.

class Program:
    def __init__(self, process: subprocess.Popen, log: Path, started_at: float):
        self.process = process
        self.log = log
        self.started_at = started_at  # time.monotonic() just before it was spawned

    @property
    def pid(self) -> int:
        return self.process.pid

    def output(self) -> str:
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, timeout: float = DEFAULT_TIMEOUT) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not end within {timeout} s") from None

    def stop(self) -> None:
        _stop(self.process)


# A signal that every monitor also listens for: it shows where the messages
# before it end.
MONITOR_MARK = ("/org/tovrel/test/Monitor", "org.tovrel.test.Monitor.Mark")


class Monitor:
    """dbus-monitor on the private bus, already listening when it is returned."""

    def __init__(self, process: subprocess.Popen, log: Path, environment: dict[str, str]):
        self.process = process
        self.log = log
        self.environment = environment

    def text(self, timeout: float = DEFAULT_TIMEOUT) -> str:
        """What dbus-monitor printed, up to a whole message. It writes a
        message line by line, so a read can end inside one: unless the text
        ends with a mark (a body-less message), one is sent, and the text
        is cut after the first mark that follows what was read."""
        mark = re.compile(rb"[^\n]*path=" + re.escape(MONITOR_MARK[0].encode()) + rb";[^\n]*\n")
        data = self.log.read_bytes()
        last_line = data.rfind(b"\n", 0, len(data) - 1) + 1
        if self.process.poll() is not None or mark.fullmatch(data, last_line):
            return data.decode(errors="replace")
        subprocess.run(["dbus-send", "--session", "--type=signal", *MONITOR_MARK],
                       env=self.environment, check=True, timeout=timeout)
        deadline = time.monotonic() + timeout
        while True:
            later = self.log.read_bytes()
            found = mark.search(later, len(data))  # whoever sent it
            if found:
                return later[:found.end()].decode(errors="replace")
            if self.process.poll() is not None:
                return later.decode(errors="replace")
            if time.monotonic() > deadline:
                raise HarnessError(f"dbus-monitor printed no mark within {timeout} s")
            time.sleep(0.02)

    def wait_for(self, pattern: str, timeout: float = DEFAULT_TIMEOUT, whole: bool = True) -> re.Match:
        """The first match in the text; with whole=False in the text as it
        is on disk (before the monitor listens, no mark could come)."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            match = regex.search(self.text() if whole else self.log.read_text(errors="replace"))
            if match:
                return match
            if time.monotonic() > deadline:
                raise HarnessError(f"dbus-monitor saw no {pattern!r} within {timeout} s")
            if self.process.poll() is not None:
                raise HarnessError("dbus-monitor ended: " + self.text()[-500:])
            time.sleep(0.05)

    def stop(self) -> None:
        _stop(self.process)


# --------------------------------------------------------------------------
# The harness of one test.

def wait_until(check: Callable[[], object], what: str, timeout: float = DEFAULT_TIMEOUT):
    """The first true value `check` gives, polled; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"{what}: not within {timeout} s")
        time.sleep(0.05)


class Harness:
    """Xvfb, a private bus, web servers, folders and the program of one test.

        with Harness(program) as h:
            h.serve_web_app("<p>hello</p>")
            h.start()
            h.wait_for_request(lambda r: r.path == "/")
    """

    def __init__(self, program: str | Path, name: str = "run", inspector: bool = False):
        if not NAMESPACE.ready:
            raise HarnessError("the harness runs only inside its namespace: call harness.main() "
                               "or harness.enter_namespace() first")
        self.program = Path(program).resolve()
        if not os.access(self.program, os.X_OK):
            raise HarnessError(f"no program to test at {self.program}")
        self.inspector_enabled = inspector
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)[-80:]
        self.dir = Path(tempfile.mkdtemp(prefix=safe + "-", dir=NAMESPACE.run))
        self.home = self.dir / "home"
        self.config_home = self.home / ".config"
        self.data_home = self.home / ".local" / "share"
        self.cache_home = self.home / ".cache"
        self.state_home = self.home / ".local" / "state"
        # Sockets live in the runtime folder and a socket's path has room for
        # only 107 bytes: a short folder in the private /tmp.
        self.runtime_dir = Path(tempfile.mkdtemp(prefix="rt-", dir="/tmp"))
        self.opened_urls_file = self.dir / "opened-urls.txt"
        self.services_dir = self.dir / "dbus-services"
        self._processes: list[subprocess.Popen] = []
        self._servers: list[_Server] = []
        self._programs: list[Program] = []
        self._monitors: list[Monitor] = []
        self.web = _Web(self.dir / "server.log")
        self.display = DISPLAY
        self.bus_address = ""

    # -- set-up and tear-down

    def __enter__(self) -> "Harness":
        try:
            for folder in (self.config_home, self.data_home, self.cache_home, self.state_home,
                           self.services_dir):
                folder.mkdir(parents=True, exist_ok=True)
            self.runtime_dir.chmod(0o700)
            trace(f"harness {self.dir.name}: starting")
            self._install_url_handler()
            self._start_servers()
            self._start_xvfb()
            trace("Xvfb ready")
            self._start_bus()
            trace("bus ready")
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def close(self) -> None:
        trace("harness: closing")
        for program in self._programs:
            program.stop()
        for monitor in self._monitors:
            monitor.stop()
        for process in reversed(self._processes):
            _stop(process)
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()
        self._end_strays()
        if not self.web.log.closed:
            self.web.log.close()

    def _end_strays(self) -> None:
        """Every process still alive in the namespace but the test process
        itself (forked helpers such as xclip, web processes a killed program
        left) is ended, so the next test starts clean."""
        me = os.getpid()
        for signum in (signal.SIGTERM, signal.SIGKILL):
            strays = [pid for pid in _namespace_pids()
                      if pid != me and (_stat(pid) or ("Z",))[0] != "Z"]
            for pid in strays:
                try:
                    os.kill(pid, signum)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                _reap_orphans(set())
                if all((_stat(pid) or ("Z",))[0] == "Z" for pid in strays):
                    break
                time.sleep(0.05)
        _reap_orphans(set())
        trace("harness: closed")

    def _spawn(self, command: list[str], log_name: str, **kwargs) -> subprocess.Popen:
        log = (self.dir / log_name).open("ab")
        try:
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, **kwargs)
        except FileNotFoundError:
            raise HarnessError(f"{command[0]} is not installed") from None
        finally:
            log.close()
        self._processes.append(process)
        return process

    def _start_servers(self) -> None:
        try:
            self._servers = [_Server(443, self.web, _tls_contexts()), _Server(80, self.web, None)]
        except OSError as error:
            raise HarnessError(f"cannot listen on 127.0.0.1:443 and :80: {error}") from None
        for server in self._servers:
            threading.Thread(target=server.serve_forever, daemon=True,
                             name=f"web-{server.server_address[1]}").start()

    def _start_xvfb(self) -> None:
        number = self.display.lstrip(":")
        for stale in (Path(f"/tmp/.X{number}-lock"), Path(f"/tmp/.X11-unix/X{number}")):
            stale.unlink(missing_ok=True)
        read_end, write_end = os.pipe()
        try:
            # -noreset: without it the server resets when its last client
            # leaves and refuses a client that connects meanwhile; a program
            # that restarts itself, or a short xdotool beside it, hit that.
            # A desktop session always holds clients, so it never resets.
            process = self._spawn(["Xvfb", self.display, "-displayfd", str(write_end), "-nolisten", "tcp",
                                   "-noreset", "-screen", "0", SCREEN], "xvfb.log", pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            line = self._read_line(read_end, 10, process, "Xvfb")
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if line.strip() != number:
            raise HarnessError(f"Xvfb reported display {line.strip()!r}, expected {number}")

    def _start_bus(self) -> None:
        config = self.dir / "session.conf"
        config.write_text(
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig>\n  <include>{SESSION_CONF}</include>\n"
            f"  <servicedir>{self.services_dir}</servicedir>\n</busconfig>\n")
        read_end, write_end = os.pipe()
        try:
            process = self._spawn(["dbus-daemon", f"--config-file={config}", "--nofork",
                                   f"--print-address={write_end}"], "dbus.log", pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            self.bus_address = self._read_line(read_end, 10, process, "dbus-daemon").strip()
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if not self.bus_address.startswith("unix:"):
            raise HarnessError(f"dbus-daemon gave no address: {self.bus_address!r}")

    def _read_line(self, fd: int, timeout: float, process: subprocess.Popen, what: str) -> str:
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise HarnessError(f"{what} did not get ready within {timeout} s")
            ready, _, _ = select.select([fd], [], [], remaining)
            if ready:
                chunk = os.read(fd, 256)
                if not chunk:
                    log = (self.dir / (what.lower().split("-")[0] + ".log"))
                    detail = log.read_text(errors="replace")[-800:] if log.exists() else ""
                    raise HarnessError(f"{what} could not start (exit {process.poll()}): {detail}")
                data += chunk
        return data.decode()

    def _install_url_handler(self) -> None:
        """A stand-in for the system's URL handler: GIO's default application
        for web, mail, telephone and text-message links writes each URL it is
        given to opened-urls.txt."""
        script = self.dir / "record-url"
        script.write_text("#!/bin/sh\n"
                          f"for url in \"$@\"; do printf '%s\\n' \"$url\" >> '{self.opened_urls_file}'; done\n")
        script.chmod(0o755)
        applications = self.data_home / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        schemes = ("https", "http", "mailto", "tel", "sms")
        desktop = "tovrel-e2e-url-recorder.desktop"
        (applications / desktop).write_text(
            "[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
            f"Exec={script} %u\n"
            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        defaults = "".join(f"x-scheme-handler/{s}={desktop}\n" for s in schemes)
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + defaults + "\n[Added Associations]\n" + defaults)
        if shutil.which("update-desktop-database"):
            _run(["update-desktop-database", str(applications)])

    # -- the environment the program sees

    def environment(self, extra: Optional[dict[str, str]] = None) -> dict[str, str]:
        env = {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "XDG_DATA_DIRS": f"{self.data_home}:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        }
        if self.inspector_enabled:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{INSPECTOR_PORT}"
        env.update(extra or {})
        return env

    def tool_environment(self) -> dict[str, str]:
        """For the harness's own X and D-Bus tools: the program's variables
        plus a PATH."""
        return dict(self.environment(), PATH="/usr/local/bin:/usr/bin:/bin")

    # -- pages

    def route(self, host: str, path: str, handler: Handler) -> None:
        """Serves `path` on `host` ("*" for every host) with a handler."""
        self.web.routes[(host.lower(), path)] = handler

    def page(self, host: str, path: str, body: bytes | str,
             content_type: str = "text/html; charset=utf-8", status: int = 200,
             headers: Optional[dict[str, str]] = None) -> None:
        response = Response(status, body, content_type, dict(headers or {}))
        self.route(host, path, lambda _request: response)

    def serve_web_app(self, index_html: str, host: str = APP_HOST) -> None:
        """The favicon the launcher probes and the web app's first page."""
        self.page(host, "/favicon.svg", FAVICON_SVG, "image/svg+xml")
        self.page(host, "/", index_html)

    # -- the record

    @property
    def requests(self) -> list[Request]:
        with self.web.changed:
            return list(self.web.requests)

    @property
    def tls_failures(self) -> list[TlsFailure]:
        with self.web.changed:
            return list(self.web.tls_failures)

    def wait_for_request(self, predicate: Callable[[Request], bool],
                         timeout: float = DEFAULT_TIMEOUT, since: int = 0) -> Request:
        """The first recorded request (from index `since`) that matches."""
        deadline = time.monotonic() + timeout
        with self.web.changed:
            while True:
                for request in self.web.requests[since:]:
                    if predicate(request):
                        return request
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._all_programs_ended():
                    seen = ", ".join(r.url for r in self.web.requests[-8:]) or "none"
                    why = f"within {timeout} s" if remaining <= 0 else "before the program ended"
                    raise HarnessError(f"no matching request {why} (last seen: {seen})"
                                       + self._program_hint())
                self.web.changed.wait(min(remaining, 0.25))

    def wait_for_report(self, timeout: float = DEFAULT_TIMEOUT, since: int = 0, **match) -> dict:
        """The facts of the first report that carries every key=value of
        `match` (a key given as None only has to be there)."""
        def fits(request: Request) -> bool:
            if request.path != REPORT_PATH or request.method == "OPTIONS":
                return False
            facts = request.facts()
            return all(k in facts and (v is None or facts[k] == v) for k, v in match.items())
        return self.wait_for_request(fits, timeout, since).facts()

    def wait_for_tls_failure(self, server_name: str, timeout: float = DEFAULT_TIMEOUT) -> TlsFailure:
        deadline = time.monotonic() + timeout
        with self.web.changed:
            while True:
                for failure in self.web.tls_failures:
                    if failure.server_name == server_name:
                        return failure
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._all_programs_ended():
                    raise HarnessError(f"no refused TLS handshake for {server_name} within {timeout} s"
                                       + self._program_hint())
                self.web.changed.wait(min(remaining, 0.25))

    def assert_no_request(self, predicate: Callable[[Request], bool], within: float) -> None:
        """Waits `within` seconds and fails if a matching request arrived."""
        time.sleep(within)
        hits = [r for r in self.requests if predicate(r)]
        if hits:
            raise AssertionError(f"unexpected request: {hits[0].url}")

    def _all_programs_ended(self) -> bool:
        """True when programs were started and none of them runs any more:
        nothing a test waits for can come then."""
        return bool(self._programs) and not any(p.running() for p in self._programs)

    def _program_hint(self) -> str:
        if not self._programs:
            return ""
        last = self._programs[-1]
        state = "running" if last.running() else f"ended with {last.process.returncode}"
        return f"\nprogram {state}; its output ends:\n{last.output()[-1500:]}"

    # -- the program

    def start(self, args: Iterable[str] = (), env: Optional[dict[str, str]] = None,
              program: Optional[str | Path] = None) -> Program:
        """Starts the program (or another one) under an empty environment but
        the harness's variables."""
        executable = Path(program).resolve() if program else self.program
        log = self.dir / f"program-{len(self._programs) + 1}.log"
        handle = log.open("wb")
        started_at = time.monotonic()
        try:
            process = subprocess.Popen([str(executable), *args], env=self.environment(env),
                                       cwd=self.home, stdin=subprocess.DEVNULL,
                                       stdout=handle, stderr=subprocess.STDOUT)
        finally:
            handle.close()
        started = Program(process, log, started_at)
        self._programs.append(started)
        return started

    def stop_programs(self) -> None:
        """Stops every program this harness started, with all the processes
        below them (web and network processes, the sandbox's helpers)."""
        trees = [pid for program in self._programs if program.running()
                 for pid in descendants(program.pid)]
        for program in self._programs:
            program.stop()
        # The engine's helper processes end by themselves once the program
        # is gone; whatever is left after a while is killed.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and self._alive(trees):
            _reap_orphans(self._tracked())
            time.sleep(0.02)
        for pid in self._alive(trees):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _reap_orphans(self._tracked())

    def program_processes(self, program: Program) -> list[int]:
        """The program's process and every live process below it."""
        return descendants(program.pid) if program.running() else []

    @staticmethod
    def _alive(pids: Iterable[int]) -> list[int]:
        return [pid for pid in pids if (_stat(pid) or ("Z",))[0] != "Z"]

    def _tracked(self) -> set[int]:
        return ({p.pid for p in self._processes} | {p.pid for p in self._programs}
                | {m.process.pid for m in self._monitors})

    # -- the screen, the keyboard, the clipboard

    def _tool(self, command: list[str], timeout: float = DEFAULT_TIMEOUT,
              input: Optional[bytes] = None) -> bytes:  # noqa: A002
        try:
            result = subprocess.run(command, env=self.tool_environment(), capture_output=True,
                                    timeout=timeout, input=input)
        except FileNotFoundError:
            raise HarnessError(f"{command[0]} is not installed") from None
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{' '.join(command)} did not finish within {timeout} s"
                               + self._program_hint()) from None
        if result.returncode != 0:
            raise HarnessError(f"{' '.join(command)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout

    def screenshot(self, path: Optional[str | Path] = None) -> Image:
        """The whole screen, also written as PNG (into the run folder when no
        path is given)."""
        image = _parse_ppm(self._tool(["import", "-window", "root", "-depth", "8", "ppm:-"], timeout=20))
        if path is None:
            path = self.dir / f"screenshot-{time.monotonic_ns()}.png"
        image.write_png(Path(path))
        return image

    def wait_for_screen(self, check: Callable[[Image], bool], path: Optional[str | Path] = None,
                        timeout: float = DEFAULT_TIMEOUT) -> Image:
        """Screenshots until `check` holds (the engine paints a little after
        a page reports it has loaded); the last one is kept at `path`."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.screenshot(path)
            if check(image):
                return image
            if time.monotonic() > deadline:
                raise HarnessError(f"the screen did not show what was expected within {timeout} s "
                                   f"(last screenshot: {path or 'in the run folder'})")
            time.sleep(0.2)

    def visible_windows(self, name: str = f"^{PRODUCT_NAME}$") -> list[str]:
        """The X window ids of the visible windows whose title matches."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=self.tool_environment(), capture_output=True, timeout=DEFAULT_TIMEOUT)
        return found.stdout.decode().split()

    def program_windows(self, program: "Program") -> list[str]:
        """The X window ids of a program's visible windows, titled or not
        (its alerts have no title)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                               env=self.tool_environment(), capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
        return found.stdout.split()

    def find_window(self, name: str = f"^{PRODUCT_NAME}$", timeout: float = DEFAULT_TIMEOUT) -> str:
        """The X window id of the first visible window whose title matches."""
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   env=self.tool_environment(), capture_output=True, timeout=timeout)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0].decode()
            if time.monotonic() > deadline or self._all_programs_ended():
                raise HarnessError(f"no visible window named {name!r} within {timeout} s"
                                   + self._program_hint())
            time.sleep(0.05)

    def focus(self, window: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        self._tool(["xdotool", "windowfocus", "--sync", window], timeout)

    def key(self, window: str, *keys: str) -> None:
        """Focuses the window and types the keys (xdotool names: ctrl+r)."""
        self.focus(window)
        self._tool(["xdotool", "key", "--clearmodifiers", *keys])

    def xdotool(self, *args: str, timeout: float = DEFAULT_TIMEOUT) -> str:
        return self._tool(["xdotool", *args], timeout).decode()

    def window_geometry(self, window: str) -> dict[str, int]:
        out = self._tool(["xdotool", "getwindowgeometry", "--shell", window]).decode()
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k.lower(): int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}

    def set_clipboard(self, text: str) -> None:
        # xclip stays in the background to serve the selection (the harness
        # ends it with the rest), so its output must not be a pipe we wait on.
        log = (self.dir / "xclip.log").open("ab")
        try:
            process = subprocess.Popen(["xclip", "-selection", "clipboard", "-in"], env=self.tool_environment(),
                                       stdin=subprocess.PIPE, stdout=log, stderr=log)
        finally:
            log.close()
        try:
            process.communicate(text.encode(), timeout=DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            raise HarnessError("xclip did not take the clipboard") from None
        if process.returncode != 0:
            raise HarnessError("xclip failed: " + (self.dir / "xclip.log").read_text(errors="replace"))

    def clipboard(self) -> str:
        return self._tool(["xclip", "-selection", "clipboard", "-out"]).decode()

    # -- D-Bus

    def monitor_bus(self, *match_rules: str, timeout: float = DEFAULT_TIMEOUT) -> Monitor:
        """dbus-monitor with the match rules, returned once it listens (it has
        printed the NameLost of becoming a monitor)."""
        name = f"dbus-monitor-{len(self._monitors) + 1}.log"
        mark = f"type='signal',path='{MONITOR_MARK[0]}'"
        process = self._spawn(["dbus-monitor", "--address", self.bus_address, *match_rules, mark], name,
                              env=self.tool_environment())
        self._processes.remove(process)
        monitor = Monitor(process, self.dir / name, self.tool_environment())
        self._monitors.append(monitor)
        monitor.wait_for(r"member=NameLost", timeout, whole=False)
        return monitor

    # -- the system's URL handler

    def opened_urls(self) -> list[str]:
        if not self.opened_urls_file.exists():
            return []
        return self.opened_urls_file.read_text().splitlines()

    def wait_for_opened_url(self, predicate: Callable[[str], bool],
                            timeout: float = DEFAULT_TIMEOUT) -> str:
        deadline = time.monotonic() + timeout
        while True:
            for url in self.opened_urls():
                if predicate(url):
                    return url
            if time.monotonic() > deadline:
                raise HarnessError(f"the URL handler was given no matching URL within {timeout} s "
                                   f"(given: {self.opened_urls()})")
            time.sleep(0.05)

    # -- scripts in the page (programs started while inspector=True)

    def evaluate(self, expression: str, timeout: float = DEFAULT_TIMEOUT):
        """Evaluates an expression in the main frame of the (first) web view
        and returns its value (JSON-like). Raises PageScriptError when the
        script throws. A failed attempt is tried again, in whatever page is
        there by then: only for expressions without effects."""
        return self._inspect(lambda call: self._evaluate_in(call, expression), timeout, "evaluate in the page")

    def run_script(self, expression: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Runs a script with effects (a navigation, a call, a notice) once,
        waiting only until its synchronous part has run, not for a promise:
        a navigation it starts can take the page before a promise's answer,
        and the engine then refuses the question. Once sent it is never
        sent again, since a retry would run it a second time in the next
        page; a failure after that is raised."""
        def run(call):
            answer = call(1, "Runtime.evaluate", {"expression": expression})
            if answer.get("wasThrown"):
                raise PageScriptError(answer["result"].get("description", "the script threw"))
        self._inspect(run, timeout, "run a script in the page", once=True)

    def collect_garbage(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Has the engine collect the page's garbage now (the inspector's
        Heap.gc), so that what a test measures afterwards is what is still
        held."""
        self._inspect(lambda call: call(1, "Heap.gc", {}), timeout, "collect the page's garbage")

    def _inspect(self, work, timeout: float, what: str, once: bool = False):
        if not self.inspector_enabled:
            raise HarnessError(f"{what} needs Harness(..., inspector=True)")
        deadline = time.monotonic() + timeout
        last_error: Exception | None = None
        sent = threading.Event()
        while time.monotonic() < deadline:
            try:
                return self._inspect_once(work, deadline, sent)
            except (OSError, EOFError, HarnessError) as error:
                if once and sent.is_set():
                    raise HarnessError(f"could not {what} once sent (not sent again): {error}") from None
                last_error = error
                time.sleep(0.2)
        raise HarnessError(f"could not {what} within {timeout} s: {last_error}")

    @staticmethod
    def _evaluate_in(call, expression: str):
        # The inspector's evaluate does not wait for promises: wrap the
        # expression in an async function and await the promise it gives.
        started = call(1, "Runtime.evaluate", {"expression": f"(async () => ({expression}))()"})
        if started.get("wasThrown"):
            raise PageScriptError(started["result"].get("description", "the script threw"))
        settled = call(2, "Runtime.awaitPromise",
                       {"promiseObjectId": started["result"]["objectId"], "returnByValue": True})
        if settled.get("wasThrown"):
            raise PageScriptError(settled["result"].get("description", "the script threw"))
        return settled["result"].get("value")

    def _inspect_once(self, work, deadline: float, sent: threading.Event):
        import urllib.request
        listing = urllib.request.urlopen(f"http://127.0.0.1:{INSPECTOR_PORT}/", timeout=2).read().decode()
        paths = re.findall(r"/socket/\d+/\d+/WebPage", listing)
        if not paths:
            raise HarnessError("the inspector lists no page yet")
        ws = _WebSocket(INSPECTOR_PORT, paths[0], timeout=max(0.5, deadline - time.monotonic()))
        try:
            targets: list[str] = []
            ws.sock.settimeout(0.5)
            try:  # the targets arrive first, unasked
                while True:
                    message = json.loads(ws.receive())
                    if message.get("method") == "Target.targetCreated":
                        info = message["params"]["targetInfo"]
                        if not info.get("isProvisional"):
                            targets.append(info["targetId"])
            except (socket.timeout, TimeoutError):
                pass
            if not targets:
                raise HarnessError("the inspector named no page target")
            target = targets[-1]
            ws.sock.settimeout(max(0.5, deadline - time.monotonic()))

            def call(ident: int, method: str, params: dict) -> dict:
                inner = json.dumps({"id": ident, "method": method, "params": params})
                ws.send(json.dumps({"id": ident, "method": "Target.sendMessageToTarget",
                                    "params": {"targetId": target, "message": inner}}))
                sent.set()
                while True:
                    message = json.loads(ws.receive())
                    if message.get("method") == "Target.targetDestroyed" and \
                            message["params"].get("targetId") == target:
                        raise HarnessError("the page went away while evaluating")
                    if message.get("method") != "Target.dispatchMessageFromTarget":
                        continue
                    reply = json.loads(message["params"]["message"])
                    if reply.get("id") != ident:
                        continue
                    if "error" in reply:
                        raise HarnessError(f"the inspector refused: {reply['error']}")
                    return reply["result"]

            return work(call)
        finally:
            ws.close()


# --------------------------------------------------------------------------
# Running tests.

_OPTIONS = argparse.Namespace(program=None)


def program() -> Path:
    """The program under test, from --program."""
    if _OPTIONS.program is None:
        raise HarnessError("no --program given")
    return Path(_OPTIONS.program)


def run(program_path: str | Path, scenario: Callable[[Harness], None], **kwargs) -> None:
    """Runs one scenario function with a fresh harness."""
    with Harness(program_path, **kwargs) as h:
        scenario(h)


def parse_options(extra: Optional[Callable[[argparse.ArgumentParser], None]] = None) -> tuple[argparse.Namespace, list[str]]:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", help="the program under test")
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    if extra:
        extra(parser)
    return parser.parse_known_args()


def main(extra_options: Optional[Callable[[argparse.ArgumentParser], None]] = None) -> None:
    """Entry point of a test file: options, the namespace, then unittest."""
    options, rest = parse_options(extra_options)
    enter_namespace(keep=options.keep, programs=[options.program] if options.program else [])
    global _OPTIONS
    _OPTIONS = options
    if options.program and not os.access(options.program, os.X_OK):
        _fatal(f"no program to test at {options.program}")
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
