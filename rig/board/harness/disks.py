"""Disk images as the board sees them: a bare FAT volume, or a partitioned disk.

The harness's own disks are bare FAT volumes (machine.make_disk); a stick
image carries an MBR with a FAT partition. mtools reaches a partition at its
byte offset ("disk.img@@1048576"), so files go in and out without root.
"""
import os
import struct
from dataclasses import dataclass

from . import machine

SECTOR = 512
FAT_TYPES = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0xEF}
GPT_PROTECTIVE = 0xEE


@dataclass
class Partition:
    number: int        # 1 to 4
    type: int          # the MBR type byte (0x0C: FAT32 with LBA)
    start: int         # in sectors
    sectors: int
    bootable: bool


def mbr_partitions(sector0: bytes) -> list:
    """The used primary partitions of an MBR, or [] when sector0 holds none."""
    if len(sector0) < SECTOR or sector0[510:512] != b"\x55\xaa" or is_fat_boot_sector(sector0):
        return []
    found = []
    for number in range(1, 5):
        entry = sector0[446 + (number - 1) * 16:446 + number * 16]
        status, kind = entry[0], entry[4]
        start, sectors = struct.unpack_from("<II", entry, 8)
        if kind != 0:
            found.append(Partition(number, kind, start, sectors, status == 0x80))
    return found


def is_fat_boot_sector(sector: bytes) -> bool:
    """A FAT boot sector (a bare volume) rather than an MBR."""
    return sector[0] in (0xEB, 0xE9) and (sector[54:57] == b"FAT" or sector[82:87] == b"FAT32")


def read_sector0(path) -> bytes:
    with open(path, "rb") as disk:
        return disk.read(SECTOR)


def volume(path) -> str:
    """What mtools' -i takes for the FAT volume on the disk: the first FAT partition, or the disk."""
    sector0 = read_sector0(path)
    if is_fat_boot_sector(sector0):
        return path
    partitions = mbr_partitions(sector0)
    if any(p.type == GPT_PROTECTIVE for p in partitions):
        raise ValueError(f"{path}: a GPT disk; the harness reads MBR disks only")
    for partition in partitions:
        if partition.type in FAT_TYPES:
            return f"{path}@@{partition.start * SECTOR}"
    raise ValueError(f"{path}: neither a FAT volume nor a disk with a FAT partition")


def copy_out(path, name):
    """The file's bytes, or None when the volume does not hold it."""
    return machine.read_disk_file(volume(path), name)


def put_files(path, files: dict):
    """Adds (or replaces) files: {"script.txt": bytes or a host path}; a name
    with folders ("case/new.bin") makes the folders that are missing."""
    target = volume(path)
    staging = path + ".staging"
    present = set(list_files(path)) if any("/" in name for name in files) else set()
    try:
        for name, content in files.items():
            folders = name.split("/")[:-1]
            for depth in range(1, len(folders) + 1):
                folder = "/".join(folders[:depth])
                if folder + "/" not in present:
                    machine._mtools("mmd", "-i", target, "::/" + folder)
                    present.add(folder + "/")
            source = content
            if isinstance(content, (bytes, bytearray)):
                with open(staging, "wb") as out:
                    out.write(content)
                source = staging
            machine._mtools("mcopy", "-i", target, "-o", source, "::/" + name)
    finally:
        if os.path.exists(staging):
            os.remove(staging)


def remove_file(path, name):
    """Deletes a file from the volume ("case/new.bin")."""
    machine._mtools("mdel", "-i", volume(path), "::/" + name)


def list_files(path) -> list:
    """Every file and folder on the volume, as "EFI/BOOT/BOOTIA32.EFI" (folders end in '/')."""
    listing = machine._mtools("mdir", "-i", volume(path), "-/", "-b", "::/").decode()
    return sorted(line[len("::/"):] for line in listing.splitlines() if line.startswith("::/"))


def drive(path) -> list:
    """machine.boot's extra arguments for a further disk (a stick), after the board's own."""
    return ["-drive", f"file={path},format=raw,if=virtio"]


def blank_volume(path, megabytes):
    """An empty FAT volume of the given size (a small one fills up quickly)."""
    with open(path, "wb") as disk:
        disk.truncate(megabytes << 20)
    machine._mtools("mformat", "-i", path, "-T", str(megabytes * 2048), "-h", "64", "-s", "32",
                    "-N", "20250102", "::")
