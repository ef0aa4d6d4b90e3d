// Scripted devices behind the simulated SDK service's ports: a device on a
// serial port (slot, connector) or a network device (bind id) answers the
// command frames that the service sends it (SOCKET_UART_SEND,
// SOCKET_NET_DEVICE_CTRL) with a report on the report channel, as a real
// device's answer reaches the service: REPORT_UART_DATA {interface, data}
// for a serial port, REPORT_DEVICE_ORDER_DATA {deviceId, data, online_state}
// for a network device.
//
// Control lines (numbers decimal or 0x hex, bytes as contiguous hex):
//   module uart=SLOT:CONN|uart=any|net=ID|net=any [req=HEX [prefix=1]] [reply=HEX] [silent=1] [delay=MS]
//   module KEY when=HEX reply=HEX      (the same as req=HEX reply=HEX)
//   module clear
// Without req= the line sets how the device answers any frame: reply
// (default: the relay module's acknowledgement FE 01 00 00 00 00 01 EF), and
// silent=1 silences the whole device, its rules too; its rules stay.
// With req= it adds a rule for frames equal to req (prefix=1: frames that
// start with req; "req= prefix=1" takes every frame) that answers with its
// reply, or with nothing when it has none or silent=1; a rule for the same
// frame and the same prefix= replaces the earlier one. A frame goes to the first of the
// device's rules that it matches, in the order given, else to the answer
// to any frame; a device named only by rules answers nothing else. A frame
// to an address without a device goes to the "any" device of its kind.
// The answer goes out delay ms after the request's own answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Runs one "module ..." line (words split at blanks): "ok" or "err ...".
std::string device_command(const std::vector<std::string> &arr_words);

typedef struct device_reply_stru_t {
    uint32_t n_report_tag;    // REPORT_UART_DATA or REPORT_DEVICE_ORDER_DATA
    std::string str_payload;  // the serialised report message
    int64_t n_delay_ms;
    std::string str_bytes;    // the device's answer as it would be on the link
} device_reply_t;

// The scripted answer to a request of that tag and message, when a device
// gives one.
bool device_reply(uint32_t n_tag, const std::string &str_request, device_reply_stru_t *p_out);

// A request that carries bytes to a serial port or a network link, or opens
// or closes a network device's connection, as the frame log names it.
typedef struct device_link_stru_t {
    std::string str_link;   // "serial 257 (1:1)", "network device 3 (192.0.2.10:4001 TCP)"
    std::string str_bytes;  // the bytes for the device
    std::string str_event;  // "opened" or "closed" for a connection, else empty
} device_link_t;

// Names the link of a request of that tag and message, when it has one. The
// network devices' addresses are taken from their connection requests.
bool device_link(uint32_t n_tag, const std::string &str_request, device_link_stru_t *p_out);

}  // namespace sim
