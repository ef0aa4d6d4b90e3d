#!/usr/bin/env bash
# Lays out a scratch board tree at $1 from the committed fixtures. The
# tree logs at DEBUG with the frame dumps in the same file, so that what a
# test waits for is written; --factory keeps the board's own log rules and
# adds what a board leaves the factory with beyond the fixtures: the system
# variables of its network port and serial number, the CPU probe script and
# the infrared index database (its table, no remotes), so that a start
# writes no ERROR record for their absence.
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
if [ "$factory" = "--factory" ]; then
  # The values the simulated SDK service gives the node's port.
  cat >> "$dest/var/corvane/env" <<'VARS'
sn=2920524a00170000
mac_eth0=0c:1e:33:52:0a:17
ipaddr_eth0=192.168.0.100
netmask_eth0=255.255.255.0
gateway_eth0=192.168.0.1
VARS
  # The CPU use since boot, "cpu <percent>", as the board's probe prints it.
  cat > "$dest/usr/process/etc/cpuinfo.sh" <<'PROBE'
#!/bin/sh
read -r _ user nice system idle _ < /proc/stat
busy=$((user + nice + system))
echo "cpu $((busy * 100 / (busy + idle + 1)))"
PROBE
  chmod 0755 "$dest/usr/process/etc/cpuinfo.sh"
  mkdir -p "$dest/usr/process/etc/iot/irdb/irdb_binaries_file"
  python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).executescript(sys.argv[2])' \
    "$dest/usr/process/etc/iot/irdb/irdb_database.db" \
    "CREATE TABLE remote_index (id INTEGER PRIMARY KEY, category_id INTEGER, brand_id INTEGER,
       remote_map TEXT, sub_cate INTEGER, priority INTEGER);"
else
  cat > "$dest/usr/process/etc/centrald_log.conf" <<'RULES'
# category        min-level  destination                        size      files
sdk_log_rules     20         file:/userdata/log/centrald.log   10485760  5
sdk_printf_rules  100        file:/userdata/log/centrald.log   10485760  5
RULES
fi
