#!/usr/bin/env python3
"""End-to-end scenarios: the real Romwright image on the emulated board.

Each scenario is one boot. Every invocation of the utility that returns is
batched into the "returning" boot; each successful update ends its own boot
with a power-off. Run one with

    python3 tests/e2e/scenarios.py --build build --configuration ia32-uefi --scenario returning

Configurations: ia32-uefi and ia32-legacy (the stand-in shell, UEFI-shell and
older-shell way), x64-shell (OVMF's own UEFI shell), x64-legacy and x64-uefi
(the stand-in shell on x64).
"""
import argparse
import os
import shutil
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rig", "board"))

import selftest  # noqa: E402
from harness import catalogue, flash_file  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import (CONFIGURATIONS, LoadDriver, Run, Segment, SetLanguage,  # noqa: E402
                             ShellMode, run_session, serial_form, set_aside_logs)

EFI_SUCCESS = 0
EFI_INVALID_PARAMETER = 0x80000002
EFI_UNSUPPORTED = 0x80000003
EFI_DEVICE_ERROR = 0x80000007
EFI_VOLUME_CORRUPTED = 0x8000000A
NO_SHELL_ARGUMENTS = 0xFFFFFFFF

BLOCK = flash_file.BLOCK_SIZE
TOP = flash_file.TOP_BLOCK
SHORT = r"fs0:\images\short.bin"
LONG = r"fs0:\images\long.bin"
EQUAL = r"fs0:\images\equal.bin"
MISSING = r"fs0:\images\missing.bin"
DIRECTORY = r"fs0:\images"
IMAGE = r"fs0:\new.bin"
# Paths of 255 and 256 code units to existing (one-byte) files.
LONG_DIRECTORY = "d" * 120
PATH_255 = "fs0:\\" + LONG_DIRECTORY + "\\" + "e" * 129
PATH_256 = "fs0:\\" + LONG_DIRECTORY + "\\" + "f" * 130


# ---------------------------------------------------------------- checks --

class Checks:
    def __init__(self, session):
        self.session = session
        self.failures = []

    def true(self, condition, what):
        if not condition:
            self.failures.append(what)

    def equal(self, actual, expected, what):
        if actual == expected:
            return
        if isinstance(actual, bytes) or isinstance(expected, bytes):
            def size(data):
                return "no file" if data is None else f"{len(data)} bytes"
            first = next((i for i, (a, b) in enumerate(zip(actual or b"", expected or b"")) if a != b),
                         None)
            self.failures.append(f"{what}: {size(actual)}, expected {size(expected)}"
                                 + ("" if first is None else f", first difference at offset {first:#x}"))
            return
        self.failures.append(f"{what}:\n    expected {expected!r}\n    actual   {actual!r}")

    def run(self, label, expected_text, status32):
        """Console text and exit status of one run; status32 None: powered off."""
        run = self.session.runs.get(label)
        if run is None:
            self.failures.append(f"{label}: the run never started")
            return
        if self.session.exact:
            self.equal(run.text, expected_text, f"{label}: console text")
        self.equal(run.serial, serial_form(expected_text), f"{label}: serial console text")
        if status32 is None:
            self.equal(run.status, None, f"{label}: exit status (the run should not return)")
            self.true(self.session.boot.powered_off, f"{label}: the board did not power off")
            # The countdown: five waits of a second each (the board shortens them).
            self.equal(self.session.report.long_stalls, (5, 5_000_000), f"{label}: the countdown's waits")
            self.equal(self.session.order[-1:], [label], f"{label}: the last run of the boot")
        else:
            self.equal(run.status, self.session.expected_status(status32), f"{label}: exit status")

    def no_countdown(self):
        """No run of the segment counted down to a power-off (each returned)."""
        self.equal(self.session.report.long_stalls, (0, 0), "long waits (a countdown)")

    def counters(self, operation, **expected):
        actual = self.session.report.counters[operation]
        for name, value in expected.items():
            self.equal(actual[name], value, f"{operation} {name}")

    def untouched_top_block(self):
        for operation in flash_file.OPERATIONS:
            self.counters(operation, top_block_touches=0)
        self.equal(block(self.session.part_after, TOP), block(self.session.part_before, TOP),
                   "top block contents")

    def flash_equals_image_outside_top(self, image):
        after = self.session.part_after
        differing = [i for i in range(TOP) if block(after, i) != block(image, i)]
        self.equal(differing, [], "blocks where the flash differs from the image")


