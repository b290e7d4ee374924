#!/usr/bin/env python3
"""make report: what a stick's record says about a box of boards, read on a PC.

    make report STICK=build/stick/romwright-stick.img [CERT=db.pem] [CSV=boards.csv] [COPY=folder]
    python3 scripts/stick_report.py --stick /dev/sdb|IMAGE|FOLDER [--cert PEM] [--csv FILE]
                                    [--copy FOLDER]

The command the Makefile runs. Its options, what it prints and its exit
statuses are stickkit/report_command.py's; the report's parts are the other
modules of stickkit/ (stickkit/__init__.py lists them).
"""
import sys

from stickkit import report_command

if __name__ == "__main__":
    sys.exit(report_command.main())
