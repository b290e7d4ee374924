#!/usr/bin/env python3
"""`make sweeps` fails when a sweep fails, and passes when they all pass;
`make power-cut-sweep` runs only the power-cut sweep and adds up its figures.

The recipes run against a stand-in for ctest that reports the verdict asked
for, in a scratch build folder, with the build step taken as done (make -o
build): nothing is built and nothing boots.

    python3 tests/harness/sweeps_status_test.py --source .
"""
import argparse
import os
import stat
import subprocess
import sys
import tempfile

STAND_IN = """#!/bin/sh
echo "ctest $*" >> "$0.calls"
echo "1: allocation sweep (sample): a stand-in line"
for shell in Uefi Legacy; do
  echo "2: power-cut sweep (full): $shell shell, OneBlock, 2050 calls: 8200 cut points (4 in erases, \
4 in writes), 8200 recovered; 16 second cuts, 16 recovered by a third run"
done
echo "$VERDICT"
exit $STATUS
"""
POWER_CUT_TOTALS = ("In all: 16400 cut points tried (8 in erases, 8 in writes, the rest in reads), "
                    "16400 recovered by the next run; 32 second cuts during a recovery, 32 recovered "
                    "by a third run.")


def run_sweeps(source, build, status, verdict, target="sweeps"):
    ctest = os.path.join(build, "ctest-stand-in")
    with open(ctest, "w") as script:
        script.write(STAND_IN)
    os.chmod(ctest, os.stat(ctest).st_mode | stat.S_IXUSR)
    result = subprocess.run(["make", "-s", "--no-print-directory", "-C", source, "-o", "build",
                             target, f"BUILD={build}", f"CTEST={ctest}"],
                            env=dict(os.environ, STATUS=str(status), VERDICT=verdict),
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    arguments = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as build:
        status, output = run_sweeps(arguments.source, build, 8, "50% tests passed, 1 tests failed out of 2")
        if status == 0:
            problems.append(f"a failing sweep left make sweeps with status 0:\n{output}")
        if "1 tests failed" not in output:
            problems.append(f"make sweeps hid the verdict of a failing sweep:\n{output}")
        status, output = run_sweeps(arguments.source, build, 0, "100% tests passed, 0 tests failed out of 2")
        if status != 0:
            problems.append(f"passing sweeps made make sweeps fail ({status}):\n{output}")
        if not os.path.exists(os.path.join(build, "sweeps.log")):
            problems.append("no sweeps.log in the build folder")
        os.remove(os.path.join(build, "ctest-stand-in.calls"))
        status, output = run_sweeps(arguments.source, build, 0, "100% tests passed", "power-cut-sweep")
        with open(os.path.join(build, "ctest-stand-in.calls")) as calls:
            called = calls.read()
        if status != 0 or POWER_CUT_TOTALS not in output:
            problems.append(f"make power-cut-sweep did not add up the figures ({status}):\n{output}")
        if "-R ^sweep\\..*PowerCutSweep " not in called:
            problems.append(f"make power-cut-sweep ran more than the power-cut sweep: {called}")
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
