// The one runner of the driver case tables and the driver benches: an
// order sent through the engine with the scripted SDK link (the device bound
// through the registry row of its model), what went out, the result list and
// state the caller got back, and an answer fed straight through a model's
// unpack hook. The tables hold data; a TEST_P maps its row onto these calls.
// The benches include it with DRIVER_CASE_NO_GTEST defined: the send and the
// feed without the gtest checks.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef DRIVER_CASE_NO_GTEST
#include <gtest/gtest.h>
#endif

#include "mio_json.h"
#include "order_fake.h"

namespace driver_cases {

constexpr const char *WAITS = "";  // no result: the command waits until its time-out

// The compact text of a JSON value, "" for none.
inline std::string json_text(const cJSON *p_json) {
    if (p_json == nullptr)
        return "";
    char *p_text = mio_json_printunformatted(p_json);
    std::string str_text = p_text != nullptr ? p_text : "";
    free(p_text);
    return str_text;
}

inline size_t queued() {
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    return send_pack_list.size();
}

// Until the sender has sent and the matcher dropped what was queued (at
// most 10 s: a loaded machine can hold the loops back for a while).
inline void drain() {
    for (int n_i = 0; n_i < 5000 && queued() != 0; ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The result pushes (0xF0604) recorded so far.
inline std::vector<fake_push_stru_t> result_pushes() {
    std::vector<fake_push_stru_t> arr;
    for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
        if (st.n_code == ORDER_RESULT_PUSH_CODE)
            arr.push_back(st);
    return arr;
}

struct case_order_stru_t {
    const char *p_device;
    uint32_t n_cmd_type, n_cmd_id;
    uint8_t n_sync_flag;
    uint64_t n_timeout_ms;
    uint32_t n_order_id = 0;
    const char *p_seq_id = "";
};

// What the caller of order_send_data got back.
struct case_outcome_stru_t {
    int32_t n_ret = 0;
    std::string str_result;  // the result list, compact, "" for none
    pack_match_result_type_e e_result = PACK_MATCH_WAIT;
    bool b_param_left = false;  // the caller's record still holds a parameter list
    bool b_frame_built = false; // the caller's record holds frame bytes
    size_t n_queued = 0;        // commands queued right after the send
};

// One order with a parameter list (not taken over); the caller's result list is freed.
inline case_outcome_stru_t case_send(const case_order_stru_t &st_order, cJSON *p_params) {
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = st_order.p_device;
    st_pack.n_cmd_type = st_order.n_cmd_type;
    st_pack.n_cmd_id = st_order.n_cmd_id;
    st_pack.n_sync_flag = st_order.n_sync_flag;
    st_pack.n_timeout_ms = st_order.n_timeout_ms;
    st_pack.n_order_id = st_order.n_order_id;
    st_pack.str_seqId = st_order.p_seq_id;
    case_outcome_stru_t st_out;
    st_out.n_ret = order_send_data(&st_pack, p_params);
    st_out.n_queued = queued();
    st_out.str_result = json_text(st_pack.p_result_data);
    mio_json_delete(st_pack.p_result_data);
    st_out.e_result = st_pack.e_result;
    st_out.b_param_left = st_pack.p_param != nullptr;
    st_out.b_frame_built = st_pack.n_pack_len != 0 || !st_pack.str_data_buf.empty();
    return st_out;
}

// The same with the list as JSON text (a case's text that does not parse fails it).
inline case_outcome_stru_t case_send(const case_order_stru_t &st_order, const char *p_params) {
    cJSON *p_json = mio_json_parse(p_params);
#ifndef DRIVER_CASE_NO_GTEST
    if (p_json == nullptr)
        ADD_FAILURE() << "the case's parameter list does not parse: " << p_params;
#endif
    case_outcome_stru_t st_out = case_send(st_order, p_json);
    mio_json_delete(p_json);
    return st_out;
}

// A synchronous command to the bound device "dev" as the case tables send
// it: a short time-out where the case waits for it, a long one otherwise.
inline case_order_stru_t case_sync_order(const char *p_device, uint32_t n_type, uint32_t n_id, bool b_waits,
                                         uint64_t n_wait_ms) {
    return {p_device, n_type, n_id, 1, b_waits ? n_wait_ms : 2000};
}

// One answer handed to a model's unpack hook for the first sent copy of
// the list; the copy keeps the hook's result list and state. The hook's return.
inline int32_t case_feed(unpack_process_func_t p_unpack, std::list<send_pack_data_stru_t> *p_sent,
                         const std::string &str_reply) {
    std::list<unpack_func_process_stru_t> arr_recv(1);
    arr_recv.front().str_data_buf = str_reply;
    arr_recv.front().n_pack_len = static_cast<uint32_t>(str_reply.size());
    return p_unpack(p_sent->begin(), arr_recv.begin());
}

// The list a fed copy kept, compact; the copy's list is freed.
inline std::string case_take_result(send_pack_data_stru_t *p_sent) {
    std::string str = json_text(p_sent->p_result_data);
    mio_json_delete(p_sent->p_result_data);
    p_sent->p_result_data = nullptr;
    return str;
}

#ifndef DRIVER_CASE_NO_GTEST

// The engine running with nothing else going out: the state loop probes no
// device meanwhile (its probes would share the port with the case's command)
// and none is left bound for it afterwards.
template <class ROW>
class DriverCaseTest : public ::testing::TestWithParam<ROW> {
protected:
    void SetUp() override {
        order_engine_reset();
        order_loops_start();
        g_n_device_operation_flag = 1;
    }
    void TearDown() override {
        order_engine_reset();
        g_n_device_operation_flag = 0;
    }
};

enum frame_form_e { FRAME_HEX, FRAME_TEXT };

// Exactly the one frame went out ("" : nothing did), compared as hex or as text.
inline void expect_sent(const std::string &str_frame, frame_form_e e_form = FRAME_HEX) {
    std::vector<fake_call_stru_t> arr_calls = fake_sdk_link::get().calls();
    if (str_frame.empty()) {
        EXPECT_TRUE(arr_calls.empty()) << "nothing may go out";
        return;
    }
    ASSERT_EQ(arr_calls.size(), 1u);
    EXPECT_EQ(e_form == FRAME_HEX ? bytes_hex(arr_calls[0].str_frame) : arr_calls[0].str_frame, str_frame);
}

// A refused command is neither queued nor left in the caller's record.
inline void expect_not_queued(const case_outcome_stru_t &st_out) {
    EXPECT_EQ(st_out.n_queued, 0u) << "a refused command is not queued";
}

// The name of a row, for the instantiations and the failure messages.
template <class ROW>
std::string case_name(const ::testing::TestParamInfo<ROW> &info) {
    return info.param.p_name;
}

#endif

}  // namespace driver_cases
