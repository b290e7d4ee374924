"""One rehearsal on the board: the boot, the backup it leaves, and the boot after a power cut."""
import dataclasses
import os
import sys
import time

from harness import disks, machine, secure_boot
from harness.session import run_session, set_aside_logs

from rehearsal.console import ConsoleView
from rehearsal.plan import BACKUP_FOLDER, BACKUP_NAME, LOG_NAME, RUN, UNSIGNED_NAME, confirm_steps, steps
from rehearsal.report import print_confirm_report, print_cut_report, print_header, print_report
from rehearsal.verdict import EXIT_BOARD, EXIT_GOOD, confirm_verdict, differing_blocks, ending, verdict
from rehearsal.words import count, ordinal, ranges

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from stickkit import log_grammar  # noqa: E402

CUT_RUN_LOGS = "cut"  # the first boot's serial.txt and console.txt, set aside
UPDATE_RUN_LOGS = "update"  # the same, before the boot that confirms the update


def checked_line(disk):
    """The check's line in fs0:'s log (the first: the disk is new for each rehearsal), or None."""
    runs, _ = log_grammar.read_log(machine.read_disk_file(disk, LOG_NAME) or b"")
    return runs[0] if runs else None


def find_backup(disk, checked):
    """(its name on fs0:, its bytes) of the backup the check's log line names: backups\\NAME.bin,
    or backup.bin for a board without identity; the name of a backup found without a line."""
    if checked is not None:
        name = BACKUP_NAME if checked.board == log_grammar.NO_IDENTITY else \
            f"{BACKUP_FOLDER}{checked.board}.bin"
    else:
        named = [name for name in disks.list_files(disk)
                 if name.startswith(BACKUP_FOLDER) and name.endswith(".bin")]
        name = named[0] if named else BACKUP_NAME
    return name, machine.read_disk_file(disk, name)


def stick_records(disk):
    """What the check and the record left on fs0: (the log, the backups), for the next boot."""
    return {name: machine.read_disk_file(disk, name) for name in disks.list_files(disk)
            if not name.endswith("/") and (name.startswith(BACKUP_FOLDER) or name in (LOG_NAME, BACKUP_NAME))}


def board_files(rehearsal):
    """fs0:'s files beyond the board's own: the image, Romdump, the signed images."""
    files = {rehearsal.image_name: rehearsal.image_on_board, **rehearsal.stick_files}
    if rehearsal.backup:
        files["Romdump.efi"] = os.path.join(rehearsal.build, "Romdump.efi")
    if rehearsal.secure_boot:
        files.update(secure_boot.signed_board("ia32", rehearsal.build, rehearsal.workdir))
        files[UNSIGNED_NAME] = os.path.join(rehearsal.build, "Romwright.efi")
    return files


def board_firmware(rehearsal):
    return secure_boot.firmware("ia32", rehearsal.build) if rehearsal.secure_boot else None


def rehearse(rehearsal):
    print_header(rehearsal)
    view = ConsoleView(sys.stdout)
    started = time.monotonic()
    session = run_session(f"ia32-{rehearsal.shell_kind}", rehearsal.build, rehearsal.workdir,
                          steps(rehearsal), rehearsal.part, setup=rehearsal.setup,
                          files=board_files(rehearsal), timeout=rehearsal.timeout, on_output=view,
                          firmware=board_firmware(rehearsal),
                          qemu=rehearsal.identity + rehearsal.model + rehearsal.firmware, cpu=rehearsal.cpu)
    backup = None
    disk = os.path.join(rehearsal.workdir, "disk.img")
    if rehearsal.backup:
        rehearsal.checked = checked_line(disk)
        rehearsal.backup_file, backup = find_backup(disk, rehearsal.checked)
        if backup is not None:
            with open(os.path.join(rehearsal.workdir, os.path.basename(rehearsal.backup_file)),
                      "wb") as out:
                out.write(backup)
    if rehearsal.setup.power_cut is not None and session.boot.power_failed:
        return recover(rehearsal, session)
    unsaved = print_report(rehearsal, session, time.monotonic() - started, backup)
    status, why = verdict(rehearsal, session, backup)
    if rehearsal.confirm:
        status, why = confirm(rehearsal, session, disk, status, why)
    print(why)
    return ending(status, unsaved)


