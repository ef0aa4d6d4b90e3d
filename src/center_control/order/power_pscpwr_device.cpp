// PSCPWR power controller driver and the monitor pattern of the
// eight-channel switching drivers.
#include "power_pscpwr_device.h"

#include <cstdlib>

#include "json_answer.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t pscpwr_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_pack_set_device_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_pack_set_device_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_unpack_all_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t pscpwr_match_pack_data_default_func[] = {
    {0, 0, pscpwr_pack_set_all_power_on_func_default, pscpwr_unpack_all_func_default},     // all ports on
    {0, 1, pscpwr_pack_set_all_power_off_func_default, pscpwr_unpack_all_func_default},    // all ports off
    {0, 2, pscpwr_pack_set_port_on_off_func_default, pscpwr_unpack_all_func_default},      // one port
    {0, 3, pscpwr_pack_get_power_all_state_func_default, pscpwr_unpack_all_func_default},  // port states
    {0, 4, pscpwr_pack_set_device_power_on_func_default, pscpwr_unpack_all_func_default},  // device power on
    {0, 5, pscpwr_pack_set_device_power_off_func_default, pscpwr_unpack_all_func_default}, // device power off
};

constexpr uint32_t PSCPWR_STATE_CMD_TYPE = 0;
constexpr uint32_t PSCPWR_STATE_CMD_ID = 3;

int32_t pack_send_data_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return driver_send_common(p_pack, p_params, n_row);
}

int32_t get_data_process_func_pscpwr(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data(pscpwr_match_pack_data_default_func, p_pack, p_params);
}

int32_t unpack_process_func_pscpwr(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack(pscpwr_match_pack_data_default_func, it_sent, it_recv);
}

int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t) {
    return hook_state_probe(it_bind, PSCPWR_STATE_CMD_TYPE, PSCPWR_STATE_CMD_ID, false);
}

int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_flag) {
    int32_t n_ret = hook_monitor_begin(it_bind, n_flag, sizeof(device_pscpwr_monitor_info_stru_t));
    if (n_ret != 0)
        return n_ret;
    device_pscpwr_monitor_info_stru_t *p_block = static_cast<device_pscpwr_monitor_info_stru_t *>(it_bind->p_monitor_info);
    return hook_channel8_poll(it_bind, PSCPWR_STATE_CMD_TYPE, PSCPWR_STATE_CMD_ID, false, p_block->arr_channel_old_state);
}

// ---- frames ------------------------------------------------------------------------

namespace {

enum pscpwr_frame_byte_e { BYTE_PORT = 3, BYTE_OPERATION = 4 };
constexpr int64_t PSCPWR_PORT_MAX = 8;

}  // namespace

std::string hook_template_bytes(const char *p_template) {
    std::string str_template = p_template;
    std::string str_bytes;
    str_convert_data_process(&str_template, &str_bytes);
    return str_bytes;
}

int32_t hook_fixed_frame(send_pack_data_stru_t *p_pack, const char *p_template) {
    driver_frame_set(p_pack, hook_template_bytes(p_template));
    return 0;
}

int32_t hook_mask_result(send_pack_iter_t it_sent, uint8_t n_mask) {
    driver_result_item_stru_t arr_items[8];
    for (int n_i = 0; n_i < 8; ++n_i)
        arr_items[n_i] = {5, static_cast<double>((n_mask >> n_i) & 1u), "type", -1};
    return driver_result_set(&*it_sent, arr_items, 8);
}

static int32_t pscpwr_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return hook_fixed_frame(p_pack, "55 01 00 10 F0 AA");
}
static int32_t pscpwr_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return hook_fixed_frame(p_pack, "55 01 00 10 f1 AA");
}
static int32_t pscpwr_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return hook_fixed_frame(p_pack, "55 01 00 10 FA AA");
}
static int32_t pscpwr_pack_set_device_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return hook_fixed_frame(p_pack, "55 01 00 0d f0 AA");
}
static int32_t pscpwr_pack_set_device_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return hook_fixed_frame(p_pack, "55 01 00 0d f1 AA");
}

