// Display controller driver: command tables, frame builders and reply
// checks of the register protocol, the registry hooks and the monitors.
#include "controller_device.h"

#include <climits>

#include "json_answer.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

// Default models.
static int32_t controller_pack_set_screen_luminance_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_screen_luminance_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_set_test_screen_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_test_screen_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
// This builder has no reply check of its own. Its table row borrows the one of
// controller_pack_set_test_screen_func_default, because both write register 0x13000004 and the
// acknowledgement repeats the register but not the data.
static int32_t controller_pack_set_test_screen_new_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_pack_set_screen_3D_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_screen_3D_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_set_3D_eye_priority_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_3D_eye_priority_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_set_screen_bkg_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_screen_bkg_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_set_screen_osd_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_screen_osd_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_switch_source_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_switch_source_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_loading_scene_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_loading_scene_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_display_mode_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_display_mode_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_preset_id_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_preset_id_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_source_id_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_source_id_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_3d_state_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_3d_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
// Variant 1 (0x6124) and variant 2 (0x6126).
static int32_t controller_pack_screen_control_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_screen_control_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_set_test_screen_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_set_test_screen_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_layer_source_ctl_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Only the builder exists twice. The acknowledgement carries no data byte, so it looks the same
// whichever source value was written and the function_1 check serves both models.
static int32_t controller_pack_layer_source_ctl_func_function_2(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_layer_source_ctl_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_load_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_load_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_display_mode_func_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_display_mode_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_preset_id_func_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_preset_id_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_source_func_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_source_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_luminance_func_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_luminance_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t controller_pack_get_device_info_func_1(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t controller_unpack_get_device_info_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t controller_default_rows[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_set_test_screen_func_default, controller_unpack_set_test_screen_func_default},
    {0, 2, controller_pack_set_test_screen_new_func_default, controller_unpack_set_test_screen_func_default},
    {0, 3, controller_pack_set_screen_3D_func_default, controller_unpack_set_screen_3D_func_default},
    {0, 4, controller_pack_set_3D_eye_priority_func_default, controller_unpack_set_3D_eye_priority_func_default},
    {0, 5, controller_pack_set_screen_bkg_func_default, controller_unpack_set_screen_bkg_func_default},
    {0, 6, controller_pack_set_screen_osd_func_default, controller_unpack_set_screen_osd_func_default},
    {2, 0, controller_pack_switch_source_func_default, controller_unpack_switch_source_func_default},
    {3, 0, controller_pack_loading_scene_func_default, controller_unpack_loading_scene_func_default},
    {7, 0, controller_pack_get_display_mode_func_default, controller_unpack_get_display_mode_func_default},
    {7, 1, controller_pack_get_preset_id_func_default, controller_unpack_get_preset_id_func_default},
    {7, 2, controller_pack_get_source_id_func_default, controller_unpack_get_source_id_func_default},
    {7, 3, controller_pack_get_3d_state_func_default, controller_unpack_get_3d_state_func_default},
};

// Builds for 0x6124; parses for 0x6124 and 0x6126.
static const match_command_stru_t controller_f1_rows[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_screen_control_func_function_1, controller_unpack_screen_control_func_function_1},
    {0, 2, controller_pack_set_test_screen_func_function_1, controller_unpack_set_test_screen_func_function_1},
    {2, 0, controller_pack_layer_source_ctl_func_function_1, controller_unpack_layer_source_ctl_func_function_1},
    {3, 0, controller_pack_load_template_func_function_1, controller_unpack_load_template_func_function_1},
    {7, 0, controller_pack_get_display_mode_func_1, controller_unpack_get_display_mode_func_1},
    {7, 1, controller_pack_get_preset_id_func_1, controller_unpack_get_preset_id_func_1},
    {7, 2, controller_pack_get_source_func_1, controller_unpack_get_source_func_1},
    {7, 3, controller_pack_get_luminance_func_1, controller_unpack_get_luminance_func_1},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

// Builds for 0x6126: the same but for the layer source values.
static const match_command_stru_t controller_f2_rows[] = {
    {0, 0, controller_pack_set_screen_luminance_func_default, controller_unpack_set_screen_luminance_func_default},
    {0, 1, controller_pack_screen_control_func_function_1, controller_unpack_screen_control_func_function_1},
    {0, 2, controller_pack_set_test_screen_func_function_1, controller_unpack_set_test_screen_func_function_1},
    {2, 0, controller_pack_layer_source_ctl_func_function_2, controller_unpack_layer_source_ctl_func_function_1},
    {3, 0, controller_pack_load_template_func_function_1, controller_unpack_load_template_func_function_1},
    {7, 0, controller_pack_get_display_mode_func_1, controller_unpack_get_display_mode_func_1},
    {7, 1, controller_pack_get_preset_id_func_1, controller_unpack_get_preset_id_func_1},
    {7, 2, controller_pack_get_source_func_1, controller_unpack_get_source_func_1},
    {7, 3, controller_pack_get_luminance_func_1, controller_unpack_get_luminance_func_1},
    {7, 4, controller_pack_get_device_info_func_1, controller_unpack_get_device_info_func_1},
};

const driver_table_stru_t CONTROLLER_COMMANDS = driver_table(controller_default_rows);
const driver_table_stru_t CONTROLLER_F1_COMMANDS = driver_table(controller_f1_rows);
// Replies for both variants are matched through CONTROLLER_F1_COMMANDS in the hook further down,
// so the reply checks in these rows have to stay equal to those in controller_f1_rows. A different
// check entered only here would not be used by that hook.
const driver_table_stru_t CONTROLLER_F2_COMMANDS = driver_table(controller_f2_rows);

// ---- the frame -------------------------------------------------------------------------

namespace {

// Layout the templates share: bytes 0-1 start mark, 2 acknowledge code, 3 label, 10 is 01 for a
// write and 00 for a read, 12-15 the register with its low byte first, 16-17 the data length with
// its low byte first, then the data and a two-byte checksum. "04 00 00 13" is thus register
// 0x13000004.
constexpr size_t REG_OFFSET = 12;
// A read request states in bytes 16-17 how many bytes it wants but carries none, so there this
// offset holds the checksum. Data may be taken from it only once the frame is known to be longer
// than 20 bytes.
constexpr size_t DATA_OFFSET = 18;
// 18 bytes up to the end of the length field plus 2 of checksum.
constexpr uint32_t MIN_FRAME_LEN = 20;  // a read request or a write acknowledgement
// Worked sum for the freeze-free normal mode frame of the default models: FE + 01 + 04 + 13 + 02 +
// 03 = 0x11B, plus 0x5555 gives 0x5670, sent as 70 56.
constexpr uint16_t SUM_BASE = 0x5555;


// The sum over bytes 2 .. n-3 of an n-byte frame.
uint16_t frame_sum(const std::string &str_frame) {
    // The start mark (bytes 0-1) and the checksum itself stay out of the sum, and the cast keeps
    // the low 16 bits. Callers must rule out very short frames first, since size() - 3 is unsigned
    // and would wrap to a huge index.
    return static_cast<uint16_t>(driver_sum16(str_frame, 2, str_frame.size() - 3) + SUM_BASE);
}

// Overwrites the last two bytes, so the frame must already have its final length with two spare
// bytes at the end. It has to run after the last change to register or data; a byte patched later
// would leave the sum stale.
void sum_close(std::string *p_frame) {
    size_t n_len = p_frame->size();
    // A shorter frame has no room for a start mark and a checksum; it is left as it is.
    if (n_len < 4)
        return;
    uint16_t n_sum = frame_sum(*p_frame);
    (*p_frame)[n_len - 2] = static_cast<char>(n_sum & 0xFF);
    (*p_frame)[n_len - 1] = static_cast<char>(n_sum >> 8);
}

// Takes the last two received bytes as the checksum, low byte first. A frame with extra bytes
// behind its real end is therefore summed over the wrong range and normally fails here.
bool sum_ok(const std::string &str_frame) {
    size_t n_len = str_frame.size();
    if (n_len < 4)
        return false;
    uint16_t n_sum = frame_sum(str_frame);
    return driver_byte(str_frame, n_len - 2) == (n_sum & 0xFF) && driver_byte(str_frame, n_len - 1) == (n_sum >> 8);
}

// "val" of item n_index as the JSON number's signed 32-bit integer value.
int32_t param_int(cJSON *p_params, int32_t n_index, int32_t *p_value) {
    // Read as 64 bits and then narrowed by driver_int32. On failure *p_value keeps what the caller
    // put there, so callers look at the result before they use the value.
    int64_t n_value = 0;
    int32_t n_ret = driver_param_number(p_params, n_index, &n_value);
    if (n_ret < 0)
        return n_ret;
    *p_value = driver_int32(n_value);
    return 0;
}

// The template's bytes with the byte at n_at set, checksum closed, as the command's frame.
int32_t build_patched(send_pack_data_stru_t *p_pack, const char *p_template, size_t n_at, uint8_t n_byte) {
    // n_at must lie inside the template and ahead of its last two bytes, otherwise sum_close
    // overwrites the patched byte. What the template holds at n_at and in its checksum does not
    // matter, which is why some templates have AA or 00 there.
    std::string str_frame = driver_template_bytes(p_template);
    str_frame[n_at] = static_cast<char>(n_byte);
    sum_close(&str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// The template's bytes with the checksum (re)computed.
int32_t build_closed(send_pack_data_stru_t *p_pack, const char *p_template) {
    // For templates that need no parameter byte. The checksum in the text may be 00 00 or a
    // finished one, as it is replaced either way; driver_fixed_frame is used instead where the
    // text is already complete.
    std::string str_frame = driver_template_bytes(p_template);
    sum_close(&str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// A write whose one data byte (offset 18) is the low byte of item 0.
int32_t build_byte_param(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    // Values beyond a byte are cut, not refused: 256 is sent as 0x00 and 300 as 0x2C. The register
    // comes from the template, so one builder serves the scene, template and scaling commands.
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    return build_patched(p_pack, p_template, DATA_OFFSET, static_cast<uint8_t>(n_value & 0xFF));
}

// A write whose data are n_count 16-bit values of items 0 .. n_count-1, low byte first.
int32_t build_words_param(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template, int32_t n_count) {
    // Room for four values, the largest n_count a caller passes. The template must also hold 2 *
    // n_count data bytes between offset 18 and the checksum, and its length field must say so: 04
    // 00 for two values, 08 00 for four.
    int32_t arr_values[4] = {};
    // All items are read before the frame is started, so one missing item ends the command without
    // a half-filled frame reaching p_pack.
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        int32_t n_ret = param_int(p_params, n_i, &arr_values[n_i]);
        if (n_ret < 0)
            return n_ret;
    }
    std::string str_frame = driver_template_bytes(p_template);
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        // 1920 (0x0780) becomes 80 07. A negative value goes out as the low half of its two's
        // complement, -10 as F6 FF; anything wider than 16 bits loses its upper half.
        str_frame[DATA_OFFSET + 2 * n_i] = static_cast<char>(arr_values[n_i] & 0xFF);
        str_frame[DATA_OFFSET + 2 * n_i + 1] = static_cast<char>((arr_values[n_i] >> 8) & 0xFF);
    }
    sum_close(&str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// ---- reply checks ---------------------------------------------------------------------
// A frame that fails a check leaves the command waiting: no log, result 0.

int32_t success(send_pack_iter_t it_sent) {
    // Marks the waiting command itself as answered, through the iterator's element. The checks
    // call this only after the frame has matched, because a result that is set ends the wait.
    return driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
}

// The received frame is exactly the acknowledgement.
int32_t ack_exact(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_ack) {
    // The comparison covers the checksum bytes too, so no separate sum_ok is needed. It also fixes
    // label, addresses and length: a controller that answers with any other label is not matched,
    // and such commands use ack_register.
    return it_recv->str_data_buf == driver_template_bytes(p_ack) ? success(it_sent) : 0;
}

// At least as long as the reply template, its register echo (bytes n_from
// to 15) and its own checksum right.
bool register_reply(const std::string &str_recv, const char *p_reply, size_t n_from) {
    // Of the reference only its length and bytes n_from to 15 count. Its data and checksum are
    // place holders or a sample reply and may differ from what arrives.
    std::string str_ref = driver_template_bytes(p_reply);
    // The length test has to come first: it guarantees that the register bytes exist before
    // compare() reads them, and for a read reply that the data byte at offset 18 is there. With
    // n_from 12 four bytes are compared, with n_from 14 just the upper two.
    return str_recv.size() >= str_ref.size() &&
           str_recv.compare(n_from, REG_OFFSET + 4 - n_from, str_ref, n_from, REG_OFFSET + 4 - n_from) == 0 &&
           sum_ok(str_recv);
}

int32_t ack_register(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_reply) {
    // Header bytes 0 to 11 are left out, so the label and addresses in the answer may differ from
    // the template. That suits commands whose on and off frames carry different labels.
    return register_reply(it_recv->str_data_buf, p_reply, REG_OFFSET) ? success(it_sent) : 0;
}

// A read reply: the data byte at offset 18 as the value.
int32_t read_reply(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, const char *p_reply, size_t n_from,
                   const char *p_desc) {
    // The reply templates have at least 21 bytes, one of them data. A 20-byte frame with the right
    // register is thus too short to be taken for a value, and the read goes on waiting.
    const std::string &str_recv = it_recv->str_data_buf;
    if (!register_reply(str_recv, p_reply, n_from))
        return 0;
    return driver_result_set(&*it_sent, {5, static_cast<double>(driver_byte(str_recv, DATA_OFFSET)), p_desc, -1});
}

}  // namespace

// ---- default models: set commands ----------------------------------------------------

// Percent scaled to 0..255 in unsigned 32-bit arithmetic, low byte sent:
// above 100 wraps (101 gives 0x01), as the controllers have always been driven.
static int32_t controller_pack_set_screen_luminance_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    // Multiplying before dividing keeps the precision: 50 gives 12750 / 100 = 127, sent as 0x7F
    // with checksum D4 5A. The unsigned type makes negative input well defined rather than
    // refused; -1 ends up as 0x26.
    uint32_t n_level = static_cast<uint32_t>(n_value) * 255u / 100u;
    return build_patched(p_pack, "55 aa 00 00 fe ff 01 ff ff ff 01 00 01 00 00 02 01 00 00 00 00", DATA_OFFSET,
                         static_cast<uint8_t>(n_level & 0xFF));
}
static int32_t controller_unpack_set_screen_luminance_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The acknowledgement has length 0 and does not repeat the level, so one fixed frame matches
    // whatever was set. Variant 1 uses this pair unchanged.
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 01 ff ff ff 01 00 01 00 00 02 00 00 54 5a");
}

// 0 normal, 1 freeze, anything else fade to black (display-mode codes 3, 4, 5).
static int32_t controller_pack_set_test_screen_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_mode = 0;
    int32_t n_ret = param_int(p_params, 0, &n_mode);
    if (n_ret < 0)
        return n_ret;
    // The frames are sent as written, with finished checksums. Between them only the mode byte at
    // offset 18 changes (03, 04, 05) and the checksum rises with it from 70 to 72.
    if (n_mode == 0)
        return driver_fixed_frame(p_pack, "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 03 00 70 56");
    if (n_mode == 1)
        return driver_fixed_frame(p_pack, "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 04 00 71 56");
    return driver_fixed_frame(p_pack, "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 05 00 72 56");
}
// Also the acknowledgement with ACK 0x02, which these controllers send.
static int32_t controller_unpack_set_test_screen_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    int32_t n_ret = ack_exact(it_sent, it_recv, "aa 55 00 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6b 56");
    // A mismatch also returns 0, so the return value cannot tell whether the first form matched;
    // the packet's own state can. The second form differs in byte 2, which raises its checksum
    // from 6B to 6D.
    if (it_sent->e_result == PACK_MATCH_WAIT)
        n_ret = ack_exact(it_sent, it_recv, "aa 55 02 00 00 fe 00 00 00 00 01 00 04 00 00 13 00 00 6d 56");
    return n_ret;
}

// Display mode 6 and the pattern code of an index 0 .. 21. Any other index is
// refused before the table is read: it names no pattern.
static int32_t controller_pack_set_test_screen_new_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // The codes are not consecutive, hence the table: index 7 is 0x07, index 8 jumps to 0x10 and
    // index 14 to 0x20. Adding a code at the end widens the accepted range by itself, because the
    // limit is the table's size.
    static const uint8_t arr_patterns[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12,
                                           0x13, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    int32_t n_index = 0;
    int32_t n_ret = param_int(p_params, 0, &n_index);
    if (n_ret < 0)
        return n_ret;
    if (n_index < 0 || static_cast<size_t>(n_index) >= sizeof(arr_patterns)) {
        LOG_ERROR(TAG_PARAM, "error n_test_screen_index:%d", n_index);
        return CC_ERR_NOT_FOUND;
    }
    // Offset 18 already holds mode 06 and must stay; the pattern is the second data byte. Index 14
    // gives data 06 20 and checksum 93 56.
    return build_patched(p_pack, "55 aa 00 00 fe 00 00 00 00 00 01 00 04 00 00 13 02 00 06 00 00 00", DATA_OFFSET + 1,
                         arr_patterns[n_index]);
}

// 1 on (0xA8), anything else off (0x28).
static int32_t controller_pack_set_screen_3D_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    // The AA in the template is overwritten. The query controller_unpack_get_3d_state_func_default
    // tests for the same 0xA8 in the same register 0x02000039, so the two have to change together.
    return build_patched(p_pack, "55 AA 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 01 00 AA 00 00", DATA_OFFSET,
                         n_value == 1 ? 0xA8 : 0x28);
}
static int32_t controller_unpack_set_screen_3D_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Only the register and the reply's own checksum are compared, so the zero checksum in this
    // text is no expected value.
    return ack_register(it_sent, it_recv, "AA 55 00 00 FE 00 00 FF FF FF 01 00 39 00 00 02 00 00 00 00");
}

