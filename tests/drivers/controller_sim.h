// A scripted display controller for the in-process tests and the benchmark:
// it takes the engine's serial sends in place of the SDK link and answers
// each request frame by its rule (a read by its register, or any frame
// with given bytes), handing the answer to the engine's receive door on a
// thread of its own as the link's report thread would; a frame without a
// rule gets no answer. Install it after order_engine_reset (which puts the
// scripted SDK link back); pushes stay with that link.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "order.h"

class controller_sim {
  public:
    static controller_sim &get();
    // Takes the engine's sends and forgets every rule.
    void install();
    // The controller answers that read (hex as bytes_hex writes it) with one
    // data byte, or two for the device information.
    void answer(const char *p_request_hex, uint8_t n_value, uint8_t n_second = 0, bool b_two = false);
    // Any frame equal to the request is answered with these bytes.
    void reply(const std::string &str_request_hex, const std::string &str_bytes);
    void silence(const char *p_request_hex);
    // Frames received since install.
    size_t frames();

  private:
    controller_sim();
    static int32_t sdk_request(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *p_answer);
    void deliver_loop();

    struct pending_stru_t {
        uint32_t n_slot, n_connector;
        std::string str_bytes;
    };
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, std::string> m_rules;
    std::vector<std::string> m_frames;
    std::deque<pending_stru_t> m_pending;
    std::thread m_thread;
};
