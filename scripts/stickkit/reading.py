"""A stick read whole: its log's runs into their boards, its backups beside them, and the checks,
gathered into the Reading that make report prints.
"""
import collections
import dataclasses

from stickkit.boards import BOARDS_KEPT, LOG_PROBLEMS_KEPT, Backup, Board, RunTotals, board_of_backup
from stickkit.checks import board_problems, format_problems, image_problems, manifest_problems, read_seal, \
    signature_checks
from stickkit.layout import BACKUPS, LOG, MANIFEST, MARKER, fat_name
from stickkit.log_grammar import log_entries
from stickkit.volume import FILE_LIMIT, TooLarge, hash_file, on_stick, unreadable


@dataclasses.dataclass
class Reading:
    """Everything the report says, gathered from the stick."""
    boards: list
    runs: RunTotals
    problems: list
    log_found: bool
    names: list = dataclasses.field(default_factory=list)  # the stick's files that can be read
    checked: list = dataclasses.field(default_factory=list)  # what was verified, and found sound


def read_runs(stick, log_name, boards, totals, problems):
    """The log's runs into their boards and the totals; its problems, LOG_PROBLEMS_KEPT of them
    and a count of the rest; a log past FILE_LIMIT read that far."""
    log_problems = 0
    past = 0
    try:
        with stick.open(log_name) as source:
            for entry in log_entries(source):
                if isinstance(entry, str):
                    log_problems += 1
                    if log_problems <= LOG_PROBLEMS_KEPT:
                        problems.append(entry)
                    continue
                totals.add(entry)
                board = boards.get(fat_name(entry.board))
                if board is None and len(boards) < BOARDS_KEPT:
                    board = boards[fat_name(entry.board)] = Board(entry.board)
                if board is None:
                    past += 1
                else:
                    board.add(entry)
    except TooLarge:
        problems.append(f"{LOG}: more than {FILE_LIMIT >> 20} MiB, far more than a box of boards writes: only "
                        f"its first {FILE_LIMIT >> 20} MiB are read, and later runs are not in the table")
    except OSError as error:
        problems.append(unreadable(LOG, error))
    if log_problems > LOG_PROBLEMS_KEPT:
        problems.append(f"{LOG}: {log_problems - LOG_PROBLEMS_KEPT:,} more lines found something, not shown")
    if past:
        problems.append(f"{LOG}: names more than {BOARDS_KEPT:,} boards; {past:,} runs of the boards past "
                        "those are not in the table")


def read_stick(stick, cert=None):
    names = stick.files()
    by_lower = {fat_name(name): name for name in names}
    problems = list(stick.unusable)
    totals = RunTotals()
    boards = collections.OrderedDict()
    log_name = by_lower.get(LOG)
    if log_name is not None:
        read_runs(stick, log_name, boards, totals, problems)

    def board(name):
        return boards.setdefault(fat_name(name), Board(name))

    for name in names:
        # What a PC's own file manager leaves (._SN-RWA-0001.bin, .DS_Store) is no board's.
        if name.rpartition("/")[2].startswith("."):
            continue
        owner = board_of_backup(name)
        if owner is None:
            if fat_name(name).startswith(BACKUPS + "/"):
                problems.append(f"{on_stick(name)}: not a backup of the check's (neither .bin nor .tmp)")
            continue
        owner_name, temporary = owner
        if temporary:
            board(owner_name).leftover = name
            finished = fat_name(f"{name.rpartition('.')[0]}.bin") in by_lower
            problems.append(f"{on_stick(name)}: left by a backup that was cut short" + (
                f"; beside it the verified {on_stick(name.rpartition('.')[0])}.bin" if finished else
                "; no verified backup of that board: the next check of it backs it up again"))
            continue
        try:
            size, digest = hash_file(stick, name)
        except OSError as error:
            problems.append(unreadable(name, error))
            continue
        board(owner_name).backup = Backup(name, size, digest)
    for entry in boards.values():
        problems += board_problems(entry, stick.unreadable_backups)
    problems += format_problems(totals, MANIFEST in by_lower) + image_problems(stick, by_lower, totals)
    seal, checked, found = read_seal(stick, by_lower)
    problems += found + manifest_problems(stick, by_lower, seal)
    if MARKER in by_lower and MANIFEST not in by_lower and seal is None:
        problems.append(f"{MANIFEST}: missing, though {on_stick(by_lower[MARKER])} marks a stick that make "
                        "stick made: every check on this stick stops; make the stick again")
    if cert:
        verified, found = signature_checks(stick, by_lower, cert)
        checked += verified
        problems += found
    elif seal is not None:
        # The seal is worth what the signature over it is: say that it was not looked at.
        checked.append("Not checked: the utilities' signatures (CERT=, the certificate the boards' db "
                       "holds, verifies them).")
    return Reading(list(boards.values()), totals, problems, log_name is not None, names, checked)
