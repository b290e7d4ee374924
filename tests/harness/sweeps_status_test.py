#!/usr/bin/env python3
"""`make sweeps` fails when a sweep fails, and passes when they all pass.

The recipe runs against a stand-in for ctest that reports the verdict asked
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
echo "1: allocation sweep (sample): a stand-in line"
echo "$VERDICT"
exit $STATUS
"""


def run_sweeps(source, build, status, verdict):
    ctest = os.path.join(build, "ctest-stand-in")
    with open(ctest, "w") as script:
        script.write(STAND_IN)
    os.chmod(ctest, os.stat(ctest).st_mode | stat.S_IXUSR)
    result = subprocess.run(["make", "-s", "--no-print-directory", "-C", source, "-o", "build",
                             "sweeps", f"BUILD={build}", f"CTEST={ctest}"],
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
    if problems:
        print("FAILED:\n" + "\n".join(problems))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
