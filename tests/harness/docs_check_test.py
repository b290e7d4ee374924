#!/usr/bin/env python3
"""The docs check finds each kind of fault it is there for, on a made-up guide.

    python3 tests/harness/docs_check_test.py [-v]
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import docs_check  # noqa: E402

NAMES = docs_check.Names(docs_check.ROOT)
# Any demo option with a fixed set of values, whatever it is called today.
CHOICE = next(option for option, action in NAMES.demo.items()
              if action.choices and option.startswith("--"))

# A line of a guide, and what the check must say about it (None: nothing).
CASES = [
    ("See [the other guide](other.md).", "link to other.md: no such file"),
    ("See [below](#nowhere).", "link to #nowhere: no such heading"),
    ("See [below](#a-heading).", None),
    ("See [the README](../README.md#no-such-part).", "no such heading"),
    ("See [the README](../README.md#exit-statuses).", None),
    ("See [the web](https://example.org/x.md).", None),
    ("`make nosuch`", "make nosuch: no such target"),
    ("`make stick IMAGE=x.bin NOPE=1`", "NOPE=: the Makefile never reads it"),
    ("`make stick IMAGE=x.bin`", None),
    ("```\nmake: *** [Makefile:83: stick] Error 2\n```", "a Makefile line number"),
    ("```\nmake: *** [Makefile:...: stick] Error 2\n```", None),
    ("A span over a line break: `make\nnosuch`, and `make stick` after it.", "make nosuch"),
    ("Please make sure the flash is not write protected.", None),
    ("```\nUpdate failed.  Please make sure it is not write protected.\n```", None),
    ('`make demo DEMO_ARGS="--no-such-option"`', "demo option --no-such-option"),
    (f"`python3 rig/board/demo.py {CHOICE} nonsense`", f"demo option {CHOICE} nonsense"),
    (f"`python3 rig/board/demo.py {CHOICE} {NAMES.demo[CHOICE].choices[-1]}`", None),
    ("`python3 rig/board/demo.py --build build -- -x {image}`", "utility option -x"),
    ("`python3 rig/board/demo.py --build build -- -m 001122334455 {image}`", None),
    ("```\nFS1:\\> Romwright.efi --force new.bin\n```", "utility option --force"),
    ("`Romdump -c IMAGEFILE`", None),
    ("`tests/harness/no_such_test.py`", "no such path in the tree"),
    ("`tests/fuzz/seeds/<target>/`", None),
    ("`build/nowhere.bin`", "not a path the build or a command makes"),
    ("`build/demo/run-<date>-<time>-<pid>/`", None),
    ("`EFI/BOOT/BOOTIA32.EFI` on the stick, `/dev/sdX`", None),
]


class Faults(unittest.TestCase):
    def test_each_fault_is_reported_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "docs"))
            with open(os.path.join(folder, "README.md"), "w") as readme:
                readme.write("# Romwright\n\n## Exit statuses\n")
            path = os.path.join(folder, "docs", "guide.md")
            for line, expected in CASES:
                with self.subTest(line=line):
                    with open(path, "w") as guide:
                        guide.write(f"# A heading\n\n{line}\n")
                    problems = []
                    docs_check.check_document(path, NAMES, problems)
                    if expected is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertEqual(len(problems), 1, problems)
                        self.assertIn(expected, problems[0])

    def test_an_undescribed_demo_option_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "rehearsal.md")
            described = [option for option in NAMES.demo if option != CHOICE]
            with open(path, "w") as guide:
                guide.write("".join(f"`{option}`\n" for option in described))
            problems = []
            docs_check.check_demo_described(path, NAMES, problems)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn(f"the demo's {CHOICE} is not described", problems[0])

    def test_a_long_readme_is_refused(self):
        self.assertTrue(docs_check.README_LINES <= 250)
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            os.makedirs(os.path.join(root, "rig", "board"))
            for name in ("Makefile",):
                with open(os.path.join(docs_check.ROOT, name)) as source, \
                        open(os.path.join(root, name), "w") as copy:
                    copy.write(source.read())
            with open(os.path.join(root, "README.md"), "w") as readme:
                readme.write("# Romwright\n" + "A line.\n" * docs_check.README_LINES)
            open(os.path.join(root, "rig", "board", "README.md"), "w").close()
            _, problems = docs_check.check_tree(root, None)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("README.md: 251 lines", problems[0])


if __name__ == "__main__":
    unittest.main()
