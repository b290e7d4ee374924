#!/usr/bin/env python3
"""Rehearse a firmware update on the emulated board.

Boots the IA32 board (32-bit OVMF in QEMU) with the SPI flash driver and the
stand-in shell, runs Romwright.efi on the image as a user would, shows its
console live, and then reports which of the 2,048 flash blocks changed and
whether the flash now equals the image.

Without options it uses a deterministic 8 MiB "current firmware" and a demo
image that differs from it in some blocks. With --image and --flash it takes
your own image and a dump of your own flash (8 MiB), so you can see what an
update would do before touching hardware:

    make demo IMAGE=my.bin FLASH=dump.bin [SAVE=after.bin]
    python3 rig/board/demo.py --build build --image my.bin --flash dump.bin --save after.bin
    python3 rig/board/demo.py --build build --fault erase:3         # the third erase fails
    python3 rig/board/demo.py --build build --backup                # the stick's check first
    python3 rig/board/demo.py --build build --backup --serial RWA-0001   # a board with a serial number
    python3 rig/board/demo.py --build build --cut-power erase:3     # the power fails in it
    python3 rig/board/demo.py --build build --secure-boot           # signed images, enforcing firmware
    python3 rig/board/demo.py --build build -- -m 001122334455 {image}

Exit status: 0 when the utility ended as an update should (it powered the
board off after rewriting blocks, or found the flash already up to date) and
the flash then equals the image outside the top block; 1 when it did not
(the utility returned an error, the flash still differs, ...); 2 when the
options are wrong (nothing was booted); 3 when the rehearsal itself failed
(QEMU was stopped or died, the board did not finish in time, the flash driver
did not start, a planned power cut never came, an output could not be
written); 130 when interrupted. The last line says why. With --cut-power the verdict is the second boot's: the
same update, run again on the flash as the power left it.
"""
import argparse
import dataclasses
import fcntl
import os
import re
import shutil
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import disks, efi_status, flash_file, machine, secure_boot  # noqa: E402
from harness.images import block, change_blocks, current_firmware  # noqa: E402
from harness.session import (Echo, LoadDriver, PowerOffUnlessGo, Run, SetLanguage,  # noqa: E402
                             run_session, serial_form, set_aside_logs)

BLOCKS = flash_file.BLOCK_COUNT
TOP = flash_file.TOP_BLOCK
BASE = 0xFF800000
ROW = 64  # blocks per row of the map: 256 KiB
BEGIN = "demo-begin"
RUN = "update"
BACKUP_RUN = "backup"
# A board without serial number or UUID keeps this one backup; others get
# backups\SN-<serial>.bin or backups\UUID-<uuid>.bin.
BACKUP_NAME = "backup.bin"
BACKUP_FOLDER = "backups/"
CHECK_GO = 5  # Romdump -s: the update may go on
UNSIGNED_RUN = "unsigned"
UNSIGNED_NAME = "Romwright-unsigned.efi"
IMAGE_PLACEHOLDER = "{image}"
KEEP_RUNS = 5  # work folders kept in build/demo, the newest first
KEEP_SECONDS = 3600  # and every one used this last hour: a run started alongside never takes
                     # the folder another run has just named on its last line

EXIT_GOOD, EXIT_NOT_GOOD, EXIT_USAGE, EXIT_BOARD, EXIT_INTERRUPTED = 0, 1, 2, 3, 130

# The demo image: a rebuilt module, a few scattered fixes, a settings block,
# and a new top block, which the utility must leave alone.
DEMO_CHANGES = [*range(0x040, 0x04C), 0x1A0, 0x3C5, 0x5A0, 0x5A1, 0x7F0, 0x7FE, TOP]

# A value PlatformLang can hold and the stand-in's setvar can pass: a language tag.
LANGUAGE_TAG = re.compile(r"[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*")
FAULT = re.compile(r"(read|write|erase):([1-9][0-9]{0,8})(?::(\w+))?")
DEFAULT_FAULT_STATUS = 0x80000007  # EFI_DEVICE_ERROR
# What QEMU's -smbios takes as a serial number (a comma would end the field).
SERIAL = re.compile(r"[\x20-\x2B\x2D-\x7E]{1,64}")
UUID = re.compile(r"[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}")
POWER_CUT = re.compile(r"(read|write|erase):([1-9][0-9]{0,8})(?::([0-9]{1,4}))?")
DEFAULT_TORN_BYTES = flash_file.BLOCK_SIZE // 2
CUT_RUN_LOGS = "cut"  # the first boot's serial.txt and console.txt, set aside


class Refusal(Exception):
    """An option the rehearsal cannot run with; found before anything boots."""


class OptionParser(argparse.ArgumentParser):
    """An unknown or malformed option is a refusal like any other: one line."""
    quiet_help = False  # the check before the build leaves --help to the run after it

    def print_help(self, file=None):
        if not self.quiet_help:
            super().print_help(file)

    def error(self, message):
        if re.match(r"unrecognized arguments: (.* )?--shell( |=|$)", message):
            raise Refusal(f"{message} (the kind of shell is --shell-kind uefi or legacy)")
        raise Refusal(f"{message} (--help lists the options)")


