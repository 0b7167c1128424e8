#!/usr/bin/env python3
"""Makes the bundle's icon files from the window icon's drawing.

The drawing lives in tools/gen/draw_icon.cpp, which also makes the 32 x 32
window icon compiled into the program, so every icon comes from one picture.
This script asks it for the picture at each size it needs and writes

  icons/32x32.png  icons/128x128.png  icons/128x128@2x.png (256 x 256)
  icons/icon.ico   (16, 24, 32, 48, 64 as bitmaps; 256 as PNG)
  icons/icon.icns  (PNG entries from 16 to 1024)

The files are committed; run this again only when the drawing changes:

  tools/gen/make_icons.py [--draw-icon BIN] [--out DIR]

Without --draw-icon it compiles draw_icon.cpp with the C++ compiler ($CXX or
c++) into a temporary folder.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
GEN = ROOT / "tools" / "gen"

PNG_FILES = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]
ICO_BITMAP_SIZES = [16, 24, 32, 48, 64]
ICO_PNG_SIZES = [256]
# ICNS element types holding PNG data, and their pixel sizes.
ICNS_ENTRIES = [
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64),
    (b"ic07", 128), (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024),
    (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512),
]


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode_png(size, rgba):
    """An 8-bit RGBA, non-interlaced PNG; every row with filter 0."""
    if len(rgba) != size * size * 4:
        raise ValueError("pixel data does not match the size")
    stride = size * 4
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def ico_bitmap(size, rgba):
    """A 32-bit ICO bitmap: BITMAPINFOHEADER (double height for the mask),
    BGRA rows from the bottom, then the 1-bit AND mask (all opaque: the
    alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            i = (y * size + x) * 4
            r, g, b, a = rgba[i:i + 4]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    return header + b"".join(rows) + b"\x00" * (mask_stride * size)


def encode_ico(images):
    """images: list of (size, data), data a bitmap or PNG for that size."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def encode_icns(entries):
    """entries: list of (type, PNG bytes)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def build_draw_icon(workdir):
    compiler = os.environ.get("CXX", "c++")
    exe = Path(workdir) / "draw_icon"
    subprocess.run([compiler, "-std=c++20", "-O2", "-I", str(GEN), str(GEN / "draw_icon.cpp"),
                    "-o", str(exe)], check=True)
    return exe


def draw(draw_icon, size, workdir):
    out = Path(workdir) / f"icon-{size}.rgba"
    subprocess.run([str(draw_icon), "--rgba", str(size), str(out)], check=True)
    data = out.read_bytes()
    if len(data) != size * size * 4:
        raise RuntimeError(f"draw_icon gave {len(data)} bytes for {size} x {size}")
    return data


def make_icons(draw_icon, out_dir, workdir):
    sizes = sorted({s for _, s in PNG_FILES} | set(ICO_BITMAP_SIZES) | set(ICO_PNG_SIZES) |
                   {s for _, s in ICNS_ENTRIES})
    pixels = {s: draw(draw_icon, s, workdir) for s in sizes}
    pngs = {s: encode_png(s, pixels[s]) for s in sizes}

    out_dir.mkdir(parents=True, exist_ok=True)
    files = {name: pngs[size] for name, size in PNG_FILES}
    files["icon.ico"] = encode_ico([(s, ico_bitmap(s, pixels[s])) for s in ICO_BITMAP_SIZES] +
                                   [(s, pngs[s]) for s in ICO_PNG_SIZES])
    files["icon.icns"] = encode_icns([(kind, pngs[s]) for kind, s in ICNS_ENTRIES])
    for name, data in files.items():
        (out_dir / name).write_bytes(data)
    return sorted(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--draw-icon", type=Path, help="a built draw_icon program")
    parser.add_argument("--out", type=Path, default=ROOT / "icons", help="folder for the icon files")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tovrel-icons-") as workdir:
        draw_icon = args.draw_icon or build_draw_icon(workdir)
        for name in make_icons(draw_icon, args.out, workdir):
            print(args.out / name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