def english_and_french(build, arch):
    """The updater's texts in English and French (the same on either architecture)."""
    return catalogue.Texts("en-US"), catalogue.Texts("fr-FR")


def reading(texts, path):
    return texts.banner() + texts("READING_FILE", path)


def updated(texts, dots):
    return texts("UPDATING_FIRMWARE") + "." * dots + catalogue.BREAK + texts("UPDATE_SUCCESSFUL") + "".join(
        texts("SHUTDOWN_COUNTDOWN", seconds) for seconds in (5, 4, 3, 2, 1))


# ---------------------------------------------------------------- pieces --

@dataclass
class Piece:
    """One scenario's share of a boot: its runs, the flash it starts from, its checks.

    Several pieces share one boot when none of them ends it: each after the
    first starts with a Segment step, so the host writes its part and setup
    while the shell waits, and its checks see its own flash and counters.
    """
    label: str
    steps: list                  # after the flash driver is loaded
    part: bytes
    check: object                # check(session) -> Checks, on the piece's own segment
    setup: flash_file.BoardSetup = None
    files: dict = field(default_factory=dict)
    before_driver: list = field(default_factory=list)  # runs before the driver loads
    drives: list = field(default_factory=list)         # further disks, fs1: and on


def run_pieces(configuration, build, workdir, pieces):
    """One boot for every piece in turn; returns (session, checks of them all)."""
    _, shell = CONFIGURATIONS[configuration]
    steps = [step for piece in pieces for step in piece.before_driver] + [LoadDriver()]
    files = {}
    for index, piece in enumerate(pieces):
        if index:
            steps.append(Segment(piece.label, piece.part, piece.setup))
            if shell != "real":
                steps.append(ShellMode(shell))
        steps += piece.steps
        for name, content in piece.files.items():
            if files.setdefault(name, content) != content:
                raise ValueError(f"{piece.label}: {name} is another piece's file")
    session = run_session(configuration, build, workdir, steps, pieces[0].part,
                          setup=pieces[0].setup, files=files,
                          drives=[drive for piece in pieces for drive in piece.drives])
    checks = Checks(session)
    for index, piece in enumerate(pieces):
        segment = piece.label if index else ""
        if segment not in session.segments:
            checks.failures.append(f"{piece.label}: the boot never got to it")
            continue
        found = piece.check(session.segment(segment)).failures
        checks.failures += [f"{piece.label}: {failure}" for failure in found] if len(pieces) > 1 else found
    return session, checks


def run_piece(make_piece):
    """A scenario of one piece, booted alone."""
    def scenario(configuration, build, workdir):
        return run_pieces(configuration, build, workdir, [make_piece(configuration, build, workdir)])
    scenario.__doc__ = make_piece.__doc__
    return scenario


# ------------------------------------------------------------- scenarios --

