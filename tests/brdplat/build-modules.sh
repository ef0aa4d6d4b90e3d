#!/usr/bin/env bash
# Builds the board module and the test-only dump driver against the kernel
# the qemu test boots, into OUT_DIR/brdplat and OUT_DIR/pdata_dump; writes
# that kernel's version to OUT_DIR/kernel-version. Warnings fail the build.
set -euo pipefail
out=${1:?usage: build-modules.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
kmod=$here/../../kernel/brdplat
kver=$("$kmod/kernel-version.sh") || {
    echo "no kernel image with a build tree: install linux-image-amd64 and linux-headers-amd64" >&2
    exit 1
}
echo "building against $kver"
rm -rf "$out"
export KCFLAGS="-Werror"
"$kmod/build-module.sh" "$kmod" "$out/brdplat" "$kver"
"$kmod/build-module.sh" "$here/pdata_dump" "$out/pdata_dump" "$kver"
echo "$kver" > "$out/kernel-version"
