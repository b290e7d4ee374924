"""The utility's message texts as its users must see them.

The texts are the catalogue's own, written out here so that the firmware's
rendering of the product is compared with what the catalogue promises, not
with itself. The one text the product chooses freely, the copyright line
(message 3), is read from the HII string packages inside the built image.
"""
import re

ENGLISH = {
    1: "English",
    2: "Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n",
    4: "Version 0.61\r\n",
    5: "Argument with zero length is not allowed\r\n",
    6: "Invalid MAC address.\r\n",
    7: "\r\nReading file %s\r\n",
    8: "Unable to read file %s\r\n",
    9: "File size should be 16MB\r\n",
    10: "Update successful\r\n",
    11: "\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n",
    12: "\rShutdown system in %d seconds ...",
    13: "\r\nPls manually reset system ...\r\n",
    14: "Already up to date\r\n",
    15: "File %s not found.\r\n",
    16: "File path/name too long.\r\n",
    17: "\r\nUpdating Firmware.  This may take a few minutes.\r\n",
    18: "\r\nSPI Protocol is not found.\r\n",
    19: "Usage: Romwright [IMAGEFILE]\r\n",
    20: "\r\n",
    21: "   Programs the 8MB IMAGEFILE for the Quillet.\r\n",
    22: " \r\n",
    23: " \r\n",
}

# Identifiers without a French text are not printed at all in French.
FRENCH = {
    1: "Fran\u00e7ais",
    5: "L'argument avec z\u00e9ro longueur n'est pas permis\r\n",
    9: "Doit \u00eatre 16 MB\r\n",
    10: "Met \u00e0 jour prosp\u00e8re\r\n",
    13: "\r\nS'il vous pla\u00eet manuellement remet \u00e0 l'\u00e9tat initial le syst\u00e8me ...\r\n",
}

COPYRIGHT = 3
BREAK = "\r\n"  # the line break the utility prints itself ("\n" as CR LF)


def string_packages(image: bytes) -> dict:
    """{language: {id: text}} for every HII string package found in image."""
    packages = {}
    for match in re.finditer(rb"[a-z]{2}-[A-Z]{2}\x00", image):
        header = match.start() - 46
        if header < 0:
            continue
        length_type = int.from_bytes(image[header:header + 4], "little")
        header_size = int.from_bytes(image[header + 4:header + 8], "little")
        info_offset = int.from_bytes(image[header + 8:header + 12], "little")
        if length_type >> 24 != 0x04 or header_size != 52 or info_offset != 52:
            continue
        end = header + (length_type & 0xFFFFFF)
        position = header + 52
        identifier = 1
        texts = {}
        while position < end:
            kind = image[position]
            position += 1
            if kind == 0x00:
                break
            if kind == 0x14:
                stop = position
                while image[stop:stop + 2] != b"\x00\x00":
                    stop += 2
                texts[identifier] = image[position:stop].decode("utf-16-le")
                position = stop + 2
                identifier += 1
            elif kind == 0x21:
                identifier += int.from_bytes(image[position:position + 2], "little")
                position += 2
            else:
                raise ValueError(f"unexpected string block type {kind:#x}")
        packages[match.group()[:-1].decode()] = texts
    return packages


class Texts:
    """The messages of one language, with the copyright line from the image."""

    def __init__(self, language: str, image_path):
        with open(image_path, "rb") as source:
            packages = string_packages(source.read())
        if "en-US" not in packages or "fr-FR" not in packages:
            raise ValueError(f"{image_path} carries no English and French string packages")
        self.language = language
        base = dict(ENGLISH if language == "en-US" else FRENCH)
        base[COPYRIGHT] = packages[language][COPYRIGHT]
        self.messages = base

    def __call__(self, identifier: int, argument=None) -> str:
        text = self.messages.get(identifier)
        if text is None:
            return ""
        if argument is not None:
            text = text.replace("%s" if isinstance(argument, str) else "%d", str(argument))
        return text

    def banner(self) -> str:
        return self(2) + self(4) + self(3)

    def usage(self) -> str:
        return self.banner() + BREAK + "".join(self(n) for n in range(19, 24)) + BREAK
