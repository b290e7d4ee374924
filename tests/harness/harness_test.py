#!/usr/bin/env python3
"""The emulated board's harness and the demo, without booting the board.

    python3 tests/harness/harness_test.py --build build [-v]
"""
import contextlib
import io
import os
import pty
import re
import shlex
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rig", "board"))

import demo  # noqa: E402
from rehearsal import box, box_plan, options, plan, report, run, verdict, words, work_folders  # noqa: E402
from harness import catalogue, efi_status, flash_file, machine, session  # noqa: E402
from stickkit import layout, log_grammar, stick_files  # noqa: E402  (scripts/, on the path the rehearsal puts it on)

BUILD = "build"
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def run_on_terminal(function, seconds=30):
    """Runs function() in a child whose controlling terminal is a pty nobody answers.

    Returns the child's exit status, or None when it was still waiting after
    `seconds` (then it is killed).
    """
    child, terminal = pty.fork()
    if child == 0:
        try:
            function()
        except BaseException as error:  # any failure, reported through the status
            os.write(2, f"{error!r}\n".encode())
            os._exit(1)
        os._exit(0)
    os.set_blocking(terminal, False)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.read(terminal, 4096)  # keep the pty drained
        except OSError:
            pass
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            os.close(terminal)
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)
    os.close(terminal)
    return None


class Mtools(unittest.TestCase):
    def test_no_call_asks_on_a_terminal(self):
        """Every disk operation twice over, with files already in place, on a terminal."""
        with tempfile.TemporaryDirectory() as folder:
            disk = os.path.join(folder, "disk.img")

            def twice():
                for _ in range(2):
                    machine.make_disk(disk, {"EFI/BOOT/A.EFI": b"a", "console.log": b"log\n"},
                                      ["EFI"])
                    for _ in range(2):
                        if session.read_console_log(disk) != "log\n":
                            raise AssertionError("console.log not read back")
                    with open(disk + ".console.log", "w") as clash:  # where it used to go
                        clash.write("old")

            self.assertEqual(run_on_terminal(twice), 0, "a disk operation waited or failed")

    def test_failures_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            disk = os.path.join(folder, "disk.img")
            machine.make_disk(disk, {"a.txt": b"a"})
            self.assertIsNone(machine.read_disk_file(disk, "console.log"))
            with open(os.path.join(folder, "not-a-disk"), "wb") as out:
                out.write(b"\0" * 4096)
            with self.assertRaises(machine.MtoolsError):
                machine.read_disk_file(os.path.join(folder, "not-a-disk"), "console.log")


@contextlib.contextmanager
def no_boot():
    """Fails the test if the demo gets as far as booting."""
    def refuse(*_, **__):
        raise AssertionError("the demo booted")
    saved = run.run_session
    run.run_session = refuse
    try:
        yield
    finally:
        run.run_session = saved


