// Port and time conditions of the trigger lists: the reader of a condition,
// the intake of received port data and the matchers (rule_peripheral.h).
#include "rule_peripheral.h"

#include <websocketpp/base64/base64.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "json_answer.h"
#include "order.h"
#include "public.h"
#include "rule_document.h"
#include "rule_trigger_eval.h"
#include "sdk_log.h"
#include "trigger.h"

#define TAG "DEVICE"

// Comparison types 0 to 5 are accepted and "isEnabled" must be exactly 1. The COM and NET matchers
// below use this set.
const rule_data_rules_t RULE_DATA_LISTS = {5, false};
// Type 5 (not equal) is refused here, and only the low byte of "isEnabled" counts, so 257 enables
// the threshold as well as 1.
const rule_data_rules_t RULE_DATA_TRIGGERS = {4, true};

namespace {

// cJSON keeps flags such as cJSON_IsReference above the low byte of the type, hence the mask. Null
// gives false, so a lookup result can be passed in unchecked.
bool is_type(const mio_json *p_item, int n_type) { return p_item != nullptr && (p_item->type & 0xFF) == n_type; }

// A JSON number as unsigned 32 bits, negative numbers wrapping.
uint32_t u32_of(const mio_json *p_number) { return static_cast<uint32_t>(static_cast<int64_t>(p_number->valuedouble)); }

// Compares unsigned, so a threshold of -1 acts as 4294967295. The default branch stands for type 5
// alone, because range_match refuses anything above n_last_type before calling.
bool range_compare(uint32_t n_number, uint32_t n_value, uint32_t n_type) {
    switch (n_type) {
        case 0: return n_number < n_value;
        case 1: return n_number <= n_value;
        case 2: return n_number > n_value;
        case 3: return n_number >= n_value;
        case 4: return n_number == n_value;
        default: return n_number != n_value;  // 5
    }
}

// The threshold range test over bytes as long as the pattern.
bool range_match(const mio_json *p_para, const mio_json *p_threshold, const std::string &str_recv,
                 const std::string &str_pattern, const rule_data_rules_t &st_rules) {
    const mio_json *p_data_type = mio_json_getobjectitem(p_para, "dataType");
    const mio_json *p_value = mio_json_getobjectitem(p_threshold, "value");
    const mio_json *p_type = mio_json_getobjectitem(p_threshold, "type");
    const mio_json *p_start = mio_json_getobjectitem(p_threshold, "serialStart");
    const mio_json *p_end = mio_json_getobjectitem(p_threshold, "serialEnd");
    // Every failed check in this function ends as a miss for the caller; there is no fallback to
    // the exact comparison.
    if (!is_type(p_data_type, cJSON_Number) || p_data_type->valueint != 0 || p_value == nullptr ||
        p_type == nullptr || p_start == nullptr || p_end == nullptr) {
        LOG_ERROR("TRIGGER", "data err...");
        return false;
    }
    if (!is_type(p_value, cJSON_Number) || !is_type(p_type, cJSON_Number) || !is_type(p_start, cJSON_Number) ||
        !is_type(p_end, cJSON_Number)) {
        LOG_ERROR("TRIGGER", "type err...");
        return false;
    }
    uint32_t n_value = u32_of(p_value), n_type = u32_of(p_type);
    uint32_t n_start = u32_of(p_start), n_end = u32_of(p_end);
    uint32_t n_len = static_cast<uint32_t>(str_recv.size());
    // Both ends are 1-based and inclusive: 3 to 4 covers two bytes. With bad ends this may wrap,
    // but the value is only logged until the check below has passed.
    uint32_t n_range = n_end - n_start + 1;
    LOG_INFO("TRIGGER", "n_value:%d n_type:%d n_start_byte:%d n_end_byte:%d n_data_len:%d", n_value, n_type,
             n_start, n_end, n_range);
    // From here on 1 <= n_start <= n_end <= n_len holds, which keeps the index n_start - 1 + n_k
    // below inside the received bytes.
    if (n_start == 0 || n_start > n_len || n_end > n_len || n_start > n_end) {
        LOG_ERROR("TRIGGER", "data error...");
        return false;
    }
    // Bytes outside the range must equal the pattern: with 6 bytes and a range of 3 to 4, bytes 1,
    // 2, 5 and 6 are compared. Indexing str_pattern by n_i relies on the caller having checked
    // that both lengths are equal.
    for (uint32_t n_i = 0; n_i < n_len; ++n_i) {
        bool b_inside = n_i + 1 >= n_start && n_i + 1 <= n_end;
        if (!b_inside && str_recv[n_i] != str_pattern[n_i]) {
            LOG_INFO("TRIGGER", "data not equal");
            return false;
        }
    }
    // Adds up the range with the low byte first: 0x34 0x12 gives 0x1234 = 4660. The shift starts
    // again after four bytes, so a fifth byte is added at the lowest position, and the sum wraps
    // at 32 bits.
    uint32_t n_number = 0;
    for (uint32_t n_k = 0; n_k < n_range; ++n_k)
        n_number += static_cast<uint32_t>(static_cast<uint8_t>(str_recv[n_start - 1 + n_k])) << (8 * (n_k % 4));
    LOG_INFO("TRIGGER", "n_temp_data:%d", n_number);
    // A negative type is refused here too, as u32_of has wrapped it to a large number.
    if (n_type > st_rules.n_last_type) {
        LOG_ERROR("TRIGGER", "type err...");
        return false;
    }
    return range_compare(n_number, n_value, n_type);
}

bool threshold_enabled(const mio_json *p_threshold, const rule_data_rules_t &st_rules) {
    // A missing or non-numeric "isEnabled" counts as disabled, which sends rule_data_match on to
    // the exact comparison.
    const mio_json *p_on = mio_json_getobjectitem(p_threshold, "isEnabled");
    if (!is_type(p_on, cJSON_Number))
        return false;
    return st_rules.b_enable_low_byte ? (static_cast<uint32_t>(p_on->valueint) & 0xFF) == 1 : p_on->valueint == 1;
}

// The list in g_trigger_list with that id (its lock held); null.
trigger_list_stru_t *list_find(const std::string &str_id) {
    auto it = std::find_if(g_trigger_list.begin(), g_trigger_list.end(),
                           [&](const trigger_list_stru_t &st) { return st.str_trigger_id == str_id; });
    // Points at the stored element itself, so changes made through it land in g_trigger_list; do
    // not keep it after the lock is released.
    return it == g_trigger_list.end() ? nullptr : &*it;
}

}  // namespace

