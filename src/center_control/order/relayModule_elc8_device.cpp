// ELC8 relay module driver.
#include "relayModule_elc8_device.h"

#include "public.h"
#include "sdk_log.h"

// Switches eight relays together or singly and reads their states through 8-byte frames. Three
// commands send constant frames; the single-relay builder patches a template and recomputes its
// sum. Switching replies get a loose check and a fixed result, while the state reply must have a
// good sum before its relay mask is reported. The state command also serves as the monitor's
// probe.
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t relay_elc8_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t relay_elc8_unpack_get_back_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t relay_elc8_unpack_get_power_all_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// The fixed frames.
static constexpr char ALL_ON_FRAME[] = "B2 FF A1 FF 00 01 A0 2B";
// The sum is part of the constant: FF + A1 + FF + 00 + 00 = 29F, low byte 9F. Changing another
// byte means changing this one too. The frames are named arrays because a string literal cannot be
// a template argument.
static constexpr char ALL_OFF_FRAME[] = "B2 FF A1 FF 00 00 9F 2B";
static constexpr char STATE_FRAME[] = "B2 FF A9 00 00 00 A8 2B";

// type, id, builder, reply check
static const match_command_stru_t relay_elc8_rows[] = {
    {0, 0, driver_fixed<ALL_ON_FRAME>, relay_elc8_unpack_get_back_func_default},                   // all on
    {0, 1, driver_fixed<ALL_OFF_FRAME>, relay_elc8_unpack_get_back_func_default},                  // all off
    {0, 2, relay_elc8_pack_set_port_on_off_func_default, relay_elc8_unpack_get_back_func_default},  // one relay
    {0, 3, driver_fixed<STATE_FRAME>, relay_elc8_unpack_get_power_all_state_func_default},         // relay states
};

// ELC8_PROBE refers to the state row by its type and id, 0 and 3, so renumbering that row means
// changing the probe as well.
const driver_table_stru_t ELC8_COMMANDS = driver_table(relay_elc8_rows);
// The relay-state read: the state probe and the data poll.
const driver_probe_stru_t ELC8_PROBE = {0, 3, CHANNEL8_PARAMS, DRIVER_STATE_PROBE_MS};

// The wide return type keeps -1 apart from real sums, which run from 0 to 255.
int32_t ELC8_check_computation(const std::string &str_frame) {
    if (str_frame.size() != 8)
        return -1;
    return driver_sum8(str_frame, 1, 5);
}

// ---- frames ------------------------------------------------------------------------

namespace {

enum elc8_frame_byte_e { BYTE_MASK = 3, BYTE_ACTION = 5, BYTE_SUM = 6, BYTE_END = 7 };
// Byte 5 holds the action in a request but the echoed command code in a reply, hence separate
// names for the same offset. The sum and end offsets are shared by both directions.
enum elc8_reply_byte_e { REPLY_START = 0, REPLY_MASK = 3, REPLY_COMMAND = 5 };

}  // namespace

static int32_t relay_elc8_pack_set_port_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // relay (1 to 8), action (1 on, else off)
    int32_t n_ret = driver_params_channel(p_params, 1, 8, arr_val);
    if (n_ret < 0)
        return n_ret;
    std::string str_frame = driver_template_bytes("B2 FF A1 01 00 01 A2 2B");
    // One relay is one bit, so relay 3 becomes 04. The 1 to 8 limit given above keeps the shift
    // within a byte.
    str_frame[BYTE_MASK] = static_cast<char>(1u << (arr_val[0] - 1));
    str_frame[BYTE_ACTION] = static_cast<char>(arr_val[1] == 1 ? 0x01 : 0x00);
    // Computed after mask and action are in place. Relay 3 on: FF + A1 + 04 + 00 + 01 = 1A5, so
    // the sum byte is A5.
    str_frame[BYTE_SUM] = static_cast<char>(ELC8_check_computation(str_frame));
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// Switching replies: judged by their first 8 bytes, no checksum.
static int32_t relay_elc8_unpack_get_back_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes("FE 01 01 01 00 A1 A4 EF");
    const std::string &str_recv = it_recv->str_data_buf;
    // Bytes after the eighth are ignored. Command code A1 in byte 5 keeps a state reply, which has
    // A9 there, from ending a switching command.
    if (str_recv.size() < str_ref.size() || str_recv[REPLY_START] != str_ref[REPLY_START] ||
        str_recv[REPLY_COMMAND] != str_ref[REPLY_COMMAND] || str_recv[BYTE_END] != str_ref[BYTE_END])
        return 0;
    // The same value 1 is reported for on and off alike; it confirms the switching and does not
    // give the relay's state.
    static const driver_result_item_stru_t ST_SWITCHED = {5, 1, "type", -1};
    return driver_result_set(&*it_sent, ST_SWITCHED);
}

// The state read's reply: exactly 8 bytes with a good checksum.
static int32_t relay_elc8_unpack_get_power_all_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes("FE 01 01 01 00 A9 AC EF");
    const std::string &str_recv = it_recv->str_data_buf;
    // The exact length is tested first, so the indexing is valid and the sum cannot come back as
    // -1. With mask 05 the reply's sum must be 01 + 01 + 05 + 00 + A9 = B0 when bytes 1 and 2 are
    // 01.
    if (str_recv.size() != str_ref.size() || str_recv[REPLY_START] != str_ref[REPLY_START] ||
        str_recv[REPLY_COMMAND] != str_ref[REPLY_COMMAND] || str_recv[BYTE_END] != str_ref[BYTE_END] ||
        ELC8_check_computation(str_recv) != driver_byte(str_recv, BYTE_SUM))
        return 0;
    return driver_mask_result(it_sent, driver_byte(str_recv, REPLY_MASK));
}
