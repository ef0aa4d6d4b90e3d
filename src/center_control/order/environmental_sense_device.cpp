// Environmental sensor driver: command table, Modbus frames, reply checks,
// monitor hooks.
#include "environmental_sense_device.h"

#include "mio_json.h"
#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t environmental_sensor_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t environmental_sensor_pack_get_addr_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t environmental_sensor_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t environmental_sensor_unpack_get_addr_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t environmental_sensor_match_pack_data_default_func[] = {
    {2, 0, environmental_sensor_pack_get_data_func_default, environmental_sensor_unpack_get_data_func_default},
    {2, 1, environmental_sensor_pack_get_addr_func_default, environmental_sensor_unpack_get_addr_func_default},
};

namespace {

constexpr uint32_t SENSOR_CMD_TYPE = 2;
constexpr uint32_t SENSOR_DATA_CMD_ID = 0;
constexpr uint32_t SENSOR_ADDR_CMD_ID = 1;
constexpr uint32_t VALUE_CMD_TYPE = 0;  // of the value store's entries and the report entries
constexpr size_t VALUE_COUNT = 10;

// The value index: key, field (16-bit raw or float raw x 0.01), register.
struct value_row_stru_t {
    const char *p_key;
    uint16_t environmental_sensor_data_t::*p_raw;
    float environmental_sensor_data_t::*p_scaled;
    size_t n_register;
};
const value_row_stru_t VALUE_ROWS[VALUE_COUNT] = {
    {"co2", &environmental_sensor_data_t::n_data_co2, nullptr, 0},
    {"tvoc", &environmental_sensor_data_t::n_data_tvoc, nullptr, 1},
    {"ch20", &environmental_sensor_data_t::n_data_ch20, nullptr, 2},
    {"pm2.5", &environmental_sensor_data_t::n_data_pm2_5, nullptr, 3},
    {"humi", nullptr, &environmental_sensor_data_t::n_data_humi, 4},
    {"temp", nullptr, &environmental_sensor_data_t::n_data_temp, 5},
    {"pm10", &environmental_sensor_data_t::n_data_pm10, nullptr, 6},
    {"pm01", &environmental_sensor_data_t::n_data_pm01, nullptr, 7},
    {"lux", &environmental_sensor_data_t::n_data_lux, nullptr, 8},
    {"db", &environmental_sensor_data_t::n_data_db, nullptr, 10},  // register 9 is not read
};

double value_get(const environmental_sensor_data_t &st_data, const value_row_stru_t &st_row) {
    return st_row.p_raw != nullptr ? static_cast<double>(st_data.*st_row.p_raw)
                                   : static_cast<double>(st_data.*st_row.p_scaled);
}
// A 16-bit field keeps the integer's low 16 bits, a scaled one the single-precision value.
void value_set(environmental_sensor_data_t *p_data, const value_row_stru_t &st_row, double f_value) {
    if (st_row.p_raw != nullptr)
        p_data->*st_row.p_raw = static_cast<uint16_t>(static_cast<int64_t>(f_value) & 0xFFFF);
    else
        p_data->*st_row.p_scaled = static_cast<float>(f_value);
}
bool value_same(const environmental_sensor_data_t &st_a, const environmental_sensor_data_t &st_b,
                const value_row_stru_t &st_row) {
    return st_row.p_raw != nullptr ? st_a.*st_row.p_raw == st_b.*st_row.p_raw
                                   : st_a.*st_row.p_scaled == st_b.*st_row.p_scaled;
}

const char *const DATA_REQUEST = "01 03 00 00 00 0B 04 0D";
const char *const ADDR_REQUEST = "FE 11 00 00 00 01 28 06";
const char *const DATA_REPLY =
    "01 03 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
const char *const ADDR_REPLY = "01 11 02 00 00 00 00";
constexpr size_t MODBUS_HEAD = 3;  // address, function, byte count

// Exactly the reference's length, its first three bytes, and the CRC of all
// bytes before the last two in them (low byte first).
bool modbus_reply_fits(const std::string &str_recv, const std::string &str_ref) {
    if (str_recv.size() != str_ref.size() || str_recv.compare(0, MODBUS_HEAD, str_ref, 0, MODBUS_HEAD) != 0)
        return false;
    size_t n_body = str_recv.size() - 2;
    uint16_t n_crc = CRC16_Check(reinterpret_cast<const uint8_t *>(str_recv.data()), static_cast<uint8_t>(n_body));
    return driver_byte(str_recv, n_body) == (n_crc & 0xFFu) && driver_byte(str_recv, n_body + 1) == (n_crc >> 8);
}


}  // namespace

uint16_t CRC16_Check(const uint8_t *p_data, uint8_t n_count) {
    if (p_data == nullptr)
        return 0xFFFF;
    return driver_crc16_modbus(std::string(reinterpret_cast<const char *>(p_data), n_count), n_count);
}