// 0 gives 100, anything else 50.
static int32_t controller_pack_set_3D_eye_priority_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    // The data byte is 0x64 for item value 0 and 0x32 otherwise. A value that is not 0 is not
    // refused but treated as the second choice.
    return build_patched(p_pack, "55 AA 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 01 00 AA 00 00", DATA_OFFSET,
                         n_value == 0 ? 0x64 : 0x32);
}
static int32_t controller_unpack_set_3D_eye_priority_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_register(it_sent, it_recv, "AA 55 00 00 FE 00 00 FF FF FF 01 00 41 00 00 02 00 00 00 00");
}

// 1 on, anything else off; the two frames differ in label and data.
static int32_t controller_pack_set_screen_bkg_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    // The off frame has a label one higher and a data byte one lower than the on frame, so both
    // add up to the same checksum, AB 57. Changing only one of the two bytes moves it, which
    // build_closed then takes care of.
    return build_closed(p_pack, n_value == 1 ? "55 aa 00 71 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 01 ab 57"
                                             : "55 aa 00 72 fe 00 00 00 00 00 01 00 00 90 41 13 01 00 00 ab 57");
}
static int32_t controller_unpack_set_screen_bkg_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The template has label 71, that of the on frame. As the label is not compared, an answer
    // repeating 72 after switching off is accepted just the same.
    return ack_register(it_sent, it_recv, "Aa 55 00 71 00 fe 00 00 00 00 01 00 00 90 41 13 00 00 a9 57");
}

