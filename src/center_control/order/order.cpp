// The order engine's send and receive pipeline: queueing, the sender that
// hands packets to the device-SDK service, the matcher that pairs replies
// with their commands, time-outs, synchronous hand-over and result pushes.
#include "order.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "http.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "loop_wake.h"
#include "service_thread.h"
#include "unix.h"

#define TAG "DEVICE"

std::list<send_pack_data_stru_t> send_pack_list;
std::list<unpack_func_process_stru_t> recv_pack_list;
std::list<device_bind_data_stru_t> device_bind_list;
loop_wake_stru_t &g_bind_wake = loop_wake_new();
std::list<device_bind_data_stru_t> device_monitor_list;

std::mutex g_send_pack_operation_lock;
std::mutex g_recv_pack_operation_lock;
std::mutex g_device_operation_lock;
std::mutex g_device_monitor_lock;
std::mutex g_device_monitor_operation_lock;
std::mutex g_virtual_recv_pack_operation_lock;
std::mutex g_virtual_send_pack_operation_lock;
std::mutex g_device_virtual_lock;
std::mutex g_device_virtual_state_lock;
std::mutex g_splice_init_monitor_lock;
std::mutex g_pack_id_lock;
std::mutex g_device_record_lock;
std::mutex g_conditional_variable_list_operation_lock;
std::mutex g_conditional_trigger_list_lock;
std::mutex g_conditional_event_list_lock;
std::mutex g_trigger_list_lock;
std::mutex g_trigger_peripheral_list_map_lock;
std::mutex g_trigger_peripheral_list_lock;
std::mutex g_trigger_list_button_lock;
std::mutex g_button_event_list_lock;

uint32_t g_pack_id = 0;
std::atomic<uint8_t> g_n_device_operation_flag{0};
std::atomic<uint32_t> g_order_id{0};
const uint32_t arr_match_tigger_device[2] = {0xF0052B, 0xF0052C};

