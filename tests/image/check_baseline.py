#!/usr/bin/env python3
"""Disassembles EFI images with binutils' objdump and fails on any instruction
beyond the CPU its firmware runs on: IA32 images are i586 code (no CMOV, FCMOV,
FCOMI, P6 long NOPs or hint NOPs, no MMX, SSE or newer), x64 images x86-64
baseline code (SSE2 and nothing newer: no SSE3, AVX, POPCNT, LZCNT, MOVBE...).

    check_baseline.py --image ia32=Romwright.efi --image x64=Romwright-x64.efi ...
    check_baseline.py --self-test

The checker's own cases run first, so that a rule gone wrong cannot pass an
image. Each instruction found is named with its image, its RVA and the
feature it needs; the exit status is 1 when any was found.
"""
import argparse
import re
import subprocess
import sys

# Mnemonics of extensions neither baseline has. objdump writes AT&T syntax,
# so a size suffix may follow the name (popcntl, movbel).
_BEYOND_BOTH = [
    ("SSE3", r"(addsubp[sd]|hadd[ps][sd]|hsub[ps][sd]|lddqu|movddup|movs[hl]dup|fisttp\w*|"
             r"monitor|mwait)"),
    ("SSSE3", r"(pshufb|palignr|pabs[bwd]|phadd\w+|phsub\w+|pmaddubsw|pmulhrsw|psign[bwd])"),
    ("SSE4", r"(blendv?p[sd]|pblend\w+|dpp[sd]|extractps|insertps|pextr[bdq]|pinsr[bdq]|"
             r"pmax(s[bd]|u[wd])|pmin(s[bd]|u[wd])|pmov[sz]x\w+|pmuldq|pmulld|ptest|"
             r"round[ps][sd]|mpsadbw|phminposuw|packusdw|pcmpeqq|pcmpgtq|movntdqa|"
             r"pcmp[ei]str[im]|crc32\w*)"),
    ("POPCNT/LZCNT/TZCNT", r"(popcnt|lzcnt|tzcnt)[wlq]?"),
    ("MOVBE", r"movbe[wlq]?"),
    ("BMI", r"(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)[lq]?"),
    ("ADX", r"ad[co]x[lq]?"),
    ("CMPXCHG16B", r"cmpxchg16b"),
    ("AES/CLMUL/SHA", r"(aes\w+|pclmul\w+|sha1\w+|sha256\w+)"),
    ("RDRAND/RDSEED", r"(rdrand|rdseed)[wlq]?"),
    ("XSAVE", r"(xsave|xrstor)\w*"),
    ("CET", r"(endbr32|endbr64|rdssp\w*|incssp\w*)"),
    ("AVX", r"v(?!er[rw]\b)[a-z0-9]+"),
]
# What an i586 lacks besides: the P6 instructions, MMX, SSE and SSE2.
_BEYOND_I586 = [
    ("CMOV (P6)", r"cmov\w+"),
    ("FCMOV (P6)", r"fcmov\w+"),
    ("FCOMI (P6)", r"f(u)?comip?"),
    ("long NOP (P6)", r"nop[wlq]"),
    ("SYSENTER (P6)", r"sys(enter|exit)"),
    ("RDPMC (P6)", r"rdpmc"),
    ("FXSAVE (P6)", r"fx(save|rstor)\w*"),
    ("MMX", r"(emms|femms|movq2dq|movdq2q)"),
    ("SSE", r"(ldmxcsr|stmxcsr|prefetch\w*|movnti\w*|[lms]fence|clflush\w*|maskmovq)"),
]
# Either baseline's registers beyond it: %mm for MMX, %xmm for SSE, wider for AVX.
_REGISTERS_I586 = ("MMX/SSE register", re.compile(r"%(mm[0-7]|[xyz]mm[0-9]+|k[0-7])\b"))
_REGISTERS_X64 = ("AVX register", re.compile(r"%([yz]mm[0-9]+|k[0-7])\b"))

BASELINES = {
    "ia32": ("i586", _BEYOND_BOTH + _BEYOND_I586, _REGISTERS_I586),
    "x64": ("x86-64", _BEYOND_BOTH + [("LAHF/SAHF in 64-bit mode", r"[ls]ahf")], _REGISTERS_X64),
}

# "  401000:\tpush   %ebp" from objdump -d --no-show-raw-insn.
_LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
_PREFIXES = {"lock", "rep", "repz", "repe", "repnz", "repne", "data16", "addr32", "notrack",
             "cs", "ds", "es", "ss", "fs", "gs", "bnd"}


def _compiled(arch):
    baseline, mnemonics, registers = BASELINES[arch]
    return baseline, [(name, re.compile(pattern + r"$")) for name, pattern in mnemonics], registers


