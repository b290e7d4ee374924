#!/usr/bin/env python3
"""`make report` over sticks made to hurt it: names that climb out of COPY=, links and special
files, bytes that drive a terminal, cells a spreadsheet runs, logs too big or badly shaped,
files that cannot be read. FAT images (mkfs.fat, mtools, then edited) and folders.

Each stick goes through the report as the supervisor runs it, in a process of its own under a
time and an address-space limit, with CSV= and COPY=, and each is held to the same promises:
no traceback, exit status 0, 1 or 2, no control character but the line break on the terminal or
in the CSV, the stick unchanged (every entry's kind, bytes, link target and time), nothing written
outside COPY= and CSV=, and the time bound. Then what the case itself shows.

    python3 tests/harness/hostile_stick_test.py [HostileSticks|BigLogs]

BigLogs reads a log just past the report's limit; with ROMWRIGHT_SWEEP=full (make sweeps) a
1 GiB log of valid lines.
"""
import csv
import hashlib
import os
import re
import resource
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
REPORT = os.path.join(ROOT, "scripts", "stick_report.py")
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from stickkit import volume  # noqa: E402

MIB = 1 << 20
FLASH = 8 * MIB
ADDRESS_SPACE = 4 << 30
SECONDS = 60
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
LINE = ("2026-12-22 11:11:50; board SN-RWA-0001; image new-firmware.bin; found already updated; "
        "done nothing to do; 0 blocks differ\r\n").encode("ascii")
