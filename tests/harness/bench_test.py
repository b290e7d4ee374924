#!/usr/bin/env python3
"""The benchmark's own reckoning, on small made-up inputs: callgrind profiles
read and split into product and rig, the SPI table's words and number
grouping, and console arrival times.

    python3 tests/harness/bench_test.py [-v]
"""
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rig", "bench"))

import bench  # noqa: E402
import board_times  # noqa: E402
import callgrind  # noqa: E402
import guide_figures  # noqa: E402

TREE = "/src/romwright"

# Three functions of the product, one of the rig and one of the C library;
# CompareFlashBlock calls into the rig, whose inclusive cost follows calls=.
PROFILE = f"""# callgrind format
version: 1
positions: line
events: Ir
summary: 1000

ob=/bench_host
fl={TREE}/app/flash_engine.cpp
fn=CompareFlashBlock(unsigned char const*, unsigned long long)
10 30
cfl={TREE}/rig/host/spi_flash_double.cpp
cfn=rig::SpiFlashDouble::Read(SpiFlashProtocol*, unsigned int)
calls=1 20
11 500
12 20
fi=/usr/include/c++/12/bits/stl_tree.h
13 50
fe={TREE}/app/flash_engine.cpp
fl={TREE}/base/memory.cpp
fn=(anonymous namespace)::LoadWord(unsigned char const*)
5 100
fl={TREE}/rig/host/spi_flash_double.cpp
fn=rig::SpiFlashDouble::Read(SpiFlashProtocol*, unsigned int)
20 300
ob=/usr/lib32/libc.so.6
fl=???
fn=0x00178ce0
0 400
ob=/bench_host
fl={TREE}/flash/flash_access.cpp
fn=ReadFlashRange(unsigned int, unsigned int*, unsigned char*)
7 100
"""


class CallgrindProfiles(unittest.TestCase):
    def read(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".out", delete=False) as out:
            out.write(text)
        self.addCleanup(os.remove, out.name)
        return callgrind.own_costs(out.name)

    def test_own_costs_leave_out_callees_and_keep_inlined_code_with_its_function(self):
        costs = self.read(PROFILE)
        self.assertEqual({
            (f"{TREE}/app/flash_engine.cpp", "CompareFlashBlock(unsigned char const*, unsigned long long)"): 100,
            (f"{TREE}/base/memory.cpp", "(anonymous namespace)::LoadWord(unsigned char const*)"): 100,
            (f"{TREE}/rig/host/spi_flash_double.cpp",
             "rig::SpiFlashDouble::Read(SpiFlashProtocol*, unsigned int)"): 300,
            ("???", "0x00178ce0"): 400,
            (f"{TREE}/flash/flash_access.cpp", "ReadFlashRange(unsigned int, unsigned int*, unsigned char*)"): 100,
        }, dict(costs))

    def test_a_profile_that_does_not_add_up_is_refused(self):
        with self.assertRaises(ValueError):
            self.read(PROFILE.replace("summary: 1000", "summary: 1500"))

    def test_split_goes_by_the_folder_a_function_was_built_from(self):
        # Any folder of the tree but the rigs' and the tests' is the product's.
        figures = callgrind.split(self.read(PROFILE), TREE)
        self.assertEqual(300, figures["product"])
        self.assertEqual(700, figures["rig"])
        self.assertEqual(100, figures["product:CompareFlashBlock"])
        self.assertEqual(100, figures["product:LoadWord"])


class SpiTable(unittest.TestCase):
    HOST_OUTPUT = (
        "pattern,differing_blocks,reads,erases,writes,read_bytes,erased_bytes,written_bytes,"
        "minimum_reads,minimum_erases,minimum_writes,peak_pool_bytes,flash_equals_image\n"
        "all-blocks,2048,4094,2047,2047,16769024,8384512,8384512,4094,2047,2047,8392704,1\n"
        "none,0,2047,0,0,8384512,0,0,2047,0,0,8392704,1\n")

    def test_the_table_groups_every_count_and_says_what_a_ratio_is_to(self):
        figures = bench.Figures()
        answer = mock.Mock(stdout=self.HOST_OUTPUT)
        with mock.patch.object(bench.subprocess, "run", return_value=answer), \
                mock.patch("builtins.print"):
            bench.spi_work(figures, "/build")
        header, _, all_blocks = figures.lines[1:4]
        self.assertIn("calls, ratio to minimum", header)
        self.assertIn("bytes, ratio to minimum", header)
        self.assertEqual(["all-blocks", "2,048", "4,094", "2,047", "2,047", "25,153,536", "1.000",
                          "1.000"], all_blocks.split())


class ConsoleArrivals(unittest.TestCase):
    def test_a_text_arrives_with_the_piece_that_completes_it(self):
        arrivals = board_times.Arrivals()
        loaded, (updated, up_to_date) = board_times.LOADED, board_times.DONE
        with mock.patch.object(board_times.time, "monotonic", side_effect=[1.0, 2.0, 3.0]):
            for piece in ("romwright-run: up\r\n" + loaded[:5], loaded[5:], "  " + up_to_date):
                arrivals(piece)
        moment, end = arrivals.time_of(loaded)
        self.assertEqual(2.0, moment)
        self.assertEqual(3.0, arrivals.time_of(up_to_date, end)[0])
        # Only what comes after start counts, and what never came has no time.
        self.assertIsNone(arrivals.time_of("romwright-run: up", end)[0])
        self.assertIsNone(arrivals.time_of(updated)[0])


RUN = """Romwright benchmark, 2027-01-02 07:20 UTC
  commit:  982b8aeaa142

Memory (host rig; exact)
  pattern     peak pool
  none        8,392,704

Emulated board (seconds; noisy)
  usage       4.32

Written: build/bench/bench.csv
""".splitlines()


class GuideFigures(unittest.TestCase):
    def guide(self, table):
        return "A run:\n\n```\n" + "\n".join(table) + "\n```\n\nWhat the figures say.\n"

    def test_the_exact_figures_must_be_the_runs_and_the_noisy_ones_may_move(self):
        self.assertEqual(guide_figures.stale_lines(self.guide(RUN), RUN), [])
        moved = [line.replace("4.32", "5.10") for line in RUN]
        self.assertEqual(guide_figures.stale_lines(self.guide(moved), RUN), [])
        older = [line.replace("8,392,704", "8,388,608") for line in RUN]
        self.assertEqual(guide_figures.stale_lines(self.guide(older), RUN),
                         ["  none        8,392,704", "  none        8,388,608"])
        self.assertIn("2 of its exact lines are not this run's",
                      guide_figures.verdict("performance.md", self.guide(older), RUN))

    def test_the_guide_has_a_table_to_check(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                               "performance.md")) as source:
            sections = guide_figures.exact_sections(guide_figures.guide_transcript(source.read()))
        self.assertGreaterEqual(len(sections), 5, list(sections))
        self.assertTrue(all(sections.values()), "an exact section without figures")


if __name__ == "__main__":
    unittest.main()
