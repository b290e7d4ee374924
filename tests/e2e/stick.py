#!/usr/bin/env python3
"""The ready-to-write stick on the emulated board, made by scripts/make_stick.py.

ia32-readme: the IA32 stick with the stand-in shell as its EFI/BOOT/BOOTIA32.EFI
    boots the 32-bit board, which has no serial number or UUID, and the
    stand-in runs the commands README.txt gives (the older-shell way): the
    check backs the board up to backup.bin and says go, then the update and
    the power-off.
x64-autorun: the x64 stick with AUTORUN=1 beside a board disk whose startup.nsh
    loads the flash driver and then starts the stick's startup.nsh, with the
    current directory on the board disk. Six boots of one stick: board
    RWA-0001 is backed up and updated; board RWA-0002 loses power while its
    flash is read for the backup, then at the update's 2nd erase, then at a
    write, and its next boot finishes the update; RWA-0001 again is already
    updated. Each board's backup equals its flash as it was, and the log
    holds one line per run that ended.

    python3 tests/e2e/stick.py --build build --case x64-autorun --keep
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "rig", "board"))

import scenarios  # noqa: E402
from harness import catalogue, disks, flash_file, machine  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import RUN_MARKER, STATUS_MARKER, read_console_log, serial_form, split_runs  # noqa: E402

TOP = flash_file.TOP_BLOCK
IMAGE_NAME = "new-firmware.bin"
CHANGED = [0x040, 0x041, 0x3C5, 0x7FE]
BACKUP = "backup.bin"
EFI_DEVICE_ERROR = 0x80000007
STOPPED = "Romwright stick: backup.bin is not a backup of this flash"


class Checks(scenarios.Checks):
    """The scenarios' checks, with no session of runs behind them."""

    def __init__(self):
        super().__init__(None)

    def contains(self, text, piece, what):
        self.true(piece in text, f"{what}: {piece!r} is missing from\n{text}")

    def updated(self, part_after, image, part):
        self.equal([i for i in range(TOP) if block(part_after, i) != block(image, i)], [],
                   "blocks where the flash differs from the image")
        self.equal(block(part_after, TOP), block(part, TOP), "top block contents")


def make_stick(build, workdir, arch, image, extra):
    image_path = os.path.join(workdir, IMAGE_NAME)
    with open(image_path, "wb") as out:
        out.write(image)
    stick = os.path.join(workdir, "stick.img")
    command = [sys.executable, os.path.join(ROOT, "scripts", "make_stick.py"), "--build", build,
               "--image", image_path, "--arch", arch, "--output", stick, *extra]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return stick


def boot(arch, workdir, name, board_files, stick, part, setup=None, extra=()):
    """One boot with the board disk (fs0:) and the stick; returns (result, part after, report)."""
    board = os.path.join(workdir, f"board-{name}.img")
    machine.make_disk(board, board_files)
    flash = os.path.join(workdir, f"flash-{name}.bin")
    flash_file.write_flash_file(flash, part, setup or flash_file.BoardSetup())
    result = machine.boot(arch, board, flash, workdir, extra=disks.drive(stick) + list(extra))
    with open(os.path.join(workdir, f"serial-{name}.txt"), "w", encoding="utf-8") as out:
        out.write(result.text)
    return result, flash_file.read_part(flash), flash_file.read_report(flash)


def runs_of(text):
    return {label: (body, status) for label, body, status in split_runs(text)}


def readme_commands(readme: str) -> list:
    """The commands after the prompts of README.txt's "Back up, then update" block."""
    lines = readme.replace("\r\n", "\n").split("\n")
    start = lines.index("Back up, then update:") + 1
    commands = []
    for line in lines[start:]:
        prompt = re.match(r"\s+(?:Shell|FS\d+:\\)> (.+)$", line)
        if prompt:
            commands.append(prompt.group(1))
        elif line.strip() and commands:
            break
    return commands


