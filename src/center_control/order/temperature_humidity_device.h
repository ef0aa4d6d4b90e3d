// Temperature and humidity sensor driver (model 0xF00527): Modbus RTU,
// holding registers 0 (temperature) and 1 (humidity) of slave 1, both in
// tenths; temperatures above 10000 are negative (10001 is -0.1). Each poll
// feeds both readings to the rules' value store and pushes the ones that
// changed.
#pragma once

#include "order_driver.h"

// What its registry rows name: the command table (fixed frames), the state
// probe and the sensor poll of the data hook.
extern const driver_table_stru_t TH_SENSOR_COMMANDS;
extern const driver_probe_stru_t TH_SENSOR_PROBE;
extern const driver_sensor_stru_t TH_SENSOR;

// CRC-16/MODBUS of the first length bytes; its low byte travels first.
uint16_t modbus_rtu_check(const uint8_t *data, uint8_t length);
