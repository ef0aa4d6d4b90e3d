// The send and match pipeline of user-defined devices: queueing, the sender
// that hands each command to the transport its device and port mode select,
// the matcher that pairs received data with handed-over commands, time-outs,
// the synchronous wait and the receive doors for the serial and network
// data reports. It shares the record types, the pack id counter and the
// deadline function with the engine's own pipeline.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <websocketpp/base64/base64.hpp>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "loop_wake.h"
#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

#define TAG "DEVICE"

std::list<send_pack_data_stru_t> virtual_send_pack_list;
std::list<unpack_func_process_stru_t> virtual_recv_pack_list;

namespace {

constexpr uint32_t NET_DEVICE_SLOT = 100;
constexpr int32_t PORT_MODE_ART_NET = 2;
constexpr int32_t PORT_MODE_HTTP = 3;

// The sender sleeps until a pack is queued or a channel is freed; the
// matcher until data is received, a hand-over is done or the earliest
// asynchronous time-out is due.
loop_wake_stru_t &g_send_wake = loop_wake_new();
loop_wake_stru_t &g_match_wake = loop_wake_new();

// A received packet left for a second look is looked at again this soon.
constexpr uint64_t RECV_SECOND_LOOK_MS = 1;

void json_release(mio_json **pp_json) {
    if (*pp_json != nullptr) {
        mio_json_delete(*pp_json);
        *pp_json = nullptr;
    }
}

void pack_release_trees(send_pack_data_stru_t *p_pack) {
    json_release(&p_pack->p_param);
    json_release(&p_pack->p_result_data);
    json_release(&p_pack->p_inquiry_param);
    json_release(&p_pack->p_inquiry_result_data);
    mio_json_release_heap();
}

bool sync_with_answer(const send_pack_data_stru_t &st_pack) { return st_pack.n_sync_flag == 1 && st_pack.n_ack_state == 1; }

// Frees the device's channel; only a command that expects an answer ever
// took it, so no other pack can free a channel held for an answered command.
void channel_free(const send_pack_data_stru_t &st_pack) {
    if (st_pack.n_ack_state == 1) {
        update_virtual_communication_channel_state(st_pack.str_vi_device_id, true);
        loop_wake_note(g_send_wake);
    }
}

send_pack_iter_t find_pack(uint32_t n_pack_id) {
    send_pack_iter_t it = virtual_send_pack_list.begin();
    while (it != virtual_send_pack_list.end() && it->n_pack_id != n_pack_id)
        ++it;
    return it;
}

// The control result {"deviceId","cmdId","result","orderId"} into the pack.
void control_result_set(send_pack_data_stru_t *p_pack, int32_t n_result) {
    mio_json *p_obj = mio_json_createobject();
    if (p_obj == nullptr)
        return;
    mio_json_additemtoobject(p_obj, "deviceId", mio_json_createstring(p_pack->str_vi_device_id.c_str()));
    mio_json_additemtoobject(p_obj, "cmdId", mio_json_createstring(p_pack->str_vr_cmd_id.c_str()));
    mio_json_additemtoobject(p_obj, "result", mio_json_createnumber(n_result));
    mio_json_additemtoobject(p_obj, "orderId", mio_json_createnumber(p_pack->n_order_id));
    json_release(&p_pack->p_result_data);
    p_pack->p_result_data = p_obj;
}

// Erases the pack with its trees; the next position.
send_pack_iter_t pack_remove(send_pack_iter_t it_pack) {
    pack_release_trees(&*it_pack);
    return virtual_send_pack_list.erase(it_pack);
}

// Wakes the caller that waits for a synchronous pack; false when none does.
bool waiter_woken(const send_pack_data_stru_t &st_pack) {
    if (!sync_with_answer(st_pack) || !st_pack.st_wait)
        return false;
    std::lock_guard<std::mutex> lock(st_pack.st_wait->st_wait_lock);
    st_pack.st_wait->b_done = true;
    st_pack.st_wait->st_wait_signal.notify_all();
    return true;
}

// Ends a handed-over pack once; the caller holds the send-list lock.
send_pack_iter_t pack_complete(send_pack_iter_t it_pack) {
    it_pack->b_completed = true;
    channel_free(*it_pack);
    if (waiter_woken(*it_pack))
        return std::next(it_pack);  // its waiter removes it
    if (it_pack->n_ack_state == 0) {
        it_pack->e_result = PACK_MATCH_SUCCEES;
        control_result_set(&*it_pack, 0);
    }
    if (it_pack->n_report_flag == 1)
        virtual_report_data(it_pack);
    return pack_remove(it_pack);
}

// Offers one received packet to the handed-over packs; the caller holds
// both list locks. Whether the packet was consumed.
bool match_received(recv_pack_iter_t it_recv) {
    if (virtual_send_pack_list.empty())
        return true;
    bool b_consumed = false;
    for (send_pack_iter_t it = virtual_send_pack_list.begin(); it != virtual_send_pack_list.end();) {
        if (!it->b_send_state || it->b_completed) {
            ++it;
            continue;
        }
        if (it->n_device_id == it_recv->n_device_id) {
            if (it->e_result != PACK_MATCH_WAIT) {
                ++it;
                continue;
            }
            if (virtual_unpack_data(it, it_recv) != 0) {
                LOG_ERROR(TAG, "no find  deviceviId:%s device_id:%u", it->str_vi_device_id.c_str(), it->n_device_id);
                it->e_result = PACK_MATCH_ERROR;
            }
        }
        if (it->e_result == PACK_MATCH_WAIT) {
            ++it;
            continue;
        }
        b_consumed = true;
        it = pack_complete(it);
    }
    return b_consumed;
}

// Time-out pass over the handed-over asynchronous packs; the caller holds
// the send-list lock.
void expire_sent(uint64_t n_now) {
    for (send_pack_iter_t it = virtual_send_pack_list.begin(); it != virtual_send_pack_list.end();) {
        if (!it->b_send_state || it->b_completed || it->b_sending || it->n_sync_flag != 0) {
            ++it;
            continue;
        }
        if (it->n_ack_state == 0) {
            it->b_completed = true;
            it->e_result = PACK_MATCH_SUCCEES;
            control_result_set(&*it, 0);
            virtual_report_data(it);
            it = pack_remove(it);
        } else if (n_now > it->n_pack_enqueue_time + it->n_timeout_ms) {
            it->b_completed = true;
            it->e_result = PACK_MATCH_TIMEOUT;
            if (it->e_send_para_mode == EN_VIRTUAL_SEND_MODE_RESP && virtual_unpack_timeout_data(it) == 0)
                virtual_report_data(it);
            channel_free(*it);
            it = pack_remove(it);
        } else {
            ++it;
        }
    }
}

// A command whose hand-over failed ends with that result at once: a
// synchronous caller is woken and answers it, a control's result is pushed
// with it, an inquiry is dropped. The caller holds the send-list lock.
void hand_over_failed(send_pack_iter_t it_pack, int32_t n_ret) {
    it_pack->b_completed = true;
    it_pack->e_result = PACK_MATCH_ERROR;
    it_pack->n_hand_over_ret = n_ret;
    channel_free(*it_pack);
    if (waiter_woken(*it_pack))
        return;  // its waiter removes it
    if (it_pack->e_send_para_mode == EN_VIRTUAL_SEND_MODE_RESP) {
        control_result_set(&*it_pack, n_ret);
        virtual_report_data(it_pack);
    }
    pack_remove(it_pack);
}

// The text member, "" when missing.
std::string text_of(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item) && p_item->valuestring != nullptr) ? p_item->valuestring : "";
}

