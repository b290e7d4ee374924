#!/usr/bin/env python3
"""What a stick's record says about a box of boards, read on a PC.

    make report STICK=build/stick/romwright-stick.img [CERT=db.pem] [CSV=boards.csv] [COPY=folder]
    python3 scripts/stick_report.py --stick /dev/sdb|IMAGE|FOLDER [--cert PEM] [--csv FILE]
                                    [--copy FOLDER]

STICK is the stick as a disk image (what `make stick` wrote, or a `dd` of a
real stick), a whole-disk device such as /dev/sdb (read only; a device with a
mounted partition is refused with the folder to read instead), or the folder
where the stick is mounted. The stick is only ever read: mtools opens a disk
image or a device read-only for listing and copying out.

Prints one row per board seen (in the log, in backups\\, or both): its name,
its runs, the times of its first and last run, the firmware version it showed
at its last check (and at its first, where that differs), its last finding
and action, and its state; then the totals per state, the firmware versions
seen with their boards, the images the runs used, and one
line for everything on the stick that is not as the check leaves it, and
last the verdict. On a sealed stick (make stick KEY= CERT=) the images are
checked against the manifest sealed in its Romdump.efi, which
romwright.sha256 must equal; with --cert both utilities' signatures are
verified against that certificate (sbverify). With --csv the rows go to FILE as well (an existing FILE
only when it is an earlier CSV of the report's). With --copy the backups and
the log are copied into a new FOLDER and each copy is verified against the
stick. Neither is ever on the stick, and a STICK that holds none of the
stick's files is refused.

Exit status: 0 when every board seen is updated and every check is clean,
1 when a board is not seen updated or a check found something (or the CSV or
the copy failed), 2 when an argument is refused; every refusal is one line.
With --make (make report) a report that ran exits 0, its status said on the
verdict line, so that make does not follow it with an error line.

The stick is hostile input: only regular files at its top and in backups\\,
each named by one path element, are read, never through a link; every byte
from it is shown escaped; a file is read no further than FILE_LIMIT and the
log as a stream, in bounded room; a file that cannot be read is a check
line, and the rest of the report still comes.
"""
import argparse
import collections
import csv
import dataclasses
import hashlib
import io
import itertools
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading

from file_arguments import KINDS

import file_arguments
import signing
import stick_seal

FLASH_SIZE = 8 * 1024 * 1024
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
NO_IDENTITY = "no identity"
SECTOR = 512
CHUNK = 1 << 20
# The files that make a folder or a volume a stick: one of them at its top, or backups\.
STICK_FILES = (LOG, BACKUPS + "\\", LONE_BACKUP + ".bin", MARKER, MANIFEST, "Romwright.efi", "Romdump.efi")
# A stick's log holds a few hundred bytes a run; a file past this is not what
# the check leaves, and only this much of it is read (a backup holds 8 MiB).
FILE_LIMIT = 64 << 20
# Romdump's lines are at most 1 KiB; a torn line and the next one, twice that.
LINE_LIMIT = 4096
# What the report keeps, so that any log, however made, reads in bounded room:
# per board its first and latest runs; so many boards, images and log lines.
RUNS_KEPT = 8
BOARDS_KEPT = 10000
IMAGES_KEPT = 32
LOG_PROBLEMS_KEPT = 100
RANGES_SHOWN = 20
CHECKS_SHOWN = 200
# A later line start tried for the next run's line, in a line the power cut.
STARTS_TRIED = 8
# mtools on a damaged volume must still end.
MTOOLS_SECONDS = 120

# The states of a board, in the order the totals give them. The updater powers
# the board off without a line, so only a later check can find an update done:
# a last check that gave the go leaves the update started, not confirmed.
UPDATED = "updated"
UNCONFIRMED = "update started, not confirmed"
CUT_SHORT = "cut short and not finished"
STOPPED = "stopped"
NOT_YET = "not yet updated"
BACKED_UP_ONLY = "backed up only"
UPDATE_FAILED = "update failed"
STATES = (UPDATED, UNCONFIRMED, CUT_SHORT, STOPPED, UPDATE_FAILED, NOT_YET, BACKED_UP_ONLY)

# What Romdump -s writes after "found" (dump/board_check.cpp): the findings of
# a comparison, and "nothing" for a run that stopped before comparing.
ALREADY_UPDATED = "already updated"
FOUND_NOT_YET = "not yet updated"
FOUND_CUT_SHORT = "update cut short"
FOUND_NOTHING = "nothing"
# How the table shows that finding.
NOT_COMPARED = "not compared"
COMPARED_FINDINGS = {ALREADY_UPDATED, FOUND_NOT_YET, FOUND_CUT_SHORT, "unknown flash"}
# What Romdump -u writes for an update that returned to the shell: the
# finding, and the action with the updater's status in one 32-bit form.
FOUND_UPDATE_FAILED = "update failed"
FAILED_STATUS = re.compile(r"updater returned (0x[0-9A-F]{8})")
FINDINGS = COMPARED_FINDINGS | {FOUND_NOTHING, "flash reads disagree", FOUND_UPDATE_FAILED}
# What it writes after "done"; nothing at all where the compare itself failed.
ACTIONS = {"nothing to do", "backed up, nothing to do", "update may go on", "backed up, update may go on",
           "update may go on to finish it", "backed up, update may go on to finish it",
           "stopped, nothing written", "backed up, stopped, nothing written",
           "stopped, the image did not load", "stopped, the backup failed",
           "stopped, the backup did not load", "stopped, no backup kept", "stopped, the flash read failed",
           "stopped, the image is not the one the stick was made with",
           "stopped, the stick's manifest is missing or unreadable",
           "stopped, the image is not meant for this board", ""}

TIME = r"(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d|time unknown)"
LINE_START = re.compile(TIME + "; board ")
HASH = r"[0-9a-f]{16}"
# A line's fields, "; " between them, in the order Romdump -s writes them:
# (name, the field's key, its value). Format 1 ends after "differ"; format 2
# (with the image check) adds the image's hash and the manifest's and the
# model's words to every line, and on a first meeting the new backup's hash;
# format 3 adds, before that, the firmware's version (quoted, every character
# outside printable ASCII, the backslash and the quote escaped as \xhh, a cut
# marked "\...") and its date (one word, blank and ';' escaped too).
FIRMWARE_VERSION = r'"(?:[ !#-\[\]-~]|\\x[0-9a-f]{2}|\\\.\.\.)*"|no version'
FIRMWARE_DATE = r'(?:[!#-:<-\[\]-~]|\\x[0-9a-f]{2}|\\\.\.\.)+|no date'
FIELDS = (
    ("time", "", TIME),
    ("board", "board ", rf"{re.escape(NO_IDENTITY)}|[A-Za-z0-9_-]+"),
    # Romdump escapes the path (\\x5c for its backslashes): see unescaped().
    ("image", "image ", r"[ -~]+"),
    ("found", "found ", r"[a-z][a-z ,'-]*"),
    ("done", "done ", rf"[a-z][a-z ,'-]*|{FAILED_STATUS.pattern}|"),
    ("differ", "", r"\d+ blocks differ|not compared"),
    ("image_sha256", "image sha256 ", rf"{HASH}|none"),
    ("manifest", "manifest ", r"matches|differs|missing|unreadable|none|not checked"),
    ("model", "model ", r"matches|for another image|not listed|unknown|not checked"),
    ("firmware", "firmware ", rf"unknown|(?:{FIRMWARE_VERSION}) (?:{FIRMWARE_DATE})"),
    ("backup_sha256", "backup sha256 ", HASH),
)
FIELD_KEYS = {name: (key, re.compile(value)) for name, key, value in FIELDS}
FIRMWARE_READ = re.compile(rf"({FIRMWARE_VERSION}) ({FIRMWARE_DATE})")
NAMES = [name for name, _, _ in FIELDS]
# Each format's fields in turn, the longest of a format first.
LAYOUTS = (
    (3, NAMES), (3, NAMES[:10]),
    (2, NAMES[:9] + ["backup_sha256"]), (2, NAMES[:9]),
    (1, NAMES[:6]),
)
# The shape of any stick's line: a time, then fields of a word and a value.
ANY_FORMAT = re.compile(rf"{TIME}(?:; [a-z][a-z0-9-]* [ -~]+)+")