namespace {

// The sender sleeps until a packet is queued, a channel is freed or a port
// rest ends; the matcher until data is received, a hand-over is done or the
// earliest asynchronous time-out is due.
loop_wake_stru_t &g_send_wake = loop_wake_new();
loop_wake_stru_t &g_match_wake = loop_wake_new();

// A received packet left for a second look is looked at again this soon.
constexpr uint64_t RECV_SECOND_LOOK_MS = 1;

int push_default(const char *p_text, uint32_t n_len, uint32_t n_code) { return web_socket_send(p_text, n_len, n_code); }

// Releases a tree and hands freed heap back to the system.
void json_release(cJSON **pp_json) {
    if (*pp_json != nullptr) {
        mio_json_delete(*pp_json);
        *pp_json = nullptr;
        mio_json_release_heap();
    }
}

const match_pack_process_stru_t *unpack_row(uint32_t n_device_id, uint32_t n_model_id) {
    const match_pack_process_stru_t *p_row = order_registry_find(n_model_id);
    if (p_row != nullptr && p_row->unpack_process_func != nullptr)
        return p_row;
    if (p_row != nullptr)
        LOG_ERROR(TAG, "function is null deviceId:%u device_model_id:%u", n_device_id, n_model_id);
    LOG_ERROR(TAG, "no find function deviceId:%u device_model_id:%u", n_device_id, n_model_id);
    return nullptr;
}

bool is_trigger_model(uint32_t n_model_id) {
    for (uint32_t n_id : arr_match_tigger_device)
        if (n_id == n_model_id)
            return true;
    return false;
}

// Signalled under g_send_pack_operation_lock whenever a packet gives up its
// channel: the state probes wait on it for a holding command to end. Never
// destroyed: a detached probe may still wait on it while the process exits.
std::condition_variable &g_channel_released = *new std::condition_variable();

// The link cell of the command's binding: the one it was built for, else
// the binding of its identifier, found once. Null when none is bound.
device_link_stru_t *pack_link(send_pack_data_stru_t &st_pack) {
    if (!st_pack.p_link) {
        std::lock_guard<std::mutex> lock(g_device_record_lock);
        for (const device_bind_data_stru_t &st_bind : device_bind_list) {
            if (st_bind.str_vi_device_id == st_pack.str_vi_device_id) {
                st_pack.p_link = st_bind.p_link;
                break;
            }
        }
    }
    return st_pack.p_link && st_pack.p_link->b_bound ? st_pack.p_link.get() : nullptr;
}

// Frees what the packet holds (its device's channel, and its serial port),
// once. The caller holds g_send_pack_operation_lock.
void channel_free(send_pack_data_stru_t &st_pack) {
    if (st_pack.b_holds_channel) {
        LOG_DEBUG(TAG, "communication channel state update");
        st_pack.b_holds_channel = false;
        device_link_stru_t *p_link = pack_link(st_pack);
        if (p_link != nullptr)
            p_link->b_channel_free = true;
        g_channel_released.notify_all();
    }
    // The port may be free for a command of another device.
    loop_wake_note(g_send_wake);
}

bool same_serial_port(const send_pack_data_stru_t &st_pack, uint32_t n_slot, uint32_t n_connctor) {
    return order_pack_is_uart(st_pack.e_type) && st_pack.n_slot == n_slot && st_pack.n_connctor == n_connctor;
}

// The command that holds the serial port (one at a time, whatever its
// device), or the end of the list. The caller holds g_send_pack_operation_lock.
send_pack_iter_t port_holder(uint32_t n_slot, uint32_t n_connctor) {
    send_pack_iter_t it = send_pack_list.begin();
    while (it != send_pack_list.end() && !(it->b_holds_channel && same_serial_port(*it, n_slot, n_connctor)))
        ++it;
    return it;
}

// Ports resting after a synchronous reply whose driver asks for a pause:
// nothing more goes out on them before n_until_ms. Under g_send_pack_operation_lock.
typedef struct port_rest_stru_t {
    std::string str_port;
    uint64_t n_until_ms;
} port_rest_t;
std::vector<port_rest_stru_t> g_port_rests;

void port_rest_start(const send_pack_data_stru_t &st_pack, uint64_t n_until_ms) {
    std::string str_port = order_port_key(st_pack.e_type, st_pack.n_slot, st_pack.n_connctor, st_pack.str_ip_info,
                                          st_pack.str_port_info);
    for (port_rest_stru_t &st_rest : g_port_rests) {
        if (st_rest.str_port == str_port) {
            st_rest.n_until_ms = std::max(st_rest.n_until_ms, n_until_ms);
            return;
        }
    }
    g_port_rests.push_back({str_port, n_until_ms});
}

// Whether the packet's port rests at n_now; ended rests are dropped.
bool port_resting(const send_pack_data_stru_t &st_pack, uint64_t n_now) {
    if (g_port_rests.empty())
        return false;
    std::string str_port = order_port_key(st_pack.e_type, st_pack.n_slot, st_pack.n_connctor, st_pack.str_ip_info,
                                          st_pack.str_port_info);
    bool b_resting = false;
    for (std::vector<port_rest_stru_t>::iterator it = g_port_rests.begin(); it != g_port_rests.end();) {
        if (it->n_until_ms <= n_now) {
            it = g_port_rests.erase(it);
            continue;
        }
        b_resting = b_resting || it->str_port == str_port;
        ++it;
    }
    return b_resting;
}

// An asynchronous command still queued that awaits its device's judged reply.
bool pack_queued_awaiting_reply(const send_pack_data_stru_t &st_pack) {
    return !st_pack.b_send_state && st_pack.n_sync_flag == 0 && st_pack.n_ack_state == 1 &&
           st_pack.n_order_ack_state != 0;
}

// Such a command whose deadline (queue time plus its time-out) passed before
// it went out: it is not sent any more, only ended as timed out. Synchronous
// commands are dropped by their waiter; commands that await no reply go out
// as ever.
bool pack_late_unsent(const send_pack_data_stru_t &st_pack, uint64_t n_now) {
    return pack_queued_awaiting_reply(st_pack) && n_now > st_pack.n_pack_enqueue_time + st_pack.n_timeout_ms;
}

// Tells the waiter of a hand-over (if any) how it went.
void hand_over_note(const std::shared_ptr<pack_wait_stru_t> &p_hand_over, int32_t n_ret) {
    if (!p_hand_over)
        return;
    std::lock_guard<std::mutex> lock(p_hand_over->st_wait_lock);
    p_hand_over->n_hand_over_ret = n_ret;
    p_hand_over->b_done = true;
    p_hand_over->st_wait_signal.notify_all();
}

// Ends a sent packet once: frees its device's channel (when it held it) and
// wakes its waiter, or pushes its result and removes it. The caller holds
// g_send_pack_operation_lock. Returns the next position.
send_pack_iter_t pack_complete(send_pack_iter_t it_pack) {
    it_pack->b_completed = true;
    if (it_pack->n_ack_state == 1)
        channel_free(*it_pack);
    else
        loop_wake_note(g_send_wake);
    if (it_pack->n_sync_flag == 1 && it_pack->n_ack_state == 1 && it_pack->st_wait) {
        std::lock_guard<std::mutex> lock(it_pack->st_wait->st_wait_lock);
        it_pack->st_wait->b_done = true;
        it_pack->st_wait->st_wait_signal.notify_all();
        return std::next(it_pack);
    }
    pack_result_report_process(it_pack);
    return send_pack_list.erase(it_pack);
}

// Per device, the request frames whose last reply its driver declined (at
// most DECLINED_FRAMES_MAX of them): the turns are written once at INFO,
// when the first is declined and when the last of them is answered as the
// driver expects; the frames themselves at DEBUG. Under
// g_send_pack_operation_lock.
constexpr size_t DECLINED_FRAMES_MAX = 64;
std::map<uint32_t, std::set<std::string>> g_declined_frames;

void reply_fit_note(const send_pack_data_stru_t &st_pack, bool b_fits) {
    auto it = g_declined_frames.find(st_pack.n_device_id);
    if (b_fits) {
        if (it == g_declined_frames.end() || it->second.erase(st_pack.str_data_buf) == 0 || !it->second.empty())
            return;
        g_declined_frames.erase(it);
        LOG_INFO(TAG, "device %s: its replies fit its driver again", st_pack.str_vi_device_id.c_str());
        return;
    }
    std::set<std::string> &set_frames = g_declined_frames[st_pack.n_device_id];
    bool b_first = set_frames.empty();
    if (set_frames.size() < DECLINED_FRAMES_MAX)
        set_frames.insert(st_pack.str_data_buf);
    if (b_first)
        LOG_INFO(TAG, "device %s: its replies do not fit its driver (command %u/%u)", st_pack.str_vi_device_id.c_str(),
                 st_pack.n_cmd_type, st_pack.n_cmd_id);
}

// The device's command awaiting a reply that was shown the received packet
// and left waiting, if any. The caller holds g_send_pack_operation_lock.
const send_pack_data_stru_t *reply_decliner(const unpack_func_process_stru_t &st_recv) {
    for (const send_pack_data_stru_t &st_pack : send_pack_list)
        if (st_pack.n_device_id == st_recv.n_device_id && st_pack.b_send_state && !st_pack.b_completed &&
            st_pack.n_order_ack_state != 0 && st_pack.n_ack_state == 1 && st_pack.e_result == PACK_MATCH_WAIT)
            return &st_pack;
    return nullptr;
}

// Reply pass for one received packet: offers it to every sent, unfinished
// packet of its device. The caller holds both list locks.
void match_received(recv_pack_iter_t it_recv) {
    for (send_pack_iter_t it = send_pack_list.begin(); it != send_pack_list.end();) {
        if (!it->b_send_state || it->b_completed || it->n_device_id != it_recv->n_device_id) {
            ++it;
            continue;
        }
        // Without acknowledgement the time-out pass ends the packet as a success.
        if (it->n_order_ack_state == 0) {
            it->e_result = PACK_MATCH_SUCCEES;
            ++it;
            continue;
        }
        if (it->e_result != PACK_MATCH_WAIT) {
            ++it;
            continue;
        }
        // A command that awaits no reply was reported when it was queued: a
        // frame is only shown to its driver and never ends it a second time.
        if (it->n_ack_state == 0) {
            const match_pack_process_stru_t *p_row = order_registry_find(it->n_device_model_id);
            if (p_row != nullptr && p_row->unpack_process_func != nullptr)
                p_row->unpack_process_func(it, it_recv);
            it->e_result = PACK_MATCH_WAIT;
            ++it;
            continue;
        }
        const match_pack_process_stru_t *p_row = unpack_row(it->n_device_id, it->n_device_model_id);
        if (p_row != nullptr)
            p_row->unpack_process_func(it, it_recv);
        else
            it->e_result = PACK_MATCH_ERROR;
        if (it->e_result == PACK_MATCH_WAIT) {
            ++it;
            continue;
        }
        if (p_row != nullptr)
            reply_fit_note(*it, true);
        it_recv->b_consumed = true;
        if (it->n_reply_pause_ms > 0 && it->n_sync_flag == 1) {
            it->n_reply_ms = order_now_ms();
            port_rest_start(*it, it->n_reply_ms + it->n_reply_pause_ms);
        }
        it = pack_complete(it);
    }
}

// Time-out pass over the sent packets; the caller holds g_send_pack_operation_lock.
void expire_sent(uint64_t n_now) {
    for (send_pack_iter_t it = send_pack_list.begin(); it != send_pack_list.end();) {
        if (pack_late_unsent(*it, n_now)) {
            LOG_ERROR(TAG, "deviceId:%u device_model_id:%u packId:%u b_send_state:%d timeout", it->n_device_id,
                      it->n_device_model_id, it->n_pack_id, it->b_send_state);
            it->e_result = PACK_MATCH_TIMEOUT;
            it = pack_complete(it);
            continue;
        }
        // A packet the sender is handing on is judged once that is done.
        if (!it->b_send_state || it->b_completed || it->b_sending) {
            ++it;
            continue;
        }
        bool b_judged = it->n_order_ack_state != 0;
        if (!b_judged && it->n_ack_state == 1) {
            it->e_result = PACK_MATCH_SUCCEES;
            it = pack_complete(it);
        } else if (it->n_ack_state == 0) {
            // It never held its device's channel: nothing to free.
            if (b_judged)
                LOG_INFO(TAG, "deviceId:%u device_model_id:%u packId:%u b_send_state:%d no ack", it->n_device_id,
                         it->n_device_model_id, it->n_pack_id, it->b_send_state);
            json_release(&it->p_param);
            json_release(&it->p_result_data);
            it = send_pack_list.erase(it);
        } else if (it->n_sync_flag == 0 && n_now > it->n_pack_enqueue_time + it->n_timeout_ms) {
            LOG_ERROR(TAG, "deviceId:%u device_model_id:%u packId:%u b_send_state:%d timeout", it->n_device_id,
                      it->n_device_model_id, it->n_pack_id, it->b_send_state);
            it->e_result = PACK_MATCH_TIMEOUT;
            it = pack_complete(it);
        } else {
            ++it;  // a synchronous packet is timed out by its waiter
        }
    }
}

}  // namespace

