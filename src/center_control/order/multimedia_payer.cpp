// Multimedia player driver: play, pause, stop and volume frames; every
// command accepts the same answer.
#include "multimedia_payer.h"

#include <cstdio>
#include <iterator>

#include "public.h"
#include "sdk_log.h"

// Builds the player's frames from hexadecimal text and accepts its answers by their first bytes. A
// builder either writes the command's first parameter into a frame text, uses it to pick a text
// from a table, or sends a constant text. These ways meet in text_frame, which converts the text
// to bytes and stores them in the command. The answer is not compared with the command sent, so
// one check serves every row of the table.
static int32_t multimedia_player_TU_program_play_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multimedia_player_TU_program_pause_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multimedia_player_TU_program_stop_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multimedia_player_TU_set_volume_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multimedia_player_TU_control_volume_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t multimedia_player_TU_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t multimedia_player_TU_rows[] = {
    {0, 0, multimedia_player_TU_program_play_on_func_default, multimedia_player_TU_unpack_check_func_default},
    {0, 1, multimedia_player_TU_program_pause_on_func_default, multimedia_player_TU_unpack_check_func_default},
    {0, 2, multimedia_player_TU_program_stop_on_func_default, multimedia_player_TU_unpack_check_func_default},
    {0, 3, multimedia_player_TU_program_play_on_func_default, multimedia_player_TU_unpack_check_func_default},
    {0, 4, multimedia_player_TU_set_volume_on_func_default, multimedia_player_TU_unpack_check_func_default},
    {0, 5, multimedia_player_TU_control_volume_on_func_default, multimedia_player_TU_unpack_check_func_default},
};

// Frames selected by the pause value (0, 1) and the volume control value (0 to 3).
static const char *const arr_pause_frames[] = {
    "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 03 5E 56",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 04 5E 56",
};
// The position is the command value, so reordering the texts changes what a value does. Values 0
// and 1 differ in the thirteenth byte (06, 07), values 2 and 3 in the nineteenth (00, 01).
static const char *const arr_volume_control_frames[] = {
    "55 AA 00 01 FC 00 07 00 00 00 01 00 06 00 00 00 01 00 00 61 56",
    "55 AA 00 01 FC 00 07 00 00 00 01 00 07 00 00 00 01 00 00 62 56",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 00 5E 56",
    "55 AA 00 01 FC 00 08 00 00 00 01 00 05 00 00 00 01 00 01 5E 56",
};

// Ids 0 and 3 share the play builder, so the same parameter gives the same frame under both.
const driver_table_stru_t MULTIMEDIA_PLAYER_COMMANDS = driver_table(multimedia_player_TU_rows);

namespace {

// Common last step of the builders: the spaced hexadecimal text becomes raw bytes before it is set
// as the frame. It reports 0 in every case, so parameters must be tested before the call.
int32_t text_frame(send_pack_data_stru_t *p_pack, const std::string &str_text) {
    std::string str_frame;
    str_convert_data_process(&str_text, &str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

// Item 0's value written into the frame text's one "%02X" field.
int32_t value_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_format) {
    int64_t n_val = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_val);
    if (n_ret < 0)
        return n_ret;
    // The longest text in use, the play frame, has 22 bytes, which is 65 characters and the
    // terminator. A longer format must still fit, since snprintf would cut it off without an error
    // here.
    char arr_text[96];
    // The conversion keeps the low 8 bits of a value past one byte.
    std::snprintf(arr_text, sizeof(arr_text), p_format, static_cast<unsigned>(n_val & 0xFF));
    // The value is written as two hexadecimal digits: 10 becomes 0A, and 300, which is 0x12C,
    // becomes 2C.
    return text_frame(p_pack, arr_text);
}

// Item 0's value picks one of the frames; another value is refused so that
// no empty frame is queued.
int32_t chosen_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *const *p_frames, size_t n_frames) {
    int64_t n_val = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_val);
    if (n_ret < 0)
        return n_ret;
    // The sign is tested before the cast to unsigned. With the four volume control frames, 3 picks
    // the last one, while 4 and -1 return CC_ERR_PARAM_RANGE and leave the command without a
    // frame.
    if (n_val < 0 || static_cast<uint64_t>(n_val) >= n_frames)
        return CC_ERR_PARAM_RANGE;
    return text_frame(p_pack, p_frames[n_val]);
}

}  // namespace

static int32_t multimedia_player_TU_program_play_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return value_frame(p_pack, p_params, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 02 00 02 %02X 5E 56");
}

static int32_t multimedia_player_TU_program_pause_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return chosen_frame(p_pack, p_params, arr_pause_frames, std::size(arr_pause_frames));
}

// The parameter list is ignored, so stop works with any list.
static int32_t multimedia_player_TU_program_stop_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return text_frame(p_pack, "55 AA 00 01 FC 00 08 00 00 00 01 00 0C 00 00 00 01 00 05 5E 56");
}

static int32_t multimedia_player_TU_set_volume_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return value_frame(p_pack, p_params, "55 AA 00 01 FC 00 08 00 00 00 01 00 06 00 00 00 01 00 %02X 5E 56");
}

static int32_t multimedia_player_TU_control_volume_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return chosen_frame(p_pack, p_params, arr_volume_control_frames, std::size(arr_volume_control_frames));
}

static int32_t multimedia_player_TU_unpack_check_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The length is given because the pattern ends in a zero byte; built from the plain literal,
    // the string would stop after AA 55.
    static const std::string str_answer("\xAA\x55\x00", 3);
    // The three bytes may stand anywhere in the buffer, so bytes before them do no harm: 01 AA 55
    // 00 matches, AA 55 01 does not. Without a match the check returns 0 and sets no result.
    if (it_recv->str_data_buf.find(str_answer) == std::string::npos)
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_ACCEPTED);
}
