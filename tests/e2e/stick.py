#!/usr/bin/env python3
"""The ready-to-write stick on the emulated board, made by scripts/make_stick.py.

One flow for both shells: one stick for a mixed box, two boards of two models
with their own serial numbers. The stick carries an image for each model
(IMAGE with BOARD="Corvina 3", IMAGE_2 with BOARD_2="Corvina 4"). Board
RWA-0001, a Corvina 3, is backed up and updated with the first; board
RWA-0002, a Corvina 4, with the second: it loses power while its flash is
read for the backup, then (on the autorun stick; under the stand-in the
demo's box has that boot) at the update's 2nd erase, then at a write, and its
next boot finishes the update; RWA-0001 again is already updated and nothing
is erased. Each board's backup equals its flash as it was, the flash equals
its own model's image outside the top block and keeps its own top block (the
other image is never written), and the log holds one line per run that ended,
with the image's and the first backup's SHA-256 and the firmware's version as
BIOS Information gave it (RWA-0001 shows 0.58, then 0.62 after its update;
RWA-0002 a hostile version of control characters, quotes, "; " and
non-ASCII, which the log and the report show escaped).

On the first board's last boot the check also meets, before its own run,
five more sticks made by make stick: one whose image had a byte flipped
afterwards, one for a mixed box of two other models (to which the Corvina 3
is a third model: each of its images stops, naming the stick's models), one
whose manifest was removed, one made without BOARD=, and one signed and
sealed (KEY= CERT=); the first three stop with their own status, make no
backup and log why, the last two go (the sealed one saying in one line that
this board, without Secure Boot, does not enforce its seal), and nothing is
erased.
On the autorun stick the manifest is also moved away for one run of its
startup.nsh, which then stops. Before them another model's image put on
the board's stick is checked, which stops too (it is not the image the
stick was made with). Then `make report` reads the stick image and must
tell each board's runs, last finding and state as the flow knows them.
How a step runs is the shell's:

ia32-readme: the IA32 stick with the stand-in shell as its EFI/BOOT/BOOTIA32.EFI,
    the older-shell way: the stand-in runs the commands README.txt gives for
    the board's model's image, its poweroff-unless-go standing for the
    technician who types the update only on the check's go. A board without
    serial number or UUID comes first (backup.bin, then the update): six
    boots.
x64-autorun: the x64 stick with AUTORUN=1 beside a board disk whose startup.nsh
    loads the flash driver and then starts the stick's startup.nsh under
    OVMF's real UEFI shell, with the current directory on the board disk; the
    stick's startup.nsh tries the first image on the Corvina 4, which stops on
    its model, then the second: six boots.

    python3 tests/e2e/stick.py --build build --case ia32-readme --keep
    python3 tests/e2e/stick.py --build build --case x64-autorun --keep
"""
import argparse
import collections
import csv
import hashlib
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "rig", "board"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import scenarios  # noqa: E402
from harness import catalogue, disks, flash_file, machine, secure_boot  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import RUN_MARKER, STATUS_MARKER, read_console_log, serial_form, split_runs  # noqa: E402
from stickkit import layout, reading, readme_text, report_command, volume  # noqa: E402

TOP = flash_file.TOP_BLOCK
IMAGE_NAME = "new-firmware.bin"
# The mixed box's second model and its image.
SECOND_MODEL = ("Corvina 4", "CV4-MB")
SECOND_IMAGE = "corvina-4.bin"
# The firmware each board's SMBIOS gives: RWA-0001 before and after its
# update, and RWA-0002's hostile BIOS Information (a quote, "; ", an escape
# sequence, a bell and non-ASCII), with the log's escaped form of each.
FIRST_FIRMWARE = ("0.58", "11/02/2026")
FIRST_UPDATED_FIRMWARE = ("0.62", "12/01/2026")
HOSTILE_VERSION = 'C4 "0.41"; done \x1b[2J\x07\u00e9'
HOSTILE_DATE = "12/01/2026; x"
HOSTILE_LOGGED = 'firmware "C4 \\x220.41\\x22; done \\x1b[2J\\x07\\xc3\\xa9" 12/01/2026\\x3b\\x20x'
HOSTILE_SHOWN = 'C4 \\x220.41\\x22; done \\x1b[2J\\x07\\xc3\\xa9'
OTHER_MODELS = ("Corvina 8", "Corvina 9")
# Another model's image, checked by mistake on a board already updated: not
# the image the stick's manifest names, so the check stops before comparing.
OTHER_IMAGE = "other-model.bin"
OTHER_IMAGE_FOUND = "nothing"
CHANGED = [0x040, 0x041, 0x3C5, 0x7FE]
BACKUP = "backup.bin"
OTHER_MODEL = "Corvina 9"


