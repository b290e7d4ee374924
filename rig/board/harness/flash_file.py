"""The emulated board's flash file: 8 MiB of flash part, then the control area.

Mirrors rig/board/flash_control.h, which documents every field; check_header()
compares the offsets below with that header's static_asserts.
"""
import os
import re
import struct
from dataclasses import dataclass, field

PART_SIZE = 0x800000
BLOCK_SIZE = 0x1000
BLOCK_COUNT = PART_SIZE // BLOCK_SIZE
TOP_BLOCK = BLOCK_COUNT - 1
FILE_SIZE = 0x1000000
CONTROL_OFFSET = PART_SIZE

MAGIC = 0x43465752
VERSION = 1
DRIVER_LIVE = 0x4556494C
FLAG_WRITE_PROTECTED = 0x1
FLAG_FAST_WAITS = 0x2

OP_READ, OP_WRITE, OP_ERASE = 0, 1, 2
OPERATIONS = ("read", "write", "erase")
FAIL_FOREVER = 0xFFFFFFFF
POWER_CUT_DONE = 0x21545543
# QEMU's isa-debug-exit status for the driver's power cut: (0x2A << 1) | 1.
POWER_CUT_EXIT_STATUS = (0x2A << 1) | 1

# Offsets inside the control area (flash_control.h).
OFFSETS = {
    "Magic": 0x00,
    "Version": 0x04,
    "Flags": 0x08,
    "StallPercent": 0x0C,
    "ReadMicroseconds": 0x10,
    "WriteMicroseconds": 0x14,
    "EraseMicroseconds": 0x18,
    "Faults": 0x20,
    "DriverState": 0x50,
    "ModelledMicroseconds": 0x58,
    "Counters": 0x60,
    "LongStalls": 0xC0,
    "LongStallMicroseconds": 0xC4,
    "ErasedBlocks": 0x100,
    "WrittenBlocks": 0x200,
    "PowerCut": 0x300,
}
CONTROL_SIZE = 0x320
FAULT_SIZE = 16
COUNTERS_SIZE = 32
COUNTER_FIELDS = ("calls", "bytes", "refused", "failed", "ignored", "top_block_touches")

# A plausible SPI NOR part: 4 KiB read 1 ms, sector erase 45 ms, program 6 ms.
DEFAULT_TIMING = {"read": 1000, "write": 6000, "erase": 45000}


@dataclass
class Fault:
    """Fail calls fail_at .. fail_at + count - 1 (from 1) of one operation."""
    fail_at: int
    status: int
    count: int = 1


@dataclass
class PowerCut:
    """The power fails during call at_call (from 1) of one operation, torn_bytes done."""
    operation: str
    at_call: int
    torn_bytes: int


@dataclass
class CutRecord:
    """The call the driver was in when the power failed."""
    operation: str
    at_call: int
    offset: int
    byte_count: int

    @property
    def block(self) -> int:
        return self.offset // BLOCK_SIZE


@dataclass
class BoardSetup:
    """What the host writes before boot.

    fast_waits: a Stall of 100 ms or more returns at once (the tests' boards
    skip the updater's countdown; the report still counts each wait).
    """
    write_protected: bool = False
    stall_percent: int = 0
    fast_waits: bool = True
    timing: dict = field(default_factory=lambda: dict(DEFAULT_TIMING))
    faults: dict = field(default_factory=dict)  # operation name -> Fault
    power_cut: PowerCut = None


@dataclass
class BoardReport:
    """What the driver left after the boot."""
    driver_live: bool
    modelled_microseconds: int
    counters: dict            # operation name -> {field: value}
    erased_blocks: set
    written_blocks: set
    power_cut: CutRecord = None  # the call the power failed in, if it did
    long_stalls: tuple = (0, 0)  # Stalls of 100 ms or more: how many, microseconds in all


def control_area(setup: BoardSetup) -> bytes:
    area = bytearray(CONTROL_SIZE)
    flags = ((FLAG_WRITE_PROTECTED if setup.write_protected else 0)
             | (FLAG_FAST_WAITS if setup.fast_waits else 0))
    struct.pack_into("<4I", area, OFFSETS["Magic"], MAGIC, VERSION, flags, setup.stall_percent)
    struct.pack_into("<3I", area, OFFSETS["ReadMicroseconds"], setup.timing["read"],
                     setup.timing["write"], setup.timing["erase"])
    for name, fault in setup.faults.items():
        index = OPERATIONS.index(name)
        struct.pack_into("<3I", area, OFFSETS["Faults"] + index * FAULT_SIZE,
                         fault.fail_at, fault.count, fault.status & 0xFFFFFFFF)
    if setup.power_cut is not None:
        cut = setup.power_cut
        struct.pack_into("<3I", area, OFFSETS["PowerCut"], OPERATIONS.index(cut.operation),
                         cut.at_call, cut.torn_bytes)
    return bytes(area)