// Sets the member, replacing one of the same name (the pipeline's value wins).
void member_set(mio_json *p_obj, const char *p_key, mio_json *p_item) {
    if (mio_json_getobjectitem(p_obj, p_key) != nullptr)
        mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, p_item);
    else
        mio_json_additemtoobject(p_obj, p_key, p_item);
}

int32_t uart_hand_over(const send_pack_data_stru_t &st_pack, const std::string &str_bytes) {
    ApiUartDataPb st_msg;
    st_msg.mutable_interface()->set_slot(st_pack.n_slot);
    st_msg.mutable_interface()->set_connector(st_pack.n_connctor);
    st_msg.set_data(str_bytes);
    std::string str_answer;
    return g_order_links.sdk_request(st_msg, SOCKET_UART_SEND, &str_answer);
}

int32_t art_net_hand_over(const mio_json *p_para_info, const std::string &str_bytes) {
    ApiNetDataPb st_msg;
    st_msg.mutable_interface()->set_slot(NET_DEVICE_SLOT);
    st_msg.mutable_interface()->set_connector(0);
    st_msg.set_ipaddr(text_of(p_para_info, "para1"));
    st_msg.set_mode(NET_MODE_ART_NET);
    st_msg.set_net(static_cast<uint32_t>(std::atoi(text_of(p_para_info, "para2").c_str())));
    st_msg.set_subnet(static_cast<uint32_t>(std::atoi(text_of(p_para_info, "para3").c_str())));
    st_msg.set_universe(static_cast<uint32_t>(std::atoi(text_of(p_para_info, "para4").c_str())));
    st_msg.set_data(str_bytes);
    std::string str_answer;
    return g_order_links.sdk_request(st_msg, SOCKET_NET_SEND, &str_answer);
}