# Anything a terminal or a spreadsheet takes for a control: the line break alone may be printed.
CONTROL = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def flash(seed):
    return (hashlib.sha256(seed.encode()).digest() * (FLASH // 32))[:FLASH]


def run(*arguments):
    subprocess.run(arguments, env=MTOOLS, check=True, stdin=subprocess.DEVNULL, capture_output=True)


def fat_image(path, files, size_mib=32):
    """A FAT volume made by mkfs.fat holding {name: bytes} (folders made on the way)."""
    run(shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin"), "-C", path,
        str(size_mib * 1024))
    made = set()
    for name, content in files.items():
        folder = name.rpartition("/")[0]
        if folder and folder not in made:
            run("mmd", "-i", path, "::/" + folder)
            made.add(folder)
        source = path + ".file"
        with open(source, "wb") as out:
            out.write(content)
        run("mcopy", "-i", path, source, "::/" + name)
        os.remove(source)


def edit(path, old, new):
    """Every occurrence of a long name's text changed in place, as UCS-2 (the checksum covers the
    short name alone, so the volume stays whole): what a hex editor makes of a stick."""
    with open(path, "r+b") as disk:
        data = disk.read()
        old_units, new_units = old.encode("utf-16-le"), new.encode("utf-16-le")
        assert len(old_units) == len(new_units) and old_units in data, old
        disk.seek(0)
        disk.write(data.replace(old_units, new_units))


def break_cluster(path, short_name):
    """The 8.3 entry's first cluster pointed past the volume: mtools cannot read what it holds."""
    with open(path, "r+b") as disk:
        data = bytearray(disk.read())
        at = data.find(short_name)
        assert at >= 0, short_name
        struct.pack_into("<H", data, at + 26, 0xFFF0)
        disk.seek(0)
        disk.write(data)


def folder(root, files):
    """A mounted-folder stick: {name: bytes, or a callable that makes the entry at its path}."""
    os.makedirs(os.path.join(root, "backups"))
    for name, content in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if callable(content):
            content(path)
        else:
            with open(path, "wb") as out:
                out.write(content)


def symlink_to(target):
    return lambda path: os.symlink(target, path)


def snapshot(top, leave_out=(), folder_times=True):
    """Every entry under top (itself a file, or a folder): its kind, bytes, link target and times
    (a folder's only with folder_times)."""
    entries = {}
    for folder_now, folders, names in os.walk(top):
        for name in folders + names:
            path = os.path.join(folder_now, name)
            if any(path == left or path.startswith(left + os.sep) for left in leave_out):
                continue
            info = os.lstat(path)
            kind = stat.S_IFMT(info.st_mode)
            entry = [kind, info.st_mtime_ns if folder_times or not stat.S_ISDIR(info.st_mode) else 0, info.st_size]
            if stat.S_ISLNK(info.st_mode):
                entry.append(os.readlink(path))
            elif stat.S_ISREG(info.st_mode):
                entry.append(file_digest(path))
            entries[os.path.relpath(path, top)] = entry
        folders[:] = [name for name in folders if not os.path.islink(os.path.join(folder_now, name))]
    if os.path.isfile(top):
        entries["."] = [os.stat(top).st_mtime_ns, file_digest(top)]
    return entries


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(MIB), b""):
            digest.update(piece)
    return digest.hexdigest()


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


class Promises(unittest.TestCase):
    def report(self, work, stick, seconds=SECONDS):
        """The report over stick with CSV= and COPY= in work, held to every promise: (status,
        stdout, the CSV's rows or None)."""
        table, copy = os.path.join(work, "boards.csv"), os.path.join(work, "kept", "day-1")
        os.makedirs(os.path.dirname(copy))
        # The copy's folder is made in kept/, whose time changes.
        before, work_before = snapshot(stick), snapshot(work, leave_out=(stick,), folder_times=False)
        started = time.monotonic()
        done = subprocess.run([sys.executable, REPORT, "--stick", stick, "--csv", table, "--copy", copy,
                               "--width", "100"], capture_output=True, timeout=seconds * 2,
                              preexec_fn=limited, stdin=subprocess.DEVNULL)
        took = time.monotonic() - started
        out, err = done.stdout.decode("utf-8"), done.stderr.decode("utf-8")
        said = out + err
        self.assertLess(took, seconds, said)
        self.assertIn(done.returncode, (0, 1, 2), said)
        self.assertNotIn("Traceback", said)
        self.assertIsNone(CONTROL.search(said), repr(said))
        self.assertEqual(snapshot(stick), before, "the stick changed")
        self.assertEqual(snapshot(work, leave_out=(stick, table, copy), folder_times=False), work_before,
                         "written outside COPY= and CSV=:\n" + said)
        rows = None
        if os.path.exists(table):
            with open(table, encoding="utf-8", newline="") as source:
                text = source.read()
            self.assertIsNone(CONTROL.search(text), repr(text))
            rows = list(csv.DictReader(text.splitlines()))
        return done.returncode, out + err, rows


def hostile_names(work):
    """A FAT stick whose long names hold paths, a drive, a pattern, a line break and controls."""
    image = os.path.join(work, "names.img")
    fat_image(image, {"romwright.log": LINE, "backups/SN-RWA-0001.bin": flash("1"),
                      "backups/##..##..##planted.txt": b"planted", "QQ..QQplanted-root.bin": b"planted",
                      "backups/CW-drive.bin": b"x", "backups/SN-RWA-0002.bin": flash("2"),
                      "backups/EE]0;pwned.bin": b"title"})
    edit(image, "##", "//")
    edit(image, "QQ", "\\\\")
    edit(image, "CW-", "C:-")
    edit(image, "EE", "\x1b\n")
    return image


def unreadable_files(work):
    """A FAT stick where one backup, the image the manifest names and a folder cannot be read."""
    image = os.path.join(work, "unreadable.img")
    new = flash("new")
    manifest = f"# romwright manifest 1\n# size {FLASH}\n{hashlib.sha256(new).hexdigest()}  new.bin\n"
    fat_image(image, {"romwright.log": LINE, "romwright.sha256": manifest.encode(), "new.bin": new,
                      "backups/SN-RWA-0001.bin": flash("1"), "backups/SN-BAD.bin": flash("bad"),
                      "other/x.bin": b"x"}, size_mib=64)
    for short in (b"SN-BAD  BIN", b"NEW     BIN"):
        break_cluster(image, short)
    return image


def unreadable_backups(work):
    image = os.path.join(work, "nobackups.img")
    fat_image(image, {"romwright.log": LINE, "backups/SN-RWA-0001.bin": flash("1")})
    break_cluster(image, b"BACKUPS    ")
    return image


def linked_folder(work):
    """Links out of the stick, to devices that never end, FIFOs and sockets where files belong."""
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "secret.bin"), "wb") as out:
        out.write(b"secret" * 1000)
    stick = os.path.join(work, "stick")

    def fifo(path):
        os.mkfifo(path)

    def sock(path):
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        listener.close()

    folder(stick, {"romwright.log": symlink_to("/dev/zero"), "romwright.sha256": fifo,
                   "backups/SN-RWA-0001.bin": symlink_to("/dev/zero"), "backups/SN-RWA-0002.bin": fifo,
                   "backups/SN-RWA-0003.bin": symlink_to(os.path.join(outside, "secret.bin")),
                   "backups/SN-RWA-0004.bin": sock, "backups/SN-RWA-0005.bin": flash("5"),
                   "backup.bin": symlink_to("/dev/urandom"), "backups/..\\..\\planted.bin": b"planted"})
    return stick