def returning_piece(configuration, build, workdir):
    """Every invocation of the updater that returns."""
    arch, shell = CONFIGURATIONS[configuration]
    en, fr = english_and_french(build, arch)
    part = current_firmware()
    equal = change_blocks(part, [TOP])  # differs from the flash in the top block only
    files = {
        "images/short.bin": equal[:-1],
        "images/long.bin": equal + b"\x00",
        "images/equal.bin": equal,
        LONG_DIRECTORY + "/" + "e" * 129: b"x",
        LONG_DIRECTORY + "/" + "f" * 130: b"x",
    }
    cases = [  # label, arguments, expected console text, status
        ("no-argument", [], en.usage(), EFI_INVALID_PARAMETER),
        ("help-h", ["-h"], en.usage(), EFI_SUCCESS),
        ("help-long", ["--help"], en.usage(), EFI_SUCCESS),
        ("help-slash", ["/?"], en.usage(), EFI_SUCCESS),
        ("help-slash-h", ["/h"], en.usage(), EFI_SUCCESS),
        ("upper-case-option", ["-H"], en.usage(), EFI_INVALID_PARAMETER),
        ("four-arguments", ["a", "b", "c", EQUAL], en.usage(), EFI_INVALID_PARAMETER),
        ("short-image", [SHORT], reading(en, SHORT) + en("WRONG_FILE_SIZE"), EFI_UNSUPPORTED),
        ("long-image", [LONG], reading(en, LONG) + en("WRONG_FILE_SIZE"), EFI_UNSUPPORTED),
        ("missing-file", [MISSING], en("FILE_NOT_FOUND", MISSING) + en.usage(), EFI_INVALID_PARAMETER),
        ("directory", [DIRECTORY], en("FILE_NOT_FOUND", DIRECTORY) + en.usage(), EFI_INVALID_PARAMETER),
        ("mac-only", ["-m"], en("INVALID_MAC_ADDRESS") + en.usage(), EFI_INVALID_PARAMETER),
        ("mac-invalid", ["-m", "00112233445G", EQUAL], en("INVALID_MAC_ADDRESS") + en.usage(), EFI_INVALID_PARAMETER),
        ("mac-short", ["-m", "00112233445", EQUAL], en("INVALID_MAC_ADDRESS") + en.usage(), EFI_INVALID_PARAMETER),
        ("mac-value-only", ["-m", "00112233445A"], en.banner(), EFI_SUCCESS),
        ("empty-argument", [""], en("ZERO_LENGTH_ARGUMENT") + en.usage(), EFI_INVALID_PARAMETER),
        ("path-255", [PATH_255], reading(en, PATH_255) + en("WRONG_FILE_SIZE"), EFI_UNSUPPORTED),
        ("path-256", [PATH_256], en("PATH_TOO_LONG") + en.usage(), EFI_INVALID_PARAMETER),
        ("already-equal", [EQUAL], reading(en, EQUAL) + en("UPDATING_FIRMWARE") + en("ALREADY_UP_TO_DATE"),
         EFI_SUCCESS),
        ("mac-and-image", ["-m", "00112233445a", EQUAL],
         reading(en, EQUAL) + en("UPDATING_FIRMWARE") + en("ALREADY_UP_TO_DATE"), EFI_SUCCESS),
    ]
    french = [
        ("fr-help", ["-h"], fr.usage(), EFI_SUCCESS),
        ("fr-empty-argument", [""], fr("ZERO_LENGTH_ARGUMENT") + fr.usage(), EFI_INVALID_PARAMETER),
        ("fr-mac-invalid", ["-m", "xyz"], fr("INVALID_MAC_ADDRESS") + fr.usage(), EFI_INVALID_PARAMETER),
        ("fr-short-image", [SHORT], reading(fr, SHORT) + fr("WRONG_FILE_SIZE"), EFI_UNSUPPORTED),
        ("fr-missing-file", [MISSING], fr("FILE_NOT_FOUND", MISSING) + fr.usage(), EFI_INVALID_PARAMETER),
        ("fr-already-equal", [EQUAL], reading(fr, EQUAL) + fr("UPDATING_FIRMWARE") + fr("ALREADY_UP_TO_DATE"),
         EFI_SUCCESS),
    ]
    before_driver = [Run("no-driver-help", ["-h"]), Run("no-driver-image", [EQUAL])]
    steps = [
        *[Run(label, arguments) for label, arguments, _, _ in cases],
        SetLanguage("fr-FR"),
        *[Run(label, arguments) for label, arguments, _, _ in french],
        SetLanguage("fr-CA"),
        Run("fr-ca-help", ["-h"]),
        SetLanguage("de-DE"),
        Run("de-help", ["-h"]),
        # The firmware refuses a PlatformLang without its terminating zero, so
        # the value stays as it was.
        SetLanguage("fr-FR", terminated=False),
        Run("unterminated-help", ["-h"]),
        SetLanguage("en-US"),
    ]
    extra = []
    if shell != "real":
        extra = [
            ("no-shell", "none", ["-h"], "", NO_SHELL_ARGUMENTS),
            ("both-shells", "both", [MISSING], en("FILE_NOT_FOUND", MISSING) + en.usage(), EFI_INVALID_PARAMETER),
        ]
        if shell == "uefi":
            extra.append(("shell-on-image", "uefi-on-image", [SHORT], reading(en, SHORT) + en("WRONG_FILE_SIZE"),
                          EFI_UNSUPPORTED))
        else:
            extra.append(("environment-search", "legacy-search", [SHORT],
                          reading(en, SHORT) + en("WRONG_FILE_SIZE"), EFI_UNSUPPORTED))
        for label, mode, arguments, _, _ in extra:
            steps += [ShellMode(mode), Run(label, arguments)]
    return Piece("returning", steps, part, lambda session: check_returning(
        session, en, fr, cases + french, extra, part), files=files, before_driver=before_driver)


