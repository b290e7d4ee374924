#!/usr/bin/env python3
"""What a stick's record says about a box of boards, read on a PC.

    make report STICK=build/stick/romwright-stick.img [CSV=boards.csv] [COPY=folder]
    python3 scripts/stick_report.py --stick /dev/sdb|IMAGE|FOLDER [--csv FILE] [--copy FOLDER]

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
line for everything on the stick that is not as the check leaves it. With
--csv the rows go to FILE as well. With --copy the backups and the log are
copied into a new FOLDER and each copy is verified against the stick.

Exit status: 0 when every board seen is updated and every check is clean,
1 when a board is not updated or a check found something (or the copy
failed), 2 when an argument is refused; every refusal is one line.
"""
import argparse
import collections
import csv
import dataclasses
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import textwrap

FLASH_SIZE = 8 * 1024 * 1024
LOG = "romwright.log"
# What make stick puts beside the image since the check hashes it; only a
# Romdump that writes the image's hash in every line reads it.
MANIFEST = "romwright.sha256"
BACKUPS = "backups"
# A board without identity keeps the single backup beside the image.
LONE_BACKUP = "backup"
NO_IDENTITY = "no identity"
SECTOR = 512
CHUNK = 1 << 20

# The states of a board, in the order the totals give them.
UPDATED = "updated"
CUT_SHORT = "cut short and not finished"
STOPPED = "stopped"
NOT_YET = "not yet updated"
BACKED_UP_ONLY = "backed up only"
STATES = (UPDATED, CUT_SHORT, STOPPED, NOT_YET, BACKED_UP_ONLY)

