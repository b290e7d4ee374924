"""What the demo prints around the board's console: the header, the block map, the report."""
import os
import sys

from harness import efi_status, flash_file, machine, secure_boot
from harness.images import block
from harness.session import serial_form

from rehearsal.plan import (BACKUP_RUN, BASE, BLOCKS, CHECK_GO, CONFIRM_RUN, RECORD_RUN, ROW, RUN, TOP,
                            UNSIGNED_NAME)
from rehearsal.verdict import NO_MANIFEST, differing_blocks, stopped_before_backup, unsigned_refusal
from rehearsal.words import count, ordinal, ranges, seconds, shown

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from stickkit import log_grammar  # noqa: E402


def block_map(rehearsal, report, after, torn=None):
    """One character per block: # rewritten, . untouched, T top block, ! differs from the image,
    ~ torn by a power cut."""
    image = rehearsal.image if rehearsal.comparable else None
    rows = []
    for start in range(0, BLOCKS, ROW):
        cells = []
        for index in range(start, start + ROW):
            if index == TOP:
                cells.append("T")
            elif index == torn:
                cells.append("~")
            elif image is not None and block(after, index) != block(image, index):
                cells.append("!")
            elif index in report.written_blocks or index in report.erased_blocks:
                cells.append("#")
            else:
                cells.append(".")
        rows.append(f"  {BASE + start * flash_file.BLOCK_SIZE:08X}  {''.join(cells)}")
    return rows


SHELL_WAYS = {
    "uefi": "the UEFI-shell way (EFI_SHELL_PARAMETERS_PROTOCOL, EFI_SHELL_PROTOCOL)",
    "legacy": "the older EFI shell's way (LegacyShellInterface, LegacyShellEnvironment)",
}


def board_conditions(setup):
    """What the board does unlike a healthy part, in words; empty when nothing."""
    said = ["write-protected (erases and writes report success, change nothing)"] \
        if setup.write_protected else []
    for operation, fault in sorted(setup.faults.items()):
        said.append(f"the {ordinal(fault.fail_at)} {operation} fails with "
                    f"{efi_status.describe(fault.status)}")
    if setup.power_cut is not None:
        cut = setup.power_cut
        said.append(f"the power fails during the {ordinal(cut.at_call)} {cut.operation}"
                    + ("" if cut.operation == "read" else
                       f", {cut.torn_bytes} of its {flash_file.BLOCK_SIZE} bytes done"))
    return "; ".join(said)


