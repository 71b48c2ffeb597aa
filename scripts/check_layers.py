#!/usr/bin/env python3
"""Refuses an include that runs up a layer, and the process-wide port map on the print path.

Layers, lowest first; a file may include its own layer and the layers below it:

  host      the emulated platform
  settings  the settings record, profile, presets, EXTDEVICEMODE's work, capabilities
  ui        the setup dialog, the about box, and the prompting entry points
  device    the device record and what every driver module shares: the band, the job stream,
            the page geometry, the exported interface (driver/entry_points.h) and the modules'
            record types (<module>/*_types.h), which the record holds by value
  render    pens, brushes, blits, spans, text, pictures
  vector    capture, the vector store, ordering, HP-GL/2
  raster    stamp processing, band output, row transfer
  entry     the driver's entry points ENABLE, DISABLE, CONTROL and the export table
  gdi       the graphics interface: only the exported interface and host types
  document  document input (beside gdi: neither includes the other)
  print     the print call
  app       the command

Usage: check_layers.py [--root DIR] [--pretend FILE:HEADER ...]
--pretend adds an include that is not in the tree, so that a test can show a wrong one is refused.
"""
import argparse
import fnmatch
import os
import re
import sys

LAYERS = [
    ("host", ["host/*"]),
    ("settings", ["settings/*"]),
    ("ui", ["ui/*"]),
    ("device", ["driver/pdevice.h", "driver/band.*", "driver/jobstream.*", "driver/enable.h",
                "driver/geometry.cpp", "driver/entry_points.h", "driver/export.h",
                "driver/gdiinfo.h", "render/*_types.h", "vector/*_types.h", "raster/*_types.h"]),
    ("render", ["render/*"]),
    ("vector", ["vector/*"]),
    ("raster", ["raster/*"]),
    ("entry", ["driver/*"]),
    ("gdi", ["gdi/*"]),
    ("document", ["document/*"]),
    ("print", ["print/*"]),
    ("app", ["app/*"]),
]
RANK = {name: i for i, (name, _) in enumerate(LAYERS)}
# Siblings: same height, neither may include the other.
RANK["document"] = RANK["gdi"]
# What the graphics interface may see of the driver: the exported interface and the records that
# cross it.
GDI_MAY_INCLUDE = ["host/*", "driver/entry_points.h", "driver/export.h", "driver/gdiinfo.h",
                   "settings/devmode.h", "settings/devcaps.h", "settings/extdevicemode.h",
                   "ui/prompt.h", "ui/setup_dialog.h"]
# The print path hands each job its destination; the process-wide port map is for tests only.
NO_PORT_MAP = ["gdi/*", "document/*", "print/*", "app/*"]
SOURCE_DIRS = ["host", "settings", "ui", "driver", "render", "vector", "raster", "gdi", "document",
               "print", "app"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    for name, patterns in LAYERS:
        if any(fnmatch.fnmatch(path, p) for p in patterns):
            return name
    return None


def check(root, pretend):
    includes = []  # (file, header)
    port_map = []
    for d in SOURCE_DIRS:
        folder = os.path.join(root, d)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = d + "/" + name
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            includes += [(rel, h) for h in INCLUDE.findall(text)]
            if any(fnmatch.fnmatch(rel, p) for p in NO_PORT_MAP) and re.search(r"\bConnectPort\b",
                                                                                 text):
                port_map.append(rel)
    for item in pretend:
        file, _, header = item.partition(":")
        includes.append((file, header))

    errors = []
    for file, header in includes:
        src, dst = layer_of(file), layer_of(header)
        if src is None or dst is None or src == dst:
            continue
        if src == "gdi":
            if not any(fnmatch.fnmatch(header, p) for p in GDI_MAY_INCLUDE):
                errors.append(f"{file} includes {header}: gdi/ sees only the exported interface "
                              "and host types")
            continue
        if RANK[dst] >= RANK[src]:
            errors.append(f"{file} includes {header}: {src} sits below {dst}")
    for file in port_map:
        errors.append(f"{file} uses ConnectPort: the print path gives each job its destination")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--pretend", action="append", default=[])
    args = parser.parse_args()
    errors = check(os.path.abspath(args.root), args.pretend)
    for e in errors:
        print("layers: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
