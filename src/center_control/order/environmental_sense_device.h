// Environmental sensor driver (model 0xF004FE): a Modbus RTU slave at
// address 1 whose eleven holding registers hold ten room values. The
// address query probes it; the data monitor reads all values on every
// pass, hands each to the rules' value store (type 0, ids 0 to 9) and
// pushes the changed ones.
#pragma once

#include "order_driver.h"

// One set of readings, in the order of the value index (ids 0 to 9).
typedef struct environmental_sensor_data_stru_t {
    uint16_t n_data_co2;
    uint16_t n_data_tvoc;
    uint16_t n_data_ch20;
    uint16_t n_data_pm2_5;
    float n_data_humi;
    float n_data_temp;
    uint16_t n_data_pm10;
    uint16_t n_data_pm01;
    uint16_t n_data_lux;
    uint16_t n_data_db;
} environmental_sensor_data_t;

// What its registry rows name: the command table (fixed frames), the state
// probe and the sensor poll of the data hook.
extern const driver_table_stru_t ENV_SENSOR_COMMANDS;
extern const driver_probe_stru_t ENV_SENSOR_PROBE;
extern const driver_sensor_stru_t ENV_SENSOR;

// CRC-16/MODBUS over the first n_count bytes; its low byte goes first on the wire.
uint16_t CRC16_Check(const uint8_t *p_data, uint8_t n_count);
