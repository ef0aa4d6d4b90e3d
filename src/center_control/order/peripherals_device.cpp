// Relay module driver and the preset commands both modules share.
#include "peripherals_device.h"

#include <initializer_list>

#include "public.h"
#include "sdk_log.h"

// Builds the 8-byte frames that switch relays and set dimming levels, and judges the modules'
// replies. Each table row pairs a builder with a reply check. A builder reads its numeric
// parameters, then hands a hex template and the bytes to change to module_frame, which recomputes
// the sum and stores the frame in the command. When a reply comes in, the row's check passes its
// module's reference frame and preset ids to module_unpack_check, which ends the command or leaves
// it waiting. Both modules use the same preset builders, so those commands differ only in their
// row ids.
static int32_t relay_module_relay_control_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t relay_module_preset_module_pause_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t relay_module_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t relay_module_rows[] = {
    {0, 0, relay_module_relay_control_on_func_default, relay_module_unpack_check_func_default},  // relay control
    {0, 1, module_preset_call_on_func_default, relay_module_unpack_check_func_default},          // preset call
    {0, 2, module_preset_set_on_func_default, relay_module_unpack_check_func_default},           // preset set
    {0, 3, relay_module_preset_module_pause_on_func_default, relay_module_unpack_check_func_default},  // pause
};

// A namespace-scope const is local to its source file by default; the extern declaration in the
// included header is what makes this table visible to other files.
const driver_table_stru_t RELAY_MODULE_COMMANDS = driver_table(relay_module_rows);

namespace {

// Fields of the 8-byte module frame.
enum module_frame_byte_e { BYTE_ADDRESS = 1, BYTE_COMMAND = 2, BYTE_CHANNEL = 3, BYTE_PAUSE = 4, BYTE_VALUE = 5, BYTE_SUM = 6 };

// Keeps the value modulo 256 instead of refusing it: 300 becomes 2C and -1 becomes FF. The cast to
// unsigned comes first so that negative values have a plain bit pattern to mask.
uint8_t low8(int64_t n_value) { return static_cast<uint8_t>(static_cast<uint64_t>(n_value) & 0xFFu); }

// Channels 1 to 8 are bits 0 to 7; any other channel gives no bit.
uint8_t channel_mask(int64_t n_channel) {
    // Channel 3 gives 1 << 2 = 04 and channel 8 gives 80; the range test also keeps the shift
    // count within 0 to 7.
    return (n_channel >= 1 && n_channel <= 8) ? static_cast<uint8_t>(1u << (n_channel - 1)) : 0;
}

// The template's bytes with the given bytes set, the sum over bytes 1..5
// patched in and the frame stored in the command.
struct byte_set_stru_t {
    // Zero-based offset into the frame. It is used without a bounds test, so it must lie inside
    // the template.
    int n_index;
    uint8_t n_value;
};

// The template must hold all eight bytes, since the sum is written at offset 6. Bytes not named in
// the list keep the template's value, which is how fixed command codes and the trailing 2B get
// through.
int32_t module_frame(send_pack_data_stru_t *p_pack, const char *p_template, std::initializer_list<byte_set_stru_t> sets) {
    std::string str_template = p_template;
    std::string str_frame;
    str_convert_data_process(&str_template, &str_frame);
    for (const byte_set_stru_t &st_set : sets)
        str_frame[st_set.n_index] = static_cast<char>(st_set.n_value);
    // Must follow the loop, because the sum covers the bytes just set. For address 1, channel 3,
    // value 1 with command A1: 01 + A1 + 04 + 00 + 01 = A7, giving B2 01 A1 04 00 01 A7 2B.
    str_frame[BYTE_SUM] = static_cast<char>(driver_sum8(str_frame, BYTE_ADDRESS, BYTE_VALUE));
    driver_frame_set(p_pack, str_frame);
    return 0;
}

}  // namespace

// Address, channel and value items into the template's bytes 1, 3 and 5.
static int32_t module_channel_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    int64_t arr_val[3];  // address, channel, value
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 3);
    if (n_ret < 0)
        return n_ret;
    // A channel outside 1 to 8 is not an error here: the frame is still built, with a channel mask
    // of 00.
    return module_frame(p_pack, p_template,
                        {{BYTE_ADDRESS, low8(arr_val[0])}, {BYTE_CHANNEL, channel_mask(arr_val[1])},
                         {BYTE_VALUE, low8(arr_val[2])}});
}

static int32_t relay_module_relay_control_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return module_channel_frame(p_pack, p_params, "B2 00 A1 00 00 00 00 2B");
}

int32_t module_preset_call_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // address, preset number
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    // Preset calls go to the address plus 100, so the template's 65 is just address 1 and is
    // overwritten each time. Address 5 with preset 3 gives B2 69 A7 00 00 03 13 2B, the sum 113
    // being cut to its low byte.
    return module_frame(p_pack, "B2 65 A7 00 00 00 00 2B",
                        {{BYTE_ADDRESS, low8(arr_val[0] + 100)}, {BYTE_VALUE, low8(arr_val[1])}});
}

