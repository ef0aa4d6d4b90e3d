#!/usr/bin/env bash
# Prints the newest kernel version with an image in /boot and a build tree
# under /lib/modules; fails when there is none.
set -euo pipefail
best=""
for img in /boot/vmlinuz-*; do
    [ -e "$img" ] || continue
    v=${img#/boot/vmlinuz-}
    [ -f "/lib/modules/$v/build/Makefile" ] || continue
    if [ -z "$best" ] || [ "$(printf '%s\n%s\n' "$best" "$v" | sort -V | tail -1)" = "$v" ]; then
        best=$v
    fi
done
[ -n "$best" ] || exit 1
echo "$best"