class ConsoleView:
    """Passes the board's console on as it arrives, without the harness's markers."""
    HIDDEN = ("romwright-run: ", "load-status: ", "setvar-status: ", "romwright-status: ")
    REFUSED = "standin: cannot load the program: "

    def __init__(self, out):
        self.out = out
        self.started = False
        self.line = ""        # the current line, held while it may still be a marker
        self.passing = False  # the current line is being shown as it comes
        self.held = ""
        self.at_start = True
        self.program = "Romwright"  # whose run the next status line ends

    def __call__(self, text):
        if not self.out.isatty():
            # A file keeps every overwritten line: each countdown step on its own.
            # A carriage return at the end waits for what follows it.
            text = self.held + text
            self.held = "\r" if text.endswith("\r") else ""
            text = text[:len(text) - len(self.held)]
            lines = []
            for piece in re.split(r"(\r\n|\r)", text):
                if piece == "\r":
                    piece = "" if self.at_start else "\n"
                if piece:
                    lines.append(piece)
                    self.at_start = piece.endswith("\n")
            text = "".join(lines)
        for character in text:
            self.feed(character)
        self.out.flush()

    def feed(self, character):
        if self.passing:
            self.out.write(character)
            if character == "\n":
                self.passing = False
            return
        self.line += character
        if character == "\n":
            self.finish(self.line)
            self.line = ""
            return
        if self.started and not any(m.startswith(self.line.lstrip("\r")) or
                                    self.line.lstrip("\r").startswith(m) for m in self.HIDDEN + (self.REFUSED,)):
            self.out.write(self.line)
            self.line = ""
            self.passing = True

    def finish(self, line):
        bare = line.strip("\r\n")
        if bare == BEGIN:
            self.started = True
        elif not self.started:
            pass
        elif bare.startswith("romwright-run: "):
            self.program = "Romdump" if bare.split(": ", 1)[1] == BACKUP_RUN else "Romwright"
        elif bare.startswith("romwright-status: "):
            value = re.match(r"0x([0-9A-Fa-f]+)", bare.split(": ", 1)[1])
            shown = efi_status.describe(int(value.group(1), 16)) if value else bare.split(": ", 1)[1]
            self.out.write(f"[{self.program} returned {shown}]\n")
        elif bare.startswith(self.REFUSED):
            value = re.match(r"0x([0-9A-Fa-f]+)", bare[len(self.REFUSED):])
            shown = efi_status.describe(int(value.group(1), 16)) if value else bare
            self.out.write(f"[the firmware refused to load it: {shown}]\n")
        elif not bare.startswith(self.HIDDEN):
            self.out.write(line)


# ------------------------------------------------------------------ options --

def parser():
    result = OptionParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                          allow_abbrev=False)
    result.add_argument("--build", default="build", help="the build directory (default: build)")
    result.add_argument("--image", help="your image file (default: a demo image)")
    result.add_argument("--flash", help="a dump of your flash, 8 MiB (default: a demo firmware)")
    result.add_argument("--save", help="write the flash as it is after the update to this file")
    result.add_argument("--backup", action="store_true",
                        help="run the stick's check first, in the same boot: Romdump.efi -s IMAGE "
                             "backs the board up (backups\\SN-SERIAL.bin, or backup.bin for a board "
                             "without identity, kept in the work folder) and the update runs only "
                             "on its go, as on the stick")
    result.add_argument("--serial", help="the board's serial number (SMBIOS System Information), "
                                         "e.g. RWA-0001; default: none")
    result.add_argument("--uuid", help="the board's UUID (SMBIOS System Information); default: none")
    result.add_argument("--shell-kind", choices=["uefi", "legacy"], default="uefi",
                        help="start the utility as the UEFI shell (default) or the older EFI shell does")
    result.add_argument("--language", help="PlatformLang for the run, e.g. fr-FR")
    result.add_argument("--fault", action="append", default=[], metavar="OPERATION:N[:STATUS]",
                        help="the board fails the Nth read, write or erase of the run with STATUS "
                             "(default EFI_DEVICE_ERROR); erase:3 fails the erase of the third "
                             "block the update rewrites; with --backup the backup's 2048 reads "
                             "come first (read:5 fails the backup)")
    result.add_argument("--cut-power", metavar="OPERATION:N[:BYTES]",
                        help="the power fails during the Nth erase, write or read of the run, with "
                             f"BYTES of its 4096 done (default {DEFAULT_TORN_BYTES}): erase:3 tears "
                             "the erase of the third block the update rewrites; the board then "
                             "boots again with the same flash and runs the same update")
    result.add_argument("--write-protected", action="store_true",
                        help="a write-protected part: erases and writes report success, change nothing")
    result.add_argument("--secure-boot", action="store_true",
                        help="Secure Boot enforcing: the firmware's db holds the build's test key and "
                             "every image the board starts is signed with it; an unsigned "
                             f"{UNSIGNED_NAME} is tried first and must be refused")
    result.add_argument("--fast", action="store_true",
                        help="model the flash timing without really waiting for it, and "
                             "shorten the power-off countdown to a moment")
    result.add_argument("--timeout", type=int, default=600, help="give up after this many seconds")
    # For `make demo`: the options alone, before anything is built.
    result.add_argument("--check-options", action="store_true", help=argparse.SUPPRESS)
    result.add_argument("utility", nargs="*", metavar="-- ARGUMENTS",
                        help=f"the utility's own arguments (default: the image's path); "
                             f"{IMAGE_PLACEHOLDER} stands for the image's path on fs0:")
    return result


def check_input_file(option, path):
    if not os.path.exists(path):
        raise Refusal(f"{option} {path}: no such file")
    if os.path.isdir(path):
        raise Refusal(f"{option} {path}: is a folder, not a file")
    if not os.path.isfile(path):
        raise Refusal(f"{option} {path}: not a regular file")
    if not os.access(path, os.R_OK):
        raise Refusal(f"{option} {path}: cannot be read")


def check_output_file(option, path, inputs):
    if os.path.isdir(path):
        raise Refusal(f"{option} {path}: is a folder; give a file name")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refusal(f"{option} {path}: the folder {folder} does not exist")
    if os.path.exists(path) and not os.path.isfile(path):
        raise Refusal(f"{option} {path}: not a regular file; give a file name")
    for other_option, other in inputs:
        if other and os.path.exists(path) and os.path.samefile(path, other):
            raise Refusal(f"{option} {path}: is the {other_option} file; it would be overwritten")
    # Opening it is the only sure test (a read-only mount, /proc, rights); a
    # file made only for the test goes again.
    existed = os.path.exists(path)
    try:
        with open(path, "ab"):
            pass
    except OSError as error:
        raise Refusal(f"{option} {path}: cannot be written ({error.strerror})") from None
    if not existed:
        os.remove(path)


