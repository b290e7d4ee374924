#!/usr/bin/env python3
"""Every sweep in full: `make sweeps`.

Runs CTest's sweep tests (the allocation, SPI-fault and power-cut sweeps of
the updater; Romdump's allocation, file-fault and volume-full sweeps, and
those of its safe-to-update check) with
ROMWRIGHT_SWEEP=full, keeps CTest's whole output in the build tree's sweeps.log, shows each sweep's
figures and the failures, and exits with CTest's status.

    python3 tests/sweep/run_sweeps.py --build build [--prefix sweep_san] [--jobs 6]
"""
import argparse
import os
import re
import subprocess
import sys

# The figures each sweep prints, CTest's verdict and what a failure prints.
SHOWN = re.compile(r"^\d+: (allocation|SPI|power-cut|file-fault|volume-full) sweep|\d+% tests passed|\(Failed\)|"
                   r"^\d+: .*(: Failure$|\[  FAILED  \])")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--prefix", default="sweep",
                        help="sweep (the optimised plain build, default) or sweep_san")
    parser.add_argument("--jobs", type=int, default=6, help="tests at once (default 6)")
    parser.add_argument("--ctest", default="ctest", help="the ctest program")
    arguments = parser.parse_args()

    log_path = os.path.join(arguments.build, "sweeps.log")
    command = [arguments.ctest, "-j", str(max(1, arguments.jobs)), "-R", f"^{arguments.prefix}\\.",
               "-V", "--timeout", "0", "--no-tests=error"]
    with open(log_path, "w") as log:
        process = subprocess.Popen(command, cwd=arguments.build, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace",
                                   env=dict(os.environ, ROMWRIGHT_SWEEP="full"))
        for line in process.stdout:
            log.write(line)
            if SHOWN.search(line):
                print(line, end="", flush=True)
        status = process.wait()
    if status != 0:
        print(f"The sweeps failed (ctest exited with {status}); the whole output is in {log_path}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
