// PSCPWR power controller driver.
#include "power_pscpwr_device.h"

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

static const driver_probe_stru_t PSCPWR_PROBE = {PSCPWR_STATE_CMD_TYPE, PSCPWR_STATE_CMD_ID, CHANNEL8_PARAMS,
                                                 DRIVER_STATE_PROBE_MS};

int32_t device_state_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t) {
    return driver_state_monitor_common(it_bind, PSCPWR_PROBE);
}

int32_t device_monitor_process_func_pscpwr(device_bind_iter_t it_bind, uint32_t n_flag) {
    return driver_channel8_monitor(it_bind, n_flag, PSCPWR_STATE_CMD_TYPE, PSCPWR_STATE_CMD_ID, CHANNEL8_PARAMS);
}

// ---- frames ------------------------------------------------------------------------

namespace {

enum pscpwr_frame_byte_e { BYTE_PORT = 3, BYTE_OPERATION = 4 };
constexpr int64_t PSCPWR_PORT_MAX = 8;

}  // namespace

static int32_t pscpwr_pack_set_all_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 01 00 10 F0 AA");
}
static int32_t pscpwr_pack_set_all_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 01 00 10 f1 AA");
}
static int32_t pscpwr_pack_get_power_all_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 01 00 10 FA AA");
}
static int32_t pscpwr_pack_set_device_power_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 01 00 0d f0 AA");
}
static int32_t pscpwr_pack_set_device_power_off_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 01 00 0d f1 AA");
}

static int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // port (0 to 8), action (1 on, else off)
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    if ((n_ret = driver_param_in_range(arr_val[0], 0, PSCPWR_PORT_MAX, "error channel:")) < 0)
        return n_ret;
    std::string str_frame = driver_template_bytes("55 01 00 00 F0 AA");
    str_frame[BYTE_PORT] = static_cast<char>(arr_val[0] & 0xFF);
    str_frame[BYTE_OPERATION] = static_cast<char>(arr_val[1] == 1 ? 0xF0 : 0xF1);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// Every reply carries the port mask in byte 2; only the frame's length and
// bytes 0, 1 and 5 are checked.
static int32_t pscpwr_unpack_all_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes("55 01 00 00 F5 AA");
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != str_ref.size() || str_recv[0] != str_ref[0] || str_recv[1] != str_ref[1] ||
        str_recv[5] != str_ref[5])
        return 0;
    return driver_mask_result(it_sent, driver_byte(str_recv, 2));
}
