#!/usr/bin/env bash
# Lays out a scratch board tree at $1 from the committed fixtures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: make-board-root.sh DIR}
mkdir -p "$dest"
cp -a "$here/fixtures/board/." "$dest/"
# Folders the board always has, whether or not a fixture file lies in them.
for d in tmp userdata/log userdata/iot/conf userdata/iot/file userdata/iot/tmpfile \
         usr/process/etc/vrz4700/default usr/process/etc/sdk_config/autotest usr/process/etc/iot \
         systemconf/logo mnt media; do
  mkdir -p "$dest/$d"
done
# Files that hold secrets are readable by the service only (git keeps no
# such mode): the cloud link's application secret and the SNMP communities.
chmod 0600 "$dest/usr/process/etc/iot/cloud_app_secret" "$dest/usr/process/etc/iot/snmp_config.conf"
