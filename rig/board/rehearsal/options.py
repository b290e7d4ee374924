"""The demo's options: the parser, every check before the boot, and the plan they come to."""
import argparse
import hashlib
import os
import re
import sys

from harness import efi_status, flash_file, machine, secure_boot
from harness.images import block

from rehearsal import box_plan

from rehearsal.plan import (BACKUP_NAME, BLOCKS, DEMO_CHANGES, DEMO_IMAGE_NAME, IMAGE_PLACEHOLDER, TOP,
                            UNSIGNED_NAME, Rehearsal, flash_and_image, safe_name)
from rehearsal.words import count, ordinal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from stickkit import Refused, file_arguments, layout, stick_arguments, stick_files  # noqa: E402

# A value PlatformLang can hold and the stand-in's setvar can pass: a language tag.
LANGUAGE_TAG = re.compile(r"[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*")
FAULT = re.compile(r"(read|write|erase):([1-9][0-9]{0,8})(?::(\w+))?")
DEFAULT_FAULT_STATUS = 0x80000007  # EFI_DEVICE_ERROR
# What QEMU's -smbios takes as a serial number (a comma would end the field).
SERIAL = re.compile(r"[\x20-\x2B\x2D-\x7E]{1,64}")
UUID = re.compile(r"[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}")
# An SMBIOS product name as the check compares it (QEMU takes a comma doubled).
PRODUCT = re.compile(r"[\x20-\x7E]{0,64}")
POWER_CUT = re.compile(r"(read|write|erase):([1-9][0-9]{0,8})(?::([0-9]{1,4}))?")
DEFAULT_TORN_BYTES = flash_file.BLOCK_SIZE // 2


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


def parser(description=None):
    result = OptionParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter,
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
    result.add_argument("--product", default=machine.BOARD_PRODUCT,
                        help="the board's product name (SMBIOS System Information, type 1), which "
                             f"Romdump -i shows and BOARD= lists; default {machine.BOARD_PRODUCT!r}, "
                             "'' for none")
    result.add_argument("--baseboard", default=machine.BASEBOARD_PRODUCT,
                        help="the board's baseboard product (SMBIOS type 2); default "
                             f"{machine.BASEBOARD_PRODUCT!r}, '' for none")
    result.add_argument("--firmware-version", default=machine.BOARD_FIRMWARE_VERSION,
                        help="the board's firmware version (SMBIOS BIOS Information, type 0), which "
                             "Romdump -i shows and every line of its log records; default "
                             f"{machine.BOARD_FIRMWARE_VERSION!r}, '' for none")
    result.add_argument("--firmware-date", default=machine.BOARD_FIRMWARE_DATE,
                        help="the firmware's release date (type 0); default "
                             f"{machine.BOARD_FIRMWARE_DATE!r}, '' for none")
    result.add_argument("--board", metavar="NAMES",
                        help="with --backup, the image on fs0: as make stick BOARD=NAMES puts it on "
                             "a stick: its manifest lists these product names (';' between them), "
                             "and the check goes on only on a board that has one of them")
    result.add_argument("--image-2", metavar="FILE",
                        help="with --backup and --board, a stick of two images as make stick IMAGE_2= "
                             "makes it: FILE beside the image, for the models --board-2 names; the "
                             "board is checked with each in turn, as the stick's startup.nsh does, "
                             "and updated with the one for its model; with --box, the box's stick "
                             "carries both (--box-model-2)")
    result.add_argument("--board-2", metavar="NAMES", help="the product names --image-2 is for")
    result.add_argument("--manifest", action="store_true",
                        help="with --backup, the image on fs0: with the manifest and marker make stick "
                             "writes (no board listed)")
    result.add_argument("--lost-manifest", action="store_true",
                        help="with --backup, make stick's marker on fs0: but not its manifest, as on a "
                             "stick whose romwright.sha256 was lost: the check must stop (0x80000018)")
    result.add_argument("--confirm", action="store_true",
                        help="with --backup, the board boots once more after the update and runs the "
                             "check, which confirms the update in fs0:'s romwright.log "
                             "(`make report STICK=WORK/disk.img` then reads the board updated)")
    result.add_argument("--damaged-image", action="store_true",
                        help="with --backup, one byte of the image on fs0: flipped after its manifest "
                             "was made, as a flaky stick or an interrupted copy leaves it: the check "
                             "must stop before the backup")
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
    result.add_argument("--cpu", metavar="MODEL",
                        help="the board's CPU as QEMU names it (default: "
                             f"{machine.FIRMWARE['ia32']['cpu']}, a Pentium-class core without CMOV)")
    result.add_argument("--timeout", type=int, default=600, help="give up after this many seconds")
    box_plan.add_options(result)
    # For `make demo`: the options alone, before anything is built.
    result.add_argument("--check-options", action="store_true", help=argparse.SUPPRESS)
    result.add_argument("utility", nargs="*", metavar="-- ARGUMENTS",
                        help=f"the utility's own arguments (default: the image's path); "
                             f"{IMAGE_PLACEHOLDER} stands for the image's path on fs0:")
    return result