// Tries the substring search first, then the range test, then equality. The pattern is the decoded
// "Data", while str_recv holds the raw received bytes.
rule_data_match_e rule_data_match(const mio_json *p_para, const std::string &str_recv, bool b_substr,
                                  const rule_data_rules_t &st_rules) {
    std::string str_pattern = websocketpp::base64_decode(json_text(p_para, "Data"));
    // A failed search is not yet a miss; the tests below still run. An empty pattern is found in
    // any reception.
    if (b_substr && str_recv.size() >= str_pattern.size() && str_recv.find(str_pattern) != std::string::npos)
        return RULE_DATA_SUBSTR;
    const mio_json *p_threshold = mio_json_getobjectitem(p_para, "threshold");
    // Once these conditions hold, the range test alone decides. With different lengths the code
    // falls through to the equality test, which then cannot match.
    if (p_threshold != nullptr && threshold_enabled(p_threshold, st_rules) && json_has(p_para, "dataType") &&
        str_recv.size() == str_pattern.size())
        return range_match(p_para, p_threshold, str_recv, str_pattern, st_rules) ? RULE_DATA_RANGE : RULE_DATA_MISS;
    return str_recv == str_pattern ? RULE_DATA_EXACT : RULE_DATA_MISS;
}

// Checks all members first and writes to the record only afterwards, so an error return leaves the
// record as it was. n_trigger_type and str_id must already be set in the record. An IO condition
// takes interface_operation_lock through get_io_state, so the caller must not hold that lock.
int32_t peripheral_parameter_process(trigger_data_stru_t *p_record, mio_json *p_condition) {
    if (p_record == nullptr || p_condition == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    const mio_json *p_para = mio_json_getobjectitem(p_condition, "triggerPara");
    if (p_para == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    const mio_json *p_info = nullptr, *p_mode = nullptr, *p_port = nullptr, *p_data = nullptr, *p_substr = nullptr;
    // The first failure stays in n_ret and skips the remaining lookups. These members are required
    // for every trigger type, so an IO or timer condition needs "Data" and "isSubstr" as well.
    int32_t n_ret = rule_member(p_para, "paraInfo", cJSON_Object, &p_info);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "triggerPortMode", cJSON_Number, &p_mode);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "triggerPortId", cJSON_Number, &p_port);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "Data", cJSON_String, &p_data);
    if (n_ret == CC_OK) n_ret = rule_member(p_para, "isSubstr", cJSON_Number, &p_substr);
    // A NET condition's address is checked before anything is copied.
    const mio_json *p_ip = nullptr, *p_net_port = nullptr;
    if (n_ret == CC_OK && p_record->n_trigger_type == TRIGGER_PORT_NET) {
        n_ret = rule_member(p_info, "para1", cJSON_String, &p_ip);
        if (n_ret == CC_OK) n_ret = rule_member(p_info, "para2", cJSON_String, &p_net_port);
    }
    if (n_ret != CC_OK)
        return n_ret;

    trigger_peripheral_data_stru_t &st_info = p_record->st_peripheral_info;
    st_info.n_trigger_type = static_cast<int8_t>(p_record->n_trigger_type);
    // Copies the whole condition, because the matchers look up "triggerPara" in it again.
    // trigger_list_net_listener_users also tells conditions apart by this pointer.
    st_info.p_trigger_json = mio_json_copy(p_condition);
    st_info.n_substr_flag = static_cast<uint8_t>(p_substr->valueint);
    st_info.str_id = p_record->str_id;
    switch (p_record->n_trigger_type) {
        case TRIGGER_PORT_UART:
            st_info.n_com_interface_id = static_cast<uint32_t>(p_port->valueint);
            // Stays base64 text here; decoding happens in rule_data_match, which reads "Data" from
            // the JSON.
            st_info.str_com_trigger_data = p_data->valuestring;
            LOG_INFO("TRIGGER", "#### TRIGGER TYPE-COM n_com_interface_id:%d n_substr_flag:%d",
                     st_info.n_com_interface_id, st_info.n_substr_flag);
            break;
        case TRIGGER_PORT_IO:
            // The id holds the slot in its high byte and the port in its low byte, as get_io_state
            // splits it. The level read now becomes the starting old state.
            st_info.n_io_interface_id = static_cast<uint16_t>(p_port->valueint);
            st_info.n_io_trigger_state = static_cast<uint8_t>(p_mode->valueint);
            (void)get_io_state(st_info.n_io_interface_id, &st_info.n_io_old_state);
            break;
        case TRIGGER_PORT_NET:
            st_info.n_net_interface_id = static_cast<uint32_t>(p_port->valueint);
            st_info.n_net_type = static_cast<uint8_t>(p_mode->valueint);
            st_info.str_net_trigger_data = p_data->valuestring;
            st_info.str_ip_info = p_ip->valuestring;
            // Text that does not start with a number gives port 0. trigger_list_net_listener_users
            // converts its port the same way, so the two values compare equal.
            st_info.n_port_info = static_cast<uint32_t>(std::strtoul(p_net_port->valuestring, nullptr, 10));
            LOG_INFO(TAG, "n_net_interface_id:%d n_net_type:%d str_net_trigger_data:%s str_ip_info:%s n_port_info:%d ",
                     st_info.n_net_interface_id, st_info.n_net_type, st_info.str_net_trigger_data.c_str(),
                     st_info.str_ip_info.c_str(), st_info.n_port_info);
            (void)Trigger::get_instance().start_sdk_net(p_condition);
            break;
        // A timer condition keeps only the common fields set above the switch.
        case TRIGGER_PORT_TIMER:
            break;
        default:
            LOG_INFO("TRIGGER", "tyep err - %d", p_record->n_trigger_type);
            break;
    }
    return CC_OK;
}