order_links_stru_t g_order_links = {sdk_request, push_default};

void send_pack_data_stru_t::init() {
    n_device_model_id = 0;
    str_vi_device_id.clear();
    n_device_id = 0;
    n_device_type = 0;
    n_cmd_type = 0;
    n_cmd_id = 0;
    e_type = PACK_UART_485;
    n_timeout_ms = 0;
    st_ts = {0, 0};
    n_ack_state = 0;
    n_sync_flag = 0;
    n_order_ack_state = 0;
    str_seqId.clear();
    n_order_id = 0;
    b_send_state = false;
    n_slot = 0;
    n_connctor = 0;
    n_cascadeId = 0;
    str_ip_info.clear();
    str_port_info.clear();
    n_pack_len = 0;
    str_data_buf.clear();
    p_param = nullptr;
    p_result_data = nullptr;
    str_sn.clear();
    n_first_report_flag = 0;
    n_report_flag = 0;
    e_send_para_mode = EN_VIRTUAL_SEND_MODE_NUM;
    p_inquiry_param = nullptr;
    p_inquiry_result_data = nullptr;
    str_vr_cmd_id.clear();
    e_vr_device_type = EN_DEVICE_TYPE_NUM;
    n_transfer_mode = 0;
    n_verificationenable = 0;
    n_send_from = 0;
    n_pack_id = 0;
    n_pack_index = 0;
    n_pack_enqueue_time = 0;
    str_result_data.clear();
    e_result = PACK_MATCH_ERROR;
    b_completed = false;
    b_sending = false;
    b_holds_channel = false;
    b_never_sent = false;
    b_monitor = false;
    n_reply_pause_ms = 0;
    n_reply_ms = 0;
    st_wait.reset();
    st_hand_over.reset();
    p_link.reset();
}

