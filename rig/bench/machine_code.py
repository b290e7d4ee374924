"""Object files' machine code as a list of instructions, to compare the code
that the benchmark counts with the code in the IA32 image."""
import difflib
import re
import subprocess

# objdump's line for a relocation of the instruction above it: "  1f: R_386_PC32 ...".
_RELOCATION = re.compile(r"\s*[0-9a-f]+: \S")
_NUMBER = re.compile(r"0x[0-9a-f]+|\b[0-9a-f]+\b")


def instructions(path):
    """The instructions, without addresses, symbol names and padding. In those
    that the linker completes the numbers are left out: ELF and COFF objects
    hold different placeholders there."""
    listing = subprocess.run(["objdump", "-dr", "--no-show-raw-insn", path], check=True,
                             capture_output=True, text=True).stdout
    result = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if _RELOCATION.match(line):
            if result:
                result[-1] = _NUMBER.sub("N", result[-1])
        elif len(fields) >= 2 and fields[0].strip().endswith(":") and fields[1].strip() != "nop":
            result.append(fields[1].split("<", 1)[0].strip())
    return result


def differing(first, second):
    """How many instructions the longer list holds beyond what the two share, in order."""
    matcher = difflib.SequenceMatcher(None, first, second, autojunk=False)
    same = sum(block.size for block in matcher.get_matching_blocks())
    return max(len(first), len(second)) - same