def print_header(rehearsal):
    timing = rehearsal.setup.timing
    fast = rehearsal.setup.stall_percent == 0
    print("Romwright on the emulated board: IA32 OVMF in QEMU, SPI flash in a host file")
    lines = [
        ("cpu", f"QEMU's {rehearsal.cpu or machine.FIRMWARE['ia32']['cpu']}"
                + ("" if rehearsal.cpu else ", a Pentium-class core without CMOV")),
        ("flash", rehearsal.flash_origin),
        ("image", f"{rehearsal.image_origin} ({len(rehearsal.image)} bytes) as {rehearsal.image_path}"),
        ("shell", f"the stand-in starts the utility {SHELL_WAYS[rehearsal.shell_kind]}"),
        ("language", f"PlatformLang {rehearsal.language}" if rehearsal.language
         else 'PlatformLang as the firmware keeps it ("en")'),
    ]
    if rehearsal.backup:
        lines.append(("backup", f"Romdump.efi -s {rehearsal.image_path} first (backs the board up); "
                      "the update only on its go"))
    lines.append(("identity", rehearsal.identity[1].removeprefix("type=1,").replace("serial=", "serial number ")
                  .replace("uuid=", "UUID ").replace(",", ", ") if rehearsal.identity
                  else "no serial number or UUID (SMBIOS System Information)"))
    product, baseboard = rehearsal.model_names
    lines.append(("model", f"{product or 'no product name'} (SMBIOS type 1), "
                           f"{baseboard or 'no baseboard product'} (type 2)"))
    version, date = rehearsal.firmware_names
    # ascii(): whatever the strings hold, the terminal gets them escaped.
    lines.append(("firmware", (f"version {ascii(version)}" if version else "no version")
                  + (f", released {ascii(date)}" if date else ", no release date")
                  + " (SMBIOS BIOS Information, type 0)"))
    manifest = rehearsal.stick_files.get("romwright.sha256")
    if len(rehearsal.stick_images) > 1:
        lines.append(("stick", "two images with make stick's manifest: " + "; ".join(
            f"{name} for {', '.join(boards)}" for name, boards in rehearsal.stick_images)
            + ("; the board meets " + rehearsal.checked_first + " first" if rehearsal.checked_first else "")))
    elif manifest is not None:
        listed = [line[len("# board "):] for line in manifest.decode("ascii").splitlines()
                  if line.startswith("# board ")]
        lines.append(("stick", "the image with make stick's manifest"
                      + (" for " + "; ".join(listed) if listed else ", no board listed")
                      + ("; then one byte of the image flipped" if rehearsal.damaged_image else "")))
    elif rehearsal.stick_files:
        lines.append(("stick", "make stick's marker beside the image, its manifest lost"))
    elif rehearsal.backup:
        lines.append(("stick", f"the image alone: {NO_MANIFEST}, so the check cannot check the image"))
    if rehearsal.confirm:
        lines.append(("confirm", "after the update the board boots once more and the check runs again"))
    if rehearsal.secure_boot:
        lines.append(("secure boot", "enforcing; db holds the build's test key "
                      f"({shown(secure_boot.certificate('ia32', rehearsal.build))})"))
        lines.append(("", "the stand-in shell, flash driver and utilities are signed with it; "
                      f"{UNSIGNED_NAME} is not"))
    conditions = board_conditions(rehearsal.setup)
    if conditions:
        lines.append(("board", conditions))
    lines.append(("flash timing", f"4 KiB read {timing['read'] / 1000:g} ms, erase {timing['erase'] / 1000:g} "
                  f"ms, program {timing['write'] / 1000:g} ms{' (modelled only)' if fast else ''}"))
    lines.append(("work folder", shown(rehearsal.workdir)))
    for label, text in lines:
        print(f"  {label + ':' if label else '':<13} {text}")
    print("Booting the board ...\n")


def top_block_line(rehearsal, after):
    """The top block is never written: say what that means for this image."""
    part, image = rehearsal.part, rehearsal.image
    if block(after, TOP) != block(part, TOP):
        return "Top block 0xFFFFF000: CHANGED, although the utility must never write it."
    if block(image, TOP) == block(part, TOP):
        return "Top block 0xFFFFF000: never written; the image's is the same as the flash's."
    if rehearsal.demo_image:
        return ("Top block 0xFFFFF000: never written, so it kept the flash's contents "
                "(the demo image's top block differs on purpose).")
    return ("Top block 0xFFFFF000: never written, so it kept the flash's contents, which differ "
            "from the image's.")


def logged_firmware(rehearsal):
    """The firmware as the last line of Romdump's log records it, or None."""
    disk = os.path.join(rehearsal.workdir, "disk.img")
    log = machine.read_disk_file(disk, "romwright.log") if os.path.isfile(disk) else None
    if not log:
        return None
    runs, _ = log_grammar.read_log(log)
    return f"firmware {runs[-1].firmware}" if runs and runs[-1].firmware else None


def backup_lines(rehearsal, session, backup):
    """What the backup before the update came to, and where it is."""
    logged = logged_firmware(rehearsal)
    said = [f"Log: the check's line in romwright.log records {logged}."] if logged else []
    return said + check_lines(rehearsal, session, backup)


