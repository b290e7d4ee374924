#!/usr/bin/env python3
"""Makes a ready-to-write USB stick image for a firmware update.

    make stick IMAGE=new-firmware.bin [BOARD="Product name;Other name"]
               [IMAGE_2=other.bin BOARD_2="Its product name" ... IMAGE_4= BOARD_4=]
               [SHELL=path/to/BOOTIA32.EFI] [AUTORUN=1] [ARCH=x64]
               [KEY=db.key CERT=db.pem] [OUTPUT=stick.img]

writes build/stick/romwright-stick.img (or OUTPUT): an MBR disk image with one FAT32
partition holding Romwright.efi, Romdump.efi, the image (or, for a box of
several models, up to four images, each with its BOARD list) under its own name,
its manifest romwright.sha256 (each image's name, size, SHA-256 and BOARD=
product names; `sha256sum -c romwright.sha256` checks it too), the stick's marker
romwright-stick.id and README.txt with the commands to type; with SHELL the shell as the removable
media boot file (EFI/BOOT/BOOTIA32.EFI, BOOTX64.EFI for ARCH=x64); with
AUTORUN=1 a startup.nsh that checks the board (backing it up the first time)
and runs the update by itself when that is safe, trying the images in turn
until one is for the board's model.
With KEY and CERT, for a board that enforces Secure Boot, the utilities and
the shell go on the stick signed with that key (see scripts/sign_images.py),
and the stick is sealed: Romdump.efi carries the manifest's bytes inside its
signed file (scripts/stick_seal.py), and checks the stick against them.
No root needed: sfdisk writes the partition table into the file and mtools
fills the partition at its offset.

Every argument is checked before anything is written; an error is one line.
`make stick` runs it as `make_stick.py --from-make`: the values then come from
the MAKE_STICK_* variables the Makefile exports, as typed (see from_make).
"""
import argparse
import dataclasses
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap

import file_arguments
import signing
import stick_seal

FLASH_SIZE = 8 * 1024 * 1024
SECTOR = 512
# Room for the image and, beside it, the 8 MiB backups of a box of 24 boards and the log: at
# 64 MiB, as the stick was made before, the seventh board's backup found the volume full.
DISK_SIZE = 256 * 1024 * 1024
EARLIER_DISK_SIZES = (64 * 1024 * 1024,)  # sticks of an earlier make stick, which it may replace
# The partition starts at 1 MiB, where partitioning tools put it.
PARTITION_START = 2048
PARTITION_SECTORS = DISK_SIZE // SECTOR - PARTITION_START
# A fixed disk signature and volume serial: the same inputs give the same partition table.
DISK_SIGNATURE = 0x5257534B
VOLUME_SERIAL = "52570001"
VOLUME_LABEL = "ROMWRIGHT"

BACKUP = "backup.bin"
BACKUPS = "backups"
LOG = "romwright.log"
MARKER = "romwright-stick.id"
MANIFEST = "romwright.sha256"
# The manifest's limits, as Romdump's parser has them.
IMAGES_MAX = 4
BOARDS_MAX = 8
BOARD_MAX_CHARS = 64
BOOT_FILE = {"ia32": "BOOTIA32.EFI", "x64": "BOOTX64.EFI"}
PRODUCTS = {"ia32": ("Romwright.efi", "Romdump.efi"), "x64": ("Romwright-x64.efi", "Romdump-x64.efi")}
PE_MACHINE = {0x014C: "ia32", 0x8664: "x64"}
EFI_APPLICATION = 10
# PlatformLang for French and English, as the UEFI shell's setvar takes it:
# the bytes of the tag and its terminating zero, in hex.
FRENCH_TAG = b"fr-FR\0".hex().upper()
ENGLISH_TAG = b"en-US\0".hex().upper()
# How many volumes startup.nsh looks through for its own.
VOLUMES = 16

# The longest image name: "  FS1:\> Romdump.efi -u %lasterror% NAME", the
# longest command README.txt gives, in its 76 columns.
IMAGE_NAME_LENGTH = 40
# Names the stick's own files take; the image cannot have one of them.
RESERVED = {"romwright.efi", "romdump.efi", "readme.txt", "startup.nsh", BACKUP, "backup.tmp", BACKUPS,
            LOG, MARKER, MANIFEST, "efi"}


class Refused(Exception):
    """An argument or a missing tool: one line for the user."""


# ------------------------------------------------------------ arguments --

def check_input_file(name, path):
    """The same words for every input file that is not there or not a file."""
    problem = file_arguments.input_problem(path)
    if problem:
        raise Refused(f"{name}={path}: {problem}")


def check_image(path, variable="IMAGE"):
    if not path:
        raise Refused("give the new firmware image: make stick IMAGE=new-firmware.bin")
    check_input_file(variable, path)
    size = os.path.getsize(path)
    if size != FLASH_SIZE:
        raise Refused(f"{variable}={path}: {size} bytes; a firmware image for the 8 MiB flash has exactly "
                      f"{FLASH_SIZE} bytes")
    name = os.path.basename(path)
    # Typed at a shell prompt and passed on as one argument, so no blanks,
    # quotes, ^, % or the like; a leading '-' would read as an option.
    # At most IMAGE_NAME_LENGTH, so that README.txt's commands fit its lines.
    if not re.fullmatch(rf"[A-Za-z0-9_][A-Za-z0-9._+-]{{0,{IMAGE_NAME_LENGTH - 1}}}", name):
        raise Refused(f"{variable}={path}: rename the file to letters, digits, '.', '_', '+' and '-' "
                      f"(at most {IMAGE_NAME_LENGTH}, not starting with '-' or '.'), so that it "
                      "can be typed at the shell")
    if name.lower() in RESERVED:
        raise Refused(f"{variable}={path}: the stick has a file of its own named {name}; rename the image")
    return name


