/*
 * Stands in for the engine's device link and records what passes over it. A request enters
 * sdk_request and is recorded; if a reply rule matches, a reply is queued, and deliver_loop hands
 * it to the engine later from its own thread. Result pushes are recorded too, and tests poll for
 * them. The records, rules and queue share m_lock. A test calls order_engine_reset first, then
 * order_loops_start, and only then binds devices and sets rules, because the reset drops earlier
 * ones.
 */
#include "order_fake.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "dcs_central_ctrl.pb.h"
#include "mio_json.h"
#include "board_paths.h"
#include "test_board.h"
#include "thread_pool.h"

std::string hex_bytes(const std::string &str_hex) {
    std::string str_out;
    str_convert_data_process(&str_hex, &str_out);
    return str_out;
}

std::string bytes_hex(const std::string &str_bytes) {
    std::string str_out;
    // Room for a space, two hex digits and the terminator. The unsigned loop variable keeps byte
    // 0xFE printing as FE instead of a sign-extended value.
    char arr[4];
    for (unsigned char c : str_bytes) {
        std::snprintf(arr, sizeof(arr), "%s%02X", str_out.empty() ? "" : " ", c);
        str_out += arr;
    }
    return str_out;
}

fake_sdk_link &fake_sdk_link::get() {
    static fake_sdk_link *p_link = new fake_sdk_link();  // lives as long as the loops
    return *p_link;
}

// m_thread is declared last in the class, so the lock, the condition variable and the queue exist
// before deliver_loop starts using them. Keep it last.
fake_sdk_link::fake_sdk_link() : m_thread(&fake_sdk_link::deliver_loop, this) { m_thread.detach(); }

void fake_sdk_link::install() {
    reset();
    g_order_links.sdk_request = &fake_sdk_link::sdk_request;
    g_order_links.push = &fake_sdk_link::push;
}

void fake_sdk_link::reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.clear();
    m_pushes.clear();
    m_uart_rules.clear();
    m_net_rules.clear();
    m_reply_times.clear();
    // Replies still queued from an earlier test must not reach the next one.
    m_pending.clear();
    m_result = 0;
}

void fake_sdk_link::reply_uart(uint32_t n_slot, uint32_t n_connctor, const std::string &str_bytes, int32_t n_delay_ms) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The key packs the port into one number: slot 3, connector 1 gives 3 * 256 + 1 = 769. The
    // connector must stay below 256. A second rule for the same port replaces the first.
    m_uart_rules[n_slot << 8 | n_connctor] = {str_bytes, n_delay_ms};
}

void fake_sdk_link::reply_net(uint32_t n_device_id, const std::string &str_bytes, int32_t n_delay_ms) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_net_rules[n_device_id] = {str_bytes, n_delay_ms};
}

void fake_sdk_link::silence_uart(uint32_t n_slot, uint32_t n_connctor) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_uart_rules.erase(n_slot << 8 | n_connctor);
}

void fake_sdk_link::set_result(int32_t n_result) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_result = n_result;
}

std::vector<fake_call_stru_t> fake_sdk_link::calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

std::vector<fake_push_stru_t> fake_sdk_link::pushes() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pushes;
}

std::vector<uint64_t> fake_sdk_link::reply_times(uint32_t n_key) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Times are in hand-over order, and an unknown key gives an empty list. Serial port keys and
    // network bind ids index the same map.
    return m_reply_times[n_key];
}

// Polls every 2 ms and counts before looking at the clock, so a count of 0 succeeds at once.
// pushes() holds the lock only while copying, which leaves push free to record during the sleep.
bool fake_sdk_link::wait_pushes(uint32_t n_code, size_t n_count, std::chrono::milliseconds timeout) {
    auto st_end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t n_seen = 0;
        for (const fake_push_stru_t &st : pushes())
            n_seen += st.n_code == n_code ? 1 : 0;
        if (n_seen >= n_count)
            return true;
        if (std::chrono::steady_clock::now() > st_end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs on the engine's sender while it holds the send-list lock: it only
// records and schedules; the reply is handed over by deliver_loop.
int32_t fake_sdk_link::sdk_request(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *) {
    fake_sdk_link &self = get();
    // The message type is known only by its tag, so the bytes are parsed again below to get the
    // device key and frame. With other tags the key stays 0 and the frame empty.
    fake_call_stru_t st_call{e_tag, st_msg.SerializeAsString(), order_now_ms(), 0, ""};
    bool b_net = e_tag == SOCKET_NET_DEVICE_CTRL;
    if (e_tag == SOCKET_UART_SEND) {
        ApiUartDataPb st_uart;
        st_uart.ParseFromString(st_call.str_payload);
        st_call.n_device_id = st_uart.interface().slot() << 8 | st_uart.interface().connector();
        st_call.str_frame = st_uart.data();
    } else if (b_net) {
        ApiDeviceCtrlPb st_net;
        st_net.ParseFromString(st_call.str_payload);
        st_call.n_device_id = st_net.deviceid();
        st_call.str_frame = st_net.data();
    }
    std::lock_guard<std::mutex> lock(self.m_lock);
    self.m_calls.push_back(st_call);
    std::map<uint32_t, fake_reply_rule_stru_t> &rules = b_net ? self.m_net_rules : self.m_uart_rules;
    auto it = rules.find(st_call.n_device_id);
    // A negative result means the request was refused, so no reply is scheduled even if a rule
    // exists.
    if (self.m_result >= 0 && it != rules.end()) {
        self.m_pending.push_back({st_call.n_ms + static_cast<uint64_t>(it->second.n_delay_ms), b_net,
                                  st_call.n_device_id, it->second.str_bytes});
        self.m_wake.notify_all();
    }
    return self.m_result;
}

int fake_sdk_link::push(const char *p_text, uint32_t n_len, uint32_t n_code) {
    fake_sdk_link &self = get();
    std::lock_guard<std::mutex> lock(self.m_lock);
    self.m_pushes.push_back({n_code, std::string(p_text, n_len)});
    return 0;
}

void fake_sdk_link::deliver_loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // The earliest due reply first.
        auto it_next = m_pending.begin();
        // The strict comparison keeps the reply queued first when two are due in the same
        // millisecond.
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->n_due_ms < it_next->n_due_ms)
                it_next = it;
        uint64_t n_now = order_now_ms();
        if (it_next->n_due_ms > n_now) {
            // A new request wakes this wait early, and the search starts again in case its reply
            // is due sooner.
            m_wake.wait_for(lock, std::chrono::milliseconds(it_next->n_due_ms - n_now));
            continue;
        }
        pending_stru_t st = *it_next;
        m_pending.erase(it_next);
        // Stamped before the hand-over, so a command that this reply releases cannot carry an
        // earlier send time.
        m_reply_times[st.n_key].push_back(order_now_ms());
        // sdk_request takes m_lock while the engine holds its send-list lock. Calling into the
        // engine with m_lock held could deadlock if the receive path needs that lock.
        lock.unlock();
        if (st.b_net)
            order_net_data_received(st.n_key, st.str_bytes);
        else
            order_uart_data_received(st.n_key >> 8, st.n_key & 0xFF, st.str_bytes);
        lock.lock();
    }
}