def linked_backups(work):
    """The backups folder itself a link to a folder off the stick."""
    outside = os.path.join(work, "elsewhere")
    os.makedirs(outside)
    with open(os.path.join(outside, "SN-RWA-0001.bin"), "wb") as out:
        out.write(flash("1"))
    stick = os.path.join(work, "stick")
    folder(stick, {"romwright.log": LINE})
    os.rmdir(os.path.join(stick, "backups"))
    os.symlink(outside, os.path.join(stick, "backups"))
    return stick


def terminal_folder(work):
    """Bytes for the terminal in the log, in a backup's name and in the manifest's names."""
    stick = os.path.join(work, "stick")
    log = b"".join([
        LINE.replace(b"new-firmware.bin", b"\x1b]0;owned\x07new.bin"),
        b"\x1b[2J\x1b[H2026-12-22 11:12:00; board SN-RWA-0001\r\n",
        b"hidden\rshown \x9b31m\x00\x85 NEL\r\n",
        LINE.replace(b"new-firmware.bin", b"fs0:\\x5cnew\\x1b[1m.bin")])
    manifest = ("# romwright manifest 1\n" + "0" * 64 + "  \x1b]0;image\x07.bin\n").encode("latin-1")
    folder(stick, {"romwright.log": log, "romwright.sha256": manifest,
                   "backups/SN-\x1b[31mRED\u009b\u202e.bin": flash("red"),
                   "backups/SN-RWA-0001.bin": flash("1"), "backups/SN-\u00dcber-\u0130.bin": flash("u")})
    return stick


def formula_folder(work):
    stick = os.path.join(work, "stick")
    folder(stick, {"backups/=HYPERLINK(CHAR(104),\"y\").bin": flash("a"), "backups/+cmd|' c'!A1.bin": flash("b"),
                   "backups/-2+3.bin": flash("c"), "backups/@SUM(A1).bin": flash("d"),
                   "backups/-x.bin": flash("e")})
    return stick


def log_folder(content):
    def make(work):
        stick = os.path.join(work, "stick")
        folder(stick, {"romwright.log": content})
        return stick
    return make


