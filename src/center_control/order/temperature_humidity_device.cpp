// Temperature and humidity sensor driver.
#include "temperature_humidity_device.h"

#include <iterator>

#include "order_monitor.h"
#include "public.h"
#include "sdk_log.h"

// Reads a sensor over Modbus RTU with one fixed request and turns the reply into two float
// results, temperature and humidity. The single command row pairs the request builder with the
// reply check, and the state probe and the sensor poll reuse that same row. A reply has to pass
// length, header and checksum tests before its values are handed on.
#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

static int32_t temperature_humidity_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t temperature_humidity_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// type, id, builder, reply check
static const match_command_stru_t temperature_humidity_rows[] = {
    {0, 0, temperature_humidity_pack_get_data_func_default, temperature_humidity_unpack_get_data_func_default},
};

constexpr uint32_t SENSOR_READ_CMD_TYPE = 0;
constexpr uint32_t SENSOR_READ_CMD_ID = 0;
constexpr uint32_t SENSOR_HUMI_CMD_ID = 1;  // the humidity's command id in the value store and the reports
constexpr int32_t VAL_TYPE_FLOAT = 10;

// The read takes no parameter: its rows read the table with driver_table_get_fixed.
const driver_table_stru_t TH_SENSOR_COMMANDS = driver_table(temperature_humidity_rows);
// The probe passes an empty parameter array, which suffices because the builder ignores its
// parameters.
const driver_probe_stru_t TH_SENSOR_PROBE = {SENSOR_READ_CMD_TYPE, SENSOR_READ_CMD_ID, "[]", DRIVER_STATE_PROBE_MS};

// Null data gives 0xFFFF, the value the CRC starts from. The length is a uint8_t, so at most 255
// bytes can be covered.
uint16_t modbus_rtu_check(const uint8_t *data, uint8_t length) {
    if (data == nullptr)
        return 0xFFFF;
    return driver_crc16_modbus(std::string(reinterpret_cast<const char *>(data), length), length);
}

static int32_t temperature_humidity_pack_get_data_func_default(send_pack_data_stru_t *p_pack, cJSON *) {
    // Slave 1, function 3, start register 0, two registers, then the CRC 0x0BC4 with its low byte
    // first. Changing an earlier byte means recomputing the last two.
    return driver_fixed_frame(p_pack, "01 03 00 00 00 02 C4 0B");
}

static int32_t temperature_humidity_unpack_get_data_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // Only the length of this template and its first three bytes (slave, function, count of 4 data
    // bytes) are compared; the zeros merely hold the places of the readings and the CRC.
    std::string str_ref = driver_template_bytes("01 03 04 00 00 00 00 00 00");
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != str_ref.size() || str_recv.compare(0, 3, str_ref, 0, 3) != 0)
        return 0;
    uint16_t n_crc = modbus_rtu_check(reinterpret_cast<const uint8_t *>(str_recv.data()),
                                      static_cast<uint8_t>(str_recv.size() - 2));
    // The CRC covers the first 7 of the 9 bytes. The length test above must come first, since it
    // guarantees that bytes 3 to 8 exist.
    if (driver_byte(str_recv, 7) != (n_crc & 0xFFu) || driver_byte(str_recv, 8) != (n_crc >> 8))
        return 0;
    uint32_t n_temp_raw = driver_byte(str_recv, 3) * 256u + driver_byte(str_recv, 4);
    uint32_t n_humi_raw = driver_byte(str_recv, 5) * 256u + driver_byte(str_recv, 6);
    // The sign is carried as an offset of 10000, not as two's complement: raw 235 gives 23.5 and
    // raw 10235 gives -23.5. The comparison is strict, so exactly 10000 still counts as positive.
    double f_temp = n_temp_raw > 10000 ? -(static_cast<double>(n_temp_raw) - 10000) * 0.1 : n_temp_raw * 0.1;
    // Humidity has no sign rule: bytes 02 37 are 567, which gives 56.7.
    double f_humi = n_humi_raw * 0.1;
    const driver_result_item_stru_t arr_items[2] = {
        {VAL_TYPE_FLOAT, static_cast<float>(f_temp), "temp", -1},
        {VAL_TYPE_FLOAT, static_cast<float>(f_humi), "humi", -1},
    };
    return driver_result_set(&*it_sent, arr_items, 2);
}

// ---- monitoring --------------------------------------------------------------------

// Both readings, kept as floats and handed on under the read's type with
// the ids 0 (temperature) and 1 (humidity).
static const driver_sensor_value_stru_t SENSOR_VALUES[] = {
    {SENSOR_READ_CMD_ID, VAL_TYPE_FLOAT, "temp", false},
    {SENSOR_HUMI_CMD_ID, VAL_TYPE_FLOAT, "humi", false},
};
// Both values come from the one read command. Id 1 exists only for reporting the humidity and has
// no row in the command table.
const driver_sensor_stru_t TH_SENSOR = {SENSOR_READ_CMD_TYPE, SENSOR_READ_CMD_ID, SENSOR_READ_CMD_TYPE, SENSOR_VALUES,
                                        std::size(SENSOR_VALUES)};