def parse_faults(given):
    faults = {}
    for text in given:
        match = FAULT.fullmatch(text)
        if match is None:
            raise Refusal(f"--fault {text}: expected OPERATION:N[:STATUS], e.g. erase:3 "
                          "(OPERATION read, write or erase; N from 1)")
        operation, call, status_text = match.groups()
        if operation in faults:
            raise Refusal(f"--fault {text}: one fault per operation")
        status = DEFAULT_FAULT_STATUS
        if status_text is not None:
            try:
                status = efi_status.parse(status_text)
            except ValueError:
                raise Refusal(f"--fault {text}: {status_text} is not a status "
                              "(a name like EFI_DEVICE_ERROR or a number)") from None
        faults[operation] = flash_file.Fault(int(call), status)
    return faults


def parse_power_cut(text):
    """The --cut-power plan, or None."""
    if text is None:
        return None
    match = POWER_CUT.fullmatch(text)
    if match is None:
        raise Refusal(f"--cut-power {text}: expected OPERATION:N[:BYTES], e.g. erase:3 "
                      "(OPERATION read, write or erase; N from 1)")
    operation, call, torn = match.groups()
    torn = DEFAULT_TORN_BYTES if torn is None else int(torn)
    if torn > flash_file.BLOCK_SIZE:
        raise Refusal(f"--cut-power {text}: at most {flash_file.BLOCK_SIZE} bytes of a call are done")
    return flash_file.PowerCut(operation, int(call), torn)


def check_utility_arguments(arguments):
    for argument in arguments:
        if '"' in argument or "\r" in argument or "\n" in argument:
            raise Refusal(f"utility argument {argument!r}: the shell line cannot carry "
                          "double quotes or line breaks")


def check(arguments):
    """Everything that can be checked before the boot; raises Refusal."""
    build = os.path.abspath(arguments.build)
    needed = [os.path.join(build, "Romwright.efi"),
              os.path.join(build, "board", "SpiFlash-ia32.efi"),
              os.path.join(build, "board", "StandinShell-ia32.efi")]
    if arguments.backup or arguments.secure_boot:
        needed.append(os.path.join(build, "Romdump.efi"))
    if arguments.secure_boot:
        needed.append(os.path.join(secure_boot.folder(build), secure_boot.ENROLLED_VARS))
        try:
            for tool in ("sbsign", "sbverify", "openssl"):
                secure_boot.signing.find_tool(tool)
        except secure_boot.signing.SigningError as missing_tool:
            raise Refusal(f"--secure-boot: {missing_tool}") from None
    missing = [path for path in needed if not os.path.exists(path)]
    if missing:
        raise Refusal("Not built yet: " + ", ".join(missing) + ". Run `make demo` (or build first).")
    check_options(arguments)


def check_options(arguments):
    """The options on their own, before anything is built; raises Refusal."""
    for option, path in (("--flash", arguments.flash), ("--image", arguments.image)):
        if path is not None:
            check_input_file(option, path)
    if arguments.flash is not None and os.path.getsize(arguments.flash) != flash_file.PART_SIZE:
        raise Refusal(f"--flash {arguments.flash}: a flash dump has exactly {flash_file.PART_SIZE} "
                      f"bytes, this one {os.path.getsize(arguments.flash)}")
    if arguments.serial is not None and not SERIAL.fullmatch(arguments.serial):
        raise Refusal(f"--serial {arguments.serial!r}: 1 to 64 printable ASCII characters, no comma")
    if arguments.uuid is not None and not UUID.fullmatch(arguments.uuid):
        raise Refusal(f"--uuid {arguments.uuid!r}: a UUID such as 4D2C8A10-3B7E-4F61-9C05-A1B2C3D4E5F6")
    if arguments.backup and arguments.image and safe_name(arguments.image) == BACKUP_NAME:
        raise Refusal(f"--image {arguments.image}: {BACKUP_NAME} is the backup's name on the board; "
                      "rename the image")
    if arguments.save is not None:
        check_output_file("--save", arguments.save,
                          (("--image", arguments.image), ("--flash", arguments.flash)))
    if arguments.language is not None and not LANGUAGE_TAG.fullmatch(arguments.language):
        raise Refusal(f"--language {arguments.language!r}: not a language tag the firmware can "
                      "store (letters, digits and hyphens, e.g. fr-FR)")
    if arguments.timeout <= 0:
        raise Refusal(f"--timeout {arguments.timeout}: give a number of seconds above 0")
    parse_faults(arguments.fault)
    cut = parse_power_cut(arguments.cut_power)
    if cut is not None and arguments.write_protected and cut.operation != "read":
        raise Refusal(f"--cut-power {arguments.cut_power}: a write-protected part carries out no "
                      f"{cut.operation}, so the power would never fail in one")
    if cut is not None and arguments.backup:
        raise Refusal("--cut-power and --backup: rehearse one at a time")
    if cut is not None and arguments.fault:
        raise Refusal("--cut-power and --fault: rehearse one at a time")
    check_utility_arguments(arguments.utility)
    if cut is not None and updates_the_image(arguments.utility):
        check_cut_reached(cut, arguments)


def updates_the_image(utility_arguments):
    """The utility is asked to update from the image (the run whose calls can be counted)."""
    return not utility_arguments or IMAGE_PLACEHOLDER in utility_arguments


