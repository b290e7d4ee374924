"""What a rehearsal came to: its exit status and the one line that says why."""
import re

from harness import efi_status, flash_file, machine, secure_boot
from harness.images import block

from rehearsal.plan import BACKUP_RUN, CHECK_GO, CONFIRM_RUN, RUN, TOP, UNSIGNED_NAME, UNSIGNED_RUN
from rehearsal.words import count, ordinal

EXIT_GOOD, EXIT_NOT_GOOD, EXIT_USAGE, EXIT_BOARD, EXIT_INTERRUPTED = 0, 1, 2, 3, 130
# The check's stops before any backup, and what each means.
STOPS_BEFORE_BACKUP = {
    0x80000021: "the image on the stick is not the one it was made with",
    0x80000018: "the stick's manifest is missing or unreadable",
    0x80000019: "the image is not meant for this board's model",
}


# What the check's log line says of a run that stopped before it made or read a backup.
IMAGE_DID_NOT_LOAD = "stopped, the image did not load"


def stopped_before_backup(rehearsal, status):
    """Why a check that returned status stopped before any backup, from its log line, or None."""
    checked = rehearsal.checked
    if status in STOPS_BEFORE_BACKUP:
        return STOPS_BEFORE_BACKUP[status]
    if checked is None or checked.done != IMAGE_DID_NOT_LOAD:
        return None
    if not rehearsal.comparable:
        return f"the image did not load (it is {len(rehearsal.image)} bytes, not {flash_file.PART_SIZE})"
    return "the image did not load"


def setvar_statuses(console):
    return [int(value, 16) for value in re.findall(r"setvar-status: 0x([0-9A-Fa-f]+)", console)]


def backup_failure(rehearsal, session, backup):
    """(exit status, why) when the backup before the update went wrong, else None."""
    run = session.runs.get(BACKUP_RUN)
    if run is None:
        return EXIT_BOARD, "Rehearsal void: Romdump was never started (see the console above)."
    if run.status is None:
        return EXIT_NOT_GOOD, "Romdump did not return, although it must never power the board off."
    stop = None if run.status in (0, CHECK_GO) else stopped_before_backup(rehearsal, run.status)
    if stop is not None:
        made = "no backup made" if backup is None else "YET A BACKUP WAS MADE"
        return EXIT_NOT_GOOD, (f"Stopped before the backup: Romdump returned "
                               f"{efi_status.describe(run.status)}, {stop}; "
                               f"the update was not started, {made}.")
    if run.status not in (0, CHECK_GO):
        checked = rehearsal.checked
        if checked is not None and not checked.done.startswith(("stopped, the backup", "stopped, no backup")):
            # A stop the check found after the backup: its own words.
            return EXIT_NOT_GOOD, (f"Stopped by the check: Romdump returned {efi_status.describe(run.status)} "
                                   f"({checked.found}; {checked.done}), so the update was not started.")
        return EXIT_NOT_GOOD, (f"The backup failed: Romdump returned {efi_status.describe(run.status)}, "
                               "so the update was not started.")
    if backup != rehearsal.part:
        return EXIT_NOT_GOOD, (f"Romdump reported a verified backup, but {rehearsal.backup_file} "
                               f"{'is missing' if backup is None else 'is not the flash as it was'}.")
    return None


def unsigned_refusal(session):
    """The status with which the firmware refused the unsigned image, or None if it ran."""
    run = session.runs.get(UNSIGNED_RUN)
    return None if run is None else secure_boot.refusal_status(run.text)


