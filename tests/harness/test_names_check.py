#!/usr/bin/env python3
"""Every CTest test has a name that reads the same in every build tree, and a label.

    python3 tests/harness/test_names_check.py --ctest ctest --build build
"""
import argparse
import json
import re
import subprocess
import sys

# Letters, digits and a little punctuation: no printed bytes, pointers or blanks.
READABLE = re.compile(r"[A-Za-z0-9_.:/+-]+")
# The label each layer's tests must carry, by name prefix.
LAYERS = {"host.": "unit", "host_san.": "sanitizers", "image.": "image", "e2e.": "e2e"}
# `ctest -L unit` runs the host unit tests and nothing else.
UNIT_PREFIX = "host."


def labels_of(test):
    for entry in test.get("properties", []):
        if entry.get("name") == "LABELS":
            return set(entry.get("value", []))
    return set()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ctest", default="ctest")
    parser.add_argument("--build", required=True)
    arguments = parser.parse_args()
    listing = subprocess.run([arguments.ctest, "-N", "--show-only=json-v1"], cwd=arguments.build,
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    problems = []
    for test in tests:
        name, labels = test["name"], labels_of(test)
        if not READABLE.fullmatch(name):
            problems.append(f"unreadable name: {name!r}")
        if not labels:
            problems.append(f"no label: {name}")
        for prefix, label in LAYERS.items():
            if name.startswith(prefix) and label not in labels:
                problems.append(f"{name}: label {label} missing (has {sorted(labels)})")
        if "unit" in labels and not name.startswith(UNIT_PREFIX):
            problems.append(f"{name}: label unit is for the host unit tests ({UNIT_PREFIX}*) only")
    print(f"{len(tests)} tests listed")
    if problems:
        print("FAILED:\n  - " + "\n  - ".join(problems[:40]))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
