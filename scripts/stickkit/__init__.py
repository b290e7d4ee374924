"""The stick's tools on the PC: make stick writes a stick, make report reads a used one.

The shared rules, in one place each:
    layout           the stick's file names and sizes, where its partition lies, names as FAT compares them
    file_arguments   the files named on make's command line: inputs, outputs, never one over the other
    seal             the manifest sealed inside Romdump.efi: written by make stick, read by make report

make report (scripts/stick_report.py):
    volume           reading a FAT volume: a folder, a disk image or a device, through mtools
    log_grammar      the log's fields, escapes and lines, parsed and classified
    boards           the boards and their states, the runs added up
    checks           the checks of the stick's files against the log, the manifest, the seal, a certificate
    reading          the stick read whole into what the report prints
    table            the table, the lines under it, and the CSV
    copying          COPY=: the backups and the log copied off and verified
    report_command   the command: its arguments, the outputs it refuses, the verdict

make stick (scripts/make_stick.py):
    stick_files      the manifest, the marker and startup.nsh
    readme_text      README.txt's text
    disk_image       the disk image: its partition table, its FAT32 volume filled through mtools
    stick_arguments  the arguments and their checks
    stick_command    the command: signing and sealing, and what it prints
"""


class Refused(Exception):
    """An argument or a missing tool that make stick or make report refuses: one line for the user."""