uint64_t order_now_ms() {
    struct timespec st_now;
    clock_gettime(CLOCK_MONOTONIC, &st_now);
    return static_cast<uint64_t>(st_now.tv_sec) * 1000u + static_cast<uint64_t>(st_now.tv_nsec) / 1000000u;
}

uint32_t get_pack_id() {
    std::lock_guard<std::mutex> lock(g_pack_id_lock);
    uint32_t n_id = g_pack_id;
    g_pack_id = (n_id == 0xFFFFFFFFu) ? 0 : n_id + 1;
    return n_id;
}

void pack_deadline_compute(int64_t n_sec, int64_t n_usec, uint64_t n_timeout_ms, struct timespec *p_ts) {
    uint64_t n_nsec = static_cast<uint64_t>(n_usec) * 1000u + (n_timeout_ms % 1000u) * 1000000u;
    p_ts->tv_nsec = static_cast<long>(n_nsec % 1000000000u);
    p_ts->tv_sec = static_cast<time_t>(n_sec + static_cast<int64_t>(n_nsec / 1000000000u) +
                                       static_cast<int64_t>(n_timeout_ms / 1000u));
}

int32_t get_pack_timeout_data(send_pack_data_stru_t *p_pack) {
    if (p_pack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    // The deadline is kept on the monotonic clock, so that setting the time
    // of day neither cuts a wait short nor stretches it.
    struct timespec st_now;
    clock_gettime(CLOCK_MONOTONIC, &st_now);
    pack_deadline_compute(st_now.tv_sec, st_now.tv_nsec / 1000, p_pack->n_timeout_ms, &p_pack->st_ts);
    return 0;
}

int32_t send_pack_insert(send_pack_data_stru_t *p_pack) {
    if (p_pack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    p_pack->n_pack_enqueue_time = order_now_ms();
    p_pack->n_pack_id = get_pack_id();
    p_pack->e_result = PACK_MATCH_WAIT;
    p_pack->st_wait.reset();
    p_pack->st_hand_over.reset();
    p_pack->b_send_state = false;
    p_pack->b_completed = false;
    try {
        if (p_pack->n_ack_state == 1 && p_pack->n_sync_flag == 1)
            p_pack->st_wait = std::make_shared<pack_wait_stru_t>();
        // A synchronous command whose reply is not awaited or not judged is
        // answered by its hand-over.
        if (!pack_reply_judged(*p_pack) && p_pack->n_sync_flag == 1)
            p_pack->st_hand_over = std::make_shared<pack_wait_stru_t>();
        send_pack_data_stru_t st_copy = *p_pack;
        st_copy.p_param = p_pack->p_param != nullptr ? mio_json_copy(p_pack->p_param) : nullptr;
        st_copy.p_result_data = nullptr;
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        send_pack_list.push_back(std::move(st_copy));
    } catch (const std::bad_alloc &) {
        p_pack->st_wait.reset();
        p_pack->st_hand_over.reset();
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    loop_wake_note(g_send_wake);
    return 0;
}

int32_t recv_pack_insert(unpack_func_process_stru_t *p_recv) {
    if (p_recv == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    p_recv->n_pack_enqueue_time = order_now_ms();
    {
        std::lock_guard<std::mutex> lock(g_recv_pack_operation_lock);
        recv_pack_list.push_back(*p_recv);
    }
    loop_wake_note(g_match_wake);
    return 0;
}

namespace {

// Reads whether the command's channel is free and, when it is and b_take,
// takes it: 0, or -3 when its device is not bound.
int32_t channel_look_take(send_pack_data_stru_t &st_pack, bool b_take, bool *p_free) {
    device_link_stru_t *p_link = pack_link(st_pack);
    if (p_link == nullptr) {
        LOG_ERROR(TAG, "not find deviceId:%s", st_pack.str_vi_device_id.c_str());
        return CC_ERR_NOT_FOUND;
    }
    *p_free = b_take ? p_link->b_channel_free.exchange(false) : p_link->b_channel_free.load();
    return 0;
}

}  // namespace

int32_t get_deivce_communication_channel_state(const std::string &str_device_id, bool *p_free) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    for (const device_bind_data_stru_t &st_bind : device_bind_list) {
        if (st_bind.str_vi_device_id == str_device_id) {
            *p_free = st_bind.p_link->b_channel_free;
            return 0;
        }
    }
    LOG_ERROR(TAG, "not find deviceId:%s", str_device_id.c_str());
    return CC_ERR_NOT_FOUND;
}

int32_t update_deivce_communication_channel_state(const std::string &str_device_id, bool b_free) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    for (device_bind_data_stru_t &st_bind : device_bind_list) {
        if (st_bind.str_vi_device_id == str_device_id) {
            st_bind.p_link->b_channel_free = b_free;
            if (b_free)
                loop_wake_note(g_send_wake);
            return 0;
        }
    }
    LOG_ERROR(TAG, "not find deviceId:%s", str_device_id.c_str());
    // Its packets still wait: the sender marks them sent, so that they end.
    loop_wake_note(g_send_wake);
    return CC_ERR_NOT_FOUND;
}

void order_send_wake() { loop_wake_note(g_send_wake); }

bool order_serial_port_held(uint32_t n_slot, uint32_t n_connctor) {
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    return port_holder(n_slot, n_connctor) != send_pack_list.end();
}

bool order_channel_wait(const device_bind_data_stru_t &st_bind, bool (*fn_stop)()) {
    constexpr uint64_t HOLDER_GRACE_MS = 1000;  // the matcher's or the waiter's own lateness
    constexpr uint64_t STOP_LOOK_MS = 100;      // how often fn_stop is asked
    bool b_serial = order_pack_is_uart(st_bind.e_type);
    bool b_held = false;
    std::unique_lock<std::mutex> lock(g_send_pack_operation_lock);
    for (;;) {
        if (fn_stop != nullptr && fn_stop())
            return b_held;
        uint64_t n_end = 0;
        for (const send_pack_data_stru_t &st_pack : send_pack_list) {
            bool b_mine = st_pack.str_vi_device_id == st_bind.str_vi_device_id ||
                          (b_serial && same_serial_port(st_pack, st_bind.n_slot, st_bind.n_connctor));
            if (st_pack.b_holds_channel && b_mine)
                n_end = std::max(n_end, st_pack.n_pack_enqueue_time + st_pack.n_timeout_ms + HOLDER_GRACE_MS);
        }
        uint64_t n_now = order_now_ms();
        if (n_end == 0 || n_now >= n_end)
            return b_held;
        b_held = true;
        uint64_t n_wait = n_end - n_now;
        if (fn_stop != nullptr)
            n_wait = std::min(n_wait, STOP_LOOK_MS);
        g_channel_released.wait_for(lock, std::chrono::milliseconds(n_wait));
    }
}

pack_transport_stru_t pack_transport_of(const send_pack_data_stru_t &st_pack) {
    return {st_pack.e_type, st_pack.n_slot, st_pack.n_connctor, st_pack.n_device_id, st_pack.str_data_buf};
}

int32_t pack_transport_send(const pack_transport_stru_t &st_out) {
    std::string str_answer;
    if (order_pack_is_uart(st_out.e_type)) {
        ApiUartDataPb st_msg;
        st_msg.mutable_interface()->set_slot(st_out.n_slot);
        st_msg.mutable_interface()->set_connector(st_out.n_connctor);
        st_msg.set_data(st_out.str_data);
        return g_order_links.sdk_request(st_msg, SOCKET_UART_SEND, &str_answer);
    }
    if (order_pack_is_net(st_out.e_type)) {
        ApiDeviceCtrlPb st_msg;
        st_msg.set_deviceid(st_out.n_device_id);
        st_msg.set_data(st_out.str_data);
        return g_order_links.sdk_request(st_msg, SOCKET_NET_DEVICE_CTRL, &str_answer);
    }
    LOG_ERROR(TAG, "p_pack_data->e_type ERRPR %d", static_cast<int>(st_out.e_type));
    return CC_ERR_NOT_FOUND;
}

namespace {

send_pack_iter_t pack_find(uint32_t n_pack_id) {
    send_pack_iter_t it = send_pack_list.begin();
    while (it != send_pack_list.end() && it->n_pack_id != n_pack_id)
        ++it;
    return it;
}

}  // namespace

std::string order_port_key(order_pack_type_e e_type, uint32_t n_slot, uint32_t n_connctor, const std::string &str_ip,
                           const std::string &str_port) {
    if (order_pack_is_uart(e_type))
        return "uart:" + std::to_string(n_slot) + ":" + std::to_string(n_connctor);
    return "net:" + str_ip + ":" + str_port;
}

void order_device_heard(uint32_t n_device_id) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    for (const device_bind_data_stru_t &st_bind : device_bind_list) {
        if (static_cast<uint32_t>(st_bind.n_device_id) == n_device_id && st_bind.p_link) {
            ++st_bind.p_link->n_heard;
            return;
        }
    }
}

bool send_pack_manager_cycle() {
    std::unique_lock<std::mutex> lock(g_send_pack_operation_lock);
    if (send_pack_list.empty())
        return false;
    send_pack_iter_t it = send_pack_list.begin();
    while (it != send_pack_list.end()) {
        if (it->b_send_state) {
            ++it;
            continue;
        }
        // Its client is told it timed out: it must not reach the device.
        if (pack_late_unsent(*it, order_now_ms())) {
            loop_wake_note(g_match_wake);
            ++it;
            continue;
        }
        bool b_holds = it->n_ack_state == 1 && it->e_result == PACK_MATCH_WAIT;
        // A serial port carries one exchange at a time: its replies are told
        // apart only by the command that awaits them.
        bool b_port_held = b_holds && order_pack_is_uart(it->e_type) &&
                           port_holder(it->n_slot, it->n_connctor) != send_pack_list.end();
        bool b_may_go = !b_port_held && !port_resting(*it, order_now_ms());
        // The channel is taken before the hand-over, so that a reply matched
        // while the request runs frees it for good.
        bool b_free = false;
        if (channel_look_take(*it, b_may_go && b_holds, &b_free) != 0) {
            LOG_ERROR(TAG, "ERROR get_deivce_communication_channel_state");
            it->b_send_state = true;  // the matcher ends it
            hand_over_note(it->st_hand_over, CC_ERR_NOT_FOUND);
            loop_wake_note(g_match_wake);
            ++it;
            continue;
        }
        if (!b_free || !b_may_go) {
            ++it;
            continue;
        }
        it->b_send_state = true;
        if (b_holds)
            it->b_holds_channel = true;
        it->b_sending = true;
        pack_transport_stru_t st_out = pack_transport_of(*it);
        uint32_t n_pack_id = it->n_pack_id;
        std::string str_device_id = it->str_vi_device_id;
        std::shared_ptr<pack_wait_stru_t> p_hand_over = it->st_hand_over;
        // Reports, issuers and the matcher go on while the request runs.
        lock.unlock();
        int32_t n_ret = pack_transport_send(st_out);
        hand_over_note(p_hand_over, n_ret);
        lock.lock();
        it = pack_find(n_pack_id);
        if (it != send_pack_list.end()) {
            it->b_sending = false;
            // What went out is judged by the matcher. A synchronous command
            // that awaits its judged reply needs it only when data comes (its
            // waiter times it out), so it costs the matcher no wake-up here.
            if (!(it->n_sync_flag == 1 && it->n_ack_state == 1 && it->n_order_ack_state != 0))
                loop_wake_note(g_match_wake);
        }
        if (n_ret < 0) {
            LOG_ERROR(TAG, "ERROR pack_transport_send deviceId:%s packId:%u", str_device_id.c_str(), n_pack_id);
            // Not handed on: it leaves the channel to the next command now,
            // and its time-out, still the device's silence, frees nothing.
            if (it != send_pack_list.end())
                channel_free(*it);
        }
        // The list may have changed meanwhile: walk it again from the start.
        it = send_pack_list.begin();
    }
    return true;
}

uint64_t send_pack_next_due_ms() {
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    bool b_waiting = false;
    for (const send_pack_data_stru_t &st_pack : send_pack_list)
        b_waiting = b_waiting || !st_pack.b_send_state;
    uint64_t n_due = LOOP_WAKE_NEVER;
    if (b_waiting)
        for (const port_rest_stru_t &st_rest : g_port_rests)
            n_due = std::min(n_due, st_rest.n_until_ms);
    return n_due;
}

void send_pack_manager_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_send_wake);
        send_pack_manager_cycle();
        loop_wake_wait_until(g_send_wake, n_seen, send_pack_next_due_ms(), order_now_ms());
    }
}