def beyond(arch, instruction):
    """The feature beyond arch's baseline that one instruction ("cmovb %ecx,%eax") needs, or None."""
    _, mnemonics, (register_name, registers) = _compiled(arch)
    words = instruction.split()
    while words and words[0] in _PREFIXES:
        words = words[1:]
    if not words:
        return None
    for name, pattern in mnemonics:
        if pattern.match(words[0]):
            return name
    return register_name if registers.search(" ".join(words[1:])) else None


def image_base(path):
    for line in _objdump("-p", path).splitlines():
        if line.startswith("ImageBase"):
            return int(line.split()[1], 16)
    raise ValueError(f"{path}: objdump shows no ImageBase: is it a PE image?")


def _objdump(*arguments):
    done = subprocess.run(["objdump", *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise ValueError(done.stderr.strip() or f"objdump {' '.join(arguments)} failed")
    return done.stdout


def findings(arch, path):
    """[(rva, instruction, feature)] of every instruction of path's code beyond arch's baseline,
    and how many instructions were read."""
    base = image_base(path)
    found, count = [], 0
    for line in _objdump("-d", "-w", "--no-show-raw-insn", path).splitlines():
        match = _LINE.match(line)
        if not match or match.group(2).startswith("<"):
            continue
        count += 1
        instruction = (match.group(2) + " " + match.group(3)).split("#", 1)[0].strip()
        feature = beyond(arch, instruction)
        if feature:
            found.append((int(match.group(1), 16) - base, instruction, feature))
    return found, count


def check(images, shown=20):
    failed = False
    for arch, path in images:
        baseline = BASELINES[arch][0]
        found, count = findings(arch, path)
        if count == 0:
            print(f"{path}: objdump found no instructions")
            failed = True
            continue
        if not found:
            print(f"{path}: {count} instructions, none beyond {baseline}")
            continue
        failed = True
        print(f"{path}: {len(found)} of {count} instructions beyond {baseline}:")
        for rva, instruction, feature in found[:shown]:
            print(f"  RVA {rva:#x}: {instruction}  ({feature})")
        if len(found) > shown:
            print(f"  ... and {len(found) - shown} more")
    return 1 if failed else 0


# The checker's own cases: (arch, instruction, whether it is beyond the baseline).
SELF_TEST = [
    ("ia32", "cmovb %ecx,%eax", True), ("x64", "cmovb %rcx,%rax", False),
    ("ia32", "fcmovne %st(1),%st", True), ("ia32", "fucomip %st(1),%st", True),
    ("ia32", "fcomp %st(1)", False), ("ia32", "nopl 0x0(%eax,%eax,1)", True),
    ("ia32", "nop", False), ("ia32", "xchg %ax,%ax", False), ("x64", "nopw 0x0(%rax,%rax,1)", False),
    ("ia32", "movdqa %xmm0,(%eax)", True), ("x64", "movdqa %xmm0,(%rax)", False),
    ("ia32", "movq %mm0,%mm1", True), ("ia32", "movl %eax,%ecx", False),
    ("x64", "vmovdqu %ymm0,(%rax)", True), ("x64", "vpxor %xmm0,%xmm0,%xmm0", True),
    ("x64", "verw %ax", False), ("ia32", "popcnt %eax,%ecx", True), ("x64", "popcntq %rax,%rcx", True),
    ("x64", "lzcnt %eax,%ecx", True), ("x64", "movbe (%rax),%ecx", True),
    ("x64", "pshufb %xmm1,%xmm0", True), ("x64", "pcmpeqb %xmm1,%xmm0", False),
    ("x64", "pinsrw $0x1,%eax,%xmm0", False), ("x64", "pinsrd $0x1,%eax,%xmm0", True),
    ("ia32", "lock cmpxchg8b (%esi)", False), ("x64", "lock cmpxchg16b (%rsi)", True),
    ("ia32", "rep stos %al,%es:(%edi)", False), ("ia32", "endbr32", True),
    ("ia32", "bswap %eax", False), ("ia32", "rdtsc", False), ("ia32", "cpuid", False),
    ("x64", "sahf", True), ("ia32", "sahf", False), ("ia32", "sfence", True),
    ("ia32", "ud2", False), ("ia32", "int3", False),
]


def self_test():
    wrong = [(arch, instruction, expected) for arch, instruction, expected in SELF_TEST
             if (beyond(arch, instruction) is not None) != expected]
    for arch, instruction, expected in wrong:
        print(f"{arch} {instruction!r}: {'missed' if expected else 'wrongly flagged'}")
    print(f"{len(SELF_TEST) - len(wrong)} of {len(SELF_TEST)} cases as expected")
    return 1 if wrong else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--image", action="append", default=[], metavar="ARCH=PATH")
    parser.add_argument("--self-test", action="store_true", help="the checker's own cases")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    images = []
    for item in args.image:
        arch, _, path = item.partition("=")
        if arch not in BASELINES or not path:
            parser.error(f"--image {item}: ARCH=PATH with ARCH one of {', '.join(BASELINES)}")
        images.append((arch, path))
    if self_test() != 0:
        return 1
    try:
        return check(images)
    except ValueError as error:
        print(error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
