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

// Monitor block: the values of the previous pass and of the latest read.
typedef struct environmental_sensor_monitor_info_stru_t {
    environmental_sensor_data_t st_old_data;
    environmental_sensor_data_t st_new_data;
} environmental_sensor_monitor_data_t;

// Registry hooks.
int32_t pack_send_data_func_environmental_sensor(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
int32_t get_data_process_func_environmental_sensor(send_pack_data_stru_t *p_pack, cJSON *p_params);
int32_t unpack_process_func_environmental_sensor(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
int32_t device_state_monitor_process_func_environmental_sensor(device_bind_iter_t it_bind, uint32_t n_row);
int32_t device_monitor_process_func_environmental_sensor(device_bind_iter_t it_bind, uint32_t n_flag);
// The push step of a pass: change detection, the latest values, the report.
int32_t monitor_data_process_environmental_sensor_function_default(device_bind_iter_t it_bind);

// CRC-16/MODBUS over the first n_count bytes; its low byte goes first on the wire.
uint16_t CRC16_Check(const uint8_t *p_data, uint8_t n_count);
