"""Authenticode signing of EFI images with sbsign, checked with sbverify.

The private key is read once, decrypted by openssl if it needs a passphrase,
and handed to sbsign through a pipe (/dev/fd/N): the decrypted key is never
written to a file. A passphrase is asked for on the terminal only; without a
terminal a protected key is refused.
"""
import getpass
import os
import shutil
import subprocess

from stickkit import file_arguments

TOOL_PACKAGES = {"sbsign": "sbsigntool", "sbverify": "sbsigntool", "openssl": "openssl"}


class SigningError(Exception):
    """A key, certificate, image or tool problem: one line for the user."""


def find_tool(name):
    found = shutil.which(name)
    if found is None:
        raise SigningError(f"{name} is missing: install the Debian package {TOOL_PACKAGES[name]} "
                           "(sh scripts/install-deps.sh)")
    return found


def _run(command, data=None, secret_fds=()):
    """Runs a tool, its output captured.

    secret_fds: (argument index, bytes) pairs; each secret goes into a pipe of
    its own, and "{fd}" in that argument becomes the pipe's descriptor number.
    """
    passed = []
    arguments = list(command)
    try:
        for position, secret in secret_fds:
            reading, writing = os.pipe()
            passed.append(reading)
            try:
                # Keys and passphrases are far below a pipe's capacity.
                os.write(writing, secret)
            finally:
                os.close(writing)
            arguments[position] = arguments[position].format(fd=reading)
        return subprocess.run(arguments, input=data, pass_fds=passed, capture_output=True,
                              stdin=None if data is not None else subprocess.DEVNULL)
    finally:
        for descriptor in passed:
            os.close(descriptor)


def _first_line(result):
    text = (result.stderr or result.stdout or b"").decode(errors="replace").strip()
    return text.splitlines()[0] if text else f"status {result.returncode}"


def needs_passphrase(pem: bytes) -> bool:
    return b"-----BEGIN ENCRYPTED PRIVATE KEY-----" in pem or b"Proc-Type: 4,ENCRYPTED" in pem


def has_terminal() -> bool:
    try:
        os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY))
    except OSError:
        return False
    return True


def no_terminal(key_path):
    return SigningError(f"KEY={key_path} is protected by a passphrase and there is no "
                        "terminal to ask for it: run the command on a terminal")


def check_input(name, path):
    """The same words as every other input file: missing, a folder, a device."""
    problem = file_arguments.input_problem(path)
    if problem:
        raise SigningError(f"{name}={path}: {problem}")


def check_files(key_path, cert_path):
    """What can be told before the build: both files there, the certificate one, and
    the key a private key whose certificate it is; for a key protected by a
    passphrase, which is asked for only when the images are signed, a terminal
    to ask on."""
    check_input("KEY", key_path)
    check_input("CERT", cert_path)
    certificate_public_key(cert_path)
    try:
        with open(key_path, "rb") as source:
            protected = needs_passphrase(source.read())
    except OSError as error:
        raise SigningError(f"KEY={key_path}: cannot be read ({error.strerror})") from None
    if protected:
        if not has_terminal():
            raise no_terminal(key_path)
        return
    check_pair(read_key(key_path), key_path, cert_path)


def ask_on_terminal(key_path):
    """The passphrase typed on the controlling terminal; None when there is none."""
    if not has_terminal():
        return None
    try:
        return getpass.getpass(f"Passphrase for {key_path}: ")
    except (EOFError, KeyboardInterrupt):
        return None


def read_key(key_path, ask=ask_on_terminal) -> bytes:
    """The private key as unencrypted PEM, in memory only."""
    check_input("KEY", key_path)
    try:
        with open(key_path, "rb") as source:
            pem = source.read()
    except OSError as error:
        raise SigningError(f"KEY={key_path}: cannot be read ({error.strerror})") from None
    openssl = find_tool("openssl")
    passphrase = None
    if needs_passphrase(pem):
        typed = ask(key_path)
        if typed is None:
            raise no_terminal(key_path)
        passphrase = typed.encode()
    if passphrase:
        # Through a pipe: never on a command line or in the environment.
        result = _run([openssl, "pkey", "-passin", "fd:{fd}"], data=pem,
                      secret_fds=[(3, passphrase)])
    else:
        # An empty one given, so that openssl never asks on the terminal itself.
        result = _run([openssl, "pkey", "-passin", "pass:"], data=pem)
    if result.returncode != 0 or b"PRIVATE KEY" not in result.stdout:
        if passphrase is not None:
            raise SigningError(f"KEY={key_path}: wrong passphrase, or not a private key")
        raise SigningError(f"KEY={key_path}: not a PEM private key")
    return result.stdout


def certificate_public_key(cert_path) -> bytes:
    check_input("CERT", cert_path)
    result = _run([find_tool("openssl"), "x509", "-in", cert_path, "-noout", "-pubkey"])
    if result.returncode != 0:
        raise SigningError(f"CERT={cert_path}: not a PEM X.509 certificate")
    return result.stdout


def certificate_identity(cert_path):
    """(subject, SHA-256 fingerprint in hex) of a certificate, as a reader compares them."""
    result = _run([find_tool("openssl"), "x509", "-in", cert_path, "-noout", "-nameopt", "RFC2253",
                   "-subject", "-fingerprint", "-sha256"])
    found = dict(line.split("=", 1) for line in result.stdout.decode(errors="replace").splitlines()
                 if "=" in line)
    fingerprint = found.get("sha256 Fingerprint", found.get("SHA256 Fingerprint", "")).replace(":", "")
    if result.returncode != 0 or "subject" not in found or len(fingerprint) != 64:
        raise SigningError(f"CERT={cert_path}: not a PEM X.509 certificate")
    return found["subject"].strip(), fingerprint.upper()


def check_pair(key_pem: bytes, key_path, cert_path):
    """Refuses a certificate that is not the key's own."""
    certificate = certificate_public_key(cert_path)
    result = _run([find_tool("openssl"), "pkey", "-pubout"], data=key_pem)
    if result.returncode != 0 or result.stdout != certificate:
        raise SigningError(f"CERT={cert_path} does not belong to KEY={key_path} "
                           "(their public keys differ)")


def sign(image, output, key_pem: bytes, cert_path):
    """Writes the signed copy of image to output (through output.partial)."""
    partial = output + ".partial"
    try:
        result = _run([find_tool("sbsign"), "--key", "/dev/fd/{fd}", "--cert", cert_path,
                       "--output", partial, image], secret_fds=[(2, key_pem)])
        if result.returncode != 0 or not os.path.isfile(partial):
            raise SigningError(f"sbsign could not sign {image}: {_first_line(result)}")
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def verify(signed, cert_path):
    """Refuses an image whose signature does not check against the certificate."""
    result = _run([find_tool("sbverify"), "--cert", cert_path, signed])
    if result.returncode != 0:
        raise SigningError(f"sbverify refused {signed}: {_first_line(result)}")


class Signer:
    """One key and certificate, read and checked once, for several images."""

    def __init__(self, key_path, cert_path, ask=ask_on_terminal):
        for tool in ("sbsign", "sbverify"):
            find_tool(tool)
        self.cert = cert_path
        certificate_public_key(cert_path)
        self.key = read_key(key_path, ask)
        check_pair(self.key, key_path, cert_path)

    def sign(self, image, output):
        if not os.path.isfile(image):
            raise SigningError(f"{image} is missing: build first (make build)")
        sign(image, output, self.key, self.cert)
        verify(output, self.cert)
        return output
