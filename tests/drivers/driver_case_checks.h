// What the driver case tests look at in the engine with its scripted SDK
// link: the send list, and the result pushes (0xF0604) recorded so far.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "order_fake.h"

inline size_t queued() {
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    return send_pack_list.size();
}

// Until the sender has sent and the matcher dropped what was queued.
inline void drain() {
    for (int n_i = 0; n_i < 500 && queued() != 0; ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

inline std::vector<fake_push_stru_t> result_pushes() {
    std::vector<fake_push_stru_t> arr;
    for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
        if (st.n_code == ORDER_RESULT_PUSH_CODE)
            arr.push_back(st);
    return arr;
}
