#!/usr/bin/env python3
"""End-to-end scenarios of the backup utility Romdump on the emulated board.

dump-returning (one boot): every Romdump run there is, in a row: no flash
    driver yet, help, a backup into new folders, an existing file refused,
    compares with an equal image, one block, many blocks and the top block
    only, a backup to a full volume (fs1:, a 2 MiB disk), a backup and a
    compare in French, then a backup whose flash read fails and a compare
    whose first read fails. After the boot the disks are read back: each
    backup equals the flash byte for byte, the top block included; the
    existing file is as it was; the failed backups left no file.
dump-round-trip (two boots): the demo's flash and image. Boot 1 compares
    (the map must be the demo's block map of the update that follows), backs
    up, and updates. Boot 2 puts the backup back with `Romwright backup.bin`:
    the flash then equals the backup outside the top block. The harness builds
    each boot's disk afresh, so the backup.bin of boot 1 is copied from its
    disk onto boot 2's.

    python3 tests/e2e/dump_scenarios.py --build build --configuration ia32-uefi --scenario dump-returning
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "rig", "board"))

import scenarios  # noqa: E402
from harness import catalogue, disks, flash_file  # noqa: E402
from harness.images import change_blocks, current_firmware  # noqa: E402
from harness.session import CONFIGURATIONS, LoadDriver, Run, SetLanguage, run_session  # noqa: E402
from rehearsal import plan, report  # noqa: E402

EFI_SUCCESS = 0
EFI_WARN_STALE_DATA = 5
EFI_INVALID_PARAMETER = 0x80000002
EFI_DEVICE_ERROR = 0x80000007
EFI_VOLUME_FULL = 0x8000000B
EFI_ACCESS_DENIED = 0x8000000F

BLOCK = flash_file.BLOCK_SIZE
TOP = flash_file.TOP_BLOCK
BASE = 0xFF800000
DUMP = r"fs0:\Romdump.efi"

# What the format engine's %r prints for the statuses met here.
STATUS_TEXT = {EFI_DEVICE_ERROR: "Device Error", EFI_VOLUME_FULL: "Volume Full"}

# The typical timings the report states, per 4 KiB, in milliseconds.
READ_MS, ERASE_MS, PROGRAM_MS = 1, 45, 6


def dump_texts(build, arch):
    """Romdump's texts in English and French (the table's, by name), and its image."""
    image = os.path.join(build, "Romdump.efi" if arch == "ia32" else "Romdump-x64.efi")
    return (catalogue.Texts("en-US", catalogue.ROMDUMP), catalogue.Texts("fr-FR", catalogue.ROMDUMP),
            image)


def dots(blocks, interrupted=False):
    """A dot per 16 blocks read, 64 to a line; a failure ends the line it interrupts."""
    text = ""
    for done in range(1, blocks + 1):
        if done % 16 == 0:
            text += "."
        if done % 1024 == 0:
            text += catalogue.BREAK
    if interrupted and blocks % 1024 >= 16:
        text += catalogue.BREAK
    return text


ALL_DOTS = dots(flash_file.BLOCK_COUNT)


def backup_text(texts, path):
    return (texts.banner() + texts("DUMP_READING_FLASH") + ALL_DOTS + texts("DUMP_WRITING_FILE", path) +
            texts("DUMP_BACKUP_VERIFIED", path))


def address_ranges(blocks):
    """Runs of updatable blocks as 'FF840000-FF84BFFF', in order."""
    runs = []
    for index in sorted(b for b in blocks if b != TOP):
        if runs and runs[-1][1] == index - 1:
            runs[-1][1] = index
        else:
            runs.append([index, index])
    return [f"{BASE + a * BLOCK:08X}-{BASE + (b + 1) * BLOCK - 1:08X}" for a, b in runs]


def compare_report(texts, changed):
    """What `Romdump -c` prints after its dots, for an image differing in changed."""
    updatable = [b for b in changed if b != TOP]
    if updatable:
        ranges = address_ranges(updatable)
        lines = "".join("".join("  " + r for r in ranges[i:i + 4]) + catalogue.BREAK
                        for i in range(0, len(ranges), 4))
        count = len(updatable)
        milliseconds = (TOP + count) * READ_MS + count * (ERASE_MS + PROGRAM_MS)
        text = (texts("DUMP_DIFFERING_BLOCKS") + lines + texts("DUMP_BLOCK_COUNT", count) +
                texts("DUMP_UPDATE_TIME", milliseconds // 1000, milliseconds % 1000) +
                texts("DUMP_UPDATE_TIMINGS", READ_MS, ERASE_MS, PROGRAM_MS))
    else:
        text = texts("DUMP_NOTHING_DIFFERS")
    return text + texts("DUMP_TOP_BLOCK_DIFFERS" if TOP in changed else "DUMP_TOP_BLOCK_EQUAL")


def image_hash(texts, image):
    """The hash line `Romdump -c` prints after loading the image (hashlib's, as the oracle)."""
    return texts("DUMP_IMAGE_HASH", hashlib.sha256(image).hexdigest())


def compare_text(texts, path, image, changed):
    return texts.banner() + texts("READING_FILE", path) + image_hash(texts, image) + \
        texts("DUMP_COMPARING") + ALL_DOTS + compare_report(texts, changed)


def read_failure_text(texts, prefix, failing_block):
    return prefix + dots(failing_block, True) + texts(
        "DUMP_FLASH_READ_FAILED", BASE + failing_block * BLOCK, STATUS_TEXT[EFI_DEVICE_ERROR])


# ------------------------------------------------------------- scenarios --

ONE = [0x123]
MANY = [0, 1, 2, 3, 64, 65, 500, 777, 0x2FF, 0x300, 0x37F, 1024, 1500, 2000, 2045, 2046, TOP]
FAILING_BLOCK = 999


def dump_returning_piece(configuration, build, workdir):
    """Every Romdump run that returns, on a board of its own (its files, a full fs1:)."""
    arch, _ = CONFIGURATIONS[configuration]
    en, fr, program = dump_texts(build, arch)
    part = current_firmware()
    keep = b"not a backup, and it stays\r\n" * 100
    images = {"equal": [], "one": ONE, "many": MANY, "top": [TOP]}
    files = {"Romdump.efi": program, "keep.bin": keep}
    files.update({f"dump/{name}.bin": change_blocks(part, changed)
                  for name, changed in images.items()})
    image = {name: files[f"dump/{name}.bin"] for name in images}
    path = {name: rf"fs0:\dump\{name}.bin" for name in images}
    full = os.path.join(workdir, "small.img")
    os.makedirs(workdir, exist_ok=True)
    disks.blank_volume(full, 2)

    def run(label, *arguments):
        return Run(label, list(arguments), program=DUMP)

    cases = [  # label, arguments, expected console text, status, flash reads
        ("help", ["-h"], en.usage(), EFI_INVALID_PARAMETER, 0),
        ("backup", [r"fs0:\backups\board\flash.bin"],
         backup_text(en, r"fs0:\backups\board\flash.bin"), EFI_SUCCESS, 2048),
        ("existing", [r"fs0:\keep.bin"], en.banner() + en("DUMP_FILE_EXISTS", r"fs0:\keep.bin"),
         EFI_ACCESS_DENIED, 0),
        *[(f"compare-{name}", ["-c", path[name]], compare_text(en, path[name], image[name], changed),
           EFI_WARN_STALE_DATA if [b for b in changed if b != TOP] else EFI_SUCCESS, 2048)
          for name, changed in images.items()],
        ("full-volume", [r"fs1:\backup.bin"],
         en.banner() + en("DUMP_READING_FLASH") + ALL_DOTS + en("DUMP_WRITING_FILE", r"fs1:\backup.bin") +
         en("DUMP_WRITE_FAILED", r"fs1:\backup.bin", STATUS_TEXT[EFI_VOLUME_FULL]) +
         en("DUMP_PARTIAL_DELETED", r"fs1:\backup.bin"), EFI_VOLUME_FULL, 2048),
    ]
    french = [
        ("fr-backup", [r"fs0:\fr.bin"], backup_text(fr, r"fs0:\fr.bin"), EFI_SUCCESS, 2048),
        ("fr-compare-one", ["-c", path["one"]], compare_text(fr, path["one"], image["one"], ONE),
         EFI_WARN_STALE_DATA, 2048),
    ]
    reads_before = sum(case[4] for case in cases + french)
    failing = [
        ("failing-backup", [r"fs0:\failed.bin"],
         read_failure_text(en, en.banner() + en("DUMP_READING_FLASH"), FAILING_BLOCK), EFI_DEVICE_ERROR,
         FAILING_BLOCK + 1),
        ("failing-compare", ["-c", path["one"]],
         read_failure_text(en, en.banner() + en("READING_FILE", path["one"]) + image_hash(en, image["one"])
                           + en("DUMP_COMPARING"), 0),
         EFI_DEVICE_ERROR, 1),
    ]
    # Reads are counted from 1 at the piece's start (the boot's, or its
    # segment's): the failing backup's block 999, then the compare's first block.
    setup = flash_file.BoardSetup(faults={"read": flash_file.Fault(
        reads_before + FAILING_BLOCK + 1, EFI_DEVICE_ERROR, count=2)})
    steps = [*[run(label, *arguments) for label, arguments, _, _, _ in cases],
             SetLanguage("fr-FR"),
             *[run(label, *arguments) for label, arguments, _, _, _ in french],
             SetLanguage("en-US"),
             *[run(label, *arguments) for label, arguments, _, _, _ in failing]]
    return scenarios.Piece("dump-returning", steps, part, lambda session: check_dump_returning(
        session, en, cases + french + failing, part, keep, full), setup=setup, files=files,
        before_driver=[run("no-driver", "-h")], drives=[full])


def check_dump_returning(session, en, runs, part, keep, full):
    checks = scenarios.Checks(session)
    checks.run("no-driver", en("SPI_NOT_FOUND"), EFI_DEVICE_ERROR)
    for label, _, text, status, _ in runs:
        checks.run(label, text, status)

    reads = sum(case[4] for case in runs)
    checks.counters("read", calls=reads, failed=2, refused=0,
                    top_block_touches=sum(1 for case in runs if case[4] == 2048))
    for operation in ("write", "erase"):
        checks.counters(operation, calls=0, top_block_touches=0)
    checks.equal(session.part_after, part, "flash contents")
    disk = os.path.join(session.workdir, "disk.img")
    checks.equal(disks.copy_out(disk, "backups/board/flash.bin"), part,
                 "the backup (the whole flash, top block included)")
    checks.equal(disks.copy_out(disk, "fr.bin"), part, "the French run's backup")
    checks.equal(disks.copy_out(disk, "keep.bin"), keep, "the existing file")
    checks.equal(disks.copy_out(disk, "failed.bin"), None, "a file after the failing read")
    checks.equal(disks.copy_out(full, "backup.bin"), None, "backup.bin on the full volume")
    return checks


def scenario_dump_round_trip(configuration, build, workdir):
    arch, _ = CONFIGURATIONS[configuration]
    en, _, program = dump_texts(build, arch)
    updater_en, _ = scenarios.english_and_french(build, arch)
    part = current_firmware()
    image = change_blocks(part, plan.DEMO_CHANGES)
    image_path, backup_path = r"fs0:\firmware-0.62.bin", r"fs0:\backup.bin"
    files = {"Romdump.efi": program, "firmware-0.62.bin": image}
    changed = sorted(b for b in plan.DEMO_CHANGES if b != TOP)

    steps = [LoadDriver(), Run("compare", ["-c", image_path], program=DUMP),
             Run("backup", [backup_path], program=DUMP), Run("update", [image_path])]
    first = run_session(configuration, build, workdir, steps, part, files=files)
    for name in ("serial.txt", "console.txt"):
        if os.path.exists(os.path.join(workdir, name)):
            os.replace(os.path.join(workdir, name), os.path.join(workdir, "update-" + name))
    first_checks = scenarios.Checks(first)
    first_checks.run("compare", compare_text(en, image_path, image, plan.DEMO_CHANGES), EFI_WARN_STALE_DATA)
    first_checks.run("backup", backup_text(en, backup_path), EFI_SUCCESS)
    first_checks.run("update", scenarios.reading(updater_en, image_path) +
                     scenarios.updated(updater_en, len(changed)), None)
    backup = disks.copy_out(os.path.join(workdir, "disk.img"), "backup.bin")
    first_checks.equal(backup, part, "the backup (the whole flash before the update)")
    # The demo's map of this update: its rewritten blocks ('#') as the compare's ranges.
    rehearsal = type("Rehearsal", (), {"image": image, "comparable": True})
    rows = report.block_map(rehearsal, first.report, first.part_after)
    rewritten = [row_index * plan.ROW + column
                 for row_index, row in enumerate(rows)
                 for column, cell in enumerate(row.split()[-1]) if cell == "#"]
    compare = first.runs.get("compare")
    shown = [word for line in (compare.serial if compare else "").splitlines()
             if line.startswith("  FF") for word in line.split()]
    first_checks.equal(shown, address_ranges(rewritten), "the compare's map against the demo's")

    steps = [LoadDriver(), Run("restore", [backup_path])]
    second = run_session(configuration, build, workdir, steps, None,
                         files={"Romdump.efi": program, "backup.bin": backup or b""})
    checks = scenarios.Checks(second)
    checks.failures = [f"boot 1: {failure}" for failure in first_checks.failures]
    checks.run("restore", scenarios.reading(updater_en, backup_path) +
               scenarios.updated(updater_en, len(changed)), None)
    checks.flash_equals_image_outside_top(part)
    checks.equal(second.part_after, part, "the flash after the restore (the top block never changed)")
    checks.equal(sorted(second.report.written_blocks), changed, "blocks the restore rewrote")
    checks.untouched_top_block()
    return second, checks


SCENARIOS = {
    "dump-returning": scenarios.run_piece(dump_returning_piece),
    "dump-round-trip": scenario_dump_round_trip,
}

if __name__ == "__main__":
    sys.exit(scenarios.main(SCENARIOS, __doc__))