def check_named(option, path):
    if path == "":
        raise Refusal(f'{option} "": an empty name; give a file name')


def check_input_file(option, path):
    check_named(option, path)
    if not os.path.exists(path):
        raise Refusal(f"{option} {path}: no such file")
    if os.path.isdir(path):
        raise Refusal(f"{option} {path}: is a folder, not a file")
    if not os.path.isfile(path):
        raise Refusal(f"{option} {path}: not a regular file")
    if not os.access(path, os.R_OK):
        raise Refusal(f"{option} {path}: cannot be read")


def check_output_file(option, path, inputs):
    check_named(option, path)
    problem = file_arguments.new_output_problem(path)
    if problem:
        raise Refusal(f"{option} {path}: {problem}")
    if os.path.exists(path) and not os.path.isfile(path):
        raise Refusal(f"{option} {path}: not a regular file; give a file name")
    for other_option, other in inputs:
        if other and os.path.exists(path) and os.path.samefile(path, other):
            raise Refusal(f"{option} {path}: is the {other_option} file; it would be overwritten")
    # A flash file looks like any other: a board's backup, a dump, an earlier --save. None of them
    # is ever replaced.
    if os.path.exists(path):
        raise Refusal(f"{option} {path}: exists; the demo writes a new file only (a flash file "
                      "there may be a board's backup): give a new name")
    problem = file_arguments.write_problem(path)
    if problem:
        raise Refusal(f"{option} {path}: {problem}")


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
            if status == 0:
                raise Refusal(f"--fault {text}: the board would answer EFI_SUCCESS, which is no "
                              "fault (give an error or a warning, e.g. EFI_DEVICE_ERROR)")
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
    if arguments.backup or arguments.secure_boot or arguments.box:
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
        # A plain `make demo` builds no Secure Boot variable store: name the command that does.
        command = "make demo DEMO_ARGS=--secure-boot" if arguments.secure_boot else "make demo"
        raise Refusal("Not built yet: " + ", ".join(missing) + f". Run `{command}`, which builds "
                      "it first (`make build` builds everything).")
    check_options(arguments)