def check_boards(value, variable="BOARD"):
    """BOARD=: SMBIOS product names, separated by ';' (names may hold commas and blanks)."""
    if not value:
        return []
    boards = []
    for given in value.split(";"):
        # Romdump compares a board's names with trailing blanks cut, so the list has none.
        name = given.rstrip(" ")
        if not name:
            raise Refused(f"{variable}={value}: an empty name; separate product names with ';'")
        if name != name.lstrip(" "):
            raise Refused(f"{variable}={value}: \"{given}\" starts with a blank, which no product name does")
        if len(name) > BOARD_MAX_CHARS or not all(" " <= c <= "~" for c in name):
            raise Refused(f"{variable}={value}: \"{name}\" is not a product name of at most "
                          f"{BOARD_MAX_CHARS} printable ASCII characters (Romdump.efi -i shows a board's)")
        if name not in boards:
            boards.append(name)
    if len(boards) > BOARDS_MAX:
        raise Refused(f"{variable}={value}: {len(boards)} names; an image takes at most {BOARDS_MAX}")
    return boards


@dataclasses.dataclass
class StickImage:
    """An image for the stick: its make variables, its path, its name on the stick, its boards."""
    variable: str
    board_variable: str
    path: str
    name: str
    boards: list


def image_variables(number):
    """IMAGE and BOARD, then IMAGE_2 and BOARD_2 and on."""
    return ("IMAGE", "BOARD") if number == 1 else (f"IMAGE_{number}", f"BOARD_{number}")


def check_images(given):
    """[(IMAGE_n, BOARD_n)] from the first on: the images for the stick, in that order.

    A stick of several images is for a box of several models: each image names
    its boards, and no board or file name is any other image's."""
    images = []
    for number, (path, value) in enumerate(given, 1):
        variable, board_variable = image_variables(number)
        if not path:
            if value and number > 1:
                raise Refused(f"{board_variable}={value}: give {variable}= too, the image for those boards")
            continue
        if len(images) != number - 1:
            missing = image_variables(len(images) + 1)[0]
            raise Refused(f"{variable}={path}: given without {missing}=; number the images "
                          "IMAGE, IMAGE_2, IMAGE_3, IMAGE_4 in turn")
        images.append(StickImage(variable, board_variable, path, check_image(path, variable),
                                 check_boards(value, board_variable)))
    if not images:
        check_image("")
    if len(images) > 1:
        check_mixed_box(images)
    return images


def check_mixed_box(images):
    seen_names, seen_boards = {}, {}
    for image in images:
        if not image.boards:
            raise Refused(f"{image.variable}={image.path}: give {image.board_variable}= too; on a stick "
                          "of several images each names the SMBIOS product names it is for "
                          "(Romdump.efi -i shows a board's)")
        other = seen_names.setdefault(image.name.lower(), image)
        if other is not image:
            raise Refused(f"{image.variable}={image.path}: the same file name as {other.variable}="
                          f"{other.path}; the stick holds its images side by side: rename one")
        for board in image.boards:
            other = seen_boards.setdefault(board, image)
            if other is not image:
                raise Refused(f"{image.board_variable}=...: \"{board}\" is named in {other.board_variable}= "
                              f"too; a model takes one image")


def pe_machine(path):
    """The architecture of an EFI application, or a reason it is not one."""
    with open(path, "rb") as source:
        head = source.read(4096)
    if len(head) < 64 or head[:2] != b"MZ":
        return None, "not an EFI image (no MZ header)"
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    if offset + 24 + 70 > len(head) or head[offset:offset + 4] != b"PE\0\0":
        return None, "not an EFI image (no PE header)"
    machine = struct.unpack_from("<H", head, offset + 4)[0]
    subsystem = struct.unpack_from("<H", head, offset + 24 + 68)[0]
    if subsystem != EFI_APPLICATION:
        return None, f"not an EFI application (PE subsystem {subsystem})"
    if machine not in PE_MACHINE:
        return None, f"an EFI application for machine 0x{machine:04X}, neither IA32 nor x64"
    return PE_MACHINE[machine], None


def check_shell(path, arch):
    if not path:
        return None
    check_input_file("SHELL", path)
    machine, problem = pe_machine(path)
    if problem:
        raise Refused(f"SHELL={path}: {problem}")
    if machine != arch:
        hint = "ARCH=x64 makes a stick for x64 boards" if machine == "x64" else "leave out ARCH=x64"
        raise Refused(f"SHELL={path}: an {machine.upper()} application, but this stick is for "
                      f"{arch.upper()} boards ({hint})")
    return path


def check_signing(key, cert):
    """True when the stick's images are to be signed; both files must be given."""
    if not key and not cert:
        return False
    if not key or not cert:
        raise Refused("give both KEY= and CERT= to sign the stick's images, or neither")
    try:
        signing.check_files(key, cert)
    except signing.SigningError as error:
        raise Refused(str(error)) from None
    return True


def sealed_copy(romdump, manifest_bytes, staging):
    """Romdump.efi carrying the manifest, in staging, to be signed."""
    with open(romdump, "rb") as source:
        image = source.read()
    try:
        carrying = stick_seal.sealed(image, manifest_bytes, romdump)
    except stick_seal.SealError as error:
        raise Refused(str(error)) from None
    path = os.path.join(staging, "sealed-" + os.path.basename(romdump))
    with open(path, "wb") as out:
        out.write(carrying)
    return path


def signed_copies(paths, key, cert, staging):
    """Each image signed with the key and verified, in staging; the key read once."""
    try:
        signer = signing.Signer(key, cert)
        return [signer.sign(path, os.path.join(staging, f"{index}-{os.path.basename(path)}"))
                for index, path in enumerate(paths)]
    except signing.SigningError as error:
        raise Refused(str(error)) from None


