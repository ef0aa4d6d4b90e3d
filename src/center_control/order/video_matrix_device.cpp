// Video matrix driver (models 0xF004EE to 0xF004F0): short ASCII commands
// such as "3x5." over the binding's serial port or network connection. The
// matrix never answers: every command is queued without a reply expected and
// reported as accepted at once.
#include <cstdio>

#include "order_driver.h"
#include "public.h"
#include "sdk_log.h"

static int32_t power_pack_switch_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t power_pack_switch_multi_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack,
                                                                             cJSON *p_params);
static int32_t power_pack_direct_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t power_pack_switch_all_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack,
                                                                           cJSON *p_params);

// type, id, builder, reply check (the matrix gives no replies)
static const match_command_stru_t video_matrix_rows[] = {
    {0, 0, power_pack_switch_channel_video_matrix_on_func_default, nullptr},        // "<in>x<out>."
    {0, 1, power_pack_switch_multi_channel_video_matrix_on_func_default, nullptr},  // "<in>x<out,out,...>."
    {0, 2, power_pack_direct_channel_video_matrix_on_func_default, nullptr},        // "all1."
    {0, 3, power_pack_switch_all_channel_video_matrix_on_func_default, nullptr},    // "<in>all."
};

// Named by the registry's rows (with driver_send_no_reply).
extern const driver_table_stru_t VIDEO_MATRIX_COMMANDS = driver_table(video_matrix_rows);

namespace {

std::string decimal(int64_t n_value) {
    char arr_text[24];
    std::snprintf(arr_text, sizeof(arr_text), "%lld", static_cast<long long>(n_value));
    return arr_text;
}

}  // namespace

static int32_t power_pack_switch_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t arr_val[2];  // input, output
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    driver_frame_set(p_pack, decimal(arr_val[0]) + "x" + decimal(arr_val[1]) + ".");
    return 0;
}

static int32_t power_pack_switch_multi_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack,
                                                                             cJSON *p_params) {
    int64_t n_input = 0;
    std::string str_outputs;
    int32_t n_ret = driver_param_number(p_params, 0, &n_input);
    if (n_ret < 0)
        return n_ret;
    n_ret = driver_param_text(p_params, 1, &str_outputs);
    if (n_ret < 0)
        return n_ret;
    if (!driver_channel_list_valid(str_outputs)) {
        LOG_ERROR("CENTRAL_CTRL", "p_arg_data_1 not a channel list");
        return CC_ERR_PARAM_RANGE;
    }
    driver_frame_set(p_pack, decimal(n_input) + "x" + str_outputs + ".");
    return 0;
}

static int32_t power_pack_direct_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    driver_frame_set(p_pack, "all1.");
    return 0;
}

static int32_t power_pack_switch_all_channel_video_matrix_on_func_default(send_pack_data_stru_t *p_pack,
                                                                           cJSON *p_params) {
    int64_t n_input = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_input);
    if (n_ret < 0)
        return n_ret;
    driver_frame_set(p_pack, decimal(n_input) + "all.");
    return 0;
}