class DemoOptions(unittest.TestCase):
    """Every option is checked before the boot, and answered with one line."""

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as folder:
            dump = os.path.join(folder, "dump.bin")
            with open(dump, "wb") as out:
                out.truncate(flash_file.PART_SIZE)
            short = os.path.join(folder, "short.bin")
            with open(short, "wb") as out:
                out.truncate(100)
            dangling = os.path.join(folder, "after.bin")
            os.symlink(os.path.join(folder, "not-yet.bin"), dangling)  # writing would make it
            cases = [
                (["--save", os.path.join(folder, "no-such-folder", "after.bin")], "does not exist"),
                (["--save", folder], "is a folder"),
                (["--image", folder], "is a folder, not a file"),
                (["--image", os.path.join(folder, "missing.bin")], "no such file"),
                (["--flash", short], "exactly 8388608 bytes, this one 100"),
                (["--flash", dump, "--save", dump], "is the --flash file"),
                (["--save", short], f"--save {short}: exists; the demo writes a new file only"),
                (["--language", "fr FR"], "not a language tag"),
                (["--language", "fr-FR;"], "not a language tag"),
                (["--fault", "erase:0"], "expected OPERATION:N"),
                (["--fault", "erase"], "expected OPERATION:N"),
                (["--fault", "erase:2", "--fault", "erase:3"], "one fault per operation"),
                (["--fault", "write:1:NOT_A_STATUS"], "is not a status"),
                (["--fault", "write:1:EFI_SUCCESS"], "EFI_SUCCESS, which is no fault"),
                (["--cut-power", "erase:0"], "expected OPERATION:N[:BYTES]"),
                (["--cut-power", "flush:1"], "expected OPERATION:N[:BYTES]"),
                (["--cut-power", "write:2:4097"], "at most 4096 bytes"),
                (["--cut-power", "erase:1", "--write-protected"], "carries out no erase"),
                (["--", 'say "hi"'], "double quotes"),
                (["--save", "/dev/full"], "not a regular file"),
                (["--save", "/proc/after.bin"], "cannot be written"),
                (["--cut-power", "erase:3", "--fault", "write:2"], "rehearse one at a time"),
                # The demo image differs from the demo flash in 18 blocks below the top one.
                (["--cut-power", "erase:19"], "the update makes 18 erases on this flash with this "
                                              "image, so the power would never fail in the 19th"),
                (["--cut-power", "write:19"], "makes 18 writes"),
                (["--cut-power", "read:2066"], "makes 2065 reads"),
                # Write-protected: the first differing block (0x040) ends the run at its verify.
                (["--cut-power", "read:67", "--write-protected"], "makes 66 reads"),
                (["--cut-power", "erase:1", "--flash", dump, "--image", dump], "makes 0 erases"),
                (["--cut-power", "read:1", "--image", short], "the image is 100 bytes"),
                # A fault the run never reaches is refused like a power cut.
                (["--fault", "erase:19"], "the update makes 18 erases on this flash with this image, "
                                          "so the 19th erase would never fail"),
                (["--fault", "read:6162", "--backup"], "the backup and the update make 6161 reads"),
                (["--fault", "write:2", "--write-protected"], "makes 1 write"),
                (["--save", ""], '--save "": an empty name; give a file name'),
                (["--save", dangling], "a link to a file that does not exist"),
                (["--image", ""], '--image "": an empty name'),
                (["--bogus"], "unrecognized arguments: --bogus"),
                (["--shell", "legacy"], "--shell (the kind of shell is --shell-kind uefi or legacy)"),
                (["--shell-kind", "older"], "invalid choice: 'older'"),
                (["--timeout", "soon"], "invalid int value: 'soon'"),
                (["--confirm"], "--confirm: rehearses the stick's check, so give --backup too"),
                (["--lost-manifest"], "--lost-manifest: rehearses the stick's check, so give --backup"),
                (["--backup", "--manifest", "--board", "Corvina 3"],
                 "--board and --manifest: --board writes the manifest (with its boards) already"),
                (["--backup", "--manifest", "--lost-manifest"], "--manifest and --lost-manifest: a stick "
                                                                "has its manifest or not"),
                (["--backup", "--lost-manifest", "--damaged-image"], "cannot be found damaged"),
                # A stick of two images: each with its models, none named twice.
                (["--backup", "--board", "A", "--image-2", dump], "--image-2 and --board-2 come together"),
                (["--backup", "--image-2", dump, "--board-2", "B"], "with --board for the first image"),
                (["--board", "A", "--image-2", dump, "--board-2", "B"], "give --backup too"),
                (["--backup", "--board", "A;B", "--image-2", dump, "--board-2", "B"],
                 '"B" is named in --board too; a model takes one image'),
                (["--backup", "--board", "A", "--image-2", os.path.join(folder, "none.bin"), "--board-2", "B"],
                 "--image-2 " + os.path.join(folder, "none.bin") + ": no such file"),
                (["--backup", "--board", "A", "--image", dump, "--image-2", dump, "--board-2", "B"],
                 "a name of its own on the board"),
                (["--firmware-version", "v" * 256], "--firmware-version: at most 255 bytes"),
                # A box: its size, its troubles, and the options of one board's run.
                (["--box", "1"], "a box holds 2 to 24 boards"),
                (["--box", "25"], "a box holds 2 to 24 boards"),
                (["--box-fault", "1:power-cut"], "give --box N too"),
                (["--box", "4", "--box-fault", "5:power-cut"], "the box's boards are 1 to 4"),
                (["--box", "4", "--box-fault", "2:flood"], "expected K:TROUBLE"),
                (["--box", "4", "--box-fault", "2:power-cut", "--box-fault", "2:no-serial"],
                 "board 2 has its trouble already (power-cut)"),
                (["--box", "4", "--box-fault", "1:no-serial", "--box-fault", "3:no-serial"],
                 "one board without serial number per box"),
                (["--box", "4", "--box-fault", "1:other-model", "--board", ""], "checks no model"),
                (["--box", "4", "--backup"], "--box and --backup: --backup rehearses one board"),
                (["--box", "4", "--cut-power", "erase:3"], "--box and --cut-power"),
                (["--box", "4", "--serial", "RWA-1"], "--box and --serial"),
                (["--box", "4", "--image", short], "IMAGE=" + short + ": 100 bytes"),
                (["--box", "4", "--", "-h"], "no utility arguments"),
                # A box of two models: the second image, its models and its boards.
                (["--box", "4", "--box-model-2", "2"], "give --image-2 FILE --board-2 NAMES too"),
                (["--box-model-2", "2"], "--box-model-2: places boards in a box, so give --box N too"),
                (["--box", "4", "--image-2", dump], "--image-2 and --board-2: they come together"),
                (["--box", "4", "--board-2", "B"], "they come together"),
                (["--box", "4", "--image-2", dump, "--board-2", "B", "--box-model-2", "5"],
                 "--box-model-2 5: the box's boards are 1 to 4"),
                (["--box", "4", "--image-2", dump, "--board-2", "B", "--box-model-2", "2,x"],
                 "expected board numbers K[,K...]"),
                (["--box", "4", "--image-2", dump, "--board-2", "B", "--box-model-2", "2", "--box-model-2", "2"],
                 "board 2 is named twice"),
                (["--box", "4", "--image-2", dump, "--board-2", "B", "--box-model-2", "3",
                  "--box-fault", "3:other-model"], "a board is of one model"),
                (["--box", "4", "--board", "A;B", "--image-2", dump, "--board-2", "B"],
                 '"B" is named in BOARD= too; a model takes one image'),
                (["--box", "4", "--board", "", "--image-2", dump, "--board-2", "B"], "give BOARD= too"),
                (["--box", "4", "--image", dump, "--image-2", dump, "--board-2", "B"], "the same file name as IMAGE="),
                (["--box", "4", "--image-2", short, "--board-2", "B"], "IMAGE_2=" + short + ": 100 bytes"),
            ]
            for given, expected in cases:
                with self.subTest(options=given), no_boot():
                    errors = io.StringIO()
                    with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
                        status = demo.main(["--build", BUILD] + given)
                    self.assertEqual(status, verdict.EXIT_USAGE)
                    lines = errors.getvalue().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith("demo: "), lines[0])
                    self.assertIn(expected, lines[0])
            self.assertEqual(os.listdir("/proc").count("after.bin"), 0)
            self.assertFalse(os.path.exists(os.path.join(folder, "not-yet.bin")))

    def test_cuts_the_run_reaches_are_accepted(self):
        for given in (["--cut-power", "erase:18"], ["--cut-power", "read:2065"],
                      ["--cut-power", "read:66", "--write-protected"],
                      ["--fault", "erase:18"], ["--fault", "read:6161", "--backup"],
                      ["--fault", "read:1:EFI_WARN_STALE_DATA"], ["--fault", "write:3:0x80000002"],
                      ["--cut-power", "erase:30", "--", "-h"]):  # uncounted: the user's own line
            with self.subTest(options=given):
                options.check(options.parser().parse_args(["--build", BUILD] + given))

    def test_every_status_name_the_demo_prints_is_one_it_takes(self):
        for status in [*range(6), *(efi_status.ERROR_BIT | index for index in range(1, 34))]:
            if efi_status.name(status) is not None:
                self.assertEqual(efi_status.parse(efi_status.name(status)), status)

    def test_what_is_not_built_names_the_command_that_builds_it(self):
        with tempfile.TemporaryDirectory() as empty:
            for given, command in (([], "Run `make demo`,"),
                                   (["--secure-boot"], "Run `make demo DEMO_ARGS=--secure-boot`,")):
                with self.subTest(given=given), self.assertRaises(options.Refusal) as refused:
                    options.check(options.parser().parse_args(["--build", empty] + given))
                self.assertIn(command, str(refused.exception))

    def test_options_alone_are_checked_before_anything_is_built(self):
        with tempfile.TemporaryDirectory() as empty:
            errors = io.StringIO()
            with contextlib.redirect_stderr(errors):
                self.assertEqual(demo.main(["--build", empty, "--check-options"]), verdict.EXIT_GOOD)
                self.assertEqual(demo.main(["--build", empty, "--check-options", "--fault", "x"]),
                                 verdict.EXIT_USAGE)
            self.assertEqual(len(errors.getvalue().splitlines()), 1)
            self.assertEqual(os.listdir(empty), [])

    def test_an_output_that_cannot_be_written_fails_the_rehearsal(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            unsaved = report.save_flash("/dev/full", b"flash")
            self.assertEqual(verdict.ending(verdict.EXIT_GOOD, unsaved), verdict.EXIT_BOARD)
            self.assertEqual(verdict.ending(verdict.EXIT_NOT_GOOD, unsaved), verdict.EXIT_NOT_GOOD)
        self.assertEqual(unsaved, "demo: --save /dev/full: cannot be written (No space left on device)")
        self.assertEqual(out.getvalue().splitlines()[-1], unsaved)

    def test_ordinals(self):
        for number, said in ((1, "1st"), (2, "2nd"), (3, "3rd"), (4, "4th"), (11, "11th"),
                             (12, "12th"), (13, "13th"), (21, "21st"), (22, "22nd"), (103, "103rd"),
                             (111, "111th")):
            self.assertEqual(words.ordinal(number), said)

    def test_utility_arguments_and_faults_reach_the_board(self):
        arguments = options.parser().parse_args(["--build", BUILD, "--fault", "erase:1",
                                                 "--fault", "read:7:EFI_NOT_FOUND",
                                                 "--write-protected", "--language", "fr-FR",
                                                 "--", "-m", "001122334455", "{image}"])
        options.check(arguments)
        rehearsal = options.prepare(arguments, "unused")
        self.assertEqual(rehearsal.utility_arguments, ["-m", "001122334455", r"fs0:\firmware-0.62.bin"])
        self.assertEqual(rehearsal.setup.faults, {"erase": flash_file.Fault(1, 0x80000007),
                                                  "read": flash_file.Fault(7, 0x8000000E)})
        self.assertTrue(rehearsal.setup.write_protected)
        for given, planned in (("erase:3", flash_file.PowerCut("erase", 3, 2048)),
                               ("write:12:4095", flash_file.PowerCut("write", 12, 4095)),
                               ("read:1:0", flash_file.PowerCut("read", 1, 0))):
            cut = options.parser().parse_args(["--build", BUILD, "--cut-power", given])
            options.check(cut)
            self.assertEqual(options.prepare(cut, "unused").setup.power_cut, planned)
        # A stick whose manifest was lost: make stick's marker alone beside the image.
        lost = options.parser().parse_args(["--build", BUILD, "--backup", "--lost-manifest"])
        options.check(lost)
        self.assertEqual(options.prepare(lost, "unused").stick_files,
                         {layout.MARKER: stick_files.MARKER_TEXT})
        script = session.standin_script(plan.steps(rehearsal), "uefi")
        self.assertIn("setvar PlatformLang fr-FR\n", script)
        self.assertIn(r"run fs0:\Romwright.efi -m 001122334455 fs0:\firmware-0.62.bin", script)
        self.assertEqual(session.standin_script(plan.steps(options.prepare(
            options.parser().parse_args(["--", "-h"]), "unused")), "uefi").count("run fs0:\\Romwright.efi -h\n"), 1)


def demo_arguments(command):
    """The demo's options in a transcript's command line: `$ make demo DEMO_ARGS="..."` or
    `$ python3 rig/board/demo.py ...`."""
    words = shlex.split(command.removeprefix("$ "))
    if words[:2] == ["make", "demo"]:
        return [option for word in words[2:] if word.startswith("DEMO_ARGS=")
                for option in word.removeprefix("DEMO_ARGS=").split()]
    return words[words.index("rig/board/demo.py") + 1:]


class RehearsalGuide(unittest.TestCase):
    def test_its_transcripts_show_the_commands_the_demo_types(self):
        with open(os.path.join(ROOT, "docs", "rehearsal.md")) as source:
            blocks = re.findall(r"```\n(\$ .*?)```", source.read(), re.S)
        checked = 0
        for block in blocks:
            command, *lines = block.splitlines()
            with self.subTest(command=command):
                rehearsal = options.prepare(options.parser().parse_args(demo_arguments(command)), "w")
                typed = [step.text for step in plan.steps(rehearsal) if isinstance(step, session.Echo)]
                for line in lines:
                    if line.startswith("FS0:\\> "):
                        self.assertIn(line, typed)
                        checked += 1
        self.assertGreaterEqual(checked, 8)


class WorkFolders(unittest.TestCase):
    def test_the_newest_few_and_those_in_use_stay_whatever_their_age(self):
        with tempfile.TemporaryDirectory() as build:
            first, first_lock = work_folders.new_work_folder(build)
            second, second_lock = work_folders.new_work_folder(build)
            self.assertNotEqual(first, second)
            second_lock.close()
            root = os.path.join(build, "demo")
            self.assertEqual(sorted(os.listdir(root)), sorted(map(os.path.basename, (first, second))),
                             "a folder left under its staging name")
            # Runs that ended just now (named after the two above): only the newest stay.
            for index in range(work_folders.KEEP_RUNS + 2):
                os.makedirs(os.path.join(root, f"run-~{index:02}"))
            read_after_its_run = os.path.join(root, "run-~00")
            reader = work_folders.hold(read_after_its_run)
            work_folders.prune_work_folders(root, work_folders.KEEP_RUNS)
            left = sorted(os.listdir(root))
            newest = [f"run-~{index:02}" for index in range(2, work_folders.KEEP_RUNS + 2)]
            self.assertEqual(left, sorted(newest + ["run-~00", os.path.basename(first)]))
            reader.close()
            first_lock.close()
            work_folders.prune_work_folders(root, work_folders.KEEP_RUNS)
            self.assertEqual(sorted(os.listdir(root)), newest, "a folder no one holds was kept")


class Segments(unittest.TestCase):
    """Several pieces in one boot: the pause between them and the board set up anew."""

    def test_the_host_acts_once_the_shell_waits_for_the_key(self):
        seen = []
        pauses = machine.Pauses(seen.append)
        raw = bytearray(b"romwright-run: a\r\nromwright-status: 0x0\r\n\x1b[0mromwright-pause: second\r\n")
        self.assertFalse(pauses.reached(raw))  # the shell does not read the console yet
        raw += b"Enter 'q' to quit, any other key to continue:\r\n"
        self.assertTrue(pauses.reached(raw))
        self.assertFalse(pauses.reached(raw))  # each pause once
        raw += b"romwright-run: b\r\nromwright-pause: third\r\nstandin: paused, any other key to continue\r\n"
        self.assertTrue(pauses.reached(raw))
        self.assertEqual(seen, ["second", "third"])
        # Only the real shell's startup countdown gets its key at once, never a pause prompt.
        # The prompt as the real shell sends it, its key words coloured.
        countdown = (b"\r\n\x1b[11;01HPress \x1b[1m\x1b[37m\x1b[40mESC\x1b[0m\x1b[37m\x1b[40m in 5 "
                     b"seconds to skip \x1b[1m\x1b[33m\x1b[40mstartup.nsh\x1b[0m\x1b[37m\x1b[40m or any "
                     b"other key to continue.")
        self.assertTrue(machine.countdown_shown(bytearray(b"x" * 5000 + countdown)))
        for prompt in (b"Enter 'q' to quit, any other key to continue:",
                       b"standin: paused, any other key to continue"):
            self.assertFalse(machine.countdown_shown(bytearray(prompt)))
        for script in (session.standin_script([session.Segment("x", b"")], "uefi"),
                       session.startup_script([session.Segment("x", b"")])):
            self.assertRegex(script, r"echo romwright-pause: x\r?\npause\r?\n")

    def test_a_segment_starts_from_its_own_part_and_fresh_counters(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "flash.bin")
            flash_file.write_flash_file(path, bytes(flash_file.PART_SIZE), flash_file.BoardSetup())
            with open(path, "r+b") as area:  # what the driver leaves: live, a read counted
                area.seek(flash_file.CONTROL_OFFSET + flash_file.OFFSETS["DriverState"])
                area.write(flash_file.DRIVER_LIVE.to_bytes(4, "little"))
                area.seek(flash_file.CONTROL_OFFSET + flash_file.OFFSETS["Counters"])
                area.write((7).to_bytes(4, "little"))
            part = b"\x5a" * flash_file.PART_SIZE
            flash_file.start_segment(path, part, flash_file.BoardSetup(write_protected=True))
            report = flash_file.read_report(path)
            self.assertTrue(report.driver_live)
            self.assertEqual(report.counters["read"]["calls"], 0)
            self.assertEqual(flash_file.read_part(path), part)
            with open(path, "rb") as area:
                area.seek(flash_file.CONTROL_OFFSET + flash_file.OFFSETS["Flags"])
                self.assertEqual(area.read(4)[0] & flash_file.FLAG_WRITE_PROTECTED, 1)
            self.assertEqual(os.path.getsize(path), flash_file.FILE_SIZE)
            with self.assertRaises(ValueError):  # it would shift the control area
                flash_file.start_segment(path, part[1:], flash_file.BoardSetup())
            self.assertEqual(flash_file.read_part(path), part)


class ANY(str):
    """Equal to any text that holds this one."""

    def __eq__(self, other):
        return str(self) in other

    __hash__ = str.__hash__


def fake_session(ending="power-off", status=None, after=None, driver=True, console="", done=()):
    """A boot's outcome; done: the blocks the driver erased and wrote, one call each."""
    part = bytes(flash_file.PART_SIZE)
    boot = machine.BootResult(b"", "", 0, ending == machine.TIMEOUT, 1.0, ending,
                              "host-signal" if ending == machine.STOPPED else "",
                              "IA32 Exception Type - 06(#UD - Invalid Opcode)")
    calls = {name: dict.fromkeys(flash_file.COUNTER_FIELDS, 0) for name in flash_file.OPERATIONS}
    calls["read"]["calls"] = 2047 + len(done)
    calls["erase"]["calls"] = calls["write"]["calls"] = len(done)
    report = flash_file.BoardReport(driver, 0, calls, set(done), set(done))
    runs = {plan.RUN: session.RunResult(plan.RUN, "", "", status)}
    return session.Session("ia32-uefi", boot, runs, console, part, after or part, report, True)


def backed_up(backup_status, update=True, **given):
    """fake_session's boot after Romdump's check returned backup_status (the update too, if update)."""
    result = fake_session(**given)
    result.runs[plan.BACKUP_RUN] = session.RunResult(plan.BACKUP_RUN, "", "", backup_status)
    if not update:
        del result.runs[plan.RUN]
    return result


class Verdicts(unittest.TestCase):
    def test_exit_status_and_reason(self):
        part = bytes(flash_file.PART_SIZE)
        image = b"\1" * flash_file.BLOCK_SIZE + part[flash_file.BLOCK_SIZE:]
        rehearsal = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi", "fr-FR")
        short = plan.Rehearsal("b", "w", part, "", image[:-1], "i.bin", "", [], "uefi")
        cut = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi",
                             setup=flash_file.BoardSetup(power_cut=flash_file.PowerCut("erase", 3, 2048)))
        faulty = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi",
                                setup=flash_file.BoardSetup(faults={"erase": flash_file.Fault(3, 0x80000007)}))
        cases = [
            (rehearsal, fake_session(after=image), 0, "Update rehearsed"),
            (rehearsal, fake_session(), 1, "still differs from the image in 1 block."),
            (rehearsal, fake_session(status=0, after=image), 0, "already equals the image"),
            (rehearsal, fake_session(status=0), 1, "No update"),
            (rehearsal, fake_session(status=0x80000007), 1, "0x80000007 (EFI_DEVICE_ERROR)"),
            (short, fake_session(status=0x80000003), 1, "0x80000003 (EFI_UNSUPPORTED)"),
            (rehearsal, fake_session(machine.STOPPED, after=image), 3, "stopped from the host"),
            (rehearsal, fake_session(machine.EXITED, after=image), 3, "without a power-off"),
            (rehearsal, fake_session(machine.TIMEOUT, after=image), 3, "in time"),
            (rehearsal, fake_session(machine.RESET, after=image), 3, "reset itself"),
            (rehearsal, fake_session(machine.CPU_EXCEPTION), 1,
             "CPU exception (IA32 Exception Type - 06(#UD - Invalid Opcode)): a program it ran"),
            (rehearsal, fake_session(driver=False), 3, "driver did not start"),
            (rehearsal, fake_session(after=image[:-1] + b"\1"), 1, "top block changed"),
            (rehearsal, fake_session(after=image, console="setvar-status: 0x80000002\r\n"), 3,
             "PlatformLang fr-FR could not be set"),
            (cut, fake_session(after=image, done=[0]), 3,
             "the power cut never came (the board powered off; the run made 1 erase)"),
            (faulty, fake_session(after=image, done=[0]), 3,
             "the planned failure of the 3rd erase never came (the run made 1 erase), so the fault "
             "was not rehearsed"),
        ]
        for planned, result, status, said in cases:
            with self.subTest(words=said):
                got, why = verdict.verdict(planned, result)
                self.assertEqual(got, status, why)
                self.assertIn(said, why)

    def test_a_cpu_exception_is_told_once_its_banner_is_whole(self):
        banner = (b"!!!! IA32 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!"
                  b"\r\nEIP  - 0040304C")
        for length in range(len(banner)):
            with self.subTest(length=length):
                found = machine._EXCEPTION.search(b"Shell> \r\n" + banner[:length])
                if length < banner.index(b"\r"):
                    self.assertIsNone(found)
                else:
                    self.assertEqual(found.group(1), b"IA32 Exception Type - 06(#UD - Invalid Opcode)")

    def test_with_a_backup_first(self):
        part = bytes(flash_file.PART_SIZE)
        image = b"\1" * flash_file.BLOCK_SIZE + part[flash_file.BLOCK_SIZE:]
        planned = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi", backup=True)

        go = plan.CHECK_GO
        cases = [  # session, the backup file, exit status, words
            (backed_up(go, after=image), part, 0, "Backup verified in backup.bin. Update rehearsed"),
            (backed_up(0, update=False, after=image), part, 0, "Nothing to do: Romdump found the flash"),
            (backed_up(0x80000007, update=False), None, 1,
             "The backup failed: Romdump returned 0x80000007 (EFI_DEVICE_ERROR), so the update"),
            (backed_up(go, after=image), None, 1, "backup.bin is missing"),
            (backed_up(go, after=image), b"\1" + part[1:], 1, "is not the flash as it was"),
            (backed_up(None, update=False), None, 1, "Romdump did not return"),
            (fake_session(after=image), None, 3, "Romdump was never started"),
            (backed_up(go, status=0x80000007), part, 1, "The update failed"),
        ]
        for result, backup, status, said in cases:
            with self.subTest(words=said):
                got, why = verdict.verdict(planned, result, backup)
                self.assertEqual(got, status, why)
                self.assertIn(said, why)
        script = session.standin_script(plan.steps(planned), "uefi")
        self.assertIn("run fs0:\\Romdump.efi -s fs0:\\i.bin\npoweroff-unless-go\n", script)
        self.assertLess(script.index("Romdump.efi"), script.index("Romwright.efi"))
        # An update that returns is logged at once, as the stick's startup.nsh does.
        self.assertTrue(script.endswith("run fs0:\\Romwright.efi\n"
                                        "echo FS0:\\> Romdump.efi -u %lasterror% fs0:\\i.bin\n"
                                        f"echo {session.RUN_MARKER}record\n"
                                        "run fs0:\\Romdump.efi -u %lasterror% fs0:\\i.bin\n"), script)

    def test_what_the_checks_log_line_says_the_check_did(self):
        """The stops before any backup, the backup of a board with a serial, a check without a
        manifest, and the boot that confirms the update, as the check's log line tells them."""
        part = bytes(flash_file.PART_SIZE)
        image = b"\1" * flash_file.BLOCK_SIZE + part[flash_file.BLOCK_SIZE:]

        def line(board, found, done):
            return log_grammar.parse_line(1, f"2027-01-04 10:00:00; board {board}; image fs0:\\i.bin; "
                                             f"found {found}; done {done}; not compared; image sha256 none; "
                                             "manifest none; model not checked")

        def planned(image=image, checked=None, **given):
            result = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi", backup=True, **given)
            result.checked = checked
            if checked is not None:
                result.backup_file = ("backup.bin" if checked.board == "no identity"
                                      else f"backups/{checked.board}.bin")
            return result

        short = planned(image[:-1], line("SN-RWA-0001", "nothing", "stopped, the image did not load"))
        failed = planned(checked=line("SN-RWA-0002", "nothing", "stopped, the backup failed"))
        unknown = planned(checked=line("SN-RWA-0002", "unknown flash", "backed up, stopped, nothing written"))
        stick = {"romwright.sha256": b"", "romwright-stick.id": b""}
        cases = [  # rehearsal, session, backup, exit status, the verdict's words, the report's
            (short, backed_up(0x80000003, update=False), None, 1,
             "Stopped before the backup: Romdump returned 0x80000003 (EFI_UNSUPPORTED), the image did "
             "not load (it is 8388607 bytes, not 8388608); the update was not started, no backup made.",
             "Backup: none made; the check stopped before it: the image did not load"),
            (failed, backed_up(0x80000007, update=False), None, 1,
             "The backup failed: Romdump returned 0x80000007 (EFI_DEVICE_ERROR), so the update",
             "left no backups/SN-RWA-0002.bin"),
            (unknown, backed_up(0x80000015, update=False), part, 1,
             "Stopped by the check: Romdump returned 0x80000015 (EFI_ABORTED) (unknown flash; backed up, "
             "stopped, nothing written), so the update was not started.", "left backups/SN-RWA-0002.bin behind"),
            (planned(checked=line("no identity", "not yet updated", "backed up, update may go on")),
             backed_up(plan.CHECK_GO, after=image), part, 0,
             "Backup verified in backup.bin. Update rehearsed: the flash equals the image outside the top "
             "block. The image was not checked: fs0: holds no manifest", "Image: not checked; fs0: holds no"),
            (planned(stick_files=stick), backed_up(plan.CHECK_GO, after=image), part, 0,
             "Update rehearsed: the flash equals the image outside the top block.", "equals the flash as it was"),
        ]
        for rehearsal, result, backup, status, said, reported in cases:
            with self.subTest(words=said):
                got, why = verdict.verdict(rehearsal, result, backup)
                self.assertEqual(got, status, why)
                self.assertIn(said, why)
                self.assertEqual("not checked" in why, not rehearsal.stick_files and status == 0, why)
                self.assertIn(reported, "\n".join(report.backup_lines(rehearsal, result, backup)))
        # The boot after the update: the check must find the board updated, and its line say so.
        updated = line("SN-RWA-0001", "already updated", "nothing to do")
        not_yet = line("SN-RWA-0001", "not yet updated", "update may go on")

        def confirming(status):
            result = fake_session()
            result.runs = {plan.CONFIRM_RUN: session.RunResult(plan.CONFIRM_RUN, "", "", status)}
            return result

        for result, lines, status, said in (
                (confirming(0), [not_yet, updated], 0, "Update rehearsed. Confirmed: the next boot's check "
                                                       "found the board already updated."),
                (confirming(plan.CHECK_GO), [not_yet, not_yet], 1, "Not confirmed: on the next boot the check "
                                                                   "returned 0x00000005"),
                (confirming(None), [not_yet], 3, "never returned"),
                (fake_session(machine.TIMEOUT), [not_yet], 3, "Rehearsal void: the confirming boot")):
            with self.subTest(words=said):
                self.assertEqual(verdict.confirm_verdict(result, lines, "Update rehearsed."), (status, ANY(said)))

    def test_with_secure_boot(self):
        """The unsigned image must have been refused, or nothing else counts."""
        part = bytes(flash_file.PART_SIZE)
        image = b"\1" * flash_file.BLOCK_SIZE + part[flash_file.BLOCK_SIZE:]
        planned = plan.Rehearsal("b", "w", part, "", image, "i.bin", "", [], "uefi", secure_boot=True)

        def tried_unsigned(text, status=None):
            result = fake_session(after=image)
            result.runs[plan.UNSIGNED_RUN] = session.RunResult(plan.UNSIGNED_RUN, text, text, status)
            return result

        cases = [
            (tried_unsigned("standin: cannot load the program: 0x8000000F\r\n"), 0, "Update rehearsed"),
            (tried_unsigned(catalogue.text("BANNER"), 0), 3,
             "started the unsigned Romwright-unsigned.efi, so Secure Boot was not enforcing"),
            (fake_session(after=image), 3, "Secure Boot was not enforcing"),
        ]
        for result, status, said in cases:
            with self.subTest(words=said):
                got, why = verdict.verdict(planned, result)
                self.assertEqual(got, status, why)
                self.assertIn(said, why)
        script = session.standin_script(plan.steps(planned), "uefi")
        self.assertLess(script.index("run fs0:\\Romwright-unsigned.efi"), script.index("run fs0:\\Romwright.efi"))


