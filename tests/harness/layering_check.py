#!/usr/bin/env python3
"""Every #include of the product goes down its layers, as docs/development.md states them:

    firmware < base < print < strings < shell < flash < {app, dump}

A file may include its own folder and any folder below it; app/ and dump/ never include each other,
and no product folder includes rig/ or tests/ or a standard header. The check first tries its rule
on a table of arrows, so that a rule that lets everything through fails too.

    python3 tests/harness/layering_check.py
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Each product folder's layer; a catalogue belongs to its utility's folder.
LAYERS = {"firmware": 0, "base": 1, "print": 2, "strings": 3, "shell": 4, "flash": 5,
          "app": 6, "dump": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def arrow_fault(source, bracket, included):
    """What is wrong with SOURCE (a path from the root) including INCLUDED, or None."""
    folder = source.split("/")[0]
    if bracket == "<":
        return f"{source}: includes <{included}>, a header from outside the tree"
    target = included.split("/")[0]
    if target not in LAYERS:
        return f"{source}: includes {included}, outside the product"
    if target != folder and LAYERS[target] >= LAYERS[folder]:
        return f"{source}: includes {included}, against the layers ({folder} over {target})"
    return None


# An include line of a file, and whether the rule must refuse it.
CASES = [
    ("base/text.cpp", '"firmware/efi_types.h"', False),
    ("base/text.cpp", '"base/memory.h"', False),
    ("app/catalogue/message_catalogue.cpp", '"app/catalogue/message_texts.h"', False),
    ("dump/catalogue/dump_catalogue.cpp", '"strings/shared_texts.h"', False),
    ("dump/board_check.cpp", '"flash/block_walk.h"', False),
    ("firmware/efi_globals.cpp", '"base/memory.h"', True),
    ("print/print.cpp", '"strings/message.h"', True),
    ("flash/flash_access.cpp", '"app/program_state.h"', True),
    ("app/update_run.cpp", '"dump/dump_state.h"', True),
    ("dump/backup_run.cpp", '"app/catalogue/message_catalogue.h"', True),
    ("shell/file_open.cpp", '"rig/host/host_firmware.h"', True),
    ("strings/message.cpp", '"tests/texts/expected_texts.h"', True),
    ("base/memory.cpp", "<string.h>", True),
]


def include_lines(path):
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


def product_files():
    for folder in sorted(LAYERS):
        for directory, _, names in sorted(os.walk(os.path.join(ROOT, folder))):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(directory, name), ROOT)


def main():
    problems = []
    for source, line, refused in CASES:
        bracket, included = line[0], line[1:-1]
        if (arrow_fault(source, bracket, included) is not None) != refused:
            problems.append(f"the rule {'lets' if refused else 'refuses'} {source} -> {line}")
    arrows = 0
    for source in product_files():
        for number, bracket, included in include_lines(os.path.join(ROOT, source)):
            arrows += 1
            fault = arrow_fault(source.replace(os.sep, "/"), bracket, included)
            if fault:
                problems.append(fault.replace(f"{source}:", f"{source}:{number}:", 1))
    print(f"{arrows} include lines in the product")
    if problems or arrows == 0:
        print("FAILED:\n  - " + "\n  - ".join(problems or ["no include line found"]))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
