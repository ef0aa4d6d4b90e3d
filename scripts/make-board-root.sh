#!/usr/bin/env bash
# Lays out a scratch board tree at $1 from the committed fixtures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: make-board-root.sh DIR}
mkdir -p "$dest"
cp -a "$here/fixtures/board/." "$dest/"
mkdir -p "$dest/tmp" "$dest/userdata/log" "$dest/userdata/iot/conf" "$dest/userdata/iot/file" "$dest/userdata/iot/tmpfile"