int32_t net_device_hand_over(const send_pack_data_stru_t &st_pack, const std::string &str_bytes) {
    ApiDeviceCtrlPb st_msg;
    st_msg.set_deviceid(st_pack.n_device_id);
    st_msg.set_data(str_bytes);
    std::string str_answer;
    return g_order_links.sdk_request(st_msg, SOCKET_NET_DEVICE_CTRL, &str_answer);
}

// An HTTP command: the stored curl line (Base64), aimed at "para1":"para2"
// and run by the node's checked sender (allowed options only, plain http,
// bounded run time, never a shell).
int32_t http_hand_over(const mio_json *p_para_info, const std::string &str_curl_cmd) {
    http_curl_data_t st_http;
    st_http.str_ip = text_of(p_para_info, "para1");
    st_http.str_port = text_of(p_para_info, "para2");
    st_http.str_curl_cmd = str_curl_cmd;
    return Device::send_http_data_via_curl(st_http);
}

// A port action (IO, infrared, relay, CAN, USB): the interfaces' event
// operation on the event object, under their operation lock.
int32_t port_hand_over(mio_json *p_event) {
    Interface &intf = Interface::get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    return intf.event_op(p_event);
}

int32_t hand_over(const send_pack_data_stru_t &st_pack, mio_json *p_event) {
    std::string str_text = text_of(p_event, "eventData");
    switch (st_pack.e_vr_device_type) {
    case EN_DEVICE_TYPE_UART:
        return uart_hand_over(st_pack, websocketpp::base64_decode(str_text));
    case EN_DEVICE_TYPE_NET: {
        const mio_json *p_mode = mio_json_getobjectitem(p_event, "portMode");
        int32_t n_mode = (p_mode != nullptr && cJSON_IsNumber(p_mode)) ? p_mode->valueint : -1;
        if (n_mode == PORT_MODE_ART_NET || n_mode == PORT_MODE_HTTP) {
            const mio_json *p_para_info = mio_json_getobjectitem(p_event, "paraInfo");
            if (p_para_info == nullptr || !cJSON_IsObject(p_para_info)) {
                LOG_ERROR(TAG, "paraInfo missing deviceId:%s", st_pack.str_vi_device_id.c_str());
                return CC_ERR_MALFORMED;
            }
            return n_mode == PORT_MODE_HTTP ? http_hand_over(p_para_info, str_text)
                                            : art_net_hand_over(p_para_info, websocketpp::base64_decode(str_text));
        }
        return net_device_hand_over(st_pack, websocketpp::base64_decode(str_text));
    }
    case EN_DEVICE_TYPE_IO:
    case EN_DEVICE_TYPE_IR:
    case EN_DEVICE_TYPE_RELAY:
    case EN_DEVICE_TYPE_CAN:
    case EN_DEVICE_TYPE_USB:
        return port_hand_over(p_event);
    default:
        LOG_ERROR(TAG, "unknow order type %d", static_cast<int>(st_pack.e_vr_device_type));
        return CC_ERR_IO;
    }
}

}  // namespace