# What Romdump -s writes after "found" (dump/board_check.cpp): the findings of
# a comparison, and "nothing" for a run that stopped before comparing.
ALREADY_UPDATED = "already updated"
FOUND_NOT_YET = "not yet updated"
FOUND_CUT_SHORT = "update cut short"
FOUND_NOTHING = "nothing"
# How the table shows that finding.
NOT_COMPARED = "not compared"
COMPARED_FINDINGS = {ALREADY_UPDATED, FOUND_NOT_YET, FOUND_CUT_SHORT, "unknown flash"}
FINDINGS = COMPARED_FINDINGS | {FOUND_NOTHING, "flash reads disagree"}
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
# outside printable ASCII, the backslash and the quote escaped as \xHH, a cut
# marked "\...") and its date (one word, blank and ';' escaped too).
FIRMWARE_VERSION = r'"(?:[ !#-\[\]-~]|\\x[0-9A-F]{2}|\\\.\.\.)*"|no version'
FIRMWARE_DATE = r'(?:[!#-:<-\[\]-~]|\\x[0-9A-F]{2}|\\\.\.\.)+|no date'
FIELDS = (
    ("time", "", TIME),
    ("board", "board ", rf"{re.escape(NO_IDENTITY)}|[A-Za-z0-9_-]+"),
    ("image", "image ", r"[ -~]+"),
    ("found", "found ", r"[a-z][a-z ,'-]*"),
    ("done", "done ", r"[a-z][a-z ,'-]*|"),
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


class FolderStick:
    """The stick where it is mounted."""

    def __init__(self, root):
        self.root = root
        self.what = f"{root} (a folder)"

    def files(self):
        found = []
        for folder, folders, names in os.walk(self.root):
            folders.sort()
            relative = os.path.relpath(folder, self.root)
            for name in sorted(names):
                found.append(name if relative == "." else f"{relative}/{name}".replace(os.sep, "/"))
        return found

    def open(self, name):
        return open(os.path.join(self.root, *name.split("/")), "rb")


class VolumeStick:
    """A FAT volume in a disk image or on a device, read through mtools."""

    ENVIRONMENT = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

    def __init__(self, path, offset, kind):
        self.target = f"{path}@@{offset}" if offset else path
        where = f"{offset >> 20} MiB" if offset % (1 << 20) == 0 else f"byte {offset:,}"
        self.what = f"{path} ({kind}, its FAT volume at {where})" if offset else f"{path} ({kind})"

    def mtools(self, *arguments):
        # In a session of its own mtools has no terminal to ask questions on.
        return subprocess.Popen(arguments, env=self.ENVIRONMENT, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)

    def files(self):
        process = self.mtools("mdir", "-i", self.target, "-/", "-b", "::/")
        out, err = process.communicate()
        if process.returncode != 0:
            raise Refused(f"STICK: mdir cannot list the volume: {err.decode(errors='replace').strip()}")
        names = [line[len("::/"):] for line in out.decode("utf-8", "replace").splitlines()]
        return sorted(name for name in names if name and not name.endswith("/"))

    def open(self, name):
        return MtoolsFile(self.mtools("mcopy", "-n", "-i", self.target, "::/" + name, "-"), name)


class MtoolsFile:
    """A file copied out by mcopy, read as it comes."""

    def __init__(self, process, name):
        self.process, self.name = process, name

    def read(self, size=-1):
        return self.process.stdout.read(size)

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.process.stdout.close()
        err = self.process.stderr.read().decode(errors="replace").strip()
        self.process.stderr.close()
        if self.process.wait() != 0 and failure[0] is None:
            raise OSError(f"mcopy cannot read {self.name}: {err}")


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


def hash_file(stick, name):
    """(size, SHA-256) of a file on the stick, read in pieces."""
    digest, size = hashlib.sha256(), 0
    with stick.open(name) as source:
        while True:
            piece = source.read(CHUNK)
            if not piece:
                break
            digest.update(piece)
            size += len(piece)
    return size, digest.hexdigest()


def read_file(stick, name):
    with stick.open(name) as source:
        return source.read()


def on_stick(name):
    """As the shells on the board write it."""
    return name.replace("/", "\\")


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


def read_log(data):
    """(runs, problems) from the log's bytes: every whole line a Run, every other a problem line."""
    runs, problems = [], []
    lines = data.split(b"\n")
    ended = lines[-1] == b""
    if ended:
        lines.pop()
    for index, raw in enumerate(lines):
        number = index + 1
        last = index == len(lines) - 1
        if not raw.endswith(b"\r") and not (last and not ended):
            problems.append(f"{LOG} line {number}: ends without CR LF, as a text editor may leave it "
                            "(edited by hand?)")
        text = raw.rstrip(b"\r").decode("latin-1")
        if last and not ended:
            run = parse_line(number, text)
            if run:
                runs.append(run)
            problems.append(f"{LOG} line {number}: cut short, without its line end (the power failed "
                            "while the log was written?)" + ("" if run else f": {shorten(text)}"))
            continue
        runs_in_line, problem = classify_line(number, text)
        runs += runs_in_line
        if problem:
            problems.append(problem)
    return runs, problems


def classify_line(number, text):
    """The runs of one line that ended, and a problem line or None."""
    where = f"{LOG} line {number}"
    # A line that the power cut, which the next run's line went on from.
    for later in LINE_START.finditer(text, 1):
        tail = parse_line(number, text[later.start():])
        if tail:
            return [tail], (f"{where}: a line cut short (the power failed while the log was written?), "
                            f"the next run's line after it: {shorten(text[:later.start()])}")
    run = parse_line(number, text)
    if run:
        unknown = [f'{key} "{value}"' for key, value, known in
                   (("a finding", run.found, FINDINGS), ("an action", run.done, ACTIONS)) if value not in known]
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
    return text if len(text) <= width else text[:width - 3] + "..."


# ---------------------------------------------------------- the boards --

@dataclasses.dataclass
class Backup:
    name: str            # on the stick: backups/SN-RWA-0001.bin, backup.bin
    size: int = 0
    sha256: str = ""


@dataclasses.dataclass
class Board:
    name: str
    runs: list = dataclasses.field(default_factory=list)
    backup: Backup = None
    leftover: str = ""   # a .tmp that a cut backup left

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
        if "stopped" in last.done or last.found == FOUND_NOTHING:
            return f"{STOPPED} ({stop_reason(last)})"
        if last.found == FOUND_CUT_SHORT:
            return CUT_SHORT
        return NOT_YET

    def kind(self):
        """The state without its finding, for the totals."""
        return self.state().split(" (")[0]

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
        return any(run.found in COMPARED_FINDINGS or run.done.startswith("backed up") for run in self.runs)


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
    if folder.lower() == BACKUPS and stem:
        return stem, extension == "tmp"
    if not folder and stem.lower() == LONE_BACKUP:
        return NO_IDENTITY, extension == "tmp"
    return None


@dataclasses.dataclass
class Reading:
    """Everything the report says, gathered from the stick."""
    boards: list
    runs: list
    problems: list
    log_found: bool


def read_stick(stick):
    names = stick.files()
    by_lower = {name.lower(): name for name in names}
    problems, runs = [], []
    log_name = by_lower.get(LOG)
    if log_name is not None:
        try:
            runs, problems = read_log(read_file(stick, log_name))
        except OSError as error:
            problems.append(f"{LOG}: cannot be read ({error})")
    boards = collections.OrderedDict()

    def board(name):
        return boards.setdefault(name.lower(), Board(name))

    for run in runs:
        board(run.board).runs.append(run)
    for name in names:
        # What a PC's own file manager leaves (._SN-RWA-0001.bin, .DS_Store) is no board's.
        if name.rpartition("/")[2].startswith("."):
            continue
        owner = board_of_backup(name)
        if owner is None:
            if name.lower().startswith(BACKUPS + "/"):
                problems.append(f"{on_stick(name)}: not a backup of the check's (neither .bin nor .tmp)")
            continue
        owner_name, temporary = owner
        if temporary:
            board(owner_name).leftover = name
            finished = f"{name.rpartition('.')[0]}.bin".lower() in by_lower
            problems.append(f"{on_stick(name)}: left by a backup that was cut short" + (
                f"; beside it the verified {on_stick(name.rpartition('.')[0])}.bin" if finished else
                "; no verified backup of that board: the next check of it backs it up again"))
            continue
        try:
            size, digest = hash_file(stick, name)
        except OSError as error:
            problems.append(f"{on_stick(name)}: cannot be read ({error})")
            continue
        board(owner_name).backup = Backup(name, size, digest)
    for entry in boards.values():
        problems += board_problems(entry)
    problems += format_problems(runs, MANIFEST in by_lower) + image_problems(stick, by_lower, runs)
    problems += manifest_problems(stick, by_lower)
    return Reading(list(boards.values()), runs, problems, log_name is not None)


def line_ranges(numbers):
    """"lines 1-6, 9" for [1, 2, 3, 4, 5, 6, 9]; "line 4" for [4]."""
    ranges = []
    for number in numbers:
        if ranges and ranges[-1][1] == number - 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    words = "line" if len(numbers) == 1 else "lines"
    return f"{words} " + ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


FORMAT_WORDS = {1: "without the image's hash (an earlier stick's)", 2: "with the image's hash",
                3: "with the image's hash and the firmware's version"}


def format_problems(runs, has_manifest):
    """One line when two versions of the check wrote the log, or when a stick whose Romdump writes
    the image's hash holds lines without it."""
    by_format = collections.defaultdict(list)
    for run in runs:
        by_format[run.format].append(run.line)
    if len(by_format) == 1 and has_manifest and 1 in by_format:
        return [f"{LOG}: {line_ranges(by_format[1])} {FORMAT_WORDS[1]}, but this stick's Romdump (its "
                f"{MANIFEST} says so) writes the image's hash in every line: a log from another stick?"]
    if len(by_format) < 2:
        return []
    return [f"{LOG}: lines of two formats, from two versions of the stick: " + "; ".join(
        f"{line_ranges(lines)} {FORMAT_WORDS[number]}" for number, lines in sorted(by_format.items()))]


def stick_path(image):
    """Where on the stick an image path as typed at the shell lies: "fs1:\\new.bin" is new.bin."""
    path = re.sub(r"^[A-Za-z0-9]+:", "", image).replace("\\", "/").lstrip("/")
    while path.startswith("./"):
        path = path[2:]
    return path.lower()


def image_problems(stick, by_lower, runs):
    """An image on the stick now that is not the one the log says the runs used."""
    found = []
    logged = collections.defaultdict(list)
    for run in runs:
        if run.image_sha256 and run.image_sha256 != "none":
            logged[stick_path(run.image)].append(run)
    for path, used in logged.items():
        name = by_lower.get(path)
        if name is None:
            continue
        try:
            _, digest = hash_file(stick, name)
        except OSError as error:
            found.append(f"{on_stick(name)}: cannot be read ({error})")
            continue
        other = [run.line for run in used if run.image_sha256 != digest[:16]]
        if other:
            found.append(f"{on_stick(name)}: its SHA-256 begins {digest[:16]}, but {line_ranges(other)} "
                         "of the log checked an image of that name with another")
    return found


def manifest_problems(stick, by_lower):
    """The image the stick's manifest names, as every board's check will find it: there, and with
    the manifest's size and SHA-256 ("HASH  NAME" lines, as sha256sum writes them)."""
    name = by_lower.get(MANIFEST)
    if name is None:
        return []
    try:
        text = read_file(stick, name).decode("ascii")
    except (OSError, UnicodeDecodeError) as error:
        return [f"{MANIFEST}: cannot be read ({error}): every check on this stick will stop"]
    sizes = re.findall(r"^# size (\d+)$", text, re.MULTILINE)
    named = re.findall(r"^([0-9a-f]{64})  (\S[^\n]*)$", text, re.MULTILINE)
    if not named:
        return [f"{MANIFEST}: names no image: every check on this stick will stop"]
    found = []
    for digest, image in named:
        on = by_lower.get(image.lower())
        if on is None:
            found.append(f"{MANIFEST}: names {image}, which is not on the stick")
            continue
        size, actual = hash_file(stick, on)
        if actual != digest or (sizes and int(sizes[0]) != size):
            found.append(f"{on_stick(on)}: not the image {MANIFEST} names (its SHA-256 begins {actual[:16]}, "
                         f"the manifest's {digest[:16]}): every check of it will stop; make the stick again")
    return found


def board_problems(board):
    found = []
    if board.backup is not None:
        shown = on_stick(board.backup.name)
        if board.backup.size != FLASH_SIZE:
            found.append(f"{shown}: {board.backup.size:,} bytes, not the flash's {FLASH_SIZE:,}")
        if not board.runs:
            found.append(f"{shown}: no line of {LOG} names board {board.name}")
        made = [run for run in board.runs if run.backup_sha256]
        if made and made[-1].backup_sha256 != board.backup.sha256[:16]:
            found.append(f"{shown}: its SHA-256 begins {board.backup.sha256[:16]}, not "
                         f"{made[-1].backup_sha256} as line {made[-1].line} recorded when it was made")
    elif board.made_or_found_a_backup():
        found.append(f"board {board.name}: {LOG} says it was backed up, but the stick holds no backup of it")
    return found


# ----------------------------------------------------------- the table --

COLUMNS = ("board", "runs", "first", "last", "version", "last finding", "last action", "state")
# The columns that may wrap when the terminal is narrow, and the fewest columns each keeps: the
# widest gives way first. 80 columns hold the eight at their least: a time as its date over its
# time of day, a serial number such as SN-RWA-0001 whole, each heading's words whole.
LEAST = {"last action": 8, "state": 8, "last finding": 8, "board": 11, "version": 7, "first": 10, "last": 10}


def rows_of(boards):
    rows = []
    for board in boards:
        last = board.last
        rows.append({"board": board.name, "runs": str(len(board.runs)),
                     "first": board.runs[0].time if board.runs else "",
                     "last": last.time if last else "",
                     "last finding": (NOT_COMPARED if last.found == FOUND_NOTHING else last.found) if last else "",
                     "last action": last.done if last else (
                         "" if board.backup or not board.leftover else "its first backup cut short"),
                     "version": board.firmware_shown(),
                     "state": board.state()})
    return rows


def shown_times(rows):
    """The times as the table shows them: without the date when every run has the same one."""
    dates = {row[key][:10] for row in rows for key in ("first", "last") if row[key][:1].isdigit()}
    if len(dates) != 1:
        return rows, None

    def cut(value):
        return value[11:] if value[:1].isdigit() else value

    return [dict(row, first=cut(row["first"]), last=cut(row["last"])) for row in rows], dates.pop()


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
        shown, date = shown_times(rows)
        if date:
            lines.append(f"Runs on {date} (the time of each board's own clock):")
        lines += fit(shown, width)
    lines.append("")
    totals = collections.Counter(board.kind() for board in reading.boards)
    lines.append(f"Boards: {len(reading.boards)}" + (": " if totals else "") + ", ".join(
        f"{totals[state]} {state}" for state in STATES if totals[state]))
    unconfirmed = sum(board.last is not None and "may go on" in board.last.done for board in reading.boards)
    if unconfirmed:
        lines.append(f"  {unconfirmed} of them had the go on their last check, and the log cannot say "
                     "whether that update finished: boot the stick on each once more to see it updated.")
    lines += firmware_lines(reading.boards)
    lines += image_lines(reading.runs)
    if reading.problems:
        lines.append("")
        lines.append(f"Checks: {len(reading.problems)} found something:")
        lines += [f"  {problem}" for problem in reading.problems]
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
            shown = seen.setdefault(key, collections.OrderedDict())
            shown[board.name] = board.name if key == read[-1] else f"{board.name} (before)"
    if not seen:
        return []
    def shown(version, date):
        return (version if version == "no version" else f'"{version}"') + f" ({date})"

    return ["Firmware versions seen:"] + [
        f"  {shown(version, date)}: " + ", ".join(names.values()) for (version, date), names in seen.items()]


def image_lines(runs):
    """The images the runs used: by name, and by hash where the log has them."""
    used = collections.OrderedDict()
    for run in runs:
        key = (run.image, run.image_sha256 if run.image_sha256 != "none" else "")
        used.setdefault(key, []).append(run)
    if not used:
        return []
    lines = ["Images:"]
    for (image, digest), of_it in used.items():
        stopped = sum("stopped" in run.done or run.found == FOUND_NOTHING for run in of_it)
        count = f"{len(of_it)} run{'s' if len(of_it) != 1 else ''}" + (f", {stopped} stopped" if stopped else "")
        manifest = collections.Counter(run.manifest for run in of_it if run.manifest)
        words = ", ".join(f"{number} {word}" for word, number in manifest.items())
        hashed = f", SHA-256 {digest}..." if digest else ""
        lines.append(f"  {image}{hashed} ({count}{'; manifest: ' + words if words else ''})")
    return lines if len(lines) > 2 else [lines[0] + lines[1][1:]]


def write_csv(path, reading):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows_of(reading.boards))


