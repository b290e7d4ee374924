#!/usr/bin/env python3
"""`make report` (scripts/stick_report.py) over sticks made here, without a boot.

A table of sticks as a day can leave them (clean, a short backup, a torn log
line, a lone .tmp, a line edited by hand, another format, boards on only one
side), each read as a folder; the same stick as a partitioned disk image, a
bare FAT image and a GPT disk, never changed by the reading; the copy off the
stick; CSV; the width; and every refusal as one line.

    python3 tests/harness/stick_report_test.py
"""
import contextlib
import csv
import hashlib
import io
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from stickkit import log_grammar, report_command, volume  # noqa: E402

MIB = 1 << 20
FLASH = 8 * MIB
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")

# A day with two boards and a board without identity, as Romdump -s writes it.
DAY = [
    "2026-12-22 11:11:50; board SN-RWA-0001; image new-firmware.bin; found not yet updated; "
    "done backed up, update may go on; 4 blocks differ",
    "2026-12-22 11:12:20; board SN-RWA-0002; image new-firmware.bin; found not yet updated; "
    "done backed up, update may go on; 6 blocks differ",
    "2026-12-22 11:12:31; board SN-RWA-0002; image new-firmware.bin; found update cut short; "
    "done update may go on to finish it; 5 blocks differ",
    "2026-12-22 11:13:00; board SN-RWA-0001; image new-firmware.bin; found already updated; "
    "done nothing to do; 0 blocks differ",
]
UPDATED = DAY[0:1] + DAY[3:4]
BACKUPS = {"backups/SN-RWA-0001.bin": FLASH, "backups/SN-RWA-0002.bin": FLASH}


def sha(content):
    return hashlib.sha256(content).hexdigest()[:16]


def with_hashes(line, image, manifest="matches", model="not checked", backup=None, firmware=None):
    """A line in the format with the image check: the image's hash and the words, the firmware as
    BIOS Information gave it (None: a line of before), a new backup's hash."""
    image_field = sha(image) if image is not None else "none"
    return (f"{line}; image sha256 {image_field}; manifest {manifest}; model {model}"
            + (f"; firmware {firmware}" if firmware is not None else "")
            + (f"; backup sha256 {sha(backup)}" if backup is not None else ""))


