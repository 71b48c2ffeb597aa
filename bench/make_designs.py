#!/usr/bin/env python3
"""Writes the benchmark designs into bench/designs (or the folder given): full-bed (24 x 15 in)
pages in SVG, one user unit a point. Pictures are grey PNGs embedded as data URIs, made here from
fixed formulas so that every run gives the same files.

  grey_sheet.svg  stamps with text, a 50 % grey disc, a 20 % grey star and a picture, in a fence
  photo.svg       a full-bed grey photograph inside a fence half an inch in
  no_fence.svg    the same photograph with 5,000 open strokes and no closed outline
"""
import base64
import math
import os
import struct
import sys
import zlib

W_PT, H_PT = 24 * 72, 15 * 72


def png_grey(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        rows.extend(pixel(x, y) for x in range(width))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))
    return "data:image/png;base64," + base64.b64encode(data).decode()


def photo_pixel(width, height):
    # Soft blobs and waves: a photograph's smooth tones, with some light and dark areas.
    def pixel(x, y):
        u, v = x / width, y / height
        t = (0.5 + 0.25 * math.sin(7.0 * u + 2.0 * math.cos(5.0 * v))
             + 0.2 * math.cos(11.0 * v - 3.0 * u) * math.sin(3.0 * u * v + 1.0)
             - 0.35 * math.exp(-((u - 0.3) ** 2 + (v - 0.6) ** 2) * 30.0)
             + 0.35 * math.exp(-((u - 0.75) ** 2 + (v - 0.3) ** 2) * 40.0))
        return max(0, min(255, int(t * 255)))
    return pixel


def star(cx, cy, outer, inner, points=5):
    coords = []
    for k in range(2 * points):
        r = outer if k % 2 == 0 else inner
        a = math.pi * k / points - math.pi / 2
        coords.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return "M " + " L ".join(coords) + " Z"


def header(comment):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<!-- {comment} -->\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="24in" height="15in" '
            f'viewBox="0 0 {W_PT} {H_PT}">\n')


def fence(inset):
    return (f'  <rect x="{inset}" y="{inset}" width="{W_PT - 2 * inset}" height="{H_PT - 2 * inset}" '
            f'fill="none" stroke="#0000ff" stroke-width="0.5"/>\n')


def grey_sheet():
    out = [header("Full-bed stamp sheet: text, a 50 % grey disc, a 20 % grey star and a picture, "
                  "inside a fence one inch in."), fence(72)]
    out.append('  <circle cx="400" cy="540" r="250" fill="#808080"/>\n')
    out.append(f'  <path fill="#cccccc" d="{star(1000, 540, 260, 110)}"/>\n')
    pic = png_grey(240, 180, photo_pixel(240, 180))
    out.append(f'  <image x="1260" y="140" width="360" height="270" href="{pic}"/>\n')
    out.append('  <g fill="#000000">\n')
    for row in range(6):
        y = 700 + row * 48
        out.append(f'    <text x="1260" y="{y}" font-family="sans-serif" font-size="30" '
                   f'font-weight="bold">QUARRIX {row + 1}</text>\n')
    for row in range(3):
        y = 880 + row * 40
        out.append(f'    <text x="180" y="{y}" font-family="serif" font-size="26">'
                   f'Received with thanks, goods in, bay {row + 1}</text>\n')
    out.append('    <path fill-rule="evenodd" d="M 1240 640 H 1640 V 1000 H 1240 Z '
               'M 1248 648 V 992 H 1632 V 648 Z"/>\n')
    out.append('  </g>\n</svg>\n')
    return "".join(out)


def photo():
    pic = png_grey(480, 300, photo_pixel(480, 300))
    return "".join([header("Full-bed grey photograph inside a fence half an inch in."), fence(36),
                    f'  <image x="0" y="0" width="{W_PT}" height="{H_PT}" '
                    f'preserveAspectRatio="none" href="{pic}"/>\n</svg>\n'])


def no_fence():
    pic = png_grey(480, 300, photo_pixel(480, 300))
    out = [header("Full-bed grey photograph with 5,000 open strokes and no closed outline."),
           f'  <image x="0" y="0" width="{W_PT}" height="{H_PT}" preserveAspectRatio="none" '
           f'href="{pic}"/>\n', '  <g fill="none" stroke="#000000" stroke-width="1">\n']
    seed = 12345
    for _ in range(5000):
        pts = []
        for _ in range(3):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            pts.append((seed >> 8) % (W_PT * 10) / 10.0)
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            pts.append((seed >> 8) % (H_PT * 10) / 10.0)
        x0, y0 = pts[0], pts[1]
        out.append(f'    <path d="M {x0} {y0} L {x0 + (pts[2] - x0) * 0.05:.1f} '
                   f'{y0 + (pts[3] - y0) * 0.05:.1f} L {x0 + (pts[4] - x0) * 0.05:.1f} '
                   f'{y0 + (pts[5] - y0) * 0.05:.1f}"/>\n')
    out.append('  </g>\n</svg>\n')
    return "".join(out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "designs")
    os.makedirs(folder, exist_ok=True)
    for name, make in (("grey_sheet.svg", grey_sheet), ("photo.svg", photo), ("no_fence.svg", no_fence)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(make())


if __name__ == "__main__":
    main()