int32_t module_preset_set_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[3];  // address, action, preset number
    // Three items are read whatever the action is, though the preset number is sent only when
    // saving.
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 3);
    if (n_ret < 0)
        return n_ret;
    uint8_t n_command = 0;
    uint8_t n_preset = 0;
    // The action selects the command byte; entry and quit leave the preset byte at 0. Saving
    // preset 2 at address 1 gives B2 65 A6 00 00 02 0D 2B. An unknown action returns before a
    // frame is stored.
    switch (arr_val[1]) {
    case RELAY_MODULE_PRESET_ENTRY:
        n_command = 0xA5;
        break;
    case RELAY_MODULE_PRESET_SAVE:
        n_command = 0xA6;
        n_preset = low8(arr_val[2]);
        break;
    case RELAY_MODULE_PRESET_QUIT:
        n_command = 0xA8;
        break;
    default:
        LOG_ERROR("CENTRAL_CTRL", "relay module preset set action error!");
        return CC_ERR_PARAM_RANGE;
    }
    return module_frame(p_pack, "B2 00 00 00 00 00 00 2B",
                        {{BYTE_ADDRESS, low8(arr_val[0] + 100)}, {BYTE_COMMAND, n_command}, {BYTE_VALUE, n_preset}});
}

static int32_t relay_module_preset_module_pause_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // address, pause value
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    // Pause uses an address offset of 64, not the 100 of the other presets, and puts its value in
    // byte 4; byte 3 stays at the template's F0. Address 1 with pause 5 gives B2 41 AF F0 05 00 E5
    // 2B.
    return module_frame(p_pack, "B2 00 AF F0 00 00 00 2B",
                        {{BYTE_ADDRESS, low8(arr_val[0] + 64)}, {BYTE_PAUSE, low8(arr_val[1])}});
}

int32_t module_unpack_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_reference,
                            uint32_t n_preset_id_a, uint32_t n_preset_id_b) {
    // For the two preset ids the reply's content is not looked at, so its length does not matter
    // either.
    bool b_any_frame = it_sent->n_cmd_id == n_preset_id_a || it_sent->n_cmd_id == n_preset_id_b;
    if (!b_any_frame) {
        std::string str_template = p_reference;
        std::string str_ref;
        str_convert_data_process(&str_template, &str_ref);
        const std::string &str_recv = it_recv->str_data_buf;
        // The length test comes first because the indexing after it relies on eight bytes. Bytes 2
        // to 5 count only through the sum, so FE 01 A1 04 00 01 A7 EF passes for the relay module.
        // The reference's own sum byte is never compared.
        if (str_recv.size() != str_ref.size() || str_recv[0] != str_ref[0] || str_recv[1] != str_ref[1] ||
            str_recv[7] != str_ref[7] || driver_sum8(str_recv, BYTE_ADDRESS, BYTE_VALUE) != driver_byte(str_recv, BYTE_SUM))
            return 0;
    }
    return driver_result_set(&*it_sent, DRIVER_RESULT_ACCEPTED);
}

static int32_t relay_module_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Ids 1 and 2 are the preset call and preset set rows of relay_module_rows and must change
    // with them. Pause, id 3, still needs a well-formed reply.
    return module_unpack_check(it_sent, it_recv, "FE 01 00 00 00 00 00 EF", 1, 2);
}

// ---- dimming module (models 0xF00502, 0xF00503) ---------------------------

static int32_t dimming_module_dimming_value_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t dimming_module_dimming_control_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t dimming_module_dimming_invert_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t dimming_module_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t dimming_module_rows[] = {
    {0, 0, dimming_module_dimming_value_on_func_default, dimming_module_unpack_check_func_default},    // level
    {0, 1, dimming_module_dimming_control_on_func_default, dimming_module_unpack_check_func_default},  // control
    {0, 2, module_preset_call_on_func_default, dimming_module_unpack_check_func_default},              // preset call
    {0, 3, module_preset_set_on_func_default, dimming_module_unpack_check_func_default},               // preset set
    {0, 4, dimming_module_dimming_invert_on_func_default, dimming_module_unpack_check_func_default},   // invert
};

const driver_table_stru_t DIMMING_MODULE_COMMANDS = driver_table(dimming_module_rows);

static int32_t dimming_module_dimming_value_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return module_channel_frame(p_pack, p_params, "B2 00 A2 00 00 00 00 2B");
}

static int32_t dimming_module_dimming_control_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Differs from the level command only in its command byte, A3 in place of A2.
    return module_channel_frame(p_pack, p_params, "B2 00 A3 00 00 00 00 2B");
}

static int32_t dimming_module_dimming_invert_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // address, channel
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    // Inverting is the control command A3 with its value fixed at 02, so only address and channel
    // are read. Address 1, channel 2 gives B2 01 A3 02 00 02 A8 2B.
    return module_frame(p_pack, "B2 00 A3 00 00 02 00 2B",
                        {{BYTE_ADDRESS, low8(arr_val[0])}, {BYTE_CHANNEL, channel_mask(arr_val[1])}});
}

static int32_t dimming_module_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The preset rows sit at ids 2 and 3 in this table, one higher than in the relay table, and
    // the reference's second byte is 02 for this module kind.
    return module_unpack_check(it_sent, it_recv, "FE 02 00 00 00 00 00 EF", 2, 3);
}
