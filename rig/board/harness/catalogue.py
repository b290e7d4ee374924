"""The utility's message texts as its users must see them.

The texts come from the hand-written table of expected texts
(tests/texts/expected_texts.txt), which the host tests read too, so that the
firmware's rendering of the product is compared with what the catalogue
promises, not with itself. The one text the product chooses freely, the
copyright line (message 3), is read from the HII string packages inside the
built image.
"""
import json
import os
import re

EXPECTED_TEXTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                              "tests", "texts", "expected_texts.txt")
LINE = re.compile(r'(\S+)\s+(\S+)\s+(en|fr)\s+(".*")\s*$')


def expected_texts(path=EXPECTED_TEXTS):
    """[(name, updater identifier or None, language, text)] in the table's order."""
    entries = []
    with open(path, encoding="ascii") as source:
        for number, line in enumerate(source, 1):
            if not line.strip() or line.startswith("#"):
                continue
            match = LINE.match(line)
            if not match:
                raise ValueError(f"{path}:{number}: not NAME ID LANGUAGE \"TEXT\"")
            name, identifier, language, text = match.groups()
            entries.append((name, None if identifier == "-" else int(identifier), language,
                            json.loads(text)))
    return entries


def _updater_texts(language):
    return {identifier: text for _, identifier, each, text in expected_texts()
            if identifier is not None and each == language}


ENGLISH = _updater_texts("en")
# Identifiers without a French text are not printed at all in French.
FRENCH = _updater_texts("fr")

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