// An unknown slot or port gives level 0 with CC_OK, so the caller cannot tell it from a low input.
int32_t get_io_state(uint16_t n_id, uint8_t *p_level) {
    if (p_level == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    Interface &intf = Interface::get_instance();
    // Held until the return, because p_slot and p_io point into the interface's own tables.
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    *p_level = 0;
    // For example, id 0x0203 is port 3 of slot 2.
    interface_info_t *p_slot = intf.find_slot(n_id >> 8);
    io_info_t *p_io = p_slot != nullptr ? interface_port_find(p_slot->io_info, n_id & 0xFF) : nullptr;
    if (p_io != nullptr)
        *p_level = json_number(p_io->p_json, "state", 0) != 0 ? 1 : 0;
    return CC_OK;
}

// Turns one reception into queue entries, one for each trigger list with a matching port
// condition. Whether the data fits is not tested here; the matchers below do that on the queued
// entry. The map lock is held throughout and the queue lock is taken inside it, so code that needs
// both must take them in this order.
int32_t peripheral_trigger_list_add(trigger_peripheral_data_stru_t st_data) {
    if (st_data.n_trigger_type == TRIGGER_PORT_IO)
        LOG_DEBUG("TRIGGER", "trigger lists take io %u old %u event %u", st_data.n_io_interface_id,
                  st_data.n_io_old_state, st_data.n_io_recv_state);
    std::lock_guard<std::mutex> map_guard(g_trigger_peripheral_list_map_lock);
    if (Device::get_instance().acting_backup()) {
        LOG_DEBUG(TAG, "#### backup mode , stop run...");
        return CC_OK;
    }
    // Every frame a port receives comes here, a monitor's replies too: with
    // no trigger list on any port that is noted at DEBUG only.
    if (g_trigger_peripheral_map_list.empty()) {
        LOG_DEBUG("TRIGGER", "g_trigger_peripheral_map_list is null");
        return CC_OK;
    }
    if (st_data.n_trigger_type != TRIGGER_PORT_UART && st_data.n_trigger_type != TRIGGER_PORT_IO &&
        st_data.n_trigger_type != TRIGGER_PORT_NET)
        return CC_OK;  // only port data comes in here
    // Ids of the lists already served by this reception. The pointers into the map entries stay
    // valid because the map lock is held and the loop does not change the map.
    std::vector<const std::string *> arr_served;
    for (const trigger_peripheral_data_stru_t &st_entry : g_trigger_peripheral_map_list) {
        if (!(st_entry == st_data))
            continue;
        // A list with several matching entries is queued once per reception, with the condition of
        // the first match.
        if (std::any_of(arr_served.begin(), arr_served.end(),
                        [&](const std::string *p_id) { return *p_id == st_entry.str_trigger_id; }))
            continue;
        // Ends the whole pass, not just this entry; runs queued earlier in the loop stay queued.
        if (st_entry.p_trigger_json == nullptr) {
            LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
            return CC_ERR_MISSING_ARG;
        }
        arr_served.push_back(&st_entry.str_trigger_id);
        // The received data comes from st_data, while the list id, condition, substring flag and
        // condition id come from the map entry.
        trigger_peripheral_data_stru_t st_queued = st_data;
        st_queued.str_trigger_id = st_entry.str_trigger_id;
        // A copy of its own, since the entry is processed after the map lock has been released.
        st_queued.p_trigger_json = mio_json_copy(st_entry.p_trigger_json);
        st_queued.n_substr_flag = st_entry.n_substr_flag;
        st_queued.str_id = st_entry.str_id;
        {
            std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
            g_trigger_peripheral_list.push_back(std::move(st_queued));
        }
        // Called once per entry, after the push and with the queue lock already free, though the
        // map lock is still held.
        peripheral_trigger_queued();
    }
    return CC_OK;
}

int32_t peripheral_com_trigger_process(peripheral_iter_t iter, bool *p_hit) {
    if (p_hit == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    // A condition without "triggerPara" is a plain miss with CC_OK here, whereas the NET and IO
    // matchers return an error for it.
    const mio_json *p_para = mio_json_getobjectitem(iter->p_trigger_json, "triggerPara");
    *p_hit = p_para != nullptr &&
             rule_data_match(p_para, iter->str_com_recv_data, iter->n_substr_flag == 1, RULE_DATA_LISTS) != RULE_DATA_MISS;
    return CC_OK;
}

int32_t peripheral_net_trigger_process(peripheral_iter_t iter, bool *p_hit) {
    // On the error returns below *p_hit keeps its value; peripheral_interface_trigger_process has
    // set it to false beforehand.
    const mio_json *p_para = mio_json_getobjectitem(iter->p_trigger_json, "triggerPara");
    if (p_hit == nullptr || p_para == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    // Only the presence of "paraInfo" is required; its address is not compared here.
    if (mio_json_getobjectitem(p_para, "paraInfo") == nullptr) {
        LOG_ERROR("TRIGGER", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // Substring, range and exact matches all count as hits; the kind matters only for the log
    // line.
    rule_data_match_e e_match = rule_data_match(p_para, iter->str_net_recv_data, iter->n_substr_flag == 1, RULE_DATA_LISTS);
    if (e_match == RULE_DATA_SUBSTR)
        LOG_INFO("TRIGGER", "#### trigger ok");
    *p_hit = e_match != RULE_DATA_MISS;
    return CC_OK;
}

int32_t peripheral_io_trigger_process(peripheral_iter_t iter, bool *p_hit) {
    if (p_hit == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    const mio_json *p_para = mio_json_getobjectitem(iter->p_trigger_json, "triggerPara");
    if (p_para == nullptr) {
        LOG_ERROR("TRIGGER", "p_para == NULL");
        return CC_ERR_NOT_FOUND;
    }
    // The wanted state is read from the condition's JSON and must equal the received state
    // exactly.
    const mio_json *p_mode = mio_json_getobjectitem(p_para, "triggerPortMode");
    *p_hit = is_type(p_mode, cJSON_Number) && p_mode->valueint == iter->n_io_recv_state;
    // Every IO condition of the list on this input follows its level.
    uint8_t n_level = (iter->n_io_recv_state == IO_UP || iter->n_io_recv_state == IO_RISE) ? 1 : 0;
    // Runs after a miss too, so the old state follows the input either way. The caller must hold
    // g_trigger_list_lock. If the list is no longer there, the update is skipped.
    trigger_list_stru_t *p_list = list_find(iter->str_trigger_id);
    if (p_list != nullptr)
        for (trigger_data_stru_t &st_cond : p_list->threshold_list)
            if (st_cond.n_trigger_type == TRIGGER_PORT_IO &&
                st_cond.st_peripheral_info.n_io_interface_id == iter->n_io_interface_id)
                st_cond.st_peripheral_info.n_io_old_state = n_level;
    LOG_INFO("TRIGGER", "end");
    return CC_OK;
}

// Picks the matcher by the entry's port type. *p_hit is cleared first, so a matcher's early error
// return and an unknown type both read as a miss.
int32_t peripheral_interface_trigger_process(peripheral_iter_t iter, bool *p_hit) {
    if (p_hit == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    *p_hit = false;
    int32_t n_ret = CC_OK;
    switch (iter->n_trigger_type) {
        case TRIGGER_PORT_UART: n_ret = peripheral_com_trigger_process(iter, p_hit); break;
        case TRIGGER_PORT_IO: n_ret = peripheral_io_trigger_process(iter, p_hit); break;
        case TRIGGER_PORT_NET: n_ret = peripheral_net_trigger_process(iter, p_hit); break;
        // Other types give CC_OK without a hit.
        default: break;
    }
    LOG_INFO("TRIGGER", "end:%d", n_ret);
    return n_ret;
}

// Counts the NET conditions in all trigger lists that use this address, port and mode, so a caller
// can tell whether a listener is still needed by others. It takes g_trigger_list_lock itself, so
// the caller must not hold it.
int32_t trigger_list_net_listener_users(const std::string &str_ip, const std::string &str_port, uint32_t n_mode,
                                        const cJSON *p_exclude) {
    // Ports are compared as numbers, so "08080" and "8080" are the same; addresses are compared as
    // text.
    uint32_t n_port = static_cast<uint32_t>(std::strtoul(str_port.c_str(), nullptr, 10));
    int32_t n_users = 0;
    std::lock_guard<std::mutex> guard(g_trigger_list_lock);
    for (const trigger_list_stru_t &st_list : g_trigger_list)
        for (const trigger_data_stru_t &st_cond : st_list.threshold_list) {
            const trigger_peripheral_data_stru_t &st_info = st_cond.st_peripheral_info;
            // Each condition adds 0 or 1. p_exclude is matched by pointer, not by content, so
            // another condition with identical JSON still counts.
            n_users += st_cond.n_trigger_type == TRIGGER_PORT_NET && st_info.p_trigger_json != p_exclude &&
                       st_info.str_ip_info == str_ip && st_info.n_port_info == n_port && st_info.n_net_type == n_mode;
        }
    return n_users;
}