class BoxOtherModel(unittest.TestCase):
    def test_another_models_board_takes_a_name_the_stick_lists_for_no_image(self):
        for listed, other in ((["Corvina 3"], "Corvina 9"),
                              (["Corvina 3", "corvina 9"], "Corvina 9 Pro"),
                              (["Corvina 9", "Corvina 9 Pro", "Corvina 9 Mk 2"], "Corvina 9 Mk 3")):
            with self.subTest(listed=listed):
                self.assertEqual(box_plan.other_product(listed), other)


class BoxVerdict(unittest.TestCase):
    """The box's verdict reads each board's flash file, its backup on the stick and the log's
    lines itself: whatever is off in one of them makes the board not as planned."""

    def box_of_one(self, folder, trouble="", flash=None, backup=None, lines=None, kinds=None, second=False,
                   tried=0x80000019):
        """A box of one board (with second, of the second image's model, the first image checked
        before its own with the status tried), as its boots left it."""
        from harness.images import change_blocks, current_firmware
        original = box_plan.older_flash(current_firmware(), 1)
        image = change_blocks(current_firmware(), plan.DEMO_CHANGES)
        own = change_blocks(current_firmware(), [0x050, plan.TOP], seed=12) if second else image
        board = box_plan.BoxBoard(1, trouble, "RWA-0001", "Corvina 3", original, folder,
                                  2 if second else 1, "corvina-4.bin" if second else "firmware-0.62.bin", own)
        updated = bytes(own[:-flash_file.BLOCK_SIZE] + original[-flash_file.BLOCK_SIZE:])
        flash_file.write_flash_file(os.path.join(folder, "flash.bin"), updated if flash is None else flash,
                                    flash_file.BoardSetup())
        stick = os.path.join(folder, "stick.img")
        machine.make_disk(stick, {} if backup is False else {board.backup: original if backup is None else backup},
                          ["backups"])
        powered_off = machine.BootResult(b"", "", 0, False, 1.0, machine.POWER_OFF)
        report_ = flash_file.read_report(os.path.join(folder, "flash.bin"))
        for number, (status, started) in enumerate(kinds or [(5, True), (0, False)], start=1):
            line = f"2027-01-04 08:00:0{number}; board SN-RWA-0001; found"
            tried_first = [f"{line} nothing; done z"] if second else []
            board.boots.append(box.BoxBoot(number, powered_off, report_, status, None, started,
                                           tried_first + [f"{line} x; done y"], [tried] if second else []))
        if lines is not None:
            board.boots[-1].log_lines = lines
        return box_plan.Box(BUILD, folder, image, "firmware-0.62.bin", "", [board], ("Corvina 3",),
                            "uefi", True, 60, 30.0, stick=stick), board, original, updated

    def test_each_thing_amiss_is_found(self):
        with tempfile.TemporaryDirectory() as folder:
            found, board, original, updated = self.box_of_one(folder)
            self.assertEqual(box.board_findings(found, board), [])
        with tempfile.TemporaryDirectory() as folder:
            found, board, original, updated = self.box_of_one(folder, second=True)
            self.assertEqual(box.board_findings(found, board), [])
        cases = [
            ({"flash": "original"}, "the flash differs from firmware-0.62.bin in 19 blocks"),
            ({"flash": "top"}, "the top block changed"),
            ({"backup": b"\xff" * flash_file.PART_SIZE}, "backups/SN-RWA-0001.bin is not its original flash"),
            ({"backup": False}, "no backups/SN-RWA-0001.bin"),
            ({"lines": []}, "1 log line for 2 boots"),
            ({"lines": ["2027-01-04 08:00:02; board SN-RWA-0002; found x; done y"]},
             "1 log line of its boots naming another board"),
            ({"kinds": [(5, True)]}, "boots [('go', 'updated')], planned"),
            ({"trouble": box_plan.OTHER_MODEL, "kinds": [(0x80000019, False)]},
             "the flash is not as it was, where nothing may be written"),
            # A board of the second model: its own image, and the first image's check stopped on it.
            ({"second": True, "flash": "first image"}, "the flash differs from corvina-4.bin in 19 blocks"),
            ({"second": True, "tried": 5},
             "a check of an image for another model ended 0x00000005, 0x00000005, not 0x80000019"),
            ({"second": True, "lines": ["2027-01-04 08:00:02; board SN-RWA-0001; found x; done y"]},
             "3 log lines for 2 boots"),
        ]
        for given, expected in cases:
            with self.subTest(given=list(given)), tempfile.TemporaryDirectory() as folder:
                flash = given.pop("flash", None)
                _, _, original, updated = self.box_of_one(folder, second=given.get("second", False))
                if flash == "first image":
                    from harness.images import change_blocks, current_firmware
                    image = change_blocks(current_firmware(), plan.DEMO_CHANGES)
                    given["flash"] = image[:-flash_file.BLOCK_SIZE] + original[-flash_file.BLOCK_SIZE:]
                elif flash == "original":
                    given["flash"] = original
                elif flash == "top":
                    given["flash"] = updated[:-1] + bytes([updated[-1] ^ 1])
                found, board, _, _ = self.box_of_one(folder + "/", **given)
                amiss = box.board_findings(found, board)
                self.assertTrue(any(expected in line for line in amiss), amiss)