class Refused(Exception):
    """An argument the report cannot take: one line for the user."""


# --------------------------------------------------------- the stick --

def is_fat_boot_sector(sector):
    return len(sector) >= SECTOR and sector[0] in (0xEB, 0xE9) and sector[510:512] == b"\x55\xaa" and (
        sector[54:57] == b"FAT" or sector[82:87] == b"FAT32")


def gpt_starts(disk):
    """The start sectors of a GPT's partitions, in the table's order."""
    disk.seek(SECTOR)
    header = disk.read(92)
    if len(header) < 92 or header[:8] != b"EFI PART":
        return []
    first, count, size = struct.unpack_from("<QII", header, 72)
    # Real tables hold 128 entries of 128 bytes; anything far off is no table.
    if not 128 <= size <= 4096 or count > 1024:
        return []
    disk.seek(first * SECTOR)
    table = disk.read(count * size)
    entries = [table[n * size:(n + 1) * size] for n in range(len(table) // size)]
    return [struct.unpack_from("<Q", entry, 32)[0] for entry in entries if entry[:16] != bytes(16)]


def partition_starts(disk):
    """The start sectors of the partitions an MBR or a GPT lists, in order."""
    disk.seek(0)
    sector0 = disk.read(SECTOR)
    if len(sector0) < SECTOR or sector0[510:512] != b"\x55\xaa":
        return []
    entries = [sector0[446 + 16 * n:462 + 16 * n] for n in range(4)]
    # A protective MBR's one entry (type 0xEE) stands for a GPT.
    if any(entry[4] == 0xEE for entry in entries):
        return gpt_starts(disk)
    return [struct.unpack_from("<I", entry, 8)[0] for entry in entries if entry[4] != 0]


def fat_volume_offset(path):
    """The byte offset of the FAT volume on the disk: the disk itself, or its first FAT partition."""
    try:
        with open(path, "rb") as disk:
            if is_fat_boot_sector(disk.read(SECTOR)):
                return 0
            for start in partition_starts(disk):
                disk.seek(start * SECTOR)
                if is_fat_boot_sector(disk.read(SECTOR)):
                    return start * SECTOR
    except PermissionError:
        raise Refused(f"STICK={path}: cannot be read (permission denied): read it as root (sudo), or "
                      "mount it and give the folder") from None
    except OSError as error:
        raise Refused(f"STICK={path}: cannot be read ({error.strerror})") from None
    raise Refused(f"STICK={path}: holds no FAT volume (neither a FAT disk nor a disk with a FAT "
                  "partition)")


class TooLarge(OSError):
    """A file on the stick past FILE_LIMIT: not read further."""

    def __init__(self):
        super().__init__(f"more than {FILE_LIMIT >> 20} MiB; not read")


def shown(text, wide=0x80):
    """Text from the stick as the report prints it: printable ASCII as it is, anything else
    escaped (\\x1b, \\u009b), so that no byte of the stick reaches the terminal or the CSV as
    a control. Text decoded as Latin-1 (the log's bytes) passes wide=0x100: a byte is \\xHH."""
    return "".join(character if " " <= character <= "~" else
                   f"\\x{ord(character):02x}" if ord(character) < wide else
                   f"\\u{ord(character):04x}" if ord(character) <= 0xFFFF else f"\\U{ord(character):08x}"
                   for character in text)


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


def entry_kind(mode):
    """What a folder entry that is neither a file nor a folder is, in words."""
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    return next((kind for test, kind in KINDS if test(mode)), "not a file")


class FolderStick:
    """The stick where it is mounted, read without following a link: only its regular files
    at the top and in backups/ are read."""

    NO_FOLLOW = os.O_RDONLY | os.O_NOFOLLOW | os.O_NOCTTY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)

    def __init__(self, root):
        self.root = root
        self.what = f"{root} (a folder)"
        # What files() found that is not read, one check line each.
        self.unusable = []
        self.unreadable_backups = False

    def files(self):
        self.unusable, self.unreadable_backups = [], False
        root = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            found, folders = self.entries(root, "")
            for folder in folders:
                try:
                    inside = os.open(folder, self.NO_FOLLOW | os.O_DIRECTORY, dir_fd=root)
                except OSError as error:
                    self.unusable.append(f"{on_stick(folder)}: cannot be read ({error.strerror})")
                    self.unreadable_backups = True
                    continue
                try:
                    found += self.entries(inside, folder + "/")[0]
                finally:
                    os.close(inside)
        finally:
            os.close(root)
        return sorted(found)

    def entries(self, folder, prefix):
        """(regular files, the backups folder when at the top) of an open folder."""
        files, folders = [], []
        try:
            with os.scandir(folder) as listing:
                listed = [(entry.name, entry.stat(follow_symlinks=False).st_mode) for entry in listing]
        except OSError as error:
            self.unusable.append(f"{on_stick(prefix.rstrip('/')) or 'the stick'}: cannot be read "
                                 f"({error.strerror})")
            self.unreadable_backups = self.unreadable_backups or bool(prefix)
            return files, folders
        for name, mode in sorted(listed):
            problem = name_problem(name)
            if stat.S_ISDIR(mode):
                if not prefix and name.lower() == BACKUPS:
                    folders.append(name)
                elif prefix:
                    self.unusable.append(f"{on_stick(prefix + name)}: a folder, not a backup of the check's")
            elif problem:
                self.unusable.append(f"{on_stick(prefix + name)}: a name that {problem}: not read")
            elif stat.S_ISREG(mode):
                files.append(prefix + name)
            else:
                target = ""
                if stat.S_ISLNK(mode):
                    try:
                        target = f" to {shown(os.readlink(name, dir_fd=folder))}"
                    except OSError:
                        pass
                self.unusable.append(f"{on_stick(prefix + name)}: {entry_kind(mode)}{target}, not a file: "
                                     "not read")
        return files, folders

    def open(self, name):
        """The regular file name (as files() gives it), each folder on the way and the file opened
        without following a link; anything but a regular file is an OSError."""
        *folders, leaf = name.split("/")
        descriptor = os.open(self.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for folder in folders:
                inside = os.open(folder, self.NO_FOLLOW | os.O_DIRECTORY, dir_fd=descriptor)
                os.close(descriptor)
                descriptor = inside
            file = os.open(leaf, self.NO_FOLLOW, dir_fd=descriptor)
        finally:
            os.close(descriptor)
        mode = os.fstat(file).st_mode
        if not stat.S_ISREG(mode):
            os.close(file)
            raise OSError(f"{entry_kind(mode)}, not a file")
        return os.fdopen(file, "rb")

    def top_names(self):
        """The names at the top of the stick, a folder's with a "\\" after it."""
        try:
            entries = os.listdir(self.root)
        except OSError as error:
            raise Refused(f"STICK={self.root}: cannot be read ({error.strerror})") from None
        return [name + "\\" if os.path.isdir(os.path.join(self.root, name)) else name for name in entries]


class VolumeStick:
    """A FAT volume in a disk image or on a device, read through mtools: its files at the top
    and in backups\\, each name one path element."""

    ENVIRONMENT = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0", LC_ALL="C.UTF-8")
    # What mtools would take as a pattern rather than a name.
    PATTERN = set("*?[]")

    def __init__(self, path, offset, kind):
        self.path = path
        self.target = f"{path}@@{offset}" if offset else path
        where = f"{offset >> 20} MiB" if offset % (1 << 20) == 0 else f"byte {offset:,}"
        self.what = f"{path} ({kind}, its FAT volume at {where})" if offset else f"{path} ({kind})"
        self.unusable = []
        self.unreadable_backups = False

    def mtools(self, *arguments):
        # In a session of its own mtools has no terminal to ask questions on,
        # and a group of its own to stop when a damaged volume holds it up.
        process = subprocess.Popen(arguments, env=self.ENVIRONMENT, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        process.watchdog = threading.Timer(MTOOLS_SECONDS, stop_group, (process,))
        process.watchdog.daemon = True
        process.watchdog.start()
        return process

    def listing(self, folder):
        """The names mdir gives for a folder ("" the top), and its complaint or None: mdir lists
        what it can of a damaged volume, and says so."""
        process = self.mtools("mdir", "-a", "-b", "-i", self.target, "::/" + folder)
        out, err = process.communicate()
        process.watchdog.cancel()
        complaint = None
        if process.returncode != 0:
            complaint = one_line(err) or f"mdir ended with {process.returncode}"
        prefix = "::/" + (folder + "/" if folder else "")
        names = []
        for line in out.decode("utf-8", "surrogateescape").split("\n"):
            if line.startswith(prefix):
                names.append(line[len(prefix):])
            elif names:
                # A name that holds a line break goes on in the next line.
                names[-1] += "\n" + line
        if names and names[-1].endswith("\n"):
            names[-1] = names[-1][:-1]
        return names, complaint

    def files(self):
        self.unusable, self.unreadable_backups = [], False
        top = self.top_listing()
        found = []
        for entry in top:
            if entry.endswith("/") and fat_name(entry[:-1]) == BACKUPS:
                names, complaint = self.listing(entry[:-1])
                if complaint:
                    self.unusable.append(f"{on_stick(entry[:-1])}: cannot be read" + (
                        f" whole ({complaint})" if names else f" ({complaint})"))
                    self.unreadable_backups = True
                found += self.usable(names, entry)
            elif not entry.endswith("/"):
                found += self.usable([entry], "")
        return sorted(found)

    def top_listing(self):
        """The names at the top of the volume, a folder's ending in "/"; a damaged volume that
        mdir lists all the same is a check line."""
        top, complaint = self.listing("")
        if not top and complaint:
            raise Refused(f"STICK: mdir cannot list the volume: {complaint}")
        if complaint and not any(line.startswith("the volume:") for line in self.unusable):
            self.unusable.append(f"the volume: mdir finds it damaged ({complaint})")
        return top

    def top_names(self):
        return [name.replace("/", "\\") for name in self.top_listing()]

    def usable(self, names, folder):
        """Of the names in folder, those that are one element; a check line for each other."""
        kept = []
        for name in names:
            if folder and name.endswith("/"):
                self.unusable.append(f"{on_stick(folder + name[:-1])}: a folder, not a backup of the check's")
                continue
            problem = name_problem(name) or (
                self.PATTERN & set(name) and "holds * ? [ or ], which mtools reads as a pattern")
            if problem:
                self.unusable.append(f"{on_stick(folder + name)}: a name that {problem}: not read")
            else:
                kept.append(folder + name)
        return kept

    def open(self, name):
        return MtoolsFile(self.mtools("mcopy", "-n", "-i", self.target, "::/" + name, "-"), name)


def one_line(err):
    """What mtools wrote on its error output, as one line."""
    return shown(" ".join(err.decode(errors="replace").split()))


def stop_group(process):
    try:
        os.killpg(process.pid, 9)
    except OSError:
        pass


class MtoolsFile:
    """A file copied out by mcopy, read as it comes."""

    def __init__(self, process, name):
        self.process, self.name = process, name

    def read(self, size=-1):
        return self.process.stdout.read(size)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        # A reading that stopped early leaves the rest unread: mcopy ends.
        if failure[0] is not None:
            stop_group(self.process)
        self.process.stdout.close()
        err = one_line(self.process.stderr.read())
        self.process.stderr.close()
        status = self.process.wait()
        self.process.watchdog.cancel()
        if status != 0 and failure[0] is None:
            raise OSError(f"mcopy cannot read {shown(self.name)}: {err}")


def mounted_partitions(mounts_text, partitions):
    """(source, folder) for each of the device's partitions, or the device itself, that is mounted.

    mounts_text is /proc/mounts; partitions are the names of the device's
    partitions (from /sys/class/block), the device's own name among them.
    """
    found = []
    for line in mounts_text.splitlines():
        fields = line.split()
        if len(fields) < 2 or not fields[0].startswith("/dev/"):
            continue
        source = os.path.realpath(fields[0])
        if os.path.basename(source) in partitions:
            folder = fields[1].replace("\\040", " ").replace("\\011", "\t").replace("\\134", "\\")
            found.append((fields[0], folder))
    return found


def device_partitions(device):
    """The names of the device and its partitions: sdb, sdb1, sdb2."""
    name = os.path.basename(os.path.realpath(device))
    folder = os.path.join("/sys/class/block", name)
    names = {name}
    try:
        names |= {entry for entry in os.listdir(folder)
                  if os.path.exists(os.path.join(folder, entry, "partition"))}
    except OSError:
        pass
    return names


def open_stick(path):
    if not path:
        raise Refused("give the stick: make report STICK=/dev/sdX, a disk image or the folder where "
                      "it is mounted")
    if not os.path.exists(path):
        raise Refused(f"STICK={path}: no such file, device or folder")
    if os.path.isdir(path):
        return FolderStick(path)
    mode = os.stat(path).st_mode
    if stat.S_ISBLK(mode):
        try:
            with open("/proc/mounts", encoding="utf-8", errors="replace") as mounts:
                mounted = mounted_partitions(mounts.read(), device_partitions(path))
        except OSError:
            mounted = []
        if mounted:
            source, folder = mounted[0]
            raise Refused(f"STICK={path}: {source} is mounted on {folder}; read it there: "
                          f"make report STICK={folder}")
        return VolumeStick(path, fat_volume_offset(path), "a device, read only")
    if not stat.S_ISREG(mode):
        raise Refused(f"STICK={path}: neither a disk image, a whole-disk device nor a folder")
    return VolumeStick(path, fat_volume_offset(path), "a disk image")


def check_is_stick(path, stick):
    """Refuses a folder or a volume that holds none of the stick's files: read as a stick, it
    would say no board was seen and nothing is amiss."""
    if holds_stick_files(stick.top_names()):
        return
    hint = ""
    if isinstance(stick, FolderStick):
        # The folder above a mounted stick: name the stick's own.
        below = sorted(name.rstrip("\\") for name in stick.top_names() if name.endswith("\\"))
        sticks = [name for name in below if holds_stick_files(names_in(os.path.join(stick.root, name)))]
        hint = (f"; the stick's files are in {os.path.join(path, sticks[0])}: make report "
                f"STICK={os.path.join(path, sticks[0])}" if sticks else "; give the folder where the stick is mounted")
    raise Refused(f"{path} is not a stick: it holds none of the stick's files (" + ", ".join(STICK_FILES)
                  + ") at its top" + hint)


def names_in(folder):
    try:
        return FolderStick(folder).top_names()
    except Refused:
        return []


def holds_stick_files(top_names):
    top = {fat_name(name) for name in top_names}
    return any(fat_name(name) in top for name in STICK_FILES)
def pieces(source, limit=FILE_LIMIT):
    """The bytes of an open file on the stick in pieces; TooLarge past limit."""
    size = 0
    while True:
        piece = source.read(CHUNK)
        if not piece:
            return
        size += len(piece)
        if size > limit:
            raise TooLarge()
        yield piece


def hash_file(stick, name):
    """(size, SHA-256) of a file on the stick, read in pieces."""
    digest, size = hashlib.sha256(), 0
    with stick.open(name) as source:
        for piece in pieces(source):
            digest.update(piece)
            size += len(piece)
    return size, digest.hexdigest()


def read_file(stick, name, limit=FILE_LIMIT):
    with stick.open(name) as source:
        return b"".join(pieces(source, limit))


def on_stick(name):
    """As the shells on the board write it, every character outside printable ASCII escaped."""
    return shown(name.replace("/", "\\"))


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


# ------------------------------------------------------------- the log --

@dataclasses.dataclass
class Run:
    line: int
    time: str
    board: str
    image: str
    found: str
    done: str
    blocks: int              # -1: not compared
    format: int = 1
    image_sha256: str = ""   # the first 16 hex digits; "none" where the image did not load
    manifest: str = ""
    model: str = ""
    firmware: str = ""       # as the line has it: '"0.62" 11/02/2026', "unknown"; "" before format 3
    backup_sha256: str = ""  # on a first meeting's line

    def firmware_read(self):
        """(version, date) as the line has them, escapes kept and the quotes taken off ("no version",
        "no date" for absent ones); None where the line has none."""
        read = FIRMWARE_READ.fullmatch(self.firmware)
        if not read:
            return None
        version, date = read.groups()
        return version[1:-1] if version.startswith('"') else version, date


def split_fields(text):
    """The line's fields; an image path that holds "; " stays one field, and so does a quoted
    firmware version."""
    fields = text.split("; ")
    found = next((index for index in range(3, len(fields)) if fields[index].startswith("found ")), None)
    if found is not None:
        fields[2:found] = ["; ".join(fields[2:found])]
    opened = 'firmware "'
    start = next((index for index, field in enumerate(fields) if field.startswith(opened)), None)
    if start is not None:
        end = start
        while end + 1 < len(fields) and '"' not in "; ".join(fields[start:end + 1])[len(opened):]:
            end += 1
        fields[start:end + 1] = ["; ".join(fields[start:end + 1])]
    return fields


def field_value(name, field):
    """The value of the field named, or None."""
    key, value = FIELD_KEYS[name]
    if not field.startswith(key) or not value.fullmatch(field[len(key):]):
        return None
    return field[len(key):]


def parse_line(number, text):
    """A Run, or None when the text is not a whole line of the check's."""
    fields = split_fields(text)
    for form, layout in LAYOUTS:
        if len(layout) != len(fields):
            continue
        values = {name: field_value(name, field) for name, field in zip(layout, fields)}
        if None in values.values():
            continue
        differ = values.pop("differ")
        blocks = int(differ.split()[0]) if differ[0].isdigit() else -1
        return Run(number, blocks=blocks, format=form, **values)
    return None


def log_lines(source):
    """(number, bytes, ended, longer) for each line of an open log, read as a stream: the line's
    bytes without its LF and at most LINE_LIMIT of them, whether a LF ended it, and whether it
    was longer. Past FILE_LIMIT, TooLarge."""
    number, rest, longer = 0, b"", False
    for piece in pieces(source):
        lines = piece.split(b"\n")
        lines[0] = rest + lines[0]
        for line in lines[:-1]:
            number += 1
            yield number, line[:LINE_LIMIT], True, longer or len(line) > LINE_LIMIT
            longer = False
        rest = lines[-1]
        if len(rest) > LINE_LIMIT:
            rest, longer = rest[:LINE_LIMIT], True
    if rest or longer:
        yield number + 1, rest, False, longer


def log_entries(source):
    """From an open log, in its order: a Run for every whole line, a problem line for every other."""
    for number, raw, ended, longer in log_lines(source):
        if longer:
            yield (f"{LOG} line {number}: longer than any line the check writes (edited by hand?): "
                   f"{shorten(raw.decode('latin-1'))}")
            continue
        if ended and not raw.endswith(b"\r"):
            yield f"{LOG} line {number}: ends without CR LF, as a text editor may leave it (edited by hand?)"
        text = raw.rstrip(b"\r").decode("latin-1")
        if not ended:
            run = parse_line(number, text)
            if run:
                yield run
            yield (f"{LOG} line {number}: cut short, without its line end (the power failed while the log "
                   "was written?)" + ("" if run else f": {shorten(text)}"))
            continue
        runs, problem = classify_line(number, text)
        yield from runs
        if problem:
            yield problem


def read_log(data):
    """(runs, problems) from the log's bytes: every whole line a Run, every other a problem line."""
    runs, problems = [], []
    for entry in log_entries(io.BytesIO(data)):
        (problems if isinstance(entry, str) else runs).append(entry)
    return runs, problems


def classify_line(number, text):
    """The runs of one line that ended, and a problem line or None."""
    where = f"{LOG} line {number}"
    # A line that the power cut, which the next run's line went on from.
    for later in itertools.islice(LINE_START.finditer(text, 1), STARTS_TRIED):
        tail = parse_line(number, text[later.start():])
        if tail:
            return [tail], (f"{where}: a line cut short (the power failed while the log was written?), "
                            f"the next run's line after it: {shorten(text[:later.start()])}")
    run = parse_line(number, text)
    if run:
        unknown = [f'{key} "{value}"' for key, value, known in
                   (("a finding", run.found, FINDINGS), ("an action", run.done, ACTIONS)) if value not in known
                   and not (known is ACTIONS and FAILED_STATUS.fullmatch(value))]
        if (run.found == FOUND_UPDATE_FAILED) != bool(FAILED_STATUS.fullmatch(run.done)):
            unknown.append(f'"{run.found}" with "{run.done}"')
        return [run], unknown and (f"{where}: {' and '.join(unknown)} that the check never writes "
                                   "(edited by hand, or another version's stick?)")
    if not text.strip():
        return [], f"{where}: empty (edited by hand?)"
    if any(not " " <= character <= "~" for character in text):
        return [], f"{where}: holds characters the check never writes (edited by hand?): {shorten(text)}"
    if cut_short(text):
        return [], f"{where}: not whole, cut short (the power failed while the log was written?): " \
                   f"{shorten(text)}"
    if ANY_FORMAT.fullmatch(text) and (not LINE_START.match(text) or known_start(text)):
        return [], f"{where}: in a format this report does not know (from another version's " \
                   f"stick?): {shorten(text)}"
    return [], f"{where}: not as the check writes it (edited by hand?): {shorten(text)}"


def known_start(text):
    """The line begins with a whole line of a format this report knows, and goes on."""
    fields = split_fields(text)
    return any(parse_line(0, "; ".join(fields[:len(layout)])) for _, layout in LAYOUTS if len(layout) < len(fields))


def cut_short(text):
    """The text is the start of a line of the check's, ended early: every field whole but the last,
    and that one the start of the field due there."""
    fields = split_fields(text)
    return any(cut_short_as(fields, layout) for _, layout in LAYOUTS)


def cut_short_as(fields, layout):
    if len(fields) > len(layout):
        return False
    if any(field_value(name, field) is None for name, field in zip(layout, fields[:-1])):
        return False
    last, (key, _) = fields[-1], FIELD_KEYS[layout[len(fields) - 1]]
    if key:
        return key.startswith(last) or last.startswith(key)
    if len(fields) == 1:
        return re.fullmatch(r"[\d :-]*", last) is not None or "time unknown".startswith(last)
    number = re.match(r"\d+", last)
    return "not compared".startswith(last) or (
        number is not None and " blocks differ".startswith(last[number.end():]))


def shorten(text, width=60):
    """The start of a line from the stick, escaped."""
    return shown(text if len(text) <= width else text[:width - 3], 0x100) + ("" if len(text) <= width else "...")


# ---------------------------------------------------------- the boards --

@dataclasses.dataclass
class Backup:
    name: str            # on the stick: backups/SN-RWA-0001.bin, backup.bin
    size: int = 0
    sha256: str = ""


@dataclasses.dataclass
class Board:
    name: str
    runs: list = dataclasses.field(default_factory=list)  # the first run and the latest, RUNS_KEPT in all
    backup: Backup = None
    leftover: str = ""   # a .tmp that a cut backup left
    count: int = 0       # its runs in the log
    made: Run = None     # the last run that made its backup
    backed_up: bool = False

    def add(self, run):
        self.count += 1
        if run.backup_sha256:
            self.made = run
        self.backed_up = self.backed_up or run.found in COMPARED_FINDINGS or run.done.startswith("backed up")
        if len(self.runs) == RUNS_KEPT:
            del self.runs[1]
        self.runs.append(run)

    @property
    def last(self):
        return self.runs[-1] if self.runs else None

    def state(self):
        last = self.last
        if last is None:
            # Met only as far as a backup that the power cut: never updated.
            return BACKED_UP_ONLY if self.backup else NOT_YET
        if last.found == ALREADY_UPDATED:
            return UPDATED
        if last.found == FOUND_UPDATE_FAILED:
            return f"{UPDATE_FAILED}: {FAILED_STATUS.fullmatch(last.done).group(1)}"
        if "stopped" in last.done or last.found == FOUND_NOTHING:
            return f"{STOPPED} ({stop_reason(last)})"
        if gave_the_go(last):
            return UNCONFIRMED
        if last.found == FOUND_CUT_SHORT:
            return CUT_SHORT
        return NOT_YET

    def kind(self):
        """The state without its finding or status, for the totals."""
        return self.state().split(" (")[0].split(":")[0]

    def firmware_read(self):
        """(version, date) of each check that read the firmware, in turn."""
        return [read for read in (run.firmware_read() for run in self.runs) if read]

    def firmware_shown(self):
        """The version at the last check that read one, and at the first where that differs."""
        read = self.firmware_read()
        if not read:
            return ""
        first, last = read[0][0], read[-1][0]
        return last if first == last else f"{last} (was {first})"

    def made_or_found_a_backup(self):
        return self.backed_up


# Why a run stopped before it compared, in a few words for the state.
STOP_REASONS = {
    "stopped, the image did not load": "image did not load",
    "stopped, the image is not the one the stick was made with": "image not as the stick was made",
    "stopped, the stick's manifest is missing or unreadable": "manifest missing or unreadable",
    "stopped, the image is not meant for this board": "image for another model",
    "stopped, the backup failed": "backup failed",
    "stopped, the backup did not load": "backup did not load",
    "stopped, the flash read failed": "flash read failed",
    "": "ended before it compared",
}


def gave_the_go(run):
    return "may go on" in run.done


def stop_reason(run):
    """The finding, or for a run that stopped before comparing, why: "image did not load"."""
    if run.found != FOUND_NOTHING:
        return run.found
    if run.done in STOP_REASONS:
        return STOP_REASONS[run.done]
    return run.done.split("stopped, ", 1)[-1]


def board_of_backup(name):
    """The log's name of the board a backup file belongs to, and whether it is a .tmp; None for
    any other file."""
    folder, _, leaf = name.rpartition("/")
    stem, dot, extension = leaf.rpartition(".")
    extension = extension.lower()
    if not dot or extension not in ("bin", "tmp"):
        return None
    if fat_name(folder) == BACKUPS and stem:
        return stem, extension == "tmp"
    if not folder and fat_name(stem) == LONE_BACKUP:
        return NO_IDENTITY, extension == "tmp"
    return None


class LineSet:
    """Line numbers in ascending order, kept as ranges: the first RANGES_SHOWN of them and a count."""

    def __init__(self):
        self.ranges, self.count, self.more = [], 0, 0

    def add(self, number):
        self.count += 1
        if self.ranges and self.ranges[-1][1] == number - 1 and not self.more:
            self.ranges[-1][1] = number
        elif len(self.ranges) < RANGES_SHOWN:
            self.ranges.append([number, number])
        else:
            self.more += 1

    def words(self):
        """"lines 1-6, 9"; "line 4"."""
        shown_lines = ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in self.ranges)
        more = f" and {self.more:,} more" if self.more else ""
        return f"{'line' if self.count == 1 else 'lines'} {shown_lines}{more}"


def line_ranges(numbers):
    """"lines 1-6, 9" for [1, 2, 3, 4, 5, 6, 9]; "line 4" for [4]."""
    lines = LineSet()
    for number in numbers:
        lines.add(number)
    return lines.words()


@dataclasses.dataclass
class ImageUse:
    runs: int = 0
    stopped: int = 0
    manifest: collections.Counter = dataclasses.field(default_factory=collections.Counter)


class RunTotals:
    """What the report says of all the log's runs together, gathered one run at a time in
    bounded room: the formats' lines, the images used, the images' hashes per path."""

    def __init__(self):
        self.count = 0
        self.formats = collections.defaultdict(LineSet)
        self.images = collections.OrderedDict()   # (image, hash) -> ImageUse, IMAGES_KEPT at most
        self.other_images = 0                     # runs of the images past those
        self.hashes = collections.defaultdict(dict)  # path on the stick -> {hash: LineSet}
        self.shown = {}                           # path on the stick -> the image as first typed

    def add(self, run):
        self.count += 1
        self.formats[run.format].add(run.line)
        # An update's failure is the updater's, which checks no image.
        if run.found == FOUND_UPDATE_FAILED:
            return
        # "fs1:\\new.bin", "new.bin" and "NEW.BIN" are one file on the stick, shown as first typed.
        image = unescaped(run.image)
        key = (fat_name(image), run.image_sha256 if run.image_sha256 != "none" else "")
        use = self.images.get(key)
        if use is None and len(self.images) < IMAGES_KEPT:
            use = self.images[key] = ImageUse()
            self.shown.setdefault(key[0], without_volume(image).replace("/", "\\"))
        if use is None:
            self.other_images += 1
        else:
            use.runs += 1
            use.stopped += "stopped" in run.done or run.found == FOUND_NOTHING
            if run.manifest:
                use.manifest[run.manifest] += 1
        if run.image_sha256 and run.image_sha256 != "none":
            by_hash = self.hashes[key[0]]
            if run.image_sha256 in by_hash or len(by_hash) < IMAGES_KEPT:
                by_hash.setdefault(run.image_sha256, LineSet()).add(run.line)


@dataclasses.dataclass
class Reading:
    """Everything the report says, gathered from the stick."""
    boards: list
    runs: RunTotals
    problems: list
    log_found: bool
    names: list = dataclasses.field(default_factory=list)  # the stick's files that can be read
    checked: list = dataclasses.field(default_factory=list)  # what was verified, and found sound


def read_runs(stick, log_name, boards, totals, problems):
    """The log's runs into their boards and the totals; its problems, LOG_PROBLEMS_KEPT of them
    and a count of the rest; a log past FILE_LIMIT read that far."""
    log_problems = 0
    past = 0
    try:
        with stick.open(log_name) as source:
            for entry in log_entries(source):
                if isinstance(entry, str):
                    log_problems += 1
                    if log_problems <= LOG_PROBLEMS_KEPT:
                        problems.append(entry)
                    continue
                totals.add(entry)
                board = boards.get(fat_name(entry.board))
                if board is None and len(boards) < BOARDS_KEPT:
                    board = boards[fat_name(entry.board)] = Board(entry.board)
                if board is None:
                    past += 1
                else:
                    board.add(entry)
    except TooLarge:
        problems.append(f"{LOG}: more than {FILE_LIMIT >> 20} MiB, far more than a box of boards writes: only "
                        f"its first {FILE_LIMIT >> 20} MiB are read, and later runs are not in the table")
    except OSError as error:
        problems.append(f"{LOG}: cannot be read ({error.strerror or error})")
    if log_problems > LOG_PROBLEMS_KEPT:
        problems.append(f"{LOG}: {log_problems - LOG_PROBLEMS_KEPT:,} more lines found something, not shown")
    if past:
        problems.append(f"{LOG}: names more than {BOARDS_KEPT:,} boards; {past:,} runs of the boards past "
                        "those are not in the table")


def read_stick(stick, cert=None):
    names = stick.files()
    by_lower = {fat_name(name): name for name in names}
    problems = list(stick.unusable)
    totals = RunTotals()
    boards = collections.OrderedDict()
    log_name = by_lower.get(LOG)
    if log_name is not None:
        read_runs(stick, log_name, boards, totals, problems)

    def board(name):
        return boards.setdefault(fat_name(name), Board(name))

    for name in names:
        # What a PC's own file manager leaves (._SN-RWA-0001.bin, .DS_Store) is no board's.
        if name.rpartition("/")[2].startswith("."):
            continue
        owner = board_of_backup(name)
        if owner is None:
            if fat_name(name).startswith(BACKUPS + "/"):
                problems.append(f"{on_stick(name)}: not a backup of the check's (neither .bin nor .tmp)")
            continue
        owner_name, temporary = owner
        if temporary:
            board(owner_name).leftover = name
            finished = fat_name(f"{name.rpartition('.')[0]}.bin") in by_lower
            problems.append(f"{on_stick(name)}: left by a backup that was cut short" + (
                f"; beside it the verified {on_stick(name.rpartition('.')[0])}.bin" if finished else
                "; no verified backup of that board: the next check of it backs it up again"))
            continue
        try:
            size, digest = hash_file(stick, name)
        except OSError as error:
            problems.append(f"{on_stick(name)}: cannot be read ({error.strerror or error})")
            continue
        board(owner_name).backup = Backup(name, size, digest)
    for entry in boards.values():
        problems += board_problems(entry, stick.unreadable_backups)
    problems += format_problems(totals, MANIFEST in by_lower) + image_problems(stick, by_lower, totals)
    seal, checked, found = read_seal(stick, by_lower)
    problems += found + manifest_problems(stick, by_lower, seal)
    if MARKER in by_lower and MANIFEST not in by_lower and seal is None:
        problems.append(f"{MANIFEST}: missing, though {on_stick(by_lower[MARKER])} marks a stick that make "
                        "stick made: every check on this stick stops; make the stick again")
    if cert:
        verified, found = signature_checks(stick, by_lower, cert)
        checked += verified
        problems += found
    elif seal is not None:
        # The seal is worth what the signature over it is: say that it was not looked at.
        checked.append("Not checked: the utilities' signatures (CERT=, the certificate the boards' db "
                       "holds, verifies them).")
    return Reading(list(boards.values()), totals, problems, log_name is not None, names, checked)


FORMAT_WORDS = {1: "without the image's hash (an earlier stick's)", 2: "with the image's hash",
                3: "with the image's hash and the firmware's version"}


def format_problems(totals, has_manifest):
    """One line when two versions of the check wrote the log, or when a stick whose Romdump writes
    the image's hash holds lines without it."""
    by_format = totals.formats
    if len(by_format) == 1 and has_manifest and 1 in by_format:
        return [f"{LOG}: {by_format[1].words()} {FORMAT_WORDS[1]}, but this stick's Romdump (its "
                f"{MANIFEST} says so) writes the image's hash in every line: a log from another stick?"]
    if len(by_format) < 2:
        return []
    return [f"{LOG}: lines of two formats, from two versions of the stick: " + "; ".join(
        f"{lines.words()} {FORMAT_WORDS[number]}" for number, lines in sorted(by_format.items()))]


def unescaped(value):
    """A field of the log as it was before Romdump escaped it: \\xHH and \\uHHHH are the character."""
    return re.sub(r"\\x([0-9a-f]{2})|\\u([0-9a-f]{4})",
                  lambda found: chr(int(found.group(1) or found.group(2), 16)), value)


def image_problems(stick, by_lower, totals):
    """An image on the stick now that is not the one the log says the runs used."""
    found = []
    for path, by_hash in totals.hashes.items():
        name = by_lower.get(path)
        if name is None:
            continue
        try:
            _, digest = hash_file(stick, name)
        except OSError as error:
            found.append(f"{on_stick(name)}: cannot be read ({error.strerror or error})")
            continue
        other = LineSet()
        for number in sorted(number for image_hash, lines in by_hash.items() if image_hash != digest[:16]
                             for number in lines_of(lines)):
            other.add(number)
        other.more += sum(lines.more for image_hash, lines in by_hash.items() if image_hash != digest[:16])
        if other.count:
            found.append(f"{on_stick(name)}: its SHA-256 begins {digest[:16]}, but {other.words()} "
                         "of the log checked an image of that name with another")
    return found


def lines_of(lines):
    """The line numbers a LineSet shows."""
    return (number for first, last in lines.ranges for number in range(first, last + 1))


def read_seal(stick, by_lower):
    """(the manifest sealed in the stick's Romdump.efi or None, what was checked, problems)."""
    name = by_lower.get(fat_name("Romdump.efi"))
    if name is None:
        return None, [], []
    try:
        carried = stick_seal.carried_manifest(read_file(stick, name), on_stick(name))
    except stick_seal.NoSection:
        return None, [], []
    except stick_seal.SealError as error:
        return None, [], [f"{error}: every check on this stick will stop; make the stick again"]
    except OSError as error:
        return None, [], [f"{on_stick(name)}: cannot be read ({error.strerror or error})"]
    if carried is None:
        return None, [], []
    return carried, [f"Sealed: {on_stick(name)} carries the stick's manifest; the images are "
                     "checked against it."], []


def sealed_file_problems(stick, by_lower, seal):
    """A sealed Romdump stops unless romwright.sha256 is the very manifest it carries."""
    changed = "the stick was changed after it was made: every check on it will stop; make the stick again"
    name = by_lower.get(MANIFEST)
    if name is None:
        return [f"{MANIFEST}: missing, and Romdump.efi carries a sealed one: {changed}"]
    try:
        same = read_file(stick, name) == seal
    except OSError as error:
        return [f"{MANIFEST}: cannot be read ({error.strerror or error}): {changed}"]
    return [] if same else [f"{MANIFEST}: not the manifest sealed in Romdump.efi: {changed}"]


def signature_checks(stick, by_lower, cert):
    """(what verified, problems): both utilities against CERT, with sbverify, each copied off
    the stick first (no further than FILE_LIMIT)."""
    verified, problems = [], []
    with tempfile.TemporaryDirectory() as work:
        for utility in UTILITIES:
            name = by_lower.get(fat_name(utility))
            if name is None:
                problems.append(f"{utility}: not on the stick, so its signature cannot be verified")
                continue
            copy = os.path.join(work, utility)
            try:
                with stick.open(name) as source, open(copy, "wb") as out:
                    for piece in pieces(source):
                        out.write(piece)
                signing.verify(copy, cert)
            except OSError as error:
                problems.append(f"{on_stick(name)}: cannot be read ({error.strerror or error})")
                continue
            except signing.SigningError:
                problems.append(f"{on_stick(name)}: its signature does not verify against CERT={cert}: "
                                "a board that enforces Secure Boot with that key refuses it")
                continue
            verified.append(on_stick(name))
    if verified:
        return [f"Signed: {' and '.join(verified)} verified against CERT={cert} (sbverify)."], problems
    return [], problems


def manifest_problems(stick, by_lower, seal=None):
    """The image the stick's manifest names, as every board's check will find it: there, and with
    the manifest's size and SHA-256 ("HASH  NAME" lines, as sha256sum writes them). On a sealed
    stick the manifest is the one Romdump.efi carries, and the file must be that one."""
    name = by_lower.get(MANIFEST)
    source = MANIFEST if seal is None else "the sealed manifest"
    found = [] if seal is None else sealed_file_problems(stick, by_lower, seal)
    if seal is None and name is None:
        return []
    try:
        text = (read_file(stick, name) if seal is None else seal).decode("ascii")
    except (OSError, UnicodeDecodeError) as error:
        words = error.strerror or error if isinstance(error, OSError) else "not ASCII text"
        return found + [f"{source}: cannot be read ({words}): every check on this stick will stop"]
    sizes = re.findall(r"^# size (\d+)$", text, re.MULTILINE)
    named = re.findall(r"^([0-9a-f]{64})  (\S[^\n]*)$", text, re.MULTILINE)
    if not named:
        return found + [f"{source}: names no image: every check on this stick will stop"]
    for digest, image in named:
        on = by_lower.get(fat_name(image))
        if on is None:
            found.append(f"{source}: names {shown(image)}, which is not on the stick")
            continue
        try:
            size, actual = hash_file(stick, on)
        except OSError as error:
            found.append(f"{on_stick(on)}: cannot be read ({error.strerror or error}), and {source} names it: "
                         "every check of it will stop")
            continue
        if actual != digest or (sizes and int(sizes[0]) != size):
            found.append(f"{on_stick(on)}: not the image {source} names (its SHA-256 begins {actual[:16]}, "
                         f"the manifest's {digest[:16]}): every check of it will stop; make the stick again")
    return found


def board_problems(board, unreadable_backups=False):
    """What the board's backup and its lines disagree on; nothing about a missing backup where the
    backups folder could not be read (a check line of its own says so)."""
    found = []
    if board.backup is not None:
        name = on_stick(board.backup.name)
        if board.backup.size != FLASH_SIZE:
            found.append(f"{name}: {board.backup.size:,} bytes, not the flash's {FLASH_SIZE:,}")
        if not board.runs:
            found.append(f"{name}: no line of {LOG} names board {shown(board.name)}")
        made = board.made
        if made and made.backup_sha256 != board.backup.sha256[:16]:
            found.append(f"{name}: its SHA-256 begins {board.backup.sha256[:16]}, not "
                         f"{made.backup_sha256} as line {made.line} recorded when it was made")
    elif board.made_or_found_a_backup() and not (unreadable_backups and board.name != NO_IDENTITY):
        found.append(f"board {shown(board.name)}: {LOG} says it was backed up, but the stick holds no backup of it")
    return found


# ----------------------------------------------------------- the table --

COLUMNS = ("board", "runs", "first", "last", "version", "last finding", "last action", "state")
# The columns that may wrap when the terminal is narrow, and the fewest columns each keeps: the
# widest gives way first (of equals, the first named). 80 columns hold the eight at their least,
# a time as its date over its time of day, a serial number such as SN-RWA-0001 whole, the
# version's heading whole; where the times are of one day the others keep more.
LEAST = {"last action": 7, "state": 9, "last finding": 7, "board": 11, "version": 7, "first": 10, "last": 10}


def rows_of(boards):
    rows = []
    for board in boards:
        last = board.last
        rows.append({"board": shown(board.name), "runs": str(board.count),
                     "first": board.runs[0].time if board.runs else "",
                     "last": last.time if last else "",
                     "last finding": (NOT_COMPARED if last.found == FOUND_NOTHING else last.found) if last else "",
                     "last action": last.done if last else (
                         "" if board.backup or not board.leftover else "its first backup cut short"),
                     "version": board.firmware_shown(),
                     "state": board.state()})
    return rows


def run_dates(rows):
    """The dates of the runs, in order (a board whose clock was reset shows 2000-01-01 or so)."""
    return sorted({row[key][:10] for row in rows for key in ("first", "last") if row[key][:1].isdigit()})


def shown_times(rows):
    """The times as the table shows them: without the date when every run has the same one."""
    dates = run_dates(rows)
    if len(dates) != 1:
        return rows

    def cut(value):
        return value[11:] if value[:1].isdigit() else value

    return [dict(row, first=cut(row["first"]), last=cut(row["last"])) for row in rows]


def fit(rows, width):
    """The table's lines, each at most width columns where the columns can wrap to fit."""
    widths = {column: max([len(column)] + [len(row[column]) for row in rows]) for column in COLUMNS}
    least = {column: min(widths[column], LEAST.get(column, widths[column])) for column in COLUMNS}
    while sum(widths.values()) + 2 * (len(COLUMNS) - 1) > width:
        wide = max((column for column in LEAST if widths[column] > least[column]),
                   key=lambda column: widths[column], default=None)
        if wide is None:
            break
        # A time wraps as its date over its time of day: narrower than the whole, it takes the date's width.
        widths[wide] = least[wide] if wide in ("first", "last") else widths[wide] - 1
    lines = wrapped_row({column: column for column in COLUMNS}, widths)
    lines.append(join_cells({column: "-" * widths[column] for column in COLUMNS}, widths))
    for row in rows:
        lines += wrapped_row(row, widths)
    return lines


def wrapped_row(row, widths):
    """A row's lines: each cell wrapped to its column's width."""
    cells = {column: textwrap.wrap(row[column], widths[column], break_on_hyphens=False) or [""]
             for column in COLUMNS}
    return [join_cells({column: cells[column][index] if index < len(cells[column]) else "" for column in COLUMNS},
                       widths) for index in range(max(len(cell) for cell in cells.values()))]


def join_cells(cells, widths):
    return "  ".join(cells[column].rjust(widths[column]) if column == "runs" else
                     cells[column].ljust(widths[column]) for column in COLUMNS).rstrip()


def report_lines(reading, width):
    lines = []
    rows = rows_of(reading.boards)
    if not reading.boards:
        lines.append("No board seen: the stick holds no " + ("line in " if reading.log_found else "")
                     + f"{LOG} and no backup.")
    else:
        dates = run_dates(rows)
        if len(dates) == 1:
            lines.append(f"Runs on {dates[0]} (the time of each board's own clock):")
        elif dates:
            lines.append(f"Runs on {len(dates)} dates, {dates[0]} to {dates[-1]} (the time of each board's own "
                         "clock):")
        lines += fit(shown_times(rows), width)
    lines.append("")
    totals = collections.Counter(board.kind() for board in reading.boards)
    # "; " between the totals: a state's own words hold a comma.
    lines.append(f"Boards: {len(reading.boards)}" + (": " if totals else "") + "; ".join(
        f"{totals[state]} {state}" for state in STATES if totals[state]))
    if totals[UNCONFIRMED]:
        one = totals[UNCONFIRMED] == 1
        lines.append(f"  {totals[UNCONFIRMED]} of them had the go on {'its' if one else 'their'} last check and "
                     f"no check since: power {'it' if one else 'each'} on once more with the stick in, and "
                     "the check confirms the update.")
    lines += firmware_lines(reading.boards)
    lines += image_lines(reading.runs)
    lines += reading.checked
    if reading.problems:
        lines.append("")
        lines.append(f"Checks: {len(reading.problems)} found something:")
        lines += [f"  {problem}" for problem in reading.problems[:CHECKS_SHOWN]]
        if len(reading.problems) > CHECKS_SHOWN:
            lines.append(f"  and {len(reading.problems) - CHECKS_SHOWN:,} more, not shown")
    elif reading.boards:
        lines.append("Checks: every backup 8 MiB and named in the log, every log line whole.")
    else:
        lines.append("Checks: nothing amiss.")
    return lines


def firmware_lines(boards):
    """Each firmware version the checks read, with its date and the boards that showed it; a
    board no longer on it is marked "before"."""
    seen = collections.OrderedDict()
    for board in boards:
        read = board.firmware_read()
        for key in read:
            names = seen.setdefault(key, collections.OrderedDict())
            names[board.name] = shown(board.name) + ("" if key == read[-1] else " (before)")
    if not seen:
        return []

    def version_shown(version, date):
        return (version if version == "no version" else f'"{version}"') + f" ({date})"

    return ["Firmware versions seen:"] + [
        f"  {version_shown(version, date)}: " + ", ".join(names.values()) for (version, date), names in seen.items()]


def image_lines(totals):
    """The images the runs used: by name, and by hash where the log has them."""
    if not totals.images:
        return []
    lines = ["Images:"]
    for (name, digest), use in totals.images.items():
        image = totals.shown[name]
        stopped = use.stopped
        count = f"{use.runs} run{'s' if use.runs != 1 else ''}" + (f", {stopped} stopped" if stopped else "")
        words = ", ".join(f"{number} {word}" for word, number in use.manifest.items())
        hashed = f", SHA-256 {digest}..." if digest else ""
        lines.append(f"  {shown(image)}{hashed} ({count}{'; manifest: ' + words if words else ''})")
    if totals.other_images:
        lines.append(f"  and {totals.other_images:,} runs of other images, not shown")
    return lines if len(lines) > 2 else [lines[0] + lines[1][1:]]


# What a spreadsheet takes for the start of a formula in a cell.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def as_text(cell):
    """A cell a spreadsheet shows as text, never runs: a leading ' before a formula's start."""
    return "'" + cell if cell.startswith(FORMULA_STARTS) else cell


def write_csv(path, reading):
    """The rows into path; the one line that says why they could not be written, or None. The
    cells are escaped already, the line break is the one control character, and a cell that a
    spreadsheet would run is written as text."""
    try:
        with open(path, "w", newline="", encoding="utf-8") as out:
            writer = csv.DictWriter(out, fieldnames=COLUMNS, lineterminator="\n")
            writer.writeheader()
            writer.writerows({column: as_text(cell) for column, cell in row.items()}
                             for row in rows_of(reading.boards))
    except OSError as error:
        return f"CSV={path}: cannot be written ({error.strerror or error})"
    return None


def verdict(reading):
    all_updated = all(board.kind() == UPDATED for board in reading.boards)
    return 0 if all_updated and not reading.problems else 1


def verdict_line(reading, failures):
    """The report's last line: what is left to look at, and its exit status."""
    status = 1 if failures else verdict(reading)
    if status == 0:
        return ("Verdict: every board updated, every check clean: status 0." if reading.boards else
                "Verdict: no board seen yet, every check clean: status 0."), 0
    pending = sum(board.kind() != UPDATED for board in reading.boards)
    parts = ([f"{pending} board{'s' if pending != 1 else ''} not seen updated"] if pending else []) + (
        [f"{len(reading.problems)} check{'s' if len(reading.problems) != 1 else ''} found something"]
        if reading.problems else []) + failures
    return f"Verdict: {', '.join(parts)}: status 1.", 1


# ------------------------------------------------------------ the copy --

def copied_names(stick_names):
    """What COPY takes off the stick: backups\\ whole, the log, a board without identity's backup."""
    return [name for name in stick_names
            if fat_name(name).startswith(BACKUPS + "/") or fat_name(name) in (LOG, LONE_BACKUP + ".bin")]


def copy_one(stick, name, folder):
    """Copies one file (a name of one element, or backups/ and one) into folder, and reads both
    again: the copy from the PC's disk, the file from the stick. Its size, or an OSError."""
    target = os.path.join(folder, *name.split("/"))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with stick.open(name) as source, open(target, "xb") as copy:
        for piece in pieces(source):
            copy.write(piece)
    _, written = hash_file(FolderStick(folder), name)
    size, original = hash_file(stick, name)
    if written != original or os.path.getsize(target) != size:
        raise OSError("does not read back as the file on the stick")
    return size


def copy_off(stick, names, folder, out):
    """Copies and verifies every file there is to copy, each on its own; returns how many failed."""
    names = copied_names(names)
    os.mkdir(folder)
    failed, total = 0, 0
    for name in names:
        try:
            total += copy_one(stick, name, folder)
        except OSError as error:
            out(f"COPY: {on_stick(name)} not copied: {shown(str(error.strerror or error))}")
            failed += 1
    out(f"Copied {len(names) - failed} file{'s' if len(names) - failed != 1 else ''}, {total:,} bytes, into "
        f"{folder}; {'each' if not failed else 'those'} verified against the stick (SHA-256)"
        + (f"; {failed} not copied." if failed else "."))
    return failed


# ------------------------------------------------------------ the run --

class Arguments(argparse.ArgumentParser):
    def error(self, message):
        raise Refused(message)


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


# The first fields of the header write_csv gives; later versions may add columns.
CSV_HEADER = ",".join(COLUMNS[:4]) + ","


def is_report_csv(path):
    """An earlier CSV of the report's, which CSV= may replace: its first line is the header."""
    try:
        with open(path, "rb") as source:
            first = source.read(256).split(b"\r\n")[0].split(b"\n")[0]
    except OSError:
        return False
    return first.decode("ascii", "replace").startswith(CSV_HEADER)


def the_stick_itself(path, stick):
    """How path is the stick or lies on it, or None: the stick's folder or what it holds, the
    disk image or device, or one of the device's partitions."""
    if isinstance(stick, FolderStick):
        return "is on the stick" if inside(path, stick.root) else None
    if not os.path.exists(path):
        return None
    if os.path.samefile(path, stick.path):
        return "is the stick itself"
    mode = os.stat(path).st_mode
    if stat.S_ISBLK(mode) and os.path.basename(os.path.realpath(path)) in device_partitions(stick.path):
        return "is a partition of the stick"
    return None


def check_csv(path, stick):
    on_it = the_stick_itself(path, stick)
    if on_it:
        raise Refused(f"CSV={path}: {on_it}, which the report never writes; give a file on the PC")
    problem = file_arguments.new_output_problem(path)
    if problem:
        raise Refused(f"CSV={path}: {problem}")
    if os.path.exists(path):
        mode = os.stat(path).st_mode
        if stat.S_ISBLK(mode):
            raise Refused(f"CSV={path}: a block device (a disk), not a file")
        # A terminal, a pipe or /dev/null takes the rows as they come; a file is replaced only
        # when it is the report's own.
        if stat.S_ISREG(mode) and not is_report_csv(path):
            raise Refused(f"CSV={path}: exists and is not a CSV of the report's; give a new file name")


def check_copy(path, stick):
    on_it = the_stick_itself(path, stick)
    if on_it:
        raise Refused(f"COPY={path}: {on_it}; copy the backups off it")
    if os.path.lexists(path):
        raise Refused(f"COPY={path}: exists; give a new folder for the copy")
    # Only the folder itself is made.
    problem = file_arguments.new_output_problem(path)
    if problem:
        raise Refused(f"COPY={path}: {problem}")


def check_outputs(arguments, stick):
    if arguments.csv and arguments.copy and file_arguments.same_file(arguments.csv, arguments.copy):
        raise Refused(f"CSV={arguments.csv} and COPY={arguments.copy}: one path; give the CSV a name of its own")
    if arguments.csv:
        check_csv(arguments.csv, stick)
    if arguments.copy:
        check_copy(arguments.copy, stick)


def out_wrapped(out, line, width):
    """The table fits already; a longer sentence goes on under its own start."""
    if len(line) <= width:
        out(line)
        return
    indent = " " * (len(line) - len(line.lstrip()))
    for piece in textwrap.wrap(line, width, initial_indent="", subsequent_indent=indent + "  ",
                               break_on_hyphens=False, break_long_words=False):
        out(piece if piece.startswith(indent) else indent + piece)


def escaping(out):
    """out, with anything a line still holds outside printable ASCII escaped: the report's own
    words are ASCII, so only what came from the stick can be."""
    return lambda line: out(shown(line))


def terminal_width():
    return shutil.get_terminal_size((100, 24)).columns


def check_cert(cert):
    """CERT=: a certificate, and sbverify to check with, before the stick is read."""
    if not cert:
        return
    try:
        signing.certificate_public_key(cert)
        signing.find_tool("sbverify")
    except signing.SigningError as error:
        raise Refused(str(error)) from None


def main(argv=None, out=print):
    parser = Arguments(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stick", default="", help="a disk image, a whole-disk device or a folder")
    parser.add_argument("--cert", default="", help="verify both utilities' signatures against this "
                                                   "certificate (PEM)")
    parser.add_argument("--csv", default="", help="write the rows to this file too")
    parser.add_argument("--copy", default="", help="copy the backups and the log into this new folder")
    parser.add_argument("--width", type=int, default=0, help="columns (default: the terminal's)")
    parser.add_argument("--make", action="store_true",
                        help="run by make report: exit 0 for a report that ran, its status on the last line")
    try:
        arguments = parser.parse_args(argv)
        stick = open_stick(arguments.stick)
        check_is_stick(arguments.stick, stick)
        check_outputs(arguments, stick)
        check_cert(arguments.cert)
        reading = read_stick(stick, arguments.cert)
        out = escaping(out)
        out(f"Stick: {stick.what}")
        width = arguments.width or terminal_width()
        for line in report_lines(reading, width):
            out_wrapped(out, line, width)
        failures = []
        if arguments.csv:
            unwritten = write_csv(arguments.csv, reading)
            failures += ["the CSV not written"] if unwritten else []
            out(unwritten or f"Rows written to {arguments.csv}.")
        if arguments.copy and copy_off(stick, reading.names, arguments.copy, out):
            failures.append("the copy failed its check")
        line, status = verdict_line(reading, failures)
        if arguments.make and status:
            # make would add its own "Error 1" line after the verdict, as if the report had crashed.
            line, status = line[:-1] + " (make's 0: the report ran).", 0
        out_wrapped(out, line, width)
        return status
    except Refused as refusal:
        print(shown(f"make report: {refusal}"), file=sys.stderr)
        return 2
    except BrokenPipeError:
        # Read through head or a pager that quit: what was wanted is shown.
        sys.stdout = open(os.devnull, "w", encoding="utf-8")
        return 1
    except OSError as error:
        print(shown(f"make report: {error.filename or 'the stick'}: {error.strerror or error}"), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
