"""Instruction counts from callgrind, split into the product's and the rig's.

A run is counted with --compress-strings=no --compress-pos=no, so that the
output names every file and function in full; each function's own cost
(its instructions, not its callees') goes to the source file it was compiled
from. Code from the source tree outside its rig and test folders is the
product's; everything else (the host rig, the C and C++ libraries, the
loader) is the rig's.
"""
import os
import subprocess
from collections import defaultdict

RIG_FOLDERS = ("rig", "tests")


def count(command, output, collect=None):
    """Runs command under callgrind and writes its profile to output."""
    arguments = ["valgrind", "--tool=callgrind", "--compress-strings=no", "--compress-pos=no",
                 f"--callgrind-out-file={output}"]
    if collect:
        arguments.append(f"--toggle-collect={collect}")
    subprocess.run(arguments + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return output


def own_costs(path):
    """{(source file, function): instructions} and the profile's total."""
    costs = defaultdict(int)
    source = function = None
    after_call = False
    total = None
    with open(path, encoding="utf-8", errors="replace") as profile:
        for line in profile:
            if line.startswith("fl="):
                source = line[3:].strip()
            elif line.startswith("fn="):
                function = line[3:].strip()
            elif line.startswith("calls="):
                after_call = True  # the next cost line is the callee's, inclusive
            elif line.startswith("summary:"):
                total = int(line.split()[1])
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_call:
                    after_call = False
                    continue
                fields = line.split()
                if len(fields) >= 2 and function is not None:
                    costs[(source, function)] += int(fields[1])
    if total is not None and total != sum(costs.values()):
        raise ValueError(f"{path}: own costs add up to {sum(costs.values())}, not {total}")
    return costs


def is_product(source_file, tree):
    if not source_file or not os.path.isabs(source_file):
        return False
    relative = os.path.relpath(source_file, tree)
    if relative.startswith(".." + os.sep):
        return False
    return os.sep in relative and relative.split(os.sep, 1)[0] not in RIG_FOLDERS


def split(costs, tree):
    """{"product": n, "rig": n, "product:<function>": n, ...}."""
    figures = defaultdict(int)
    for (source, function), instructions in costs.items():
        side = "product" if is_product(source, tree) else "rig"
        figures[side] += instructions
        if side == "product":
            name = function.replace("(anonymous namespace)::", "").split("(", 1)[0]
            figures["product:" + name] += instructions
    return figures