@dataclass
class StickCase:
    """A stick of its own beside the board's stick, made by make stick and then
    spoiled, checked with `Romdump -s` on the first board's last boot."""
    name: str
    board: str    # make stick's BOARD=
    status: int   # 32-bit form
    done: str     # the log line's "done" field
    manifest: str  # the log line's "manifest" field
    said: str     # a piece of the console


STICK_CASES = [
    StickCase("flipped", machine.BOARD_PRODUCT, 0x80000021,
              "stopped, the image is not the one the stick was made with", "differs",
              "is not the one the stick was made with"),
    StickCase("unlisted", OTHER_MODEL, 0x80000019, "stopped, the image is not meant for this board",
              "matches", f'This stick is for "{OTHER_MODELS[0]}", "{OTHER_MODELS[1]}".'),
    StickCase("lost", machine.BOARD_PRODUCT, 0x80000018,
              "stopped, the stick's manifest is missing or unreadable", "missing", "is missing."),
    StickCase("anymodel", "", 0, "nothing to do", "matches", "nothing to do"),
    # Signed and sealed, on a board without Secure Boot: one line says so, and the check goes on.
    StickCase("sealed", machine.BOARD_PRODUCT, 0, "nothing to do", "matches",
              "Secure Boot is off on this board: the stick's seal is not enforced here."),
]


# The case stick on which the x64 flow also logs an update that returned.
FAILURE_CASE = "anymodel"


def case_id(case):
    """The file that tells a case's stick from the others."""
    return f"case-{case.name}.id"


def make_case_sticks(build, workdir, arch, image, first):
    """One stick per case, in STICK_CASES' order, each the board's disk after the stick's."""
    sticks = []
    for case in STICK_CASES:
        folder = os.path.join(workdir, f"case-{case.name}")
        os.makedirs(folder, exist_ok=True)
        key, cert = secure_boot.test_key(build)
        signed = ["--key", key, "--cert", cert] if case.name == "sealed" else []
        # The unlisted case is a mixed box's stick for two other models.
        mixed = ([] if case.name != "unlisted" else
                 ["--image-2", write_image(folder, SECOND_IMAGE, change_blocks(image, [0x300])), "--board-2",
                  OTHER_MODELS[1]])
        stick = make_stick(build, folder, arch, image, signed + mixed,
                           board=OTHER_MODELS[0] if case.name == "unlisted" else case.board)
        files = {case_id(case): b"a case of the e2e stick test\r\n"}
        if case.name == "flipped":  # one byte of the image, after make stick
            flipped = bytearray(disks.copy_out(stick, IMAGE_NAME))
            flipped[0x123456] ^= 0x01
            files[IMAGE_NAME] = bytes(flipped)
        if case.name in ("anymodel", "sealed"):  # the board's own backup: the run compares, makes none
            files[board_backup("RWA-0001")] = first
        disks.put_files(stick, files)
        if case.name == "lost":
            disks.remove_file(stick, layout.MANIFEST)
        sticks.append(stick)
    return sticks


class Checks(scenarios.Checks):
    """The scenarios' checks, with no session of runs behind them."""

    def __init__(self):
        super().__init__(None)

    def contains(self, text, piece, what):
        self.true(piece in text, f"{what}: {piece!r} is missing from\n{text}")

    def countdown(self, report, what):
        """The power-off came after the updater's countdown: five waits of a second."""
        self.equal(report.long_stalls, (5, 5_000_000), f"{what}: the countdown's waits")

    def updated(self, part_after, image, part):
        self.equal([i for i in range(TOP) if block(part_after, i) != block(image, i)], [],
                   "blocks where the flash differs from the image")
        self.equal(block(part_after, TOP), block(part, TOP), "top block contents")


def write_image(workdir, name, image):
    path = os.path.join(workdir, name)
    with open(path, "wb") as out:
        out.write(image)
    return path


def make_stick(build, workdir, arch, image, extra, board=machine.BOARD_PRODUCT):
    image_path = write_image(workdir, IMAGE_NAME, image)
    stick = os.path.join(workdir, "stick.img")
    command = [sys.executable, os.path.join(ROOT, "scripts", "make_stick.py"), "--build", build,
               "--image", image_path, "--arch", arch, "--output", stick, "--board", board, *extra]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return stick


def mixed_box(workdir, second_image):
    """make stick's arguments for the mixed box's second image."""
    return ["--image-2", write_image(workdir, SECOND_IMAGE, second_image), "--board-2", SECOND_MODEL[0]]