// Works like the background command on register 0x13411000: 1 is on, anything else off, with label
// 3A or 3B.
static int32_t controller_pack_set_screen_osd_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    return build_closed(p_pack, n_value == 1 ? "55 aa 00 3a fe 00 00 00 00 00 01 00 00 10 41 13 01 00 01 f4 56"
                                             : "55 aa 00 3b fe 00 00 00 00 00 01 00 00 10 41 13 01 00 00 f4 56");
}
static int32_t controller_unpack_set_screen_osd_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_register(it_sent, it_recv, "Aa 55 00 3a 00 fe 00 00 00 00 01 00 00 10 41 13 00 00 f2 56");
}

// Layer k, source s: register 0x13020012 + 0x30 * k, data s 00 00; neither bounded.
static int32_t controller_pack_switch_source_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_layer = 0, n_source = 0;
    int32_t n_ret = param_int(p_params, 0, &n_layer);
    // The second item is read only when the first succeeded, and n_ret then holds the code of the
    // one that failed. Nothing is built before both are known.
    if (n_ret < 0 || (n_ret = param_int(p_params, 1, &n_source)) < 0)
        return n_ret;
    // Register bytes are zero here and filled in below. Of the three data bytes that the length
    // field announces only the first is set; the other two stay 00.
    std::string str_frame = driver_template_bytes("55 aa 00 00 fe 00 00 00 00 00 01 00 00 00 00 00 03 00 00 00 00 00 00");
    // Layer 1 gives 0x13020042, written as 42 00 02 13. Layer 5 gives 0x13020102, so the step
    // carries into the second byte and all four bytes have to be written, not just the lowest.
    uint32_t n_register = 0x13020012u + 0x30u * static_cast<uint32_t>(n_layer);
    for (size_t n_i = 0; n_i < 4; ++n_i)
        str_frame[REG_OFFSET + n_i] = static_cast<char>((n_register >> (8 * n_i)) & 0xFF);
    str_frame[DATA_OFFSET] = static_cast<char>(n_source & 0xFF);
    sum_close(&str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}
// The header up to the register and the frame's checksum; any register and data.
static int32_t controller_unpack_switch_source_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    const std::string &str_recv = it_recv->str_data_buf;
    // Byte 10 is 01 here, so the answer to a read, which has 00 there, does not pass. The register
    // is left out because it depends on the layer, which the check does not look up.
    std::string str_head = driver_template_bytes("aa 55 00 00 00 fe 00 00 00 00 01 00");
    // The length test guards the comparison, and the checksum covers the part of the frame that
    // was not compared.
    if (str_recv.size() < str_head.size() || str_recv.compare(0, str_head.size(), str_head) != 0 || !sum_ok(str_recv))
        return 0;
    return success(it_sent);
}

static int32_t controller_pack_loading_scene_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Writes the scene number to register 0x13510100, the register the preset query reads back.
    // Numbers above 255 are cut to their low byte.
    return build_byte_param(p_pack, p_params, "55 aa 00 00 fe 00 00 00 00 00 01 00 00 01 51 13 01 00 00 00 00");
}
static int32_t controller_unpack_loading_scene_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 00 fe 00 00 00 00 01 00 00 01 51 13 00 00 b9 56");
}