def planned_calls(part, image, write_protected):
    """How many reads, erases and writes the update makes on this flash with this image."""
    if len(image) != flash_file.PART_SIZE:
        return {"read": 0, "erase": 0, "write": 0}
    differing = [i for i in range(TOP) if block(part, i) != block(image, i)]
    if write_protected and differing:
        # The first verify finds the block unchanged and ends the run.
        return {"read": differing[0] + 2, "erase": 1, "write": 1}
    return {"read": TOP + len(differing), "erase": len(differing), "write": len(differing)}


def check_cut_reached(cut, arguments):
    part, image = flash_and_image(arguments)
    made = planned_calls(part, image, arguments.write_protected)[cut.operation]
    if cut.at_call <= made:
        return
    if len(image) != flash_file.PART_SIZE:
        why = f"the image is {len(image)} bytes, not {flash_file.PART_SIZE}, so nothing is read or written"
    else:
        why = f"the update makes {count(made, cut.operation)} on this flash with this image"
    raise Refusal(f"--cut-power {arguments.cut_power}: {why}, so the power would never fail in the "
                  f"{ordinal(cut.at_call)}")


# --------------------------------------------------------------- rehearsal --

@dataclass
class Rehearsal:
    """What one rehearsal boots with, settled before the boot."""
    build: str
    workdir: str
    part: bytes              # the flash before the run
    flash_origin: str
    image: bytes
    image_name: str          # on fs0:
    image_origin: str
    utility_arguments: list
    shell_kind: str
    language: str = None
    setup: flash_file.BoardSetup = field(default_factory=flash_file.BoardSetup)
    save: str = None
    timeout: int = 600
    demo_image: bool = False  # the demo's own image, not the user's
    backup: bool = False      # Romdump's check (and backup) before the update
    identity: list = field(default_factory=list)  # QEMU's arguments for the board's identity
    backup_file: str = BACKUP_NAME  # where on fs0: the backup was found
    secure_boot: bool = False  # enforcing firmware, signed images

    @property
    def image_path(self):
        return rf"fs0:\{self.image_name}"

    @property
    def comparable(self):
        return len(self.image) == flash_file.PART_SIZE


def safe_name(path):
    name = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(path)) or "image.bin"
    return name[:64]


def flash_and_image(arguments):
    """The flash before the run and the image, the user's or the demo's."""
    if arguments.flash:
        with open(arguments.flash, "rb") as source:
            part = source.read()
    else:
        part = current_firmware()
    if arguments.image:
        with open(arguments.image, "rb") as source:
            image = source.read()
    else:
        image = change_blocks(part, DEMO_CHANGES)
    return part, image


def prepare(arguments, workdir) -> Rehearsal:
    part, image = flash_and_image(arguments)
    flash_origin = arguments.flash or "the demo's current firmware (deterministic)"
    if arguments.image:
        image_name = safe_name(arguments.image)
        image_origin = arguments.image
    else:
        image_name = "firmware-0.62.bin"
        image_origin = f"a demo image differing in {len(DEMO_CHANGES)} blocks, the top block among them"
    setup = flash_file.BoardSetup(stall_percent=0 if arguments.fast else 100,
                                  fast_waits=arguments.fast,
                                  write_protected=arguments.write_protected,
                                  faults=parse_faults(arguments.fault),
                                  power_cut=parse_power_cut(arguments.cut_power))
    rehearsal = Rehearsal(os.path.abspath(arguments.build), workdir, part, flash_origin, image,
                          image_name, image_origin, [], arguments.shell_kind, arguments.language,
                          setup, arguments.save, arguments.timeout)
    given = arguments.utility or [IMAGE_PLACEHOLDER]
    rehearsal.demo_image = not arguments.image
    rehearsal.backup = arguments.backup
    rehearsal.identity = machine.board_identity(arguments.serial, arguments.uuid)
    rehearsal.secure_boot = arguments.secure_boot
    rehearsal.utility_arguments = [rehearsal.image_path if a == IMAGE_PLACEHOLDER else a
                                   for a in given]
    return rehearsal


def steps(rehearsal):
    """The stand-in shell's script for the rehearsal: every step in one place."""
    result = [Echo(BEGIN), LoadDriver()]
    if rehearsal.secure_boot:
        # Before anything is trusted: the firmware must refuse an unsigned image.
        result += [Echo(rf"FS0:\> {UNSIGNED_NAME} {rehearsal.image_path}"),
                   Run(UNSIGNED_RUN, [rehearsal.image_path], program=rf"fs0:\{UNSIGNED_NAME}")]
    if rehearsal.language:
        result.append(SetLanguage(rehearsal.language))
    if rehearsal.backup:
        # The stick's way: no update unless the check says go.
        result += [Echo(rf"FS0:\> Romdump.efi -s {rehearsal.image_path}"),
                   Run(BACKUP_RUN, ["-s", rehearsal.image_path], program=r"fs0:\Romdump.efi"),
                   PowerOffUnlessGo()]
    command_line = " ".join(["Romwright.efi"] + [f'"{a}"' if a == "" or " " in a else a
                                                 for a in rehearsal.utility_arguments])
    result += [Echo(rf"FS0:\> {command_line}"), Run(RUN, rehearsal.utility_arguments)]
    return result


