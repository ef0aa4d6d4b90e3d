// Temperature and humidity sensor driver.
#include "temperature_humidity_device.h"

#include "order_monitor.h"
#include "public.h"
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

// The read takes no parameter, so any parameter tree (or none) will do.
int32_t get_data_process_func_temperature_humidity(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data_fixed(temperature_humidity_match_pack_data_default_func, p_pack, p_params);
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

int32_t device_monitor_process_func_temperature_humidity(device_bind_iter_t it_bind, uint32_t n_flag) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(temperature_humidity_monitor_info_stru_t));
    if (n_ret != 0)
        return n_ret;
    temperature_humidity_monitor_info_stru_t *p_block =
        static_cast<temperature_humidity_monitor_info_stru_t *>(it_bind->p_monitor_info);
    double arr_values[2];
    size_t n_read = 0;
    n_ret = driver_monitor_read(*it_bind, SENSOR_READ_CMD_TYPE, SENSOR_READ_CMD_ID, arr_values, 2, &n_read);
    float *arr_new[2] = {&p_block->st_new_data.f_data_temp, &p_block->st_new_data.f_data_humi};
    for (size_t n_i = 0; n_i < n_read; ++n_i) {
        *arr_new[n_i] = static_cast<float>(arr_values[n_i]);
        driver_value_feed(*it_bind, SENSOR_READ_CMD_TYPE, n_i == 0 ? SENSOR_READ_CMD_ID : SENSOR_HUMI_CMD_ID,
                          *arr_new[n_i]);
    }
    if (n_ret < 0)
        return n_ret;
    monitor_data_process_temperature_humidity_function_default(it_bind);
    return n_ret;
}

// Both readings become the latest values; the full list is pushed when a
// full report is due, else the changed readings, which are taken over only
// once the report is built.
int32_t monitor_data_process_temperature_humidity_function_default(device_bind_iter_t it_bind) {
    temperature_humidity_monitor_info_stru_t *p_block =
        static_cast<temperature_humidity_monitor_info_stru_t *>(it_bind->p_monitor_info);
    if (p_block == nullptr)
        return CC_ERR_IO;
    const temperature_humidity_data_t &st_new = p_block->st_new_data;
    const temperature_humidity_data_t &st_old = p_block->st_old_data;
    const driver_reading_stru_t arr_readings[2] = {
        {SENSOR_READ_CMD_ID, VAL_TYPE_FLOAT, "temp", st_new.f_data_temp, st_new.f_data_temp != st_old.f_data_temp},
        {SENSOR_HUMI_CMD_ID, VAL_TYPE_FLOAT, "humi", st_new.f_data_humi, st_new.f_data_humi != st_old.f_data_humi},
    };
    int32_t n_ret = driver_monitor_readings(it_bind, SENSOR_READ_CMD_TYPE, arr_readings, 2);
    if (n_ret == 0)
        p_block->st_old_data = p_block->st_new_data;
    return n_ret;
}
