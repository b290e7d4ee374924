"""The board's console as the demo shows it, live."""
import re

from harness import efi_status

from rehearsal.plan import BACKUP_RUN, BEGIN, CONFIRM_RUN, FIRST_IMAGE_RUN, RECORD_RUN


class ConsoleView:
    """Passes the board's console on as it arrives, without the harness's markers."""
    HIDDEN = ("romwright-run: ", "load-status: ", "setvar-status: ", "romwright-status: ")
    REFUSED = "standin: cannot load the program: "

    def __init__(self, out):
        self.out = out
        self.started = False
        self.line = ""        # the current line, held while it may still be a marker
        self.passing = False  # the current line is being shown as it comes
        self.held = ""
        self.at_start = True
        self.program = "Romwright"  # whose run the next status line ends

    def __call__(self, text):
        if not self.out.isatty():
            # A file keeps every overwritten line: each countdown step on its own.
            # A carriage return at the end waits for what follows it.
            text = self.held + text
            self.held = "\r" if text.endswith("\r") else ""
            text = text[:len(text) - len(self.held)]
            lines = []
            for piece in re.split(r"(\r\n|\r)", text):
                if piece == "\r":
                    piece = "" if self.at_start else "\n"
                if piece:
                    lines.append(piece)
                    self.at_start = piece.endswith("\n")
            text = "".join(lines)
        for character in text:
            self.feed(character)
        self.out.flush()

    def feed(self, character):
        if self.passing:
            self.out.write(character)
            if character == "\n":
                self.passing = False
            return
        self.line += character
        if character == "\n":
            self.finish(self.line)
            self.line = ""
            return
        if self.started and not any(m.startswith(self.line.lstrip("\r")) or
                                    self.line.lstrip("\r").startswith(m) for m in self.HIDDEN + (self.REFUSED,)):
            self.out.write(self.line)
            self.line = ""
            self.passing = True

    def finish(self, line):
        bare = line.strip("\r\n")
        if bare == BEGIN:
            self.started = True
        elif not self.started:
            pass
        elif bare.startswith("romwright-run: "):
            romdump = (BACKUP_RUN, RECORD_RUN, CONFIRM_RUN, FIRST_IMAGE_RUN)
            self.program = "Romdump" if bare.split(": ", 1)[1] in romdump else "Romwright"
        elif bare.startswith("romwright-status: "):
            value = re.match(r"0x([0-9A-Fa-f]+)", bare.split(": ", 1)[1])
            shown = efi_status.describe(int(value.group(1), 16)) if value else bare.split(": ", 1)[1]
            self.out.write(f"[{self.program} returned {shown}]\n")
        elif bare.startswith(self.REFUSED):
            value = re.match(r"0x([0-9A-Fa-f]+)", bare[len(self.REFUSED):])
            shown = efi_status.describe(int(value.group(1), 16)) if value else bare
            self.out.write(f"[the firmware refused to load it: {shown}]\n")
        elif not bare.startswith(self.HIDDEN):
            self.out.write(line)
