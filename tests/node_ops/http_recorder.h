// A loopback HTTP server for the HTTP sender's tests: it records every
// request it receives (head and body as sent) and answers 200, or never
// answers (to run a client out of time).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class http_recorder {
  public:
    explicit http_recorder(bool b_answer = true);
    ~http_recorder();
    http_recorder(const http_recorder &) = delete;
    http_recorder &operator=(const http_recorder &) = delete;

    uint16_t port() const { return n_port; }
    std::vector<std::string> requests() const;

  private:
    void serve();

    bool b_answer;
    int n_listen_fd = -1;
    uint16_t n_port = 0;
    std::atomic<bool> b_stop{false};
    mutable std::mutex st_lock;
    std::vector<std::string> arr_requests;
    std::vector<int> arr_held;  // connections left unanswered
    std::thread st_thread;
};
