// Paperless conference system driver (models 0xF00518 to 0xF0051C): 11-byte
// frames 4E 4F <value 0, 4 bytes big-endian> <value 1, 4 bytes> <action>.
// The system never answers: every command is queued without a reply
// expected and reported as accepted at once.
#include <cstdio>

#include "order_driver.h"
#include "public.h"
#include "sdk_log.h"

static int32_t paperless_system_screen_action_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t paperless_system_power_action_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);

// type, id, builder, reply check (the system gives no replies)
static const match_command_stru_t paperless_system_rows[] = {
    {0, 0, paperless_system_screen_action_on_func_default, nullptr},  // screen action
    {0, 1, paperless_system_power_action_on_func_default, nullptr},   // power action
};

// Named by the registry's rows (with driver_send_no_reply).
extern const driver_table_stru_t PAPERLESS_SYSTEM_COMMANDS = driver_table(paperless_system_rows);

namespace {

// "4E 4F " + both values as four hex bytes each + the action byte for
// parameter 2 (arr_action[0] for 0, arr_action[1] for 1); any other
// action is refused rather than sent as a 10-byte frame without one.
int32_t paperless_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *const arr_action[2]) {
    int64_t arr_val[3];  // value 0, value 1, action
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 3);
    if (n_ret < 0)
        return n_ret;
    if (arr_val[2] != 0 && arr_val[2] != 1) {
        LOG_ERROR("CENTRAL_CTRL", "error action:%lld", static_cast<long long>(arr_val[2]));
        return CC_ERR_PARAM_RANGE;
    }
    std::string str_text = "4E 4F ";
    for (int n_i = 0; n_i < 2; ++n_i) {
        char arr_hex[12];
        std::snprintf(arr_hex, sizeof(arr_hex), "%08X", static_cast<uint32_t>(static_cast<uint64_t>(arr_val[n_i])));
        for (int n_b = 0; n_b < 8; n_b += 2)
            str_text += std::string(arr_hex + n_b, 2) + " ";
    }
    str_text += arr_action[arr_val[2]];
    std::string str_frame;
    str_convert_data_process(&str_text, &str_frame);
    driver_frame_set(p_pack, str_frame);
    return 0;
}

const char *const SCREEN_ACTIONS[2] = {"01", "02"};
const char *const POWER_ACTIONS[2] = {"05", "04"};

}  // namespace

static int32_t paperless_system_screen_action_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return paperless_frame(p_pack, p_params, SCREEN_ACTIONS);
}

static int32_t paperless_system_power_action_on_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return paperless_frame(p_pack, p_params, POWER_ACTIONS);
}