// ---- default models: queries -----------------------------------------------------------

static int32_t controller_pack_get_display_mode_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    // The item list is not looked at. The template ends in 00 00 and gets its checksum here: FE +
    // 04 + 13 + 01 = 0x116, plus 0x5555 is 0x566B, sent as 6B 56.
    return build_closed(p_pack, "55 AA 00 00 FE 00 00 00 00 00 00 00 04 00 00 13 01 00 00 00");
}
// 3 normal, 4 freeze, 5 fade to black, 6 test pattern.
static int32_t controller_unpack_get_display_mode_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The raw code is passed on untranslated; mode_store turns it into the monitor's own
    // numbering. The 03 in the template is not compared.
    return read_reply(it_sent, it_recv, "AA 55 00 00 00 FE 00 00 00 00 00 00 04 00 00 13 01 00 03 00 00", REG_OFFSET,
                      "mode");
}

static int32_t controller_pack_get_preset_id_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    // Label 1D is also in the reply template, but the check compares from the register on, so a
    // different label in the answer does no harm.
    return build_closed(p_pack, "55 aa 00 1d fe 00 00 00 00 00 00 00 00 01 51 13 01 00 00 00");
}
static int32_t controller_unpack_get_preset_id_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return read_reply(it_sent, it_recv, "aa 55 00 1d 00 fe 00 00 00 00 00 00 00 01 51 13 01 00 00 00 00", REG_OFFSET,
                      "presetId");
}

// Item 0: the layer, its low 16 bits, 0 .. 5.
static int32_t controller_pack_get_source_id_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Registers here follow the same 0x30 step as the source command: layer 0 is 0x13020012, layer
    // 3 is 0x130200A2, layer 5 is 0x13020102. A change of the step in one place has to be made in
    // the other too.
    static const char *const arr_layers[] = {
        "55 aa 00 db fe 00 00 00 00 00 00 00 12 00 02 13 01 00 56 57",
        "55 aa 00 dc fe 00 00 00 00 00 00 00 42 00 02 13 01 00 87 57",
        "55 aa 00 dd fe 00 00 00 00 00 00 00 72 00 02 13 01 00 b8 57",
        "55 aa 00 de fe 00 00 00 00 00 00 00 a2 00 02 13 01 00 e9 57",
        "55 aa 00 e0 fe 00 00 00 00 00 00 00 d2 00 02 13 01 00 1b 58",
        "55 aa 00 e4 fe 00 00 00 00 00 00 00 02 01 02 13 01 00 50 57",
    };
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    // Only 16 bits count: 65536 is taken as layer 0, while -1 becomes 0xFFFF and is refused by the
    // test below.
    uint16_t n_layer = static_cast<uint16_t>(n_value & 0xFFFF);
    if (n_layer >= sizeof(arr_layers) / sizeof(arr_layers[0])) {
        LOG_ERROR(TAG_PARAM, "error n_layer_id");
        return CC_ERR_PARAM_RANGE;
    }
    // n_layer is in range here, so the index is valid. The checksums in the table are complete
    // already and are just computed again.
    return build_closed(p_pack, arr_layers[n_layer]);
}
// Only the register's upper half (0x1302) is compared: one check for every
// layer; the caller knows which layer it asked for.
static int32_t controller_unpack_get_source_id_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Comparison starts at byte 14, so the low register half, which names the layer, is free.
    // Layer 0 (12 00) and layer 5 (02 01) both match on the 02 13 that follows.
    return read_reply(it_sent, it_recv, "aa 55 00 db 00 fe 00 00 00 00 00 00 12 00 02 13 01 00 00 00 00",
                      REG_OFFSET + 2, "soureType");
}

static int32_t controller_pack_get_3d_state_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    // Reads one byte of register 0x02000039, the one the 3D command writes.
    return build_closed(p_pack, "55 aa 00 80 fe 00 00 00 00 00 00 00 39 00 00 02 01 00 00 00");
}
// 1 when the data byte is 0xA8 (what the 3D setting writes for on), else 0.
static int32_t controller_unpack_get_3d_state_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // read_reply would hand on the raw byte, but this value has to be 0 or 1, so the check and the
    // result are done separately here. Off, written as 0x28, comes back as 0, and so does any byte
    // other than 0xA8.
    const std::string &str_recv = it_recv->str_data_buf;
    if (!register_reply(str_recv, "aa 55 00 80 00 fe 00 00 00 00 00 00 39 00 00 02 01 00 00 00 00", REG_OFFSET))
        return 0;
    double f_state = driver_byte(str_recv, DATA_OFFSET) == 0xA8 ? 1 : 0;
    return driver_result_set(&*it_sent, {5, f_state, "state", -1});
}

// ---- variant 1: set commands -------------------------------------------------------------

namespace {
// Shared by screen control and test pattern: both write register 0x02200050, and the answer names
// the register but not the data.
const char *const F1_CONTROL_ACK = "aa 55 00 00 00 fe 00 00 00 00 01 00 50 00 20 02 00 00 c6 56";
const char *const F1_SOURCE_ACK = "aa 55 00 00 00 fe 00 00 00 00 01 00 2d 00 20 02 00 00 a3 56";

// Choice v of item 0, 0 .. n_count-1 compared unsigned (negative values are
// out of range too), else -3, logged when b_log.
int32_t param_choice(cJSON *p_params, uint32_t n_count, bool b_log, uint32_t *p_choice) {
    // *p_choice is set only on success, so callers may use it as an array index once the result is
    // not negative. The unsigned comparison turns -1 into 4294967295, which fails the same test as
    // a value that is too large.
    int32_t n_value = 0;
    int32_t n_ret = param_int(p_params, 0, &n_value);
    if (n_ret < 0)
        return n_ret;
    if (static_cast<uint32_t>(n_value) >= n_count) {
        if (b_log)
            LOG_ERROR(TAG, "n_control_type err:%d", n_value);
        return CC_ERR_NOT_FOUND;
    }
    *p_choice = static_cast<uint32_t>(n_value);
    return 0;
}

// arr_frames arrives as a plain pointer without its size, so the caller's table must have the five
// entries that param_choice lets through.
int32_t layer_source(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *const *arr_frames) {
    uint32_t n_choice = 0;
    int32_t n_ret = param_choice(p_params, 5, false, &n_choice);
    return n_ret < 0 ? n_ret : driver_fixed_frame(p_pack, arr_frames[n_choice]);
}
}  // namespace

static int32_t controller_pack_screen_control_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    static const char *const arr_frames[] = {
        "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 00 c7 56",  // normal
        "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 01 c8 56",  // freeze
        "55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 01 00 02 c9 56",  // fade to black
    };
    // The limit 3 has to equal the number of frames above. Unlike the default models, which take
    // any other value as fade to black, a choice outside 0 to 2 is refused and logged.
    uint32_t n_choice = 0;
    int32_t n_ret = param_choice(p_params, 3, true, &n_choice);
    return n_ret < 0 ? n_ret : driver_fixed_frame(p_pack, arr_frames[n_choice]);
}
static int32_t controller_unpack_screen_control_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, F1_CONTROL_ACK);
}