def check_options(arguments):
    """The options on their own, before anything is built; raises Refusal."""
    try:
        box_plan.check(arguments)
    except box_plan.Refused as refusal:
        raise Refusal(str(refusal)) from None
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
    for option, value in (("--product", arguments.product), ("--baseboard", arguments.baseboard)):
        if not PRODUCT.fullmatch(value) or value != value.strip(" ") or (value and not value.strip()):
            raise Refusal(f"{option} {value!r}: 0 to 64 printable ASCII characters, no blank at "
                          "either end")
    for option, value in (("--firmware-version", arguments.firmware_version),
                          ("--firmware-date", arguments.firmware_date)):
        if len(value.encode("utf-8")) > 255 or "\0" in value:
            raise Refusal(f"{option}: at most 255 bytes, none of them 0 (an SMBIOS string)")
    check_second_image(arguments)
    stick = [name for name, given in (("--board", arguments.board is not None),
                                      ("--manifest", arguments.manifest),
                                      ("--lost-manifest", arguments.lost_manifest),
                                      ("--damaged-image", arguments.damaged_image),
                                      ("--confirm", arguments.confirm)) if given]
    if stick and not arguments.backup and not arguments.box:
        raise Refusal(f"{stick[0]}: rehearses the stick's check, so give --backup too")
    manifests = [name for name in ("--board", "--manifest", "--lost-manifest") if name in stick]
    if len(manifests) > 1:
        raise Refusal(f"{manifests[0]} and {manifests[1]}: "
                      + ("--board writes the manifest (with its boards) already; give one of them"
                         if "--lost-manifest" not in manifests else "a stick has its manifest or not; "
                         "give one of them"))
    if arguments.lost_manifest and arguments.damaged_image:
        raise Refusal("--lost-manifest and --damaged-image: without a manifest the image cannot be "
                      "found damaged; give one of them")
    if arguments.board is not None:
        try:
            stick_arguments.check_boards(arguments.board)
        except Refused as refusal:
            raise Refusal(f"--board: {refusal}") from None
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
    faults = parse_faults(arguments.fault)
    cut = parse_power_cut(arguments.cut_power)
    if cut is not None and arguments.write_protected and cut.operation != "read":
        raise Refusal(f"--cut-power {arguments.cut_power}: a write-protected part carries out no "
                      f"{cut.operation}, so the power would never fail in one")
    if cut is not None and arguments.backup:
        raise Refusal("--cut-power and --backup: rehearse one at a time")
    if cut is not None and arguments.fault:
        raise Refusal("--cut-power and --fault: rehearse one at a time")
    check_utility_arguments(arguments.utility)
    if (cut is not None or faults) and updates_the_image(arguments.utility):
        check_calls_reached(arguments, cut, faults)


def check_second_image(arguments):
    """--image-2 and --board-2: a stick of two images, each for its own models."""
    if arguments.box or (arguments.image_2 is None and arguments.board_2 is None):
        return  # a box's stick of two images is checked with the box
    if arguments.image_2 is None or arguments.board_2 is None or arguments.board is None:
        raise Refusal("--image-2 and --board-2 come together, with --board for the first image")
    if not arguments.backup:
        raise Refusal("--image-2: rehearses the stick's check, so give --backup too")
    check_input_file("--image-2", arguments.image_2)
    if arguments.utility:
        raise Refusal("--image-2: the check picks the image; give no utility arguments")
    first = safe_name(arguments.image) if arguments.image else DEMO_IMAGE_NAME
    if safe_name(arguments.image_2).lower() in (first.lower(), BACKUP_NAME):
        raise Refusal(f"--image-2 {arguments.image_2}: give it a name of its own on the board")
    try:
        first_boards = stick_arguments.check_boards(arguments.board)
        second_boards = stick_arguments.check_boards(arguments.board_2, "BOARD_2")
    except Refused as refusal:
        raise Refusal(f"--board-2: {refusal}") from None
    shared = [name for name in second_boards if name in first_boards]
    if shared:
        raise Refusal(f'--board-2: "{shared[0]}" is named in --board too; a model takes one image')


def updates_the_image(utility_arguments):
    """The utility is asked to update from the image (the run whose calls can be counted)."""
    return not utility_arguments or IMAGE_PLACEHOLDER in utility_arguments


def planned_calls(part, image, write_protected, backup=False):
    """How many reads, erases and writes the run makes on this flash with this image: with
    backup, Romdump -s first (on a board met for the first time: the backup's 2048 reads, then
    the compare's 2048, and no update when the flash already equals the image)."""
    if len(image) != flash_file.PART_SIZE:
        return {"read": 0, "erase": 0, "write": 0}
    checked = 2 * BLOCKS if backup else 0
    differing = [i for i in range(TOP) if block(part, i) != block(image, i)]
    if backup and not differing:
        return {"read": checked, "erase": 0, "write": 0}
    if write_protected and differing:
        # The first verify finds the block unchanged and ends the run.
        return {"read": checked + differing[0] + 2, "erase": 1, "write": 1}
    return {"read": checked + TOP + len(differing), "erase": len(differing), "write": len(differing)}