bool pack_match_manager_cycle() {
    std::lock_guard<std::mutex> recv_lock(g_recv_pack_operation_lock);
    {
        std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
        if (recv_pack_list.empty() && send_pack_list.empty())
            return false;
    }
    for (recv_pack_iter_t it_recv = recv_pack_list.begin(); it_recv != recv_pack_list.end();) {
        it_recv->b_consumed = false;
        it_recv->n_trigger_flag = 0;
        {
            std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
            match_received(it_recv);
        }
        if (it_recv->b_consumed) {
            it_recv = recv_pack_list.erase(it_recv);
            continue;
        }
        if (it_recv->n_pack_process_id == 0) {
            it_recv->n_pack_process_id = 1;
            ++it_recv;
            continue;
        }
        bool b_handed = false;
        if (is_trigger_model(it_recv->n_device_model_id)) {
            const match_pack_process_stru_t *p_row = unpack_row(it_recv->n_device_id, it_recv->n_device_model_id);
            if (p_row != nullptr) {
                it_recv->n_trigger_flag = 1;
                p_row->unpack_process_func(send_pack_list.end(), it_recv);
                b_handed = true;
            }
        }
        if (!b_handed) {
            LOG_DEBUG(TAG, "recv match error n_pack_process_id:%u", it_recv->n_pack_process_id);
            std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
            const send_pack_data_stru_t *p_decliner = reply_decliner(*it_recv);
            if (p_decliner != nullptr)
                reply_fit_note(*p_decliner, false);
        }
        it_recv = recv_pack_list.erase(it_recv);
    }
    {
        std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
        expire_sent(order_now_ms());
    }
    return true;
}

