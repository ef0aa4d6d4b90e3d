// A scripted stand-in for the device-SDK link and a recorder of report
// pushes, put in the order engine's links, plus helpers that bind devices
// and run the engine's loops. The fake records every request with its
// serialised message; a device's reply (a rule per serial port or bind id)
// is handed to the engine's receive door by a thread of its own, as the
// link's report thread would, at once or after a delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "order.h"
#include "test_board.h"

std::string hex_bytes(const std::string &str_hex);  // "B2 01" -> bytes
std::string bytes_hex(const std::string &str_bytes);  // bytes -> "B2 01"

struct fake_call_stru_t {
    Socket_Tag e_tag;
    std::string str_payload;  // the serialised message
    uint64_t n_ms;            // monotonic milliseconds
    uint32_t n_device_id;     // bind id (network) or slot << 8 | connector (serial)
    std::string str_frame;    // the command bytes in the message
};

struct fake_push_stru_t {
    uint32_t n_code;
    std::string str_text;
};

struct fake_reply_rule_stru_t {
    std::string str_bytes;    // what the device answers
    int32_t n_delay_ms = 0;   // after the request
};

class fake_sdk_link {
public:
    static fake_sdk_link &get();
    // Puts the fake into the engine's links and clears its records.
    void install();
    void reset();

    // Replies of the device on a serial port / of a network device; no rule: silent.
    void reply_uart(uint32_t n_slot, uint32_t n_connctor, const std::string &str_bytes, int32_t n_delay_ms = 0);
    void reply_net(uint32_t n_device_id, const std::string &str_bytes, int32_t n_delay_ms = 0);
    // The device on that serial port stops answering.
    void silence_uart(uint32_t n_slot, uint32_t n_connctor);
    // Result of every request from now on (0: accepted).
    void set_result(int32_t n_result);

    std::vector<fake_call_stru_t> calls();
    std::vector<fake_push_stru_t> pushes();
    // Waits until n pushes of the code have been recorded.
    bool wait_pushes(uint32_t n_code, size_t n_count, std::chrono::milliseconds timeout);
    // Time the last reply to that key was handed over (0: none yet).
    std::vector<uint64_t> reply_times(uint32_t n_key);

    static int32_t sdk_request(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *p_answer);
    static int push(const char *p_text, uint32_t n_len, uint32_t n_code);

private:
    fake_sdk_link();
    void deliver_loop();

    struct pending_stru_t {
        uint64_t n_due_ms;
        bool b_net;
        uint32_t n_key;
        std::string str_bytes;
    };
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<fake_call_stru_t> m_calls;
    std::vector<fake_push_stru_t> m_pushes;
    std::map<uint32_t, fake_reply_rule_stru_t> m_uart_rules;
    std::map<uint32_t, fake_reply_rule_stru_t> m_net_rules;
    std::map<uint32_t, std::vector<uint64_t>> m_reply_times;
    std::deque<pending_stru_t> m_pending;
    int32_t m_result = 0;
    std::thread m_thread;
};

// Binds a device straight into the engine's lists (what binding does for the
// pipeline): online, channel free, a new state cell.
struct fake_bind_stru_t {
    std::string str_id;
    int32_t n_bind_id;
    uint32_t n_model;
    order_pack_type_e e_type = PACK_UART_485;
    uint32_t n_slot = 0;
    uint32_t n_connctor = 0;
    bool b_ack = true;
    bool b_monitored = false;
    bool b_online = true;
};
void fake_bind(const fake_bind_stru_t &st_bind);
// Empties the engine's lists and the fake (between tests of one process).
void order_engine_reset();
// Starts the engine once per process (pack_match_init, in a scratch board
// tree holding one factory order configuration file); the tree's root.
std::string order_loops_start();

// Parameter list [{"valType":5,"val":v}, ...].
cJSON *params_of(const std::vector<double> &arr_values);