namespace {

// The event a pack hands over, a new tree ("type" and "eventData" set from
// the pack), or null when the pack has no parameters for its mode.
mio_json *virtual_event_of(const send_pack_data_stru_t &st_pack) {
    const mio_json *p_source = nullptr;
    if (st_pack.e_send_para_mode == EN_VIRTUAL_SEND_MODE_RESP) {
        p_source = st_pack.p_param;
        if (p_source == nullptr)
            LOG_ERROR(TAG, "p_pack_data->p_param %s is null", st_pack.str_vi_device_id.c_str());
    } else if (st_pack.e_send_para_mode == EN_VIRTUAL_SEND_MODE_STATE) {
        p_source = st_pack.p_inquiry_param;
        if (p_source == nullptr)
            LOG_ERROR(TAG, "p_pack_data->p_inquiry_param %s is null", st_pack.str_vi_device_id.c_str());
    } else {
        LOG_ERROR(TAG, "p_pack_data->e_send_para_mode : %d is error", static_cast<int>(st_pack.e_send_para_mode));
    }
    mio_json *p_event = p_source != nullptr ? mio_json_copy(p_source) : nullptr;
    if (p_event == nullptr)
        return nullptr;
    member_set(p_event, "type", mio_json_createnumber(st_pack.e_vr_device_type));
    member_set(p_event, "eventData", mio_json_createstring(text_of(p_event, "reqData").c_str()));
    return p_event;
}

// Hands the event over for the pack (the pack's trees are not read) and
// releases the event.
int32_t virtual_event_hand_over(const send_pack_data_stru_t &st_pack, mio_json *p_event) {
    if (p_event == nullptr)
        return CC_ERR_IO;
    int32_t n_ret = hand_over(st_pack, p_event);
    mio_json_delete(p_event);
    mio_json_release_heap();
    return n_ret;
}

}  // namespace

int32_t virtual_do_event(send_pack_iter_t it_pack) {
    return virtual_event_hand_over(*it_pack, virtual_event_of(*it_pack));
}