uint64_t pack_match_next_due_ms() {
    uint64_t n_now = order_now_ms();
    {
        std::lock_guard<std::mutex> recv_lock(g_recv_pack_operation_lock);
        if (!recv_pack_list.empty())
            return n_now + RECV_SECOND_LOOK_MS;
    }
    std::lock_guard<std::mutex> send_lock(g_send_pack_operation_lock);
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const send_pack_data_stru_t &st_pack : send_pack_list) {
        // A queued command that awaits its reply is ended at its deadline if
        // it has not gone out by then.
        if (pack_queued_awaiting_reply(st_pack)) {
            n_due = std::min(n_due, st_pack.n_pack_enqueue_time + st_pack.n_timeout_ms + 1);
            continue;
        }
        if (!st_pack.b_send_state || st_pack.b_completed || st_pack.b_sending)
            continue;
        if (!pack_reply_judged(st_pack))
            return n_now;  // ended at the next pass
        if (st_pack.n_sync_flag == 0)
            n_due = std::min(n_due, st_pack.n_pack_enqueue_time + st_pack.n_timeout_ms + 1);
    }
    return n_due;
}

void pack_match_manager_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_match_wake);
        pack_match_manager_cycle();
        loop_wake_wait_until(g_match_wake, n_seen, pack_match_next_due_ms(), order_now_ms());
    }
}

