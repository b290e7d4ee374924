"""The seal: the stick's manifest carried inside Romdump.efi (dump/stick_seal.h).

Every build of Romdump reserves a PE section named .rwseal, empty: the magic
"romwright-seal1\\0", the manifest's length (0: not sealed), four zero bytes,
and room for the manifest. `make stick KEY= CERT=` writes the bytes of the
manifest file it puts on the stick into its copy of Romdump.efi, then signs
that copy: on a board that enforces Secure Boot the firmware then vouches for
the manifest before Romdump runs. `make report` reads it back.
"""
import os
import struct

from stickkit import Refused

SECTION_NAME = b".rwseal\0"
MAGIC = b"romwright-seal1\0"
HEADER = len(MAGIC) + 8
MANIFEST_MAX_BYTES = 4096
SECTION_HEADER = 40


class SealError(Exception):
    """An image whose seal section is missing or not as the build leaves it: one line."""


class NoSection(SealError):
    """An image without the section: an EFI image, but no Romdump that can carry a seal."""


def pe_header(data: bytes, room=24):
    """(the PE header's offset in data, None), room bytes of it there; or (None, why it is no EFI image)."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None, "not an EFI image (no MZ header)"
    offset = struct.unpack_from("<I", data, 0x3C)[0]
    if offset + room > len(data) or data[offset:offset + 4] != b"PE\0\0":
        return None, "not an EFI image (no PE header)"
    return offset, None


def find_section(image: bytes, what="Romdump.efi"):
    """(file offset, bytes) of the seal section's contents in the file."""
    header, why = pe_header(image)
    if why:
        raise SealError(f"{what}: {why}")
    count, = struct.unpack_from("<H", image, header + 6)
    optional, = struct.unpack_from("<H", image, header + 20)
    table = header + 24 + optional
    if table + count * SECTION_HEADER > len(image):
        raise SealError(f"{what}: its section table runs past the file's end")
    found = []
    for index in range(count):
        entry = table + index * SECTION_HEADER
        if image[entry:entry + 8] != SECTION_NAME:
            continue
        virtual_size, _, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        found.append((raw_offset, min(virtual_size, raw_size)))
    if not found:
        raise NoSection(f"{what}: no .rwseal section: not a Romdump.efi that can carry a seal")
    if len(found) != 1:
        raise SealError(f"{what}: two .rwseal sections")
    offset, size = found[0]
    if size < HEADER or offset + size > len(image) or image[offset:offset + len(MAGIC)] != MAGIC:
        raise SealError(f"{what}: its .rwseal section is not as the build leaves it")
    return offset, size


def carried_manifest(image: bytes, what="Romdump.efi"):
    """The manifest's bytes sealed in the image, or None for an unsealed one."""
    offset, size = find_section(image, what)
    length, reserved = struct.unpack_from("<II", image, offset + len(MAGIC))
    # Romdump's own limit too (MANIFEST_MAX_BYTES): it refuses a longer one.
    if reserved != 0 or length > size - HEADER or length > MANIFEST_MAX_BYTES:
        raise SealError(f"{what}: its .rwseal section is not as the build leaves it")
    return image[offset + HEADER:offset + HEADER + length] if length else None


def sealed(image: bytes, manifest: bytes, what="Romdump.efi") -> bytes:
    """A copy of an unsealed image carrying manifest (the manifest file's own bytes)."""
    offset, size = find_section(image, what)
    if carried_manifest(image, what) is not None:
        raise SealError(f"{what}: already carries a sealed manifest")
    room = min(size - HEADER, MANIFEST_MAX_BYTES)
    if not manifest or len(manifest) > room:
        raise SealError(f"{what}: a manifest of {len(manifest)} bytes does not fit its "
                        f"{room} bytes of seal")
    copy = bytearray(image)
    struct.pack_into("<I", copy, offset + len(MAGIC), len(manifest))
    copy[offset + HEADER:offset + HEADER + len(manifest)] = manifest
    return bytes(copy)


def sealed_copy(romdump, manifest_bytes, staging):
    """Romdump.efi carrying the manifest, in staging, to be signed."""
    with open(romdump, "rb") as source:
        image = source.read()
    try:
        carrying = sealed(image, manifest_bytes, romdump)
    except SealError as error:
        raise Refused(str(error)) from None
    path = os.path.join(staging, "sealed-" + os.path.basename(romdump))
    with open(path, "wb") as out:
        out.write(carrying)
    return path
