#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing; `install-deps.sh bench` adds what `make bench` needs too.
# Needs root (or sudo) only when something must be installed.
set -e
PACKAGES="cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev lld googletest qemu-system-x86 ovmf ovmf-ia32 mtools dosfstools fdisk python3 sbsigntool efitools openssl"
[ "$1" = "bench" ] && PACKAGES="$PACKAGES valgrind"
MISSING=""
for PACKAGE in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q "install ok installed" || MISSING="$MISSING $PACKAGE"
done
[ -z "$MISSING" ] && exit 0
echo "Installing:$MISSING"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $MISSING
