#!/usr/bin/env python3
"""Builds and runs CTest for `make test`: one line per build step and per
finished test, at most 100 columns, and at the end a summary per label. The
exit status is the build's when it fails, else CTest's.

    python3 scripts/run_tests.py --build build --jobs 4 [-- CTEST OPTIONS]
"""
import argparse
import json
import re
import shlex
import subprocess
import sys

WIDTH = 100
# The labels in the order a reader meets the layers; any other label follows.
LABEL_ORDER = ["unit", "sanitizers", "image", "e2e", "sweep", "fuzz", "stick", "harness"]
NO_LABEL = "(no label)"

# "215/218 Test #802: e2e.ia32-uefi.returning ......   Passed   11.30 sec"
PROGRESS = re.compile(r"^\s*(\d+)/(\d+) Test\s+#(\d+): (\S+) \.*\s*(\S.*?)\s+([0-9.]+) sec\s*$")
STARTED = re.compile(r"^\s*Start\s+\d+: ")
# "[53/257] Building CXX object tests/CMakeFiles/unit_tests.dir/unit/base_text_test.cpp.o"
BUILD_STEP = re.compile(r"^(\[\d+/\d+\] )(.*)$")
# "	802 - e2e.ia32-uefi.returning (Failed)"
FAILED_ENTRY = re.compile(r"^\s*(\d+) - (\S+) \((.*)\)\s*$")


def shortened(name, room):
    """The name, its middle left out when it does not fit in room columns."""
    if len(name) <= room:
        return name
    keep = room - 3
    return name[:keep - keep // 2] + "..." + name[len(name) - keep // 2:]


def outcome(status):
    if status == "Passed":
        return "passed"
    return "skipped" if "Skipped" in status else "failed"


def progress_line(match):
    done, total, _, name, status, seconds = match.groups()
    word = status.strip("*").split(":")[0] or status
    head = f"{done.rjust(len(total))}/{total} {word:<7} {float(seconds):7.2f} s  "
    return head + shortened(name, WIDTH - len(head))


def failed_line(match):
    number, name, why = match.groups()
    head = f"  #{number} "
    tail = f" ({why})"
    return head + shortened(name, WIDTH - len(head) - len(tail)) + tail


class Summary:
    def __init__(self, labels):
        self.labels = labels  # test name -> its labels
        self.rows = {}        # label -> {"passed": n, "failed": n, "skipped": n, "seconds": s}

    def add(self, name, result, seconds):
        for label in self.labels.get(name) or [NO_LABEL]:
            row = self.rows.setdefault(label, {"passed": 0, "failed": 0, "skipped": 0, "seconds": 0.0})
            row[result] += 1
            row["seconds"] += seconds

    def lines(self):
        order = sorted(self.rows, key=lambda label: (
            LABEL_ORDER.index(label) if label in LABEL_ORDER else len(LABEL_ORDER), label))
        result = ["", "Per label (a test with two labels counts under both):"]
        for label in order:
            row = self.rows[label]
            counts = ", ".join(f"{row[key]} {key}" for key in ("passed", "failed", "skipped")
                               if row[key] or key == "passed")
            result.append(f"  {label:<12} {counts:<28} {row['seconds']:9.1f} s of test time")
        return result


def test_labels(ctest, build):
    """Every test's labels, from CTest's own list."""
    listing = subprocess.run([*ctest, "--show-only=json-v1"], cwd=build, capture_output=True,
                             text=True, check=True).stdout
    labels = {}
    for test in json.loads(listing).get("tests", []):
        labels[test["name"]] = next((entry["value"] for entry in test.get("properties", [])
                                     if entry["name"] == "LABELS"), [])
    return labels


def streamed(command, cwd, out, shorten):
    """Runs command, printing each line of its output as shorten(line) gives it; its exit status."""
    with subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", bufsize=1) as process:
        try:
            for line in process.stdout:
                line = shorten(line.rstrip("\n"))
                if line is not None:
                    print(line, file=out, flush=True)
        except KeyboardInterrupt:
            pass  # the child has the signal too; its status says how it ended
        return process.wait()


def build_step(line):
    """A build step's own line fits; the compiler's words stay as they are."""
    match = BUILD_STEP.match(line)
    if match is None or len(line) <= WIDTH:
        return line
    return match.group(1) + shortened(match.group(2), WIDTH - len(match.group(1)))


def build_all(cmake, build, jobs, out=sys.stdout):
    return streamed([*cmake, "--build", build, "-j", str(jobs)], None, out, build_step)


def run(ctest, build, jobs, extra, out=sys.stdout):
    summary = Summary(test_labels(ctest, build))
    command = [*ctest, "-j", str(jobs), "--output-on-failure", "--timeout", "900",
               "--no-label-summary", *extra]
    in_failed_list = False

    def shorten(line):
        nonlocal in_failed_list
        match = PROGRESS.match(line)
        if STARTED.match(line):
            return None
        if match:
            summary.add(match.group(4), outcome(match.group(5)), float(match.group(6)))
            return progress_line(match)
        if line.startswith("The following tests FAILED"):
            in_failed_list = True
        elif in_failed_list and FAILED_ENTRY.match(line):
            return failed_line(FAILED_ENTRY.match(line))
        return line

    status = streamed(command, build, out, shorten)
    if in_failed_list:
        print(f"Rerun one by its number N: ctest --test-dir {build} -I N,N --output-on-failure",
              file=out)
    if summary.rows:
        for line in summary.lines():
            print(line, file=out)
    return status


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--ctest", default="ctest", help=argparse.SUPPRESS)
    parser.add_argument("--cmake", default="cmake", help=argparse.SUPPRESS)
    parser.add_argument("extra", nargs="*", help="passed on to ctest after --")
    arguments = parser.parse_args(argv)
    status = build_all(shlex.split(arguments.cmake), arguments.build, arguments.jobs)
    if status != 0:
        return status
    return run(shlex.split(arguments.ctest), arguments.build, arguments.jobs, arguments.extra)


if __name__ == "__main__":
    sys.exit(main())
