// Bound devices: the bind ids, binding and unbinding one device, the
// bound-device file "order_device_list.json" and its start-up load.
//
// Locks: one bind or unbind request at a time, whole (g_order_change_lock,
// taken by the topology routes, outermost); one binding or unbinding at a
// time (g_order_bind_lock); g_order_bind_id_lock guards the id list and is a
// leaf.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "order.h"

extern std::vector<int32_t> order_device_bind_id;  // ids in use, in the order taken
extern std::mutex g_order_bind_id_lock;
extern std::mutex g_order_bind_lock;
extern std::mutex g_order_change_lock;

// Draws a free bind id (1 to 655,449) and enters it into the id list in one
// step; -1 when 100 tries all clashed (nothing is entered then).
int32_t get_device_bind_id();
// Enters a stored id / removes the first occurrence of an id.
void order_bind_id_add(int32_t n_id);
void order_bind_id_release(int32_t n_id);

// Whether binding the record would clash with a bound or user-defined device.
bool find_bind_device(const device_bind_data_stru_t *p_bind);
// Whether the registry has a row for the record's model.
bool find_device_info(const device_bind_data_stru_t *p_bind);

// Binds the record the caller filled (identity, model, transport, credentials):
// 0, -2 (clash, model not supported, empty identifier, no free id), -5 (no
// state cell) or -1000 (no record). Rewrites the bound-device file; a bound
// device stays bound when that fails, and *p_n_stored (when given) gets the
// rewrite's result.
int32_t order_bind_device(device_bind_data_stru_t *p_bind, int32_t *p_n_stored = nullptr);
// Unbinds the device named by str_vi_device_id; fills the caller's
// n_device_id. 0 once the device is removed (also when its disconnect
// failed, which is logged), -2 (not bound) or -1000. Leaves the file and
// the monitored list to the unbind route.
int32_t order_unbind_device_from_id(device_bind_data_stru_t *p_bind);

// Rewrites the bound-device file from device_bind_list (mode 0600, the
// previous file kept as ".bak", whole and flushed): 0, -1000 when a JSON node
// cannot be made, or the writer's negative code.
int32_t sync_deive_order_info_to_json();
// Start of one stored device: its id, its connection, its list entries.
int32_t order_bind_device_start_init(device_bind_data_stru_t *p_bind);

// The bound-device file and its backup under the board root.
std::string order_device_file_path();
std::string order_device_file_bak_path();