def _check_part(part: bytes):
    """A part of another size would shift the control area behind it."""
    if len(part) != PART_SIZE:
        raise ValueError(f"the flash part is {PART_SIZE} bytes, not {len(part)}")


def write_flash_file(path, part: bytes, setup: BoardSetup):
    _check_part(part)
    with open(path, "wb") as out:
        out.write(part)
        out.write(control_area(setup))
        out.truncate(FILE_SIZE)


def reset_control_area(path, setup: BoardSetup):
    """A fresh control area in front of the part the file holds, as at a new power-on."""
    with open(path, "r+b") as out:
        out.seek(CONTROL_OFFSET)
        out.write(control_area(setup))


def start_segment(path, part: bytes, setup: BoardSetup):
    """Sets a running board up anew (the shell waiting for a key): the part,
    and a fresh control area that keeps the state of the driver, which stays
    loaded."""
    _check_part(part)
    with open(path, "r+b") as out:
        out.seek(CONTROL_OFFSET + OFFSETS["DriverState"])
        state = out.read(4)
        area = bytearray(control_area(setup))
        area[OFFSETS["DriverState"]:OFFSETS["DriverState"] + 4] = state
        out.seek(0)
        out.write(part)
        out.write(area)


def read_part(path) -> bytes:
    with open(path, "rb") as source:
        return source.read(PART_SIZE)


def _block_set(bitmap: bytes) -> set:
    return {index for index in range(BLOCK_COUNT) if bitmap[index >> 3] & (1 << (index & 7))}


def read_report(path) -> BoardReport:
    with open(path, "rb") as source:
        source.seek(CONTROL_OFFSET)
        area = source.read(CONTROL_SIZE)
    counters = {}
    for index, name in enumerate(OPERATIONS):
        values = struct.unpack_from("<6I", area, OFFSETS["Counters"] + index * COUNTERS_SIZE)
        counters[name] = dict(zip(COUNTER_FIELDS, values))
    erased = OFFSETS["ErasedBlocks"]
    written = OFFSETS["WrittenBlocks"]
    operation, at_call, _, _, state, offset, byte_count = struct.unpack_from(
        "<7I", area, OFFSETS["PowerCut"])
    cut = None
    if state == POWER_CUT_DONE:
        cut = CutRecord(OPERATIONS[operation], at_call, offset, byte_count)
    return BoardReport(
        driver_live=struct.unpack_from("<I", area, OFFSETS["DriverState"])[0] == DRIVER_LIVE,
        modelled_microseconds=struct.unpack_from("<Q", area, OFFSETS["ModelledMicroseconds"])[0],
        counters=counters,
        erased_blocks=_block_set(area[erased:erased + BLOCK_COUNT // 8]),
        written_blocks=_block_set(area[written:written + BLOCK_COUNT // 8]),
        power_cut=cut,
        long_stalls=struct.unpack_from("<2I", area, OFFSETS["LongStalls"]))


def check_header(header_path=None):
    """Raises if flash_control.h and the offsets above disagree."""
    if header_path is None:
        header_path = os.path.join(os.path.dirname(__file__), "..", "flash_control.h")
    with open(header_path, encoding="utf-8") as source:
        text = source.read()
    found = dict(re.findall(r"offsetof\(FlashControlArea, (\w+)\) == (0x[0-9A-Fa-f]+)", text))
    for name, offset in OFFSETS.items():
        if int(found.get(name, "-1"), 0) != offset:
            raise AssertionError(f"flash_control.h and flash_file.py disagree on {name}")
    size = re.search(r"sizeof\(FlashControlArea\) == (0x[0-9A-Fa-f]+)", text)
    if size is None or int(size.group(1), 0) != CONTROL_SIZE:
        raise AssertionError("flash_control.h and flash_file.py disagree on the area's size")
    for symbol, value in (("FLASH_CONTROL_MAGIC", MAGIC), ("FLASH_DRIVER_LIVE", DRIVER_LIVE),
                          ("FLASH_POWER_CUT_DONE", POWER_CUT_DONE),
                          ("POWER_CUT_EXIT_VALUE", POWER_CUT_EXIT_STATUS >> 1)):
        match = re.search(symbol + r" = (0x[0-9A-Fa-f]+)", text)
        if match is None or int(match.group(1), 0) != value:
            raise AssertionError(f"flash_control.h and flash_file.py disagree on {symbol}")