@dataclass
class BoardKind:
    """A board of the box: its serial number, model and firmware as SMBIOS gives them."""
    serial: str
    model: tuple = (machine.BOARD_PRODUCT, machine.BASEBOARD_PRODUCT)
    firmware: tuple = FIRST_FIRMWARE

    def smbios(self):
        return (machine.board_identity(self.serial) + machine.board_model(*self.model)
                + machine.board_firmware(*self.firmware))


def boot(arch, workdir, name, board_files, stick, part, setup, extra=(), more_sticks=()):
    """One boot with the board disk (fs0:), the stick and more_sticks after it;
    returns (result, part after, report). extra holds the board's SMBIOS arguments."""
    board = os.path.join(workdir, f"board-{name}.img")
    machine.make_disk(board, board_files)
    flash = os.path.join(workdir, f"flash-{name}.bin")
    flash_file.write_flash_file(flash, part, setup)
    result = machine.boot(arch, board, flash, workdir,
                          extra=disks.drive(stick) + [a for more in more_sticks for a in disks.drive(more)]
                          + list(extra))
    with open(os.path.join(workdir, f"serial-{name}.txt"), "w", encoding="utf-8") as out:
        out.write(result.text)
    return result, flash_file.read_part(flash), flash_file.read_report(flash)


def runs_of(text):
    return {label: (body, status) for label, body, status in split_runs(text)}


def readme_commands(readme: str, image: str) -> list:
    """The commands after the prompts of README.txt's "Back up, update, then confirm" block, with the
    image its table of models gives in place of IMAGE."""
    lines = readme.replace("\r\n", "\n").split("\n")
    start = next(at for at, line in enumerate(lines) if line.startswith("Back up, update, then confirm")) + 1
    commands = []
    for line in lines[start:]:
        prompt = re.match(r"\s+(?:Shell|FS\d+:\\)> (.+)$", line)
        if prompt:
            commands.append(prompt.group(1))
        elif line.strip() and commands:
            break
    typed = [command.replace(f" {readme_text.IMAGE_WORD}", f" {image}") for command in commands]
    # Each typed command for this image is one README.txt names as such.
    for command in typed[1:]:
        if f"FS1:\\> {command}" not in readme:
            raise AssertionError(f"README.txt does not give the command {command}")
    return typed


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


@dataclass
class Boot:
    """One boot of the stick on a board: how it ended and what it showed."""
    result: machine.BootResult
    after: bytes              # the flash part afterwards
    report: flash_file.BoardReport
    console: str              # the serial console
    statuses: dict            # step -> exit status (None: it did not return); None: not shown


def steps_of(text, labels):
    """The exit status of each labelled run that started, by its step name."""
    runs = runs_of(text)
    return {step: runs[label][1] for step, label in labels.items() if label in runs}