void order_engine_start_loops() {
    (void)service_thread_start("order_match", pack_match_manager_process);
    (void)service_thread_start("order_send", send_pack_manager_process);
}

int32_t pack_match_init() {
    LOG_INFO(TAG, "start");
    // The engine's and the rules' mutexes are process-wide objects that
    // exist before this runs.
    deive_order_start_init();

    order_engine_start_loops();
    struct engine_loop_stru_t {
        const char *p_name;
        void (*fn_loop)();
    };
    static const engine_loop_stru_t arr_loops[] = {
        {"state_monitor", device_state_monitor_process},
        {"monitor_upkeep", device_monitor_list_operation},
        {"rule_run", do_conditional_event_process},
        {"rule_eval", conditional_trigger_value_update_process},
        {"trig_list_eval", trigger_value_update_process},
        {"trig_list_io", peripheral_trigger_value_update_process},
        {"trig_list_time", time_trigger_event},
        {"button_run", do_triggre_button_event_process},
        {"vdev_match", virtual_pack_match_manager_process},
        {"vdev_send", virtual_send_pack_manager_process},
        {"vdev_monitor", virtual_device_data_monitor_process},
    };
    for (const engine_loop_stru_t &st_loop : arr_loops)
        (void)service_thread_start(st_loop.p_name, st_loop.fn_loop);

    std::vector<uint32_t> arr_models;
    {
        std::lock_guard<std::mutex> lock(g_device_monitor_lock);
        for (const device_bind_data_stru_t &st_bind : device_monitor_list)
            arr_models.push_back(st_bind.n_device_model_id);
    }
    for (uint32_t n_model : arr_models)
        add_device_monitor_process(n_model);

    order_monitor_data_cache_init();
    threshold_value_start_init();
    trigger_list_start_init();
    trigger_button_list_start_init();
    virtual_device_init_data();

    // The factory order configuration files are copied over the user's at every start.
    std::string str_device_dir = board_path(BP_CONF_DIR "device");
    proc_run({"/bin/mkdir", "-p", str_device_dir});
    proc_run({"/bin/cp", board_path(BP_DEFAULT_DIR "order_config_file/"), str_device_dir + "/.", "-r"});
    LOG_INFO(TAG, "end ret :%d", 0);
    return 0;
}

bool order_result_push(send_pack_data_stru_t *p_pack, bool b_device_first, bool b_indented) {
    bool b_success = p_pack->e_result == PACK_MATCH_SUCCEES;
    return driver_result_report(p_pack, b_success ? 0 : CC_ERR_MALFORMED, -static_cast<int32_t>(p_pack->e_result),
                                b_device_first, b_indented);
}

int32_t pack_result_report_process(send_pack_iter_t it_pack) {
    LOG_DEBUG(TAG, "wait deviceId:%u device_model_id:%u packId:%u timeout_len:%llums", it_pack->n_device_id,
             it_pack->n_device_model_id, it_pack->n_pack_id, static_cast<unsigned long long>(it_pack->n_timeout_ms));
    if (it_pack->n_ack_state == 1 && it_pack->n_sync_flag == 1)
        it_pack->st_wait.reset();
    order_result_push(&*it_pack, true);
    json_release(&it_pack->p_param);
    json_release(&it_pack->p_result_data);
    return 0;
}

