// What a paired node takes over from its peer: the configuration (packed by
// the peer, downloaded from the peer's web front end and installed here,
// after which the service ends itself to start again on it), and, on the
// backup, the master's live monitor data and sensor values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Downloads the peer's archive and takes it over. A negative code when that
// fails (the configuration untouched); on success the process ends (the
// panel program and its launcher first) and this does not return.
int32_t device_conf_file_sync_process();
// The packing side of a pull: the peer is taking this node's configuration
// over (its count back to 0; until the next link change a mirrored write
// counts as one the peer lacks).
void pairing_peer_packed();
// A write mirrored by the peer has arrived (before it runs). On the
// configured master in control this means the backup is in control too:
// the master waits for the hand-back, and stands by for the peer's
// mirrored writes until the backup hands control back or the link changes.
void pairing_peer_mirror_arrived();
// Whether this node stands by now: it acts as backup (a backup, or a
// master that has taken its backup's configuration), or it is the
// configured master waiting for the backup in control to hand back. A
// mirrored write that would wait is then applied without waiting, within
// the peer's wait for its answer.
bool pairing_stands_by();
// The download's write callback: writes the bytes to the file; the items written.
size_t backup_conf_file_write_func(void *p_data, size_t n_size, size_t n_count, FILE *p_file);

// Body of the live-data sender thread (runs for the life of the process).
void *backup_sync_order_init_data_process(void *p_arg);
// Starts that thread, detached: 0, or -1 when it cannot be started.
int32_t backup_sync_thread_start();
// One pass of monitor-data messages to the peer: 0.
int32_t backup_get_order_device_monitor_data();
// One threshold-data message to the peer: 0, or -5 when it cannot be built.
int32_t backup_get_threshold_data();
