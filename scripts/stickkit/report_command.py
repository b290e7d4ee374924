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
import os
import shutil
import stat
import sys
import textwrap

import signing
from stickkit import Refused, file_arguments
from stickkit.boards import UPDATED
from stickkit.copying import copy_off
from stickkit.reading import read_stick
from stickkit.table import is_report_csv, report_lines, write_csv
from stickkit.volume import FolderStick, check_is_stick, device_partitions, open_stick, shown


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


class Arguments(argparse.ArgumentParser):
    def error(self, message):
        raise Refused(message)


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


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