class ReadmeStick:
    """The IA32 stick with the stand-in shell as its boot program, the older-shell way.

    Each boot runs the commands README.txt gives; the stand-in runs
    \\script.txt from its own volume, the stick, and takes a path without fsN:
    to lie there, which is what changing to the stick's volume does.
    poweroff-unless-go stands for the technician who types the update only
    after the check's go (status 5).
    """
    arch = "ia32"
    without_identity = True  # a board without serial number or UUID comes first
    up_to_date_line = None   # no script of the stick's own prints lines here
    # The cut at the update's 2nd erase after a first backup, under the stand-in, is a boot of
    # the demo's box (e2e.demo.box); here the write is cut on the board's first update.
    cut_erase = False
    LABELS = {"check": "Romdump.efi", "update": "Romwright.efi", "identity": "identity",
              "stop": "other-image"}

    @staticmethod
    def status32(status):
        return status

    def __init__(self, build, workdir, image, second_image):
        self.build, self.workdir = build, workdir
        standin = os.path.join(build, "board", "StandinShell-ia32.efi")
        self.stick = make_stick(build, workdir, "ia32", image, ["--shell", standin] + mixed_box(workdir, second_image))
        self.case_sticks = make_case_sticks(build, workdir, "ia32", image, current_firmware())
        self.readme = disks.copy_out(self.stick, "README.txt").decode("ascii")

    def commands(self, board):
        """What the technician types for this board: the commands for its model's image."""
        return readme_commands(self.readme, SECOND_IMAGE if board.model == SECOND_MODEL else IMAGE_NAME)

    def script(self, board, identity, other_image):
        lines = ["shell legacy", r"load fs0:\SpiFlash.efi"]
        if identity:
            lines += [f"echo {RUN_MARKER}identity", "run Romdump.efi -i"]
            # The cases' sticks follow this one: fs2: and on, in device path order;
            # each is checked by its own Romdump (the sealed one's carries its manifest).
            for number, case in enumerate(STICK_CASES, start=2):
                lines += [f"echo {RUN_MARKER}case-{case.name}",
                          f"run fs{number}:\\Romdump.efi -s fs{number}:\\{IMAGE_NAME}"]
                if case.name == FAILURE_CASE:
                    # An update that returns, logged as README.txt says; the stand-in shows the
                    # status as the older shell does (80000002).
                    lines += [f"run Romwright.efi fs{number}:\\missing.bin", f"echo {RUN_MARKER}failure",
                              f"run Romdump.efi -u %lasterror% fs{number}:\\{IMAGE_NAME}"]
        if other_image:
            lines += [f"echo {RUN_MARKER}other-image", f"run Romdump.efi -s {OTHER_IMAGE}"]
        for command in self.commands(board):
            if re.fullmatch(r"fs\d+:", command, re.IGNORECASE):
                continue
            lines += [f"echo {RUN_MARKER}{command.split()[0]}", "run " + command]
            if "-s" in command.split():
                lines.append("poweroff-unless-go")
        return ("\n".join(lines) + "\n").encode()

    def boot(self, name, board, part, cut=None, identity=False, other_image=False):
        disks.put_files(self.stick, {"script.txt": self.script(board, identity, other_image)})
        result, after, report = boot(
            "ia32", self.workdir, name,
            {"SpiFlash.efi": os.path.join(self.build, "board", "SpiFlash-ia32.efi")}, self.stick,
            part, flash_file.BoardSetup(power_cut=cut), extra=board.smbios(),
            more_sticks=self.case_sticks if identity else ())
        return Boot(result, after, report, result.text, steps_of(result.text, self.LABELS))


class AutorunStick:
    """The x64 AUTORUN stick under OVMF's real UEFI shell: the board disk's
    startup.nsh loads the flash driver and starts the stick's startup.nsh."""
    arch = "x64"
    without_identity = False
    up_to_date_line = "Romwright stick: this board is up to date; nothing was written."
    cut_erase = True

    def __init__(self, build, workdir, image, second_image):
        self.build, self.workdir = build, workdir
        self.stick = make_stick(build, workdir, "x64", image, ["--autorun", "1"] + mixed_box(workdir, second_image))
        self.case_sticks = make_case_sticks(build, workdir, "x64", image, current_firmware())

    def boot(self, name, board, part, cut=None, identity=False, other_image=False):
        steps = [("run", "stick")] + (["fs1:", "Romdump.efi -i"] if identity else [])
        if identity:
            cases = []
            for case in STICK_CASES:
                # The real shell numbers volumes its own way: find each by its file.
                for number in range(2 + len(STICK_CASES)):
                    cases += [f"if exist fs{number}:\\{case_id(case)} then", f"  fs{number}:", "endif"]
                cases += [f"echo {RUN_MARKER}case-{case.name}", f"Romdump.efi -s {IMAGE_NAME}",
                          f"echo {STATUS_MARKER}%lasterror%"]
                if case.name == FAILURE_CASE:
                    # An update that returns, logged as README.txt says: the real shell shows
                    # its status's low 32 bits.
                    cases += [f"echo {RUN_MARKER}failure", "Romwright.efi missing.bin",
                              f"Romdump.efi -u %lasterror% {IMAGE_NAME}", f"echo {STATUS_MARKER}%lasterror%"]
            # The autorun stick's own script, its manifest moved away.
            moved = layout.MANIFEST.replace(".sha256", ".moved")
            steps = cases + [f"mv fs1:\\{layout.MANIFEST} fs1:\\{moved}", ("run", "lost-manifest"),
                             f"mv fs1:\\{moved} fs1:\\{layout.MANIFEST}"] + steps
        if other_image:
            steps = ["fs1:", f"Romdump.efi -s {OTHER_IMAGE}"] + steps
        files = {"SpiFlash.efi": os.path.join(self.build, "board", "SpiFlash-x64.efi"),
                 "startup.nsh": prelude(*steps)}
        result, after, report = boot("x64", self.workdir, name, files, self.stick, part,
                                     flash_file.BoardSetup(power_cut=cut),
                                     extra=board.smbios(),
                                     more_sticks=self.case_sticks if identity else ())
        return Boot(result, after, report, result.text, None)

    @staticmethod
    def status32(status):
        """The real x64 shell shows an error's low 32 bits only."""
        return status & 0x7FFFFFFF if status else status


