#!/usr/bin/env bash
# Builds an out-of-tree kernel module outside its source folder, so several
# build folders can build the same sources at once.
#   build-module.sh SRC_DIR OUT_DIR [KERNEL_VERSION]
# Copies the Kbuild file and the C sources and headers of SRC_DIR to OUT_DIR
# and runs Kbuild there. Without KERNEL_VERSION it takes the newest kernel
# that has both an image in /boot and its build tree in /lib/modules (the
# kernel of linux-image-amd64, not necessarily the running one).
set -euo pipefail
src=${1:?usage: build-module.sh SRC_DIR OUT_DIR [KERNEL_VERSION]}
out=${2:?usage: build-module.sh SRC_DIR OUT_DIR [KERNEL_VERSION]}
here=$(cd "$(dirname "$0")" && pwd)
kver=${3:-$("$here/kernel-version.sh")} || {
    echo "no kernel image with a build tree found (install linux-image-amd64 and linux-headers-amd64)" >&2
    exit 1
}
kdir=/lib/modules/$kver/build
[ -f "$kdir/Makefile" ] || { echo "no kernel build tree at $kdir" >&2; exit 1; }
mkdir -p "$out"
cp "$src"/Kbuild "$out"/
find "$src" -maxdepth 1 \( -name '*.c' -o -name '*.h' \) -exec cp {} "$out"/ \;
make -C "$kdir" M="$out" modules
