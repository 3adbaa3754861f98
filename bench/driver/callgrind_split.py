#!/usr/bin/python3
"""Self instructions of a callgrind profile, by part of the program.

    callgrind_split.py CALLGRIND.OUT CELLS
    callgrind_split.py --groups CALLGRIND.OUT

The second form prints one line of raw counts by group, for scripts:
"filter=N host=N fcsview=N runtime=N loader=N total=N" (runtime: libc,
libstdc++ and the rest of the shared libraries; fcsview: the program with
what is inlined into it).

Prints one line per part, largest first: instructions, instructions per
cell, share. A part is the object file (the filter library, libc, ...),
except inside an executable, where the source file's folder tells the
reference host (host/, when linked in), fcsview (tools/fcsview/), the sheet
layer (sheet/), the writers (writers/), the benchmark driver and inlined
library code apart.
"""
import os
import re
import sys
from collections import defaultdict

NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def part_of(obj, src):
    base = os.path.basename(obj)
    if base.startswith("libfcsfilter"):
        return "filter (libfcsfilter)"
    if base.startswith("libfcshost"):
        return "reference host (libfcshost)"
    if not base.startswith("lib") and not base.startswith("ld-"):
        # the executable: by source folder
        if "/host/" in src:
            return "reference host (host/)"
        if "/tools/fcsview/" in src:
            return "fcsview (tools/fcsview/)"
        if "/sheet/" in src:
            return "sheet layer (sheet/)"
        if "/writers/" in src:
            return "writers (writers/)"
        if "/bench/" in src:
            return "bench driver (minimal host)"
        if "/fmt/" in src:
            return "fmt (inlined)"
        if "nlohmann" in src:
            return "nlohmann json (inlined)"
        if "/c++/" in src or "bits/" in src:
            return "C++ library (inlined)"
        return "executable, other"
    return re.sub(r"\.so(\.[\d.]+)?$", "", base)


def group_of(part):
    if part.startswith("filter"):
        return "filter"
    if part.startswith("reference host"):
        return "host"
    if part.startswith("ld-"):
        return "loader"
    if part.startswith("lib"):
        return "runtime"
    return "fcsview"


def main():
    grouped = len(sys.argv) == 3 and sys.argv[1] == "--groups"
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, cells = (sys.argv[2], 1) if grouped else (sys.argv[1], int(sys.argv[2]))
    names = {"ob": {}, "fl": {}}
    obj = src = ""
    skip_next = False
    costs = defaultdict(int)
    with open(path) as f:
        for line in f:
            c = line[0]
            if c.isdigit() or c in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    costs[part_of(obj, src)] += int(fields[1])
                continue
            key, _, value = line.rstrip("\n").partition("=")
            if key in ("ob", "fl", "fi", "fe"):
                table = names["ob" if key == "ob" else "fl"]
                m = NAME.match(value)
                if m:
                    if m.group(2) is not None:
                        table[m.group(1)] = m.group(2)
                    value = table.get(m.group(1), "")
                if key == "ob":
                    obj = value
                else:
                    src = value
            elif key in ("cob", "cfi", "cfl"):
                table = names["ob" if key == "cob" else "fl"]
                m = NAME.match(value)
                if m and m.group(2) is not None:
                    table[m.group(1)] = m.group(2)
            elif key == "calls":
                skip_next = True
    total = sum(costs.values())
    if grouped:
        groups = dict.fromkeys(("filter", "host", "fcsview", "runtime", "loader"), 0)
        for part, ir in costs.items():
            groups[group_of(part)] += ir
        print(" ".join(f"{k}={v}" for k, v in groups.items()) + f" total={total}")
        return
    for part, ir in sorted(costs.items(), key=lambda kv: -kv[1]):
        if ir * 1000 < total:
            continue
        print(f"    {part:32} {ir:>13,} {ir / cells:>9.1f}/cell {100 * ir / total:5.1f}%")
    print(f"    {'total':32} {total:>13,} {total / cells:>9.1f}/cell")


if __name__ == "__main__":
    main()
