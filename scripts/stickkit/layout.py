"""The stick as both commands know it: its files' names, the sizes, where its partition lies,
and names as FAT compares them.

make stick writes a stick to this layout and make report reads one by it, so
each name and size is defined here once.
"""
import re

FLASH_SIZE = 8 * 1024 * 1024
SECTOR = 512
# Room for the image and, beside it, the 8 MiB backups of a box of 24 boards and the log: at
# 64 MiB, as the stick was made before, the seventh board's backup found the volume full.
DISK_SIZE = 256 * 1024 * 1024
EARLIER_DISK_SIZES = (64 * 1024 * 1024,)  # sticks of an earlier make stick, which it may replace
# The partition starts at 1 MiB, where partitioning tools put it.
PARTITION_START = 2048
PARTITION_SECTORS = DISK_SIZE // SECTOR - PARTITION_START
# A fixed disk signature (and volume serial, disk_image.py): the same inputs give the same partition table.
DISK_SIGNATURE = 0x5257534B

LOG = "romwright.log"
UTILITIES = ("Romwright.efi", "Romdump.efi")
# What make stick puts beside the image since the check hashes it; only a
# Romdump that writes the image's hash in every line reads it.
MANIFEST = "romwright.sha256"
# What make stick puts on every stick it makes; with it, Romdump -s stops where the manifest is
# missing.
MARKER = "romwright-stick.id"
BACKUPS = "backups"
# A board without identity keeps the single backup beside the image.
LONE_BACKUP = "backup"
BACKUP = LONE_BACKUP + ".bin"


def without_volume(path):
    """A path as typed at the shell, without its volume: "fs1:\\new.bin" is new.bin."""
    path = re.sub(r"^[A-Za-z0-9]+:", "", path).replace("\\", "/").lstrip("/")
    while path.startswith("./"):
        path = path[2:]
    return path


def fat_name(path):
    """A path on the stick as FAT compares names: without the volume, "\\" as "/", case ignored.
    Every name the report matches up (the stick's files, a log's image and board, a manifest's
    image) goes through here."""
    return without_volume(path).lower()


def name_problem(name):
    """Why a name the stick gives for a file is not one path element to read or copy, or None."""
    if name in ("", ".", ".."):
        return "not a file name"
    if "/" in name or "\\" in name:
        return "holds a / or \\ (a path, not a name)"
    if ":" in name:
        return "holds a : (a drive or a stream)"
    if any(not character.isprintable() for character in name):
        return "holds control characters"
    return None