def certificate_summary(cert):
    """What README.txt says a signed stick is signed with: (file name, subject, SHA-256)."""
    try:
        subject, fingerprint = signing.certificate_identity(cert)
    except signing.SigningError as error:
        raise Refused(str(error)) from None
    return os.path.basename(cert), subject, fingerprint


def check_choice(name, value, choices, default):
    """Case does not matter: the messages write IA32 and X64, the make variables ia32 and x64."""
    if value in ("", None):
        return default
    if value.lower() not in choices:
        raise Refused(f"{name}={value}: use one of " + ", ".join(choices))
    return value.lower()


def is_stick_image(path):
    """True when path is a disk image that make stick wrote: its FAT volume, where the partition
    starts, holds the marker. None when mtools is missing to tell."""
    try:
        with open(path, "rb") as disk:
            disk.seek(PARTITION_START * SECTOR)
            boot = disk.read(SECTOR)
    except OSError:
        return False
    if (os.path.getsize(path) not in (DISK_SIZE, *EARLIER_DISK_SIZES) or boot[510:512] != b"\x55\xaa"
            or boot[82:87] != b"FAT32"):
        return False
    mdir = shutil.which("mdir")
    if mdir is None:
        return None
    listed = subprocess.run([mdir, "-i", f"{path}@@{PARTITION_START * SECTOR}", "-b", "::/" + MARKER],
                            env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return listed.returncode == 0


def check_replaced(shown, path):
    """An existing output is replaced only when it is a stick image of make stick's; its working
    copy (path.partial) only when it is not there at all."""
    if os.path.lexists(path + ".partial"):
        raise Refused(f"{shown}: {path}.partial exists (left by a make stick that was stopped?); it "
                      "would be overwritten: remove it or give another name")
    if not os.path.isfile(path):
        return
    ours = is_stick_image(path)
    if ours is None:
        raise Refused(f"{shown}: exists, and without mdir (mtools) it cannot be told a stick image of make "
                      "stick's: give a new file name, or install mtools (sh scripts/install-deps.sh)")
    if not ours:
        raise Refused(f"{shown}: exists and is not a stick image that make stick wrote (no {MARKER} on "
                      "its FAT volume); give a new file name")


def check_output(path, inputs):
    """OUTPUT: a new file, or an earlier stick image, in a folder that exists, none of the inputs."""
    problem = file_arguments.output_problem(path, inputs)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    problem = file_arguments.new_output_problem(path)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    if os.path.exists(path) and not os.path.isfile(path):
        problem = file_arguments.input_problem(path)
        raise Refused(f"OUTPUT={path}: {problem}; give a file name")
    check_replaced(f"OUTPUT={path}", path)
    problem = file_arguments.write_problem(path)
    if problem:
        raise Refused(f"OUTPUT={path}: {problem}")
    return path


def stick_inputs(arguments):
    """Every file the stick is made from, as (what it is, its path): the ones
    given and the built utilities of both architectures, built yet or not."""
    images = [(image_variables(number)[0], path) for number, path in enumerate(given_images(arguments), 1)]
    given = [(f"{name}={path}", path) for name, path in (
        *images, ("SHELL", arguments.shell), ("KEY", arguments.key), ("CERT", arguments.cert)) if path]
    built = [os.path.join(arguments.build, name) for names in PRODUCTS.values() for name in names]
    return given + [(f"the built {path}", path) for path in built]


def given_images(arguments):
    """IMAGE, IMAGE_2, ... as given, "" where not."""
    return [arguments.image] + [getattr(arguments, f"image_{number}") for number in range(2, IMAGES_MAX + 1)]


def given_boards(arguments):
    return [arguments.board] + [getattr(arguments, f"board_{number}") for number in range(2, IMAGES_MAX + 1)]


def default_output(build, arch, inputs):
    """BUILD/stick/romwright-stick.img, its folder made when the stick is written."""
    path = os.path.join(build, "stick", "romwright-stick.img" if arch == "ia32" else "romwright-stick-x64.img")
    problem = file_arguments.output_problem(path, inputs)
    if problem:
        raise Refused(f"{path}: {problem}")
    check_replaced(path, path)
    return path


def find_tool(name):
    # sfdisk lives in /usr/sbin, which an ordinary user's PATH may lack.
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if found is None:
        package = "fdisk" if name == "sfdisk" else "mtools"
        raise Refused(f"{name} is missing: install the Debian package {package} (sh scripts/install-deps.sh)")
    return found


def check_products(build, arch):
    found = []
    for name in PRODUCTS[arch]:
        path = os.path.join(build, name)
        if not os.path.isfile(path):
            raise Refused(f"{path} is missing: build first (make build)")
        found.append(path)
    return found


# ---------------------------------------------------------------- texts --

def crlf(text):
    return text.replace("\n", "\r\n").encode("ascii")


# README.txt is read on the board's console: 80 columns of which the shell
# may take a few, 25 lines of which a pager keeps one or two. So every line
# fits in README_COLUMNS and every section, heading included, in
# README_SECTION_LINES, and `type -b` shows a section on a screen of its own.
README_COLUMNS = 76
README_SECTION_LINES = 23


def manifest(images):
    """What Romdump -s checks the image and the board against: every image, in the stick's order."""
    text = b""
    for image in images:
        digest = hashlib.sha256()
        with open(image.path, "rb") as source:
            for chunk in iter(lambda: source.read(1 << 20), b""):
                digest.update(chunk)
        text += manifest_text(digest.hexdigest(), os.path.getsize(image.path), image.name, image.boards)
    # One header for all: each image's lines follow it in turn.
    header = b"# romwright manifest 1\n"
    return header + text.replace(header, b"")


def manifest_text(digest, size, image_name, boards):
    """The manifest's bytes for one image; LF line ends, as sha256sum reads and writes them."""
    lines = ["# romwright manifest 1", f"# size {size}"]
    lines += [f"# board {board}" for board in boards]
    lines.append(f"{digest}  {image_name}")
    return ("\n".join(lines) + "\n").encode("ascii")


def readme_heading(number, title):
    heading = f"--- {number}. {title} "
    return heading + "-" * (README_COLUMNS - len(heading))


# What README.txt's first line says the stick is for.
ARCH_WORDS = {"ia32": "IA32 (32-bit)", "x64": "x64 (64-bit)"}


def readme_contents(images, arch, shell, autorun, titles):
    """The opening screen: the stick's files and the sections' titles."""
    lines = [
        f"Romwright stick for {ARCH_WORDS[arch]} UEFI boards: an update of the 8 MiB flash",
        "",
        "On this stick:",
        "  Romwright.efi          the update utility",
        "  Romdump.efi            backs up, previews and checks before an update",
    ]
    several = len(images) > 1
    lines += ([f"  {len(images)} images (8 MiB each)  one per model: see {MODELS_TITLE}"] if several
              else [f"  {images[0].name:<22} the new firmware image (8 MiB)"])
    lines += [
        f"  {BACKUPS}\\               one verified backup per board (made on the way)",
        f"  {LOG:<22} one line per run: board, finding, what was done",
        f"  {MANIFEST:<22} " + ("each image's size, SHA-256 and boards" if several else
                                "the image's size and SHA-256" + (", and its boards" if images[0].boards else "")),
        f"  {MARKER:<22} marks this volume as the stick",
    ]
    if shell:
        lines.append(f"  EFI\\BOOT\\{BOOT_FILE[arch]:<13} a UEFI shell, for a board without one of its own")
    if autorun:
        lines.append("  startup.nsh            runs the check and the update by itself")
    # A section in several screens is listed once, with the numbers of all.
    listed = []
    for number, title in enumerate(titles, 1):
        title = re.sub(r" \(\d+ of \d+\)$", "", title)
        if listed and title == listed[-1][2]:
            listed[-1][1] = number
        else:
            listed.append([number, number, title])
    # The blank line goes where the fullest stick's list would not fit the screen.
    lines += [""] if len(lines) + 2 + len(listed) <= README_SECTION_LINES else []
    lines += ["Sections, each shorter than a screen (`type -b README.txt` pages):"]
    lines += [f"  {first}. {title}" if first == last else f"  {first}-{last}. {title}"
              for first, last, title in listed]
    return lines


def readme_volume():
    # The device path the shell shows for this stick's partition on a USB port.
    partition = f"HD(1,MBR,0x{DISK_SIGNATURE:08X},0x{PARTITION_START:X},0x{PARTITION_SECTORS:X})"
    return [
        "Boot the board to its UEFI shell (or the older EFI shell) with the stick",
        "in; if the stick carries the shell, pick the stick in the firmware's boot",
        "menu. The shell names each volume fsN:, and `map` lists them with their",
        "device paths. The stick's path has USB in it and ends with its partition,",
        "for example:",
        "",
        "  FS1: Alias(s):HD1b:;BLK3:",
        f"  PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/{partition}",
        "",
        "To be sure, list the volume: the stick holds Romwright.efi.",
        "",
        "  Shell> ls fs1:",
        "",
        "Then change to it by typing its name (fs1: in the rest of this file):",
        "",
        "  Shell> fs1:",
        "",
        "A stick plugged in while the shell runs is listed after `map -r`.",
    ]


# The section of a stick for several models that says which image is whose.
MODELS_TITLE = "Models and images"
# What README.txt's commands type for the image on such a stick.
IMAGE_WORD = "IMAGE"


def readme_models(images):
    """The table model -> image and each image's commands, for a stick of several images."""
    width = min(max(len(board) for image in images for board in image.boards),
                README_COLUMNS - 4 - max(len(image.name) for image in images))
    rows = []
    for image in images:
        for board in image.boards:
            rows += ([f"  {board:<{width}}  {image.name}"] if len(board) <= width
                     else [f"  {board}", f"  {'':<{width}}  {image.name}"])
    lines = textwrap.wrap("Each board takes the image made for its model, its SMBIOS product name "
                          "(Romdump.efi -i shows it). The models and their images:", README_COLUMNS)
    lines += ["", f"  {'Model':<{width}}  Image", *rows, "",
              f"The commands for each image ({IMAGE_WORD} in The update):"]
    for image in images:
        lines += ["", f"  FS1:\\> Romdump.efi -s {image.name}", f"  FS1:\\> Romwright.efi {image.name}"]
    return lines


# What the stick asks for after an update: the next boot's check is its proof.
CONFIRM = "Then power it on once more with the stick in"


def readme_update(image, several=False):
    first = (["Back up, update, then confirm, with the image for the board's model (see",
              f"{MODELS_TITLE}; {IMAGE_WORD} below stands for it):"] if several
             else ["Back up, update, then confirm:"])
    return first + [
        "",
        "  Shell> fs1:",
        f"  FS1:\\> Romdump.efi -s {image}",
        f"  FS1:\\> Romwright.efi {image}",
        "",
        "The check names the board by its serial number (or UUID); the first time",
        f"it meets a board it backs the whole flash up to {BACKUPS}\\, verified (a",
        f"board with neither gets {BACKUP}: one such board per stick). Type the",
        "update only when the check ends with \"the update may go on\" (status 5);",
        "\"nothing to do\" (status 0) means the board is updated. Romwright rewrites",
        "the blocks that differ, verifies them and powers the board off after a",
        f"5-second countdown. {CONFIRM} and",
        "run the check again: its \"nothing to do\" confirms the update in the log.",
        "`echo %lasterror%` shows the status of the command before it.",
        "",
        f"Afterwards, copy {BACKUPS}\\ and {LOG} off the stick to a PC and keep",
        "them: a board's backup is the only way back to its old firmware, and the",
        "log says what was done to each board. Leave them on the stick as well.",
    ]


def readme_more(image):
    return [
        "Preview the blocks an update would rewrite; show the board's name and",
        "its backup's file name; put a board's backup back:",
        "",
        f"  FS1:\\> Romdump.efi -c {image}",
        "  FS1:\\> Romdump.efi -i",
        "  FS1:\\> Romwright.efi backups\\NAME.bin",
        "",
        "A backup by hand (Romdump.efi FILE) takes a name of your own, such as",
        f"kept-1.bin: {BACKUP} and {BACKUPS}\\ are the check's names, and the check",
        f"would take a hand-made {BACKUP} for a board without identity's backup.",
        "",
        "After a power failure: boot the same stick on the same board again and",
        "run the same two commands. The check finds the update cut short and lets",
        "it finish; the backup stays as it was. A backup cut short is made again.",
        "",
        "The top 4 KiB block of the flash is never written; it keeps what it",
        "holds.",
    ]


def readme_message(text, meaning):
    """A message in quotes, as the utility prints it, then what it means,
    wrapped without ever breaking the quoted text."""
    kept = text.replace(" ", "\0")
    lines = textwrap.wrap(f'"{kept}" {meaning}', README_COLUMNS, subsequent_indent="  ",
                          break_long_words=False, break_on_hyphens=False)
    return [line.replace("\0", " ") for line in lines]


def readme_failures(image):
    return [
        "If Romwright.efi returns to the prompt with one of these, log it at once:",
        "",
        f"  FS1:\\> Romdump.efi -u %lasterror% {image}",
        "",
    ] + [line for text, meaning in (
        ("Update failed.", "A block could not be erased, written or verified. Check the flash "
         "write protection (jumper or setup option), then run the same update again."),
        ("SPI Protocol is not found.", "This firmware lacks the flash protocol the tools need; "
         "nothing was read or written. This stick cannot update it."),
        ("Stopped: nothing was written", "The flash is neither this board's backup, the image "
         "nor an update cut short. Check that the image is meant for this board (Romdump.efi -c "
         "shows what differs); ask for help."),
        ("Unable to write file", "The stick is full or write-protected: nothing was updated. "
         "Copy the whole stick to a larger one and run again."),
        ("Two reads of the flash disagree", "The board's first backup did not read the same "
         "twice: no backup was kept, nothing was written. Run the check again; if it says so "
         "again, the board's flash is failing: ask for help."),
        ("is not this flash: it is kept.", f"A copy in {BACKUPS}\\ that an earlier check could "
         "not name holds another flash: it may be the only backup of a board. Copy it to a PC "
         "and keep it, rename it on the stick (NAME.tmp to NAME.old), then run again."),
    ) for line in readme_message(text, meaning)]


def readme_other_messages(image):
    return [line for text, meaning in (
        ("Pls manually reset system ...", "The update is done and verified, but the board did "
         "not power itself off: switch it off by hand."),
        ("Already up to date", "The flash already holds the image (outside the top block); "
         "nothing was written."),
        ("File size should be 16MB", "The file given is not a firmware image for this board: "
         "the flash is 8 MiB, and an image for it has exactly 8 MiB (8388608 bytes). The text "
         "is the utility's own. Nothing was written."),
        (f"File {image} not found.", "No such file on the current volume, or it is a folder: "
         "check the name with `ls`, and that you are on the stick's volume (fs1:)."),
    ) for line in readme_message(text, meaning)]


def readme_stops(images):
    """What the check does before any backup, and its stops (the model's only with BOARD=)."""
    boards = images[0].boards
    first = (f"Before anything else the check hashes the image and compares it with {MANIFEST}; a stop "
             "writes nothing and makes no backup.")
    if len(images) > 1:
        lines = textwrap.wrap(f"{first} Then it checks that the board's SMBIOS product name (Romdump.efi "
                              f"-i shows it) is one of the image's models ({MODELS_TITLE} lists them).",
                              README_COLUMNS)
    elif not boards:
        lines = textwrap.wrap(f"{first} This stick was made without BOARD=, so it checks no board model.",
                              README_COLUMNS)
    else:
        # One name a line: a list of the longest names stays readable.
        lines = textwrap.wrap(f"{first} Then it checks that the board's SMBIOS product name (Romdump.efi "
                              "-i shows it) is one of:", README_COLUMNS)
        lines += [f"  {board}" for board in boards]
    lines.append("")
    stops = [
        ("is not the one the stick was made with", "(status 0x80000021) The image was damaged or "
         "replaced: make the stick again (make stick) and write it."),
        ("is missing", f"or \"Unable to read the stick's manifest\" or \"is not as make stick "
         f"writes it\" (status 0x80000018) The stick's {MANIFEST} is gone or damaged: make the "
         "stick again."),
    ]
    if boards:
        stops.append(("no model of this stick", "or \"gives no product name\" (status 0x80000019) Use "
                      "the stick made for this board's model, or one made without BOARD= if the image is "
                      "right for it."))
    if len(images) > 1:
        stops.append(("on this stick, its image is", "(status 0x80000019) The board's model takes another "
                      "image of this stick, which the line names: check and update it with that one."))
    return lines + [line for text, meaning in stops for line in readme_message(text, meaning)]


def readme_secure_boot(signer):
    lines = [
        "On a board that enforces Secure Boot, the firmware starts only .efi",
        "files signed with a key it trusts. If the shell answers \"Access Denied\"",
        "or \"Security Violation\" when you type Romdump.efi or Romwright.efi, the",
        "board did not trust them: they did not run, nothing was read or written.",
        "",
    ]
    if not signer:
        return lines + [
            "The .efi files on this stick are not signed. Such a board needs a stick",
            "signed with the key whose certificate is in its db (its signature",
            "database), made with:",
            "",
            "  make stick IMAGE=... KEY=db.key CERT=db.pem",
        ]
    name, subject, fingerprint = signer
    pairs = [fingerprint[at:at + 2] for at in range(0, len(fingerprint), 2)]
    lines += textwrap.wrap(f"The .efi files on this stick are signed with the key of {name}, "
                           "whose subject and SHA-256 fingerprint are:", README_COLUMNS)
    lines += [
        *textwrap.wrap(subject, README_COLUMNS, initial_indent="  ", subsequent_indent="  "),
        *("  " + ":".join(pairs[at:at + 16]) for at in range(0, len(pairs), 16)),
        "A board that refuses them does not hold that certificate in its db (its",
        "signature database): make a stick signed with the key of one it holds.",
        "",
    ]
    lines += textwrap.wrap(
        f"This stick is sealed: the signed Romdump.efi carries {MANIFEST} (the image's name, "
        "size, SHA-256 and boards) and checks the stick against it. On a board that enforces "
        "Secure Boot with that key, a changed image, manifest or .efi file is stopped "
        "(0x80000021) or refused, and nothing is written. With Secure Boot off "
        "the seal protects nothing, and Romdump.efi says so.", README_COLUMNS)
    return lines


def readme_french():
    return [
        "The utilities print French when the firmware's PlatformLang is fr-FR.",
        "Set it in the firmware setup, or type at the UEFI shell (one line):",
        "",
        f"  setvar PlatformLang -nv -bs -rt ={FRENCH_TAG}",
        "",
        "and to go back to English:",
        "",
        f"  setvar PlatformLang -nv -bs -rt ={ENGLISH_TAG}",
        "",
        "Some of the updater's lines have no French text and are then not shown.",
    ]


def readme_autorun(several=False):
    lines = [
        "The shell runs startup.nsh as it starts (or type fs1:\\startup.nsh). It",
        "finds the stick's volume, runs the check, and runs the update only on a",
        "go, saying first: power the board on once more after it powers off. That",
        "boot's check confirms the update. If the update returns instead, the",
        f"script logs its status (Romdump.efi -u) in {LOG} and says the update",
        "did not finish: see Messages: the update did not happen.",
    ]
    if several:
        lines += [""] + textwrap.wrap(
            "It checks the board with each image in turn, in the order of the table in "
            f"{MODELS_TITLE}: an image for another model stops before the backup and the next is "
            "tried; the first for the board's model backs the board up and updates it. A board of "
            "none of the models is left as it was.", README_COLUMNS)
    return lines


def split_section(title, lines):
    """[(title, lines)]: the section in screens, so that none is longer than README_SECTION_LINES
    with its heading; a screen ends at a blank line where one is near, never inside a table row
    that takes two lines (its second starts with more than two blanks)."""
    room = README_SECTION_LINES - 2  # the heading and the blank line under it
    sections = []
    while len(lines) > room:
        cuts = [at for at in range(room // 2, room + 1) if not lines[at].startswith("   ")]
        blanks = [at for at in cuts if not lines[at].strip()]
        cut = (blanks or cuts)[-1]
        sections.append(lines[:cut])
        lines = lines[cut:]
        while lines and not lines[0].strip():
            lines = lines[1:]
    sections.append(lines)
    if len(sections) == 1:
        return [(title, lines)]
    return [(f"{title} ({index} of {len(sections)})", screen) for index, screen in enumerate(sections, 1)]


def readme_sections(images, arch, shell, autorun, signer):
    """[(title, lines)], the opening screen not among them."""
    several = len(images) > 1
    image = IMAGE_WORD if several else images[0].name
    sections = [("Finding the stick's volume", readme_volume())]
    if several:
        sections += split_section(MODELS_TITLE, readme_models(images))
    sections += [
        ("The update", readme_update(image, several)),
        ("Messages: stopped before the backup", readme_stops(images)),
        ("Preview, restore, power failure", readme_more(image)),
        ("Messages: the update did not happen", readme_failures(image)),
        ("Messages: other", readme_other_messages(image)),
        ("Secure Boot" + (": the .efi files are signed" if signer else ""), readme_secure_boot(signer)),
        ("French messages", readme_french()),
    ]
    if autorun:
        sections.append(("Autorun", readme_autorun(several)))
    return sections


def as_images(images, boards=()):
    """A list of StickImage; a bare name stands for one image, for boards."""
    if isinstance(images, str):
        return [StickImage("IMAGE", "BOARD", images, images, list(boards))]
    return list(images)


def readme(images, arch, shell, autorun, signer=None, boards=()):
    """README.txt; images: the StickImages (or one image's name, with the BOARD= product names
    boards); signer: (certificate file name, subject, SHA-256) of a signed stick."""
    images = as_images(images, boards)
    sections = readme_sections(images, arch, shell, autorun, signer)
    lines = readme_contents(images, arch, shell, autorun, [title for title, _ in sections])
    for number, (title, body) in enumerate(sections, 1):
        lines += ["", readme_heading(number, title), ""] + body
    return crlf("\n".join(lines) + "\n")


# The line before the update, in an 80-column console after "Romwright stick: ".
STARTUP_CONFIRM = "when it powers off, power it on again, stick in, to confirm."


# How the shells show Romdump -s's model stop, EFI_INCOMPATIBLE_VERSION: the
# UEFI shell as a number it compares as one (the x64 one without the error
# bit, 0x19: Romdump returns no warning of that value), the older shell as
# hex digits of the IA32 or the x64 status.
MODEL_STOP = ("0x80000019", "0x19", "80000019", "0x8000000000000019", "8000000000000019")


def startup_script(images):
    """startup.nsh in the subset that the UEFI shell and the older EFI shell share.

    Only `if exist`, `if %lasterror% == ...`, goto and labels, echo, and
    changing volume; each if spans lines and ends in endif. On a stick of
    several images it checks with each in turn: a model stop goes on to the
    next, a go updates with that image, up to date ends, any other stop ends.
    """
    names = [image.name for image in as_images(images)]
    say = "echo Romwright stick:"

    def on_status(values, label):
        # The UEFI shell shows a status as 0x5 and compares it as a number; a
        # shell comparing text may show 5 or 0x5: either spelling goes on.
        return [line for value in values
                for line in (f"if %lasterror% == {value} then", f"  goto {label}", "endif")]

    lines = ["@echo -off"]
    # The stick's volume is whichever fsN: carries the marker.
    for number in range(VOLUMES):
        lines += [f"if exist fs{number}:\\{MARKER} then", f"  fs{number}:", "  goto stick", "endif"]
    lines += [
        f"{say} no fsN: volume holds {MARKER}, so this is not",
        f"{say} a Romwright stick's startup.nsh; nothing was done.",
        "goto end",
        ":stick",
    ]
    several = len(names) > 1
    for number, name in enumerate(names, 1):
        update = f"update{number}" if several else "update"
        # Backs the board up the first time, then says whether to update.
        lines += [f"Romdump.efi -s {name}", *on_status(("0", "0x0"), "current"), *on_status(("5", "0x5"), update)]
        if several:
            lines += on_status(MODEL_STOP, f"next{number}")
        lines += [
            f"{say} stopped before the update: nothing was written to the",
            f"{say} flash. The lines above say why; README.txt says what to do.",
            "goto end",
        ]
        if several:
            lines.append(f":next{number}")
    if several:
        lines += [
            f"{say} this board's model is none of this stick's: nothing",
            f"{say} was written. README.txt lists the models it is for.",
            "goto end",
        ]
    lines += [":current", f"{say} this board is up to date; nothing was written.", "goto end"]
    for number, name in enumerate(names, 1):
        lines += [
            f":update{number}" if several else ":update",
            f"{say} {STARTUP_CONFIRM}",
            f"Romwright.efi {name}",
            # At once, while %lasterror% is the updater's.
            f"Romdump.efi -u %lasterror% {name}",
            f"{say} the update did not finish; its status is above and logged.",
            f"{say} See Update failed in README.txt, then boot this stick again.",
            "goto end",
        ]
    lines[-1] = ":end"
    return crlf("\n".join(lines) + "\n")


MARKER_TEXT = crlf("This volume is a Romwright stick made by make stick: startup.nsh looks for\n"
                   f"this file to find it, and Romdump -s requires {MANIFEST} beside it.\n")


# ---------------------------------------------------------------- stick --

class Volume:
    """The FAT32 partition of a disk image file, through mtools."""

    def __init__(self, disk, mtools_dir):
        self.target = f"{disk}@@{PARTITION_START * SECTOR}"
        self.mtools_dir = mtools_dir
        self.environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def run(self, tool, *arguments):
        command = [os.path.join(self.mtools_dir, tool), "-i", self.target, *arguments]
        result = subprocess.run(command, env=self.environment, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise Refused(f"{tool} failed: {result.stderr.strip()}")

    def put(self, name, source):
        self.run("mcopy", "-o", source, "::/" + name)


def partition(disk, sfdisk):
    table = (f"label: dos\nlabel-id: 0x{DISK_SIGNATURE:08X}\n"
             f"start={PARTITION_START}, size={PARTITION_SECTORS}, type=c\n")
    result = subprocess.run([sfdisk, "--no-reread", "--no-tell-kernel", "-q", disk], input=table,
                            text=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise Refused(f"sfdisk failed: {result.stderr.strip()}")


def make_stick(output, products, images, shell, arch, autorun, sfdisk, mtools_dir, signer=None,
               manifest_bytes=None):
    """manifest_bytes: romwright.sha256 as a sealed Romdump.efi carries it (None: made here)."""
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    partial = output + ".partial"
    with tempfile.TemporaryDirectory() as staging:
        try:
            with open(partial, "wb") as disk:
                disk.truncate(DISK_SIZE)
            partition(partial, sfdisk)
            volume = Volume(partial, mtools_dir)
            # FAT32 with 512-byte clusters: well over the 65,525 clusters FAT32 needs.
            volume.run("mformat", "-F", "-c", "1", "-T", str(PARTITION_SECTORS),
                       "-H", str(PARTITION_START), "-h", "64", "-s", "32",
                       "-N", VOLUME_SERIAL, "-v", VOLUME_LABEL, "::")
            texts = {"README.txt": readme(images, arch, shell, autorun, signer),
                     MANIFEST: manifest_bytes or manifest(images), MARKER: MARKER_TEXT}
            if autorun:
                texts["startup.nsh"] = startup_script(images)
            for name, content in texts.items():
                with open(os.path.join(staging, name), "wb") as out:
                    out.write(content)
            volume.put("Romwright.efi", products[0])
            volume.put("Romdump.efi", products[1])
            for image in images:
                volume.put(image.name, image.path)
            for name in texts:
                volume.put(name, os.path.join(staging, name))
            if shell:
                volume.run("mmd", "::/EFI", "::/EFI/BOOT")
                volume.put("EFI/BOOT/" + BOOT_FILE[arch], shell)
            os.replace(partial, output)
        finally:
            if os.path.exists(partial):
                os.remove(partial)


# The make variables, as the Makefile exports them (MAKE_STICK_NAME), by option.
MAKE_VARIABLES = {"build": "BUILD", "image": "IMAGE", "board": "BOARD",
                  **{f"{kind}-{number}": f"{kind.upper()}_{number}" for number in range(2, IMAGES_MAX + 1)
                     for kind in ("image", "board")},
                  "shell": "SHELL", "autorun": "AUTORUN", "arch": "ARCH", "key": "KEY", "cert": "CERT",
                  "output": "OUTPUT"}


def make_command_line(pid):
    """{NAME: value} of the variables given on make's own command line, as typed: make cuts the
    blanks from the front of such a value before anything else sees it. Empty when it cannot be read."""
    try:
        with open(f"/proc/{int(pid)}/cmdline", "rb") as source:
            words = source.read().split(b"\0")[1:]
    except (OSError, ValueError):
        return {}
    given = {}
    for word in words:
        name, equals, value = word.decode("utf-8", "surrogateescape").partition("=")
        if equals and name in MAKE_VARIABLES.values():
            given[name] = value
    return given


def from_make(environment):
    """The options as make stick's variables give them, every character as typed."""
    typed = make_command_line(environment.get("MAKE_STICK_MAKE_PID", ""))
    options = []
    for option, name in MAKE_VARIABLES.items():
        value = typed.get(name, environment.get(f"MAKE_STICK_{name}", ""))
        # The Makefile's own default, and no OUTPUT: the script's defaults.
        if value or option not in ("build", "output"):
            options.append(f"--{option}={value}")
    return options


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "--from-make":
        argv = from_make(os.environ) + argv[1:]
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="where Romwright.efi and Romdump.efi are")
    parser.add_argument("--image", default="", help="the new firmware image (8 MiB)")
    parser.add_argument("--board", default="", help="the SMBIOS product names the image is for, "
                                                    "separated by ';'")
    for number in range(2, IMAGES_MAX + 1):
        parser.add_argument(f"--image-{number}", default="", help=f"image {number} of a stick for several "
                            "models" if number == 2 else argparse.SUPPRESS)
        parser.add_argument(f"--board-{number}", default="", help=f"the product names image {number} is for"
                            if number == 2 else argparse.SUPPRESS)
    parser.add_argument("--shell", default="", help="a UEFI shell for boards without one")
    parser.add_argument("--autorun", default="", help="1: add startup.nsh (0 or empty: none)")
    parser.add_argument("--arch", default="", help="ia32 (default) or x64")
    parser.add_argument("--output", help="default: BUILD/stick/romwright-stick.img "
                                         "(romwright-stick-x64.img for x64)")
    parser.add_argument("--key", default="", help="sign the images with this private key (PEM)")
    parser.add_argument("--cert", default="", help="the key's X.509 certificate (PEM)")
    parser.add_argument("--check", action="store_true", help="only check the arguments")
    arguments = parser.parse_args(argv)
    try:
        arch = check_choice("ARCH", arguments.arch, ("ia32", "x64"), "ia32")
        autorun = check_choice("AUTORUN", arguments.autorun, ("0", "1"), "0") == "1"
        images = check_images(list(zip(given_images(arguments), given_boards(arguments))))
        shell = check_shell(arguments.shell, arch)
        signed = check_signing(arguments.key, arguments.cert)
        inputs = stick_inputs(arguments)
        output = (check_output(arguments.output, inputs) if arguments.output
                  else default_output(arguments.build, arch, inputs))
        if arguments.check:
            return 0
        # After the check: the build that comes between installs them.
        sfdisk = find_tool("sfdisk")
        mtools_dir = os.path.dirname(find_tool("mformat"))
        products = check_products(arguments.build, arch)
        with tempfile.TemporaryDirectory() as staging:
            signer = None
            manifest_bytes = manifest(images)
            if signed:
                # Sealed before it is signed: the signature covers what it carries.
                products = [products[0], sealed_copy(products[1], manifest_bytes, staging)]
                copies = signed_copies(products + ([shell] if shell else []), arguments.key,
                                       arguments.cert, staging)
                products, shell = copies[:2], copies[2] if shell else None
                signer = certificate_summary(arguments.cert)
            make_stick(output, products, images, shell, arch, autorun, sfdisk, mtools_dir, signer,
                       manifest_bytes)
    except OSError as error:
        print(f"make stick: {error.filename or 'the stick image'}: {error.strerror or error}", file=sys.stderr)
        return 1
    except Refused as refusal:
        print(f"make stick: {refusal}", file=sys.stderr)
        return 2
    print(f"Wrote {output} ({DISK_SIZE >> 20} MiB, MBR, one FAT32 partition): "
          f"Romwright.efi, Romdump.efi, {', '.join(image.name for image in images)}, {MANIFEST}, "
          f"{MARKER}, README.txt"
          + (", startup.nsh" if autorun else "")
          + (f", EFI/BOOT/{BOOT_FILE[arch]}" if shell else ""))
    if len(images) > 1:
        for image in images:
            print(f"Romdump -s {image.name} goes on only on a board whose SMBIOS product name is one of: "
                  + "; ".join(f'"{board}"' for board in image.boards) + ".")
    elif images[0].boards:
        print("Romdump -s goes on only on a board whose SMBIOS product name is one of: "
              + "; ".join(f'"{board}"' for board in images[0].boards) + ".")
    else:
        print("No BOARD= given: Romdump -s checks the image's hash but no board model "
              "(Romdump -i shows a board's product names).")
    if signed:
        print(f"The .efi files on it are signed with {arguments.key}, each signature verified "
              f"against {arguments.cert}; Romdump.efi carries {MANIFEST} sealed inside it.")
    print(f"Write it to a stick (this replaces everything on it): "
          f"sudo dd if={output} of=/dev/sdX bs=4M conv=fsync")
    return 0


if __name__ == "__main__":
    sys.exit(main())