static int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // port (0 to 8), action (1 on, else off)
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    if (arr_val[0] < 0 || arr_val[0] > PSCPWR_PORT_MAX) {
        LOG_ERROR(TAG_PARAM, "error channel:%lld", static_cast<long long>(arr_val[0]));
        return CC_ERR_PARAM_RANGE;
    }
    std::string str_frame = hook_template_bytes("55 01 00 00 F0 AA");
    str_frame[BYTE_PORT] = static_cast<char>(arr_val[0] & 0xFF);
    str_frame[BYTE_OPERATION] = static_cast<char>(arr_val[1] == 1 ? 0xF0 : 0xF1);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// Every reply carries the port mask in byte 2; only the frame's length and
// bytes 0, 1 and 5 are checked.
static int32_t pscpwr_unpack_all_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = hook_template_bytes("55 01 00 00 F5 AA");
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != str_ref.size() || str_recv[0] != str_ref[0] || str_recv[1] != str_ref[1] ||
        str_recv[5] != str_ref[5])
        return 0;
    return hook_mask_result(it_sent, driver_byte(str_recv, 2));
}

// ---- the monitor pattern --------------------------------------------------------------

namespace {

int32_t fail(const char *p_tag, int32_t n_code) {
    LOG_ERROR(p_tag, "error code %d", n_code);
    return n_code;
}

// [{"valType":5,"val":a,"valDesc":"channel","is_key":1},{"valType":5,"val":b,"valDesc":"type"}]
cJSON *channel_state_list(int32_t n_channel, int32_t n_state) {
    cJSON *p_list = mio_json_createarray();
    cJSON *p_channel = mio_json_createobject();
    cJSON *p_state = mio_json_createobject();
    bool b_ok = p_list != nullptr && p_channel != nullptr && p_state != nullptr &&
                json_add_number(p_channel, "valType", 5) && json_add_number(p_channel, "val", n_channel) &&
                json_add_text(p_channel, "valDesc", "channel") && json_add_number(p_channel, "is_key", 1) &&
                json_add_number(p_state, "valType", 5) && json_add_number(p_state, "val", n_state) &&
                json_add_text(p_state, "valDesc", "type");
    if (!b_ok) {
        LOG_ERROR(TAG, "p_data is null");
        mio_json_delete(p_list);
        mio_json_delete(p_channel);
        mio_json_delete(p_state);
        return nullptr;
    }
    json_add_to_array(p_list, p_channel);
    json_add_to_array(p_list, p_state);
    return p_list;
}

void push_list(const cJSON *p_list) {
    std::string str_text;
    if (!json_print(p_list, &str_text))
        return;
    LOG_DEBUG(TAG, "report: \n%s", str_text.c_str());
    order_report_push(str_text, ORDER_DATA_PUSH_CODE);
}

}  // namespace

cJSON *hook_channel_params(bool b_type) {
    cJSON *p_list = mio_json_createarray();
    cJSON *p_channel = mio_json_createobject();
    // Once in the list an item is the list's: one delete frees what was made.
    bool b_ok = p_list != nullptr && json_add_to_array(p_list, p_channel) && json_add_number(p_channel, "valType", 0) &&
                json_add_number(p_channel, "val", 1) && json_add_text(p_channel, "valDesc", "Channel") &&
                json_add_number(p_channel, "is_key", 1);
    if (b_ok && b_type) {
        cJSON *p_type = mio_json_createobject();
        b_ok = json_add_to_array(p_list, p_type) && json_add_number(p_type, "valType", 0) &&
               json_add_number(p_type, "val", 1) && json_add_text(p_type, "valDesc", "type");
    }
    if (!b_ok) {
        mio_json_delete(p_list);
        return nullptr;
    }
    return p_list;
}

int32_t hook_state_probe(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, bool b_type) {
    cJSON *p_params = hook_channel_params(b_type);
    if (p_params == nullptr)
        return fail(TAG_PARAM, CC_ERR_MALFORMED);
    int32_t n_ret = order_device_state_check(it_bind, n_cmd_type, n_cmd_id, p_params, HOOK_STATE_PROBE_MS);
    mio_json_delete(p_params);
    return n_ret;
}

