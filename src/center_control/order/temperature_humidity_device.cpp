// Temperature and humidity sensor driver.
#include "temperature_humidity_device.h"

#include "order_monitor.h"
#include "public.h"
#include "rule_value_store.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t temperature_humidity_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t temperature_humidity_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t temperature_humidity_match_pack_data_default_func[] = {
    {0, 0, temperature_humidity_pack_get_data_func_default, temperature_humidity_unpack_get_data_func_default},
};

constexpr uint32_t SENSOR_READ_CMD_TYPE = 0;
constexpr uint32_t SENSOR_READ_CMD_ID = 0;
constexpr uint32_t SENSOR_HUMI_CMD_ID = 1;  // the humidity's command id in the value store and the reports
constexpr int32_t VAL_TYPE_FLOAT = 10;

int32_t pack_send_data_func_temperature_humidity(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return driver_send_common(p_pack, p_params, n_row);
}

// The read takes no parameter, so any parameter tree will do.
int32_t get_data_process_func_temperature_humidity(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    if (p_params == nullptr || cJSON_IsArray(p_params))
        return driver_get_data(temperature_humidity_match_pack_data_default_func, p_pack, p_params);
    cJSON *p_none = mio_json_createarray();
    int32_t n_ret = driver_get_data(temperature_humidity_match_pack_data_default_func, p_pack, p_none);
    mio_json_delete(p_none);
    return n_ret;
}

int32_t unpack_process_func_temperature_humidity(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack(temperature_humidity_match_pack_data_default_func, it_sent, it_recv);
}

static const driver_probe_stru_t SENSOR_PROBE = {SENSOR_READ_CMD_TYPE, SENSOR_READ_CMD_ID, "[]",
                                                 DRIVER_STATE_PROBE_MS};

int32_t device_state_monitor_process_func_temperature_humidity(device_bind_iter_t it_bind, uint32_t) {
    return driver_state_monitor_common(it_bind, SENSOR_PROBE);
}

uint16_t modbus_rtu_check(const uint8_t *data, uint8_t length) {
    if (data == nullptr)
        return 0xFFFF;
    return driver_crc16_modbus(std::string(reinterpret_cast<const char *>(data), length), length);
}

static int32_t temperature_humidity_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, "01 03 00 00 00 02 C4 0B");
}

static int32_t temperature_humidity_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    std::string str_ref = driver_template_bytes("01 03 04 00 00 00 00 00 00");
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != str_ref.size() || str_recv.compare(0, 3, str_ref, 0, 3) != 0)
        return 0;
    uint16_t n_crc = modbus_rtu_check(reinterpret_cast<const uint8_t *>(str_recv.data()),
                                      static_cast<uint8_t>(str_recv.size() - 2));
    if (driver_byte(str_recv, 7) != (n_crc & 0xFFu) || driver_byte(str_recv, 8) != (n_crc >> 8))
        return 0;
    uint32_t n_temp_raw = driver_byte(str_recv, 3) * 256u + driver_byte(str_recv, 4);
    uint32_t n_humi_raw = driver_byte(str_recv, 5) * 256u + driver_byte(str_recv, 6);
    double f_temp = n_temp_raw > 10000 ? -(static_cast<double>(n_temp_raw) - 10000) * 0.1 : n_temp_raw * 0.1;
    double f_humi = n_humi_raw * 0.1;
    const driver_result_item_stru_t arr_items[2] = {
        {VAL_TYPE_FLOAT, static_cast<float>(f_temp), "temp", -1},
        {VAL_TYPE_FLOAT, static_cast<float>(f_humi), "humi", -1},
    };
    return driver_result_set(&*it_sent, arr_items, 2);
}

// ---- monitoring --------------------------------------------------------------------

namespace {

// "val" of result element n_index into *p_value; -1000 when it is missing.
int32_t result_reading(cJSON *p_result, int32_t n_index, float *p_value) {
    cJSON *p_item = mio_json_getarrayitem(p_result, n_index);
    cJSON *p_val = p_item != nullptr ? mio_json_getobjectitem(p_item, "val") : nullptr;
    if (p_val == nullptr || !cJSON_IsNumber(p_val)) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    *p_value = static_cast<float>(p_val->valuedouble);
    return 0;
}

void value_store_feed(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_id, float f_value) {
    conditional_variable_stru_t st_variable;
    st_variable.str_vi_device_id = st_bind.str_vi_device_id;
    st_variable.n_cmd_type = SENSOR_READ_CMD_TYPE;
    st_variable.n_cmd_id = n_cmd_id;
    st_variable.st_data.e_type = DATE_TYEP_FLOAT;
    st_variable.st_data.f_data = f_value;
    conditional_variable_add_process(st_variable);
}

// [{"valType":10,"val":reading,"valDesc":desc}]
cJSON *reading_list(float f_reading, const char *p_desc) {
    const driver_result_item_stru_t st_item = {VAL_TYPE_FLOAT, f_reading, p_desc, -1};
    return driver_result_list(&st_item, 1);
}

}  // namespace

