#!/usr/bin/env python3
"""The ready-to-write stick on the emulated board, made by scripts/make_stick.py.

ia32-readme: the IA32 stick with the stand-in shell as its EFI/BOOT/BOOTIA32.EFI
    boots the 32-bit board, and the stand-in runs the commands README.txt gives
    (the older-shell way): a verified backup, then the update and the power-off.
x64-autorun: the x64 stick with AUTORUN=1 beside a board disk whose startup.nsh
    loads the flash driver and then starts the stick's startup.nsh, with the
    current directory on the board disk. Boot 1: a flash read fails, so the
    backup fails and the script stops; then the stick holds another board's
    backup.bin, so it stops again; with that removed it backs up, updates and
    powers off. Boot 2: "Already up to date", and the backup stays as it was.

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


def boot(arch, workdir, name, board_files, stick, part, setup=None):
    """One boot with the board disk (fs0:) and the stick; returns (result, part after, report)."""
    board = os.path.join(workdir, f"board-{name}.img")
    machine.make_disk(board, board_files)
    flash = os.path.join(workdir, f"flash-{name}.bin")
    flash_file.write_flash_file(flash, part, setup or flash_file.BoardSetup())
    result = machine.boot(arch, board, flash, workdir, extra=disks.drive(stick))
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
    checks.equal(commands, ["fs1:", f"Romdump.efi {BACKUP}", f"Romwright.efi {IMAGE_NAME}"],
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
    backup = runs.get("Romdump.efi", ("", "never ran"))
    checks.equal(backup[1], 0, "Romdump's exit status")
    checks.contains(backup[0], BACKUP, "Romdump's closing line")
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


def case_x64_autorun(build, workdir):
    checks = Checks()
    en = catalogue.Texts("en-US", os.path.join(build, "Romwright-x64.efi"))
    part = current_firmware()
    image = change_blocks(part, CHANGED + [TOP])
    stick = make_stick(build, workdir, "x64", image, ["--autorun", "1"])
    driver = os.path.join(build, "board", "SpiFlash-x64.efi")

    # The fifth flash read fails: the first backup. Then another board's
    # backup on the stick; then none.
    setup = flash_file.BoardSetup(faults={"read": flash_file.Fault(5, EFI_DEVICE_ERROR)})
    steps = [("run", "failing-read"), rf"cp fs0:\other.bin fs1:\{BACKUP}", ("run", "other-backup"),
             rf"rm fs1:\{BACKUP}", ("run", "fresh")]
    first, after, report = boot("x64", workdir, "first",
                                {"SpiFlash.efi": driver, "other.bin": current_firmware(seed=77),
                                 "startup.nsh": prelude(*steps)},
                                stick, part, setup)
    runs = runs_of(first.text)
    failing = runs.get("failing-read", ("", "never ran"))
    checks.contains(failing[0], "Romwright stick: the backup failed, so the flash was not updated.",
                    "with a failing read")
    other = runs.get("other-backup", ("", "never ran"))
    checks.contains(other[0], STOPPED, "with another board's backup")
    for label, (body, _) in (("failing-read", failing), ("other-backup", other)):
        checks.true("Updating Firmware" not in body, f"{label}: an update started")
    fresh = runs.get("fresh", ("", "never ran"))
    checks.contains(fresh[0], "Romwright stick: backing up the flash to backup.bin", "the first run")
    checks.contains(fresh[0], serial_form(en(7, IMAGE_NAME) + en(17) + "." * len(CHANGED)
                                          + catalogue.BREAK + en(10)), "the first run's update")
    checks.equal(fresh[1], None, "the first run returned (Romwright should power off)")
    checks.true(first.powered_off, "the first boot did not power off")
    checks.equal(disks.copy_out(stick, BACKUP), part, "backup.bin after the first boot")
    checks.updated(after, image, part)
    checks.equal(sorted(report.written_blocks), CHANGED, "written blocks")
    checks.equal(report.counters["read"]["failed"], 1, "failed reads")

    second, again_after, again_report = boot("x64", workdir, "second",
                                             {"SpiFlash.efi": driver,
                                              "startup.nsh": prelude(("run", "again"))},
                                             stick, after)
    again = runs_of(second.text).get("again", ("", "never ran"))
    checks.contains(again[0], "Romwright stick: backup.bin is on the stick already", "the second run")
    checks.contains(again[0], serial_form(en(7, IMAGE_NAME) + en(17) + en(14)), "the second run")
    checks.true(again[1] is not None, "the second run did not return")
    checks.true(second.powered_off, "the second boot did not power off")
    checks.equal(disks.copy_out(stick, BACKUP), part, "backup.bin after the second boot")
    checks.equal(again_after, after, "flash after the second boot")
    checks.equal(again_report.counters["erase"]["calls"], 0, "erases in the second boot")
    return second, checks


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
