#!/usr/bin/env python3
"""What README.md and docs/ name exists, and README.md stays a README.

    python3 tests/harness/docs_check.py --build build

Checks every relative link and its anchor (also in rig/board/README.md), and
in README.md and docs/*.md every `make` target and variable, every demo
option (and its value where the option has a fixed set), every option of the
two utilities and every file path named in code; docs/rehearsal.md must
describe every option of the demo. Paths below the build tree
must be on the lists below: those a build makes must exist in --build. A
Makefile line number, which moves with every edit, is refused.
"""
import argparse
import fnmatch
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README_LINES = 250

# What `cmake --build` makes, relative to the build tree.
BUILT = [
    "Romwright.efi", "Romwright-x64.efi", "Romdump.efi", "Romdump-x64.efi",
    "unit_tests", "unit_tests_san", "sweep_tests", "sweep_tests_san",
    "board/*.efi",
    "board/secure/board-test.key", "board/secure/board-test.pem",   # the IA32 board's test key
    "board/secure/OVMF32_VARS_4M.enrolled.fd",
]
# What the commands make, or only a longer run: named, never built by the tests.
MADE_BY_COMMANDS = [
    "stick/romwright-stick*.img*",    # make stick (sfdisk names the partition ...img1)
    "signed", "signed/*.efi",        # make sign
    "demo", "demo/run-*",            # make demo
    "e2e/*",                         # the scenarios' kept folders
    "bench_host", "bench/bench.csv", "bench/bench.txt",   # make bench
    "fuzz/*_fuzzer", "fuzz/corpus/*", "fuzz/runs/*", "fuzz/runs/*/crash-*",  # make fuzz
    "sweeps.log",                    # make sweeps
]
BUILD_TREES = ("build",)


# ------------------------------------------------------------ markdown --

def code_chunks(text):
    """(line number, code) for every fenced line and every inline code span;
    a span may run on over a line break within its paragraph."""
    chunks, fenced, paragraph = [], False, []

    def spans():
        joined = "\n".join(line for _, line in paragraph)
        for match in re.finditer(r"`([^`]+)`", joined):
            number = paragraph[0][0] + joined.count("\n", 0, match.start())
            chunks.append((number, match.group(1).replace("\n", " ")))
        paragraph.clear()

    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            spans()
            fenced = not fenced
        elif fenced:
            chunks.append((number, line))
        elif line.strip():
            paragraph.append((number, line))
        else:
            spans()
    spans()
    return chunks


def prose_lines(text):
    """(line number, line) outside fenced blocks."""
    lines, fenced = [], False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        elif not fenced:
            lines.append((number, line))
    return lines


def anchor(heading):
    """The anchor a heading gets on the usual Markdown hosts."""
    slug = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return slug.replace(" ", "-")


def anchors(text):
    return {anchor(line.lstrip("#")) for _, line in prose_lines(text) if re.match(r"#{1,6} ", line)}


# ----------------------------------------------------------- the checks --

class Names:
    """What exists: make targets and variables, demo options, utility options."""

    def __init__(self, root):
        with open(os.path.join(root, "Makefile")) as source:
            self.makefile = source.read()
        self.targets = set(re.findall(r"^([A-Za-z][\w-]*)\s*:(?!=)", self.makefile, re.M))
        sys.path.insert(0, os.path.join(root, "rig", "board"))
        from rehearsal import options  # noqa: E402  the parser is the demo's own
        self.demo = options.parser()._option_string_actions
        self.utility = set()
        for path in glob.glob(os.path.join(root, "app", "*.cpp")) + \
                glob.glob(os.path.join(root, "dump", "*.cpp")):
            with open(path) as source:
                self.utility |= set(re.findall(r'u"([-/][^"\s]*)"', source.read()))

    def make_variable(self, name):
        return re.search(rf"\b{re.escape(name)}\b", self.makefile) is not None


def check_links(path, text, problems):
    for number, line in prose_lines(text):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"[a-z]+:", target):
                continue  # http:, https:, mailto:
            file_part, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            where = f"{os.path.relpath(path, ROOT)}:{number}"
            if not os.path.exists(linked):
                problems.append(f"{where}: link to {target}: no such file")
            elif fragment and linked.endswith(".md"):
                with open(linked) as source:
                    if fragment not in anchors(source.read()):
                        problems.append(f"{where}: link to {target}: no such heading")


def check_make(where, code, names, problems):
    # make as a command: at the start, after a prompt, a sudo, or after && or ;
    command = r"(?:^\s*(?:\$\s+)?(?:sudo\s+)?(?:taskset\s+-c\s+\S+\s+)?|(?:&&|;)\s*)"
    for match in re.finditer(command + r"make\s+([A-Za-z][\w-]*)((?:\s+[A-Z_]+=\S*)*)", code):
        target, assignments = match.group(1), match.group(2)
        if "=" in target:
            continue
        if target not in names.targets:
            problems.append(f"{where}: make {target}: no such target in the Makefile")
        for variable in re.findall(r"([A-Z_]+)=", assignments):
            if not names.make_variable(variable):
                problems.append(f"{where}: make {target} {variable}=: the Makefile never reads it")