// Mode 3 with two pattern bytes: 0 .. 3 give 00 p+1, 4 .. 7 give 02 p-4,
// any other pattern 00 00.
static int32_t controller_pack_set_test_screen_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int32_t n_pattern = 0;
    int32_t n_ret = param_int(p_params, 0, &n_pattern);
    if (n_ret < 0)
        return n_ret;
    // The first data byte, 03, selects the test mode in the register that screen control writes
    // with 00 to 02. The two bytes behind it start as 00 00, which is what a pattern outside 0 to
    // 7 leaves.
    std::string str_frame = driver_template_bytes("55 aa 00 00 fe 00 00 00 00 00 01 00 50 00 20 02 03 00 03 00 00 00 00");
    // Pattern 2 gives 00 03. The + 1 keeps pattern 0 apart from the 00 00 of an unknown pattern.
    if (n_pattern >= 0 && n_pattern <= 3) {
        str_frame[DATA_OFFSET + 2] = static_cast<char>(n_pattern + 1);
    } else if (n_pattern >= 4 && n_pattern <= 7) {
        // Pattern 5 gives 02 01, so the data are 03 02 01 and the checksum is CF 56.
        str_frame[DATA_OFFSET + 1] = 0x02;
        str_frame[DATA_OFFSET + 2] = static_cast<char>(n_pattern - 4);
    }
    sum_close(&str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}
static int32_t controller_unpack_set_test_screen_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Same register as screen control, hence the same acknowledgement.
    return ack_exact(it_sent, it_recv, F1_CONTROL_ACK);
}

// 0 HDMI, 1 DVI, 2 VGA, 3 (0xB0 here, 0x72 on 0x6126), 4 CVBS.
static int32_t controller_pack_layer_source_ctl_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // The order of the frames is the numbering of item 0, so entries must not be moved. They
    // differ in the data byte and the checksum that follows from it, for instance A0 with 44 57
    // and 10 with B4 56.
    static const char *const arr_frames[] = {
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 a0 44 57",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 10 b4 56",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 00 a4 56",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 B0 54 57",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 71 15 57",
    };
    return layer_source(p_pack, p_params, arr_frames);
}
static int32_t controller_pack_layer_source_ctl_func_function_2(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Only entry 3 differs from the table for 0x6124: data 72 with checksum 16 57 instead of B0
    // with 54 57.
    static const char *const arr_frames[] = {
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 a0 44 57",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 10 b4 56",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 00 a4 56",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 72 16 57",
        "55 aa 00 00 fe 00 00 00 00 00 01 00 2d 00 20 02 01 00 71 15 57",
    };
    return layer_source(p_pack, p_params, arr_frames);
}
static int32_t controller_unpack_layer_source_ctl_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, F1_SOURCE_ACK);
}

static int32_t controller_pack_load_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Register 0x02200070; the save and delete commands use the next two, 0x02200071 and
    // 0x02200072. Template 5 is sent with checksum EB 57.
    return build_byte_param(p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 70 00 20 02 01 00 00 00 00");
}
static int32_t controller_unpack_load_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 70 00 20 02 00 00 e5 57");
}

// ---- variant 1: queries --------------------------------------------------------------------
// Fixed reads; every reply's value is labelled "luminance", whatever it reads.

static int32_t controller_pack_get_display_mode_func_1(send_pack_data_stru_t *p_pack, cJSON *) {
    // The text already has its final checksum, so it is sent as it stands. Whoever edits a byte of
    // it must also correct the last two.
    return driver_fixed_frame(p_pack, "55 aa 00 88 fe 00 00 00 00 00 00 00 02 00 c0 02 01 00 a0 57");
}
// 0x00 normal, 0xDD freeze, 0xCC fade to black.
static int32_t controller_unpack_get_display_mode_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The mode is read from register 0x02C00002 but written to 0x02200050, and the codes differ as
    // well: freeze is written as 01 and read back as DD. A value read here cannot be sent back as
    // a setting.
    return read_reply(it_sent, it_recv, "aa 55 00 88 00 fe 00 00 00 00 00 00 02 00 c0 02 01 00 bb 5b 58", REG_OFFSET,
                      "luminance");
}
static int32_t controller_pack_get_preset_id_func_1(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "55 aa 00 83 fe 00 00 00 00 00 00 00 01 00 c0 02 01 00 9a 57");
}
static int32_t controller_unpack_get_preset_id_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The 04 and the checksum behind it in the template are not compared; any preset number passes
    // as long as the received frame's own sum is right.
    return read_reply(it_sent, it_recv, "aa 55 00 83 00 fe 00 00 00 00 00 00 01 00 c0 02 01 00 04 9e 57", REG_OFFSET,
                      "luminance");
}
static int32_t controller_pack_get_source_func_1(send_pack_data_stru_t *p_pack, cJSON *) {
    // Takes no layer: the register is fixed, where the default models have one per layer.
    return driver_fixed_frame(p_pack, "55 aa 00 7e fe 00 00 00 00 00 00 00 00 00 c0 02 01 00 94 57");
}
static int32_t controller_unpack_get_source_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return read_reply(it_sent, it_recv, "aa 55 00 7e 00 fe 00 00 00 00 00 00 00 00 c0 02 01 00 03 97 57", REG_OFFSET,
                      "luminance");
}
static int32_t controller_pack_get_luminance_func_1(send_pack_data_stru_t *p_pack, cJSON *) {
    // Register 0x02B00000 is read here, while the brightness is set through 0x02000001.
    return driver_fixed_frame(p_pack, "55 aa 00 79 fe 00 00 00 00 00 00 00 00 00 b0 02 01 00 7f 57");
}
static int32_t controller_unpack_get_luminance_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return read_reply(it_sent, it_recv, "aa 55 00 79 00 fe 00 00 00 00 00 00 00 00 b0 02 01 00 64 e3 57", REG_OFFSET,
                      "luminance");
}
// Two bytes, the model id low byte first; the value is the first of them.
static int32_t controller_pack_get_device_info_func_1(send_pack_data_stru_t *p_pack, cJSON *) {
    // The length field asks for 02 00, two bytes, although only one of them ends up in the result.
    return driver_fixed_frame(p_pack, "55 aa 00 00 fe 00 00 00 00 00 00 00 02 00 00 00 02 00 57 56");
}
static int32_t controller_unpack_get_device_info_func_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The template is 22 bytes long, so a reply with a single data byte is too short to match. For
    // model 0x6124 the data are 24 61 and the value becomes 0x24, that is 36.
    return read_reply(it_sent, it_recv, "aa 55 00 00 00 fe 00 00 00 00 00 00 02 00 00 00 02 00 24 61 dc 56", REG_OFFSET,
                      "luminance");
}

// ---- variant 1: commands outside the tables --------------------------------------------------

int32_t controller_pack_get_source_state_func_function_1(send_pack_data_stru_t *p_pack, cJSON *) {
    // This pair is in none of the command tables, so the table lookup in the hooks does not reach
    // it and a caller has to use both functions directly.
    return driver_fixed_frame(p_pack, "55 aa 00 00 fe 00 00 00 00 00 00 00 ec 00 20 02 01 00 62 57");
}
// Exactly 21 bytes, the header as expected and the checksum right.
int32_t controller_unpack_get_source_state_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    const std::string &str_recv = it_recv->str_data_buf;
    std::string str_ref = driver_template_bytes("aa 55 00 00 00 fe 00 00 00 00 00 00 ec 00 20 02 01 00 01 63 57");
    // The first 18 bytes include label, register and length, so this is stricter than read_reply:
    // one more data byte or another label is enough to reject the frame. The data byte itself is
    // free and is protected by the checksum.
    if (str_recv.size() != str_ref.size() || str_recv.compare(0, DATA_OFFSET, str_ref, 0, DATA_OFFSET) != 0 ||
        !sum_ok(str_recv))
        return 0;
    // Set before the list is built. If memory runs out below, the packet therefore counts as
    // answered and the caller gets the error code, instead of the command waiting for a second
    // reply.
    it_sent->e_result = PACK_MATCH_SUCCEES;
    cJSON *p_list = mio_json_createarray();
    if (p_list == nullptr)
        return driver_fail(TAG, CC_ERR_MALFORMED);
    // The item joins the list before its fields are added, so deleting the list in the error
    // branch frees it along with whatever fields it has by then.
    cJSON *p_item = mio_json_createobject();
    if (!json_add_to_array(p_list, p_item) || !json_add_number(p_item, "id", 0) ||
        !json_add_number(p_item, "valType", 0) || !json_add_number(p_item, "val", driver_byte(str_recv, DATA_OFFSET)) ||
        !json_add_text(p_item, "valDesc", "sourceState")) {
        LOG_ERROR(TAG, "p_data is null");
        mio_json_delete(p_list);
        mio_json_release_heap();
        return CC_ERR_MALFORMED;
    }
    // A result left from before is freed first, otherwise the assignment would lose it. From here
    // on the list belongs to the packet and must not be deleted here.
    mio_json_delete(it_sent->p_result_data);
    it_sent->p_result_data = p_list;
    return 0;
}

