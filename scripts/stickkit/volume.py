"""The stick as make report reads it: a FAT volume in a mounted folder, read without following a
link, or in a disk image or on a whole-disk device (the disk itself or its first FAT partition of an
MBR or a GPT), read through mtools; and every name or byte from it, as the report shows it, escaped.

Only regular files at the volume's top and in backups\\, each named by one path element, are read,
each no further than FILE_LIMIT. A STICK that holds none of the stick's files, and a device with a
partition mounted, are refused.
"""
import hashlib
import os
import stat
import struct
import subprocess
import threading

from stickkit import Refused
from stickkit.file_arguments import KINDS
from stickkit.layout import BACKUPS, LOG, LONE_BACKUP, MANIFEST, MARKER, SECTOR, fat_name, name_problem

CHUNK = 1 << 20
# The files that make a folder or a volume a stick: one of them at its top, or backups\.
STICK_FILES = (LOG, BACKUPS + "\\", LONE_BACKUP + ".bin", MARKER, MANIFEST, "Romwright.efi", "Romdump.efi")
# A stick's log holds a few hundred bytes a run; a file past this is not what
# the check leaves, and only this much of it is read (a backup holds 8 MiB).
FILE_LIMIT = 64 << 20
# mtools on a damaged volume must still end.
MTOOLS_SECONDS = 120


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


def unreadable(name, error):
    """The check line of a file of the stick's that a read of it failed on."""
    return f"{on_stick(name)}: cannot be read ({error.strerror or error})"
