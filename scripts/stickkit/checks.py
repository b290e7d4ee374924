"""The checks make report makes of a stick's files: each backup against its board's lines, the log's
formats, each image against the runs that used it and against the manifest, the manifest sealed in
Romdump.efi, and with a certificate the utilities' signatures. Each returns its check lines.
"""
import os
import re
import tempfile

import signing
from stickkit import seal
from stickkit.boards import LineSet, lines_of
from stickkit.layout import FLASH_SIZE, LOG, MANIFEST, UTILITIES, fat_name
from stickkit.log_grammar import NO_IDENTITY
from stickkit.volume import hash_file, on_stick, pieces, read_file, shown, unreadable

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
            found.append(unreadable(name, error))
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


def read_seal(stick, by_lower):
    """(the manifest sealed in the stick's Romdump.efi or None, what was checked, problems)."""
    name = by_lower.get(fat_name("Romdump.efi"))
    if name is None:
        return None, [], []
    try:
        carried = seal.carried_manifest(read_file(stick, name), on_stick(name))
    except seal.NoSection:
        return None, [], []
    except seal.SealError as error:
        return None, [], [f"{error}: every check on this stick will stop; make the stick again"]
    except OSError as error:
        return None, [], [unreadable(name, error)]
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
                problems.append(unreadable(name, error))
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