int32_t pack_send_data_func_environmental_sensor(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return driver_send_common(p_pack, p_params, n_row);
}

// The frames are fixed: any parameter tree (or none) will do.
int32_t get_data_process_func_environmental_sensor(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data_fixed(environmental_sensor_match_pack_data_default_func, p_pack, p_params);
}

int32_t unpack_process_func_environmental_sensor(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return driver_unpack(environmental_sensor_match_pack_data_default_func, it_sent, it_recv);
}

static int32_t environmental_sensor_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, DATA_REQUEST);
}

static int32_t environmental_sensor_pack_get_addr_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    return driver_fixed_frame(p_pack, ADDR_REQUEST);
}

// Ten items {"valType":5,"val":value,"valDesc":key} in value-index order.
static int32_t environmental_sensor_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (!modbus_reply_fits(str_recv, driver_template_bytes(DATA_REPLY)))
        return 0;
    environmental_sensor_data_t st_data{};
    driver_result_item_stru_t arr_items[VALUE_COUNT];
    for (size_t n_i = 0; n_i < VALUE_COUNT; ++n_i) {
        const value_row_stru_t &st_row = VALUE_ROWS[n_i];
        size_t n_at = MODBUS_HEAD + 2 * st_row.n_register;
        uint32_t n_raw = driver_byte(str_recv, n_at) * 256u + driver_byte(str_recv, n_at + 1);
        value_set(&st_data, st_row, st_row.p_raw != nullptr ? n_raw : static_cast<float>(n_raw * 0.01));
        arr_items[n_i] = {5, value_get(st_data, st_row), st_row.p_key, -1};
    }
    return driver_result_set(&*it_sent, arr_items, VALUE_COUNT);
}

static int32_t environmental_sensor_unpack_get_addr_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    if (!modbus_reply_fits(it_recv->str_data_buf, driver_template_bytes(ADDR_REPLY)))
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_ACCEPTED);
}

// ---- monitoring --------------------------------------------------------------------

namespace {

const driver_probe_stru_t SENSOR_PROBE = {SENSOR_CMD_TYPE, SENSOR_ADDR_CMD_ID, nullptr, DRIVER_STATE_PROBE_MS};

}  // namespace

int32_t device_state_monitor_process_func_environmental_sensor(device_bind_iter_t it_bind, uint32_t) {
    return driver_state_monitor_common(it_bind, SENSOR_PROBE);
}

int32_t device_monitor_process_func_environmental_sensor(device_bind_iter_t it_bind, uint32_t n_flag) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(environmental_sensor_monitor_info_stru_t));
    if (n_ret != 0)
        return n_ret;
    environmental_sensor_monitor_info_stru_t *p_block =
        static_cast<environmental_sensor_monitor_info_stru_t *>(it_bind->p_monitor_info);
    double arr_values[VALUE_COUNT];
    size_t n_read = 0;
    n_ret = driver_monitor_read(*it_bind, SENSOR_CMD_TYPE, SENSOR_DATA_CMD_ID, arr_values, VALUE_COUNT, &n_read);
    // A missing or mistyped item ends the pass: the values before it stay
    // stored and published, nothing is reported.
    for (size_t n_i = 0; n_i < n_read; ++n_i) {
        value_set(&p_block->st_new_data, VALUE_ROWS[n_i], arr_values[n_i]);
        driver_value_feed(*it_bind, VALUE_CMD_TYPE, static_cast<uint32_t>(n_i),
                          static_cast<float>(value_get(p_block->st_new_data, VALUE_ROWS[n_i])));
    }
    if (n_ret < 0)
        return n_ret;
    monitor_data_process_environmental_sensor_function_default(it_bind);
    return n_ret;
}

// All ten values become the latest values; the full list is pushed when a
// full report is due, else the changed entries. A report that cannot be
// built changes nothing: the old values stay, so its changes come again.
int32_t monitor_data_process_environmental_sensor_function_default(device_bind_iter_t it_bind) {
    environmental_sensor_monitor_info_stru_t *p_block =
        static_cast<environmental_sensor_monitor_info_stru_t *>(it_bind->p_monitor_info);
    if (p_block == nullptr)
        return driver_fail(TAG, CC_ERR_IO);
    driver_reading_stru_t arr_readings[VALUE_COUNT];
    for (size_t n_i = 0; n_i < VALUE_COUNT; ++n_i) {
        const value_row_stru_t &st_row = VALUE_ROWS[n_i];
        arr_readings[n_i] = {static_cast<uint32_t>(n_i), 0, st_row.p_key, value_get(p_block->st_new_data, st_row),
                             !value_same(p_block->st_new_data, p_block->st_old_data, st_row)};
    }
    int32_t n_ret = driver_monitor_readings(it_bind, VALUE_CMD_TYPE, arr_readings, VALUE_COUNT);
    if (n_ret == 0)
        p_block->st_old_data = p_block->st_new_data;
    return n_ret;
}
