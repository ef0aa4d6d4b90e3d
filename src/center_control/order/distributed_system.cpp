// Distributed AV system driver: switch the source of a layer ("W0706") and
// load a preset of a screen ("W0805"), both judged by one reply check.
#include "distributed_system.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

static int32_t distributed_system_switching_source_on_func_default(send_pack_data_stru_t *p_pack_data,
                                                                   cJSON *p_in_data);
static int32_t distributed_preset_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t distributed_unpack_check_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);

// type, id, builder, reply check: "W0706" switch the source of a layer, "W0805" load a preset
// clang-format off
static const match_command_stru_t distributed_system_rows[] = {
    {0, 0, distributed_system_switching_source_on_func_default, distributed_unpack_check_func_default},
    {0, 1, distributed_preset_set_on_func_default,              distributed_unpack_check_func_default},
};
// clang-format on

const driver_table_stru_t DISTRIBUTED_SYSTEM_COMMANDS = driver_table(distributed_system_rows);

int32_t pack_send_data_func_distributed_system(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data,
                                               uint32_t n_index) {
    driver_result_drop(p_pack_data);
    return driver_send_common(p_pack_data, p_in_data, n_index);
}

namespace {

constexpr const char *TAG_PARAM = "CENTRAL_CTRL";

// The members of one command after "cmd", in the order they are sent.
typedef struct ds_command_stru_t {
    const char *p_code;
    const char *arr_keys[5];
    int32_t n_keys;
} ds_command_t;

const ds_command_stru_t DS_SWITCH_SOURCE = {
    "W0706", {"screenId", "layerId", "sourceType", "inputId", "cropId"}, 5};
const ds_command_stru_t DS_PRESET_LOAD = {"W0805", {"screenId", "presetId"}, 2};
constexpr int32_t DS_SOURCE_TYPE_ITEM = 2;

// The integer value of a number as JSON keeps it (saturated to 32 bits), so
// that it prints as a plain integer.
int32_t int_value(int64_t n_value) { return driver_int32(n_value); }

int32_t ds_fail(cJSON *p_tree) {
    mio_json_delete(p_tree);
    mio_json_release_heap();
    LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
    return CC_ERR_MALFORMED;
}

// [{"cmd": code, key0: value0, ...}] as compact text into the command.
int32_t ds_frame_store(send_pack_data_stru_t *p_pack, const ds_command_stru_t &st_cmd,
                       const int64_t *p_values) {
    cJSON *p_array = mio_json_createarray();
    if (p_array == nullptr)
        return ds_fail(nullptr);
    cJSON *p_object = mio_json_createobject();
    if (p_object == nullptr || mio_json_additemtoarray(p_array, p_object) != 0) {
        mio_json_delete(p_object);
        return ds_fail(p_array);
    }
    cJSON *p_code = mio_json_createstring(st_cmd.p_code);
    if (p_code == nullptr || mio_json_additemtoobject(p_object, "cmd", p_code) != 0) {
        mio_json_delete(p_code);
        return ds_fail(p_array);
    }
    for (int32_t n_i = 0; n_i < st_cmd.n_keys; ++n_i) {
        cJSON *p_num = mio_json_createnumber(int_value(p_values[n_i]));
        if (p_num == nullptr || mio_json_additemtoobject(p_object, st_cmd.arr_keys[n_i], p_num) != 0) {
            mio_json_delete(p_num);
            return ds_fail(p_array);
        }
    }
    char *p_text = mio_json_printunformatted(p_array);
    if (p_text == nullptr)
        return ds_fail(p_array);
    driver_frame_set(p_pack, p_text);
    free(p_text);
    mio_json_delete(p_array);
    mio_json_release_heap();
    return 0;
}

// Every element of the answer acknowledges "Ok" (and there is at least one).
bool ds_all_ok(const cJSON *p_answer) {
    int32_t n_count = mio_json_getarraysize(p_answer);
    if (n_count <= 0)
        return false;
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        const cJSON *p_ack = mio_json_getobjectitem(mio_json_getarrayitem(p_answer, n_i), "ack");
        if (p_ack == nullptr || (p_ack->type & 0xFF) != cJSON_String || p_ack->valuestring == nullptr ||
            std::strcmp(p_ack->valuestring, "Ok") != 0)
            return false;
    }
    return true;
}

}  // namespace

static int32_t distributed_system_switching_source_on_func_default(send_pack_data_stru_t *p_pack_data,
                                                                   cJSON *p_in_data) {
    int64_t arr_val[5];  // screen, layer, source type, input, crop
    int32_t n_ret = driver_params_numbers(p_in_data, arr_val, DS_SWITCH_SOURCE.n_keys);
    if (n_ret < 0)
        return n_ret;
    // The system numbers this source type 3.
    if (arr_val[DS_SOURCE_TYPE_ITEM] == 2)
        arr_val[DS_SOURCE_TYPE_ITEM] = 3;
    return ds_frame_store(p_pack_data, DS_SWITCH_SOURCE, arr_val);
}

static int32_t distributed_preset_set_on_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t arr_val[2];  // screen, preset
    int32_t n_ret = driver_params_numbers(p_in_data, arr_val, DS_PRESET_LOAD.n_keys);
    if (n_ret < 0)
        return n_ret;
    return ds_frame_store(p_pack_data, DS_PRESET_LOAD, arr_val);
}

// Only a JSON array whose every element acknowledges "Ok" completes the
// command; anything else (another ack, an empty array, an object, a text
// cut short) is not its answer and leaves it waiting for the next packet
// or its time-out.
static int32_t distributed_unpack_check_func_default(send_pack_iter_t p_send_pack,
                                                     recv_pack_iter_t p_unpack) {
    cJSON *p_answer = mio_json_parse(p_unpack->str_data_buf.c_str());
    if (p_answer == nullptr) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    bool b_done = (p_answer->type & 0xFF) == cJSON_Array && ds_all_ok(p_answer);
    mio_json_delete(p_answer);
    mio_json_release_heap();
    if (!b_done)
        return 0;
    return driver_result_set(&*p_send_pack, DRIVER_RESULT_ACCEPTED);
}
