#!/usr/bin/env python3
"""Refuses a library that needs a symbol only a library above it defines.

Usage: check_links.py LIB.a ... (lowest layer first). Symbols that no listed library defines
(the C and C++ runtimes, system libraries) are not judged.
"""
import os
import subprocess
import sys


def symbols(lib, *flags):
    out = subprocess.run(["nm", "-g", "-P", *flags, lib], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # "member.o:" headers and blank lines carry no symbol
        if len(parts) >= 2 and not parts[0].endswith(":"):
            names.add(parts[0])
    return names


def main(libs):
    defined_by = {}
    for rank, lib in enumerate(libs):
        for name in symbols(lib, "--defined-only"):
            defined_by.setdefault(name, rank)
    errors = []
    for rank, lib in enumerate(libs):
        for name in sorted(symbols(lib, "--undefined-only")):
            owner = defined_by.get(name)
            if owner is not None and owner > rank:
                pretty = subprocess.run(["c++filt", name], capture_output=True,
                                        text=True).stdout.strip()
                errors.append(f"{os.path.basename(lib)} needs {pretty} from "
                              f"{os.path.basename(libs[owner])}, a layer above it")
    for e in errors:
        print("layers: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