int32_t controller_pack_screen_scaling_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // One data byte for register 0x02200000, the low byte of item 0.
    return build_byte_param(p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 00 00 20 02 01 00 00 00 00");
}
int32_t controller_unpack_screen_scaling_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 00 00 20 02 00 00 75 57");
}
int32_t controller_pack_save_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Differs from loading a template only in the register byte, 71 instead of 70. The
    // acknowledgements differ in the same byte and in the checksum, so one cannot be taken for the
    // other.
    return build_byte_param(p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 71 00 20 02 01 00 00 00 00");
}
int32_t controller_unpack_save_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 71 00 20 02 00 00 e6 57");
}
int32_t controller_pack_delete_template_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Register byte 72. The template number is cut to its low byte, so 257 addresses template 1.
    return build_byte_param(p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 72 00 20 02 01 00 00 00 00");
}
int32_t controller_unpack_delete_template_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 72 00 20 02 00 00 e7 57");
}
int32_t controller_pack_layer_offset_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Items 0 and 1 as 16-bit values, four data bytes in all. 100 and -10 give 64 00 F6 FF.
    return build_words_param(p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 01 00 20 02 04 00 00 00 00 00 00 00",
                             2);
}
int32_t controller_unpack_layer_offset_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 01 00 20 02 00 00 76 57");
}
int32_t controller_pack_screen_cut_func_function_1(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Items 0 to 3 as 16-bit values in that order, eight data bytes, in a frame of 18 + 8 + 2 = 28
    // bytes. A missing item refuses the whole command.
    return build_words_param(
        p_pack, p_params, "55 aa 00 00 fe ff 00 00 00 00 01 00 05 00 20 02 08 00 00 00 00 00 00 00 00 00 00 00", 4);
}
int32_t controller_unpack_screen_cut_func_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ack_exact(it_sent, it_recv, "aa 55 00 00 ff fe 00 00 00 00 01 00 05 00 20 02 00 00 7a 57");
}

// ---- registry hooks -----------------------------------------------------------------------------

namespace {

// Frames below the shortest frame of the protocol are not shown to a parser.
// After a synchronous command's reply the controller's port rests, which
// spaces the synchronous commands to a controller.
int32_t controller_unpack(const driver_table_stru_t &st_table, send_pack_iter_t it_sent, recv_pack_iter_t it_recv,
                          const char *p_dump_head) {
    // 20 is the length of an acknowledgement, so the limit lets those through; the longer read
    // replies are measured again by their own checks. Returning 0 leaves the command waiting for a
    // further frame.
    if (it_recv->n_pack_len < MIN_FRAME_LEN) {
        driver_dump(p_dump_head, it_recv->str_data_buf, "\n\n");
        LOG_ERROR(TAG, " packet length does not match [recv_len:%u  need_len:>=%u]", it_recv->n_pack_len,
                  MIN_FRAME_LEN);
        return 0;
    }
    // Looks the sent command up by the rows of the given table, so that table must contain the
    // command that was sent.
    return driver_unpack_table_paused(st_table.p_rows, st_table.n_rows, it_sent, it_recv);
}

}  // namespace

int32_t unpack_process_func_controller(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return controller_unpack(CONTROLLER_COMMANDS, it_sent, it_recv, "\np_recv_pack:\n");
}
int32_t unpack_process_func_controller_function_1(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Serves 0x6126 as well, although its frames are built from the F2 table: the reply checks of
    // the two tables are the same functions.
    return controller_unpack(CONTROLLER_F1_COMMANDS, it_sent, it_recv, "\np_recv_pack:");
}

// ---- monitors -------------------------------------------------------------------------------------

namespace {

constexpr uint64_t HEARTBEAT_MS = 1000;
// The first read of a pass is given twice the time of those that follow.
constexpr uint64_t MODE_READ_MS = 2000;
constexpr uint64_t VALUE_READ_MS = 1000;
// The type and the ids below are the first two columns of the command tables. Renumbering a row
// there without changing them makes the monitors and probes send a different query.
constexpr uint32_t READ_TYPE = 7;
enum controller_read_id_e { READ_MODE = 0, READ_PRESET = 1, READ_SOURCE = 2, READ_3D = 3, READ_DEVICE_INFO = 4 };
// Variant 1 reads the brightness where the default models read 3D.
constexpr uint32_t READ_LUMINANCE = READ_3D;
enum controller_mode_e { MODE_NORMAL = 0, MODE_FREEZE = 1, MODE_FTB = 2, MODE_OTHER = 3 };
// Used by controller_f1_pass: the byte 5 is stored as 4, while the byte 4 itself is not stored at
// all.
constexpr uint8_t F1_SOURCE_SHOWN_AS_4 = 5;
constexpr uint8_t F1_SOURCE_UNCHANGED = 4;

}  // namespace

// The state probes: the mode read (default models) and the device-information
// read (variant 1).
const driver_probe_stru_t CONTROLLER_HEARTBEAT = {READ_TYPE, READ_MODE, "[]", HEARTBEAT_MS};
// Id 4 has a row in the variant 1 and 2 tables only; the default models' table ends at id 3 and is
// probed with the mode read instead.
const driver_probe_stru_t CONTROLLER_F1_HEARTBEAT = {READ_TYPE, READ_DEVICE_INFO, "[]", HEARTBEAT_MS};

