#!/usr/bin/env python3
"""Reads an X window dump (xwd) and prints its size and how many distinct colours it holds
("1280x800 312"); each further
argument RRGGBB is a colour that must appear in it (exit status 1 names the missing ones). With
OT_SCREENSHOT_PNG set, the dump is also written there as a PNG for a person to look at."""
import os, struct, sys, zlib

data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header_size, width, height, byte_order, bpp, bpl = h[0], h[4], h[5], h[7], h[11], h[12]
masks, ncolors = h[14:17], h[19]
pixels = data[header_size + 12 * ncolors:]
if bpp not in (24, 32):
    sys.exit("unsupported xwd: %d bits per pixel" % bpp)
step = bpp // 8
shifts = [(m & -m).bit_length() - 1 for m in masks]
order = "little" if byte_order == 0 else "big"
colours = set()
rows = []
for y in range(height):
    row = pixels[y * bpl:y * bpl + width * step]
    rgb = bytearray()
    for x in range(0, len(row), step):
        v = int.from_bytes(row[x:x + step], order)
        pixel = tuple((v & m) >> s for m, s in zip(masks, shifts))
        colours.add(pixel)
        rgb += bytes(pixel)
    rows.append(b"\0" + bytes(rgb))
print("%dx%d %d" % (width, height, len(colours)))
missing = [c for c in sys.argv[2:] if tuple(bytes.fromhex(c)) not in colours]
if os.environ.get("OT_SCREENSHOT_PNG"):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
    open(os.environ["OT_SCREENSHOT_PNG"], "wb").write(png)
if missing:
    sys.exit("colours missing from the screenshot: " + " ".join(missing))