int32_t wait_pack_match_process(send_pack_data_stru_t *p_pack) {
    if (p_pack == nullptr || !p_pack->st_wait) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::shared_ptr<pack_wait_stru_t> p_wait = p_pack->st_wait;
    std::chrono::steady_clock::time_point st_deadline{std::chrono::seconds(p_pack->st_ts.tv_sec) +
                                                      std::chrono::nanoseconds(p_pack->st_ts.tv_nsec)};
    {
        std::unique_lock<std::mutex> wait_lock(p_wait->st_wait_lock);
        p_wait->st_wait_signal.wait_until(wait_lock, st_deadline, [&p_wait] { return p_wait->b_done; });
    }
    bool b_timeout = true;
    uint64_t n_return_ms = 0;  // a reply that asks for a pause is not returned before this
    {
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        send_pack_iter_t it = pack_find(p_pack->n_pack_id);
        if (it != send_pack_list.end()) {
            // A completion that came just after the deadline still counts.
            b_timeout = !it->b_completed;
            p_pack->str_result_data = it->str_result_data;
            p_pack->e_result = b_timeout ? PACK_MATCH_TIMEOUT : it->e_result;
            cJSON *p_old = p_pack->p_result_data;
            p_pack->p_result_data = it->p_result_data;
            it->p_result_data = nullptr;
            json_release(&p_old);
            if (b_timeout && it->b_send_state)
                channel_free(*it);
            p_pack->b_never_sent = b_timeout && !it->b_send_state;
            if (!b_timeout && it->n_reply_ms != 0)
                n_return_ms = it->n_reply_ms + it->n_reply_pause_ms;
            json_release(&it->p_param);
            send_pack_list.erase(it);
        } else {
            LOG_ERROR(TAG, "temp_iter != send_pack_list.end()");
            p_pack->e_result = PACK_MATCH_TIMEOUT;
        }
    }
    p_pack->st_wait.reset();
    json_release(&p_pack->p_param);
    uint64_t n_now = order_now_ms();
    if (n_return_ms > n_now)
        std::this_thread::sleep_for(std::chrono::milliseconds(n_return_ms - n_now));
    if (b_timeout) {
        p_pack->e_result = PACK_MATCH_TIMEOUT;
        SDK_LOG(sdk_log_rules, p_pack->b_monitor ? SDK_LOG_LEVEL_DEBUG : SDK_LOG_LEVEL_ERROR, TAG,
                "deviceId:%u device_model_id:%u packId:%u timeout", p_pack->n_device_id, p_pack->n_device_model_id,
                p_pack->n_pack_id);
        return CC_ERR_SDK_TIMEOUT;
    }
    return 0;
}

namespace {
int32_t hand_over_ret(const pack_wait_stru_t &st_wait) {
    return st_wait.n_hand_over_ret < 0 ? st_wait.n_hand_over_ret : 0;
}
}  // namespace

int32_t wait_pack_hand_over(send_pack_data_stru_t *p_pack) {
    if (p_pack == nullptr || !p_pack->st_hand_over) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::shared_ptr<pack_wait_stru_t> p_wait = p_pack->st_hand_over;
    p_pack->st_hand_over.reset();
    if (p_pack->st_wait) {
        // A command of a device bound with "noAck": the matcher ends it once
        // it was handed on, and its waiter removes its queued copy, also one
        // still queued at the deadline (which so never leaves).
        int32_t n_ret = wait_pack_match_process(p_pack);
        std::lock_guard<std::mutex> wait_lock(p_wait->st_wait_lock);
        if (p_wait->b_done)
            return hand_over_ret(*p_wait);
        return n_ret < 0 ? n_ret : CC_ERR_SDK_TIMEOUT;
    }
    // Its own time-out from when it was queued (the monotonic clock).
    std::chrono::steady_clock::time_point st_deadline{
        std::chrono::milliseconds(p_pack->n_pack_enqueue_time + p_pack->n_timeout_ms)};
    {
        std::unique_lock<std::mutex> wait_lock(p_wait->st_wait_lock);
        if (p_wait->st_wait_signal.wait_until(wait_lock, st_deadline, [&p_wait] { return p_wait->b_done; }))
            return hand_over_ret(*p_wait);
    }
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    {
        // The hand-over may have ended just after the deadline.
        std::lock_guard<std::mutex> wait_lock(p_wait->st_wait_lock);
        if (p_wait->b_done)
            return hand_over_ret(*p_wait);
    }
    // Its caller is answered that it failed: a command still queued is dropped.
    send_pack_iter_t it = pack_find(p_pack->n_pack_id);
    if (it != send_pack_list.end() && !it->b_send_state) {
        json_release(&it->p_param);
        json_release(&it->p_result_data);
        send_pack_list.erase(it);
    }
    return CC_ERR_SDK_TIMEOUT;
}

void order_report_push(const std::string &str_text, uint32_t n_code) {
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), n_code);
}

// ---- bound-device records ------------------------------------------------------

device_state_cell_t order_device_state_cell_new(device_state_type_e e_state) {
    return std::make_shared<std::atomic<device_state_type_e>>(e_state);
}

void order_bind_list_append(const device_bind_data_stru_t &st_bind) {
    std::lock_guard<std::mutex> list_lock(g_device_operation_lock);
    {
        std::lock_guard<std::mutex> lock(g_device_record_lock);
        device_bind_list.push_back(st_bind);
    }
    loop_wake_note(g_bind_wake);
}

void order_monitor_list_append(const device_bind_data_stru_t &st_bind) {
    std::lock_guard<std::mutex> list_lock(g_device_monitor_lock);
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    device_monitor_list.push_back(st_bind);
}

device_bind_iter_t order_bind_list_erase(device_bind_iter_t it_bind) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    return device_bind_list.erase(it_bind);
}

device_bind_iter_t order_monitor_list_erase(device_bind_iter_t it_bind) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    return device_monitor_list.erase(it_bind);
}

void order_bind_set_online(device_bind_data_stru_t *p_bind, bool b_online) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    p_bind->b_online_state = b_online;
}

bool order_bind_device_copy(int32_t n_device_id, const std::string &str_device_id, device_bind_data_stru_t *p_out) {
    device_bind_data_stru_t st_probe;
    st_probe.n_device_id = n_device_id;
    st_probe.str_vi_device_id = str_device_id;
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    for (const device_bind_data_stru_t &st_bind : device_bind_list) {
        if (st_bind == st_probe) {
            *p_out = st_bind;
            return true;
        }
    }
    return false;
}