def updater_texts(build, arch):
    """The English texts (the same on either architecture); Romdump's by their own names."""
    return catalogue.Texts("en-US")


def board_without_identity(stick, checks, build, part, image):
    """README.txt's commands on a board without serial number or UUID: backup.bin, then the update."""
    en = updater_texts(build, stick.arch)
    board = BoardKind(None)
    checks.equal(stick.commands(board), ["fs1:", f"Romdump.efi -s {IMAGE_NAME}", f"Romwright.efi {IMAGE_NAME}"],
                 "README.txt's commands")
    checks.equal(stick.commands(BoardKind("RWA-0002", SECOND_MODEL)),
                 ["fs1:", f"Romdump.efi -s {SECOND_IMAGE}", f"Romwright.efi {SECOND_IMAGE}"],
                 "README.txt's commands for the second model")
    done = stick.boot("no-identity", board, part)
    console = read_console_log(stick.stick) or ""
    runs = runs_of(console)
    checks.true("load-status: 0x00000000" in console, "the flash driver did not load")
    check = runs.get("Romdump.efi", ("", "never ran"))
    checks.equal(check[1], 5, "a board without identity: Romdump -s's exit status (go)")
    checks.contains(check[0], en("DUMP_NO_IDENTITY", "backup.bin").strip(), "a board without identity")
    checks.contains(check[0], en.lead("DUMP_FOUND_NOT_YET"), "a board without identity: the check's finding")
    checks.equal(disks.copy_out(stick.stick, BACKUP), part, "backup.bin (the whole flash as it was)")
    update = runs.get("Romwright.efi", ("", "never ran"))
    checks.equal(update[0], en.banner() + en("READING_FILE", IMAGE_NAME) + en("UPDATING_FIRMWARE")
                 + "." * len(CHANGED) + catalogue.BREAK + en("UPDATE_SUCCESSFUL")
                 + "".join(en("SHUTDOWN_COUNTDOWN", s) for s in (5, 4, 3, 2, 1)),
                 "a board without identity: Romwright's console text")
    checks.equal(update[1], None, "a board without identity: Romwright's exit status (it powers off)")
    checks.true(done.result.powered_off, "a board without identity: the board did not power off")
    checks.countdown(done.report, "a board without identity")
    checks.updated(done.after, image, part)
    checks.equal(sorted(done.report.written_blocks), CHANGED, "a board without identity: written blocks")
    return done