int32_t device_monitor_process_func_temperature_humidity(device_bind_iter_t it_bind, uint32_t n_flag) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(temperature_humidity_monitor_info_stru_t));
    if (n_ret != 0)
        return n_ret;
    temperature_humidity_monitor_info_stru_t *p_block =
        static_cast<temperature_humidity_monitor_info_stru_t *>(it_bind->p_monitor_info);
    cJSON *p_params = mio_json_createarray();
    if (p_params == nullptr) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    send_pack_data_stru_t st_query;
    order_monitor_pack_init(&st_query, *it_bind, SENSOR_READ_CMD_TYPE, SENSOR_READ_CMD_ID, DRIVER_DATA_QUERY_MS);
    n_ret = order_monitor_data_send_data(&st_query, p_params);
    mio_json_delete(p_params);
    mio_json_delete(st_query.p_param);
    int32_t n_read = 0;
    if (n_ret == 0 && st_query.p_result_data != nullptr) {
        float f_value = 0;
        n_read = result_reading(st_query.p_result_data, 0, &f_value);
        if (n_read == 0) {
            p_block->st_new_data.f_data_temp = f_value;
            value_store_feed(*it_bind, SENSOR_READ_CMD_ID, f_value);
            n_read = result_reading(st_query.p_result_data, 1, &f_value);
        }
        if (n_read == 0) {
            p_block->st_new_data.f_data_humi = f_value;
            value_store_feed(*it_bind, SENSOR_HUMI_CMD_ID, f_value);
        }
    }
    mio_json_delete(st_query.p_result_data);
    mio_json_release_heap();
    if (n_read < 0)
        return n_read;
    if (n_ret < 0) {
        LOG_ERROR(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
        return n_ret;
    }
    monitor_data_process_temperature_humidity_function_default(it_bind);
    return n_ret;
}

int32_t monitor_data_process_temperature_humidity_function_default(device_bind_iter_t it_bind) {
    temperature_humidity_monitor_info_stru_t *p_block =
        static_cast<temperature_humidity_monitor_info_stru_t *>(it_bind->p_monitor_info);
    if (p_block == nullptr)
        return CC_ERR_IO;
    struct reading_stru_t {
        uint32_t n_cmd_id;
        const char *p_desc;
        float f_new;
        float *p_old;
    };
    const reading_stru_t arr_readings[2] = {
        {SENSOR_READ_CMD_ID, "temp", p_block->st_new_data.f_data_temp, &p_block->st_old_data.f_data_temp},
        {SENSOR_HUMI_CMD_ID, "humi", p_block->st_new_data.f_data_humi, &p_block->st_old_data.f_data_humi},
    };
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    bool b_ok = p_full != nullptr && p_changes != nullptr;
    // Changed readings are taken over only once the whole report is built.
    bool arr_changed[2] = {false, false};
    for (int n_i = 0; n_i < 2 && b_ok; ++n_i) {
        const reading_stru_t &st_reading = arr_readings[n_i];
        cJSON *p_list = reading_list(st_reading.f_new, st_reading.p_desc);
        cJSON *p_entry = p_list != nullptr ? driver_monitor_entry(*it_bind, SENSOR_READ_CMD_TYPE, st_reading.n_cmd_id,
                                                                  p_list, mio_json_copy(p_list))
                                           : nullptr;
        arr_changed[n_i] = st_reading.f_new != *st_reading.p_old;
        b_ok = driver_monitor_add(p_full, p_changes, p_entry, arr_changed[n_i]);
    }
    if (!b_ok) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    for (int n_i = 0; n_i < 2; ++n_i)
        if (arr_changed[n_i])
            *arr_readings[n_i].p_old = arr_readings[n_i].f_new;
    driver_monitor_finish(it_bind, p_full, p_changes, true, false);
    return 0;
}