def check_calls_reached(arguments, cut, faults):
    """A power cut or a fault at a call the run never makes would never be rehearsed: refused."""
    part, image = flash_and_image(arguments)
    made = planned_calls(part, image, arguments.write_protected, arguments.backup)
    if len(image) != flash_file.PART_SIZE:
        why = f"the image is {len(image)} bytes, not {flash_file.PART_SIZE}, so nothing is read or written"
    else:
        why = "the update makes {} on this flash with this image"
        if arguments.backup:
            why = "the backup and the update make {} on this flash with this image"
    if cut is not None and cut.at_call > made[cut.operation]:
        said = why.format(count(made[cut.operation], cut.operation))
        raise Refusal(f"--cut-power {arguments.cut_power}: {said}, so the power would never fail in "
                      f"the {ordinal(cut.at_call)}")
    for text in arguments.fault:
        operation = text.split(":", 1)[0]
        fault = faults[operation]
        if fault.fail_at > made[operation]:
            raise Refusal(f"--fault {text}: {why.format(count(made[operation], operation))}, so the "
                          f"{ordinal(fault.fail_at)} {operation} would never fail")


def prepare(arguments, workdir) -> Rehearsal:
    part, image = flash_and_image(arguments)
    flash_origin = arguments.flash or "the demo's current firmware (deterministic)"
    if arguments.image:
        image_name = safe_name(arguments.image)
        image_origin = arguments.image
    else:
        image_name = DEMO_IMAGE_NAME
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
    rehearsal.model = machine.board_model(arguments.product, arguments.baseboard)
    rehearsal.model_names = (arguments.product, arguments.baseboard)
    rehearsal.firmware = machine.board_firmware(arguments.firmware_version, arguments.firmware_date)
    rehearsal.firmware_names = (arguments.firmware_version, arguments.firmware_date)
    if arguments.board is not None or arguments.manifest or arguments.damaged_image:
        boards = stick_arguments.check_boards(arguments.board or "")
        images = [(image_name, image, boards)]
        if arguments.image_2 is not None:
            with open(arguments.image_2, "rb") as source:
                images.append((safe_name(arguments.image_2), source.read(),
                               stick_arguments.check_boards(arguments.board_2)))
        rehearsal.stick_images = [(name, listed) for name, _, listed in images]
        manifest = b"".join(stick_files.manifest_text(hashlib.sha256(data).hexdigest(), len(data), name, listed)
                            for name, data, listed in images)
        header = b"# romwright manifest 1\n"
        rehearsal.stick_files = {layout.MANIFEST: header + manifest.replace(header, b""),
                                 layout.MARKER: stick_files.MARKER_TEXT}
        pick_the_boards_image(rehearsal, images)
    if arguments.lost_manifest:
        rehearsal.stick_files = {layout.MARKER: stick_files.MARKER_TEXT}
    rehearsal.confirm = arguments.confirm
    rehearsal.damaged_image = arguments.damaged_image
    rehearsal.secure_boot = arguments.secure_boot
    rehearsal.cpu = arguments.cpu
    rehearsal.utility_arguments = [rehearsal.image_path if a == IMAGE_PLACEHOLDER else a
                                   for a in given]
    return rehearsal


def pick_the_boards_image(rehearsal, images):
    """On a stick of two images the board is checked with each in turn up to its own model's, which
    it is then updated with: that one is the rehearsal's image, the one before it checked first."""
    if len(images) < 2:
        return
    names = [name for name in rehearsal.model_names if name]
    (first_name, first, first_boards), (second_name, second, second_boards) = images
    if any(name in second_boards for name in names) and not any(name in first_boards for name in names):
        rehearsal.checked_first = first_name
        rehearsal.image, rehearsal.image_name = second, second_name
        rehearsal.image_origin = "the stick's second image, for " + "; ".join(second_boards)
        rehearsal.stick_files[first_name] = first
    else:
        rehearsal.stick_files[second_name] = second