def confirm(rehearsal, first, disk, status, why):
    """The board powered on once more with the stick in: the check on the updated flash."""
    run = first.runs.get(RUN)
    if status != EXIT_GOOD or run is None or run.status is not None:
        print("\nNo boot to confirm: " + ("the update did not power the board off." if status == EXIT_GOOD
                                          else "the update did not go as it should."))
        return status, why
    set_aside_logs(rehearsal.workdir, UPDATE_RUN_LOGS)
    print("\nThe board powers on once more with the stick in, as the stick asks: the check again.")
    print("Booting the board ...\n")
    files = dict(board_files(rehearsal), **stick_records(disk))
    second = run_session(f"ia32-{rehearsal.shell_kind}", rehearsal.build, rehearsal.workdir,
                         confirm_steps(rehearsal), None, files=files,
                         setup=dataclasses.replace(rehearsal.setup, faults={}, power_cut=None),
                         firmware=board_firmware(rehearsal), timeout=rehearsal.timeout,
                         on_output=ConsoleView(sys.stdout), qemu=rehearsal.identity + rehearsal.model,
                         cpu=rehearsal.cpu)
    runs, _ = log_grammar.read_log(machine.read_disk_file(disk, LOG_NAME) or b"")
    print_confirm_report(rehearsal, second, runs)
    return confirm_verdict(second, runs, why)


def recover(rehearsal, first):
    """After the power cut: the board boots again with the same flash and runs the same update."""
    if not first.report.driver_live or first.report.power_cut is None:
        print(f"\nRehearsal void: {first.boot.describe()}, but the flash driver recorded no cut.")
        return EXIT_BOARD
    print_cut_report(rehearsal, first)
    set_aside_logs(rehearsal.workdir, CUT_RUN_LOGS)
    print("\npower is back: the board boots again with the same flash, the same image and the same "
          "command.")
    print("Booting the board ...\n")
    again = dataclasses.replace(rehearsal, setup=dataclasses.replace(rehearsal.setup, power_cut=None))
    started = time.monotonic()
    second = run_session(f"ia32-{again.shell_kind}", again.build, again.workdir, steps(again), None,
                         setup=again.setup, files=board_files(again), firmware=board_firmware(again),
                         timeout=again.timeout, on_output=ConsoleView(sys.stdout),
                         qemu=again.identity + again.model + again.firmware, cpu=again.cpu)
    # The map counts what both boots rewrote, against the flash before the first.
    both = dataclasses.replace(
        second.report, erased_blocks=first.report.erased_blocks | second.report.erased_blocks,
        written_blocks=first.report.written_blocks | second.report.written_blocks)
    unsaved = print_report(again, dataclasses.replace(second, report=both), time.monotonic() - started,
                           before_cut=first.report)
    if again.comparable:
        still = set(differing_blocks(again, first.part_after))
        redone = second.report.erased_blocks | second.report.written_blocks
        print(f"The run after the power cut rewrote {count(redone, 'block')}: "
              + ("exactly those that still differed from the image." if redone == still else
                 f"{ranges(redone) or 'none'}, where {ranges(still) or 'none'} still differed."))
    status, why = verdict(again, second)
    cut = first.report.power_cut
    said = f"the power failed during the {ordinal(cut.at_call)} {cut.operation}"
    print(f"Power cut rehearsed: {said}, and the same update on the next boot finished the job: "
          f"{why.removeprefix('Update rehearsed: ')}" if status == EXIT_GOOD
          else f"After the power cut ({said}): {why}")
    return ending(status, unsaved)
