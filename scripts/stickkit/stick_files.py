"""The files make stick puts on a stick besides README.txt and the utilities: each image's entry
(StickImage), the manifest romwright.sha256 and its limits, the marker romwright-stick.id,
startup.nsh, and the shell's name under EFI\\BOOT\\. The texts have CR LF line ends; the manifest
has LF, as sha256sum reads it.
"""
import dataclasses
import hashlib
import os

from stickkit.layout import MANIFEST, MARKER

# The manifest's limits, as Romdump's parser has them.
IMAGES_MAX = 4
BOARDS_MAX = 8
BOARD_MAX_CHARS = 64
BOOT_FILE = {"ia32": "BOOTIA32.EFI", "x64": "BOOTX64.EFI"}
# How many volumes startup.nsh looks through for its own.
VOLUMES = 16


@dataclasses.dataclass
class StickImage:
    """An image for the stick: its make variables, its path, its name on the stick, its boards."""
    variable: str
    board_variable: str
    path: str
    name: str
    boards: list


def as_images(images, boards=()):
    """A list of StickImage; a bare name stands for one image, for boards."""
    if isinstance(images, str):
        return [StickImage("IMAGE", "BOARD", images, images, list(boards))]
    return list(images)


def crlf(text):
    return text.replace("\n", "\r\n").encode("ascii")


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


MARKER_TEXT = crlf("This volume is a Romwright stick made by make stick: startup.nsh looks for\n"
                   f"this file to find it, and Romdump -s requires {MANIFEST} beside it.\n")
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
