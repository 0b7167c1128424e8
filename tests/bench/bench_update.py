#!/usr/bin/env python3
"""Update check, download and signature check of a 64 MiB archive, through
the update facility, against curl and minisign doing the same work.

    python3 tests/bench/bench_update.py --driver build/release/tests/bench/bench_update_driver \\
        [--runs 7] [--size-mib 64]

A local HTTPS server on 127.0.0.1 (a test CA made for the run) serves a
release manifest and an archive of random bytes signed with minisign. Each
run measures, alternately:

  * the facility: bench_update_driver asks for the manifest, downloads the
    archive into memory and verifies its signature (the program's own check),
  * the reference: curl fetches the manifest and the archive over one
    connection, then `minisign -V` verifies the archive.

Both are timed from spawning to exit. It prints every run, the medians and
the ratio facility / reference. A measurement, not a test: it asserts
nothing about speed.
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

VERSION_RUNNING, VERSION_OFFERED = "0.1.4", "0.1.5"
TARGET = "linux-x86_64"


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)
    if done.returncode != 0:
        sys.exit(f"bench_update: {' '.join(map(str, command))} failed ({done.returncode}): "
                 f"{done.stderr.strip()}")
    return done


def make_certificates(folder: Path) -> None:
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
         "-subj", "/CN=Tovrel benchmark CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], cwd=folder)
    (folder / "server.ext").write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    run(["openssl", "req", "-new", *key, "-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=127.0.0.1"], cwd=folder)
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "1", "-extfile", "server.ext", "-out", "server.crt"], cwd=folder)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(folder: Path, files: dict[str, bytes]) -> Server:
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"  # keep-alive: curl fetches both over one connection

        def setup(self):
            # The headers and a small body go out in two writes; without
            # this the second waits for the client's delayed ACK (~40 ms).
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            super().setup()

        def do_GET(self):
            body = files.get(self.path)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder / "server.crt", folder / "server.key")
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(commands) -> float:
    started = time.perf_counter()
    for command in commands:
        run(command)
    return time.perf_counter() - started


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="bench_update_driver")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=64)
    options = parser.parse_args()
    for tool in ("curl", "minisign", "openssl"):
        if shutil.which(tool) is None:
            sys.exit(f"bench_update: {tool} is not installed")

    scratch = Path("/dev/shm") if Path("/dev/shm").is_dir() else None
    with tempfile.TemporaryDirectory(prefix="tovrel-bench-update-", dir=scratch) as tmp:
        folder = Path(tmp)
        make_certificates(folder)
        archive = folder / "release.tar.gz"
        archive.write_bytes(os.urandom(options.size_mib * 1024 * 1024))
        run(["minisign", "-G", "-W", "-p", str(folder / "key.pub"), "-s", str(folder / "key.sec")])
        signature = folder / "release.tar.gz.minisig"
        run(["minisign", "-S", "-s", str(folder / "key.sec"), "-m", str(archive), "-x", str(signature),
             "-t", f"version:{VERSION_OFFERED} benchmark"])
        files = {"/release.tar.gz": archive.read_bytes()}
        server = serve(folder, files)
        base = f"https://127.0.0.1:{server.server_address[1]}"
        files["/latest.json"] = json.dumps({
            "version": VERSION_OFFERED,
            "platforms": {TARGET: {"url": f"{base}/release.tar.gz", "signature": signature.read_text()}},
        }).encode()
        pubkey = base64.b64encode((folder / "key.pub").read_bytes()).decode()
        ca = str(folder / "ca.crt")
        got = folder / "got"
        got.mkdir()

        facility = [[options.driver, f"{base}/latest.json", pubkey, ca, VERSION_RUNNING, TARGET]]
        reference = [
            ["curl", "-sS", "--fail", "--cacert", ca, "-o", str(got / "latest.json"), f"{base}/latest.json",
             "-o", str(got / "release.tar.gz"), f"{base}/release.tar.gz"],
            ["minisign", "-V", "-q", "-p", str(folder / "key.pub"), "-m", str(got / "release.tar.gz"),
             "-x", str(signature)],
        ]
        # The driver's answer is the archive's size once verified.
        size = run(facility[0]).stdout.strip()
        if size != str(len(files["/release.tar.gz"])):
            sys.exit(f"bench_update: the driver verified {size} bytes, expected {len(files['/release.tar.gz'])}")
        timed(reference)  # warms the page cache and the server alike

        measured = {"facility": [], "reference": []}
        for index in range(options.runs):
            order = ("facility", "reference") if index % 2 == 0 else ("reference", "facility")
            for name in order:
                seconds = timed(facility if name == "facility" else reference)
                measured[name].append(seconds)
                (got / "release.tar.gz").unlink(missing_ok=True)
            print(f"run {index + 1}: facility {measured['facility'][-1]:.3f} s, "
                  f"curl + minisign {measured['reference'][-1]:.3f} s")
        server.shutdown()

    facility_s = statistics.median(measured["facility"])
    reference_s = statistics.median(measured["reference"])
    mib = options.size_mib
    print(f"median over {options.runs} runs, {mib} MiB archive:")
    print(f"  update facility (check + download + verify): {facility_s:.3f} s ({mib / facility_s:.0f} MiB/s)")
    print(f"  curl + minisign -V:                          {reference_s:.3f} s ({mib / reference_s:.0f} MiB/s)")
    print(f"  ratio facility / reference: {facility_s / reference_s:.2f}")


if __name__ == "__main__":
    main()
