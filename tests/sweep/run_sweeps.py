#!/usr/bin/env python3
"""Every sweep in full: `make sweeps`, or some of them: `make power-cut-sweep`.

Runs CTest's sweep tests (the allocation, SPI-fault and power-cut sweeps of
the updater; Romdump's allocation, file-fault and volume-full sweeps, and
those of its safe-to-update check) with ROMWRIGHT_SWEEP=full, in parallel,
keeps CTest's whole output in the build tree's sweeps.log, shows each sweep's
figures and the failures, adds up the power-cut sweep's figures, and exits
with CTest's status. The cases are the sweep program's own tests, as CTest
lists them; --only picks those whose names match.

    python3 tests/sweep/run_sweeps.py --build build [--prefix sweep_san] [--jobs 6]
    python3 tests/sweep/run_sweeps.py --build build --only PowerCutSweep
"""
import argparse
import os
import re
import subprocess
import sys
import time

# The figures each sweep prints, CTest's verdict and what a failure prints.
SHOWN = re.compile(r"^\d+: (allocation|SPI|power-cut|file-fault|volume-full) sweep|\d+% tests passed|\(Failed\)|"
                   r"^\d+: .*(: Failure$|\[  FAILED  \])")
POWER_CUT = re.compile(
    r"power-cut sweep \((?P<mode>\w+)\): (?P<shell>\w+) shell, (?P<update>\w+), (?P<calls>\d+) calls: "
    r"(?P<cuts>\d+) cut points \((?P<erases>\d+) in erases, (?P<writes>\d+) in writes\), "
    r"(?P<recovered>\d+) recovered; (?P<second>\d+) second cuts, (?P<third>\d+) recovered by a third run")
POWER_CUT_TOTALS = ("cuts", "erases", "writes", "recovered", "second", "third")


def power_cut_summary(totals, seconds):
    return (f"In all: {totals['cuts']} cut points tried ({totals['erases']} in erases, "
            f"{totals['writes']} in writes, the rest in reads), {totals['recovered']} recovered by "
            f"the next run; {totals['second']} second cuts during a recovery, {totals['third']} "
            f"recovered by a third run. {seconds:.0f} s.")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--prefix", default="sweep",
                        help="sweep (the optimised plain build, default) or sweep_san")
    parser.add_argument("--only", default="",
                        help="only the sweep tests whose names match this pattern (CTest's -R)")
    parser.add_argument("--jobs", type=int, default=6, help="tests at once (default 6)")
    parser.add_argument("--ctest", default="ctest", help="the ctest program")
    arguments = parser.parse_args()

    started = time.monotonic()
    log_path = os.path.join(arguments.build, "sweeps.log")
    pattern = f"^{arguments.prefix}\\..*{arguments.only}" if arguments.only else f"^{arguments.prefix}\\."
    command = [arguments.ctest, "-j", str(max(1, arguments.jobs)), "-R", pattern,
               "-V", "--timeout", "0", "--no-tests=error"]
    totals = dict.fromkeys(POWER_CUT_TOTALS, 0)
    power_cuts = 0
    with open(log_path, "w") as log:
        process = subprocess.Popen(command, cwd=arguments.build, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, errors="replace",
                                   env=dict(os.environ, ROMWRIGHT_SWEEP="full"))
        for line in process.stdout:
            log.write(line)
            if SHOWN.search(line):
                print(line, end="", flush=True)
            found = POWER_CUT.search(line)
            if found:
                power_cuts += 1
                for name in POWER_CUT_TOTALS:
                    totals[name] += int(found.group(name))
        status = process.wait()
    if power_cuts:
        print("\n" + power_cut_summary(totals, time.monotonic() - started))
    if status != 0:
        print(f"The sweeps failed (ctest exited with {status}); the whole output is in {log_path}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