class Words(unittest.TestCase):
    def report(self, rehearsal, result):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            report.print_header(rehearsal)
            report.print_report(rehearsal, result, 1.0)
        return out.getvalue()

    def test_counts_statuses_shell_language_and_the_top_block(self):
        size, top = flash_file.BLOCK_SIZE, flash_file.TOP_BLOCK * flash_file.BLOCK_SIZE
        part = bytes(flash_file.PART_SIZE)
        # The user's image differs in blocks 1 and 2 and in the top block.
        image = part[:size] + b"\1" * 2 * size + part[3 * size:top] + b"\2" * size
        half = part[:size] + b"\1" * size + part[2 * size:]
        own = plan.Rehearsal("b", "w", part, "dump.bin", image, "new.bin", "new.bin", [], "legacy",
                             "fr-FR", flash_file.BoardSetup(faults={"erase": flash_file.Fault(2, 0x80000007)}))
        text = self.report(own, fake_session(status=0x80000007, after=half, done=[1]))
        for wanted in ("1 block rewritten: 0x001", "(2048 reads, 1 erase, 1 write of 4 KiB)",
                       "differs from the image in 1 block: 0x002",
                       "older EFI shell's way", "PlatformLang fr-FR",
                       "the 2nd erase fails with 0x80000007 (EFI_DEVICE_ERROR)",
                       "0x80000007 (EFI_DEVICE_ERROR); the board was then powered off",
                       "kept the flash's contents, which differ from the image's.\n"):
            self.assertIn(wanted, text)
        for unwanted in ("as planned", "backup"):
            self.assertNotIn(unwanted, text)
        header = [line for line in text.splitlines() if line.startswith("  ") and ": " in line][:6]
        self.assertEqual(len({len(re.match(r" +[a-z ]+: +", line).group(0)) for line in header}), 1,
                         f"the header's values do not line up: {header}")
        own.demo_image, own.image = True, image[:top] + part[top:]
        text = self.report(own, fake_session(status=0, after=image[:top] + part[top:]))
        self.assertIn("0 blocks rewritten\n", text)
        self.assertIn("the image's is the same as the flash's", text)


def main():
    global BUILD
    if "--build" in sys.argv:
        index = sys.argv.index("--build")
        BUILD = os.path.abspath(sys.argv[index + 1])
        del sys.argv[index:index + 2]
    unittest.main()


if __name__ == "__main__":
    main()