def flash_bytes(size, seed):
    """Contents that differ between boards, quickly: a repeated 4 KiB block."""
    block = hashlib.sha256(seed.encode()).digest() * 128
    return (block * (size // len(block) + 1))[:size]


def log_bytes(lines, end="\r\n"):
    return "".join(line + end for line in lines).encode("ascii")


def make_folder(root, log, files):
    """The stick as a folder: the log's bytes (None: no log) and {name: size or bytes}."""
    os.makedirs(root)
    if log is not None:
        with open(os.path.join(root, "romwright.log"), "wb") as out:
            out.write(log)
    for name, content in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content if isinstance(content, bytes) else flash_bytes(content, name))


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def mtools(*arguments):
    subprocess.run(arguments, env=MTOOLS, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def make_image(path, folder, label=None):
    """The folder's files on a FAT volume: bare (label None), or on an MBR ("dos") or GPT disk."""
    with open(path, "wb") as disk:
        disk.truncate(64 * MIB)
    target = path
    if label:
        sfdisk = shutil.which("sfdisk") or shutil.which("sfdisk", path="/usr/sbin:/sbin")
        subprocess.run([sfdisk, "--no-reread", "--no-tell-kernel", "-q", path], check=True,
                       input=f"label: {label}\nstart=2048, size=124928, type="
                             f"{'c' if label == 'dos' else 'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7'}\n",
                       text=True, capture_output=True)
        target = f"{path}@@{2048 * 512}"
    mtools("mformat", "-i", target, "-F", "-c", "1", "-T", "124928", "-h", "64", "-s", "32", "::")
    for folder_now, folders, names in os.walk(folder):
        relative = os.path.relpath(folder_now, folder)
        for name in folders:
            mtools("mmd", "-i", target, "::/" + os.path.join(relative, name).lstrip("./"))
        for name in names:
            inside = name if relative == "." else f"{relative}/{name}"
            mtools("mcopy", "-i", target, os.path.join(folder_now, name), "::/" + inside)


def run_report(*arguments):
    """(status, stdout lines, stderr) of the script run in this process."""
    lines, err = [], io.StringIO()
    with contextlib.redirect_stderr(err):
        status = report_command.main(list(arguments), out=lines.append)
    return status, lines, err.getvalue()


def table_rows(lines):
    """{board: its cells} from the table: the row's first line split on runs of two blanks."""
    rows = {}
    start = next(index for index, line in enumerate(lines) if line.startswith("board "))
    for line in lines[start + 2:]:
        if not line:
            break
        if not line.startswith(" "):
            cells = [cell for cell in line.split("  ") if cell]
            rows[cells[0]] = [cell.strip() for cell in cells[1:]]
    return rows


def checks_of(lines):
    if "Checks:" not in "\n".join(lines):
        return []
    start = next(index for index, line in enumerate(lines) if line.startswith("Checks: "))
    return [line.strip() for line in lines[start + 1:] if line.startswith("  ")]


NEW_IMAGE = flash_bytes(FLASH, "new-firmware.bin")
FIRST_BACKUP = flash_bytes(FLASH, "backups/SN-RWA-0001.bin")
# The same two runs of RWA-0001 as written with the image check.
HASHED = [with_hashes(UPDATED[0], NEW_IMAGE, backup=FIRST_BACKUP), with_hashes(UPDATED[1], NEW_IMAGE)]
HASHED_FILES = {"backups/SN-RWA-0001.bin": FIRST_BACKUP, "new-firmware.bin": NEW_IMAGE}


def manifest(image):
    """What make stick writes beside the image since the check hashes it."""
    return (f"# romwright manifest 1\n# size {len(image)}\n{hashlib.sha256(image).hexdigest()}  "
            "new-firmware.bin\n").encode("ascii")


def failure_line(time, board, status):
    """What Romdump -u writes for an update that returned to the shell."""
    return (f"2026-12-22 {time}; board {board}; image new-firmware.bin; found update failed; done updater "
            f"returned {status}; not compared; image sha256 none; manifest not checked; model not checked")


class DamagedSticks(unittest.TestCase):
    """Each stick a folder; the states the table gives and the checks under it."""

    CASES = [
        # name, log, files, {board: state}, check fragments, status
        ("every board updated", log_bytes(UPDATED),
         {"backups/SN-RWA-0001.bin": FLASH, "backups/._SN-RWA-0001.bin": 4096, "backups/.DS_Store": 10},
         {"SN-RWA-0001": "updated"}, [], 0),
        ("a day of two boards", log_bytes(DAY), BACKUPS,
         {"SN-RWA-0001": "updated", "SN-RWA-0002": "update started, not confirmed"}, [], 1),
        ("a short backup", log_bytes(UPDATED), {"backups/SN-RWA-0001.bin": 4 * MIB},
         {"SN-RWA-0001": "updated"}, ["backups\\SN-RWA-0001.bin: 4,194,304 bytes, not the flash's 8,388,608"], 1),
        ("a torn last line", log_bytes(UPDATED)[:-40], {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "update started, not confirmed"}, ["romwright.log line 2: cut short, without its line end"],
         1),
        ("a torn line the next run went on from", log_bytes(
            [DAY[0], DAY[1][:70] + DAY[2]]) + log_bytes(DAY[3:]), BACKUPS,
         {"SN-RWA-0001": "updated", "SN-RWA-0002": "update started, not confirmed"},
         ["romwright.log line 2: a line cut short", "the next run's line after it"], 1),
        ("a torn line on a line of its own", log_bytes([DAY[0], DAY[1][:90], DAY[3]]),
         {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "updated"}, ["romwright.log line 2: not whole, cut short"], 1),
        ("a lone .tmp", log_bytes(UPDATED),
         {"backups/SN-RWA-0001.bin": FLASH, "backups/SN-RWA-0003.tmp": 3 * MIB},
         {"SN-RWA-0001": "updated", "SN-RWA-0003": "not yet updated"},
         ["backups\\SN-RWA-0003.tmp: left by a backup that was cut short; no verified backup"], 1),
        ("a line edited by hand", log_bytes([DAY[0], DAY[3].replace("already updated", "all fine")]),
         {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "not yet updated"}, ['romwright.log line 2: a finding "all fine" that the check '
                                              "never writes"], 1),
        ("a line no check writes", log_bytes([DAY[0], "RWA-0001 done by hand, Tuesday", DAY[3]]),
         {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "updated"}, ["romwright.log line 2: not as the check writes it (edited by hand?)"], 1),
        ("line ends changed by an editor", log_bytes(UPDATED, end="\n"), {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "updated"}, ["romwright.log line 1: ends without CR LF",
                                      "romwright.log line 2: ends without CR LF"], 1),
        ("another format", log_bytes(UPDATED + ["2027-03-01 09:00:00; unit SN-RWA-0009; result go"]),
         {"backups/SN-RWA-0001.bin": FLASH},
         {"SN-RWA-0001": "updated"}, ["romwright.log line 3: in a format this report does not know"], 1),
        ("a backup with no line, a board with no backup", log_bytes(UPDATED),
         {"backups/SN-RWA-0002.bin": FLASH},
         {"SN-RWA-0001": "updated", "SN-RWA-0002": "backed up only"},
         ["backups\\SN-RWA-0002.bin: no line of romwright.log names board SN-RWA-0002",
          "board SN-RWA-0001: romwright.log says it was backed up, but the stick holds no backup"], 1),
        ("stops", log_bytes([
            "time unknown; board no identity; image old.bin; found nothing; done stopped, the image did "
            "not load; not compared",
            DAY[0], DAY[3],
            "2026-12-22 11:14:00; board SN-RWA-0001; image other.bin; found unknown flash; done stopped, "
            "nothing written; 9 blocks differ",
            "2026-12-22 11:15:00; board UUID-1234; image new-firmware.bin; found nothing; done ; not compared"]),
         {"backups/SN-RWA-0001.bin": FLASH},
         {"no identity": "stopped (image did not load)", "SN-RWA-0001": "stopped (unknown flash)",
          "UUID-1234": "stopped (ended before it compared)"}, [], 1),
        ("a new stick", None, {"romwright-stick.id": b"x", "romwright.sha256": manifest(NEW_IMAGE),
                               "new-firmware.bin": NEW_IMAGE}, {}, [], 0),
        ("the marker without the manifest", None, {"romwright-stick.id": b"x", "new-firmware.bin": NEW_IMAGE}, {},
         ["romwright.sha256: missing, though romwright-stick.id marks a stick that make stick made"], 1),
        # With the image check's fields.
        ("hashes that agree", log_bytes(HASHED), dict(HASHED_FILES, **{"romwright.sha256": manifest(NEW_IMAGE)}),
         {"SN-RWA-0001": "updated"}, [], 0),
        ("a backup changed since it was made", log_bytes(HASHED),
         dict(HASHED_FILES, **{"backups/SN-RWA-0001.bin": FIRST_BACKUP[:-1] + b"?"}),
         {"SN-RWA-0001": "updated"},
         [f"backups\\SN-RWA-0001.bin: its SHA-256 begins {sha(FIRST_BACKUP[:-1] + b'?')}, not "
          f"{sha(FIRST_BACKUP)} as line 1 recorded when it was made"], 1),
        ("the image replaced after the runs", log_bytes(HASHED),
         dict(HASHED_FILES, **{"new-firmware.bin": NEW_IMAGE[::-1]}), {"SN-RWA-0001": "updated"},
         [f"new-firmware.bin: its SHA-256 begins {sha(NEW_IMAGE[::-1])}, but lines 1-2 of the log"], 1),
        ("two formats in one log", log_bytes(UPDATED[:1] + HASHED[1:]), HASHED_FILES,
         {"SN-RWA-0001": "updated"},
         ["romwright.log: lines of two formats, from two versions of the stick: line 1 without the "
          "image's hash (an earlier stick's); line 2 with the image's hash"], 1),
        ("an earlier stick's log on a stick with a manifest", log_bytes(UPDATED),
         dict(HASHED_FILES, **{"romwright.sha256": manifest(NEW_IMAGE)}), {"SN-RWA-0001": "updated"},
         ["romwright.log: lines 1-2 without the image's hash (an earlier stick's), but this stick's Romdump"],
         1),
        ("the image no longer the manifest's", log_bytes(HASHED), dict(HASHED_FILES, **{
            "romwright.sha256": manifest(NEW_IMAGE), "new-firmware.bin": NEW_IMAGE[:-1] + b"!"}),
         {"SN-RWA-0001": "updated"},
         [f"new-firmware.bin: not the image romwright.sha256 names (its SHA-256 begins "
          f"{sha(NEW_IMAGE[:-1] + b'!')}, the manifest's {sha(NEW_IMAGE)})"], 1),
        ("a hashed line cut in its last fields", log_bytes([HASHED[0], HASHED[1][:-24], HASHED[1]]),
         HASHED_FILES, {"SN-RWA-0001": "updated"}, ["romwright.log line 2: not whole, cut short"], 1),
        ("the image check's stops", log_bytes([
            with_hashes("2026-12-22 11:20:00; board SN-RWA-0005; image new-firmware.bin; found nothing; done "
                        "stopped, the image is not the one the stick was made with; not compared",
                        b"damaged", manifest="differs"),
            with_hashes("2026-12-22 11:21:00; board SN-RWA-0006; image new-firmware.bin; found nothing; done "
                        "stopped, the image is not meant for this board; not compared", NEW_IMAGE,
                        model="not listed")]), {"new-firmware.bin": NEW_IMAGE},
         {"SN-RWA-0005": "stopped (image not as the stick was made)",
          "SN-RWA-0006": "stopped (image for another model)"},
         ["new-firmware.bin: its SHA-256 begins"], 1),
        # An update that returned to the shell, and the same board checked again after it.
        ("an update that failed", log_bytes(HASHED[:1] + [failure_line("11:12:00", "SN-RWA-0001", "0x80000007")]),
         HASHED_FILES, {"SN-RWA-0001": "update failed: 0x80000007"}, [], 1),
        ("a failed update checked again", log_bytes(
            [HASHED[0], failure_line("11:12:00", "SN-RWA-0001", "0x8000000A"), HASHED[1]]),
         HASHED_FILES, {"SN-RWA-0001": "updated"}, [], 0),
        ("a failure's words edited", log_bytes(
            HASHED[:1] + [failure_line("11:12:00", "SN-RWA-0001", "0x80000007").replace(
                "found update failed", "found not yet updated")]),
         HASHED_FILES, {"SN-RWA-0001": "not yet updated"},
         ['romwright.log line 2: "not yet updated" with "updater returned 0x80000007"'], 1),
    ]

    def test_each_stick_gives_its_states_and_checks(self):
        for name, log, files, states, fragments, status in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                stick = os.path.join(work, "stick")
                make_folder(stick, log, files)
                got, lines, err = run_report("--stick", stick, "--width", "200")
                self.assertEqual(err, "")
                self.assertEqual(got, status, "\n".join(lines))
                if states:
                    rows = table_rows(lines)
                    self.assertEqual({board: cells[-1] for board, cells in rows.items()}, states,
                                     "\n".join(lines))
                checks = checks_of(lines)
                for fragment in fragments:
                    self.assertTrue(any(fragment in check for check in checks),
                                    f"{fragment!r} not among the checks:\n" + "\n".join(lines))
                if not fragments:
                    self.assertEqual(checks, [], "\n".join(lines))

    def test_the_row_holds_runs_times_and_the_last_run(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            make_folder(stick, log_bytes(DAY + ["2026-12-23 08:00:00; board SN-RWA-0002; image new-firmware.bin; "
                                                "found already updated; done nothing to do; 0 blocks differ"]),
                        BACKUPS)
            status, lines, _ = run_report("--stick", stick, "--width", "200")
            self.assertEqual(status, 0, "\n".join(lines))
            # Two dates: the times keep theirs.
            self.assertEqual(table_rows(lines), {
                "SN-RWA-0001": ["2", "2026-12-22 11:11:50", "2026-12-22 11:13:00", "already updated",
                                "nothing to do", "updated"],
                "SN-RWA-0002": ["3", "2026-12-22 11:12:20", "2026-12-23 08:00:00", "already updated",
                                "nothing to do", "updated"]})
            self.assertIn("Boards: 2: 2 updated", lines)
            self.assertIn("Images: new-firmware.bin (5 runs)", lines)

    def test_a_torn_line_never_ends_the_reading(self):
        """A byte at every seventh place dropped or replaced (by 0xFF, NUL, ';', a line break): lines
        about the log, never a traceback."""
        whole = log_bytes(DAY)
        for cut in range(0, len(whole), 7):
            for damage in (b"", b"\xff", b"\x00", b";", b"\r\n"):
                runs, problems = log_grammar.read_log(whole[:cut] + damage + whole[cut + 1:])
                self.assertLessEqual(len(runs), len(DAY))
                for problem in problems:
                    self.assertTrue(problem.startswith("romwright.log line "), problem)

    def test_the_benchmarks_log_reads_whole(self):
        """make bench times the report over this log: it must be lines the report takes, not problems."""
        sys.path.insert(0, os.path.join(ROOT, "rig", "bench"))
        import report_time
        runs, problems = log_grammar.read_log(report_time.generated_log())
        self.assertEqual((len(runs), problems), (3 * report_time.BOARDS, []))
        self.assertEqual(len({run.board for run in runs}), report_time.BOARDS)
        self.assertEqual({run.found for run in runs[2::3]}, {"already updated"})

    def test_a_failed_update_has_its_total_and_is_no_image_check(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            make_folder(stick, log_bytes(HASHED[:1] + [failure_line("11:12:00", "SN-RWA-0001", "0x80000007")]),
                        HASHED_FILES)
            _, lines, _ = run_report("--stick", stick, "--width", "200")
            self.assertIn("Boards: 1: 1 update failed", lines)
            self.assertIn(f"Images: new-firmware.bin, SHA-256 {sha(NEW_IMAGE)}... (1 run; manifest: 1 matches)",
                          lines)

    def test_totals_and_the_go_without_a_later_check(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            make_folder(stick, log_bytes(DAY), BACKUPS)
            _, lines, _ = run_report("--stick", stick, "--width", "200")
            self.assertIn("Boards: 2: 1 updated; 1 update started, not confirmed", lines)
            self.assertIn("  1 of them had the go on its last check and no check since: power it on once more "
                          "with the stick in, and the check confirms the update.", lines)
            self.assertEqual(lines[-1], "Verdict: 1 board not seen updated: status 1.")


class FirmwareVersions(unittest.TestCase):
    """The firmware each check read, as Romdump -s writes it: the version column, and the versions
    seen with their boards under the totals."""

    LINES = [
        with_hashes(DAY[0], NEW_IMAGE, backup=FIRST_BACKUP, firmware='"0.58" 11/02/2026'),
        with_hashes(DAY[1], NEW_IMAGE, backup=FIRST_BACKUP, firmware='"0.58" 11/02/2026'),
        with_hashes(DAY[3], NEW_IMAGE, firmware='"0.62" 12/01/2026'),
        # What a hostile BIOS Information leaves: "; " inside the quotes, the rest escaped.
        with_hashes("2026-12-22 11:14:00; board SN-RWA-0003; image new-firmware.bin; found not yet updated; "
                    "done backed up, update may go on; 4 blocks differ", NEW_IMAGE,
                    firmware='"0.62; done x\\x22\\x1b[2J" 1\\x3b\\x202'),
        with_hashes("2026-12-22 11:15:00; board SN-RWA-0004; image new-firmware.bin; found not yet updated; "
                    "done backed up, update may go on; 4 blocks differ", NEW_IMAGE, firmware="no version no date"),
        with_hashes("2026-12-22 11:16:00; board SN-RWA-0005; image new-firmware.bin; found not yet updated; "
                    "done backed up, update may go on; 4 blocks differ", NEW_IMAGE, firmware="unknown"),
    ]

    def test_the_column_and_the_versions_seen(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            make_folder(stick, log_bytes(self.LINES), {})
            _, lines, _ = run_report("--stick", stick, "--width", "200")
            rows = table_rows(lines)
            self.assertEqual({board: cells[3] for board, cells in rows.items()}, {
                "SN-RWA-0001": "0.62 (was 0.58)", "SN-RWA-0002": "0.58", "SN-RWA-0003": "0.62; done x\\x22\\x1b[2J",
                "SN-RWA-0004": "no version", "SN-RWA-0005": "not yet updated"}, "\n".join(lines))
            start = lines.index("Firmware versions seen:") + 1
            seen = lines[start:next(at for at, line in enumerate(lines) if line.startswith("Images:"))]
            self.assertEqual(seen, [
                '  "0.58" (11/02/2026): SN-RWA-0001 (before), SN-RWA-0002',
                '  "0.62" (12/01/2026): SN-RWA-0001',
                '  "0.62; done x\\x22\\x1b[2J" (1\\x3b\\x202): SN-RWA-0003',
                "  no version (no date): SN-RWA-0004"])
            self.assertFalse(any("line" in check for check in checks_of(lines)), "\n".join(lines))
            for width in (80, 100):
                _, lines, _ = run_report("--stick", stick, "--width", str(width))
                self.assertEqual([line for line in lines if len(line) > width], [], width)

    def test_a_firmware_field_not_as_the_check_writes_it(self):
        """Raw bytes, an unclosed quote or a cut: a problem line, never a version shown."""
        for firmware in ('"0.62\x1b[2J" 11/02/2026', '"0.62 11/02/2026', '"0.62" 11/02 2026', '"0.62"'):
            with self.subTest(firmware):
                line = with_hashes(DAY[0], NEW_IMAGE, firmware=firmware)
                runs, problems = log_grammar.read_log(log_bytes([line]))
                self.assertEqual((runs, len(problems)), ([], 1), problems)
        # Cut inside the quoted version, the next run's line after it.
        runs, problems = log_grammar.read_log(log_bytes([self.LINES[0][:-46] + self.LINES[2]]))
        self.assertEqual([run.line for run in runs], [1])
        self.assertIn("a line cut short", problems[0])


class TheCheckWords(unittest.TestCase):
    def test_every_finding_and_action_the_check_writes_is_known(self):
        """The words after "found" and "done" in dump/board_check.cpp, so that a new one is not read as
        an edit."""
        with open(os.path.join(ROOT, "dump", "board_check.cpp"), encoding="utf-8") as source:
            text = source.read()
        words = set(re.findall(r'(?<![uL])"([a-z][a-z ,\'-]*)"', text))
        self.assertIn("update may go on", words)
        self.assertEqual(words - log_grammar.FINDINGS - log_grammar.ACTIONS, set())


class StickImages(unittest.TestCase):
    """The same stick as disk images: the same report, the image unchanged."""

    def test_an_image_reads_as_its_folder_and_is_never_written(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "stick")
            make_folder(folder, log_bytes(DAY), dict(BACKUPS, **{"backup.bin": FLASH}))
            _, expected, _ = run_report("--stick", folder, "--width", "120")
            for label in (None, "dos", "gpt"):
                with self.subTest(label or "bare FAT"):
                    image = os.path.join(work, f"{label}.img")
                    make_image(image, folder, label)
                    before = digest(image)
                    os.chmod(image, 0o444)
                    status, lines, err = run_report("--stick", image, "--width", "120")
                    self.assertEqual((status, err), (1, ""))
                    self.assertEqual(lines[1:], expected[1:])
                    self.assertIn("a disk image", lines[0])
                    self.assertEqual(digest(image), before)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("losetup"), "needs root and losetup")
    def test_a_whole_disk_device_reads_as_its_image(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "stick")
            make_folder(folder, log_bytes(DAY), BACKUPS)
            image = os.path.join(work, "stick.img")
            make_image(image, folder, "dos")
            before = digest(image)
            attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
            if attached.returncode != 0:
                self.skipTest(f"no loop device: {attached.stderr.strip()}")
            device = attached.stdout.strip()
            try:
                status, lines, err = run_report("--stick", device, "--width", "120")
            finally:
                subprocess.run(["losetup", "-d", device], check=True)
            _, expected, _ = run_report("--stick", image, "--width", "120")
            self.assertEqual((status, err), (1, ""))
            self.assertEqual(lines[0], f"Stick: {device} (a device, read only, its FAT volume at 1 MiB)")
            self.assertEqual(lines[1:], expected[1:])
            self.assertEqual(digest(image), before)

    def test_copy_takes_the_backups_and_the_log_off_verified(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "stick")
            files = dict(BACKUPS, **{"backup.bin": FLASH, "backups/SN-RWA-0003.tmp": 1000,
                                     "new-firmware.bin": FLASH})
            make_folder(folder, log_bytes(DAY), files)
            image = os.path.join(work, "stick.img")
            make_image(image, folder, "dos")
            os.mkdir(os.path.join(work, "kept"))
            copy = os.path.join(work, "kept", "day-1")
            status, lines, err = run_report("--stick", image, "--copy", copy)
            self.assertEqual((status, err), (1, ""))
            taken = ["backup.bin", "backups/SN-RWA-0001.bin", "backups/SN-RWA-0002.bin",
                     "backups/SN-RWA-0003.tmp", "romwright.log"]
            for name in taken:
                with open(os.path.join(folder, name), "rb") as one, open(os.path.join(copy, name), "rb") as two:
                    self.assertEqual(one.read(), two.read(), name)
            self.assertFalse(os.path.exists(os.path.join(copy, "new-firmware.bin")))
            size = 3 * FLASH + 1000 + len(log_bytes(DAY))
            self.assertEqual(lines[-2], f"Copied 5 files, {size:,} bytes, into {copy}; each verified "
                                        "against the stick (SHA-256).")
            # Never into a folder that exists.
            status, lines, err = run_report("--stick", image, "--copy", copy)
            self.assertEqual((status, lines), (2, []))
            self.assertEqual(err, f"make report: COPY={copy}: exists; give a new folder for the copy\n")


class Output(unittest.TestCase):
    def test_the_table_fits_the_width_and_the_csv_holds_its_rows(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            long_name = ("time unknown; board SN-A-SERIAL-NUMBER-OF-SIXTY-CHARACTERS-FOR-A-NAME-THAT-WRAPS; "
                         "image new-firmware.bin; found unknown flash; done backed up, stopped, nothing written; "
                         "7 blocks differ")
            # A board whose clock was reset, its image typed with the volume and in capitals.
            reset = DAY[1].replace("2026-12-22 11:12:20", "2000-01-01 00:00:09").replace(
                "new-firmware.bin", "fs1:\\NEW-FIRMWARE.BIN")
            make_folder(stick, log_bytes(DAY + [long_name]), BACKUPS)
            make_folder(os.path.join(work, "two dates"), log_bytes([DAY[0], reset] + DAY[2:]), BACKUPS)
            for folder, width in itertools.product((stick, os.path.join(work, "two dates")), (80, 100, 132)):
                _, lines, _ = run_report("--stick", folder, "--width", str(width))
                self.assertEqual([line for line in lines if len(line) > width], [], width)
            _, lines, _ = run_report("--stick", os.path.join(work, "two dates"), "--width", "80")
            self.assertIn("Runs on 2 dates, 2000-01-01 to 2026-12-22 (the time of each board's own clock):", lines)
            self.assertIn("Images: new-firmware.bin (4 runs)", lines)
            header = next(index for index, line in enumerate(lines) if line.startswith("board "))
            self.assertEqual([line[:42].split() for line in lines[header + 3:header + 7]], [
                ["SN-RWA-0001", "2", "2026-12-22", "2026-12-22"], ["11:11:50", "11:13:00"],
                ["SN-RWA-0002", "2", "2000-01-01", "2026-12-22"], ["00:00:09", "11:12:31"]])
            table = os.path.join(work, "boards.csv")
            _, lines, _ = run_report("--stick", stick, "--csv", table)
            self.assertEqual(lines[-2:], [f"Rows written to {table}.", "Verdict: 2 boards not seen updated, 1 "
                                          "check found something: status 1."])
            with open(table, newline="", encoding="utf-8") as source:
                rows = list(csv.DictReader(source))
            self.assertEqual([row["board"] for row in rows], ["SN-RWA-0001", "SN-RWA-0002",
                             "SN-A-SERIAL-NUMBER-OF-SIXTY-CHARACTERS-FOR-A-NAME-THAT-WRAPS"])
            self.assertEqual(rows[2], {"board": rows[2]["board"], "runs": "1", "first": "time unknown",
                                       "last": "time unknown", "version": "", "last finding": "unknown flash",
                                       "last action": "backed up, stopped, nothing written",
                                       "state": "stopped (unknown flash)"})


class Refusals(unittest.TestCase):
    def test_each_refusal_is_one_line_and_status_2(self):
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            make_folder(stick, log_bytes(UPDATED), {"backups/SN-RWA-0001.bin": FLASH})
            not_fat = os.path.join(work, "zeros.img")
            with open(not_fat, "wb") as out:
                out.truncate(MIB)
            cases = [
                ([], "give the stick"),
                (["--stick", os.path.join(work, "missing")], "no such file, device or folder"),
                (["--stick", not_fat], "holds no FAT volume"),
                (["--stick", "/dev/null"], "neither a disk image, a whole-disk device nor a folder"),
                (["--stick", stick, "--copy", stick], "is on the stick"),
                (["--stick", stick, "--copy", os.path.join(stick, "kept")], "is on the stick"),
                (["--stick", stick, "--csv", work], "is a folder"),
                (["--stick", stick, "--csv", os.path.join(stick, "boards.csv")], "is on the stick"),
                (["--stick", stick, "--colour"], "unrecognized arguments"),
            ]
            for arguments, fragment in cases:
                with self.subTest(arguments):
                    status, lines, err = run_report(*arguments)
                    self.assertEqual((status, lines), (2, []))
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("make report: ") and fragment in err, err)
            self.assertEqual(sorted(os.listdir(stick)), ["backups", "romwright.log"])

    def test_nothing_is_written_onto_the_stick_or_over_a_file_not_the_reports(self):
        """CSV and COPY refused on the stick image, over another file, into a missing folder; a folder
        or a volume with none of the stick's files is no stick. The image and the files stay as they
        were, byte for byte."""
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "stick")
            make_folder(folder, log_bytes(UPDATED), {"backups/SN-RWA-0001.bin": FLASH})
            image = os.path.join(work, "stick.img")
            make_image(image, folder, "dos")
            linked = os.path.join(work, "linked.img")
            os.link(image, linked)
            notes = os.path.join(work, "notes.txt")
            with open(notes, "w", encoding="ascii") as out:
                out.write("board,runs,but not the report's\n")
            other = os.path.join(work, "other")
            make_folder(other, None, {"README.md": b"# notes", "docs/guide.md": b"text"})
            empty_fat = os.path.join(work, "empty.img")
            make_image(empty_fat, other, None)
            missing = os.path.join(work, "missing")
            kept = {path: digest(path) for path in (image, notes, empty_fat)}
            cases = [
                (["--stick", image, "--csv", image], f"CSV={image}: is the stick itself, which the report never "
                                                     "writes"),
                (["--stick", image, "--csv", linked], "is the stick itself"),
                (["--stick", image, "--copy", image], f"COPY={image}: is the stick itself"),
                (["--stick", image, "--csv", notes], f"CSV={notes}: exists and is not a CSV of the report's"),
                (["--stick", image, "--csv", os.path.join(missing, "boards.csv")],
                 f"the folder {missing} does not exist"),
                (["--stick", image, "--copy", os.path.join(missing, "day-1")], f"the folder {missing} does not exist"),
                (["--stick", other], f"{other} is not a stick: it holds none of the stick's files"),
                (["--stick", work], f"{work} is not a stick: it holds none of the stick's files (romwright.log, "
                                    "backups\\, backup.bin, romwright-stick.id, romwright.sha256, Romwright.efi, "
                                    f"Romdump.efi) at its top; the stick's files are in {folder}: make report "
                                    f"STICK={folder}"),
                (["--stick", image, "--csv", os.path.join(work, "day"), "--copy", os.path.join(work, "day")],
                 "one path"),
                (["--stick", empty_fat], f"{empty_fat} is not a stick"),
            ]
            for arguments, fragment in cases:
                with self.subTest(arguments[1:]):
                    status, lines, err = run_report(*arguments)
                    self.assertEqual((status, lines), (2, []))
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertIn(fragment, err)
            self.assertEqual({path: digest(path) for path in kept}, kept)
            self.assertFalse(os.path.exists(missing))
            # A CSV of the report's own is replaced; a device takes the rows, and a full one is blamed.
            table = os.path.join(work, "boards.csv")
            for _ in range(2):
                status, lines, err = run_report("--stick", image, "--csv", table)
                self.assertEqual((status, err, lines[-2]), (0, "", f"Rows written to {table}."))
            status, lines, err = run_report("--stick", image, "--csv", "/dev/full")
            self.assertEqual((status, err), (1, ""))
            self.assertEqual(lines[-2:], ["CSV=/dev/full: cannot be written (No space left on device)",
                                          "Verdict: the CSV not written: status 1."])
            self.assertEqual(digest(image), kept[image])

    def test_a_device_with_a_mounted_partition_points_to_its_folder(self):
        mounts = ("sysfs /sys sysfs rw 0 0\n/dev/sda2 / ext4 rw 0 0\n"
                  "/dev/sdb1 /media/tech/ROMWRIGHT\\040STICK vfat rw 0 0\n")
        self.assertEqual(volume.mounted_partitions(mounts, {"sdb", "sdb1"}),
                         [("/dev/sdb1", "/media/tech/ROMWRIGHT STICK")])
        self.assertEqual(volume.mounted_partitions(mounts, {"sdc", "sdc1"}), [])

    def test_make_report_ends_on_its_verdict(self):
        """A report that ran ends on its verdict, never on make's "Error 1"; a refusal keeps status 2."""
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "the st'ick $HOME `true` (1)")
            make_folder(stick, log_bytes(DAY), BACKUPS)
            cases = [([f"STICK={stick}"], 0, "Verdict: 1 board not seen updated: status 1 (make's 0: the "
                                              "report ran)."),
                     ([f"STICK={stick}", f"CSV={os.path.join(work, 'no folder', 'a.csv')}"], 2, "make")]
            for arguments, status, last in cases:
                done = subprocess.run(["make", "--no-print-directory", "-C", ROOT, "report", *arguments],
                                      capture_output=True, text=True, env=dict(os.environ, COLUMNS="200"))
                self.assertEqual(done.returncode, status, done.stderr)
                ending = (done.stdout + done.stderr).splitlines()[-1]
                self.assertTrue(ending.startswith(last), ending)
                self.assertEqual(ending.endswith("Error 2"), status == 2, ending)
                self.assertEqual(done.stderr == "", status == 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
