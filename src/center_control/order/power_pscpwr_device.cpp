// PSCPWR power controller driver.
#include "power_pscpwr_device.h"

#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t pscpwr_unpack_all_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// The fixed frames.
static constexpr char ALL_ON_FRAME[] = "55 01 00 10 F0 AA";
static constexpr char ALL_OFF_FRAME[] = "55 01 00 10 f1 AA";
static constexpr char STATE_FRAME[] = "55 01 00 10 FA AA";
static constexpr char DEVICE_ON_FRAME[] = "55 01 00 0d f0 AA";
static constexpr char DEVICE_OFF_FRAME[] = "55 01 00 0d f1 AA";

// type, id, builder, reply check
static const match_command_stru_t pscpwr_rows[] = {
    {0, 0, driver_fixed<ALL_ON_FRAME>, pscpwr_unpack_all_func_default},                // all ports on
    {0, 1, driver_fixed<ALL_OFF_FRAME>, pscpwr_unpack_all_func_default},               // all ports off
    {0, 2, pscpwr_pack_set_port_on_off_func_default, pscpwr_unpack_all_func_default},  // one port
    {0, 3, driver_fixed<STATE_FRAME>, pscpwr_unpack_all_func_default},                 // port states
    {0, 4, driver_fixed<DEVICE_ON_FRAME>, pscpwr_unpack_all_func_default},             // device power on
    {0, 5, driver_fixed<DEVICE_OFF_FRAME>, pscpwr_unpack_all_func_default},            // device power off
};

const driver_table_stru_t PSCPWR_COMMANDS = driver_table(pscpwr_rows);
// The port-state read: the state probe and the data poll.
const driver_probe_stru_t PSCPWR_PROBE = {0, 3, CHANNEL8_PARAMS, DRIVER_STATE_PROBE_MS};

// ---- frames ------------------------------------------------------------------------

namespace {

enum pscpwr_frame_byte_e { BYTE_PORT = 3, BYTE_OPERATION = 4 };
constexpr int64_t PSCPWR_PORT_MAX = 8;

}  // namespace

static int32_t pscpwr_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // port (0 to 8), action (1 on, else off)
    int32_t n_ret = driver_params_channel(p_params, 0, PSCPWR_PORT_MAX, arr_val);
    if (n_ret < 0)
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