def verdict(reading):
    all_updated = all(board.kind() == UPDATED for board in reading.boards)
    return 0 if all_updated and not reading.problems else 1


# ------------------------------------------------------------ the copy --

def copied_names(stick_names):
    """What COPY takes off the stick: backups\\ whole, the log, a board without identity's backup."""
    return [name for name in stick_names
            if name.lower().startswith(BACKUPS + "/") or name.lower() in (LOG, LONE_BACKUP + ".bin")]


def copy_off(stick, folder, out):
    """Copies and verifies; returns how many copies failed their check."""
    names = copied_names(stick.files())
    os.makedirs(folder)
    failed, total = 0, 0
    for name in names:
        target = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with stick.open(name) as source, open(target, "xb") as copy:
            shutil.copyfileobj(source, copy, CHUNK)
        # Both read again: the copy from the PC's disk, the file from the stick.
        _, written = hash_file(FolderStick(folder), name)
        size, original = hash_file(stick, name)
        if written != original or os.path.getsize(target) != size:
            out(f"COPY: {target} does not read back as {on_stick(name)} on the stick")
            failed += 1
        total += size
    out(f"Copied {len(names)} file{'s' if len(names) != 1 else ''}, {total:,} bytes, into {folder}; "
        f"{'each' if not failed else len(names) - failed} verified against the stick (SHA-256).")
    return failed


