// Trigger inputs: serial, IO, CAN and network data compared with the
// triggers of their type; every match queues an entry for the fired-trigger
// runner (trigger_time.cpp). Each input frame is noted at DEBUG only (the
// replies to a serial device's monitor polls come this way), a match at INFO. The serial, IO and CAN inputs run on the SDK
// report thread with interface_operation_lock held; the queue and the typed
// lists are guarded by trigger_store_lock.
#include "trigger.h"

#include <websocketpp/base64/base64.hpp>

#include <cstdlib>
#include <mutex>
#include <string>

#include "dcs_central_ctrl.pb.h"
#include "json_answer.h"
#include "public.h"
#include "rule_peripheral.h"
#include "sdk_log.h"

namespace {

const mio_json *para_of(const list_stru_t &st_record) { return mio_json_getobjectitem(st_record.json, "triggerPara"); }

bool number_is(const mio_json *p_obj, const char *p_key, int64_t n_want) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return p_item != nullptr && cJSON_IsNumber(p_item) && static_cast<int64_t>(p_item->valuedouble) == n_want;
}

// A "paraInfo" member equal to n_want: a number, or a text whose leading
// decimal digits read as it; a missing or other member never matches.
bool decimal_is(const mio_json *p_info, const char *p_key, uint32_t n_want) {
    const mio_json *p_item = mio_json_getobjectitem(p_info, p_key);
    if (p_item != nullptr && cJSON_IsNumber(p_item))
        return static_cast<int64_t>(p_item->valuedouble) == n_want;
    const char *p_text = json_string_member(p_info, p_key);
    if (p_text == nullptr)
        return false;
    char *p_end = nullptr;
    unsigned long n_value = std::strtoul(p_text, &p_end, 10);
    return p_end != p_text && n_value == n_want;
}

// Queues an entry for every record of the list that p_match accepts; the
// store lock held.
template <typename F>
int32_t queue_matches(Trigger &trigger, const std::vector<list_stru_t> &arr_list, trigger_type_e e_type, F p_match) {
    int32_t n_count = 0;
    for (const list_stru_t &st_record : arr_list) {
        const mio_json *p_para = para_of(st_record);
        if (p_para == nullptr || !p_match(p_para, st_record))
            continue;
        trigger_event_stru_t st_entry;
        st_entry.n_trigger_id = st_record.n_id;
        st_entry.e_type = e_type;
        trigger.trigger_event.push_back(st_entry);
        ++n_count;
    }
    if (n_count > 0)
        Trigger::trigger_event_queued();
    return n_count;
}

}  // namespace

int32_t Trigger::uart_trigger_event(uint32_t n_id, const uint8_t *p_data, uint32_t n_len) {
    std::string str_bytes(reinterpret_cast<const char *>(p_data), p_data != nullptr ? n_len : 0);
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    queue_matches(*this, com_trigger_list, TRIGGER_UART, [&](const mio_json *p_para, const list_stru_t &st) {
        if (!number_is(p_para, "triggerPortId", n_id))
            return false;
        bool b_hit = rule_data_match(p_para, str_bytes, false, RULE_DATA_TRIGGERS) != RULE_DATA_MISS;
        if (b_hit)
            LOG_INFO("TRIGGER", "trigger_id:%d", st.n_id);
        return b_hit;
    });
    LOG_DEBUG("TRIGGER", "end");
    return CC_OK;
}

int32_t Trigger::io_trigger_event(uint32_t n_connector, io_type_e e_type) {
    LOG_DEBUG("TRIGGER", "io triggers take io %u event %d", n_connector, e_type);
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    queue_matches(*this, io_trigger_list, TRIGGER_IO, [&](const mio_json *p_para, const list_stru_t &) {
        return number_is(p_para, "triggerPortId", n_connector) && number_is(p_para, "triggerPortMode", e_type);
    });
    LOG_DEBUG("TRIGGER", "end");
    return CC_OK;
}

int32_t Trigger::can_trigger_event(uint32_t n_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                                   uint32_t n_can_id, const uint8_t *p_data, uint32_t n_len) {
    std::string str_bytes(reinterpret_cast<const char *>(p_data), p_data != nullptr ? n_len : 0);
    uint32_t n_kind = static_cast<uint32_t>(e_format) * 2 + static_cast<uint32_t>(e_type);
    std::lock_guard<std::mutex> guard(trigger_store_lock);
    queue_matches(*this, can_trigger_list, TRIGGER_CAN, [&](const mio_json *p_para, const list_stru_t &) {
        const mio_json *p_info = mio_json_getobjectitem(p_para, "paraInfo");
        return p_info != nullptr && number_is(p_para, "triggerPortId", n_id) &&
               decimal_is(p_info, "para1", n_kind) && decimal_is(p_info, "para2", n_can_id) &&
               websocketpp::base64_decode(json_text(p_para, "Data")) == str_bytes;
    });
    LOG_DEBUG("TRIGGER", "end");
    return CC_OK;
}

int32_t Trigger::net_trigger_event(int8_t *p_recv, uint32_t n_len) {
    ApiNetDataPb st_msg;
    if (p_recv == nullptr || !st_msg.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("TRIGGER", "net data report of %u bytes does not parse: dropped", n_len);
        return CC_ERR_MALFORMED;
    }
    trigger_peripheral_data_stru_t st_data;
    st_data.n_trigger_type = TRIGGER_PORT_NET;
    st_data.str_net_recv_data = st_msg.data();
    st_data.str_ip_info = st_msg.ipaddr();
    st_data.n_net_type = static_cast<uint8_t>(st_msg.mode());
    st_data.n_port_info = st_msg.portnum();
    (void)peripheral_trigger_list_add(st_data);
    LOG_DEBUG("TRIGGER", "mode:%d portnum:%d ip:%s size:%d", st_msg.mode(), st_msg.portnum(), st_msg.ipaddr().c_str(),
              static_cast<int>(st_msg.data().size()));

    Trigger &trigger = get_instance();
    int32_t n_ret = CC_OK;
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    queue_matches(trigger, trigger.net_trigger_list, TRIGGER_NET, [&](const mio_json *p_para, const list_stru_t &st) {
        const mio_json *p_info = mio_json_getobjectitem(p_para, "paraInfo");
        if (p_info == nullptr) {
            // Only this trigger is left out; the scan goes on.
            LOG_ERROR("TRIGGER", "error code %d", CC_ERR_NOT_FOUND);
            n_ret = CC_ERR_NOT_FOUND;
            return false;
        }
        const char *p_ip = json_string_member(p_info, "para1");
        if (!number_is(p_para, "triggerPortMode", st_msg.mode()) || p_ip == nullptr ||
            st_msg.ipaddr() != p_ip || !decimal_is(p_info, "para2", st_msg.portnum()))
            return false;
        rule_data_match_e e_match = rule_data_match(p_para, st_msg.data(), false, RULE_DATA_TRIGGERS);
        if (e_match == RULE_DATA_EXACT)
            LOG_INFO("TRIGGER", "net trigger id %d", st.n_id);
        return e_match != RULE_DATA_MISS;
    });
    LOG_DEBUG("TRIGGER", "end %d", n_ret);
    return n_ret;
}
