// Network side of the automation: the device-SDK listeners that NET
// triggers and trigger-list NET conditions listen on, with the one rule for
// closing them, and the network send of NET events.
#include <cstdlib>

#include "device.h"
#include "json_answer.h"
#include "public.h"
#include "rule_peripheral.h"
#include "sdk_log.h"
#include "trigger.h"
#include "unix.h"

namespace {

// Network requests of the automation address the main board's network port.
constexpr uint32_t NET_SLOT = 100;
constexpr uint32_t NET_CONNECTOR = 0;

// The port is compared as the stored text, not as a number, so two records share a listener only
// when their para2 strings are identical.
bool same_listener(const net_listener_t &st_a, const net_listener_t &st_b) {
    return st_a.str_ip == st_b.str_ip && st_a.str_port == st_b.str_port && st_a.n_mode == st_b.n_mode;
}

}  // namespace

// Reads the listener a record describes: address from para1, port text from para2, mode from
// triggerPortMode. Use p_listener only after a 0 return, since a later member can fail once an
// earlier one has been read.
int32_t trigger_net_listener_of(const cJSON *p_json, net_listener_t *p_listener) {
    const cJSON *p_para = mio_json_getobjectitem(p_json, "triggerPara");
    const cJSON *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    if (p_para == nullptr || p_info == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // A negative mode is refused before the cast to unsigned, where -1 would turn into 4294967295.
    const cJSON *p_mode = mio_json_getobjectitem(p_para, "triggerPortMode");
    if (!cJSON_IsNumber(p_mode) || p_mode->valueint < 0 || !json_string(p_info, "para1", &p_listener->str_ip) ||
        !json_string(p_info, "para2", &p_listener->str_port)) {
        LOG_ERROR("DEVICE", "listener without triggerPortMode, para1 or para2: error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    p_listener->n_mode = static_cast<uint32_t>(p_mode->valueint);
    return 0;
}

// do_event hands these types to the port action hook. The -1 it uses for a missing type lands in
// default, so such a step does nothing and the list moves on.
bool trigger_event_is_port_action(int32_t n_type) {
    switch (n_type) {
        case EVENT_UART:
        case EVENT_IO:
        case EVENT_IR:
        case EVENT_RELAY:
        case EVENT_CAN:
        case EVENT_USB: return true;
        default: return false;
    }
}

// Checks every member the mode needs before anything is sent. do_event calls this with the store
// lock released and a private copy of eventPara, so nothing here may reach into the stored
// records.
int32_t trigger_event_net_send(const cJSON *p_para) {
    const cJSON *p_mode = mio_json_getobjectitem(p_para, "portMode");
    const cJSON *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    net_pack_data_t st_data;
    std::string str_port;
    bool b_ok = cJSON_IsNumber(p_mode) && p_mode->valueint >= 0 && cJSON_IsObject(p_info) &&
                json_string(p_info, "para1", &st_data.strIp) && json_string(p_para, "eventData", &st_data.dataString);
    // Art-Net is addressed by net, subnet and universe instead of a port. b_ok is tested first
    // because p_mode may be null when the checks above failed.
    if (b_ok && p_mode->valueint == NET_MODE_ART_NET)
        b_ok = json_string(p_info, "para2", &st_data.net) && json_string(p_info, "para3", &st_data.subnet) &&
               json_string(p_info, "para4", &st_data.universe);
    else if (b_ok)
        b_ok = json_string(p_info, "para2", &str_port);
    if (!b_ok) {
        LOG_ERROR("TRIGGER", "net event without portMode, paraInfo texts or eventData");
        return CC_ERR_MALFORMED;
    }
    st_data.n_netType = static_cast<uint32_t>(p_mode->valueint);
    // In Art-Net mode str_port was not filled, so the port sent is 0.
    st_data.n_port = static_cast<uint32_t>(std::atoi(str_port.c_str()));
    return Device::send_sdk_net_pack(st_data);
}

// Opening and closing are the same request and differ only in the enable flag. No user counting
// happens here; callers decide beforehand whether a close is due.
int32_t Trigger::net_listener_send(const net_listener_t &st_listener, bool b_enable) {
    ApiNetInfoPb st_request;
    st_request.mutable_interface()->set_slot(NET_SLOT);
    st_request.mutable_interface()->set_connector(NET_CONNECTOR);
    st_request.set_enable(b_enable);
    st_request.set_portnum(static_cast<uint32_t>(std::atoi(st_listener.str_port.c_str())));
    st_request.set_mode(static_cast<NetCommModeEnum>(st_listener.n_mode));
    st_request.set_ipaddr(st_listener.str_ip);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_request, SOCKET_NET_SET, &str_answer);
    LOG_DEBUG("DEVICE", "n_ret %d", n_ret);
    return n_ret;
}

// The caller holds trigger_store_lock. p_exclude is matched by pointer, so it must be the stored
// json itself: an equal copy would still be counted as a user.
int32_t Trigger::net_trigger_users_locked(const net_listener_t &st_listener, const cJSON *p_exclude) {
    int32_t n_users = 0;
    for (const list_stru_t &st_record : net_trigger_list) {
        if (st_record.json == p_exclude)
            continue;
        // Records of another port type or without a complete listener are passed over, so one bad
        // record does not spoil the count.
        const cJSON *p_para = mio_json_getobjectitem(st_record.json, "triggerPara");
        net_listener_t st_other;
        if (json_int(p_para, "triggerPortType") != TRIGGER_NET ||
            trigger_net_listener_of(st_record.json, &st_other) != 0)
            continue;
        LOG_DEBUG("DEVICE", "%s %s", st_other.str_ip.c_str(), st_other.str_port.c_str());
        if (same_listener(st_listener, st_other))
            ++n_users;
    }
    return n_users;
}

// Returns the NET triggers plus the trigger-list conditions on the listener of p_json, or the
// error code when p_json describes none.
int32_t Trigger::net_listener_users(const cJSON *p_json, const cJSON *p_exclude) {
    net_listener_t st_listener;
    int32_t n_ret = trigger_net_listener_of(p_json, &st_listener);
    if (n_ret != 0)
        return n_ret;
    int32_t n_users = 0;
    {
        // The lock covers only the walk over net_trigger_list and is released before the trigger
        // lists are asked.
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        n_users = net_trigger_users_locked(st_listener, p_exclude);
    }
    return n_users + trigger_list_net_listener_users(st_listener.str_ip, st_listener.str_port, st_listener.n_mode,
                                                     p_exclude);
}

// Asks about trigger-list users only. The caller must already have found that no NET trigger needs
// the listener, as stop_sdk_net and note_close do.
int32_t Trigger::net_listener_close_unused(const net_listener_t &st_listener, const cJSON *p_exclude) {
    if (trigger_list_net_listener_users(st_listener.str_ip, st_listener.str_port, st_listener.n_mode, p_exclude) > 0) {
        LOG_DEBUG("DEVICE", "stop_net repeated");
        return 0;
    }
    return net_listener_send(st_listener, false);
}

// Sends the open request without counting users, so a second trigger on the same listener sends it
// again.
int32_t Trigger::start_sdk_net(cJSON *p_json) {
    net_listener_t st_listener;
    int32_t n_ret = trigger_net_listener_of(p_json, &st_listener);
    if (n_ret != 0)
        return n_ret;
    return net_listener_send(st_listener, true);
}

// Excludes p_json from the count, so a record still in the store does not keep its own listener
// open. If one other NET trigger shares the listener, n_users is 1 and no request goes out.
int32_t Trigger::stop_sdk_net(cJSON *p_json) {
    net_listener_t st_listener;
    int32_t n_ret = trigger_net_listener_of(p_json, &st_listener);
    if (n_ret != 0)
        return n_ret;
    int32_t n_users = 0;
    {
        std::lock_guard<std::mutex> guard(trigger_store_lock);
        n_users = net_trigger_users_locked(st_listener, p_json);
    }
    if (n_users > 0) {
        LOG_DEBUG("DEVICE", "stop_net repeated");
        return 0;
    }
    return net_listener_close_unused(st_listener, p_json);
}