def check_lines(rehearsal, session, backup):
    run = session.runs.get(BACKUP_RUN)
    if run is None or run.status is None:
        return [f"Backup: Romdump {'was never started' if run is None else 'did not return'}."]
    name = rehearsal.backup_file
    saved = os.path.join(rehearsal.workdir, os.path.basename(name))
    if run.status not in (0, CHECK_GO):
        stop = stopped_before_backup(rehearsal, run.status)
        if stop is not None and backup is None:
            return [f"Backup: none made; the check stopped before it: {stop}."]
        return [f"Backup: Romdump returned {efi_status.describe(run.status)} and left "
                f"{'no ' + name if backup is None else name + ' behind'}; "
                "the update was not started."]
    if backup is None:
        return [f"Backup: Romdump returned {efi_status.describe(run.status)}, but there is no {name}."]
    if backup != rehearsal.part:
        differing = [i for i in range(BLOCKS) if block(backup, i) != block(rehearsal.part, i)]
        return [f"Backup: {name} ({len(backup)} bytes) differs from the flash as it was"
                + (f" in {count(differing, 'block')}: {ranges(differing)}" if differing else "") + "."]
    on_board = "fs0:\\" + name.replace("/", "\\")
    return [f"Backup: {on_board}, verified by Romdump, equals the flash as it was before the update",
            f"  (all 2048 blocks, the top block too). Saved as {shown(saved)};",
            f"  `Romwright.efi {on_board}` would put it back (all but the top block, never written)."] + (
        [] if rehearsal.stick_files else [f"Image: not checked; {NO_MANIFEST}."])


def record_lines(session):
    """What Romdump -u made of an update that returned to the shell."""
    run = session.runs.get(RECORD_RUN)
    if run is None:
        return []
    if run.status == 0:
        return ["Logged: Romdump -u recorded the update's return in fs0:\\romwright.log."]
    return [f"Logged: NOT recorded; Romdump -u returned {efi_status.describe(run.status)}."]


def print_block_map(rehearsal, report, after, torn=None, title="Flash blocks"):
    print(f"\n{title} (one character per 4 KiB block, {ROW} per row):")
    print("  # rewritten   . unchanged   T top block (never written)"
          + ("   ! differs from the image" if rehearsal.comparable else "")
          + ("   ~ torn by the power cut" if torn is not None else ""))
    for row in block_map(rehearsal, report, after, torn):
        print(row)


