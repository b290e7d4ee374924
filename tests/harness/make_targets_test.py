#!/usr/bin/env python3
"""The make targets as a user meets them: the list `make` prints, recipes that
hide no failure, and `make test`'s lines and summary (scripts/run_tests.py)
against a stand-in ctest.

    python3 tests/harness/make_targets_test.py
"""
import io
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import run_tests  # noqa: E402


def make(*arguments):
    return subprocess.run(["make", "-C", ROOT, "--no-print-directory", *arguments],
                          capture_output=True, text=True, timeout=60)


class Targets(unittest.TestCase):
    def test_make_alone_and_make_help_list_every_target_once(self):
        with open(os.path.join(ROOT, "Makefile")) as makefile:
            phony = re.search(r"^\.PHONY:(.*)$", makefile.read(), re.M).group(1).split()
        alone, help_ = make(), make("help")
        self.assertEqual((alone.returncode, help_.returncode), (0, 0), alone.stderr + help_.stderr)
        self.assertEqual(alone.stdout, help_.stdout)
        listed = [line.split()[0] for line in alone.stdout.splitlines()[1:]]
        self.assertEqual(sorted(listed), sorted(phony))
        for line in alone.stdout.splitlines():
            self.assertLessEqual(len(line), 100, line)
            self.assertRegex(line, r"^(make TARGET|  [a-z-]+ +\S)")

    def test_stick_and_sign_build_only_what_they_carry(self):
        """-n: the commands only; the one build command names the utilities, no test or fuzzer."""
        ia32, x64 = ["romwright_efi_ia32", "romdump_efi_ia32"], ["romwright_efi_x64", "romdump_efi_x64"]
        with tempfile.TemporaryDirectory() as build:
            for arguments, targets in ((["stick", "IMAGE=new.bin"], ia32),
                                       (["stick", "IMAGE=new.bin", "ARCH=X64"], x64),
                                       (["stick", "IMAGE=new.bin", "ARCH=x64", "KEY=k", "CERT=c"], x64),
                                       (["sign", "KEY=k", "CERT=c"], ia32 + x64)):
                with self.subTest(arguments=arguments):
                    result = make("-n", f"BUILD={build}", *arguments)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    builds = [line.split() for line in result.stdout.splitlines()
                              if line.startswith("cmake --build")]
                    self.assertEqual(len(builds), 1, result.stdout)
                    self.assertEqual(builds[0][builds[0].index("--target") + 1:], targets)

    def test_the_demos_file_names_reach_it_as_typed(self):
        """No character of IMAGE, FLASH or SAVE means anything to make or the shell: the refusal
        names the file as typed, and nothing ran or was built."""
        with tempfile.TemporaryDirectory() as work:
            ran = os.path.join(work, "ran")
            name = os.path.join(work, f'no $HOME $$ `touch {ran}` $(touch {ran}) "q" \'s;.bin')
            build = os.path.join(work, "build")
            for variable, option in (("IMAGE", "--image"), ("FLASH", "--flash")):
                with self.subTest(variable=variable):
                    result = make("demo", f"{variable}={name}", f"BUILD={build}")
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertTrue(result.stderr.startswith(f"demo: {option} {name}: no such file"),
                                    result.stderr)
                    self.assertFalse(os.path.exists(ran) or os.path.exists(build))

    def test_a_failure_inside_a_pipeline_fails_the_recipe(self):
        result = make("--eval", "pipeline-probe: ; @false | cat", "pipeline-probe")
        self.assertNotEqual(result.returncode, 0)

    def test_make_sweeps_takes_jobs_when_it_is_given(self):
        # Not the JOBS of a make this test runs under (make test JOBS=4 passes it on).
        alone = {name: value for name, value in os.environ.items()
                 if name not in ("JOBS", "SWEEP_JOBS", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        for given, jobs in (([], "6"), (["JOBS=3"], "3"), (["JOBS=3", "SWEEP_JOBS=2"], "2")):
            with self.subTest(given=given):
                planned = subprocess.run(["make", "-C", ROOT, "--no-print-directory", "-n", "sweeps",
                                          *given], capture_output=True, text=True, timeout=60,
                                         env=alone).stdout
                self.assertRegex(planned, rf"run_sweeps\.py .*--jobs {jobs} ")

    def test_make_fuzz_counts_its_targets_and_workers_in_words(self):
        with tempfile.TemporaryDirectory() as build:
            fuzzer = os.path.join(build, "stand_in_fuzzer")
            with open(fuzzer, "w") as out:  # what libFuzzer leaves: a worker's log
                out.write("#!/bin/sh\necho 'Done 7 runs in 1 second(s)' > fuzz-0.log\n")
            os.chmod(fuzzer, 0o755)
            ran = subprocess.run(["sh", os.path.join(ROOT, "scripts", "run-fuzzers.sh"), "--run", build,
                                  "1", "1", "stand_in_fuzzer"], capture_output=True, text=True, timeout=60)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertIn("Fuzzing 1 target for 1 s each with 1 worker ...\n", ran.stdout)
        self.assertRegex(ran.stdout, r"stand_in +1 +1 +7 ")


FAKE_CTEST = textwrap.dedent(r'''
    import json, sys
    LONG = "host.Table/FlashReadFailure.BackupStopsNamingTheBlockAndCreatesNoFile/Legacy_AtTheStartOfTheSecondLine"
    TESTS = {"host.A": ["unit"], LONG: ["unit"], "host_san.A": ["sanitizers"],
             "e2e.stick.x": ["e2e", "stick"], "odd.one": []}
    if "--show-only=json-v1" in sys.argv:
        print(json.dumps({"tests": [{"name": name, "properties": [{"name": "LABELS", "value": labels}]}
                                    for name, labels in TESTS.items()]}))
        sys.exit(0)
    print("Test project /somewhere/build")
    print("    Start 1: host.A")
    print("1/5 Test #1: host.A " + "." * 100 + "   Passed    0.50 sec")
    print("2/5 Test #2: " + LONG + " ...***Failed    1.25 sec")
    print("some output of the failing test")
    print("3/5 Test #3: host_san.A " + "." * 90 + "   Passed    2.00 sec")
    print("4/5 Test #4: e2e.stick.x " + "." * 90 + "***Timeout 300.01 sec")
    print("5/5 Test #5: odd.one " + "." * 90 + "***Skipped   0.01 sec")
    print("")
    print("60% tests passed, 2 tests failed out of 5")
    print("The following tests FAILED:")
    print("\t  2 - " + LONG + " (Failed)")
    print("\t  4 - e2e.stick.x (Timeout)")
    print("Errors while running CTest")
    sys.exit(8)
''')


class TestRun(unittest.TestCase):
    def test_lines_fit_100_columns_the_summary_counts_per_label_and_the_status_is_ctests(self):
        with tempfile.TemporaryDirectory() as folder:
            fake = os.path.join(folder, "ctest.py")
            with open(fake, "w") as out:
                out.write(FAKE_CTEST)
            printed = io.StringIO()
            status = run_tests.run([sys.executable, fake], folder, 2, [], out=printed)
        lines = printed.getvalue().splitlines()
        self.assertEqual(status, 8)
        for line in lines:
            self.assertLessEqual(len(line), 100, line)
        self.assertNotIn("    Start 1: host.A", lines)
        self.assertIn("1/5 Passed     0.50 s  host.A", lines)
        self.assertTrue(any(line.startswith("2/5 Failed") and line.endswith("Legacy_AtTheStartOfTheSecondLine")
                            for line in lines), lines)
        self.assertIn("some output of the failing test", lines)
        self.assertIn("  #4 e2e.stick.x (Timeout)", lines)
        summary = {line.split()[0]: line for line in lines[lines.index(
            "Per label (a test with two labels counts under both):") + 1:]}
        self.assertEqual(list(summary), ["unit", "sanitizers", "e2e", "stick", "(no"])
        self.assertRegex(summary["unit"], r"^  unit +1 passed, 1 failed +1\.8 s of test time$")
        self.assertRegex(summary["stick"], r"0 passed, 1 failed")
        self.assertRegex(summary["(no"], r"0 passed, 1 skipped")


class BuildFirst(unittest.TestCase):
    def test_a_failing_build_ends_the_run_with_its_status_and_its_step_lines_fit(self):
        step = "[7/257] Building CXX object tests/CMakeFiles/romwright_rig_sweep_san.dir/" + "d" * 80 + ".o"
        error = "x.cpp:1:1: error: " + "e" * 120
        with tempfile.TemporaryDirectory() as folder:
            fake = os.path.join(folder, "cmake.py")
            with open(fake, "w") as out:
                out.write(f"print({step!r}); print({error!r}); raise SystemExit(1)\n")
            printed = io.StringIO()
            status = run_tests.build_all([sys.executable, fake], folder, 2, out=printed)
        lines = printed.getvalue().splitlines()
        self.assertEqual(status, 1)
        self.assertEqual(len(lines[0]), 100)
        self.assertTrue(lines[0].startswith("[7/257] Building CXX object ") and lines[0].endswith("d.o"))
        self.assertEqual(lines[1], error, "the compiler's words are left whole")
        ran = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "run_tests.py"), "--build",
                              "/nonexistent", "--cmake", f"{sys.executable} -c 'raise SystemExit(3)'",
                              "--ctest", "false"], capture_output=True, text=True)
        self.assertEqual(ran.returncode, 3, "ctest ran after a failed build" + ran.stdout + ran.stderr)


if __name__ == "__main__":
    unittest.main()
