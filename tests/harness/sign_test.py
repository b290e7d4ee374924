#!/usr/bin/env python3
"""make sign (scripts/sign_images.py) on copies of the built images, without a boot.

Keys are made here with openssl; the protected key's passphrase is a random
one of this run, typed on a pseudo-terminal as a user would.

    python3 tests/harness/sign_test.py --build build
"""
import hashlib
import os
import pty
import secrets
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "sign_images.py")
sys.path.insert(0, os.path.join(ROOT, "rig", "board"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from harness import disks  # noqa: E402
from stickkit import layout, seal, stick_arguments, stick_files  # noqa: E402

IMAGES = ("Romwright.efi", "Romdump.efi", "Romwright-x64.efi", "Romdump-x64.efi")
BUILD = None  # the real build tree, from --build


def openssl(*arguments, secret=None):
    """openssl with an optional secret handed over on a pipe as fd:N ({fd} in the arguments)."""
    passed = ()
    if secret is not None:
        reading, writing = os.pipe()
        os.write(writing, secret.encode())
        os.close(writing)
        passed = (reading,)
        arguments = [a.format(fd=reading) for a in arguments]
    try:
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, pass_fds=passed)
    finally:
        for descriptor in passed:
            os.close(descriptor)


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


KEYS = None  # the keys' folder, made once for every test


def setUpModule():
    global KEYS
    KEYS = tempfile.TemporaryDirectory()
    for name in ("board", "other"):
        openssl("req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                "-subj", f"/CN=sign test {name}/", "-keyout", Fixture.key(name), "-out", Fixture.cert(name))
    Fixture.passphrase = secrets.token_urlsafe(12)
    openssl("pkey", "-in", Fixture.key("board"), "-aes-256-cbc", "-passout", "fd:{fd}",
            "-out", Fixture.key("protected"), secret=Fixture.passphrase)


def tearDownModule():
    KEYS.cleanup()


class Fixture(unittest.TestCase):
    """A build folder holding copies of the four images, and the module's keys."""
    passphrase = None

    @staticmethod
    def key(name):
        return os.path.join(KEYS.name, f"{name}.key")

    @staticmethod
    def cert(name):
        return os.path.join(KEYS.name, f"{name}.pem")

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.build = os.path.join(self.work.name, "build")
        os.makedirs(self.build)
        for name in IMAGES:
            shutil.copyfile(os.path.join(BUILD, name), os.path.join(self.build, name))
        self.unsigned = {name: digest(os.path.join(self.build, name)) for name in IMAGES}
        self.output = os.path.join(self.build, "signed")
        # Whatever the tools would put in a temporary file lands here.
        self.temporary = os.path.join(self.work.name, "tmp")
        os.makedirs(self.temporary)
        self.environment = dict(os.environ, TMPDIR=self.temporary)

    def tearDown(self):
        self.work.cleanup()

    def command(self, key, cert):
        return [sys.executable, SCRIPT, "--build", self.build, "--key", key, "--cert", cert]

    def sign(self, key, cert):
        """(status, stdout, stderr), run without a controlling terminal."""
        done = subprocess.run(self.command(key, cert), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, start_new_session=True, env=self.environment)
        return done.returncode, done.stdout, done.stderr

    def sign_on_terminal(self, key, cert, typed):
        """(status, everything the terminal showed), typing `typed` at the passphrase prompt."""
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(sys.executable, self.command(key, cert), self.environment)
        shown, answered = b"", False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 1.0)
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            if not answered and b"Passphrase for" in shown:
                os.write(terminal, typed.encode() + b"\n")
                answered = True
        os.close(terminal)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


class Signing(Fixture):
    def assert_signed_with(self, cert):
        self.assertEqual(sorted(os.listdir(self.output)), sorted(IMAGES))
        for name in IMAGES:
            signed = os.path.join(self.output, name)
            for against, good in ((cert, True), (self.cert("other"), False)):
                verified = subprocess.run(["sbverify", "--cert", against, signed], capture_output=True)
                self.assertEqual(verified.returncode == 0, good, f"{name} against {against}")
            self.assertEqual(digest(os.path.join(self.build, name)), self.unsigned[name],
                             f"{name}: the unsigned image changed")
        self.assertEqual(os.listdir(self.temporary), [], "left in the temporary folder")

    def test_signs_each_image_and_keeps_the_unsigned_ones(self):
        status, out, errors = self.sign(self.key("board"), self.cert("board"))
        self.assertEqual((status, errors), (0, ""))
        self.assert_signed_with(self.cert("board"))
        for name in IMAGES:
            self.assertIn(os.path.join(self.output, name), out)

    def test_protected_key_asks_on_the_terminal(self):
        status, shown = self.sign_on_terminal(self.key("protected"), self.cert("board"), self.passphrase)
        self.assertEqual(status, 0, shown)
        self.assertNotIn(self.passphrase, shown, "the passphrase was echoed")
        self.assert_signed_with(self.cert("board"))

        shutil.rmtree(self.output)
        status, shown = self.sign_on_terminal(self.key("protected"), self.cert("board"), "wrong")
        self.assertEqual(status, 2)
        self.assertIn("make sign: KEY=", shown)
        self.assertIn("wrong passphrase", shown)
        self.assertFalse(os.path.exists(self.output))

    def test_refusals_are_one_line(self):
        missing = os.path.join(KEYS.name, "missing.key")
        cases = [  # key, cert, what the line says, an image to remove first
            (missing, self.cert("board"), f"KEY={missing}: no such file", None),
            (self.key("board"), missing, f"CERT={missing}: no such file", None),
            (self.cert("board"), self.cert("board"), "not a PEM private key", None),
            (self.key("board"), self.key("board"), "not a PEM X.509 certificate", None),
            (self.key("board"), self.cert("other"), "does not belong to KEY=", None),
            (self.key("protected"), self.cert("board"), "no terminal to ask for it", None),
            ("/dev/null", self.cert("board"), "KEY=/dev/null: a character device, not a regular file", None),
            (KEYS.name, self.cert("board"), f"KEY={KEYS.name}: is a folder, not a file", None),
            (self.key("board"), self.cert("board"), "Romdump-x64.efi is missing", "Romdump-x64.efi"),
            ("", self.cert("board"), "give the signing key and its certificate", None),
        ]
        for key, cert, line, remove in cases:
            with self.subTest(line=line):
                if remove:
                    os.remove(os.path.join(self.build, remove))
                status, out, errors = self.sign(key, cert)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertTrue(errors.startswith("make sign: "), errors)
                self.assertIn(line, errors)
                self.assertFalse(os.path.exists(self.output), "signed files written")
                self.assertEqual(os.listdir(self.temporary), [])

    def test_make_checks_before_building(self):
        missing = os.path.join(KEYS.name, "missing.key")
        board = self.cert("board")
        for key, cert, line in (
                (missing, board, f"make sign: KEY={missing}: no such file"),
                (self.key("protected"), board, "no terminal to ask for it"),
                # A key without a passphrase is read and matched before the build.
                (self.cert("other"), board, f"make sign: KEY={self.cert('other')}: not a PEM private key"),
                (self.key("board"), self.cert("other"), "does not belong to KEY="),
                ("/dev/null", board, "make sign: KEY=/dev/null: a character device, not a regular file")):
            with self.subTest(line=line):
                done = subprocess.run(["make", "-C", ROOT, "--no-print-directory", "sign",
                                       f"BUILD={self.build}", f"KEY={key}", f"CERT={cert}"],
                                      capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                      start_new_session=True)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(line, done.stderr)
                self.assertEqual(sorted(os.listdir(self.build)), sorted(IMAGES), "the build was started")

    def test_a_signed_copy_never_lands_on_an_input(self):
        """BUILD/signed a link to BUILD, or the key kept in BUILD/signed: refused, all kept."""
        key_copy = os.path.join(self.work.name, "kept", "Romdump.efi")
        os.makedirs(os.path.dirname(key_copy))
        shutil.copyfile(self.key("board"), key_copy)
        for link, key, line in (
                (self.build, self.key("board"), f"{self.output}/Romwright.efi: is the same file as "
                                                f"the unsigned {self.build}/Romwright.efi"),
                (os.path.dirname(key_copy), key_copy, f"{self.output}/Romdump.efi: is the same file as "
                                                      f"KEY={key_copy}")):
            with self.subTest(line=line):
                os.symlink(link, self.output)
                status, out, errors = self.sign(key, self.cert("board"))
                os.remove(self.output)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(f"make sign: {line}, which it would overwrite", errors)
                self.assertEqual({name: digest(os.path.join(self.build, name)) for name in IMAGES},
                                 self.unsigned)
                self.assertEqual(digest(key_copy), digest(self.key("board")))
        # A file there that no make sign wrote is not replaced either.
        os.makedirs(self.output)
        notes = os.path.join(self.output, "Romdump-x64.efi")
        with open(notes, "wb") as out:
            out.write(b"notes")
        status, out, errors = self.sign(self.key("board"), self.cert("board"))
        self.assertEqual((status, out), (2, ""))
        self.assertIn(f"make sign: {notes}: exists and is not an EFI image (no MZ header)", errors)
        self.assertEqual(digest(notes), hashlib.sha256(b"notes").hexdigest())


class StickSigning(Fixture):
    """make stick KEY= CERT=: the stick carries signed copies, shell included."""

    def stick(self, *arguments):
        command = [sys.executable, os.path.join(ROOT, "scripts", "make_stick.py"), "--build", self.build,
                   "--image", self.firmware, "--output", self.disk, *arguments]
        done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              start_new_session=True, env=self.environment)
        return done.returncode, done.stderr

    def setUp(self):
        super().setUp()
        self.firmware = os.path.join(self.work.name, "new-firmware.bin")
        with open(self.firmware, "wb") as out:
            out.write(bytes(8 * 1024 * 1024))
        self.shell = os.path.join(BUILD, "board", "StandinShell-ia32.efi")
        self.shell_digest = digest(self.shell)
        self.disk = os.path.join(self.work.name, "stick.img")

    def test_signed_stick_and_its_refusals(self):
        status, errors = self.stick("--shell", self.shell, "--key", self.key("board"),
                                    "--cert", self.cert("board"))
        self.assertEqual((status, errors), (0, ""))
        for name, unsigned in (("Romwright.efi", "Romwright.efi"), ("Romdump.efi", "Romdump.efi"),
                               ("EFI/BOOT/BOOTIA32.EFI", self.shell)):
            with self.subTest(name=name):
                copy = os.path.join(self.temporary, "copy.efi")
                with open(copy, "wb") as out:
                    out.write(disks.copy_out(self.disk, name))
                verified = subprocess.run(["sbverify", "--cert", self.cert("board"), copy],
                                          capture_output=True)
                os.remove(copy)
                self.assertEqual(verified.returncode, 0, name)
        self.assertEqual(digest(self.shell), self.shell_digest, "the shell given was changed")
        # README.txt says what the board must trust: the certificate's subject and fingerprint.
        readme = " ".join(disks.copy_out(self.disk, "README.txt").decode("ascii").split())
        fingerprint = subprocess.run(["openssl", "x509", "-in", self.cert("board"), "-noout", "-fingerprint",
                                      "-sha256"], capture_output=True, text=True, check=True).stdout
        fingerprint = fingerprint.strip().split("=", 1)[1]
        self.assertIn("signed with the key of board.pem", readme)
        self.assertIn("CN=sign test board", readme)
        self.assertIn(f"{fingerprint[:47]} {fingerprint[48:]}", readme)
        self.assertNotIn("not signed", readme)
        os.remove(self.disk)
        os.chmod(self.key("board"), 0o600)
        key_was = (digest(self.key("board")), os.stat(self.key("board")).st_mode)
        for arguments, line in ((["--key", self.key("board")], "give both KEY= and CERT="),
                                (["--key", self.key("board"), "--cert", self.cert("other")],
                                 "does not belong to KEY="),
                                (["--key", self.key("board"), "--cert", self.cert("board"), "--output",
                                  self.key("board")], f"OUTPUT={self.key('board')}: is the same file as KEY="),
                                (["--key", "/dev/null", "--cert", self.cert("board")],
                                 "KEY=/dev/null: a character device, not a regular file")):
            with self.subTest(line=line):
                status, errors = self.stick(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertIn("make stick: ", errors)
                self.assertIn(line, errors)
                self.assertFalse(os.path.exists(self.disk))
                self.assertEqual((digest(self.key("board")), os.stat(self.key("board")).st_mode), key_was)

    def report(self, *arguments):
        done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "stick_report.py"),
                               "--stick", self.disk, "--width", "200", *arguments],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout, done.stderr

    def test_a_signed_stick_is_sealed_for_either_architecture(self):
        """Romdump.efi carries the manifest file's very bytes, signed; the built one stays empty."""
        for arch, built in (("ia32", "Romdump.efi"), ("x64", "Romdump-x64.efi")):
            with self.subTest(arch=arch):
                status, errors = self.stick("--arch", arch, "--board", "Corvina 3",
                                            "--key", self.key("board"), "--cert", self.cert("board"))
                self.assertEqual((status, errors), (0, ""))
                romdump = disks.copy_out(self.disk, "Romdump.efi")
                copy = os.path.join(self.work.name, "Romdump.efi")
                with open(copy, "wb") as out:
                    out.write(romdump)
                self.assertEqual(stick_arguments.pe_machine(copy)[0], arch)
                verified = subprocess.run(["sbverify", "--cert", self.cert("board"), copy], capture_output=True)
                self.assertEqual(verified.returncode, 0, "the sealed Romdump.efi is not signed")
                manifest = disks.copy_out(self.disk, layout.MANIFEST)
                self.assertEqual(seal.carried_manifest(romdump), manifest)
                self.assertIn(b"# board Corvina 3\n", manifest)
                with open(os.path.join(self.build, built), "rb") as source:
                    self.assertIsNone(seal.carried_manifest(source.read()))
                self.assertEqual(digest(os.path.join(self.build, built)), self.unsigned[built])
                readme = " ".join(disks.copy_out(self.disk, "README.txt").decode("ascii").split())
                self.assertIn("This stick is sealed", readme)
                self.assertIn("With Secure Boot off the seal protects nothing", readme)
                os.remove(self.disk)
        # A Romdump.efi that cannot carry a seal (an earlier build's, say) is refused, nothing written.
        shutil.copyfile(os.path.join(self.build, "Romwright.efi"), os.path.join(self.build, "Romdump.efi"))
        status, errors = self.stick("--key", self.key("board"), "--cert", self.cert("board"))
        self.assertEqual(status, 2)
        self.assertEqual(errors.count("\n"), 1, errors)
        self.assertIn("no .rwseal section: not a Romdump.efi that can carry a seal", errors)
        self.assertFalse(os.path.exists(self.disk))

    def test_the_report_checks_a_sealed_stick_against_its_seal_and_signatures(self):
        status, errors = self.stick("--key", self.key("board"), "--cert", self.cert("board"))
        self.assertEqual((status, errors), (0, ""))
        status, out, errors = self.report("--cert", self.cert("board"))
        self.assertEqual((status, errors), (0, ""), out)
        self.assertIn("Sealed: Romdump.efi carries the stick's manifest", out)
        self.assertIn(f"Signed: Romwright.efi and Romdump.efi verified against CERT={self.cert('board')}", out)
        # The image and the manifest file both replaced, as sha256sum makes it easy to.
        other = bytes([0x5A]) * (8 * 1024 * 1024)
        disks.put_files(self.disk, {"new-firmware.bin": other, layout.MANIFEST: stick_files.manifest_text(
            hashlib.sha256(other).hexdigest(), len(other), "new-firmware.bin", [])})
        status, out, _ = self.report()
        self.assertEqual(status, 1)
        self.assertIn("Not checked: the utilities' signatures", out)
        self.assertIn("romwright.sha256: not the manifest sealed in Romdump.efi: the stick was changed", out)
        self.assertIn("new-firmware.bin: not the image the sealed manifest names", out)
        # Romdump.efi replaced by the unsigned build: the board would refuse it, the report says so.
        disks.put_files(self.disk, {"Romdump.efi": os.path.join(self.build, "Romdump.efi")})
        status, out, _ = self.report("--cert", self.cert("board"))
        self.assertEqual(status, 1)
        self.assertIn(f"Romdump.efi: its signature does not verify against CERT={self.cert('board')}", out)
        self.assertIn("Signed: Romwright.efi verified", out)
        self.assertNotIn("Sealed:", out)
        status, out, errors = self.report("--cert", self.key("board"))
        self.assertEqual((status, out), (2, ""))
        self.assertIn("make report: CERT=", errors)


if __name__ == "__main__":
    if "--build" in sys.argv:
        at = sys.argv.index("--build")
        BUILD = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    if BUILD is None:
        sys.exit("usage: sign_test.py --build BUILD [unittest options]")
    unittest.main()