void fake_bind(const fake_bind_stru_t &st) {
    device_bind_data_stru_t st_bind;
    st_bind.str_vi_device_id = st.str_id;
    st_bind.n_device_id = st.n_bind_id;
    st_bind.n_device_model_id = st.n_model;
    st_bind.e_type = st.e_type;
    st_bind.n_slot = st.n_slot;
    st_bind.n_connctor = st.n_connctor;
    st_bind.b_is_ack = st.b_ack;
    st_bind.b_online_state = st.b_online;
    st_bind.n_frist_report_flag = 1;
    st_bind.p_device_state = order_device_state_cell_new(DEVICE_ONLINE);
    order_bind_list_append(st_bind);
    // The monitor list gets the same record, with the same state cell pointer as the bind list.
    if (st.b_monitored)
        order_monitor_list_append(st_bind);
}

void order_engine_reset() {
    {
        std::lock_guard<std::mutex> recv_lock(g_recv_pack_operation_lock);
        std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
        for (send_pack_data_stru_t &st : send_pack_list) {
            // Clearing the list does not free these JSON trees, so they are deleted first.
            mio_json_delete(st.p_param);
            mio_json_delete(st.p_result_data);
        }
        send_pack_list.clear();
        recv_pack_list.clear();
    }
    {
        std::lock_guard<std::mutex> list_lock(g_device_operation_lock);
        // Erasing yields the next position, so the loop header has no increment.
        for (device_bind_iter_t it = device_bind_list.begin(); it != device_bind_list.end();)
            it = order_bind_list_erase(it);
    }
    {
        std::lock_guard<std::mutex> list_lock(g_device_monitor_lock);
        for (device_bind_iter_t it = device_monitor_list.begin(); it != device_monitor_list.end();)
            it = order_monitor_list_erase(it);
    }
    // Done last, so pushes recorded while the lists were being emptied are dropped as well.
    fake_sdk_link::get().install();
}

namespace {

// The engine's loops run on until the process exits, when the bound-device
// lists are destroyed under them: they are emptied (under their locks)
// once every test has run.
class engine_environment : public ::testing::Environment {
public:
    void TearDown() override { order_engine_reset(); }
};
// The variable exists only so that registration happens during static initialisation, before the
// tests run. The test framework owns and deletes the object.
const ::testing::Environment *const g_engine_environment =
    ::testing::AddGlobalTestEnvironment(new engine_environment());

}  // namespace

std::string order_loops_start() {
    static std::once_flag s_once;
    static std::string s_root;
    std::call_once(s_once, [] {
        s_root = use_fresh_board_root();
        std::filesystem::create_directories(s_root + BP_DEFAULT_DIR "order_config_file");
        // The file must be in place before pack_match_init, since a test expects start-up to have
        // copied it.
        write_file(s_root + BP_DEFAULT_DIR "order_config_file/probe.json", "{}");
        Threadpool::get_instance().start(16);
        pack_match_init();
    });
    return s_root;
}

// The caller owns the returned array and must delete it; the items are freed with it.
cJSON *params_of(const std::vector<double> &arr_values) {
    cJSON *p_list = mio_json_createarray();
    for (double f_value : arr_values) {
        cJSON *p_item = mio_json_createobject();
        mio_json_additemtoobject(p_item, "valType", mio_json_createnumber(5));
        mio_json_additemtoobject(p_item, "val", mio_json_createnumber(f_value));
        mio_json_additemtoarray(p_list, p_item);
    }
    return p_list;
}