int32_t hook_monitor_begin(device_bind_iter_t it_bind, uint32_t n_flag, size_t n_size) {
    if (n_flag == 1) {
        mio_json_delete(it_bind->p_monitor_list_info);
        mio_json_delete(it_bind->p_monitor_data);
        free(it_bind->p_monitor_info);
        it_bind->p_monitor_list_info = nullptr;
        it_bind->p_monitor_data = nullptr;
        it_bind->p_monitor_info = nullptr;
        mio_json_release_heap();
        return CC_ERR_OFFLINE;
    }
    if (!it_bind->p_device_state)
        return fail(TAG, CC_ERR_IO);
    if (it_bind->p_device_state->load() == DEVICE_OFFLINE)
        return CC_ERR_OFFLINE;
    if (it_bind->p_monitor_info == nullptr && (it_bind->p_monitor_info = calloc(1, n_size)) == nullptr)
        return fail(TAG, CC_ERR_IO);
    return 0;
}

cJSON *hook_monitor_entry(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                          cJSON *p_list) {
    cJSON *p_entry = mio_json_createobject();
    cJSON *p_copy = p_list != nullptr ? cJSON_Duplicate(p_list, 1) : nullptr;
    cJSON *p_info = nullptr;
    bool b_ok = p_entry != nullptr && p_copy != nullptr && json_add_text(p_entry, "deviceId", st_bind.str_vi_device_id) &&
                json_add_number(p_entry, "devModelid", st_bind.n_device_model_id) &&
                (p_info = json_add_object(p_entry, "cmdInfo")) != nullptr &&
                json_add_number(p_info, "cmdType", n_cmd_type) && json_add_number(p_info, "cmdId", n_cmd_id);
    if (b_ok) {
        b_ok = json_add_item(p_info, "resParaList", p_list);
        p_list = nullptr;
        b_ok = b_ok && json_add_item(p_info, "respParaList", p_copy);
        p_copy = nullptr;
    }
    if (!b_ok) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        mio_json_delete(p_entry);
        mio_json_delete(p_list);
        mio_json_delete(p_copy);
        return nullptr;
    }
    return p_entry;
}

void hook_monitor_finish(device_bind_iter_t it_bind, cJSON *p_full, cJSON *p_changes, bool b_push_changes) {
    if (it_bind->n_frist_report_flag == 1) {
        push_list(p_full);
        it_bind->n_frist_report_flag = 0;
    } else if (b_push_changes && mio_json_getarraysize(p_changes) > 0) {
        push_list(p_changes);
    }
    order_monitor_data_set(it_bind, p_full);
    mio_json_delete(p_changes);
    mio_json_release_heap();
}

int32_t hook_channel8_poll(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, bool b_type,
                           uint8_t *arr_old_state) {
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    cJSON *p_params = hook_channel_params(b_type);
    if (p_full == nullptr || p_changes == nullptr || p_params == nullptr) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_delete(p_params);
        return fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    send_pack_data_stru_t st_query;
    order_monitor_pack_init(&st_query, *it_bind, n_cmd_type, n_cmd_id, HOOK_DATA_POLL_MS);
    int32_t n_ret = order_monitor_data_send_data(&st_query, p_params);
    mio_json_delete(p_params);
    mio_json_delete(st_query.p_param);
    st_query.p_param = nullptr;
    int32_t n_pass = n_ret;
    if (n_ret < 0) {
        LOG_ERROR(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
    } else if (n_ret == 0 && st_query.p_result_data != nullptr) {
        for (int32_t n_i = 0; n_i < 8 && n_pass >= 0; ++n_i) {
            int64_t n_val = 0;
            n_pass = driver_param_number(st_query.p_result_data, n_i, &n_val);
            if (n_pass < 0)
                break;
            uint8_t n_state = static_cast<uint8_t>(n_val & 0xFF);
            bool b_changed = n_state != arr_old_state[n_i];
            arr_old_state[n_i] = n_state;
            cJSON *p_entry = hook_monitor_entry(*it_bind, 0, 2, channel_state_list(n_i + 1, n_state));
            if (p_entry == nullptr) {
                n_pass = CC_ERR_MALFORMED;
                break;
            }
            if (b_changed)
                json_add_to_array(p_changes, cJSON_Duplicate(p_entry, 1));
            json_add_to_array(p_full, p_entry);
        }
    }
    mio_json_delete(st_query.p_result_data);
    if (n_pass < 0) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return n_pass;
    }
    hook_monitor_finish(it_bind, p_full, p_changes, it_bind->b_online_state && n_ret == 0);
    return n_ret;
}
