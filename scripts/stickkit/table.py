"""What make report prints of a Reading: the table of the boards, fitted to the terminal's width,
the totals, the firmware versions, the images and the check lines; and the same rows as a CSV,
whose header tells an earlier CSV of the report's, the one file CSV= may replace.
"""
import collections
import csv
import textwrap

from stickkit.boards import CHECKS_SHOWN, STATES, UNCONFIRMED
from stickkit.layout import LOG
from stickkit.log_grammar import FOUND_NOTHING
from stickkit.volume import shown

# How the table shows that finding.
NOT_COMPARED = "not compared"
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
