#!/usr/bin/env python3
"""The stick image that scripts/make_stick.py writes, read back without booting.

Its partition table and FAT32 boot sector byte by byte, its file list and
contents through mtools, startup.nsh against the script subset both shells
share; and the refusals, each one line, with nothing written.
"""
import contextlib
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "rig", "board"))

from harness import disks  # noqa: E402
from stickkit import layout, readme_text, stick_arguments, stick_command, stick_files  # noqa: E402

MIB = 1024 * 1024
PRODUCTS = {"Romwright.efi": b"ia32 updater", "Romdump.efi": b"ia32 backup",
            "Romwright-x64.efi": b"x64 updater", "Romdump-x64.efi": b"x64 backup"}


def pe_image(machine, subsystem=10):
    """The headers of a PE image, as much as the stick maker looks at."""
    image = bytearray(512)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<H", image, 0x84, machine)
    struct.pack_into("<H", image, 0x80 + 24 + 68, subsystem)
    return bytes(image)


# The sources of the utilities' message catalogues.
CATALOGUES = ("strings/shared_texts.h", "app/catalogue/message_texts.h", "dump/catalogue/dump_catalogue.cpp")


def catalogue_texts():
    """Every text of the catalogues, adjacent literals joined, each line of it apart."""
    texts = []
    for name in CATALOGUES:
        with open(os.path.join(ROOT, name), encoding="utf-8") as source:
            code = source.read()
        for run in re.finditer(r'u"(?:[^"\\]|\\.)*"(?:\s*u"(?:[^"\\]|\\.)*")*', code):
            literals = re.findall(r'u"((?:[^"\\]|\\.)*)"', run.group(0))
            text = "".join(literals).replace(r"\r", "\r").replace(r"\n", "\n").replace(r'\"', '"')
            texts.append(" ".join(text.split()))
    return texts


def screens_of(lines):
    """{section title: its lines, heading included}; the opening one is "contents"."""
    screens, title = {"contents": []}, "contents"
    for line in lines:
        heading = re.fullmatch(r"--- \d+\. (.+?) -+", line)
        if heading:
            title = heading.group(1)
            screens[title] = []
            if screens_before := [each for each in screens if each != title]:
                last = screens[screens_before[-1]]
                while last and not last[-1]:
                    last.pop()
        screens[title].append(line)
    return screens


class StickTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        self.build = os.path.join(self.dir, "build")
        os.makedirs(self.build)
        for name, content in PRODUCTS.items():
            self.write(os.path.join("build", name), content)
        self.image = self.write("new-firmware.bin", bytes(range(256)) * (8 * MIB // 256))
        self.shells = {"ia32": self.write("shell-ia32.efi", pe_image(0x014C)),
                       "x64": self.write("shell-x64.efi", pe_image(0x8664))}

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def make(self, *arguments):
        """(exit status, stderr) of the stick maker."""
        errors = io.StringIO()
        with contextlib.redirect_stderr(errors), contextlib.redirect_stdout(io.StringIO()):
            status = stick_command.main(["--build", self.build, *arguments])
        return status, errors.getvalue()


class Layout(StickTest):
    VARIANTS = [  # arch, with a shell, with autorun, the stick's files beyond the common six
        ("ia32", False, False, []),
        ("ia32", True, True, ["EFI/", "EFI/BOOT/", "EFI/BOOT/BOOTIA32.EFI", "startup.nsh"]),
        ("x64", True, True, ["EFI/", "EFI/BOOT/", "EFI/BOOT/BOOTX64.EFI", "startup.nsh"]),
        ("x64", False, True, ["startup.nsh"]),
    ]

    def test_partition_table_boot_sector_and_files(self):
        for arch, shell, autorun, extra in self.VARIANTS:
            with self.subTest(arch=arch, shell=shell, autorun=autorun):
                output = os.path.join(self.dir, f"stick-{arch}-{shell}-{autorun}.img")
                arguments = ["--image", self.image, "--arch", arch, "--output", output]
                arguments += ["--shell", self.shells[arch]] if shell else []
                arguments += ["--autorun", "1"] if autorun else []
                self.assertEqual(self.make(*arguments), (0, ""))
                self.assertEqual(os.path.getsize(output), 256 * MIB)
                self.check_partition_table(output)
                self.assertEqual(disks.list_files(output), sorted(
                    ["README.txt", "Romdump.efi", "Romwright.efi", "new-firmware.bin",
                     "romwright-stick.id", "romwright.sha256"] + extra))
                suffix = "" if arch == "ia32" else "-x64"
                self.assertEqual(disks.copy_out(output, "Romwright.efi"), PRODUCTS[f"Romwright{suffix}.efi"])
                self.assertEqual(disks.copy_out(output, "Romdump.efi"), PRODUCTS[f"Romdump{suffix}.efi"])
                with open(self.image, "rb") as source:
                    self.assertEqual(disks.copy_out(output, "new-firmware.bin"), source.read())
                if shell:
                    boot_file = "EFI/BOOT/" + ("BOOTIA32.EFI" if arch == "ia32" else "BOOTX64.EFI")
                    with open(self.shells[arch], "rb") as source:
                        self.assertEqual(disks.copy_out(output, boot_file), source.read())
                readme = disks.copy_out(output, "README.txt").decode("ascii")
                self.assertNotIn("\n", readme.replace("\r\n", ""), "CR LF line ends only")
                self.assertEqual(readme, readme_text.readme("new-firmware.bin", arch, shell, autorun).decode())
                self.check_readme(readme, shell, autorun, arch=arch)

    def test_readme_with_the_longest_image_name(self):
        name = "n" * stick_arguments.IMAGE_NAME_LENGTH
        self.check_readme(readme_text.readme(name, "x64", True, True).decode(), True, True, name, "x64")
        # And with the most and longest board names, signed: every line and screen still fits.
        boards = [f"{index}" * stick_files.BOARD_MAX_CHARS for index in range(stick_files.BOARDS_MAX - 1)]
        boards.append(("Corvina 3, rev. B " * 4)[:stick_files.BOARD_MAX_CHARS])
        signer = ("db.pem", "CN=" + "Tavrel Corporation db key " * 3, "AB" * 32)
        readme = readme_text.readme(name, "ia32", True, True, signer, boards).decode()
        self.check_readme(readme, True, True, name, "ia32", boards, signed=True)
        status, errors = self.make("--image", self.write(name + "n", bytes(8 * MIB)), "--output",
                                   os.path.join(self.dir, "long.img"))
        self.assertEqual(status, 2)
        self.assertIn(f"at most {stick_arguments.IMAGE_NAME_LENGTH}", errors)

    def mixed_box(self, boards=(("Corvina 3",), ("Corvina 4", "Corvina 4L"))):
        """[--image PATH --board NAMES, --image-2 ...] for images of their own, and the images."""
        arguments, images = [], []
        for number, names in enumerate(boards, 1):
            name = "new-firmware.bin" if number == 1 else f"corvina-{number}.bin"
            path = self.image if number == 1 else self.write(name, bytes([number]) * (8 * MIB))
            suffix = "" if number == 1 else f"-{number}"
            arguments += [f"--image{suffix}", path, f"--board{suffix}", ";".join(names)]
            images.append(stick_files.StickImage(f"IMAGE{suffix}", f"BOARD{suffix}", path, name, list(names)))
        return arguments, images

    def test_a_stick_for_a_mixed_box(self):
        arguments, images = self.mixed_box()
        output = os.path.join(self.dir, "mixed.img")
        self.assertEqual(self.make(*arguments, "--autorun", "1", "--output", output), (0, ""))
        self.assertEqual(disks.list_files(output), sorted(
            ["README.txt", "Romdump.efi", "Romwright.efi", "new-firmware.bin", "corvina-2.bin",
             "romwright-stick.id", "romwright.sha256", "startup.nsh"]))
        self.assertEqual(disks.copy_out(output, "corvina-2.bin"), bytes([2]) * (8 * MIB))
        readme = disks.copy_out(output, "README.txt").decode("ascii")
        self.assertEqual(readme, readme_text.readme(images, "ia32", False, True).decode())
        screens = self.check_readme(readme, False, True, "IMAGE", boards=["B"], models=1)
        # The table model -> image, and each image's commands as they are typed.
        self.assertIn("  Corvina 3   new-firmware.bin", screens["Models and images"])
        self.assertIn("  Corvina 4L  corvina-2.bin", screens["Models and images"])
        for name in ("new-firmware.bin", "corvina-2.bin"):
            self.assertIn(f"  FS1:\\> Romdump.efi -s {name}", screens["Models and images"])
            self.assertIn(f"  FS1:\\> Romwright.efi {name}", screens["Models and images"])

    def test_readme_of_the_fullest_mixed_box(self):
        """Four images of the longest names, eight boards of the longest names each: every line
        and every screen still fits, the table split over screens of its own."""
        boards = [[f"{number}{index}".ljust(stick_files.BOARD_MAX_CHARS, "b") for index in range(8)]
                  for number in range(1, 5)]
        images = [stick_files.StickImage("IMAGE", "BOARD", "",
                                         f"{number}".ljust(stick_arguments.IMAGE_NAME_LENGTH, "n"), names)
                  for number, names in enumerate(boards, 1)]
        readme = readme_text.readme(images, "x64", True, True).decode()
        screens = self.check_readme(readme, True, True, "IMAGE", arch="x64", boards=["B"], models=5)
        self.assertIn("  2-6. Models and images", screens["contents"])
        table = [" ".join(screens[title]) for title in screens if title.startswith("Models")]
        for image, names in zip(images, boards):
            self.assertIn(f"Romdump.efi -s {image.name}", " ".join(table))
            for name in names:  # a row of two lines, on one screen
                self.assertTrue(any(re.search(rf"  {name} +{image.name}", screen) for screen in table), name)

    def check_readme(self, readme, shell, autorun, image="new-firmware.bin", arch="ia32", boards=(),
                     signed=False, models=0):
        lines = readme.split("\r\n")[:-1]
        for line in lines:
            self.assertLessEqual(len(line), 76, line)
        screens = screens_of(lines)
        for title, screen in screens.items():
            self.assertLessEqual(len(screen), 23, f"{title} fills more than a 25-line screen")
        text = {title: " ".join(" ".join(screen).split()) for title, screen in screens.items()}
        expected = {  # what a technician looks for: the section and the words that answer it
            "contents": [f"Romwright stick for {'IA32 (32-bit)' if arch == 'ia32' else 'x64 (64-bit)'} "
                         "UEFI boards", "Romwright.efi", "backups\\", "romwright.log", "romwright.sha256",
                         "romwright-stick.id", "type -b README.txt"],
            "Finding the stick's volume": [
                "map", "USB", "HD(1,MBR,0x5257534B,0x800,0x7F800)", "Shell> ls fs1:", "Shell> fs1:"],
            **({"Models and images": []} if models == 1 else
               {f"Models and images ({part} of {models})": [] for part in range(1, models + 1)}),
            "The update": ["Back up, update, then confirm", f"Romdump.efi -s {image}",
                           f"Romwright.efi {image}", '"the update may go on"',
                           "power it on once more with the stick in and run the check again",
                           "`echo %lasterror%` shows the status",
                           "copy backups\\ and romwright.log off the stick", "keep them"],
            "Messages: stopped before the backup": [
                "hashes the image and compares it with romwright.sha256", "makes no backup",
                '"is not the one the stick was made with" (status 0x80000021)', "make the stick again",
                "(status 0x80000018)"],
            "Preview, restore, power failure": [
                f"Romdump.efi -c {image}", "Romwright.efi backups\\NAME.bin",
                "A backup by hand (Romdump.efi FILE) takes a name of your own",
                "After a power failure: boot the same stick"],
            "Messages: the update did not happen": [
                f"FS1:\\> Romdump.efi -u %lasterror% {image}",
                '"Update failed."', '"SPI Protocol is not found."', '"Stopped: nothing was written"',
                '"Unable to write file"'],
            "Messages: other": [
                '"Pls manually reset system ..." The update is done', '"Already up to date"',
                '"File size should be 16MB"', "8 MiB", f'"File {image} not found."'],
            "Secure Boot": ['"Access Denied"', '"Security Violation"', "not signed",
                            "make stick IMAGE=... KEY=db.key CERT=db.pem"],
            "French messages": [],
        }
        # The model's stop only on a stick that checks the model.
        stops = expected["Messages: stopped before the backup"]
        if boards and not models:
            self.assertEqual([line for line in lines if line[2:] in boards], [f"  {board}" for board in boards])
        if boards:
            stops += ['"no model of this stick"', "(status 0x80000019)"]
        else:
            stops.append("made without BOARD=, so it checks no board model")
        if models:
            stops.append("is one of the image's models")
        self.assertEqual("0x80000019" in readme, bool(boards))
        if signed:
            expected["Secure Boot: the .efi files are signed"] = expected.pop("Secure Boot")
            expected["Secure Boot: the .efi files are signed"] = ["signed with the key of db.pem"]
            expected["French messages"] = expected.pop("French messages")
        if shell:
            expected["Finding the stick's volume"].append("pick the stick in the firmware's boot menu")
        if models:
            expected[next(iter(title for title in expected if title.startswith("Models")))] = [
                "Romdump.efi -i shows it", "Model Image"]
            expected["Messages: stopped before the backup"].append('"on this stick, its image is"')
        if autorun:
            expected["Autorun"] = ["startup.nsh"] + (["each image in turn", "the next is tried"] if models else [])
        self.assertEqual(list(screens), list(expected))
        for title, words in expected.items():
            for each in words:
                self.assertIn(each, text[title], title)
        # The commands as they are typed: one line each.
        french = [line.strip() for line in screens["French messages"] if "setvar" in line]
        self.assertEqual(french, ["setvar PlatformLang -nv -bs -rt =66722D465200",
                                  "setvar PlatformLang -nv -bs -rt =656E2D555300"])
        self.assertEqual("startup.nsh" in readme, autorun)
        # Every message quoted is the utilities' own text, or a status the shell names.
        catalogue = catalogue_texts()
        for quoted in re.findall(r'"([^"]+)"', " ".join(" ".join(lines).split())):
            with self.subTest(quoted=quoted):
                if quoted in ("Access Denied", "Security Violation"):
                    continue
                self.assertTrue(any(re.search(re.escape(quoted).replace(re.escape(image), "%s"), text)
                                    for text in catalogue), f'"{quoted}" is not a message')
        for advice in ("delete", "move backup", "remove"):
            self.assertNotIn(advice, readme.lower(), "a backup is never to be removed")
        return screens

    def check_partition_table(self, path):
        with open(path, "rb") as disk:
            mbr = disk.read(512)
            disk.seek(2048 * 512)
            boot = disk.read(512)
        self.assertEqual(mbr[510:512], b"\x55\xaa")
        self.assertEqual(struct.unpack_from("<I", mbr, 440)[0], layout.DISK_SIGNATURE)
        status, kind = mbr[446], mbr[446 + 4]
        start, sectors = struct.unpack_from("<II", mbr, 446 + 8)
        self.assertEqual((status, kind, start, sectors), (0, 0x0C, 2048, 256 * MIB // 512 - 2048))
        self.assertEqual(mbr[446 + 16:510], bytes(48), "the other three entries are empty")
        # The partition's FAT32 boot sector.
        self.assertEqual(boot[510:512], b"\x55\xaa")
        self.assertEqual(boot[82:90], b"FAT32   ")
        self.assertEqual(struct.unpack_from("<H", boot, 11)[0], 512, "bytes per sector")
        self.assertEqual(struct.unpack_from("<I", boot, 28)[0], 2048, "hidden sectors: the partition start")
        self.assertEqual(struct.unpack_from("<I", boot, 32)[0], sectors, "sectors: the partition's")
        reserved, fats = struct.unpack_from("<H", boot, 14)[0], boot[16]
        per_cluster, fat_sectors = boot[13], struct.unpack_from("<I", boot, 36)[0]
        clusters = (sectors - reserved - fats * fat_sectors) // per_cluster
        self.assertGreaterEqual(clusters, 65525, "too few clusters for FAT32")
        # A box of up to 24 boards backs up on the one stick, beside the image and the utilities.
        self.assertGreaterEqual(clusters * per_cluster * 512, (1 + 24) * 8 * MIB + 2 * MIB,
                                "no room for the image and the backups of a box of 24 boards")


class Manifest(StickTest):
    """romwright.sha256: what Romdump -s checks, and what sha256sum -c checks too."""

    def manifest_of(self, *arguments):
        output = os.path.join(self.dir, "stick.img")
        status, errors = self.make("--image", self.image, "--output", output, *arguments)
        self.assertEqual((status, errors), (0, ""))
        return output, disks.copy_out(output, "romwright.sha256").decode("ascii")

    def test_names_the_image_its_size_hash_and_boards(self):
        with open(self.image, "rb") as source:
            digest = hashlib.sha256(source.read()).hexdigest()
        output, text = self.manifest_of("--board", "Corvina 3  ;CV3-MB, rev. B;Corvina 3")
        self.assertEqual(text, "# romwright manifest 1\n# size 8388608\n# board Corvina 3\n"
                               f"# board CV3-MB, rev. B\n{digest}  new-firmware.bin\n")
        readme = disks.copy_out(output, "README.txt").decode("ascii")
        self.assertIn("is one of:\r\n  Corvina 3\r\n  CV3-MB, rev. B\r\n", readme)
        _, text = self.manifest_of()
        self.assertNotIn("# board", text)

    def test_names_every_image_of_a_mixed_box_in_turn(self):
        other = self.write("corvina-4.bin", bytes(8 * MIB))
        _, text = self.manifest_of("--board", "Corvina 3", "--image-2", other, "--board-2",
                                   "Corvina 4;Corvina 4L")
        with open(self.image, "rb") as source:
            digest = hashlib.sha256(source.read()).hexdigest()
        self.assertEqual(text, "# romwright manifest 1\n# size 8388608\n# board Corvina 3\n"
                               f"{digest}  new-firmware.bin\n# size 8388608\n# board Corvina 4\n"
                               f"# board Corvina 4L\n{hashlib.sha256(bytes(8 * MIB)).hexdigest()}  corvina-4.bin\n")

    def test_sha256sum_checks_it(self):
        other = self.write("corvina-4.bin", bytes(8 * MIB))
        for arguments, names in ((["--board", "Corvina 3"], ["new-firmware.bin"]),
                                 (["--board", "Corvina 3", "--image-2", other, "--board-2", "Corvina 4"],
                                  ["new-firmware.bin", "corvina-4.bin"])):
            with self.subTest(names=names):
                output, text = self.manifest_of(*arguments)
                folder = tempfile.mkdtemp(dir=self.dir)
                for name in ["romwright.sha256"] + names:
                    with open(os.path.join(folder, name), "wb") as out:
                        out.write(disks.copy_out(output, name))
                check = subprocess.run(["sha256sum", "-c", "romwright.sha256"], cwd=folder,
                                       capture_output=True, text=True)
                self.assertEqual((check.returncode, check.stdout),
                                 (0, "".join(f"{name}: OK\n" for name in names)), check.stderr)

    def test_says_whether_boards_are_checked(self):
        for arguments, words in (([], "No BOARD= given: Romdump -s checks the image's hash but no board"),
                                 (["--board", "Corvina 3"], 'product name is one of: "Corvina 3".')):
            with self.subTest(arguments=arguments):
                said = io.StringIO()
                with contextlib.redirect_stdout(said):
                    status = stick_command.main(["--build", self.build, "--image", self.image, "--output",
                                                 os.path.join(self.dir, "s.img"), *arguments])
                self.assertEqual(status, 0)
                self.assertIn(words, said.getvalue())


class StartupScript(unittest.TestCase):
    """startup.nsh keeps to what the UEFI shell and the older EFI shell both read."""
    ALLOWED = [
        r"@echo -off",
        r"if exist \S+ then",
        r"if %lasterror% == (0|0x0|5|0x5|0x19|(0x)?80000019|(0x)?8000000000000019) then",
        r"endif",
        r"goto \w+",
        r":\w+",
        r"echo [^%#^\"<>|]*(%lasterror%[^%#^\"<>|]*)?",
        r"fs\d+:",
        r"Romdump\.efi -s \S+",
        r"Romdump\.efi -u %lasterror% \S+",
        r"Romwright\.efi \S+",
    ]

    def assert_both_shells_read(self, lines):
        """Every line is one both shells read, and every goto has its label."""
        for line in lines:
            self.assertTrue(any(re.fullmatch(pattern, line) for pattern in self.ALLOWED), line)
        labels = {line[1:] for line in lines if line.startswith(":")}
        for line in lines:
            if line.startswith("goto "):
                self.assertIn(line.split()[1], labels)

    def test_lines_and_labels(self):
        script = stick_files.startup_script("new-firmware.bin").decode("ascii")
        self.assertTrue(script.endswith("\r\n"))
        lines = [line.strip() for line in script.split("\r\n") if line.strip()]
        said = [line[len("echo "):] for line in lines if line.startswith("echo ")]
        self.assertLessEqual(max(map(len, said)), 79, "an 80-column console")
        self.assert_both_shells_read(lines)
        self.assertEqual(sum(line.startswith("if ") for line in lines), lines.count("endif"))
        # Every volume is looked at; the update runs only on the check's go.
        for number in range(stick_files.VOLUMES):
            self.assertIn(rf"if exist fs{number}:\romwright-stick.id then", lines)
        check = lines.index("Romdump.efi -s new-firmware.bin")
        self.assertEqual(lines[check + 1:check + 13], [
            "if %lasterror% == 0 then", "goto current", "endif",
            "if %lasterror% == 0x0 then", "goto current", "endif",
            "if %lasterror% == 5 then", "goto update", "endif",
            "if %lasterror% == 0x5 then", "goto update", "endif"])
        self.assertIn("goto end", lines[check + 13:], "no update without a go")
        update = lines.index("Romwright.efi new-firmware.bin")
        self.assertEqual(lines.count("Romwright.efi new-firmware.bin"), 1)
        # Asked for before it starts: the next boot's check is the update's proof.
        self.assertEqual(lines[update - 2:update], [":update", "echo Romwright stick: " + stick_files.STARTUP_CONFIRM])
        self.assertIn("power it on again", stick_files.STARTUP_CONFIRM)
        # A return is no success: logged at once, while %lasterror% is the updater's.
        self.assertEqual(lines[update + 1], "Romdump.efi -u %lasterror% new-firmware.bin")
        self.assertIn("did not finish", lines[update + 2])
        self.assertEqual(lines[-1], ":end")

    def test_a_mixed_box_tries_each_image_in_turn(self):
        images = [stick_files.StickImage("IMAGE", "BOARD", "", name, ["M"]) for name in ("a.bin", "b.bin")]
        lines = [line.strip() for line in stick_files.startup_script(images).decode("ascii").split("\r\n")
                 if line.strip()]
        self.assert_both_shells_read(lines)

        def after(check):
            """Where each status of the check goes: {value: label}, and the label of any other."""
            at = lines.index(check) + 1
            went = {}
            while lines[at].startswith("if %lasterror% == "):
                went[lines[at].split()[3]] = lines[at + 1].split()[1]
                at += 3
            return went, next(line.split()[1] for line in lines[at:] if line.startswith("goto "))

        stops = {value: "next1" for value in stick_files.MODEL_STOP}
        self.assertEqual(after("Romdump.efi -s a.bin"), (
            {"0": "current", "0x0": "current", "5": "update1", "0x5": "update1", **stops}, "end"))
        self.assertEqual(lines[lines.index(":next1") + 1], "Romdump.efi -s b.bin", "the next image")
        self.assertEqual(after("Romdump.efi -s b.bin"), (
            {"0": "current", "0x0": "current", "5": "update2", "0x5": "update2",
             **{value: "next2" for value in stick_files.MODEL_STOP}}, "end"))
        self.assertIn("none of this stick's", lines[lines.index(":next2") + 1], "a model of none")
        for number, name in ((1, "a.bin"), (2, "b.bin")):
            self.assertEqual(lines[lines.index(f":update{number}") + 2], f"Romwright.efi {name}")
            self.assertEqual(lines[lines.index(f":update{number}") + 3], f"Romdump.efi -u %lasterror% {name}")
            self.assertEqual(lines.count(f"Romwright.efi {name}"), 1)


class Refusals(StickTest):
    def test_each_bad_argument_is_one_line_and_nothing_is_written(self):
        short = self.write("short.bin", bytes(8 * MIB - 1))
        long = self.write("long.bin", bytes(8 * MIB + 1))
        spaced = self.write("new firmware.bin", bytes(8 * MIB))
        dashed = self.write("-m.bin", bytes(8 * MIB))
        reserved = self.write("backup.bin", bytes(8 * MIB))
        driver = self.write("driver.efi", pe_image(0x014C, subsystem=11))
        arm = self.write("arm.efi", pe_image(0xAA64))
        other = self.write("corvina-4.bin", bytes(8 * MIB))
        os.makedirs(os.path.join(self.dir, "copy"))
        same_name = self.write(os.path.join("copy", "NEW-firmware.bin"), bytes(8 * MIB))
        cases = [  # arguments, what the line says
            ([], "give the new firmware image"),
            (["--image", os.path.join(self.dir, "missing.bin")], "missing.bin: no such file"),
            (["--image", self.dir], f"IMAGE={self.dir}: is a folder, not a file"),
            (["--image", self.image, "--shell", self.dir], f"SHELL={self.dir}: is a folder, not a file"),
            (["--image", short], f"{8 * MIB - 1} bytes"),
            (["--image", long], f"{8 * MIB + 1} bytes"),
            (["--image", spaced], "rename the file"),
            (["--image", dashed], "rename the file"),
            (["--image", reserved], "a file of its own named backup.bin"),
            (["--image", self.image, "--shell", self.shells["x64"]], "ARCH=x64 makes a stick for x64"),
            (["--image", self.image, "--arch", "x64", "--shell", self.shells["ia32"]], "leave out ARCH=x64"),
            (["--image", self.image, "--shell", short], "no MZ header"),
            (["--image", self.image, "--shell", driver], "not an EFI application"),
            (["--image", self.image, "--shell", arm], "machine 0xAA64"),
            (["--image", self.image, "--shell", os.path.join(self.dir, "none.efi")], "SHELL="),
            (["--image", self.image, "--autorun", "yes"], "AUTORUN=yes: use one of 0, 1"),
            (["--image", self.image, "--arch", "arm"], "ARCH=arm: use one of ia32, x64"),
            (["--image", self.image, "--board", "Corvina 3;"], "an empty name; separate product names"),
            (["--image", self.image, "--board", " Corvina"], "starts with a blank"),
            (["--image", self.image, "--board", "C" * 65], "at most 64 printable ASCII"),
            (["--image", self.image, "--board", "Corvina\u00e9"], "at most 64 printable ASCII"),
            (["--image", self.image, "--board", ";".join("B%d" % n for n in range(9))], "at most 8"),
            # A stick for a mixed box: every image with its boards, numbered in turn, no model
            # or file name twice.
            (["--image", self.image, "--image-2", other], "give BOARD= too"),
            (["--image", self.image, "--board", "A", "--image-2", other], "give BOARD_2= too"),
            (["--image", self.image, "--board", "A", "--image-3", other, "--board-3", "B"],
             "IMAGE_3=" + other + ": given without IMAGE_2="),
            (["--image-2", other, "--board-2", "B"], "IMAGE_2=" + other + ": given without IMAGE="),
            (["--image", self.image, "--board-2", "B"], "BOARD_2=B: give IMAGE_2= too"),
            (["--image", self.image, "--board", "A;B", "--image-2", other, "--board-2", "C;A"],
             '"A" is named in BOARD= too; a model takes one image'),
            (["--image", self.image, "--board", "A", "--image-2", same_name, "--board-2", "B"],
             "the same file name as IMAGE="),
            (["--image", self.image, "--board", "A", "--image-2", short, "--board-2", "B"],
             f"IMAGE_2={short}: {8 * MIB - 1} bytes"),
            (["--image", self.image, "--board", "A", "--image-2", other, "--board-2", "B;"],
             "BOARD_2=B;: an empty name"),
            # The messages' own spelling of the architecture is accepted.
            (["--image", self.image, "--arch", "IA32", "--shell", self.shells["x64"]], "an X64 application"),
            (["--image", self.image, "--arch", "X64", "--shell", self.shells["ia32"]], "leave out ARCH=x64"),
        ]
        output = self.write("kept.img", b"an earlier stick")
        for arguments, line in cases:
            with self.subTest(arguments=arguments):
                status, errors = self.make(*arguments, "--output", output)
                self.assertEqual(status, 2)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertTrue(errors.startswith("make stick: "), errors)
                self.assertIn(line, errors)
                with open(output, "rb") as kept:
                    self.assertEqual(kept.read(), b"an earlier stick")
                self.assertFalse(os.path.exists(output + ".partial"))

    def test_output_goes_where_it_is_told(self):
        os.makedirs(os.path.join(self.dir, "sticks"))
        output = os.path.join(self.dir, "sticks", "board-7.img")
        self.assertEqual(self.make("--image", self.image, "--arch", "X64", "--output", output), (0, ""))
        self.assertIn("Romwright.efi", disks.list_files(output))
        self.assertEqual(disks.copy_out(output, "Romwright.efi"), PRODUCTS["Romwright-x64.efi"])
        self.assertFalse(os.path.exists(os.path.join(self.build, "stick")))
        missing = os.path.join(self.dir, "sticks", "new")
        dangling = os.path.join(self.dir, "dangling.img")
        os.symlink(os.path.join(missing, "x.img"), dangling)
        for bad, words in ((self.dir, "is a folder; give a file name"),
                           ("/proc/stick.img", "cannot be written"),
                           ("/dev/full", "a character device, not a regular file; give a file name"),
                           # A mistyped folder is not made: the stick would be lost in it.
                           (os.path.join(missing, "board-8.img"), f"the folder {missing} does not exist"),
                           (dangling, "a link to a file that does not exist")):
            with self.subTest(output=bad):
                status, errors = self.make("--image", self.image, "--output", bad)
                self.assertEqual((status, errors.count("\n")), (2, 1), errors)
                self.assertIn(f"OUTPUT={bad}: {words}", errors)
        self.assertFalse(os.path.exists(missing))
        # That make passes OUTPUT on: test_make_passes_every_value_as_typed.

    def test_an_existing_output_is_replaced_only_when_it_is_a_stick(self):
        """An earlier stick image is made again; a text, an 8 MiB backup, a bare FAT image without the
        marker, or a working copy left beside, each refused with the file as it was."""
        stick = os.path.join(self.dir, "stick.img")
        self.assertEqual(self.make("--image", self.image, "--output", stick), (0, ""))
        self.assertEqual(self.make("--image", self.image, "--board", "Corvina 3", "--output", stick), (0, ""))
        self.assertIn("Corvina 3", disks.copy_out(stick, "romwright.sha256").decode())

        def contents(path):
            with open(path, "rb") as source:
                return source.read()

        unmarked = self.write("unmarked.img", contents(stick))
        subprocess.run(["mdel", "-i", f"{unmarked}@@{1 << 20}", "::/romwright-stick.id"], check=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        others = [self.write("README.md", b"# notes\n"), self.write("board-backup.bin", bytes(8 * MIB)), unmarked]
        self.write("kept.img.partial", b"mine")
        cases = [(path, "exists and is not a stick image that make stick wrote") for path in others]
        cases.append((os.path.join(self.dir, "kept.img"), "kept.img.partial exists"))
        kept = {path: contents(path) for path in others}
        for output, words in cases:
            with self.subTest(output=output):
                status, errors = self.make("--image", self.image, "--output", output)
                self.assertEqual((status, errors.count("\n")), (2, 1), errors)
                self.assertIn(f"OUTPUT={output}: ", errors)
                self.assertIn(words, errors)
        self.assertEqual({path: contents(path) for path in others}, kept)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kept.img")))

    def test_output_is_never_an_input(self):
        """By identity: the same path, '..', a symbolic or hard link, a utility not built yet,
        the working copy OUTPUT.partial; each refused with every input as it was."""
        os.makedirs(os.path.join(self.dir, "sub"))
        os.symlink(self.image, os.path.join(self.dir, "image-link.img"))
        os.link(self.image, os.path.join(self.dir, "image-hard.img"))
        os.remove(os.path.join(self.build, "Romdump.efi"))
        os.symlink(os.path.join(self.build, "Romdump.efi"), os.path.join(self.dir, "to-be-built.img"))
        partial_image = self.write("stick.img.partial", bytes(8 * MIB))
        image = f"IMAGE={self.image}"
        shell = ["--shell", self.shells["ia32"]]
        cases = [  # OUTPUT, further arguments, the input named
            (self.image, [], image),
            (os.path.join(self.dir, "sub", "..", "new-firmware.bin"), [], image),
            (os.path.join(self.dir, "image-link.img"), [], image),
            (os.path.join(self.dir, "image-hard.img"), [], image),
            (self.shells["ia32"], shell, f"SHELL={self.shells['ia32']}"),
            (os.path.join(self.build, "Romwright-x64.efi"), [], "the built "),
            (os.path.join(self.dir, "to-be-built.img"), [], f"the built {self.build}/Romdump.efi"),
            (os.path.join(self.dir, "stick.img"), ["--image", partial_image], "its working copy"),
        ]
        before = {path: os.stat(path) for path in (self.image, self.shells["ia32"], partial_image,
                                                   os.path.join(self.build, "Romwright-x64.efi"))}
        for output, arguments, named in cases:
            with self.subTest(output=output):
                status, errors = self.make("--image", self.image, *arguments, "--output", output)
                self.assertEqual((status, errors.count("\n")), (2, 1), errors)
                self.assertIn(f"make stick: OUTPUT={output}: ", errors)
                self.assertIn(named, errors)
                self.assertIn("which it would overwrite", errors)
                for path, was in before.items():
                    now = os.stat(path)
                    self.assertEqual((now.st_ino, now.st_size, now.st_mtime_ns, now.st_mode),
                                     (was.st_ino, was.st_size, was.st_mtime_ns, was.st_mode), path)
                self.assertFalse(os.path.exists(os.path.join(self.build, "Romdump.efi")))
        # The stick's own place, a link to the image: refused as well.
        os.makedirs(os.path.join(self.build, "stick"))
        os.symlink(self.image, os.path.join(self.build, "stick", "romwright-stick.img"))
        status, errors = self.make("--image", self.image, "--check")
        self.assertEqual(status, 2)
        self.assertIn(f"romwright-stick.img: is the same file as {image}", errors)

    def test_missing_products(self):
        os.remove(os.path.join(self.build, "Romdump-x64.efi"))
        status, errors = self.make("--image", self.image, "--arch", "x64")
        self.assertEqual(status, 2)
        self.assertIn("Romdump-x64.efi is missing: build first", errors)
        self.assertFalse(os.path.exists(os.path.join(self.build, "stick")))

    def test_make_checks_before_building_even_with_shell_given(self):
        # SHELL on make's command line must not become make's own shell.
        short = self.write("short.bin", bytes(100))
        for arguments, line in (
                ([f"IMAGE={short}"], f"make stick: IMAGE={short}: 100 bytes"),
                ([f"IMAGE={self.image}", f"OUTPUT={self.image}"],
                 f"make stick: OUTPUT={self.image}: is the same file as IMAGE={self.image}")):
            with self.subTest(line=line):
                result = subprocess.run(["make", "-C", ROOT, "--no-print-directory", "stick", *arguments,
                                         f"SHELL={self.shells['ia32']}", f"BUILD={self.build}"],
                                        capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(line, result.stderr)
                self.assertEqual(sorted(os.listdir(self.build)), sorted(PRODUCTS), "the build was started")
        self.assertEqual(os.path.getsize(self.image), 8 * MIB)

    def test_make_passes_every_value_as_typed(self):
        """No character of a value means anything to make or the shell, and a value refused through
        the environment is refused on make's command line too (make cuts its leading blanks)."""
        ran = os.path.join(self.dir, "ran")
        board = f'Corvina $HOME $$ `touch {ran}` $(touch {ran}) "q" \'s;'
        said = f"make stick: BOARD={board}: "
        blank = 'make stick: BOARD= Corvina: " Corvina" starts with a blank'
        for variables, environment, line in (
                ([f"BOARD={board}"], {}, said),
                ([], {"BOARD": board}, said),
                (["BOARD= Corvina"], {}, blank),
                ([], {"BOARD": " Corvina"}, blank),
                ([f"KEY={self.dir}/k $HOME", f"CERT={self.dir}/c"], {},
                 f"make stick: KEY={self.dir}/k $HOME: "),
                ([f"OUTPUT={self.dir}/a `b`/s.img"], {}, f"make stick: OUTPUT={self.dir}/a `b`/s.img: the folder")):
            with self.subTest(line=line):
                result = subprocess.run(["make", "-C", ROOT, "--no-print-directory", "stick",
                                         f"IMAGE={self.image}", f"BUILD={self.build}", *variables],
                                        capture_output=True, text=True, env=dict(os.environ, **environment))
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith(line), result.stderr)
                self.assertNotIn("syntax error", result.stderr)
                self.assertFalse(os.path.exists(ran), "a command in a value ran")
                self.assertEqual(sorted(os.listdir(self.build)), sorted(PRODUCTS), "the build was started")


if __name__ == "__main__":
    unittest.main()
