"""What one rehearsal boots with: the board's names for things, the images, the stand-in's script."""
import os
import re
from dataclasses import dataclass, field

from harness import flash_file
from harness.images import change_blocks, current_firmware
from harness.session import Echo, LoadDriver, PowerOffUnlessGo, Run, SetLanguage

BLOCKS = flash_file.BLOCK_COUNT
TOP = flash_file.TOP_BLOCK
BASE = 0xFF800000
ROW = 64  # blocks per row of the map: 256 KiB
BEGIN = "demo-begin"
RUN = "update"
BACKUP_RUN = "backup"
RECORD_RUN = "record"    # Romdump -u after an update that returned, as the stick's script runs it
CONFIRM_RUN = "confirm"  # the check on the boot after the update
# A board without serial number or UUID keeps this one backup; others get
# backups\SN-<serial>.bin or backups\UUID-<uuid>.bin.
BACKUP_NAME = "backup.bin"
BACKUP_FOLDER = "backups/"
LOG_NAME = "romwright.log"
CHECK_GO = 5  # Romdump -s: the update may go on
UNSIGNED_RUN = "unsigned"
UNSIGNED_NAME = "Romwright-unsigned.efi"
IMAGE_PLACEHOLDER = "{image}"
DEMO_IMAGE_NAME = "firmware-0.62.bin"
FIRST_IMAGE_RUN = "first-image"

# The demo image: a rebuilt module, a few scattered fixes, a settings block,
# and a new top block, which the utility must leave alone.
DEMO_CHANGES = [*range(0x040, 0x04C), 0x1A0, 0x3C5, 0x5A0, 0x5A1, 0x7F0, 0x7FE, TOP]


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
    model: list = field(default_factory=list)  # and for its product names
    model_names: tuple = ("", "")  # (type 1 product name, type 2 product)
    firmware: list = field(default_factory=list)  # QEMU's arguments for BIOS Information
    firmware_names: tuple = ("", "")  # (its version, its release date)
    stick_images: list = field(default_factory=list)  # [(name, boards)] as the manifest lists them
    checked_first: str = None  # on a stick of two images: the image the board meets before its own
    backup_file: str = BACKUP_NAME  # where on fs0: the backup was found
    secure_boot: bool = False  # enforcing firmware, signed images
    stick_files: dict = field(default_factory=dict)  # the manifest and marker beside the image
    damaged_image: bool = False  # one byte of the image on fs0: flipped after the manifest
    confirm: bool = False     # boot once more after the update and run the check
    checked: object = None    # the check's line in fs0:'s log after the boot (log_grammar.Run)
    cpu: str = None  # QEMU's CPU model; None: the board's own, without CMOV

    @property
    def image_on_board(self):
        """The image as fs0: holds it: damaged, where the rehearsal asks for that."""
        if not self.damaged_image:
            return self.image
        damaged = bytearray(self.image)
        damaged[len(damaged) // 3] ^= 0x01
        return bytes(damaged)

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


def steps(rehearsal):
    """The stand-in shell's script for the rehearsal: every step in one place."""
    result = [Echo(BEGIN), LoadDriver()]
    if rehearsal.secure_boot:
        # Before anything is trusted: the firmware must refuse an unsigned image.
        result += [Echo(rf"FS0:\> {UNSIGNED_NAME} {rehearsal.image_path}"),
                   Run(UNSIGNED_RUN, [rehearsal.image_path], program=rf"fs0:\{UNSIGNED_NAME}")]
    if rehearsal.language:
        result.append(SetLanguage(rehearsal.language))
    if rehearsal.checked_first:
        # The stick's startup.nsh: the image for another model stops, the next is tried.
        first = rf"fs0:\{rehearsal.checked_first}"
        result += [Echo(rf"FS0:\> Romdump.efi -s {first}"),
                   Run(FIRST_IMAGE_RUN, ["-s", first], program=r"fs0:\Romdump.efi")]
    if rehearsal.backup:
        # The stick's way: no update unless the check says go.
        result += [Echo(rf"FS0:\> Romdump.efi -s {rehearsal.image_path}"),
                   Run(BACKUP_RUN, ["-s", rehearsal.image_path], program=r"fs0:\Romdump.efi"),
                   PowerOffUnlessGo()]
    command_line = " ".join(["Romwright.efi"] + [f'"{a}"' if a == "" or " " in a else a
                                                 for a in rehearsal.utility_arguments])
    result += [Echo(rf"FS0:\> {command_line}"), Run(RUN, rehearsal.utility_arguments)]
    if rehearsal.backup:
        # Reached only when the update returned: logged as the stick's startup.nsh logs it.
        record = ["-u", "%lasterror%", rehearsal.image_path]
        result += [Echo(rf"FS0:\> Romdump.efi {' '.join(record)}"),
                   Run(RECORD_RUN, record, program=r"fs0:\Romdump.efi")]
    return result


def confirm_steps(rehearsal):
    """The boot after the update: the check alone, which finds the board updated."""
    result = [Echo(BEGIN), LoadDriver()]
    if rehearsal.language:
        result.append(SetLanguage(rehearsal.language))
    return result + [Echo(rf"FS0:\> Romdump.efi -s {rehearsal.image_path}"),
                     Run(CONFIRM_RUN, ["-s", rehearsal.image_path], program=r"fs0:\Romdump.efi")]