int32_t virtual_send_pack_insert(send_pack_data_stru_t *p_send_pack) {
    if (p_send_pack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    p_send_pack->n_pack_enqueue_time = order_now_ms();
    p_send_pack->n_pack_id = get_pack_id();
    p_send_pack->e_result = PACK_MATCH_WAIT;
    p_send_pack->st_wait.reset();
    p_send_pack->b_send_state = false;
    p_send_pack->b_completed = false;
    p_send_pack->n_hand_over_ret = 0;
    send_pack_data_stru_t st_copy;
    try {
        if (sync_with_answer(*p_send_pack))
            p_send_pack->st_wait = std::make_shared<pack_wait_stru_t>();
        st_copy = *p_send_pack;
    } catch (const std::bad_alloc &) {
        p_send_pack->st_wait.reset();
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    st_copy.p_param = p_send_pack->p_param != nullptr ? mio_json_copy(p_send_pack->p_param) : nullptr;
    st_copy.p_inquiry_param =
        p_send_pack->p_inquiry_param != nullptr ? mio_json_copy(p_send_pack->p_inquiry_param) : nullptr;
    st_copy.p_result_data = nullptr;
    st_copy.p_inquiry_result_data = nullptr;
    std::lock_guard<std::mutex> lock(g_virtual_send_pack_operation_lock);
    if (st_copy.n_send_from == 1 && st_copy.e_send_para_mode == EN_VIRTUAL_SEND_MODE_STATE) {
        for (const send_pack_data_stru_t &st_queued : virtual_send_pack_list) {
            if (st_queued.n_device_id == st_copy.n_device_id && st_queued.str_vr_cmd_id == st_copy.str_vr_cmd_id) {
                pack_release_trees(&st_copy);
                return CC_ERR_OFFLINE;
            }
        }
    }
    virtual_send_pack_list.push_back(st_copy);
    loop_wake_note(g_send_wake);
    return 0;
}

// The pack is found by its id: a device cleared meanwhile takes its packs
// with it, so no position outlives the list lock.
int32_t virtual_wait_pack_match_process(send_pack_data_stru_t *p_send_pack) {
    if (p_send_pack == nullptr || !p_send_pack->st_wait) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    std::shared_ptr<pack_wait_stru_t> p_wait = p_send_pack->st_wait;
    // The deadline is on the monotonic clock (get_pack_timeout_data), so a
    // change of the time of day neither cuts the wait short nor stretches it.
    std::chrono::steady_clock::time_point st_deadline{std::chrono::seconds(p_send_pack->st_ts.tv_sec) +
                                                      std::chrono::nanoseconds(p_send_pack->st_ts.tv_nsec)};
    {
        std::unique_lock<std::mutex> wait_lock(p_wait->st_wait_lock);
        p_wait->st_wait_signal.wait_until(wait_lock, st_deadline, [&p_wait] { return p_wait->b_done; });
    }
    bool b_timeout = true;
    int32_t n_ret = 0;
    {
        std::lock_guard<std::mutex> lock(g_virtual_send_pack_operation_lock);
        send_pack_iter_t it = find_pack(p_send_pack->n_pack_id);
        if (it != virtual_send_pack_list.end()) {
            // A completion that came just after the deadline still counts.
            b_timeout = !it->b_completed;
            n_ret = it->n_hand_over_ret;
            p_send_pack->str_result_data = it->str_result_data;
            p_send_pack->e_result = it->e_result;
            json_release(&p_send_pack->p_result_data);
            json_release(&p_send_pack->p_inquiry_result_data);
            p_send_pack->p_result_data = it->p_result_data;
            p_send_pack->p_inquiry_result_data = it->p_inquiry_result_data;
            it->p_result_data = nullptr;
            it->p_inquiry_result_data = nullptr;
            if (b_timeout && it->b_send_state) {
                LOG_INFO(TAG, "communication channel state update");
                channel_free(*it);
            }
            pack_remove(it);
        } else {
            LOG_ERROR(TAG, "temp_iter == virtual_send_pack_list.end()");
        }
    }
    p_send_pack->st_wait.reset();
    if (b_timeout) {
        p_send_pack->e_result = PACK_MATCH_TIMEOUT;
        virtual_unpack_timeout_data_p(p_send_pack);
        LOG_ERROR(TAG, "deviceId:%s  packId:%u timeout", p_send_pack->str_vi_device_id.c_str(), p_send_pack->n_pack_id);
    }
    return n_ret;
}

int32_t do_virtual_send_data(send_pack_data_stru_t *p_pack_data) {
    if (p_pack_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    json_release(&p_pack_data->p_result_data);
    json_release(&p_pack_data->p_inquiry_result_data);
    int32_t n_ret = virtual_send_pack_insert(p_pack_data);
    if (n_ret == CC_ERR_OFFLINE)
        return 0;  // the same poll is still pending
    if (n_ret < 0)
        return n_ret;
    if (!sync_with_answer(*p_pack_data))
        return 0;  // an asynchronous pack may already be handed over and ended
    // A failed hand-over wakes the wait at once with its result.
    return virtual_wait_pack_match_process(p_pack_data);
}

int32_t virtual_send_data(send_pack_data_stru_t *p_pack_data) {
    if (p_pack_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_IO);
        return CC_ERR_IO;
    }
    int32_t n_ret = 0;
    {
        std::lock_guard<std::mutex> lock(g_device_virtual_lock);
        device_virtual_data_stru_t st_probe;
        st_probe.str_vi_device_id = p_pack_data->str_vi_device_id;
        st_probe.n_device_id = p_pack_data->n_device_id;
        std::list<device_virtual_data_stru_t>::iterator it_dev = device_virtual_list.begin();
        while (it_dev != device_virtual_list.end() && !(*it_dev == st_probe))
            ++it_dev;
        if (it_dev == device_virtual_list.end()) {
            LOG_ERROR(TAG, "Not bind deviceID:%s", p_pack_data->str_vi_device_id.c_str());
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            p_pack_data->n_device_id = it_dev->n_device_id;
            p_pack_data->e_vr_device_type = it_dev->e_device_type;
            p_pack_data->n_slot = it_dev->n_slot;
            p_pack_data->n_connctor = it_dev->n_connctor;
            p_pack_data->n_cascadeId = it_dev->n_cascadeId;
            p_pack_data->str_ip_info = it_dev->str_ip_info;
            p_pack_data->str_port_info = it_dev->str_port_info;
            p_pack_data->str_sn = it_dev->str_sn;
            p_pack_data->n_transfer_mode = it_dev->n_transfer_mode;
            p_pack_data->p_result_data = nullptr;
            p_pack_data->p_inquiry_result_data = nullptr;
            const device_virtual_cmd_info_stru_t *p_cmd = nullptr;
            for (const device_virtual_cmd_info_stru_t &st_cmd : it_dev->virtual_device_cmd_list)
                if (st_cmd.str_cmd_id == p_pack_data->str_vr_cmd_id && p_cmd == nullptr)
                    p_cmd = &st_cmd;
            if (p_cmd == nullptr) {
                LOG_ERROR(TAG, "deviceID:%s do not hava cmdid:%s", p_pack_data->str_vi_device_id.c_str(),
                          p_pack_data->str_vr_cmd_id.c_str());
                n_ret = CC_ERR_NOT_FOUND;
            } else {
                if (p_pack_data->p_param == nullptr && p_cmd->p_ctl_event_json != nullptr)
                    p_pack_data->p_param = mio_json_copy(p_cmd->p_ctl_event_json);
                if (p_pack_data->p_inquiry_param == nullptr && p_cmd->p_inquiry_event_json != nullptr)
                    p_pack_data->p_inquiry_param = mio_json_copy(p_cmd->p_inquiry_event_json);
            }
        }
    }
    if (n_ret == 0) {
        p_pack_data->n_send_from = 0;
        p_pack_data->e_send_para_mode = EN_VIRTUAL_SEND_MODE_RESP;
        get_pack_timeout_data(p_pack_data);
        n_ret = do_virtual_send_data(p_pack_data);
        uint32_t n_mode = p_pack_data->n_verificationenable;
        if (n_mode == EN_VIRTUAL_SEND_MODE_STATE || n_mode == EN_VIRTUAL_SEND_MODE_BOTH) {
            // The read-back inquiry follows the control; it is pushed even unchanged.
            int32_t n_ctl_ret = n_ret;
            std::string str_ctl_result = p_pack_data->str_result_data;
            pack_match_result_type_e e_ctl_result = p_pack_data->e_result;
            uint8_t n_ctl_sync = p_pack_data->n_sync_flag;
            mio_json *p_ctl_result = p_pack_data->p_result_data;
            p_pack_data->p_result_data = nullptr;
            p_pack_data->n_sync_flag = 0;
            p_pack_data->n_ack_state = 1;
            p_pack_data->e_send_para_mode = EN_VIRTUAL_SEND_MODE_STATE;
            p_pack_data->n_first_report_flag = 1;
            get_pack_timeout_data(p_pack_data);
            n_ret = do_virtual_send_data(p_pack_data);
            if (n_mode == EN_VIRTUAL_SEND_MODE_BOTH) {
                n_ret = n_ctl_ret;
                p_pack_data->str_result_data = str_ctl_result;
                p_pack_data->e_result = e_ctl_result;
                p_pack_data->n_sync_flag = n_ctl_sync;
                json_release(&p_pack_data->p_result_data);
                p_pack_data->p_result_data = p_ctl_result;
            } else {
                json_release(&p_ctl_result);
            }
        }
    }
    json_release(&p_pack_data->p_param);
    json_release(&p_pack_data->p_inquiry_param);
    mio_json_release_heap();
    return n_ret;
}

bool virtual_send_pack_manager_cycle() {
    std::unique_lock<std::mutex> lock(g_virtual_send_pack_operation_lock);
    if (virtual_send_pack_list.empty())
        return false;
    for (send_pack_iter_t it = virtual_send_pack_list.begin(); it != virtual_send_pack_list.end();) {
        if (it->b_send_state) {
            ++it;
            continue;
        }
        bool b_free = false;
        if (get_virtual_communication_channel_state(it->str_vi_device_id, &b_free) != 0) {
            // The device is gone (cleared): the command is dropped like one
            // whose hand-over failed, so nothing reports a success for it.
            LOG_ERROR(TAG, "ERROR get_deivce_communication_channel_state");
            it = pack_remove(it);
            continue;
        }
        if (!b_free) {
            ++it;
            continue;
        }
        it->n_pack_enqueue_time = order_now_ms();
        it->b_send_state = true;
        it->b_sending = true;
        // The channel is taken before the hand-over, so that an answer
        // matched while it runs frees it for good.
        if (it->n_ack_state == 1)
            update_virtual_communication_channel_state(it->str_vi_device_id, false);
        send_pack_data_stru_t st_pack = *it;  // the trees stay the list's: only the event copy is read
        mio_json *p_event = virtual_event_of(st_pack);
        // Reports, issuers and the matcher go on during the hand-over.
        lock.unlock();
        int32_t n_ret = virtual_event_hand_over(st_pack, p_event);
        lock.lock();
        it = find_pack(st_pack.n_pack_id);
        if (it != virtual_send_pack_list.end())
            it->b_sending = false;
        if (n_ret < 0) {
            LOG_ERROR(TAG, "ERROR pack_transport_send deviceId:%s packId:%u", st_pack.str_vi_device_id.c_str(),
                      st_pack.n_pack_id);
            if (it != virtual_send_pack_list.end() && !it->b_completed)
                hand_over_failed(it, n_ret);
        }
        // The list may have changed meanwhile: walk it again from the start.
        it = virtual_send_pack_list.begin();
    }
    return true;
}

void virtual_send_pack_manager_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_send_wake);
        if (virtual_send_pack_manager_cycle())
            loop_wake_note(g_match_wake);  // what went out is judged by the matcher
        loop_wake_wait_for(g_send_wake, n_seen, LOOP_WAKE_NEVER);
    }
}