def garbled_lines(text):
    """The console's lines that hold letters beyond ASCII, which the serial terminal shows as ?."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return [line for line in lines if line != serial_form(line)]


def print_report(rehearsal, session, elapsed, backup=None, before_cut=None):
    """before_cut: the report of the boot the power cut ended, when this is the boot after it."""
    after = session.part_after
    report = session.report
    run = session.runs.get(RUN)
    print("\n")
    garbled = garbled_lines(run.text) if run is not None else []
    if garbled:
        # The console above came through the serial terminal; the stand-in's log has these exactly.
        print("The lines with letters beyond ASCII (shown as ? above), as the utility printed them:")
        for line in dict.fromkeys(garbled):
            print(f"  {line}")
        print()
    if not session.boot.powered_off:
        print(f"The board did not power off: {session.boot.describe()}.")
    elif run is not None and run.status is None:
        print("The board powered off after the update.")
    elif run is not None:
        print(f"The utility returned {efi_status.describe(run.status)}; the board was then powered off.")
    if not report.driver_live:
        print("The SPI flash driver did not start; see the console above.")
    if rehearsal.secure_boot:
        refused = unsigned_refusal(session)
        print(f"Secure Boot: the firmware refused the unsigned {UNSIGNED_NAME} with "
              f"{efi_status.describe(refused)}; the signed images ran." if refused is not None else
              f"Secure Boot: NOT enforcing, the firmware started the unsigned {UNSIGNED_NAME}.")
    if rehearsal.backup:
        for line in backup_lines(rehearsal, session, backup) + record_lines(session):
            print(line)

    rewritten = sorted(report.written_blocks & report.erased_blocks)
    erased_only = sorted(report.erased_blocks - report.written_blocks)
    print_block_map(rehearsal, report, after)
    print(f"\n{count(rewritten, 'block')} rewritten" + rewritten_when(report, before_cut)
          + (f": {ranges(rewritten)}" if rewritten else ""))
    if erased_only:
        print(f"{count(erased_only, 'block')} erased but not written: {ranges(erased_only)}")
    if rehearsal.comparable:
        differing = differing_blocks(rehearsal, after)
        if not differing:
            print("The flash now equals the image outside the top block.")
        else:
            print(f"The flash still differs from the image in {count(differing, 'block')}: "
                  f"{ranges(differing)}")
        print(top_block_line(rehearsal, after))
    else:
        print(f"The image is not 8 MiB ({len(rehearsal.image)} bytes), so it cannot equal the flash.")
    counters = report.counters
    print(f"Modelled device time{' of the boot after the cut' if before_cut else ''}: "
          f"{seconds(report.modelled_microseconds)} "
          f"({count(counters['read']['calls'], 'read')}, {count(counters['erase']['calls'], 'erase')}, "
          f"{count(counters['write']['calls'], 'write')} of 4 KiB); "
          f"the whole boot took {elapsed:.1f} s.")
    unsaved = save_flash(rehearsal.save, after)
    print(f"Disk, flash file and console log: {shown(rehearsal.workdir)}")
    return unsaved


def rewritten_when(report, before_cut):
    """After a power cut the map counts both boots: say how many in each."""
    if before_cut is None:
        return ""
    torn = {before_cut.power_cut.block} if before_cut.power_cut is not None else set()
    first = (before_cut.written_blocks & before_cut.erased_blocks) - torn
    second = report.written_blocks & report.erased_blocks
    return (f" over both boots ({len(first)} before the power cut, "
            f"{len(second - first)} after it)")


def save_flash(path, after):
    """Writes --save; the one line that says why it could not be written, or None."""
    if not path:
        return None
    try:
        with open(path, "wb") as out:
            out.write(after)
    except OSError as error:
        print(f"The flash after the update could not be written to {path} ({error.strerror}).")
        return f"demo: --save {path}: cannot be written ({error.strerror})"
    print(f"The flash after the update is in {path}.")
    return None


TORN = {
    "erase": "its first {torn} of {size} bytes erased, the rest as it was",
    "write": "erased, then only its first {torn} of {size} bytes programmed",
}


def print_cut_report(rehearsal, first):
    """The flash as the power left it, the torn block marked."""
    cut = first.report.power_cut
    after = first.part_after
    torn = cut.block if cut.operation in TORN else None
    print("\n")
    if torn is None:
        print(f"The power failed during the {ordinal(cut.at_call)} read (block 0x{cut.block:03X}); "
              "a read changes nothing in the flash.")
    else:
        state = TORN[cut.operation].format(torn=rehearsal.setup.power_cut.torn_bytes,
                                           size=cut.byte_count)
        print(f"The power failed during the {ordinal(cut.at_call)} {cut.operation}, of block "
              f"0x{torn:03X} at 0x{BASE + cut.offset:08X}: {state}.")
    print("QEMU stopped on the spot: no shutdown, no countdown.")
    print_block_map(rehearsal, first.report, after, torn, "Flash blocks as the power left them")
    done = sorted((first.report.written_blocks & first.report.erased_blocks) - {torn})
    print(f"\n{count(done, 'block')} rewritten before the cut" + (f": {ranges(done)}" if done else ""))
    if rehearsal.comparable:
        differing = differing_blocks(rehearsal, after)
        print(f"The flash differs from the image in {count(differing, 'block')}"
              + (f": {ranges(differing)}" if differing else "")
              + (" (the torn one among them)." if torn in differing else "."))


def print_confirm_report(rehearsal, session, runs):
    """The boot after the update: what the check found, and the log as make report reads it."""
    run = session.runs.get(CONFIRM_RUN)
    print("\n")
    if run is not None and run.status is not None:
        print(f"The check on the next boot returned {efi_status.describe(run.status)}.")
    if runs:
        print(f"fs0:\\romwright.log now holds {count(runs, 'line')}; the last: found {runs[-1].found}, "
              f"done {runs[-1].done}.")
    disk = os.path.join(rehearsal.workdir, "disk.img")
    print(f"make report STICK={shown(disk)} reads the board back.")
