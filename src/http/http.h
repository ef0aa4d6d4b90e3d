// The web servers (REST + WebSocket on one port, WebSocket-only report push
// on another) and the report push to their clients.
#pragma once

#include <cstdint>

// Starts both servers on their own threads; 0, or negative on failure.
int web_server_init();
// Pushes a JSON report to the WebSocket clients under its 32-bit code.
int32_t web_socket_send(const char *p_data, uint32_t n_length, uint32_t n_code);
