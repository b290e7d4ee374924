"""The utilities' message texts as their users must see them, by name.

The texts come from the hand-written table of expected texts
(tests/texts/expected_texts.txt), which the host tests read too and hold the
catalogues to, so that the firmware's rendering of the product is compared with
what the catalogue promises, not with itself.
"""
import json
import os
import re
from collections import namedtuple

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


TEXTS = {(name, language): text for name, _, language, text in expected_texts()}
BREAK = "\r\n"  # the line break the utility prints itself ("\n" as CR LF)


def text(name, language="en"):
    """Name's text in language ("en" or "fr"), "" where it has none in French."""
    if (name, "en") not in TEXTS:
        raise KeyError(f"no message {name} in {EXPECTED_TEXTS}")
    return TEXTS.get((name, language), "")


# What sets each utility's banner and usage apart.
Utility = namedtuple("Utility", "banner usage")
ROMWRIGHT = Utility("BANNER", ("USAGE_1", "USAGE_2", "USAGE_3", "USAGE_4", "USAGE_5"))
# The usage lines in the order they are printed: -s, -u and -i came later.
ROMDUMP = Utility("DUMP_BANNER", ("DUMP_USAGE_BACKUP", "DUMP_USAGE_COMPARE", "DUMP_USAGE_CHECK", "DUMP_USAGE_FAILURE",
                                  "DUMP_USAGE_IDENTITY", "DUMP_USAGE_UPDATE", "DUMP_USAGE_PATHS",
                                  "DUMP_USAGE_STATUS", "DUMP_USAGE_CHECK_STATUS"))


class Texts:
    """The messages of one language ("en-US" or "fr-FR"), by name, as one utility prints them."""

    def __init__(self, language, utility=ROMWRIGHT):
        self.language = "fr" if language == "fr-FR" else "en"
        self.utility = utility

    def __call__(self, name, *arguments):
        """Name's text, its directives filled with arguments (%r takes the status's text, %a
        an ASCII string)."""
        found = text(name, self.language)
        return (found.replace("%r", "%s").replace("%a", "%s") % arguments if arguments and found
                else found)

    def lead(self, name):
        """Name's first line up to its first argument, without the blanks around it: in the
        console whatever the arguments and however the console breaks its lines."""
        first = text(name, self.language).strip().split(BREAK)[0]
        return first.split("%")[0].strip()

    def banner(self):
        return self(self.utility.banner) + self("VERSION") + self("COPYRIGHT")

    def usage(self):
        return self.banner() + BREAK + "".join(self(name) for name in self.utility.usage) + BREAK