namespace {

// What a default model watches: its layers and whether it has 3D.
typedef struct controller_family_stru_t {
    uint32_t n_model_id;
    // At most 6: the report array has room for three other values and six layers, and the layer
    // query knows six layers.
    uint8_t n_layers;
    bool b_3d;
} controller_family_t;

// Models with six layers have 3D, those with three do not. A new model needs a row only if it
// differs from the fallback in family_of.
const controller_family_stru_t CONTROLLER_FAMILIES[] = {
    {0x6207, 3, false}, {0x620F, 3, false}, {0x640F, 3, false},
    {0x6208, 6, true},  {0x6214, 6, true},  {0x6212, 6, true},
};

controller_family_stru_t family_of(uint32_t n_model_id) {
    for (const controller_family_stru_t &st : CONTROLLER_FAMILIES)
        if (st.n_model_id == n_model_id)
            return st;
    // A model that is not listed is watched as one with three layers and no 3D, so its layers 3 to
    // 5 would go unread.
    return {n_model_id, 3, false};
}

// One read of a pass: n_ret is the query's result (b_sent_failed) or the
// code of a reply that carries no number (-1000, -18) or -5; b_value tells
// whether n_value holds the reply's number.
typedef struct controller_read_stru_t {
    // Callers test this first and b_value second. 0 without a value is possible, when the query
    // succeeded but brought no result, and then the stored value is kept.
    int32_t n_ret = 0;
    // Set only for a failed query. A reply without a usable number leaves it false, and the
    // default pass treats the two cases differently for the mode.
    bool b_sent_failed = false;
    bool b_value = false;
    int64_t n_value = 0;
} controller_read_t;

// The parameter list of a layer read: [{"valType":0,"val":k,"valDesc":"layer_id"}].
cJSON *layer_params(int32_t n_layer) {
    cJSON *p_list = mio_json_createarray();
    cJSON *p_item = mio_json_createobject();
    // The item is attached first and filled afterwards, so that deleting the list on failure also
    // frees the item.
    if (!json_add_to_array(p_list, p_item) || !json_add_number(p_item, "valType", 0) ||
        !json_add_number(p_item, "val", n_layer) || !json_add_text(p_item, "valDesc", "layer_id")) {
        mio_json_delete(p_list);
        return nullptr;
    }
    return p_list;
}

controller_read_stru_t monitor_read(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_id, uint64_t n_timeout_ms,
                                    int32_t n_layer = -1) {
    controller_read_stru_t st_read;
    // A negative layer means a read without parameters and gives an empty list. Layer 0 is a real
    // layer, which is why the default argument is -1.
    cJSON *p_params = n_layer >= 0 ? layer_params(n_layer) : mio_json_createarray();
    if (p_params == nullptr) {
        st_read.n_ret = driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
        return st_read;
    }
    cJSON *p_result = nullptr;
    // The list is still owned here after the query and is deleted right behind it, whatever the
    // result.
    st_read.n_ret = driver_monitor_query(st_bind, READ_TYPE, n_cmd_id, p_params, n_timeout_ms, &p_result);
    mio_json_delete(p_params);
    // Has to be taken before the number is read, because that step overwrites n_ret and a bad
    // reply would then look like a failed query.
    st_read.b_sent_failed = st_read.n_ret < 0;
    if (st_read.n_ret == 0 && p_result != nullptr) {
        // Takes "val" of the first item, the place where the reply checks put the data byte.
        st_read.n_ret = driver_param_number(p_result, 0, &st_read.n_value);
        st_read.b_value = st_read.n_ret == 0;
    }
    mio_json_delete(p_result);
    mio_json_release_heap();
    return st_read;
}

// The mode, its three enables, "error mode:%d" for a code that is none of the three.
void mode_store(controller_screen_info_stru_t *p_block, int64_t n_code, int64_t n_normal, int64_t n_freeze,
                int64_t n_ftb) {
    // For the default models code 4 becomes MODE_FREEZE, and code 6, a test pattern, becomes
    // MODE_OTHER. Variant 1 passes 0x00, 0xDD and 0xCC for the same three modes, so both store the
    // same numbering.
    uint8_t n_mode = n_code == n_normal ? MODE_NORMAL : n_code == n_freeze ? MODE_FREEZE
                                                     : n_code == n_ftb     ? MODE_FTB
                                                                           : MODE_OTHER;
    p_block->n_display_mode = n_mode;
    // One enable is 1 for the three known modes; with MODE_OTHER all three are 0.
    p_block->n_normal_enable = n_mode == MODE_NORMAL;
    p_block->n_freeze_enable = n_mode == MODE_FREEZE;
    p_block->n_ftb_enable = n_mode == MODE_FTB;
    if (n_mode == MODE_OTHER)
        LOG_ERROR(TAG, "error mode:%d", n_mode);
}

// One watched value of a report: its command, parameter list, value and old copy.
typedef struct controller_report_item_stru_t {
    uint32_t n_cmd_type;
    uint32_t n_cmd_id;
    int32_t n_layer;         // >= 0: the default models' layer item {"layerID","is_key":1} first
    const char *p_val_desc;  // the value's name
    // Both pointers lead into the binding's monitor block. The report reads through p_value and
    // writes the new value through p_old, so the block has to outlive the report.
    uint8_t *p_value;
    uint8_t *p_old;
} controller_report_item_t;

bool param_add(cJSON *p_list, double f_val, const char *p_desc, bool b_key) {
    cJSON *p_item = mio_json_createobject();
    // Each step runs only if the one before succeeded. On false the item may be attached but
    // incomplete, so the caller has to drop the whole list.
    return json_add_to_array(p_list, p_item) && json_add_number(p_item, "valType", 0) &&
           json_add_number(p_item, "val", f_val) && json_add_text(p_item, "valDesc", p_desc) &&
           (!b_key || json_add_number(p_item, "is_key", 1));
}

cJSON *report_list(const controller_report_item_stru_t &st_item) {
    cJSON *p_list = mio_json_createarray();
    // The key item goes in front of the value. Layer 2 on source 7 gives val 2 "layerID" with
    // is_key 1, then val 7 "sourceId"; with n_layer -1 the list has the value alone.
    bool b_ok = p_list != nullptr && (st_item.n_layer < 0 || param_add(p_list, st_item.n_layer, "layerID", true)) &&
                param_add(p_list, *st_item.p_value, st_item.p_val_desc, false);
    if (!b_ok) {
        mio_json_delete(p_list);
        return nullptr;
    }
    return p_list;
}

// The change reporter: every item into the full list, which becomes the
// binding's latest values, and the changed ones (old copies updated) into
// the change list. The full list is pushed on the first report after the
// binding or a monitor reload, else the changes when there are any. The
// values are compared first: with no report due nothing is built.
int32_t monitor_report(device_bind_iter_t it_bind, const controller_report_item_stru_t *p_items, size_t n_items) {
    bool b_any = false;
    // Stops at the first difference, since it only has to be known whether there is one. Old
    // copies are not touched yet: if no report is due, a difference must still be visible on the
    // next pass.
    for (size_t n_i = 0; n_i < n_items && !b_any; ++n_i)
        b_any = *p_items[n_i].p_value != *p_items[n_i].p_old;
    if (!driver_monitor_report_due(*it_bind, b_any, static_cast<int32_t>(n_items)))
        return 0;
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    bool b_ok = p_full != nullptr && p_changes != nullptr;
    bool b_changed = false;
    for (size_t n_i = 0; n_i < n_items && b_ok; ++n_i) {
        const controller_report_item_stru_t &st_item = p_items[n_i];
        cJSON *p_list = report_list(st_item);
        // The entry takes two lists with the same content, and a JSON node can hang in one place
        // only, so the second one has to be a real copy.
        cJSON *p_copy = p_list != nullptr ? mio_json_copy(p_list) : nullptr;
        cJSON *p_entry = p_copy != nullptr
                             ? driver_monitor_entry(*it_bind, st_item.n_cmd_type, st_item.n_cmd_id, p_list, p_copy)
                             : nullptr;
        if (p_entry == nullptr) {
            // p_list is freed here only if the copy failed. Once driver_monitor_entry has been
            // called with the two lists, this function no longer treats either as its own, and
            // deleting them here could free them twice.
            if (p_copy == nullptr)
                mio_json_delete(p_list);
            b_ok = false;
            break;
        }
        if (*st_item.p_value != *st_item.p_old) {
            *st_item.p_old = *st_item.p_value;
            b_changed = true;
            // The change list gets a copy because p_entry itself goes into the full list below.
            b_ok = json_add_to_array(p_changes, mio_json_copy(p_entry));
        }
        b_ok = b_ok && json_add_to_array(p_full, p_entry);
    }
    if (!b_ok) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return CC_ERR_MALFORMED;
    }
    // Both lists are handed over and not freed here, even when the change list stayed empty.
    // b_changed tells which case it is.
    driver_monitor_finish(it_bind, p_full, p_changes, b_changed, false);
    return 0;
}