def check_returning(session, en, fr, cases, extra, part):
    checks = Checks(session)
    checks.run("no-driver-help", en("SPI_NOT_FOUND"), EFI_DEVICE_ERROR)
    checks.run("no-driver-image", en("SPI_NOT_FOUND"), EFI_DEVICE_ERROR)
    for label, _, text, status in cases:
        checks.run(label, text, status)
    checks.run("fr-ca-help", fr.usage(), EFI_SUCCESS)
    checks.run("de-help", en.usage(), EFI_SUCCESS)
    checks.run("unterminated-help", en.usage(), EFI_SUCCESS)
    for label, _, _, text, status in extra:
        checks.run(label, text, status)
    checks.true(session.report.driver_live, "the flash driver did not start")
    # Three image comparisons of 2,047 blocks each, nothing else.
    checks.counters("read", calls=3 * TOP, bytes=3 * TOP * BLOCK, refused=0)
    checks.counters("erase", calls=0)
    checks.counters("write", calls=0)
    checks.untouched_top_block()
    checks.no_countdown()
    checks.equal(session.part_after, part, "flash contents")
    return checks


class CountdownClock:
    """When each step of the power-off countdown reached the console (machine.boot's on_output)."""

    def __init__(self, texts):
        self.steps = [texts("SHUTDOWN_COUNTDOWN", seconds).strip() for seconds in (5, 4, 3, 2, 1)]
        self.text = ""
        self.seen = {}  # step -> monotonic time of its arrival

    def __call__(self, piece):
        self.text += piece
        for step in self.steps:
            if step not in self.seen and step in self.text:
                self.seen[step] = time.monotonic()

    def check(self, checks, ended):
        """Each step a second after the one before, the power-off a second after the last."""
        moments = [self.seen.get(step) for step in self.steps]
        if None in moments:
            checks.failures.append("the countdown's steps never all reached the console")
            return
        # The console may hand a step on a little late, never early: a margin below only.
        gaps = [later - earlier for earlier, later in zip(moments, moments[1:] + [ended])]
        checks.true(all(gap >= 0.9 for gap in gaps) and ended - moments[0] >= 4.8,
                    "the countdown did not take its five seconds: "
                    + ", ".join(f"{gap:.2f} s" for gap in gaps))


def scenario_update(configuration, build, workdir, changed, language="en-US", timed=False):
    """timed: the board really waits the countdown's five seconds, which the checks time."""
    arch, _ = CONFIGURATIONS[configuration]
    en, fr = english_and_french(build, arch)
    texts = en if language == "en-US" else fr
    part = current_firmware()
    image = change_blocks(part, sorted(set(changed) | {TOP}))
    steps = [LoadDriver()]
    if language != "en-US":
        steps.append(SetLanguage(language))
    steps.append(Run("update", [IMAGE]))
    clock = CountdownClock(texts) if timed else None
    session = run_session(configuration, build, workdir, steps, part, files={"new.bin": image},
                          setup=flash_file.BoardSetup(fast_waits=not timed), on_output=clock)
    checks = Checks(session)
    if timed:
        clock.check(checks, session.boot.ended)
    checks.run("update", reading(texts, IMAGE) + updated(texts, len(changed)), None)
    checks.flash_equals_image_outside_top(image)
    checks.untouched_top_block()
    checks.equal(sorted(session.report.erased_blocks), sorted(changed), "erased blocks")
    checks.equal(sorted(session.report.written_blocks), sorted(changed), "written blocks")
    checks.counters("erase", calls=len(changed), bytes=len(changed) * BLOCK, refused=0)
    checks.counters("write", calls=len(changed), bytes=len(changed) * BLOCK, refused=0)
    # Every block compared once, every rewritten block verified once.
    checks.counters("read", calls=TOP + len(changed), refused=0)
    return session, checks


MANY = [0, 1, 2, 3, 64, 65, 500, 777, 0x2FF, 0x300, 0x37F, 1024, 1500, 2000, 2045, 2046]


def scenario_one_block(configuration, build, workdir):
    # Every other update boot skips the countdown's waits: this one times them.
    return scenario_update(configuration, build, workdir, [0x123], timed=configuration == "ia32-uefi")


def scenario_many_blocks(configuration, build, workdir):
    return scenario_update(configuration, build, workdir, MANY)


def scenario_french_update(configuration, build, workdir):
    return scenario_update(configuration, build, workdir, [5, 6], language="fr-FR")