def case_ia32_readme(build, workdir):
    checks = Checks()
    en = catalogue.Texts("en-US", os.path.join(build, "Romwright.efi"))
    part = current_firmware()
    image = change_blocks(part, CHANGED + [TOP])
    standin = os.path.join(build, "board", "StandinShell-ia32.efi")
    stick = make_stick(build, workdir, "ia32", image, ["--shell", standin])
    commands = readme_commands(disks.copy_out(stick, "README.txt").decode("ascii"))
    checks.equal(commands, ["fs1:", f"Romdump.efi -s {IMAGE_NAME}", f"Romwright.efi {IMAGE_NAME}"],
                 "README.txt's commands")
    # The stand-in runs \script.txt from its own volume, the stick, and takes a
    # path without fsN: to lie there: what changing to the stick's volume does.
    script = ["shell legacy", r"load fs0:\SpiFlash.efi"]
    for command in commands:
        if re.fullmatch(r"fs\d+:", command, re.IGNORECASE):
            continue
        script += [f"echo {RUN_MARKER}{command.split()[0]}", "run " + command]
    disks.put_files(stick, {"script.txt": ("\n".join(script) + "\n").encode()})
    result, after, report = boot("ia32", workdir, "readme",
                                 {"SpiFlash.efi": os.path.join(build, "board", "SpiFlash-ia32.efi")},
                                 stick, part)
    console = read_console_log(stick) or ""
    runs = runs_of(console)
    checks.true("load-status: 0x00000000" in console, "the flash driver did not load")
    check = runs.get("Romdump.efi", ("", "never ran"))
    checks.equal(check[1], 5, "Romdump -s's exit status (the update may go on)")
    checks.contains(check[0], "This board has no usable serial number or UUID: its backup is "
                    "backup.bin.", "a board without identity")
    checks.contains(check[0], "The flash equals this board's backup: the update may go on",
                    "the check's finding")
    checks.equal(disks.copy_out(stick, BACKUP), part, "backup.bin (the whole flash as it was)")
    update = runs.get("Romwright.efi", ("", "never ran"))
    checks.equal(update[0], en.banner() + en(7, IMAGE_NAME) + en(17) + "." * len(CHANGED)
                 + catalogue.BREAK + en(10) + "".join(en(12, s) for s in (5, 4, 3, 2, 1)),
                 "Romwright's console text")
    checks.equal(update[1], None, "Romwright's exit status (it powers off)")
    checks.true(result.powered_off, "the board did not power off")
    checks.updated(after, image, part)
    checks.equal(sorted(report.written_blocks), CHANGED, "written blocks")
    return result, checks


def prelude(*steps):
    """The board disk's startup.nsh: load the driver, then each step.

    A step ("run", LABEL) starts the stick's script with the current directory
    on the board disk, so that the script must find the stick's volume itself;
    any other step is a shell command line.
    """
    lines = ["@echo -off", r"load fs0:\SpiFlash.efi"]
    for step in steps:
        if isinstance(step, tuple):
            lines += ["fs0:", f"echo {RUN_MARKER}{step[1]}", r"fs1:\startup.nsh",
                      f"echo {STATUS_MARKER}%lasterror%"]
        else:
            lines.append(step)
    lines.append("reset -s")
    return ("\r\n".join(lines) + "\r\n").encode()


def board_backup(serial):
    return f"backups/SN-{serial}.bin"


def log_lines(stick):
    log = disks.copy_out(stick, "romwright.log") or b""
    return log.decode("ascii").split("\r\n")[:-1]


