"""make report's COPY=: the backups and the log copied off the stick into a new folder, each copy
read back and verified against the file on the stick.
"""
import os

from stickkit.layout import BACKUPS, LOG, LONE_BACKUP, fat_name
from stickkit.volume import FolderStick, hash_file, on_stick, pieces, shown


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
