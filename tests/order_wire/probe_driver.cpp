// Test drivers of the wire tests' service build. The models speak the relay
// module's 8-byte frames and add the hooks the relay module has not: a state
// hook and a data hook that both use its pause command (a frame the
// simulated module answers), so that the state monitor and the monitor tasks
// can be watched over the wire. A reply whose kind byte is EE is the
// device's refusal (the command ends as a match error).
#include "json_answer.h"
#include "order_monitor.h"
#include "peripherals_device.h"
#include "public.h"

namespace {

constexpr uint32_t PROBE_CMD_TYPE = 0;
constexpr uint32_t PROBE_CMD_ID = 3;
constexpr uint64_t PROBE_TIMEOUT_MS = 1000;
constexpr uint8_t REFUSAL_KIND = 0xEE;

// [{"valType":5,"val":1},{"valType":5,"val":0}]: address 1, pause 0.
cJSON *probe_params() {
    cJSON *p_list = mio_json_createarray();
    for (int n_val : {1, 0}) {
        cJSON *p_item = mio_json_createobject();
        json_add_number(p_item, "valType", 5);
        json_add_number(p_item, "val", n_val);
        json_add_to_array(p_list, p_item);
    }
    return p_list;
}

int32_t probe_unpack(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() == 8 && static_cast<uint8_t>(str_recv[1]) == REFUSAL_KIND) {
        it_sent->e_result = PACK_MATCH_ERROR;
        return 0;
    }
    return driver_table_unpack<RELAY_MODULE_COMMANDS>(it_sent, it_recv);
}

int32_t probe_state(device_bind_iter_t it_bind, uint32_t) {
    cJSON *p_params = probe_params();
    int32_t n_ret = order_device_state_check(it_bind, PROBE_CMD_TYPE, PROBE_CMD_ID, p_params, PROBE_TIMEOUT_MS);
    mio_json_delete(p_params);
    return n_ret;
}

// Polls the pause command; keeps [{"deviceId","devModelid","cmdInfo"}] as
// the latest values and pushes them on the first poll after a (re)start.
int32_t probe_data(device_bind_iter_t it_bind, uint32_t n_flag) {
    if (n_flag == 1) {
        mio_json_delete(it_bind->p_monitor_data);
        mio_json_delete(it_bind->p_monitor_list_info);
        it_bind->p_monitor_data = nullptr;
        it_bind->p_monitor_list_info = nullptr;
        return CC_ERR_OFFLINE;
    }
    send_pack_data_stru_t st_pack;
    order_monitor_pack_init(&st_pack, *it_bind, PROBE_CMD_TYPE, PROBE_CMD_ID, PROBE_TIMEOUT_MS);
    cJSON *p_params = probe_params();
    int32_t n_ret = order_monitor_data_send_data(&st_pack, p_params);
    mio_json_delete(p_params);
    if (n_ret < 0 || st_pack.p_result_data == nullptr) {
        mio_json_delete(st_pack.p_result_data);
        return n_ret;
    }
    cJSON *p_values = mio_json_createarray();
    cJSON *p_item = mio_json_createobject();
    cJSON *p_info = nullptr;
    json_add_to_array(p_values, p_item);
    json_add_text(p_item, "deviceId", it_bind->str_vi_device_id);
    json_add_number(p_item, "devModelid", it_bind->n_device_model_id);
    p_info = json_add_object(p_item, "cmdInfo");
    json_add_number(p_info, "cmdType", PROBE_CMD_TYPE);
    json_add_number(p_info, "cmdId", PROBE_CMD_ID);
    json_add_item(p_info, "respParaList", st_pack.p_result_data);
    if (it_bind->n_frist_report_flag == 1) {
        it_bind->n_frist_report_flag = 0;
        std::string str_text;
        json_print(p_item, &str_text);
        order_report_push(str_text, ORDER_DATA_PUSH_CODE);
    }
    order_monitor_data_set(it_bind, p_values);
    return 0;
}

int32_t probe_parse(device_bind_iter_t it_bind, cJSON *p_item) {
    (void)it_bind;
    (void)p_item;
    return 0;
}

// Models 0xF0FF10 to 0xF0FF27 have the data hook alone: every frame to
// one of their devices is its monitor task's poll.
#define MONITOR_ONLY_ROW(n_model) \
    {n_model, driver_send_common, driver_table_get<RELAY_MODULE_COMMANDS>, probe_data, probe_unpack, nullptr, probe_parse}

const match_pack_process_stru_t g_probe_rows[] = {
    {0xF0FF01, driver_send_common, driver_table_get<RELAY_MODULE_COMMANDS>, probe_data, probe_unpack, probe_state,
     probe_parse},
    {0xF0FF02, driver_send_common, driver_table_get<RELAY_MODULE_COMMANDS>, probe_data, probe_unpack, probe_state,
     probe_parse},
    MONITOR_ONLY_ROW(0xF0FF10), MONITOR_ONLY_ROW(0xF0FF11), MONITOR_ONLY_ROW(0xF0FF12), MONITOR_ONLY_ROW(0xF0FF13),
    MONITOR_ONLY_ROW(0xF0FF14), MONITOR_ONLY_ROW(0xF0FF15), MONITOR_ONLY_ROW(0xF0FF16), MONITOR_ONLY_ROW(0xF0FF17),
    MONITOR_ONLY_ROW(0xF0FF18), MONITOR_ONLY_ROW(0xF0FF19), MONITOR_ONLY_ROW(0xF0FF1A), MONITOR_ONLY_ROW(0xF0FF1B),
    MONITOR_ONLY_ROW(0xF0FF1C), MONITOR_ONLY_ROW(0xF0FF1D), MONITOR_ONLY_ROW(0xF0FF1E), MONITOR_ONLY_ROW(0xF0FF1F),
    MONITOR_ONLY_ROW(0xF0FF20), MONITOR_ONLY_ROW(0xF0FF21), MONITOR_ONLY_ROW(0xF0FF22), MONITOR_ONLY_ROW(0xF0FF23),
    MONITOR_ONLY_ROW(0xF0FF24), MONITOR_ONLY_ROW(0xF0FF25), MONITOR_ONLY_ROW(0xF0FF26), MONITOR_ONLY_ROW(0xF0FF27),
};

const bool g_probe_rows_added =
    (order_registry_extend(g_probe_rows, sizeof(g_probe_rows) / sizeof(g_probe_rows[0])), true);

}  // namespace
