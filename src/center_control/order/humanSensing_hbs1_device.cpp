// Presence sensor driver: trigger frame check, monitor cycle, report.
#include "humanSensing_hbs1_device.h"

#include <mutex>

#include "mio_json.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

// No command reaches the sensor: its command table has no rows, so its
// registry rows have no send or get-data hook and the engine refuses every
// command (-3).

namespace {

const char *const PRESENCE_FRAME = "B2 04 C0 01 01 01 C7 2B";
constexpr size_t BYTE_STATE = 5;
constexpr size_t BYTE_SUM = 6;
const size_t FIXED_BYTES[] = {0, 1, 2, 4, 7};  // byte 3 may be anything


// The monitored binding that the frame was attributed to, looked up again
// by its bind id under the monitor list's lock (the caller holds it): an
// unbind between attribution and handling has released its block by then.
device_humanSensing_monitor_info_stru_t *frame_block(const unpack_func_process_stru_t &st_recv) {
    for (device_bind_data_stru_t &st_bind : device_monitor_list) {
        if (static_cast<uint32_t>(st_bind.n_device_id) != st_recv.n_device_id ||
            st_bind.n_device_model_id != st_recv.n_device_model_id)
            continue;
        if (!st_bind.p_device_state || st_bind.p_device_state->load() == DEVICE_DEL)
            return nullptr;
        return static_cast<device_humanSensing_monitor_info_stru_t *>(st_bind.p_monitor_info);
    }
    return nullptr;
}

// [{"valType":0,"val":state,"valDesc":"human"}], null when a node cannot be made.
cJSON *presence_list(uint8_t n_state) {
    const driver_result_item_stru_t st_item = {0, static_cast<double>(n_state), "human", -1};
    return driver_result_list(&st_item, 1);
}

}  // namespace

int32_t HBS1_check_computation(const std::string &str_frame) {
    if (str_frame.size() != 8)
        return -1;
    return driver_sum8(str_frame, 1, 5);
}

int32_t unpack_process_func_human_hbs1(send_pack_iter_t, recv_pack_iter_t it_recv) {
    if (it_recv->n_trigger_flag == 1)
        human_hbs1_unpack_tigger_back_func_default(it_recv);
    return 0;
}

// A frame of the wrong length, fixed bytes or sum is dropped silently.
int32_t human_hbs1_unpack_tigger_back_func_default(recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes(PRESENCE_FRAME);
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != str_ref.size())
        return 0;
    for (size_t n_at : FIXED_BYTES)
        if (str_recv[n_at] != str_ref[n_at])
            return 0;
    if (HBS1_check_computation(str_recv) != driver_byte(str_recv, BYTE_SUM))
        return 0;
    uint8_t n_state = driver_byte(str_recv, BYTE_STATE) == 0x01 ? 1 : 0;
    std::lock_guard<std::mutex> lock(g_device_monitor_lock);
    device_humanSensing_monitor_info_stru_t *p_block = frame_block(*it_recv);
    if (p_block == nullptr) {
        LOG_ERROR(TAG, "p_unpack->p_monitor_info");
        return 0;
    }
    p_block->arr_channel_new_state.store(n_state);
    return 0;
}

static int32_t hbs1_monitor_pass(device_bind_iter_t it_bind, device_humanSensing_monitor_info_stru_t *p_block) {
    driver_value_feed(*it_bind, 0, 0, static_cast<float>(p_block->arr_channel_new_state.load()));
    monitor_data_process_human_hbs1_function_default(it_bind);
    return 0;
}

int32_t device_monitor_process_func_human_hbs1(device_bind_iter_t it_bind, uint32_t n_flag) {
    // (the kit makes and releases the block under the record lock, under
    // which the serial data path reads its pointer)
    return driver_monitor_run(it_bind, n_flag, hbs1_monitor_pass);
}

// The one-entry report becomes the latest values; it is pushed when a full
// report is due or the state changed. A report that cannot be built
// changes nothing, so its change comes on the next cycle.
int32_t monitor_data_process_human_hbs1_function_default(device_bind_iter_t it_bind) {
    device_humanSensing_monitor_info_stru_t *p_block =
        static_cast<device_humanSensing_monitor_info_stru_t *>(it_bind->p_monitor_info);
    if (p_block == nullptr)
        return driver_fail(TAG, CC_ERR_IO);
    uint8_t n_state = p_block->arr_channel_new_state.load();
    bool b_changed = n_state != p_block->arr_channel_old_state;
    if (!driver_monitor_report_due(*it_bind, b_changed, 1))
        return 0;
    cJSON *p_full = mio_json_createarray();
    cJSON *p_res = presence_list(n_state);
    cJSON *p_resp = presence_list(n_state);
    cJSON *p_entry = nullptr;
    if (p_full != nullptr && p_res != nullptr && p_resp != nullptr) {
        p_entry = driver_monitor_entry(*it_bind, 0, 0, p_res, p_resp);
    } else {
        mio_json_delete(p_res);
        mio_json_delete(p_resp);
    }
    if (p_entry == nullptr || mio_json_additemtoarray(p_full, p_entry) != 0) {
        mio_json_delete(p_entry);
        mio_json_delete(p_full);
        mio_json_release_heap();
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    p_block->arr_channel_old_state = n_state;
    // The change list would hold the same single entry as the full list.
    bool b_push = b_changed && driver_bind_online(*it_bind);
    driver_monitor_finish(it_bind, p_full, b_push ? mio_json_copy(p_full) : nullptr, b_push, false);
    return 0;
}
