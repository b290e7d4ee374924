"""Deterministic flash contents for the tests and the demo."""
import random

from . import flash_file

BLOCK = flash_file.BLOCK_SIZE


def current_firmware(seed=2024) -> bytes:
    """An 8 MiB 'current firmware': code-like noise with an erased stretch."""
    noise = random.Random(seed)
    part = bytearray(noise.randbytes(flash_file.PART_SIZE))
    for index in range(0x300, 0x380):
        part[index * BLOCK:(index + 1) * BLOCK] = b"\xff" * BLOCK
    return bytes(part)


def change_blocks(part: bytes, blocks, seed=7) -> bytes:
    """part with new contents in the given blocks."""
    noise = random.Random(seed)
    image = bytearray(part)
    for index in sorted(set(blocks)):
        image[index * BLOCK:(index + 1) * BLOCK] = noise.randbytes(BLOCK)
    return bytes(image)


def block(data: bytes, index: int) -> bytes:
    return data[index * BLOCK:(index + 1) * BLOCK]
