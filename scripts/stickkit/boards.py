"""The boards a stick's log and backups name, and their states: each board's runs (its first and
latest), its backup and what its last check found; the log's runs added up per image and format; and
the room the report keeps, so that any log reads in bounded room.
"""
import collections
import dataclasses

from stickkit.layout import BACKUPS, LONE_BACKUP, fat_name, without_volume
from stickkit.log_grammar import (ALREADY_UPDATED, COMPARED_FINDINGS, FAILED_STATUS, FOUND_CUT_SHORT, FOUND_NOTHING,
                                  FOUND_UPDATE_FAILED, NO_IDENTITY, Run, unescaped)

# What the report keeps, so that any log, however made, reads in bounded room:
# per board its first and latest runs; so many boards, images and log lines.
RUNS_KEPT = 8
BOARDS_KEPT = 10000
IMAGES_KEPT = 32
LOG_PROBLEMS_KEPT = 100
RANGES_SHOWN = 20
CHECKS_SHOWN = 200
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


def lines_of(lines):
    """The line numbers a LineSet shows."""
    return (number for first, last in lines.ranges for number in range(first, last + 1))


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
