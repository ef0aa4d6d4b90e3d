/*
 * Plays the controller's side of the serial line. Each UART send of the engine is turned into hex
 * text, recorded and looked up in a rule map; a match queues the scripted bytes with the request's
 * slot and connector. A detached thread takes them off in order and feeds them to the engine's
 * receive function. One mutex guards rules, frames and queue, and install() empties all three.
 */
#include "controller_sim.h"

#include "controller_frames.h"
#include "dcs_central_ctrl.pb.h"
#include "order.h"
#include "order_fake.h"

controller_sim &controller_sim::get() {
    static controller_sim *p_sim = new controller_sim();  // lives as long as the engine's loops
    return *p_sim;
}

// The thread may start in the initialiser list because m_thread is declared last, after the lock
// and containers it uses.
controller_sim::controller_sim() : m_thread(&controller_sim::deliver_loop, this) { m_thread.detach(); }

void controller_sim::install() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules.clear();
    m_frames.clear();
    m_pending.clear();
    g_order_links.sdk_request = &controller_sim::sdk_request;
}

void controller_sim::answer(const char *p_request_hex, uint8_t n_value, uint8_t n_second, bool b_two) {
    std::string str_data(1, static_cast<char>(n_value));
    if (b_two)
        str_data.push_back(static_cast<char>(n_second));
    reply(p_request_hex, ctl_frames::answer_to(p_request_hex, str_data));
}

void controller_sim::reply(const std::string &str_request_hex, const std::string &str_bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules[str_request_hex] = str_bytes;
}

void controller_sim::silence(const char *p_request_hex) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules.erase(p_request_hex);
}

size_t controller_sim::frames() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames.size();
}

// On the engine's sender, under its send-list lock: records and schedules only.
int32_t controller_sim::sdk_request(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *) {
    controller_sim &self = get();
    ApiUartDataPb st_uart;
    if (e_tag != SOCKET_UART_SEND || !st_uart.ParseFromString(st_msg.SerializeAsString()))
        return 0;
    std::lock_guard<std::mutex> lock(self.m_lock);
    std::string str_hex = bytes_hex(st_uart.data());
    // Recorded before the rule lookup, so a silenced request still counts in frames().
    self.m_frames.push_back(str_hex);
    auto it = self.m_rules.find(str_hex);
    if (it != self.m_rules.end()) {
        self.m_pending.push_back({st_uart.interface().slot(), st_uart.interface().connector(), it->second});
        self.m_wake.notify_all();
    }
    return 0;
}

void controller_sim::deliver_loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_pending.empty(); });
        pending_stru_t st = m_pending.front();
        m_pending.pop_front();
        // sdk_request waits for this lock while holding the send-list lock, so keeping it during
        // the call could deadlock if the receive path needs that list.
        lock.unlock();
        order_uart_data_received(st.n_slot, st.n_connector, st.str_bytes);
        lock.lock();
    }
}