def verdict(rehearsal, session, backup=None):
    """(exit status, the one line that says why); backup: the backup file's bytes, if any."""
    boot = session.boot
    cut = rehearsal.setup.power_cut
    if cut is not None and not boot.power_failed:
        return EXIT_BOARD, (f"Rehearsal void: the power cut never came ({boot.describe()}; the run "
                            f"made {count(session.report.counters[cut.operation]['calls'], cut.operation)}).")
    if boot.ending == machine.CPU_EXCEPTION:
        return EXIT_NOT_GOOD, f"Update failed on the board: {boot.describe()}."
    if not boot.powered_off:
        return EXIT_BOARD, f"Rehearsal void: {boot.describe()}; the flash file may be incomplete."
    if not session.report.driver_live:
        return EXIT_BOARD, "Rehearsal void: the SPI flash driver did not start (see the console above)."
    missed = faults_never_met(rehearsal, session)
    if missed:
        return EXIT_BOARD, f"Rehearsal void: {missed}, so the fault was not rehearsed."
    if rehearsal.secure_boot and unsigned_refusal(session) is None:
        return EXIT_BOARD, (f"Rehearsal void: the firmware started the unsigned {UNSIGNED_NAME}, "
                            "so Secure Boot was not enforcing.")
    if any(status != 0 for status in setvar_statuses(session.console)):
        return EXIT_BOARD, f"Rehearsal void: PlatformLang {rehearsal.language} could not be set."
    if rehearsal.backup:
        failure = backup_failure(rehearsal, session, backup)
        if failure is not None:
            return failure
        if session.runs[BACKUP_RUN].status == 0 and RUN not in session.runs:
            return EXIT_GOOD, ("Nothing to do: Romdump found the flash already equal to the image "
                               "outside the top block, so the update was not started.")
    status, why = update_verdict(rehearsal, session)
    if rehearsal.backup and status == EXIT_GOOD:
        why = f"Backup verified in {rehearsal.backup_file}. {why}"
        if not rehearsal.stick_files:
            why += f" The image was not checked: {NO_MANIFEST}."
    return status, why


# What a --backup run without make stick's files did not check.
NO_MANIFEST = "fs0: holds no manifest (--manifest or --board adds one)"


def confirm_verdict(session, runs, why):
    """(exit status, why) after the boot that confirms the update: the check must find the board
    updated, and its log line say so."""
    if not session.boot.powered_off:
        return EXIT_BOARD, f"Rehearsal void: the confirming boot: {session.boot.describe()}."
    run = session.runs.get(CONFIRM_RUN)
    if run is None or run.status is None:
        return EXIT_BOARD, "Rehearsal void: the check of the confirming boot never returned (see above)."
    last = runs[-1] if runs else None
    if run.status != 0 or last is None or last.found != "already updated":
        return EXIT_NOT_GOOD, (f"Not confirmed: on the next boot the check returned "
                               f"{efi_status.describe(run.status)}"
                               + (f" ({last.found}; {last.done})" if last else "") + ".")
    return EXIT_GOOD, f"{why} Confirmed: the next boot's check found the board already updated."


def faults_never_met(rehearsal, session):
    """'the planned failure of the 19th erase never came (the run made 18 erases)', or None."""
    counters = session.report.counters
    for operation, fault in sorted(rehearsal.setup.faults.items()):
        if counters[operation]["failed"] == 0:
            return (f"the planned failure of the {ordinal(fault.fail_at)} {operation} never came "
                    f"(the run made {count(counters[operation]['calls'], operation)})")
    return None


def update_verdict(rehearsal, session):
    run = session.runs.get(RUN)
    if run is None:
        return EXIT_BOARD, "Rehearsal void: the utility was never started (see the console above)."
    differing = differing_blocks(rehearsal, session.part_after)
    if block(session.part_after, TOP) != block(rehearsal.part, TOP):
        return EXIT_NOT_GOOD, "The top block changed, although the utility must never write it."
    if run.status is None:
        # The stand-in powers off only after a run has returned; so this was the utility.
        if differing:
            return EXIT_NOT_GOOD, ("The board powered off after the update, but the flash still "
                                   f"differs from the image in {count(differing, 'block')}.")
        return EXIT_GOOD, "Update rehearsed: the flash equals the image outside the top block."
    returned = f"the utility returned {efi_status.describe(run.status)}"
    if not rehearsal.comparable:
        return EXIT_NOT_GOOD, (f"No update: {returned}; the image is {len(rehearsal.image)} bytes, "
                               f"not {flash_file.PART_SIZE}.")
    if run.status != 0:
        return EXIT_NOT_GOOD, (f"The update failed: {returned}; the flash differs from the image "
                               f"in {count(differing, 'block')}.")
    if differing:
        return EXIT_NOT_GOOD, (f"No update: {returned} and the flash still differs from the image "
                               f"in {count(differing, 'block')}.")
    return EXIT_GOOD, f"Nothing to do: {returned}; the flash already equals the image outside the top block."


def differing_blocks(rehearsal, after):
    if not rehearsal.comparable:
        return []
    return [i for i in range(TOP) if block(after, i) != block(rehearsal.image, i)]


def ending(status, unsaved):
    """A rehearsal whose output could not be written is not a good one."""
    if unsaved is None:
        return status
    print(unsaved)
    return EXIT_BOARD if status == EXIT_GOOD else status