def two_boards(build, workdir, kind):
    """One stick for a mixed box, two boards of two models, power cuts, and the first board again,
    under kind's shell."""
    checks = Checks()
    first = current_firmware()
    image = change_blocks(first, CHANGED + [TOP])
    # The second board, of the second model, carries the same firmware with data of its own in two
    # blocks; its model's image changes other blocks than the first model's.
    second = change_blocks(first, [0x10, 0x500], seed=11)
    second_changed = [0x050, 0x3C6, 0x7FD]
    second_image = change_blocks(second, second_changed + [TOP], seed=12)
    stick = kind(build, workdir, image, second_image)
    en = updater_texts(build, stick.arch)
    update_text = serial_form(en("READING_FILE", IMAGE_NAME) + en("UPDATING_FIRMWARE"))
    second_update_text = serial_form(en("READING_FILE", SECOND_IMAGE) + en("UPDATING_FIRMWARE"))
    board_1 = BoardKind("RWA-0001")
    board_2 = BoardKind("RWA-0002", SECOND_MODEL, (HOSTILE_VERSION, HOSTILE_DATE))
    transcript = []
    findings = []

    def run(name, board, part, cut=None, identity=False, other_image=False):
        done = stick.boot(name, board, part, cut, identity, other_image)
        transcript.append((name, done.console))
        return done

    def status(done, step, expected, what):
        # Only where the shell shows each step's status (the stand-in does).
        if done.statuses is not None:
            checks.equal(done.statuses.get(step, "never ran"), expected, f"{what}: {step}'s exit status")

    def finished(done, before, what, text=update_text, with_image=image):
        checks.contains(done.console, text, what)
        checks.true(done.result.powered_off, f"{what}: the board did not power off")
        checks.countdown(done.report, what)
        checks.updated(done.after, with_image, before)
        status(done, "check", 5, what)
        status(done, "update", None, what)

    def power_failed(done, operation, what):
        checks.true(done.result.power_failed, f"{what}: the power did not fail")
        cut = done.report.power_cut
        checks.equal(cut.operation if cut else None, operation, f"{what}: the operation the power cut")

    def second_backed_up(done):
        """The second board's first boot past its backup: the backup and the check's log line."""
        status(done, "check", 5, "the second board's backup")
        checks.equal(disks.copy_out(stick.stick, board_backup("RWA-0002")), second, "the second board's backup")
        checks.contains(log_lines(stick.stick)[-1], f"; image {SECOND_IMAGE}; ", "the second board's check")
        checks.contains(log_lines(stick.stick)[-1], f"; model matches; {HOSTILE_LOGGED}; backup sha256 ",
                        "the second board's log line: its firmware escaped")

    def tried_the_first_image(done, what):
        """On the autorun stick the second model's board meets the first image first: a model stop."""
        if stick.arch == "x64":
            for line in en("DUMP_MODEL_OTHER_IMAGE", SECOND_MODEL[0], SECOND_IMAGE).strip().split(catalogue.BREAK):
                checks.contains(done.console, line, what)

    if stick.without_identity:
        board_without_identity(stick, checks, build, first, image)
        findings.append("not yet updated")

    # The first board: backed up, then updated.
    done = run("first", board_1, first)
    checks.contains(done.console, en("DUMP_BOARD_SERIAL", "RWA-0001").strip(), "the first board")
    checks.contains(done.console, en.lead("DUMP_FIRST_MEETING"), "the first board")
    finished(done, first, "the first board")
    checks.equal(disks.copy_out(stick.stick, board_backup("RWA-0001")), first, "the first board's backup")
    checks.contains(done.console, "The image is meant for this board's model (Corvina 3).", "the first board")
    first_line = log_lines(stick.stick)[-1]
    checks.contains(first_line, f"; image sha256 {hashlib.sha256(image).hexdigest()[:16]}; manifest matches; "
                    f'model matches; firmware "{FIRST_FIRMWARE[0]}" {FIRST_FIRMWARE[1]}; backup sha256 '
                    f"{hashlib.sha256(first).hexdigest()[:16]}", "the first board's log line")
    first_after = done.after

    # The second board: the power fails while its flash is read for the backup.
    stops_before = 1 if stick.arch == "x64" else 0  # the autorun's model stop on the first image, each boot
    done = run("second-cut-backup", board_2, second, cut=flash_file.PowerCut("read", 1500, 0))
    power_failed(done, "read", "the backup")
    tried_the_first_image(done, "the second model's board")
    checks.true(board_backup("RWA-0002") not in disks.list_files(stick.stick), "a backup after a cut read")
    checks.equal(done.after, second, "flash after the cut backup")

    part = second
    if stick.cut_erase:
        # Again: the backup is made, then the power fails at the update's 2nd erase.
        done = run("second-cut-erase", board_2, second, cut=flash_file.PowerCut("erase", 2, 2048))
        power_failed(done, "erase", "the update's 2nd erase")
        second_backed_up(done)
        part = done.after
    # Again (backed up first where no cut erase came before): the power fails at a write.
    done = run("second-cut-write", board_2, part, cut=flash_file.PowerCut("write", 2, 1))
    power_failed(done, "write", "the update's 2nd write")
    checks.contains(done.console, en.lead("DUMP_FOUND_CUT_SHORT" if stick.cut_erase else "DUMP_FIRST_MEETING"),
                    "the run before the cut write")
    if not stick.cut_erase:
        second_backed_up(done)
    status(done, "check", 5, "the run before the cut write")
    # Again: the update finishes, with the second model's image.
    done = run("second-finish", board_2, done.after)
    checks.contains(done.console, en.lead("DUMP_FOUND_CUT_SHORT"), "the run after the cut write")
    tried_the_first_image(done, "the second board's last boot")
    finished(done, second, "the second board", second_update_text, second_image)
    checks.equal(disks.copy_out(stick.stick, board_backup("RWA-0002")), second,
                 "the second board's backup after the cuts")

    # The first board again, its firmware now 0.62: checked against another model's image first,
    # which stops; then already updated, nothing written, backups as they were.
    disks.put_files(stick.stick, {OTHER_IMAGE: change_blocks(first, [0x200, 0x201], seed=5)})
    board_1.firmware = FIRST_UPDATED_FIRMWARE
    done = run("first-again", board_1, first_after, identity=True, other_image=True)
    if done.statuses is not None:
        checks.true((done.statuses.get("stop") or 0) & 0x80000000,
                    f"the check against another model's image: status {done.statuses.get('stop')}, not a stop")
    checks.contains(done.console, en("DUMP_FOUND_UPDATED").strip(), "the first board again")
    if stick.up_to_date_line:
        checks.contains(done.console, stick.up_to_date_line, "the first board again")
    status(done, "check", 0, "the first board again")
    checks.true("update" not in (done.statuses or {}), "the first board again: the update was started")
    checks.contains(done.console, en("DUMP_BOARD_BACKUP", "backups\\SN-RWA-0001.bin").strip(), "Romdump -i")
    checks.equal(done.after, first_after, "flash of the first board again")
    checks.equal(done.report.counters["erase"]["calls"], 0, "erases on the first board again")
    checks.equal(disks.copy_out(stick.stick, board_backup("RWA-0001")), first, "the first board's backup")
    checks.contains(done.console, "Board model: Corvina 3 (SMBIOS system product name)", "Romdump -i")
    checks.contains(done.console, "Board model: CV3-MB (SMBIOS baseboard product)", "Romdump -i")
    checks.contains(done.console, en("DUMP_FIRMWARE", machine.BOARD_FIRMWARE_VENDOR, *FIRST_UPDATED_FIRMWARE)
                    .strip(), "Romdump -i")
    check_stick_cases(stick, done, checks)

    lines = log_lines(stick.stick)
    found = [line.split("; found ")[1].split(";")[0] for line in lines if "; found " in line]
    # The run cut while backing up ended before it could write its line; the
    # autorun stick's run without its manifest stopped before finding anything,
    # and on the second model's board its check of the first image each boot.
    stopped = ["nothing"] if stick.arch == "x64" else []
    tried = ["nothing"] * stops_before
    second_boots = 4 if stick.cut_erase else 3
    cut_erase = tried + ["update cut short"] if stick.cut_erase else []
    checks.equal(found, findings + ["not yet updated"] + tried + tried + ["not yet updated"] + cut_erase
                 + tried + ["update cut short", OTHER_IMAGE_FOUND] + stopped
                 + ["already updated"], "the log's findings, one line per run")
    checks.equal(sum("; board SN-RWA-000" in line for line in lines),
                 2 + second_boots + len(stopped) + second_boots * stops_before, "log lines naming the boards")
    checks.equal(sum("; model for another image;" in line for line in lines), second_boots * stops_before,
                 "the autorun's model stops on the first image")
    if stick.without_identity:
        checks.true(bool(lines) and "; board no identity;" in lines[0],
                    "the log's line of the board without identity")
    report_matches_the_flow(stick.stick, workdir, checks, stick.without_identity, lines, image, second_boots - 1)
    with open(os.path.join(workdir, "transcript.txt"), "w", encoding="utf-8") as out:
        for name, text in transcript:
            out.write(f"==== {name}\n{text}\n")
    return done.result, checks