int32_t monitor_data_process_func_controller(device_bind_iter_t it_bind, const controller_family_stru_t &st_family) {
    controller_screen_info_stru_t *p_block = static_cast<controller_screen_info_stru_t *>(it_bind->p_monitor_info);
    // Mode, preset and 3D plus six layers, the most a family uses. Models with three layers and no
    // 3D fill five entries, and n_items passes on the real number.
    controller_report_item_stru_t arr_items[3 + 6];
    size_t n_items = 0;
    // The numbers are those of the command that sets the value, not of the type 7 query that read
    // it: mode is reported as 0/1, preset as 3/0, 3D as 0/3 and a layer's source as 2/0.
    arr_items[n_items++] = {0, 1, -1, "displayMode", &p_block->n_display_mode, &p_block->n_display_mode_old};
    arr_items[n_items++] = {3, 0, -1, "presetId", &p_block->n_preset_id, &p_block->n_preset_id_old};
    if (st_family.b_3d)
        arr_items[n_items++] = {0, 3, -1, "enable", &p_block->n_screen3D_enable, &p_block->n_screen3D_enable_old};
    // These entries share command 2/0, so the layer item at the front of their lists is what tells
    // them apart.
    for (uint8_t n_k = 0; n_k < st_family.n_layers; ++n_k)
        arr_items[n_items++] = {2, 0, n_k, "sourceId", &p_block->arr_layer_source_id[n_k],
                                &p_block->arr_layer_source_id_old[n_k]};
    return monitor_report(it_bind, arr_items, n_items);
}

int32_t monitor_data_process_controller_function_1(device_bind_iter_t it_bind) {
    controller_screen_info_stru_t *p_block = static_cast<controller_screen_info_stru_t *>(it_bind->p_monitor_info);
    // Again the setting commands' numbers, with brightness as 0/0. There is just one source and it
    // carries no layer item, because n_layer is -1.
    const controller_report_item_stru_t arr_items[] = {
        {0, 1, -1, "displayMode", &p_block->n_display_mode, &p_block->n_display_mode_old},
        {3, 0, -1, "presetId", &p_block->n_preset_id, &p_block->n_preset_id_old},
        {0, 0, -1, "brightness", &p_block->n_brightness, &p_block->n_brightness_old},
        {2, 0, -1, "sourceType", &p_block->arr_layer_source_id[0], &p_block->arr_layer_source_id_old[0]},
    };
    return monitor_report(it_bind, arr_items, sizeof(arr_items) / sizeof(arr_items[0]));
}

}  // namespace

// Display mode (a failed read keeps the last mode), preset, 3D where the
// model has it, then every layer's source; any other failure ends the pass
// unreported, keeping what it read for the next complete pass.
static int32_t controller_default_pass(device_bind_iter_t it_bind, controller_screen_info_stru_t *p_block) {
    controller_family_stru_t st_family = family_of(it_bind->n_device_model_id);
    controller_read_stru_t st_read = monitor_read(*it_bind, READ_MODE, MODE_READ_MS);
    // Tells a reply without a number, which ends the pass, from a query that failed, which does
    // not. In the second case b_value is false and the next test leaves the mode alone.
    if (st_read.n_ret < 0 && !st_read.b_sent_failed)
        return st_read.n_ret;
    if (st_read.b_value)
        mode_store(p_block, st_read.n_value, 3, 4, 5);
    st_read = monitor_read(*it_bind, READ_PRESET, VALUE_READ_MS);
    // From here on any negative result ends the pass, failed queries included.
    if (st_read.n_ret < 0)
        return st_read.n_ret;
    if (st_read.b_value)
        p_block->n_preset_id = static_cast<uint8_t>(st_read.n_value & 0xFF);
    if (st_family.b_3d) {
        st_read = monitor_read(*it_bind, READ_3D, VALUE_READ_MS);
        if (st_read.n_ret < 0)
            return st_read.n_ret;
        if (st_read.b_value)
            p_block->n_screen3D_enable = static_cast<uint8_t>(st_read.n_value & 0xFF);
    }
    for (int32_t n_k = 0; n_k < st_family.n_layers; ++n_k) {
        // The index goes out as the query's item 0. The reply check does not compare the layer, so
        // the value is filed under the layer asked for, and the reads must run one after the
        // other.
        st_read = monitor_read(*it_bind, READ_SOURCE, VALUE_READ_MS, n_k);
        if (st_read.n_ret < 0)
            return st_read.n_ret;
        if (st_read.b_value)
            p_block->arr_layer_source_id[n_k] = static_cast<uint8_t>(st_read.n_value & 0xFF);
    }
    // Reached only after the last layer, so a report is made from one complete round of reads,
    // apart from a mode that could not be queried.
    monitor_data_process_func_controller(it_bind, st_family);
    return 0;
}

int32_t device_monitor_process_func_controller_default(device_bind_iter_t it_bind, uint32_t n_flag) {
    return driver_monitor_run(it_bind, n_flag, controller_default_pass);
}

// Display mode, preset, brightness, source of layer 0; a failed read ends
// the pass unreported. Source 5 shows as 4, and 4 keeps the last reported
// source (the controller reads 4 while it switches).
static int32_t controller_f1_pass(device_bind_iter_t it_bind, controller_screen_info_stru_t *p_block) {
    controller_read_stru_t st_read = monitor_read(*it_bind, READ_MODE, MODE_READ_MS);
    // Stricter than the default pass: here a mode query that fails also ends the pass.
    if (st_read.n_ret < 0)
        return st_read.n_ret;
    if (st_read.b_value)
        mode_store(p_block, st_read.n_value, 0x00, 0xDD, 0xCC);
    st_read = monitor_read(*it_bind, READ_PRESET, VALUE_READ_MS);
    if (st_read.n_ret < 0)
        return st_read.n_ret;
    if (st_read.b_value)
        p_block->n_preset_id = static_cast<uint8_t>(st_read.n_value & 0xFF);
    st_read = monitor_read(*it_bind, READ_LUMINANCE, VALUE_READ_MS);
    if (st_read.n_ret < 0)
        return st_read.n_ret;
    if (st_read.b_value)
        p_block->n_brightness = static_cast<uint8_t>(st_read.n_value & 0xFF);
    // Called without a layer, so the item list is empty; the variant 1 builder does not look at
    // it.
    st_read = monitor_read(*it_bind, READ_SOURCE, VALUE_READ_MS);
    if (st_read.n_ret < 0)
        return st_read.n_ret;
    if (st_read.b_value) {
        uint8_t n_source = static_cast<uint8_t>(st_read.n_value & 0xFF);
        // With 2 reported last, reading 4 stores 2 again, so no change is seen, whereas reading 5
        // stores 4 and is reported as such. The old copy is used because it holds what was last
        // put into a report.
        p_block->arr_layer_source_id[0] = n_source == F1_SOURCE_SHOWN_AS_4  ? 4
                                          : n_source == F1_SOURCE_UNCHANGED ? p_block->arr_layer_source_id_old[0]
                                                                            : n_source;
    }
    monitor_data_process_controller_function_1(it_bind);
    return 0;
}

int32_t device_monitor_process_func_controller_function_1(device_bind_iter_t it_bind, uint32_t n_flag) {
    // Same runner as for the default models; the pass function is the only difference.
    return driver_monitor_run(it_bind, n_flag, controller_f1_pass);
}