def starts_then_lines():
    """1 MiB of line starts on short lines, then lines of line starts, then one line of 8 MiB."""
    starts = b"time unknown; board " * 200
    return (b"time unknown; board \r\n" * 40000 + (starts + b"\r\n") * 200 + b"2026-12-22 " * (8 * MIB // 11)
            + b"\r\n" + LINE)


class HostileSticks(Promises):
    # name, the stick's maker, statuses, fragments of the output, of the CSV's cells
    CASES = [
        ("names that are paths, a drive, a line break, controls", hostile_names, (1,),
         ["planted.txt: a name that holds a / or \\ (a path, not a name): not read",
          "backups\\C:-drive.bin: a name that holds a : (a drive or a stream): not read",
          "a name that holds control characters: not read", "planted-root.bin: a name that holds a / or \\",
          "Copied 3 files"], []),
        ("links out of the stick, devices, FIFOs, a socket", linked_folder, (1,),
         ["romwright.log: a symbolic link to /dev/zero, not a file: not read",
          "romwright.sha256: a named pipe, not a file: not read",
          "backups\\SN-RWA-0001.bin: a symbolic link to /dev/zero", "backups\\SN-RWA-0002.bin: a named pipe",
          "secret.bin, not a file: not read", "backups\\SN-RWA-0004.bin: a socket",
          "backup.bin: a symbolic link to /dev/urandom",
          "backups\\..\\..\\planted.bin: a name that holds a / or \\ (a path, not a name): not read",
          "Copied 1 file, 8,388,608 bytes"], []),
        ("the backups folder a link off the stick", linked_backups, (1,),
         ["backups: a symbolic link to", "Copied 1 file,"], []),
        ("bytes that drive a terminal", terminal_folder, (1,),
         ["image \\x1b]0;owned\\x07n...", "\\x1b[2J\\x1b[H2026-12-22", "hidden\\x0dshown \\x9b31m\\x00\\x85 NEL",
          "Images: new\\x1b[1m.bin (1 run)", "names \\x1b]0;image\\x07.bin, which is not on the stick",
          "backups\\SN-\\x1b[31mRED\\u009b\\u202e.bin: a name that holds control characters"],
         ["SN-\\u00dcber-\\u0130"]),
        ("cells a spreadsheet would run", formula_folder, (1,), [],
         ["'=HYPERLINK(CHAR(104),\"y\")", "'+cmd|' c'!A1", "'-2+3", "'@SUM(A1)", "'-x"]),
        ("line starts, lines of them, a line of 8 MiB", log_folder(starts_then_lines()), (1,),
         ["romwright.log: 40,101 more lines found something, not shown"], []),
        ("a log of NUL bytes without a line break", log_folder(bytes(20 * MIB)), (1,),
         ["romwright.log line 1: longer than any line the check writes"], []),
        ("one backup, the manifest's image and a folder unreadable", unreadable_files, (1,),
         ["backups\\SN-BAD.bin: cannot be read (mcopy cannot read backups/SN-BAD.bin",
          "new.bin: cannot be read (mcopy cannot read new.bin", "romwright.sha256 names it",
          "COPY: backups\\SN-BAD.bin not copied", "Copied 2 files"], []),
        ("the backups folder unreadable", unreadable_backups, (1,),
         ["backups: cannot be read (", "Copied 1 file,"], []),
    ]

    def test_each_hostile_stick_keeps_every_promise(self):
        for name, make, statuses, fragments, cells in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                status, said, rows = self.report(work, make(work))
                self.assertIn(status, statuses, said)
                for fragment in fragments:
                    self.assertIn(fragment, said.replace("\n    ", " "))
                board_cells = [row["board"] for row in rows or []]
                for cell in cells:
                    self.assertIn(cell, board_cells, said)
                if name == "the backups folder unreadable":
                    self.assertNotIn("holds no backup", said)


class BigLogs(Promises):
    def test_a_log_past_the_limit_is_a_check_and_the_report_still_comes(self):
        full = os.environ.get("ROMWRIGHT_SWEEP") == "full"
        size = (1 << 30) if full else volume.FILE_LIMIT + MIB
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick")
            folder(stick, {"backups/SN-RWA-0001.bin": flash("1")})
            block = LINE * (MIB // len(LINE))
            with open(os.path.join(stick, "romwright.log"), "wb") as out:
                for _ in range(size // len(block) + 1):
                    out.write(block)
            status, said, rows = self.report(work, stick, seconds=120)
            self.assertEqual(status, 1, said)
            self.assertIn("romwright.log: more than 64 MiB", said)
            self.assertEqual([row["board"] for row in rows], ["SN-RWA-0001"])
            self.assertIn("romwright.log not copied: more than 64 MiB; not read", said)
            print(f"a log of {os.path.getsize(os.path.join(stick, 'romwright.log')):,} bytes read as the report "
                  "allows", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
