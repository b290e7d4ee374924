"""The grammar of the log that Romdump -s and -u write on the stick (dump/board_check.cpp): its
fields and their escapes, the findings and actions it writes, and each line parsed into a Run or
classified as what went wrong with it (cut by a power failure, edited by hand, another version's).

The log is read as a stream, a line no longer than LINE_LIMIT.
"""
import dataclasses
import io
import itertools
import re

from stickkit.layout import LOG
from stickkit.volume import pieces, shown

# The log's name for a board without identity.
NO_IDENTITY = "no identity"

# Romdump's lines are at most 1 KiB; a torn line and the next one, twice that.
LINE_LIMIT = 4096
# A later line start tried for the next run's line, in a line the power cut.
STARTS_TRIED = 8
# What Romdump -s writes after "found" (dump/board_check.cpp): the findings of
# a comparison, and "nothing" for a run that stopped before comparing.
ALREADY_UPDATED = "already updated"
FOUND_NOT_YET = "not yet updated"
FOUND_CUT_SHORT = "update cut short"
FOUND_NOTHING = "nothing"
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


def unescaped(value):
    """A field of the log as it was before Romdump escaped it: \\xHH and \\uHHHH are the character."""
    return re.sub(r"\\x([0-9a-f]{2})|\\u([0-9a-f]{4})",
                  lambda found: chr(int(found.group(1) or found.group(2), 16)), value)