def case_x64_autorun(build, workdir):
    """One AUTORUN stick, two boards, power cuts, and the first board again."""
    checks = Checks()
    en = catalogue.Texts("en-US", os.path.join(build, "Romwright-x64.efi"))
    first = current_firmware()
    image = change_blocks(first, CHANGED + [TOP])
    # The second board carries the same firmware with data of its own in two blocks.
    second = change_blocks(first, [0x10, 0x500], seed=11)
    stick = make_stick(build, workdir, "x64", image, ["--autorun", "1"])
    board_files = {"SpiFlash.efi": os.path.join(build, "board", "SpiFlash-x64.efi")}
    update_text = serial_form(en(7, IMAGE_NAME) + en(17))
    transcript = []

    def run(name, serial, part, steps=(("run", "stick"),), cut=None):
        files = dict(board_files, **{"startup.nsh": prelude(*steps)})
        setup = flash_file.BoardSetup(power_cut=cut) if cut else None
        result, after, report = boot("x64", workdir, name, files, stick, part, setup,
                                     extra=machine.board_identity(serial))
        transcript.append((name, result.text))
        return result, after, report, runs_of(result.text)

    # The first board: backed up, then updated.
    result, first_after, report, runs = run("first", "RWA-0001", first)
    body = runs.get("stick", ("", "never ran"))[0]
    checks.contains(body, "Board: serial number RWA-0001", "the first board")
    checks.contains(body, "No backup of this board yet", "the first board")
    checks.contains(body, update_text, "the first board's update")
    checks.true(result.powered_off, "the first board did not power off")
    checks.equal(disks.copy_out(stick, board_backup("RWA-0001")), first, "the first board's backup")
    checks.updated(first_after, image, first)

    # The second board: the power fails while its flash is read for the backup.
    result, after, report, runs = run("second-cut-backup", "RWA-0002", second,
                                      cut=flash_file.PowerCut("read", 1500, 0))
    checks.true(result.power_failed, "the power did not fail during the backup")
    checks.true(board_backup("RWA-0002") not in disks.list_files(stick), "a backup after a cut read")
    checks.equal(after, second, "flash after the cut backup")

    # Again: the backup is made, then the power fails at the update's 2nd erase.
    result, after, report, runs = run("second-cut-erase", "RWA-0002", second,
                                      cut=flash_file.PowerCut("erase", 2, 2048))
    checks.true(result.power_failed, "the power did not fail at the erase")
    checks.equal(disks.copy_out(stick, board_backup("RWA-0002")), second, "the second board's backup")
    # Again: the check finds the update cut short; the power fails at a write.
    result, after, report, runs = run("second-cut-write", "RWA-0002", after,
                                      cut=flash_file.PowerCut("write", 2, 1))
    checks.true(result.power_failed, "the power did not fail at the write")
    checks.contains(runs.get("stick", ("", ""))[0], "An update of this board was cut short",
                    "the run after the cut erase")
    # Again: the update finishes.
    result, second_after, report, runs = run("second-finish", "RWA-0002", after)
    checks.contains(runs.get("stick", ("", ""))[0], "An update of this board was cut short",
                    "the run after the cut write")
    checks.true(result.powered_off, "the second board did not power off")
    checks.updated(second_after, image, second)
    checks.equal(disks.copy_out(stick, board_backup("RWA-0002")), second,
                 "the second board's backup after the cuts")

    # The first board again: already updated, nothing written, backups as they were.
    result, again_after, report, runs = run("first-again", "RWA-0001", first_after,
                                            steps=[("run", "stick"), "fs1:", "Romdump.efi -i"])
    body = runs.get("stick", ("", ""))[0]
    checks.contains(body, "The flash already equals the image outside the top block: nothing to do.",
                    "the first board again")
    checks.contains(body, "Romwright stick: this board is up to date; nothing was written.",
                    "the first board again")
    checks.contains(result.text, "Its backup: backups\\SN-RWA-0001.bin", "Romdump -i")
    checks.equal(again_after, first_after, "flash of the first board again")
    checks.equal(report.counters["erase"]["calls"], 0, "erases on the first board again")
    checks.equal(disks.copy_out(stick, board_backup("RWA-0001")), first, "the first board's backup")

    lines = log_lines(stick)
    found = [line.split("; found ")[1].split(";")[0] for line in lines]
    # The run cut while backing up ended before it could write its line.
    checks.equal(found, ["not yet updated", "not yet updated", "update cut short", "update cut short",
                         "already updated"], "the log's findings, one line per run")
    checks.true(all("; board SN-RWA-000" in line for line in lines), "the log names the boards")
    with open(os.path.join(workdir, "transcript.txt"), "w", encoding="utf-8") as out:
        for name, text in transcript:
            out.write(f"==== {name}\n{text}\n")
    return result, checks


CASES = {"ia32-readme": case_ia32_readme, "x64-autorun": case_x64_autorun}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--keep", action="store_true", help="keep the work directory on success")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    workdir = os.path.join(build, "e2e", f"stick-{arguments.case}")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    result, checks = CASES[arguments.case](build, workdir)
    if result.timed_out:
        checks.failures.append("a boot timed out")
    return scenarios.finish(checks, workdir, result.text, arguments.keep, f"stick {arguments.case}: ")


if __name__ == "__main__":
    sys.exit(main())
