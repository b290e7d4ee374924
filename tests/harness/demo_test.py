#!/usr/bin/env python3
"""The demo's verdicts on the emulated board: one case per CTest test, each a boot or two.

    python3 tests/harness/demo_test.py --build build --case erase-failure
"""
import argparse
import contextlib
import io
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "rig", "board"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

from harness import catalogue, disks, flash_file  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from rehearsal import box_plan, work_folders  # noqa: E402
from rehearsal.plan import DEMO_CHANGES, DEMO_IMAGE_NAME, TOP  # noqa: E402
from stickkit import reading, report_command, volume  # noqa: E402  (scripts/, on the path the rehearsal puts it on)

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DEMO = os.path.join(ROOT, "rig", "board", "demo.py")
WORK_FOLDER = "  work folder:  "  # the header's line that names the run's folder
EN = catalogue.Texts("en-US")
FR = catalogue.Texts("fr-FR")


class Demo:
    """One demo.py run in a session of its own (as from a terminal), read line by line."""

    def __init__(self, build, options, when=None):
        """when: (text, action) runs action(self) once a line holding text arrives."""
        self.process = subprocess.Popen([sys.executable, DEMO, "--build", build, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
        self.when = when
        self.lines = []
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith(WORK_FOLDER):
                # Held until the test ends, so that no demo started alongside prunes the
                # folder before this test has read it.
                self.held = work_folders.hold(line[len(WORK_FOLDER):].rstrip("\n"))
            if self.when is not None and self.when[0] in line:
                action, self.when = self.when[1], None
                action(self)

    def finish(self, timeout=300):
        self.status = self.process.wait(timeout=timeout)
        self.reader.join()
        self.errors = self.process.stderr.read()
        self.output = "\n".join(self.lines)
        return self

    def qemu(self):
        """QEMU's pid: the demo's one child."""
        for task in os.listdir(f"/proc/{self.process.pid}/task"):
            with open(f"/proc/{self.process.pid}/task/{task}/children") as children:
                found = children.read().split()
            if found:
                return int(found[0])
        raise AssertionError("the demo has not started QEMU")


failures = []


def expect(condition, what, demo=None):
    if not condition:
        failures.append(what + (f"\n---- demo output ----\n{demo.output}\n{demo.errors}" if demo else ""))


def expect_verdict(demo, status, words):
    last = demo.lines[-1] if demo.lines else ""
    expect(demo.status == status, f"exit status {demo.status}, expected {status}", demo)
    expect(words in last, f"last line {last!r} lacks {words!r}", demo)
    expect("Traceback" not in demo.errors + demo.output, "a traceback", demo)


def stick_state(output, status=False):
    """{board: state} as make report reads the rehearsal's disk (and its exit status)."""
    folder = next((line.split(": ", 1)[1] for line in output.splitlines()
                   if line.startswith("Disk, flash file and console log: ")), None)
    if folder is None:
        return (None, {}) if status else {}
    # make demo runs in the source tree, and says its paths from there.
    disk = os.path.join(folder if os.path.isdir(folder) else os.path.join(ROOT, folder), "disk.img")
    states = {board.name: board.state()
              for board in reading.read_stick(volume.open_stick(disk)).boards}
    if not status:
        return states
    with contextlib.redirect_stdout(io.StringIO()):
        return report_command.main(["--stick", disk]), states


def work_folder(demo):
    for line in demo.lines:
        if line.startswith("Disk, flash file and console log: "):
            return line.split(": ", 1)[1]
    return None


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(data)
    return path


def case_update_and_wrong_size(build, folder):
    """Two demos at once: an update through `make demo`, and someone else's image of the wrong size,
    which the stick's check stops before any backup."""
    short = write(folder, "short.bin", bytes(flash_file.PART_SIZE - 1))
    wrong = Demo(build, ["--fast", "--backup", "--serial", "RWA-0003", "--image", short])
    update_folder = make_demo(build, folder)
    wrong.finish()
    expect_verdict(wrong, 1, "Stopped before the backup: Romdump returned 0x80000003 (EFI_UNSUPPORTED), "
                             "the image did not load (it is 8388607 bytes, not 8388608); the update was "
                             "not started, no backup made.")
    expect("Backup: none made; the check stopped before it" in wrong.output, "the backup's line", wrong)
    expect(EN("READING_FILE", "fs0:\\short.bin").strip() in wrong.output, "the wrong-size run read another image",
           wrong)
    expect(update_folder != work_folder(wrong), "both runs in one work folder", wrong)


def case_up_to_date(build, folder):
    dump = write(folder, "dump.bin", current_firmware())
    demo = Demo(build, ["--fast", "--flash", dump, "--image", dump]).finish()
    expect_verdict(demo, 0, "already equals the image")
    expect(EN.lead("ALREADY_UP_TO_DATE") in demo.output, "no 'Already up to date'", demo)


def case_erase_failure(build, folder):
    """Through `make demo`, which says the rehearsal's own status (1) since make exits with 2."""
    part = current_firmware()
    changed = [0x010, 0x020, 0x030, 0x040]
    image = write(folder, "new.bin", change_blocks(part, changed))
    dump = write(folder, "dump.bin", part)
    after = os.path.join(folder, "after.bin")
    failed = make_demo_run(build, "--fast --backup --fault erase:3", IMAGE=image, FLASH=dump, SAVE=after)
    verdict = failed.stdout.rstrip("\n").rsplit("\n", 1)[-1]
    expect(failed.returncode == 2 and "The update failed: the utility returned 0x80000007 "
           "(EFI_DEVICE_ERROR)" in verdict and "make demo: the rehearsal's exit status: 1 " in failed.stderr
           and "Traceback" not in failed.output, f"make demo exited {failed.returncode}\n{failed.output}")
    expect(EN.lead("UPDATE_FAILED") in failed.stdout, f"no 'Update failed.'\n{failed.output}")
    with open(after, "rb") as saved:
        flash = saved.read()
    wanted = change_blocks(part, changed[:2])  # the first two rewritten, the third erase failed
    expect(all(block(flash, i) == block(wanted, i) for i in changed), "the saved flash")
    # The update that returned is logged as the stick logs it, and the report reads it.
    expect("Logged: Romdump -u recorded the update's return" in failed.stdout, f"no record\n{failed.output}")
    expect(stick_state(failed.stdout) == {"no identity": "update failed: 0x80000007"},
           f"the report of the rehearsal's disk: {stick_state(failed.stdout)}")


def case_power_cut(build, folder):
    """The power fails half way through the 3rd erase; the next boot finishes the update."""
    part = current_firmware()
    changed = [0x010, 0x020, 0x030, 0x040, 0x7FE]
    image = change_blocks(part, changed + [flash_file.TOP_BLOCK])
    after = os.path.join(folder, "after.bin")
    demo = Demo(build, ["--fast", "--flash", write(folder, "dump.bin", part),
                        "--image", write(folder, "new.bin", image), "--save", after,
                        "--cut-power", "erase:3"]).finish()
    expect_verdict(demo, 0, "Power cut rehearsed: the power failed during the 3rd erase, and the "
                            "same update on the next boot finished the job")
    expect("The power failed during the 3rd erase, of block 0x030 at 0xFF830000: its first 2048 "
           "of 4096 bytes erased" in demo.output, "no line on the torn block", demo)
    # Every count after the cut says which boot it counts.
    expect("5 blocks rewritten over both boots (2 before the power cut, 3 after it): "
           "0x010, 0x020, 0x030, 0x040, 0x7FE" in demo.output, "the count over both boots", demo)
    expect("Modelled device time of the boot after the cut: " in demo.output
           and "3 erases, 3 writes of 4 KiB" in demo.output, "the second boot's device time", demo)
    rows = [line[12:] for line in demo.lines if line.startswith(("  FF800000  ", "  FF840000  "))]
    expect(rows[:2] == ["." * 16 + "#" + "." * 15 + "#" + "." * 15 + "~" + "." * 15,
                        "!" + "." * 63], f"the map as the power left it: {rows[:2]!r}", demo)
    expect(demo.output.count("power is back") == 1, "no 'power is back'", demo)
    expect(demo.output.index("power is back") < demo.output.index(EN.lead("UPDATE_SUCCESSFUL")),
           "the update finished before the power came back", demo)
    expect("The run after the power cut rewrote 3 blocks: exactly those that still differed"
           in demo.output, "the second run's blocks", demo)
    with open(after, "rb") as saved:
        flash = saved.read()
    expect(all(block(flash, i) == block(image, i) for i in range(flash_file.TOP_BLOCK))
           and block(flash, flash_file.TOP_BLOCK) == block(part, flash_file.TOP_BLOCK),
           "the saved flash", demo)
    kept = os.path.join(work_folder(demo) or "", "cut-serial.txt")
    expect(os.path.isfile(kept), f"the first boot's console is not kept in {kept}", demo)


def make_demo_run(build, demo_args, **variables):
    command = ["make", "-C", ROOT, "--no-print-directory", "demo", f"BUILD={build}",
               f"DEMO_ARGS={demo_args}"] + [f"{k}={v}" for k, v in variables.items()]
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    result.output = result.stdout + result.stderr
    return result


def make_demo(build, folder):
    """`make demo IMAGE= FLASH= SAVE=` rehearses the given image, in French; a refusal comes first.

    Returns the update's work folder."""
    part = current_firmware()
    image = change_blocks(part, [0x100, 0x101])
    given = {"IMAGE": write(folder, "mine.bin", image), "FLASH": write(folder, "dump.bin", part),
             "SAVE": os.path.join(folder, "after.bin")}

    def make(**variables):
        return make_demo_run(build, "--fast --language fr-FR", **variables)

    missing = make(IMAGE=os.path.join(folder, "missing.bin"))
    expect(missing.returncode != 0 and "demo: --image " in missing.stderr
           and "make demo: the rehearsal's exit status: 2 " in missing.stderr
           and missing.stdout == "", f"a missing IMAGE: {missing.returncode}\n{missing.output}")
    done = make(**given)
    expect(done.returncode == 0, f"make demo exited {done.returncode}\n{done.output}")
    expect(f"  image:        {given['IMAGE']} ({flash_file.PART_SIZE} bytes) as fs0:\\mine.bin"
           in done.stdout, f"not the given image\n{done.output}")
    expect(f"  flash:        {given['FLASH']}" in done.stdout, f"not the given flash\n{done.output}")
    expect("2 blocks rewritten: 0x100-0x101" in done.stdout, f"the blocks\n{done.output}")
    # French: the console once, then only the lines the serial terminal could not show.
    expect(done.stdout.count("\n..\n") == 1, f"the console more than once\n{done.output}")
    updated = FR.lead("UPDATE_SUCCESSFUL")
    serial = "".join(c if ord(c) < 0x80 else "?" for c in updated)
    expect(done.stdout.count(serial + "\n") == 1 and f"  {updated}\n" in done.stdout,
           f"the exact French line\n{done.output}")
    with open(given["SAVE"], "rb") as saved:
        after = saved.read()
    expect(after[:flash_file.TOP_BLOCK * flash_file.BLOCK_SIZE]
           == image[:flash_file.TOP_BLOCK * flash_file.BLOCK_SIZE], "the saved flash")
    expect("The board powered off after the update." in done.stdout, f"no power-off line\n{done.output}")
    expect(done.stdout.rstrip("\n").endswith("Update rehearsed: the flash equals the image outside the "
                                             "top block."), f"the verdict\n{done.output}")
    return next((line.split(": ", 1)[1] for line in done.stdout.splitlines()
                 if line.startswith("Disk, flash file and console log: ")), None)


def case_backup(build, folder):
    """--backup --serial --board --image-2 --board-2 --confirm: a stick of two images, the board of
    the second one's model: the first image's check stops on the model, then the stick's check
    with the second, the image matching its manifest and the board's model listed, the board's own
    backup kept beside the other outputs, then the update with that image on its go, and the next
    boot's check confirms it; the firmware's version as the board gives it in the header and, from
    the log, in the report."""
    second = write(folder, "corvina-4.bin", change_blocks(current_firmware(), [0x60, 0x61, 0x3C0]))
    demo = Demo(build, ["--fast", "--backup", "--serial", "RWA-0001", "--product", "Corvina 4",
                        "--board", "Corvina 2;Corvina 3", "--image-2", second, "--board-2", "Corvina 4",
                        "--firmware-version", "0.58 \"beta\"", "--firmware-date", "11/02/2026",
                        "--confirm"]).finish()
    expect_verdict(demo, 0, "Backup verified in backups/SN-RWA-0001.bin. Update rehearsed: the flash "
                            "equals the image outside the top block. Confirmed: the next boot's check "
                            "found the board already updated.")
    # The boot after the update: the check alone, and the stick's record then reads the board updated.
    expect(demo.output.count("[Romdump returned 0x00000000 (EFI_SUCCESS)]") == 1, "no confirming check", demo)
    status, states = stick_state(demo.output, status=True)
    expect((status, states) == (0, {"SN-RWA-0001": "updated"}), f"make report: {status} {states}", demo)
    expect(EN("DUMP_BOARD_SERIAL", "RWA-0001").strip() in demo.output, "no board identity", demo)
    stop = EN("DUMP_MODEL_OTHER_IMAGE", "Corvina 4", "corvina-4.bin").strip().split(catalogue.BREAK)[-1]
    expect(stop in demo.output and demo.output.index(stop) < demo.output.index(EN.lead("DUMP_MODEL_MATCHES")),
           "the first image's model stop did not come first", demo)
    expect(EN.lead("DUMP_MODEL_MATCHES") + "Corvina 4)" in demo.output, "no model check", demo)
    expect("Log: the check's line in romwright.log records firmware \"0.58 \\x22beta\\x22\" 11/02/2026."
           in demo.output, "no firmware version from the log", demo)
    expect("3 blocks" in demo.output, "not updated with the second image", demo)
    expect(EN.lead("DUMP_MANIFEST_MATCHES") in demo.output, "no manifest check", demo)
    expect(EN("DUMP_BACKUP_KEPT", "fs0:\\backups\\SN-RWA-0001.bin").strip() in demo.output,
           "no closing line from Romdump's backup", demo)
    expect(demo.output.index("[Romdump returned 0x00000005")
           < demo.output.index(EN.lead("UPDATING_FIRMWARE")), "the check did not come first", demo)
    saved = os.path.join(work_folder(demo) or "", "SN-RWA-0001.bin")
    expect(os.path.isfile(saved), f"no {saved}", demo)
    if os.path.isfile(saved):
        with open(saved, "rb") as backup:
            expect(backup.read() == current_firmware(), "the backup is not the flash as it was", demo)


def case_secure_boot(build, folder):
    """--secure-boot --backup: the unsigned image refused, then the signed backup and update."""
    demo = Demo(build, ["--fast", "--secure-boot", "--backup"]).finish()
    expect_verdict(demo, 0, "Backup verified in backup.bin. Update rehearsed")
    refused = "[the firmware refused to load it: 0x8000000F (EFI_ACCESS_DENIED)]"
    expect(refused in demo.output and demo.output.index(refused)
           < demo.output.index("[Romdump returned 0x00000005 (EFI_WARN_STALE_DATA)]"),
           "the unsigned image was not refused first", demo)
    expect("Secure Boot: the firmware refused the unsigned Romwright-unsigned.efi" in demo.output,
           "no Secure Boot line in the report", demo)


def case_backup_failure(build, folder):
    """A read fails during the backup: the update is never started."""
    part = current_firmware()
    dump = write(folder, "dump.bin", part)
    after = os.path.join(folder, "after.bin")
    demo = Demo(build, ["--fast", "--backup", "--serial", "RWA-0002", "--flash", dump, "--save", after,
                        "--fault", "read:5"]).finish()
    expect_verdict(demo, 1, "The backup failed: Romdump returned 0x80000007 (EFI_DEVICE_ERROR)")
    expect("left no backups/SN-RWA-0002.bin" in demo.output, "the board's own backup name", demo)
    expect(EN.lead("BANNER") not in demo.output, "Romwright was started", demo)
    with open(after, "rb") as saved:
        expect(saved.read() == part, "the flash changed", demo)


def case_damaged_image(build, folder):
    """--backup --board --damaged-image: one byte of the image flipped after its manifest was
    made; the check stops before the backup and the update is never started."""
    part = current_firmware()
    dump = write(folder, "dump.bin", part)
    after = os.path.join(folder, "after.bin")
    demo = Demo(build, ["--fast", "--backup", "--serial", "RWA-0001", "--board", "Corvina 3",
                        "--damaged-image", "--flash", dump, "--save", after]).finish()
    expect_verdict(demo, 1, "Stopped before the backup: Romdump returned 0x80000021 "
                            "(EFI_COMPROMISED_DATA), the image on the stick is not the one it was "
                            "made with; the update was not started, no backup made.")
    expect(EN.lead("DUMP_MANIFEST_DIFFERS") in demo.output, "no word of the damaged image", demo)
    expect(EN.lead("BANNER") not in demo.output, "Romwright was started", demo)
    with open(after, "rb") as saved:
        expect(saved.read() == part, "the flash changed", demo)


def case_killed_board(build, folder):
    """QEMU ended by SIGTERM during the countdown: the flash is right, the rehearsal is not."""
    demo = Demo(build, [], when=("Shutdown system in 5", lambda d: os.kill(d.qemu(), signal.SIGTERM)))
    demo.finish()
    expect_verdict(demo, 3, "stopped from the host")
    expect("The board powered off" not in demo.output, "called a power-off", demo)


def case_interrupted(build, folder):
    """Ctrl-C on a terminal reaches the demo and QEMU alike."""
    demo = Demo(build, ["--fast"], when=("Booting the board", lambda d: (
        time.sleep(2), os.killpg(d.process.pid, signal.SIGINT))))
    demo.finish()
    expect(demo.status == 130, f"exit status {demo.status}, expected 130", demo)
    expect("Traceback" not in demo.errors + demo.output, "a traceback", demo)
    last = demo.lines[-1] if demo.lines else ""
    expect(last.startswith("Interrupted: the board is stopped"), f"last line {last!r}", demo)
    kept = last.rsplit(" ", 1)[-1].rstrip(".")
    expect(os.path.isdir(kept), f"work folder {kept} not kept", demo)


BOX_BOOTS = [  # (board, boot, the check's finding and action, status) of a box of four
    (1, 1, "not yet updated; backed up, update may go on", "go (5), updated, powered off"),
    (1, 2, "already updated; nothing to do", "up to date (0)"),
    (2, 1, "not yet updated; backed up, update may go on", "power cut in the 2nd erase"),
    (2, 2, "update cut short; update may go on to finish it", "go (5), updated, powered off"),
    (2, 3, "already updated; nothing to do", "up to date (0)"),
    (3, 1, "nothing; stopped, the image is not meant for this board", "stop 0x80000019"),
    (4, 1, "not yet updated; backed up, update may go on", "go (5), updated, powered off"),
    (4, 2, "already updated; nothing to do", "up to date (0)"),
]
SECOND_IMAGE = "corvina-4.bin"  # board 4's model's, beside the box's image on its stick
SECOND_CHANGES = [0x050, 0x3C6, 0x7FD, TOP]


def case_box(build, folder):
    """A box of four from one make stick AUTORUN=1 stick of two images, sealed and signed with the key
    the boards' Secure Boot enforces: board 2's update cut by the power, board 3 of another model,
    board 4 of the second image's. Read back from the work folder, not from the demo's own verdict."""
    second_image = change_blocks(current_firmware(), SECOND_CHANGES, seed=12)
    second_path = os.path.join(folder, SECOND_IMAGE)
    with open(second_path, "wb") as out:
        out.write(second_image)
    demo = Demo(build, ["--fast", "--secure-boot", "--box", "4", "--box-fault", "2:power-cut",
                        "--box-fault", "3:other-model", "--image-2", second_path, "--board-2", "Corvina 4",
                        "--box-model-2", "4"])
    demo.finish(timeout=600)
    expect_verdict(demo, 0, "Box rehearsed: every board of 4 ended as planned.")
    shown = [line for line in demo.lines if re.match(r" ?\d+ \S.* boot \d ", line)]
    expect(len(shown) == len(BOX_BOOTS), f"{len(shown)} boot lines", demo)
    for line, (board, boot, said, status) in zip(shown, BOX_BOOTS):
        expect(line.startswith(f"{board:>2} ") and f" boot {boot} " in line
               and line.endswith(f"  {said} -> {status}"),
               f"boot line {line!r}, expected board {board} boot {boot}: {said}, {status}", demo)
    states = {line.split()[0]: line for line in demo.lines if line.startswith("SN-RWA-")}
    for serial, state in (("SN-RWA-0001", "updated"), ("SN-RWA-0002", "updated"),
                          ("SN-RWA-0003", "stopped"), ("SN-RWA-0004", "updated")):
        # The state is the row's last column (a long one goes on in the lines below).
        expect(states.get(serial, "").rstrip().rsplit("  ", 1)[-1].strip().startswith(state),
               f"make report's row of {serial}", demo)
    expect("Checks: every backup 8 MiB and named in the log, every log line whole." in demo.lines,
           "make report's checks", demo)
    # Board 4 checks the first image, stopped on its model, then its own, twice; board 3 both, once.
    expect(any(line.startswith(f"  {SECOND_IMAGE}, SHA-256 ") and "(3 runs, 1 stopped;" in line
               for line in demo.lines), f"make report's runs of {SECOND_IMAGE}", demo)
    expect("  board  4 SN-RWA-0004  as planned: flash holds corvina-4.bin, its backup the flash as it was"
           in demo.lines, "the verdict's line of the second model's board", demo)
    expect(any(line.startswith("Sealed: Romdump.efi carries the stick's manifest") for line in demo.lines)
           and any(line.startswith("Signed: Romwright.efi and Romdump.efi verified") for line in demo.lines),
           "make report's seal and signatures", demo)
    work = next((line.split(": ", 1)[1] for line in demo.lines
                 if line.startswith("Stick, flash files, variable stores and consoles: ")), None)
    expect(work is not None, "no work folder named", demo)
    if work is None:
        return
    stick = os.path.join(work, "stick.img")
    image = change_blocks(current_firmware(), DEMO_CHANGES)
    for number in range(1, 5):
        original = box_plan.older_flash(current_firmware(), number)
        board = os.path.join(work, f"board-{number:02d}")
        flash = flash_file.read_part(os.path.join(board, "flash.bin"))
        wanted = original if number == 3 else second_image if number == 4 else image
        expect(all(block(flash, i) == block(wanted, i) for i in range(TOP)), f"board {number}'s flash")
        expect(block(flash, TOP) == block(original, TOP), f"board {number}'s top block")
        expect(os.path.exists(os.path.join(board, "vars.fd")), f"board {number}'s own variable store")
        backup = disks.copy_out(stick, f"backups/SN-RWA-{number:04d}.bin")
        expect(backup == (None if number == 3 else original), f"board {number}'s backup")
    backups = sorted(name for name in disks.list_files(stick) if name.endswith(".bin") and "/" in name)
    expect(backups == [f"backups/SN-RWA-{number:04d}.bin" for number in (1, 2, 4)], f"the stick's backups {backups}")
    log = (disks.copy_out(stick, "romwright.log") or b"").decode("ascii").split("\r\n")[:-1]
    # One line per check: board 3 meets both images, board 4 the first before its own, each boot.
    checked = {3: [DEMO_IMAGE_NAME, SECOND_IMAGE], 4: [DEMO_IMAGE_NAME, SECOND_IMAGE]}
    wanted = [(f"board SN-RWA-{board:04d}", f"image {name}") for board, *_ in BOX_BOOTS
              for name in checked.get(board, [DEMO_IMAGE_NAME])]
    expect([tuple(line.split("; ")[1:3]) for line in log] == wanted,
           "the log's lines, one per check:\n" + "\n".join(log))


CASES = {"update-and-wrong-size": case_update_and_wrong_size, "up-to-date": case_up_to_date,
         "erase-failure": case_erase_failure, "killed-board": case_killed_board,
         "backup": case_backup, "backup-failure": case_backup_failure,
         "damaged-image": case_damaged_image,
         "secure-boot": case_secure_boot,
         "interrupted": case_interrupted, "power-cut": case_power_cut, "box": case_box}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    arguments = parser.parse_args()
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as folder:
        CASES[arguments.case](os.path.abspath(arguments.build), folder)
    print(f"demo {arguments.case}: {time.monotonic() - started:.1f} s")
    if failures:
        print("FAILED:\n  - " + "\n  - ".join(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