def check_demo_options(where, words, names, problems):
    for index, word in enumerate(words):
        if not word.startswith("--") or word == "--":
            continue
        option, _, value = word.partition("=")
        action = names.demo.get(option)
        if action is None:
            problems.append(f"{where}: demo option {option}: the demo has no such option")
            continue
        if action.choices:
            value = value or (words[index + 1] if index + 1 < len(words) else "")
            if value not in action.choices and not value.isupper():
                problems.append(f"{where}: demo option {option} {value}: not one of "
                                f"{', '.join(action.choices)}")


def words_of(code):
    return [word.strip("\"'[]|(),") for word in re.split(r"[\s\"]+", code) if word.strip("\"'[]|(),")]


def check_code(where, code, names, problems, in_rehearsal):
    if re.search(r"\bMakefile:\d+", code):
        problems.append(f"{where}: a Makefile line number, which moves with every edit "
                        "(write Makefile:...)")
    code = code.split(" # ")[0]
    check_make(where, code, names, problems)
    demo_line = "demo.py" in code or "DEMO_ARGS" in code or re.search(r"\bmake demo\b", code)
    utility = []
    if demo_line:
        words = words_of(code)
        cut = words.index("--") if "--" in words else len(words)
        check_demo_options(where, words[:cut], names, problems)
        utility = words[cut + 1:]
    elif in_rehearsal and re.match(r"--[a-z]", code):  # an option, not a table's rule
        check_demo_options(where, words_of(code)[:2], names, problems)
    elif re.search(r"\bRom(wright|dump)\b", code) and "sbverify" not in code:
        # (sbverify names an image, with options of its own.)
        utility = words_of(code)
    for word in utility:
        if re.fullmatch(r"--?[A-Za-z][\w-]*|/[?A-Za-z]", word) and word not in names.utility:
            problems.append(f"{where}: utility option {word}: neither utility takes it")
    check_paths(where, code, problems)


def check_paths(where, code, problems):
    tops = {entry for entry in os.listdir(ROOT) if not entry.startswith(".")} - set(BUILD_TREES)
    for token in re.split(r"[\s=(),;'\"`|]+", code):
        token = token.rstrip(".,:")
        first = token.split("/", 1)[0]
        if "/" not in token or "$" in token or "{" in token:
            continue
        pattern = re.sub(r"<[^>]*>", "*", token).replace("...", "*")
        if first in BUILD_TREES:
            inside = pattern.split("/", 1)[1].rstrip("/")
            known = any(fnmatch.fnmatch(inside, entry) or fnmatch.fnmatch(entry, inside)
                        for entry in BUILT + MADE_BY_COMMANDS)
            if inside and not known:
                problems.append(f"{where}: {token}: not a path the build or a command makes "
                                "(add it to the lists in tests/harness/docs_check.py)")
        elif first in tops and not glob.glob(os.path.join(ROOT, pattern)):
            problems.append(f"{where}: {token}: no such path in the tree")


def check_built(build, problems):
    for entry in BUILT:
        if not glob.glob(os.path.join(build, entry)):
            problems.append(f"{entry}: listed as built, but not in {build}")


def check_demo_described(path, names, problems):
    """The rehearsal guide describes every option of the demo."""
    with open(path) as source:
        text = source.read()
    for option, action in sorted(names.demo.items()):
        hidden = action.help == argparse.SUPPRESS  # the Makefile's own, not a user's
        if option.startswith("--") and option != "--help" and not hidden and f"`{option}" not in text:
            problems.append(f"{os.path.relpath(path, ROOT)}: the demo's {option} is not described")


def check_document(path, names, problems, full=True):
    with open(path) as source:
        text = source.read()
    check_links(path, text, problems)
    if not full:
        return
    in_rehearsal = os.path.basename(path) == "rehearsal.md"
    for number, code in code_chunks(text):
        check_code(f"{os.path.relpath(path, ROOT)}:{number}", code, names, problems, in_rehearsal)


def check_tree(root, build):
    problems = []
    names = Names(root)
    documents = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    for path in documents:
        check_document(path, names, problems)
    check_document(os.path.join(root, "rig", "board", "README.md"), names, problems, full=False)
    rehearsal = os.path.join(root, "docs", "rehearsal.md")
    if os.path.exists(rehearsal):
        check_demo_described(rehearsal, names, problems)
    with open(documents[0]) as source:
        lines = len(source.read().splitlines())
    if lines >= README_LINES:
        problems.append(f"README.md: {lines} lines; a README stays under {README_LINES} "
                        "(move the detail into docs/)")
    if build is not None:
        check_built(build, problems)
    return len(documents), problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="the build tree, to find what the build makes")
    arguments = parser.parse_args()
    count, problems = check_tree(ROOT, arguments.build)
    if problems:
        print("FAILED:\n  - " + "\n  - ".join(problems))
        return 1
    print(f"README.md and {count - 1} guides: every link, make target, option and path exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
