"""A whole box's rehearsal, settled before anything boots: its options, their checks, and the
boards, each with its own serial number, flash, variable store and trouble."""
import itertools
import os
import re
import sys
from dataclasses import dataclass, field

from harness import flash_file, machine
from harness.images import change_blocks

from rehearsal.plan import TOP, flash_and_image, safe_name

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import stickkit  # noqa: E402
from stickkit import stick_arguments, stick_files  # noqa: E402

SMALLEST, LARGEST = 2, 24
POWER_CUT, OTHER_MODEL, NO_SERIAL, WRITE_PROTECTED = "power-cut", "other-model", "no-serial", "write-protected"
TROUBLES = (POWER_CUT, OTHER_MODEL, NO_SERIAL, WRITE_PROTECTED)
BOX_FAULT = re.compile(r"([0-9]{1,2}):([a-z-]+)")
BOARD_NUMBERS = re.compile(r"[0-9]{1,2}(,[0-9]{1,2})*")
DEMO_IMAGE_NAME = "firmware-0.62.bin"
# The cut: half way through the update's 2nd erase, after the check has backed the board up.
CUT = flash_file.PowerCut("erase", 2, flash_file.BLOCK_SIZE // 2)
OTHER_PRODUCTS = ("Corvina 9", "Corvina 9 Pro")


def other_product(listed):
    """A product name for another model's board: one the stick lists for no image, in any case.
    The lists are finite, so the count ends."""
    taken = {name.casefold() for name in listed}
    names = itertools.chain(OTHER_PRODUCTS, (f"Corvina 9 Mk {n}" for n in itertools.count(2)))
    return next(name for name in names if name.casefold() not in taken)


# A board that keeps going (its boots never settle) is given up after this many.
MOST_BOOTS = 5
# A real board's power-on to the stick's startup.nsh: no emulator says it; time one of yours.
REAL_BOOT_SECONDS = 30.0
COUNTDOWN_SECONDS = 5  # the updater's own, before the power-off

# What each board's boots must be, by its trouble: (what the check does, how the boot ends).
GO_UPDATED = ("go", "updated")      # the check's go (5), the update powers the board off
CONFIRMED = ("up to date", "")      # the check finds the flash updated (0)
PLANNED_BOOTS = {
    "": [GO_UPDATED, CONFIRMED],
    NO_SERIAL: [GO_UPDATED, CONFIRMED],
    POWER_CUT: [("go", "power cut"), GO_UPDATED, CONFIRMED],
    OTHER_MODEL: [("stop", "")],
    WRITE_PROTECTED: [("go", "update failed")],
}


class Refused(ValueError):
    """A --box option the rehearsal cannot run with."""


def add_options(parser):
    parser.add_argument("--box", type=int, metavar="N",
                        help=f"a whole box: a make stick AUTORUN=1 stick of the image (and --board; with "
                             "--image-2 and --board-2 a stick of both images, --box-model-2 naming the "
                             f"boards of the second model), and N boards ({SMALLEST} to {LARGEST}) booted "
                             "from it one after another, each until it is done; then make report of the stick")
    parser.add_argument("--box-fault", action="append", default=[], metavar="K:TROUBLE",
                        help="board K's trouble: power-cut (during its update; its next boots finish "
                             "it), other-model, no-serial or write-protected")
    parser.add_argument("--box-model-2", action="append", default=[], metavar="K[,K...]",
                        help="with --image-2 FILE --board-2 NAMES (the stick carries both images, as make "
                             "stick IMAGE_2= BOARD_2= makes it): boards K are of the second model, their "
                             "product --board-2's first name, and each must end with FILE, the others "
                             "with the image")
    parser.add_argument("--box-boot-seconds", type=float, default=REAL_BOOT_SECONDS, metavar="SECONDS",
                        help="a real board's boot to the stick's startup.nsh, for the modelled time "
                             f"(default {REAL_BOOT_SECONDS:g})")


# The demo's options that rehearse one board's run and have no meaning for a box.
ONE_BOARD_OPTIONS = (("--backup", "backup"), ("--save", "save"), ("--serial", "serial"), ("--uuid", "uuid"),
                     ("--manifest", "manifest"), ("--damaged-image", "damaged_image"),
                     ("--language", "language"), ("--fault", "fault"), ("--cut-power", "cut_power"),
                     ("--write-protected", "write_protected"), ("--lost-manifest", "lost_manifest"),
                     ("--confirm", "confirm"))


def check(arguments):
    """The --box options on their own; raises Refused."""
    if arguments.box is None:
        for option, name in (("--box-fault", "box_fault"), ("--box-model-2", "box_model_2")):
            if getattr(arguments, name):
                raise Refused(f"{option}: places boards in a box, so give --box N too")
        return
    if not SMALLEST <= arguments.box <= LARGEST:
        raise Refused(f"--box {arguments.box}: a box holds {SMALLEST} to {LARGEST} boards")
    for option, name in ONE_BOARD_OPTIONS:
        if getattr(arguments, name):
            raise Refused(f"--box and {option}: {option} rehearses one board; the box gives each board "
                          "its own (--box-fault places the troubles)")
    if arguments.utility:
        raise Refused("--box: the stick's startup.nsh gives the commands; no utility arguments")
    if arguments.box_boot_seconds < 0:
        raise Refused(f"--box-boot-seconds {arguments.box_boot_seconds:g}: give 0 or more seconds")
    if arguments.image:
        try:
            stick_arguments.check_image(arguments.image)
        except stickkit.Refused as refusal:
            raise Refused(f"--image: {refusal}") from None
    troubles(arguments)
    second_image(arguments)
    second_model(arguments)


def stick_boards(arguments):
    """make stick's BOARD= list: --board, or the boards' own product name."""
    value = arguments.board if arguments.board is not None else arguments.product
    return stick_arguments.check_boards(value)


def troubles(arguments):
    """{board number: trouble} from --box-fault; raises Refused."""
    placed = {}
    for text in arguments.box_fault:
        match = BOX_FAULT.fullmatch(text)
        if match is None or match[2] not in TROUBLES:
            raise Refused(f"--box-fault {text}: expected K:TROUBLE, TROUBLE one of {', '.join(TROUBLES)}")
        number, trouble = int(match[1]), match[2]
        if not 1 <= number <= arguments.box:
            raise Refused(f"--box-fault {text}: the box's boards are 1 to {arguments.box}")
        if number in placed:
            raise Refused(f"--box-fault {text}: board {number} has its trouble already ({placed[number]})")
        placed[number] = trouble
    if list(placed.values()).count(NO_SERIAL) > 1:
        raise Refused("--box-fault: one board without serial number per box; a second would be taken "
                      "for the first (both keep backup.bin)")
    try:
        boards = stick_boards(arguments)
    except stickkit.Refused as refusal:
        raise Refused(f"--board: {refusal}") from None
    if OTHER_MODEL in placed.values() and not boards:
        raise Refused("--box-fault K:other-model: the stick is made without BOARD= names (--board ''), "
                      "so it checks no model")
    return placed


def second_image(arguments):
    """(its name on the stick, its path, its boards) of --image-2, or None; raises Refused."""
    if arguments.image_2 is None and arguments.board_2 is None:
        return None
    if arguments.image_2 is None or arguments.board_2 is None:
        raise Refused("--box with --image-2 and --board-2: they come together, the image and its models")
    try:
        name = stick_arguments.check_image(arguments.image_2, "IMAGE_2")
        boards = stick_arguments.check_boards(arguments.board_2, "BOARD_2")
        first = stick_files.StickImage("IMAGE", "BOARD", arguments.image or "the demo image",
                                       safe_name(arguments.image) if arguments.image else DEMO_IMAGE_NAME,
                                       stick_boards(arguments))
        # make stick's own checks of a stick of several images: each with its models, none twice.
        second = stick_files.StickImage("IMAGE_2", "BOARD_2", arguments.image_2, name, boards)
        stick_arguments.check_mixed_box([first, second])
    except stickkit.Refused as refusal:
        raise Refused(f"--box with --image-2: {refusal}") from None
    return name, arguments.image_2, boards


def second_model(arguments):
    """The numbers of the boards of --image-2's model, from --box-model-2; raises Refused."""
    numbers = []
    for text in arguments.box_model_2:
        if not BOARD_NUMBERS.fullmatch(text):
            raise Refused(f"--box-model-2 {text}: expected board numbers K[,K...], e.g. 3,4")
        numbers += [int(number) for number in text.split(",")]
    if not numbers:
        return set()
    if second_image(arguments) is None:
        raise Refused("--box-model-2: boards of the second image's model; give --image-2 FILE --board-2 NAMES too")
    placed = troubles(arguments)
    for number in numbers:
        if not 1 <= number <= arguments.box:
            raise Refused(f"--box-model-2 {number}: the box's boards are 1 to {arguments.box}")
        if numbers.count(number) > 1:
            raise Refused(f"--box-model-2: board {number} is named twice")
        if placed.get(number) == OTHER_MODEL:
            raise Refused(f"--box-model-2 {number} and --box-fault {number}:other-model: a board is of one "
                          "model (other-model: none of the stick's)")
    return set(numbers)


@dataclass
class BoxBoard:
    """One board of the box: what it starts with and what it must come to."""
    number: int
    trouble: str
    serial: str             # None: no serial number or UUID
    product: str
    original: bytes         # its flash before the day
    folder: str             # its flash file, variable store and consoles
    image_number: int = 1   # the stick's image for its model (other-model: the last it is checked with)
    image_name: str = DEMO_IMAGE_NAME
    image: bytes = b""      # what its flash must end as, outside the top block
    boots: list = field(default_factory=list)  # BoxBoot, as they happen

    @property
    def name(self):
        """As the stick's log and report name it."""
        return f"SN-{self.serial}" if self.serial else "no identity"

    @property
    def backup(self):
        """Its backup's name on the stick."""
        return f"backups/SN-{self.serial}.bin" if self.serial else "backup.bin"

    @property
    def planned(self):
        return PLANNED_BOOTS[self.trouble]

    @property
    def updates(self):
        """Whether its flash must end as the image (else untouched)."""
        return self.trouble in ("", NO_SERIAL, POWER_CUT)


@dataclass
class Box:
    build: str
    workdir: str
    image: bytes
    image_name: str
    image_origin: str
    boards: list
    stick_boards: tuple
    shell_kind: str
    fast: bool
    timeout: int
    boot_seconds: float
    cpu: str = None  # QEMU's CPU model; None: the board's own
    sealed: bool = False  # a signed, sealed stick; the boards enforce Secure Boot with its key
    firmware: list = field(default_factory=list)  # QEMU's arguments for the boards' BIOS Information
    stick: str = ""
    second: tuple = None  # (the name, the bytes, the boards) of the stick's second image, or None
    commands: list = field(default_factory=list)  # per image, startup.nsh's (check, commands on its go)


def older_flash(base, number):
    """Board number's flash: the older firmware with data of its own in a block or two, and a
    top block of its own, so that no two boards hold the same."""
    blocks = [0x100 + 9 * number, TOP] + ([0x600 + number] if number % 2 == 0 else [])
    return change_blocks(base, blocks, seed=1000 + number)


def prepare(arguments, workdir):
    base, image = flash_and_image(arguments)
    placed = troubles(arguments)
    boards = stick_boards(arguments)
    if arguments.image:
        image_name, origin = safe_name(arguments.image), arguments.image
    else:
        image_name, origin = DEMO_IMAGE_NAME, "the demo image"
    second, model_2 = second_image(arguments), second_model(arguments)
    if second is not None:
        with open(second[1], "rb") as source:
            second = (second[0], source.read(), second[2])
    listed = boards + (second[2] if second else [])
    other = other_product(listed)
    box_boards = []
    for number in range(1, arguments.box + 1):
        trouble = placed.get(number, "")
        folder = os.path.join(workdir, f"board-{number:02d}")
        os.makedirs(folder)
        board = BoxBoard(number, trouble, None if trouble == NO_SERIAL else f"RWA-{number:04d}",
                         other if trouble == OTHER_MODEL else arguments.product, older_flash(base, number), folder,
                         image_name=image_name, image=image)
        if number in model_2:
            board.product, board.image_number, board.image_name, board.image = second[2][0], 2, *second[:2]
        elif trouble == OTHER_MODEL and second is not None:
            board.image_number = 2  # checked with each image in turn, and stopped by each
        box_boards.append(board)
    return Box(os.path.abspath(arguments.build), workdir, image, image_name, origin, box_boards, boards,
               arguments.shell_kind, arguments.fast, arguments.timeout, arguments.box_boot_seconds,
               arguments.cpu, arguments.secure_boot,
               machine.board_firmware(arguments.firmware_version, arguments.firmware_date), second=second)