# ------------------------------------------------------------ the run --

class Arguments(argparse.ArgumentParser):
    def error(self, message):
        raise Refused(message)


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def check_outputs(arguments, stick):
    folder = stick.root if isinstance(stick, FolderStick) else None
    if arguments.csv:
        if os.path.isdir(arguments.csv):
            raise Refused(f"CSV={arguments.csv}: is a folder; give a file name")
        if folder and inside(arguments.csv, folder):
            raise Refused(f"CSV={arguments.csv}: is on the stick, which the report never changes")
    if arguments.copy:
        if os.path.lexists(arguments.copy):
            raise Refused(f"COPY={arguments.copy}: exists; give a new folder for the copy")
        if folder and inside(arguments.copy, folder):
            raise Refused(f"COPY={arguments.copy}: is on the stick; copy the backups off it")


def out_wrapped(out, line, width):
    """The table fits already; a longer sentence goes on under its own start."""
    if len(line) <= width:
        out(line)
        return
    indent = " " * (len(line) - len(line.lstrip()))
    for piece in textwrap.wrap(line, width, initial_indent="", subsequent_indent=indent + "  ",
                               break_on_hyphens=False, break_long_words=False):
        out(piece if piece.startswith(indent) else indent + piece)


def terminal_width():
    return shutil.get_terminal_size((100, 24)).columns


def main(argv=None, out=print):
    parser = Arguments(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stick", default="", help="a disk image, a whole-disk device or a folder")
    parser.add_argument("--csv", default="", help="write the rows to this file too")
    parser.add_argument("--copy", default="", help="copy the backups and the log into this new folder")
    parser.add_argument("--width", type=int, default=0, help="columns (default: the terminal's)")
    try:
        arguments = parser.parse_args(argv)
        stick = open_stick(arguments.stick)
        check_outputs(arguments, stick)
        reading = read_stick(stick)
        out(f"Stick: {stick.what}")
        width = arguments.width or terminal_width()
        for line in report_lines(reading, width):
            out_wrapped(out, line, width)
        status = verdict(reading)
        if arguments.csv:
            write_csv(arguments.csv, reading)
            out(f"Rows written to {arguments.csv}.")
        if arguments.copy and copy_off(stick, arguments.copy, out):
            status = 1
        return status
    except Refused as refusal:
        print(f"make report: {refusal}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # Read through head or a pager that quit: what was wanted is shown.
        sys.stdout = open(os.devnull, "w", encoding="utf-8")
        return 1
    except OSError as error:
        print(f"make report: {error.filename or 'the stick'}: {error.strerror or error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
