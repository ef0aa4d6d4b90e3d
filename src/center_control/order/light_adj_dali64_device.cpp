// DALI lighting gateway driver (model 0xF0052D): fixed gateway frames
// 55 AA 02 AA 01 08 00 <len> <address type> <address> <command> ... AA that
// address one of the 64 DALI short addresses (0 to 63) or, for a larger
// address, leave the address at 00 00. The gateway's frames are not
// evaluated: every command is queued without a reply expected and reported
// as accepted at once; what the gateway sends back is only logged.
#include "order_driver.h"
#include "public.h"
#include "sdk_log.h"

static int32_t lightadj_pack_set_light_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t lightadj_pack_set_light_val_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t lightadj_pack_set_temp_val_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t lightadj_pack_set_light_add_del_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t lightadj_pack_set_light_scene_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);

// type, id, builder, reply check (none: the gateway's frames are only logged)
static const match_command_stru_t lightadj_rows[] = {
    {0, 0, lightadj_pack_set_light_on_off_func_default, nullptr},   // switch on or off
    {0, 1, lightadj_pack_set_light_val_func_default, nullptr},      // light level
    {0, 2, lightadj_pack_set_temp_val_func_default, nullptr},       // colour temperature
    {0, 3, lightadj_pack_set_light_add_del_func_default, nullptr},  // group add or delete
    {0, 4, lightadj_pack_set_light_scene_func_default, nullptr},    // scene
};

// Named by the registry's row (with driver_send_no_reply).
extern const driver_table_stru_t LIGHTADJ_COMMANDS = driver_table(lightadj_rows);

namespace {

constexpr int64_t DALI_ADDRESS_MAX = 63;
constexpr size_t BYTE_ADDRESS_TYPE = 8;
constexpr size_t BYTE_ADDRESS = 9;
constexpr size_t BYTE_VALUE_SHORT = 14;  // of the 16-byte frames
constexpr size_t BYTE_VALUE_LONG = 17;   // of the 19-byte frames

// How item 1 becomes the value byte.
typedef uint8_t (*dali_value_func_t)(int64_t n_value);
uint8_t value_low8(int64_t n_value) { return static_cast<uint8_t>(static_cast<uint64_t>(n_value) & 0xFFu); }
uint8_t value_on_is_1(int64_t n_value) { return n_value == 1 ? 0x01 : 0x00; }
uint8_t value_add_is_1(int64_t n_value) { return n_value == 1 ? 0x00 : 0x01; }

// The template's bytes with the address (item 0) and the value (item 1)
// patched in, stored in the command.
int32_t dali_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template, size_t n_value_byte,
                   dali_value_func_t fn_value) {
    int64_t arr_val[2];  // address, value
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    std::string str_template = p_template;
    std::string str_frame;
    str_convert_data_process(&str_template, &str_frame);
    if (arr_val[0] <= DALI_ADDRESS_MAX) {
        str_frame[BYTE_ADDRESS_TYPE] = 0x02;
        str_frame[BYTE_ADDRESS] = static_cast<char>(value_low8(arr_val[0]));
    }
    str_frame[n_value_byte] = static_cast<char>(fn_value(arr_val[1]));
    driver_frame_set(p_pack, str_frame);
    return 0;
}

}  // namespace

static int32_t lightadj_pack_set_light_on_off_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 01 01 00 01 01 AA", BYTE_VALUE_SHORT,
                      value_on_is_1);
}

static int32_t lightadj_pack_set_light_val_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 0A 00 00 03 02 00 04 00 00 00 FE AA", BYTE_VALUE_LONG,
                      value_low8);
}

static int32_t lightadj_pack_set_temp_val_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 0A 00 00 04 02 00 04 00 00 00 FE AA", BYTE_VALUE_LONG,
                      value_low8);
}

static int32_t lightadj_pack_set_light_add_del_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 02 04 00 01 01 AA", BYTE_VALUE_SHORT,
                      value_add_is_1);
}

static int32_t lightadj_pack_set_light_scene_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return dali_frame(p_pack, p_params, "55 AA 02 AA 01 08 00 07 00 00 06 04 00 01 01 AA", BYTE_VALUE_SHORT,
                      value_low8);
}
