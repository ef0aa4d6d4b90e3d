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
static const match_command_stru_t environmental_sensor_rows[] = {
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

// The frames are fixed: its rows read the table with driver_table_get_fixed.
const driver_table_stru_t ENV_SENSOR_COMMANDS = driver_table(environmental_sensor_rows);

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

const driver_probe_stru_t ENV_SENSOR_PROBE = {SENSOR_CMD_TYPE, SENSOR_ADDR_CMD_ID, nullptr, DRIVER_STATE_PROBE_MS};

namespace {

// The poll's ten values in the order of the value index, each kept in the
// form of its field and handed on under (0, index).
const driver_sensor_value_stru_t SENSOR_VALUES[VALUE_COUNT] = {
    {0, 0, "co2", true},   {1, 0, "tvoc", true}, {2, 0, "ch20", true}, {3, 0, "pm2.5", true}, {4, 0, "humi", false},
    {5, 0, "temp", false}, {6, 0, "pm10", true}, {7, 0, "pm01", true}, {8, 0, "lux", true},   {9, 0, "db", true},
};

}  // namespace

const driver_sensor_stru_t ENV_SENSOR = {SENSOR_CMD_TYPE, SENSOR_DATA_CMD_ID, VALUE_CMD_TYPE, SENSOR_VALUES, VALUE_COUNT};