bool virtual_pack_match_manager_cycle() {
    std::lock_guard<std::mutex> recv_lock(g_virtual_recv_pack_operation_lock);
    {
        std::lock_guard<std::mutex> send_lock(g_virtual_send_pack_operation_lock);
        if (virtual_recv_pack_list.empty() && virtual_send_pack_list.empty())
            return false;
    }
    for (recv_pack_iter_t it_recv = virtual_recv_pack_list.begin(); it_recv != virtual_recv_pack_list.end();) {
        it_recv->n_trigger_flag = 0;
        bool b_consumed = false;
        {
            std::lock_guard<std::mutex> send_lock(g_virtual_send_pack_operation_lock);
            b_consumed = match_received(it_recv);
        }
        if (b_consumed || it_recv->n_pack_process_id != 0) {
            it_recv = virtual_recv_pack_list.erase(it_recv);
            continue;
        }
        it_recv->n_pack_process_id = 1;
        ++it_recv;
    }
    std::lock_guard<std::mutex> send_lock(g_virtual_send_pack_operation_lock);
    if (!virtual_send_pack_list.empty())
        expire_sent(order_now_ms());
    return true;
}

namespace {

uint64_t virtual_match_next_due_ms() {
    uint64_t n_now = order_now_ms();
    {
        std::lock_guard<std::mutex> recv_lock(g_virtual_recv_pack_operation_lock);
        if (!virtual_recv_pack_list.empty())
            return n_now + RECV_SECOND_LOOK_MS;
    }
    std::lock_guard<std::mutex> send_lock(g_virtual_send_pack_operation_lock);
    uint64_t n_due = LOOP_WAKE_NEVER;
    for (const send_pack_data_stru_t &st_pack : virtual_send_pack_list) {
        if (!st_pack.b_send_state || st_pack.b_completed || st_pack.b_sending || st_pack.n_sync_flag != 0)
            continue;
        if (st_pack.n_ack_state == 0)
            return n_now;  // ended at the next pass
        n_due = std::min(n_due, st_pack.n_pack_enqueue_time + st_pack.n_timeout_ms + 1);
    }
    return n_due;
}

}  // namespace

