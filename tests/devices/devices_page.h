// The device reference page as the tests read it: its family sections, the
// model and command tables of each block (a "##" or "###" section), the
// worked requests ("```http" blocks) and the frame each family's order puts
// on the link ("Frame on the link: `hex`", or "Text on the link: `text`" for
// the text protocols; "Request to the player: `METHOD PATH BODY`" for a
// device reached over HTTPS), and the serial ports it names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

typedef std::pair<uint32_t, uint32_t> page_command_t;  // cmdType, cmdId

// One model row: the hex id, the decimal id as written.
typedef struct page_model_stru_t {
    uint32_t n_hex = 0;
    uint32_t n_decimal = 0;
    std::string str_line;
} page_model_t;

// The tables under one heading.
typedef struct page_block_stru_t {
    std::string str_heading;
    std::vector<page_model_t> arr_models;
    std::vector<page_command_t> arr_commands;  // in order, repeats kept
    bool b_command_table = false;
} page_block_t;

// One request of a worked example: "POST /olvan/v1/<path>" and its body.
typedef struct page_request_stru_t {
    std::string str_method;
    std::string str_path;  // below "/olvan/v1/"
    std::string str_body;
} page_request_t;

typedef struct page_family_stru_t {
    std::string str_name;
    std::string str_slug;  // letters and digits of the name, for test names
    std::vector<page_request_t> arr_requests;
    std::string str_frame;  // lower-case hex without blanks (as node_hex writes), or ""
    // A family whose commands go to the device over HTTPS: the request it
    // makes ("Request to the player: `METHOD PATH BODY`").
    page_request_t st_player_request;
    size_t n_models = 0;    // model rows in its blocks
    // Its prose says "Probed" or "Monitored" (or "Probed and monitored").
    bool b_probed = false;
    bool b_monitored = false;
} page_family_t;

// A serial port the page names: an "InterfaceId" of a request or binding,
// "serial port S:C" or "N for slot S, connector C" in its prose.
typedef struct page_port_stru_t {
    uint32_t n_port = 0;  // slot * 256 + connector
    std::string str_line;
} page_port_t;

typedef struct page_stru_t {
    std::vector<page_block_t> arr_blocks;
    std::vector<page_family_t> arr_families;
    std::vector<uint32_t> arr_request_models;  // every "devModelid" number of the page
    std::vector<page_port_t> arr_serial_ports;  // in page order, repeats kept
    std::vector<std::string> arr_faults;       // lines the reader could not take
    // The time-out the prose asks of the probed and monitored families'
    // commands: its first `"timeout":N` outside a request; 0 without one.
    uint32_t n_rule_timeout_ms = 0;
} page_t;

page_t page_read(const std::string &str_path);