def check_stick_cases(stick, done, checks):
    """The runs on the cases' sticks, in the boot whose erase count is 0."""
    runs = runs_of(done.console)
    for case, case_stick in zip(STICK_CASES, stick.case_sticks):
        what = f"the {case.name} stick"
        body, status = runs.get("case-" + case.name, ("", "never ran"))
        checks.contains(body, case.said, what)
        checks.equal(status, stick.status32(case.status), f"{what}: Romdump -s's exit status")
        if case.status:
            checks.true("backups/" not in disks.list_files(case_stick), f"{what}: a backup was made")
        lines = log_lines(case_stick) or ["no log line"]
        line = lines[-2 if case.name == FAILURE_CASE and len(lines) > 1 else -1]
        checks.contains(line, f"; done {case.done}; ", what)
        checks.contains(line, f"; manifest {case.manifest}; ", what)
    update_failed(stick.case_sticks[[case.name for case in STICK_CASES].index(FAILURE_CASE)], runs, checks)
    if stick.arch == "x64":
        body = runs.get("lost-manifest", ("never ran", None))[0]
        checks.contains(body, "manifest romwright.sha256 is missing.", "the autorun stick without manifest")
        checks.contains(body, "Romwright stick: stopped before the update", "the autorun stick without manifest")
        checks.contains(log_lines(stick.stick)[-2], "; done stopped, the stick's manifest is missing or "
                        "unreadable; ", "the autorun stick without manifest's log line")


def update_failed(case_stick, runs, checks):
    """Romdump -u %lasterror% after an updater that returned EFI_INVALID_PARAMETER, shown 0x2 by the
    real x64 shell and 80000002 by the older shell's way: logged as 0x80000002 under the board's name,
    and the report's state for it."""
    body, status = runs.get("failure", ("never ran", None))
    checks.contains(body, "The update's failure (status 0x80000002) is recorded in ", "Romdump -u")
    checks.equal(status, 0, "Romdump -u's exit status")
    line = log_lines(case_stick)[-1]
    checks.contains(line, "new-firmware.bin; found update failed; done updater returned 0x80000002; not "
                    "compared;", "Romdump -u's log line")
    checks.contains(line, "; board SN-RWA-0001; image ", "Romdump -u's log line")
    states = {board.name: board.state() for board in
              reading.read_stick(volume.open_stick(case_stick)).boards}
    checks.equal(states.get("SN-RWA-0001"), "update failed: 0x80000002", "make report after Romdump -u")


