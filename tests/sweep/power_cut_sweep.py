#!/usr/bin/env python3
"""The whole power-cut sweep: every call of every update cut at every torn length.

Runs the optimised sweep program's PowerCutSweep with ROMWRIGHT_SWEEP=full, one
process per update and shell, in parallel, and adds up the figures each
prints. CTest runs only a sample of the same test; `make sweeps` runs it in
full beside the other sweeps.

    make power-cut-sweep                    # builds build/, runs this
    python3 tests/sweep/power_cut_sweep.py --sweep-tests build/sweep_tests --jobs 6
"""
import argparse
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

CASES = [f"{shell}_{update}" for shell in ("Uefi", "Legacy")
         for update in ("OneBlock", "FiveBlocks", "SixtyFourBlocks")]
FIGURES = re.compile(
    r"power-cut sweep \((?P<mode>\w+)\): (?P<shell>\w+) shell, (?P<update>\w+), (?P<calls>\d+) calls: "
    r"(?P<cuts>\d+) cut points \((?P<erases>\d+) in erases, (?P<writes>\d+) in writes\), "
    r"(?P<recovered>\d+) recovered; (?P<second>\d+) second cuts, (?P<third>\d+) recovered by a third run")
TOTALS = ("cuts", "erases", "writes", "recovered", "second", "third")


def run_case(sweep_tests, case):
    started = time.monotonic()
    result = subprocess.run(
        [sweep_tests, f"--gtest_filter=Updates/PowerCutSweep.EveryCutIsRecoveredByTheNextRun/{case}"],
        env=dict(os.environ, ROMWRIGHT_SWEEP="full"), stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True)
    return case, result.returncode, result.stdout, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sweep-tests", required=True, help="the optimised sweep program")
    parser.add_argument("--jobs", type=int, default=6, help="processes at once (default 6)")
    arguments = parser.parse_args()

    started = time.monotonic()
    totals = dict.fromkeys(TOTALS, 0)
    failed = []
    with ThreadPoolExecutor(max_workers=max(1, arguments.jobs)) as pool:
        for case, status, output, seconds in pool.map(lambda c: run_case(arguments.sweep_tests, c),
                                                      CASES):
            found = FIGURES.search(output)
            if status != 0 or found is None:
                failed.append(case)
                print(f"{case}: FAILED after {seconds:.0f} s\n{output[-4000:]}")
                continue
            print(f"{found.group(0)}  [{seconds:.0f} s]", flush=True)
            for name in TOTALS:
                totals[name] += int(found.group(name))
    print(f"\nIn all: {totals['cuts']} cut points tried ({totals['erases']} in erases, "
          f"{totals['writes']} in writes, the rest in reads), {totals['recovered']} recovered by "
          f"the next run; {totals['second']} second cuts during a recovery, {totals['third']} "
          f"recovered by a third run. {time.monotonic() - started:.0f} s.")
    if failed:
        print("Failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
