#!/usr/bin/env python3
"""Signs the utilities for boards that enforce Secure Boot.

    make sign KEY=board-db.key CERT=board-db.pem

signs Romwright.efi, Romdump.efi, Romwright-x64.efi and Romdump-x64.efi with
sbsign (Authenticode), checks each signature with sbverify against CERT and
writes the signed copies to BUILD/signed/; the unsigned images stay as they
are. A key protected by a passphrase is asked for on the terminal. Every
refusal is one line and a non-zero status.
"""
import argparse
import os
import sys

import signing
from stickkit import file_arguments

IMAGES = ("Romwright.efi", "Romdump.efi", "Romwright-x64.efi", "Romdump-x64.efi")


def check_arguments(build, key, cert, output):
    """What can be checked before the build and without the passphrase."""
    if not key or not cert:
        raise signing.SigningError("give the signing key and its certificate: "
                                   "make sign KEY=db.key CERT=db.pem")
    signing.check_files(key, cert)
    check_outputs(build, key, cert, output)


def check_outputs(build, key, cert, output):
    """No signed copy may land on the key, the certificate or an unsigned image
    (BUILD/signed a link to BUILD, say), built yet or not."""
    inputs = [(f"KEY={key}", key), (f"CERT={cert}", cert)]
    inputs += [(f"the unsigned {os.path.join(build, name)}", os.path.join(build, name)) for name in IMAGES]
    for name in IMAGES:
        signed = os.path.join(output, name)
        problem = file_arguments.output_problem(signed, inputs)
        if problem:
            raise signing.SigningError(f"{signed}: {problem}")
        # What is there already is replaced only when it is an EFI image, as an earlier make sign left.
        if os.path.isfile(signed) and not is_efi_image(signed):
            raise signing.SigningError(f"{signed}: exists and is not an EFI image (no MZ header), which "
                                       "make sign would overwrite; move it away")


def is_efi_image(path):
    try:
        with open(path, "rb") as image:
            return image.read(2) == b"MZ"
    except OSError:
        return False


def sign_all(build, key, cert, output):
    images = [os.path.join(build, name) for name in IMAGES]
    for image in images:
        if not os.path.isfile(image):
            raise signing.SigningError(f"{image} is missing: build first (make build)")
    signer = signing.Signer(key, cert)
    os.makedirs(output, exist_ok=True)
    return [signer.sign(image, os.path.join(output, os.path.basename(image))) for image in images]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="where the unsigned images are")
    parser.add_argument("--key", default="", help="the private key (PEM)")
    parser.add_argument("--cert", default="", help="its X.509 certificate (PEM)")
    parser.add_argument("--output", help="default: BUILD/signed")
    parser.add_argument("--check", action="store_true", help="only check the arguments")
    arguments = parser.parse_args(argv)
    output = arguments.output or os.path.join(arguments.build, "signed")
    try:
        check_arguments(arguments.build, arguments.key, arguments.cert, output)
        if arguments.check:
            return 0
        signed = sign_all(arguments.build, arguments.key, arguments.cert, output)
    except signing.SigningError as refusal:
        print(f"make sign: {refusal}", file=sys.stderr)
        return 2
    print(f"Signed with {arguments.key}, each signature verified against {arguments.cert}:")
    for path in signed:
        print(f"  {path}")
    print(f"Check one on any machine: sbverify --cert {arguments.cert} {signed[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
