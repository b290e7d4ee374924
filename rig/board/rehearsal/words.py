"""The small words of the demo's lines: counts, ordinals, block ranges, paths, seconds."""
import os


def count(items, noun):
    """'1 block', '3 blocks': items is a number or a collection."""
    number = items if isinstance(items, int) else len(items)
    return f"{number} {noun}{'' if number == 1 else 's'}"


def ranges(indices):
    """[3, 4, 5, 9] -> '0x003-0x005, 0x009'"""
    spans = []
    for index in sorted(indices):
        if spans and spans[-1][1] == index - 1:
            spans[-1][1] = index
        else:
            spans.append([index, index])
    return ", ".join(f"0x{a:03X}" if a == b else f"0x{a:03X}-0x{b:03X}" for a, b in spans)


def shown(path):
    """A path as short as it can be said from here."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def seconds(microseconds):
    return f"{microseconds / 1e6:.3f} s"


def ordinal(number):
    """1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st ..."""
    suffix = "th" if number % 100 in (11, 12, 13) else {1: "st", 2: "nd", 3: "rd"}.get(number % 10, "th")
    return f"{number}{suffix}"
