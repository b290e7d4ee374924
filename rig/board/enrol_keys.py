#!/usr/bin/env python3
"""Makes the IA32 board's Secure Boot test key and enrols it (a build step).

    python3 rig/board/enrol_keys.py --build build

writes build/board/secure/: the key and certificate (openssl), the signed
db, KEK and PK payloads (efitools), and OVMF32_VARS_4M.enrolled.fd, the
variable store after one boot of the stand-in shell that wrote them in setup
mode. Every Secure Boot test of the board starts from a copy of that store.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import secure_boot  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    arguments = parser.parse_args()
    try:
        enrolled = secure_boot.enrol(os.path.abspath(arguments.build))
    except (RuntimeError, OSError, secure_boot.signing.SigningError) as error:
        print(f"enrol_keys: {error}", file=sys.stderr)
        return 1
    print(f"Secure Boot keys enrolled: {enrolled}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