def erase_failure_piece(configuration, build, workdir):
    """The third differing block's erase fails: two blocks done, the rest untouched."""
    arch, _ = CONFIGURATIONS[configuration]
    en, _ = english_and_french(build, arch)
    changed = [10, 20, 30, 40, 50]
    part = current_firmware()
    image = change_blocks(part, changed)
    path = r"fs0:\erase-failure.bin"

    def check(session):
        checks = Checks(session)
        checks.run("erase-failure", reading(en, path) + en("UPDATING_FIRMWARE") + "..." + en("UPDATE_FAILED"),
                   EFI_DEVICE_ERROR)
        after = session.part_after
        for index in changed[:2]:
            checks.equal(block(after, index), block(image, index), f"block {index} (rewritten)")
        for index in changed[2:]:
            checks.equal(block(after, index), block(part, index), f"block {index} (not touched)")
        checks.equal(sorted(session.report.erased_blocks), changed[:2], "erased blocks")
        checks.counters("erase", calls=3, failed=1)
        checks.counters("write", calls=2)
        # Blocks up to the failing one compared, the first two verified.
        checks.counters("read", calls=changed[2] + 1 + 2)
        checks.untouched_top_block()
        checks.no_countdown()
        return checks

    return Piece("erase-failure", [Run("erase-failure", [path])], part, check,
                 setup=flash_file.BoardSetup(faults={"erase": flash_file.Fault(3, EFI_DEVICE_ERROR)}),
                 files={"erase-failure.bin": image})


def write_protected_piece(configuration, build, workdir):
    """Writes and erases report success and change nothing; the verify catches it."""
    arch, _ = CONFIGURATIONS[configuration]
    en, _ = english_and_french(build, arch)
    changed = [100, 200, 300]
    part = current_firmware()
    image = change_blocks(part, changed)
    path = r"fs0:\write-protected.bin"

    def check(session):
        checks = Checks(session)
        checks.run("write-protected", reading(en, path) + en("UPDATING_FIRMWARE") + "." + en("UPDATE_FAILED"),
                   EFI_VOLUME_CORRUPTED)
        checks.equal(session.part_after, part, "flash contents")
        checks.counters("erase", calls=1, ignored=1)
        checks.counters("write", calls=1, ignored=1)
        checks.counters("read", calls=changed[0] + 1 + 1)
        checks.untouched_top_block()
        checks.no_countdown()
        return checks

    return Piece("write-protected", [Run("write-protected", [path])], part, check,
                 setup=flash_file.BoardSetup(write_protected=True),
                 files={"write-protected.bin": image})


# Where the board's own self-test (rig/board/selftest.py) opens the returning
# boot: the IA32 stand-in, the x64 stand-in and x64 OVMF's own shell.
SELFTEST = {"ia32-uefi": ("ia32", False), "x64-legacy": ("x64", False), "x64-shell": ("x64", True)}


def selftest_piece(configuration, build, workdir):
    """The emulated board itself, with the probe in place of the product."""
    arch, real = SELFTEST[configuration]

    def check(session):
        checks = Checks(session)
        checks.failures += selftest.check(session.console, session.report, session.part_after,
                                          arch, real)
        return checks

    return Piece("board-selftest", selftest.steps(real), selftest.PART, check,
                 setup=selftest.setup(), files=selftest.files(build, arch))


def scenario_returning(configuration, build, workdir):
    """Every run that returns, of both utilities, in one boot: the board's
    self-test first where it runs, the updater's returning runs, its erase
    failure and its write-protected part, then Romdump's returning runs, each
    piece on a flash and a setup of its own."""
    import dump_scenarios  # it builds on this module
    pieces = [selftest_piece] if configuration in SELFTEST else []
    pieces += [returning_piece, erase_failure_piece, write_protected_piece,
               dump_scenarios.dump_returning_piece]
    return run_pieces(configuration, build, workdir,
                      [make(configuration, build, workdir) for make in pieces])


POWER_CUT_CHANGED = [10, 20, 30, 40, 50]


