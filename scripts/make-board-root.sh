#!/usr/bin/env bash
# Lays out a scratch board tree at $1 from the committed fixtures. The
# tree logs at DEBUG with the frame dumps in the same file, so that what a
# test waits for is written; --factory keeps the board's own log rules.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: make-board-root.sh DIR [--factory]}
factory=${2:-}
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
if [ "$factory" != "--factory" ]; then
  cat > "$dest/usr/process/etc/centrald_log.conf" <<'RULES'
# category        min-level  destination                        size      files
sdk_log_rules     20         file:/userdata/log/centrald.log   10485760  5
sdk_printf_rules  100        file:/userdata/log/centrald.log   10485760  5
RULES
fi