def new_work_folder(build):
    """build/demo/run-<time>-<pid>, held by a lock until this process ends."""
    root = os.path.join(build, "demo")
    os.makedirs(root, exist_ok=True)
    name = time.strftime("run-%Y%m%d-%H%M%S") + f"-{os.getpid()}"
    folder = os.path.join(root, name)
    for again in range(2, 100):
        try:
            os.makedirs(folder)
            break
        except FileExistsError:  # this process made one this second already
            folder = os.path.join(root, f"{name}-{again}")
    lock = open(os.path.join(folder, ".in-use"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    prune_work_folders(root, KEEP_RUNS, KEEP_SECONDS)
    return folder, lock


def prune_work_folders(root, keep, younger):
    """Removes all but the newest `keep` runs' folders, never one still in use or used in the
    last `younger` seconds."""
    now = time.time()
    runs = []
    for name in os.listdir(root):
        try:
            if name.startswith("run-"):
                runs.append((os.path.getmtime(os.path.join(root, name)), name))
        except OSError:
            continue  # another run removed it just now
    runs.sort(reverse=True)
    for used, name in runs[keep:]:
        if now - used < younger:
            continue
        folder = os.path.join(root, name)
        try:
            with open(os.path.join(folder, ".in-use"), "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(folder, ignore_errors=True)
        except OSError:
            continue  # in use, or already gone


# ------------------------------------------------------------------ report --

def setvar_statuses(console):
    return [int(value, 16) for value in re.findall(r"setvar-status: 0x([0-9A-Fa-f]+)", console)]


def backup_failure(rehearsal, session, backup):
    """(exit status, why) when the backup before the update went wrong, else None."""
    run = session.runs.get(BACKUP_RUN)
    if run is None:
        return EXIT_BOARD, "Rehearsal void: Romdump was never started (see the console above)."
    if run.status is None:
        return EXIT_NOT_GOOD, "Romdump did not return, although it must never power the board off."
    if run.status not in (0, CHECK_GO):
        return EXIT_NOT_GOOD, (f"The backup failed: Romdump returned {efi_status.describe(run.status)}, "
                               "so the update was not started.")
    if backup != rehearsal.part:
        return EXIT_NOT_GOOD, (f"Romdump reported a verified backup, but {rehearsal.backup_file} "
                               f"{'is missing' if backup is None else 'is not the flash as it was'}.")
    return None


def unsigned_refusal(session):
    """The status with which the firmware refused the unsigned image, or None if it ran."""
    run = session.runs.get(UNSIGNED_RUN)
    return None if run is None else secure_boot.refusal_status(run.text)


def verdict(rehearsal, session, backup=None):
    """(exit status, the one line that says why); backup: the backup file's bytes, if any."""
    boot = session.boot
    cut = rehearsal.setup.power_cut
    if cut is not None and not boot.power_failed:
        return EXIT_BOARD, (f"Rehearsal void: the power cut never came ({boot.describe()}; the run "
                            f"made {count(session.report.counters[cut.operation]['calls'], cut.operation)}).")
    if not boot.powered_off:
        return EXIT_BOARD, f"Rehearsal void: {boot.describe()}; the flash file may be incomplete."
    if not session.report.driver_live:
        return EXIT_BOARD, "Rehearsal void: the SPI flash driver did not start (see the console above)."
    if rehearsal.secure_boot and unsigned_refusal(session) is None:
        return EXIT_BOARD, (f"Rehearsal void: the firmware started the unsigned {UNSIGNED_NAME}, "
                            "so Secure Boot was not enforcing.")
    if any(status != 0 for status in setvar_statuses(session.console)):
        return EXIT_BOARD, f"Rehearsal void: PlatformLang {rehearsal.language} could not be set."
    if rehearsal.backup:
        failure = backup_failure(rehearsal, session, backup)
        if failure is not None:
            return failure
        if session.runs[BACKUP_RUN].status == 0 and RUN not in session.runs:
            return EXIT_GOOD, ("Nothing to do: Romdump found the flash already equal to the image "
                               "outside the top block, so the update was not started.")
    status, why = update_verdict(rehearsal, session)
    if rehearsal.backup and status == EXIT_GOOD:
        why = f"Backup verified in {rehearsal.backup_file}. {why}"
    return status, why


def update_verdict(rehearsal, session):
    run = session.runs.get(RUN)
    if run is None:
        return EXIT_BOARD, "Rehearsal void: the utility was never started (see the console above)."
    differing = differing_blocks(rehearsal, session.part_after)
    if block(session.part_after, TOP) != block(rehearsal.part, TOP):
        return EXIT_NOT_GOOD, "The top block changed, although the utility must never write it."
    if run.status is None:
        # The stand-in powers off only after a run has returned; so this was the utility.
        if differing:
            return EXIT_NOT_GOOD, ("The board powered off after the update, but the flash still "
                                   f"differs from the image in {count(differing, 'block')}.")
        return EXIT_GOOD, "Update rehearsed: the flash equals the image outside the top block."
    returned = f"the utility returned {efi_status.describe(run.status)}"
    if not rehearsal.comparable:
        return EXIT_NOT_GOOD, (f"No update: {returned}; the image is {len(rehearsal.image)} bytes, "
                               f"not {flash_file.PART_SIZE}.")
    if run.status != 0:
        return EXIT_NOT_GOOD, (f"The update failed: {returned}; the flash differs from the image "
                               f"in {count(differing, 'block')}.")
    if differing:
        return EXIT_NOT_GOOD, (f"No update: {returned} and the flash still differs from the image "
                               f"in {count(differing, 'block')}.")
    return EXIT_GOOD, f"Nothing to do: {returned}; the flash already equals the image outside the top block."


def differing_blocks(rehearsal, after):
    if not rehearsal.comparable:
        return []
    return [i for i in range(TOP) if block(after, i) != block(rehearsal.image, i)]


def count(items, noun):
    """'1 block', '3 blocks': items is a number or a collection."""
    number = items if isinstance(items, int) else len(items)
    return f"{number} {noun}{'' if number == 1 else 's'}"


def block_map(rehearsal, report, after, torn=None):
    """One character per block: # rewritten, . untouched, T top block, ! differs from the image,
    ~ torn by a power cut."""
    image = rehearsal.image if rehearsal.comparable else None
    rows = []
    for start in range(0, BLOCKS, ROW):
        cells = []
        for index in range(start, start + ROW):
            if index == TOP:
                cells.append("T")
            elif index == torn:
                cells.append("~")
            elif image is not None and block(after, index) != block(image, index):
                cells.append("!")
            elif index in report.written_blocks or index in report.erased_blocks:
                cells.append("#")
            else:
                cells.append(".")
        rows.append(f"  {BASE + start * flash_file.BLOCK_SIZE:08X}  {''.join(cells)}")
    return rows


def ranges(indices):
    """[3, 4, 5, 9] -> '0x003-0x005, 0x009'"""
    spans = []
    for index in sorted(indices):
        if spans and spans[-1][1] == index - 1:
            spans[-1][1] = index
        else:
            spans.append([index, index])
    return ", ".join(f"0x{a:03X}" if a == b else f"0x{a:03X}-0x{b:03X}" for a, b in spans)


def shown(path):
    """A path as short as it can be said from here."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def seconds(microseconds):
    return f"{microseconds / 1e6:.3f} s"


SHELL_WAYS = {
    "uefi": "the UEFI-shell way (EFI_SHELL_PARAMETERS_PROTOCOL, EFI_SHELL_PROTOCOL)",
    "legacy": "the older EFI shell's way (LegacyShellInterface, LegacyShellEnvironment)",
}
def ordinal(number):
    """1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st ..."""
    suffix = "th" if number % 100 in (11, 12, 13) else {1: "st", 2: "nd", 3: "rd"}.get(number % 10, "th")
    return f"{number}{suffix}"


def board_conditions(setup):
    """What the board does unlike a healthy part, in words; empty when nothing."""
    said = ["write-protected (erases and writes report success, change nothing)"] \
        if setup.write_protected else []
    for operation, fault in sorted(setup.faults.items()):
        said.append(f"the {ordinal(fault.fail_at)} {operation} fails with "
                    f"{efi_status.describe(fault.status)}")
    if setup.power_cut is not None:
        cut = setup.power_cut
        said.append(f"the power fails during the {ordinal(cut.at_call)} {cut.operation}"
                    + ("" if cut.operation == "read" else
                       f", {cut.torn_bytes} of its {flash_file.BLOCK_SIZE} bytes done"))
    return "; ".join(said)


def print_header(rehearsal):
    timing = rehearsal.setup.timing
    fast = rehearsal.setup.stall_percent == 0
    print("Romwright on the emulated board: IA32 OVMF in QEMU, SPI flash in a host file")
    lines = [
        ("flash", rehearsal.flash_origin),
        ("image", f"{rehearsal.image_origin} ({len(rehearsal.image)} bytes) as {rehearsal.image_path}"),
        ("shell", f"the stand-in starts the utility {SHELL_WAYS[rehearsal.shell_kind]}"),
        ("language", f"PlatformLang {rehearsal.language}" if rehearsal.language
         else 'PlatformLang as the firmware keeps it ("en")'),
    ]
    if rehearsal.backup:
        lines.append(("backup", f"Romdump.efi -s {rehearsal.image_path} first (backs the board up); "
                      "the update only on its go"))
    lines.append(("identity", rehearsal.identity[1].removeprefix("type=1,").replace("serial=", "serial number ")
                  .replace("uuid=", "UUID ").replace(",", ", ") if rehearsal.identity
                  else "no serial number or UUID (SMBIOS System Information)"))
    if rehearsal.secure_boot:
        lines.append(("secure boot", "enforcing; db holds the build's test key "
                      f"({shown(secure_boot.certificate('ia32', rehearsal.build))})"))
        lines.append(("", "the stand-in shell, flash driver and utilities are signed with it; "
                      f"{UNSIGNED_NAME} is not"))
    conditions = board_conditions(rehearsal.setup)
    if conditions:
        lines.append(("board", conditions))
    lines.append(("flash timing", f"4 KiB read {timing['read'] / 1000:g} ms, erase {timing['erase'] / 1000:g} "
                  f"ms, program {timing['write'] / 1000:g} ms{' (modelled only)' if fast else ''}"))
    for label, text in lines:
        print(f"  {label + ':' if label else '':<13} {text}")
    print("Booting the board ...\n")


def top_block_line(rehearsal, after):
    """The top block is never written: say what that means for this image."""
    part, image = rehearsal.part, rehearsal.image
    if block(after, TOP) != block(part, TOP):
        return "Top block 0xFFFFF000: CHANGED, although the utility must never write it."
    if block(image, TOP) == block(part, TOP):
        return "Top block 0xFFFFF000: never written; the image's is the same as the flash's."
    if rehearsal.demo_image:
        return ("Top block 0xFFFFF000: never written, so it kept the flash's contents "
                "(the demo image's top block differs on purpose).")
    return ("Top block 0xFFFFF000: never written, so it kept the flash's contents, which differ "
            "from the image's.")


def backup_lines(rehearsal, session, backup):
    """What the backup before the update came to, and where it is."""
    run = session.runs.get(BACKUP_RUN)
    if run is None or run.status is None:
        return [f"Backup: Romdump {'was never started' if run is None else 'did not return'}."]
    name = rehearsal.backup_file
    saved = os.path.join(rehearsal.workdir, os.path.basename(name))
    if run.status not in (0, CHECK_GO):
        return [f"Backup: Romdump returned {efi_status.describe(run.status)} and left "
                f"{'no ' + name if backup is None else name + ' behind'}; "
                "the update was not started."]
    if backup is None:
        return [f"Backup: Romdump returned {efi_status.describe(run.status)}, but there is no {name}."]
    if backup != rehearsal.part:
        differing = [i for i in range(BLOCKS) if block(backup, i) != block(rehearsal.part, i)]
        return [f"Backup: {name} ({len(backup)} bytes) differs from the flash as it was"
                + (f" in {count(differing, 'block')}: {ranges(differing)}" if differing else "") + "."]
    on_board = "fs0:\\" + name.replace("/", "\\")
    return [f"Backup: {on_board}, verified by Romdump, equals the flash as it was before the update",
            f"  (all 2048 blocks, the top block too). Saved as {shown(saved)};",
            f"  `Romwright.efi {on_board}` would put it back (all but the top block, never written)."]


def print_block_map(rehearsal, report, after, torn=None, title="Flash blocks"):
    print(f"\n{title} (one character per 4 KiB block, {ROW} per row):")
    print("  # rewritten   . unchanged   T top block (never written)"
          + ("   ! differs from the image" if rehearsal.comparable else "")
          + ("   ~ torn by the power cut" if torn is not None else ""))
    for row in block_map(rehearsal, report, after, torn):
        print(row)


def garbled_lines(text):
    """The console's lines that hold letters beyond ASCII, which the serial terminal shows as ?."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return [line for line in lines if line != serial_form(line)]


def print_report(rehearsal, session, elapsed, backup=None, before_cut=None):
    """before_cut: the report of the boot the power cut ended, when this is the boot after it."""
    after = session.part_after
    report = session.report
    run = session.runs.get(RUN)
    print("\n")
    garbled = garbled_lines(run.text) if run is not None else []
    if garbled:
        # The console above came through the serial terminal; the stand-in's log has these exactly.
        print("The lines with letters beyond ASCII (shown as ? above), as the utility printed them:")
        for line in dict.fromkeys(garbled):
            print(f"  {line}")
        print()
    if not session.boot.powered_off:
        print(f"The board did not power off: {session.boot.describe()}.")
    elif run is not None and run.status is None:
        print("The board powered off after the update.")
    elif run is not None:
        print(f"The utility returned {efi_status.describe(run.status)}; the board was then powered off.")
    if not report.driver_live:
        print("The SPI flash driver did not start; see the console above.")
    if rehearsal.secure_boot:
        refused = unsigned_refusal(session)
        print(f"Secure Boot: the firmware refused the unsigned {UNSIGNED_NAME} with "
              f"{efi_status.describe(refused)}; the signed images ran." if refused is not None else
              f"Secure Boot: NOT enforcing, the firmware started the unsigned {UNSIGNED_NAME}.")
    if rehearsal.backup:
        for line in backup_lines(rehearsal, session, backup):
            print(line)

    rewritten = sorted(report.written_blocks & report.erased_blocks)
    erased_only = sorted(report.erased_blocks - report.written_blocks)
    print_block_map(rehearsal, report, after)
    print(f"\n{count(rewritten, 'block')} rewritten" + rewritten_when(report, before_cut)
          + (f": {ranges(rewritten)}" if rewritten else ""))
    if erased_only:
        print(f"{count(erased_only, 'block')} erased but not written: {ranges(erased_only)}")
    if rehearsal.comparable:
        differing = differing_blocks(rehearsal, after)
        if not differing:
            print("The flash now equals the image outside the top block.")
        else:
            print(f"The flash still differs from the image in {count(differing, 'block')}: "
                  f"{ranges(differing)}")
        print(top_block_line(rehearsal, after))
    else:
        print(f"The image is not 8 MiB ({len(rehearsal.image)} bytes), so it cannot equal the flash.")
    counters = report.counters
    print(f"Modelled device time{' of the boot after the cut' if before_cut else ''}: "
          f"{seconds(report.modelled_microseconds)} "
          f"({count(counters['read']['calls'], 'read')}, {count(counters['erase']['calls'], 'erase')}, "
          f"{count(counters['write']['calls'], 'write')} of 4 KiB); "
          f"the whole boot took {elapsed:.1f} s.")
    unsaved = save_flash(rehearsal.save, after)
    print(f"Disk, flash file and console log: {shown(rehearsal.workdir)}")
    return unsaved


def rewritten_when(report, before_cut):
    """After a power cut the map counts both boots: say how many in each."""
    if before_cut is None:
        return ""
    torn = {before_cut.power_cut.block} if before_cut.power_cut is not None else set()
    first = (before_cut.written_blocks & before_cut.erased_blocks) - torn
    second = report.written_blocks & report.erased_blocks
    return (f" over both boots ({len(first)} before the power cut, "
            f"{len(second - first)} after it)")


def save_flash(path, after):
    """Writes --save; the one line that says why it could not be written, or None."""
    if not path:
        return None
    try:
        with open(path, "wb") as out:
            out.write(after)
    except OSError as error:
        print(f"The flash after the update could not be written to {path} ({error.strerror}).")
        return f"demo: --save {path}: cannot be written ({error.strerror})"
    print(f"The flash after the update is in {path}.")
    return None


def ending(status, unsaved):
    """A rehearsal whose output could not be written is not a good one."""
    if unsaved is None:
        return status
    print(unsaved)
    return EXIT_BOARD if status == EXIT_GOOD else status


def find_backup(disk):
    """(its name on fs0:, its bytes) of the backup Romdump left, or (backup.bin, None)."""
    named = [name for name in disks.list_files(disk)
             if name.startswith(BACKUP_FOLDER) and name.endswith(".bin")]
    name = named[0] if named else BACKUP_NAME
    return name, machine.read_disk_file(disk, name)


def board_files(rehearsal):
    """fs0:'s files beyond the board's own: the image, Romdump, the signed images."""
    files = {rehearsal.image_name: rehearsal.image}
    if rehearsal.backup:
        files["Romdump.efi"] = os.path.join(rehearsal.build, "Romdump.efi")
    if rehearsal.secure_boot:
        files.update(secure_boot.signed_board("ia32", rehearsal.build, rehearsal.workdir))
        files[UNSIGNED_NAME] = os.path.join(rehearsal.build, "Romwright.efi")
    return files


def board_firmware(rehearsal):
    return secure_boot.firmware("ia32", rehearsal.build) if rehearsal.secure_boot else None


def rehearse(rehearsal):
    print_header(rehearsal)
    view = ConsoleView(sys.stdout)
    started = time.monotonic()
    session = run_session(f"ia32-{rehearsal.shell_kind}", rehearsal.build, rehearsal.workdir,
                          steps(rehearsal), rehearsal.part, setup=rehearsal.setup,
                          files=board_files(rehearsal), timeout=rehearsal.timeout, on_output=view,
                          firmware=board_firmware(rehearsal), qemu=rehearsal.identity)
    backup = None
    if rehearsal.backup:
        rehearsal.backup_file, backup = find_backup(os.path.join(rehearsal.workdir, "disk.img"))
        if backup is not None:
            with open(os.path.join(rehearsal.workdir, os.path.basename(rehearsal.backup_file)),
                      "wb") as out:
                out.write(backup)
    if rehearsal.setup.power_cut is not None and session.boot.power_failed:
        return recover(rehearsal, session)
    unsaved = print_report(rehearsal, session, time.monotonic() - started, backup)
    status, why = verdict(rehearsal, session, backup)
    print(why)
    return ending(status, unsaved)


TORN = {
    "erase": "its first {torn} of {size} bytes erased, the rest as it was",
    "write": "erased, then only its first {torn} of {size} bytes programmed",
}


def print_cut_report(rehearsal, first):
    """The flash as the power left it, the torn block marked."""
    cut = first.report.power_cut
    after = first.part_after
    torn = cut.block if cut.operation in TORN else None
    print("\n")
    if torn is None:
        print(f"The power failed during the {ordinal(cut.at_call)} read (block 0x{cut.block:03X}); "
              "a read changes nothing in the flash.")
    else:
        state = TORN[cut.operation].format(torn=rehearsal.setup.power_cut.torn_bytes,
                                           size=cut.byte_count)
        print(f"The power failed during the {ordinal(cut.at_call)} {cut.operation}, of block "
              f"0x{torn:03X} at 0x{BASE + cut.offset:08X}: {state}.")
    print("QEMU stopped on the spot: no shutdown, no countdown.")
    print_block_map(rehearsal, first.report, after, torn, "Flash blocks as the power left them")
    done = sorted((first.report.written_blocks & first.report.erased_blocks) - {torn})
    print(f"\n{count(done, 'block')} rewritten before the cut" + (f": {ranges(done)}" if done else ""))
    if rehearsal.comparable:
        differing = differing_blocks(rehearsal, after)
        print(f"The flash differs from the image in {count(differing, 'block')}"
              + (f": {ranges(differing)}" if differing else "")
              + (" (the torn one among them)." if torn in differing else "."))


def recover(rehearsal, first):
    """After the power cut: the board boots again with the same flash and runs the same update."""
    if not first.report.driver_live or first.report.power_cut is None:
        print(f"\nRehearsal void: {first.boot.describe()}, but the flash driver recorded no cut.")
        return EXIT_BOARD
    print_cut_report(rehearsal, first)
    set_aside_logs(rehearsal.workdir, CUT_RUN_LOGS)
    print("\npower is back: the board boots again with the same flash, the same image and the same "
          "command.")
    print("Booting the board ...\n")
    again = dataclasses.replace(rehearsal, setup=dataclasses.replace(rehearsal.setup, power_cut=None))
    started = time.monotonic()
    second = run_session(f"ia32-{again.shell_kind}", again.build, again.workdir, steps(again), None,
                         setup=again.setup, files=board_files(again), firmware=board_firmware(again),
                         timeout=again.timeout, on_output=ConsoleView(sys.stdout),
                         qemu=again.identity)
    # The map counts what both boots rewrote, against the flash before the first.
    both = dataclasses.replace(
        second.report, erased_blocks=first.report.erased_blocks | second.report.erased_blocks,
        written_blocks=first.report.written_blocks | second.report.written_blocks)
    unsaved = print_report(again, dataclasses.replace(second, report=both), time.monotonic() - started,
                           before_cut=first.report)
    if again.comparable:
        still = set(differing_blocks(again, first.part_after))
        redone = second.report.erased_blocks | second.report.written_blocks
        print(f"The run after the power cut rewrote {count(redone, 'block')}: "
              + ("exactly those that still differed from the image." if redone == still else
                 f"{ranges(redone) or 'none'}, where {ranges(still) or 'none'} still differed."))
    status, why = verdict(again, second)
    cut = first.report.power_cut
    said = f"the power failed during the {ordinal(cut.at_call)} {cut.operation}"
    print(f"Power cut rehearsed: {said}, and the same update on the next boot finished the job: "
          f"{why.removeprefix('Update rehearsed: ')}" if status == EXIT_GOOD
          else f"After the power cut ({said}): {why}")
    return ending(status, unsaved)


def main(argv=None):
    given = sys.argv[1:] if argv is None else argv
    options = parser()
    options.quiet_help = "--check-options" in given[:given.index("--") if "--" in given else None]
    try:
        arguments = options.parse_args(given)
        if arguments.check_options:
            check_options(arguments)
            return EXIT_GOOD
        check(arguments)
    except Refusal as refusal:
        print(f"demo: {refusal}", file=sys.stderr)
        return EXIT_USAGE
    workdir = None
    try:
        workdir, lock = new_work_folder(os.path.abspath(arguments.build))
        with lock:
            return rehearse(prepare(arguments, workdir))
    except secure_boot.signing.SigningError as error:
        print(f"demo: --secure-boot: {error}", file=sys.stderr)
        return EXIT_BOARD
    except KeyboardInterrupt:
        print(f"\nInterrupted: the board is stopped; its files are in {shown(workdir)}." if workdir
              else "\nInterrupted.", flush=True)
        return EXIT_INTERRUPTED
    except OSError as error:
        # A work file that cannot be written (a full disk, rights): one line, no traceback.
        where = f"{error.filename}: " if error.filename else ""
        print(f"demo: cannot go on: {where}{error.strerror or error}", file=sys.stderr)
        return EXIT_BOARD


if __name__ == "__main__":
    sys.exit(main())
