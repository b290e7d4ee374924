#!/usr/bin/env python3
"""Fails when the product library holds a writable value that the rig's
ResetProductState does not clear, so that no value leaks between tests.

A writable value is an object symbol in .bss or .data (not the read-only
.data.rel.ro). The cleared ones are the Value(...) entries of the registry."""
import argparse
import re
import subprocess
import sys

WRITABLE = re.compile(r"^\.(bss|data|tbss|tdata)(\.|$)")
READ_ONLY = re.compile(r"^\.data\.rel\.ro(\.|$)")


def writable_values(library):
    table = subprocess.run(["objdump", "-t", "-C", library], check=True,
                           capture_output=True, text=True).stdout
    names = set()
    for line in table.splitlines():
        # 00000000 g     O .bss	00000004 Name
        match = re.match(r"^[0-9a-f]+ .{7} (\S+)\t[0-9a-f]+ (.+)$", line)
        if not match or " O " not in line:
            continue
        section, name = match.groups()
        if WRITABLE.match(section) and not READ_ONLY.match(section):
            names.add(name.strip())
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--registry", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()

    with open(args.registry, encoding="utf-8") as registry:
        cleared = set(re.findall(r"\bValue\((\w+)\)", registry.read()))
    found = writable_values(args.library)
    missing = sorted(found - cleared)
    stale = sorted(cleared - found)
    for name in missing:
        print(f"{args.registry}: program-wide value {name} is not cleared between tests; "
              f"give it external linkage and add Value({name}) to ProgramValues",
              file=sys.stderr)
    for name in stale:
        print(f"{args.registry}: Value({name}) names no writable value of the product",
              file=sys.stderr)
    if missing or stale:
        return 1
    open(args.stamp, "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