def report_matches_the_flow(stick, workdir, checks, without_identity, lines, image, second_checks):
    """make report on the stick image: each board's row as the flow knows its runs.

    The log holds the checks only: a go followed by an update that finished
    stays the board's last line, so RWA-0002 (whose last check found the
    update cut short and let it finish) and the board without identity read
    as an update started and not confirmed, until a later check finds them
    updated.
    """
    table = os.path.join(workdir, "report.csv")
    printed = []
    status = report_command.main(["--stick", stick, "--width", "100", "--csv", table], out=printed.append)
    with open(os.path.join(workdir, "report.txt"), "w", encoding="utf-8") as out:
        out.write("\n".join(printed) + "\n")
    with open(table, newline="", encoding="utf-8") as source:
        rows = [(row["board"], row["runs"], row["first"], row["last"], row["version"], row["last finding"],
                 row["last action"], row["state"]) for row in csv.DictReader(source)]

    def runs(board):
        """The runs (the flow has checked one line per run) and the times of the first and last."""
        mine = [line.split("; ")[0] for line in lines if f"; board {board};" in line]
        return str(len(mine)), mine[0], mine[-1]

    # The version each board's SMBIOS gave at its last check, and at its first where that differs.
    expected = [("no identity", *runs("no identity"), FIRST_FIRMWARE[0], "not yet updated",
                 "backed up, update may go on", "update started, not confirmed")] if without_identity else []
    expected += [
        ("SN-RWA-0001", *runs("SN-RWA-0001"), f"{FIRST_UPDATED_FIRMWARE[0]} (was {FIRST_FIRMWARE[0]})",
         "already updated", "nothing to do", "updated"),
        ("SN-RWA-0002", *runs("SN-RWA-0002"), HOSTILE_SHOWN, "update cut short", "update may go on to finish it",
         "update started, not confirmed")]
    checks.equal(rows, expected, "make report's rows")
    start = printed.index("Firmware versions seen:") + 1
    checks.equal(printed[start:start + 3], [
        f'  "{FIRST_FIRMWARE[0]}" ({FIRST_FIRMWARE[1]}): '
        + ("no identity, " if without_identity else "") + "SN-RWA-0001 (before)",
        f'  "{FIRST_UPDATED_FIRMWARE[0]}" ({FIRST_UPDATED_FIRMWARE[1]}): SN-RWA-0001',
        f'  "{HOSTILE_SHOWN}" (12/01/2026\\x3b\\x20x): SN-RWA-0002'], "make report: the versions seen")
    checks.true(all(" " <= character <= "~" for line in printed for character in line),
                "make report: a character beyond printable ASCII")
    checks.equal(status, 1, "make report's exit status (boards not updated)")
    # Runs and stops by image name; the image's hash where the log carries it.
    used = collections.Counter()
    for line in printed[printed.index("Images:") + 1:]:
        shown = re.match(r"  (\S+?)(, SHA-256 ([0-9a-f]{16})\.\.\.)? \((\d+) runs?(, (\d+) stopped)?", line)
        if not shown:
            break
        used[shown[1]] += int(shown[4])
        used[shown[1] + " stopped"] += int(shown[6] or 0)
        if shown[1] == IMAGE_NAME and "; image sha256 " in lines[-1]:
            checks.equal(shown[3], hashlib.sha256(image).hexdigest()[:16], "make report: the image's SHA-256")
    second = sum(f"; image {SECOND_IMAGE};" in line for line in lines)
    checks.equal(second, second_checks, f"the log's checks of {SECOND_IMAGE}")
    checks.equal(used[SECOND_IMAGE], second, f"make report: runs of {SECOND_IMAGE}")
    checks.equal(used[IMAGE_NAME], len(lines) - 1 - second, f"make report: runs of {IMAGE_NAME}")
    checks.equal((used[OTHER_IMAGE], used[OTHER_IMAGE + " stopped"]), (1, 1), f"make report: {OTHER_IMAGE}")
    checks.true("Checks: every backup 8 MiB and named in the log, every log line whole." in printed,
                "make report's checks:\n" + "\n".join(printed))


def case_ia32_readme(build, workdir):
    return two_boards(build, workdir, ReadmeStick)


def case_x64_autorun(build, workdir):
    return two_boards(build, workdir, AutorunStick)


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