def scenario_power_cut(configuration, build, workdir, cut):
    """The power fails during an update; on the next boot the same update finishes the job.

    Two boots with the one flash file: the first stops at the driver's power
    cut with the torn block in the part, the second runs the update again.
    """
    arch, _ = CONFIGURATIONS[configuration]
    en, _ = english_and_french(build, arch)
    part = current_firmware()
    image = change_blocks(part, POWER_CUT_CHANGED + [TOP])
    steps = [LoadDriver(), Run("update", [IMAGE])]
    first = run_session(configuration, build, workdir, steps, part,
                        setup=flash_file.BoardSetup(power_cut=cut), files={"new.bin": image})
    set_aside_logs(workdir, "cut")
    cut_checks = Checks(first)
    done, torn, left = (POWER_CUT_CHANGED[:cut.at_call - 1], POWER_CUT_CHANGED[cut.at_call - 1],
                        POWER_CUT_CHANGED[cut.at_call - 1:])
    # The cut boot never gets to write the exact console log: the serial console is the record.
    run = first.runs.get("update")
    cut_checks.equal(run.serial if run else None,
                     serial_form(reading(en, IMAGE) + en("UPDATING_FIRMWARE") + "." * cut.at_call), "console text")
    cut_checks.equal(run.status if run else None, None, "exit status (the run should not return)")
    cut_checks.true(first.boot.power_failed, "the board did not stop at the power cut")
    cut_checks.equal(first.report.power_cut,
                     flash_file.CutRecord(cut.operation, cut.at_call, torn * BLOCK, BLOCK), "torn call")
    after = first.part_after
    for index in done:
        cut_checks.equal(block(after, index), block(image, index), f"block {index} (rewritten)")
    if cut.operation == "erase":
        expected = b"\xFF" * cut.torn_bytes + block(part, torn)[cut.torn_bytes:]
    else:
        expected = block(image, torn)[:cut.torn_bytes] + b"\xFF" * (BLOCK - cut.torn_bytes)
    cut_checks.equal(block(after, torn), expected, f"block {torn} (torn)")
    for index in left[1:]:
        cut_checks.equal(block(after, index), block(part, index), f"block {index} (not reached)")
    cut_checks.untouched_top_block()

    second = run_session(configuration, build, workdir, steps, None, files={"new.bin": image})
    checks = Checks(second)
    checks.failures = [f"boot cut in {cut.operation} {cut.at_call}: {failure}"
                       for failure in cut_checks.failures]
    checks.run("update", reading(en, IMAGE) + updated(en, len(left)), None)
    checks.flash_equals_image_outside_top(image)
    checks.equal(block(second.part_after, TOP), block(part, TOP), "top block contents")
    checks.untouched_top_block()
    checks.equal(sorted(second.report.erased_blocks), left, "erased blocks")
    checks.equal(sorted(second.report.written_blocks), left, "written blocks")
    checks.counters("erase", calls=len(left))
    checks.counters("write", calls=len(left))
    checks.counters("read", calls=TOP + len(left))
    return second, checks


def scenario_power_cut_erase(configuration, build, workdir):
    """The third block's erase is cut half way."""
    return scenario_power_cut(configuration, build, workdir, flash_file.PowerCut("erase", 3, 2048))


def scenario_power_cut_write(configuration, build, workdir):
    """The third block's write is cut with all but its last byte programmed."""
    return scenario_power_cut(configuration, build, workdir, flash_file.PowerCut("write", 3, 4095))


SCENARIOS = {
    "returning": scenario_returning,
    "one-block": scenario_one_block,
    "many-blocks": scenario_many_blocks,
    "erase-failure": run_piece(erase_failure_piece),
    "write-protected": run_piece(write_protected_piece),
    "french-update": scenario_french_update,
    "power-cut-erase": scenario_power_cut_erase,
    "power-cut-write": scenario_power_cut_write,
}


def finish(checks, workdir, console, keep, label=""):
    """Prints the verdict of one test; its files stay on failure or with keep."""
    if checks.failures:
        print(f"{label}FAILED ({len(checks.failures)}); console and files in {workdir}")
        for failure in checks.failures:
            print("  - " + failure)
        print("---- end of the serial console ----\n" + console[-3000:])
        return 1
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{label}passed")
    return 0


def main(scenarios=SCENARIOS, description=__doc__):
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--configuration", required=True, choices=sorted(CONFIGURATIONS))
    parser.add_argument("--scenario", required=True, choices=sorted(scenarios))
    parser.add_argument("--workdir", help="where the disk, flash file and logs go")
    parser.add_argument("--keep", action="store_true", help="keep the work directory on success")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    workdir = arguments.workdir or os.path.join(
        build, "e2e", f"{arguments.configuration}-{arguments.scenario}")
    shutil.rmtree(workdir, ignore_errors=True)
    session, checks = scenarios[arguments.scenario](arguments.configuration, build, workdir)
    boot = session.boot
    ended = 'powered off' if boot.powered_off else 'timed out' if boot.timed_out else f'QEMU exit {boot.returncode}'
    print(f"{arguments.configuration} {arguments.scenario}: boot of {boot.seconds:.1f} s, {ended}, "
          f"{len(session.runs)} runs")
    if boot.timed_out:
        checks.failures.append("the boot timed out")
    return finish(checks, workdir, session.boot.text, arguments.keep)


if __name__ == "__main__":
    sys.exit(main())
