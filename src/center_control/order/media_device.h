// Media player drivers: the binary protocol (frames CC 55 CC 55 ..., a default
// set of nine commands and the MD0 set of five) and the HTTPS REST interface
// on port 16674, whose send hook makes the request itself and pushes the result.
#pragma once

#include <string>

#include "order_driver.h"

// Binary protocol: the send hook of both sets and their command tables
// (their replies read with the pause after them, which paces the player).
int32_t pack_send_data_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
extern const driver_table_stru_t MEDIA_COMMANDS;
extern const driver_table_stru_t MEDIA_MD0_COMMANDS;

// HTTPS interface: the send hook makes the request on the caller's thread and
// pushes the result (0xF0604) itself; nothing is queued with the engine.
int32_t pack_send_data_media_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
extern const driver_table_stru_t MEDIA_HTTP_COMMANDS;
// One exchange: method, URL, body and the Host header's value. 0 when the
// player accepted the order, else -1.
int32_t http_send_data(std::string str_url, std::string str_send_data, std::string str_http_type,
                       std::string str_host);
// The "X-Client" value (the current time in milliseconds and "/4", encrypted
// with the players' public key, Base64) into *p_arg; left unchanged when the
// key cannot be loaded. Always 0.
int32_t get_httpe_Client(std::string *p_arg);
// The address as a URL host: an IPv4 literal, a bracketed IPv6 literal or a
// host name; false for anything else.
bool media_http_host(const std::string &str_ip, std::string *p_host);