void virtual_pack_match_manager_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_match_wake);
        virtual_pack_match_manager_cycle();
        loop_wake_wait_until(g_match_wake, n_seen, virtual_match_next_due_ms(), order_now_ms());
    }
}

bool virtual_recv_uart_pack_check(uint32_t n_slot, uint32_t n_connector, unpack_func_process_stru_t *p_data) {
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_virtual_send_pack_operation_lock);
    for (const send_pack_data_stru_t &st_pack : virtual_send_pack_list) {
        if (st_pack.n_slot == n_slot && st_pack.n_connctor == n_connector &&
            st_pack.e_vr_device_type == EN_DEVICE_TYPE_UART) {
            p_data->n_device_id = st_pack.n_device_id;
            return true;
        }
    }
    return false;
}

// Asked for every network device's report: a report that no user-defined
// device waits for is the usual case, not a fault.
bool virtual_recv_pack_in_list_check(uint32_t n_device_id) {
    std::lock_guard<std::mutex> lock(g_virtual_send_pack_operation_lock);
    if (virtual_send_pack_list.empty()) {
        LOG_DEBUG(TAG, "virtual_send_pack_list.size() is 0");
        return false;
    }
    for (const send_pack_data_stru_t &st_pack : virtual_send_pack_list)
        if (st_pack.n_device_id == n_device_id)
            return true;
    LOG_DEBUG(TAG, "send_pack_list no find deviceId:%u", n_device_id);
    return false;
}

int32_t virtual_recv_pack_insert(unpack_func_process_stru_t *p_unpack) {
    if (p_unpack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    p_unpack->n_pack_enqueue_time = order_now_ms();
    {
        std::lock_guard<std::mutex> lock(g_virtual_recv_pack_operation_lock);
        virtual_recv_pack_list.push_back(*p_unpack);
    }
    loop_wake_note(g_match_wake);
    return 0;
}
