// Live data the master keeps current on its backup: the monitor data of each
// monitored device of the order engine and the list of latest sensor values
// of the rules. A thread on every node sends both every 5 s while the node is
// the configured master with the peer link up; the backup merges them
// through two routes of the sync channel. Nothing of it is stored in files.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backup_link.h"
#include "device.h"
#include "device_backup_sync.h"
#include "json_answer.h"
#include "order.h"
#include "order_monitor.h"
#include "public.h"
#include "rule_value_store.h"
#include "sdk_log.h"
#include "service_thread.h"

namespace {

const char *const LIVE_TAG = "DEVICE";
constexpr uint32_t MONITOR_ANSWER_SIZE = 4096;
constexpr uint32_t THRESHOLD_ANSWER_SIZE = 8192;
constexpr int32_t SENDER_START_S = 10;
constexpr int32_t SENDER_PASS_S = 5;
#define MONITOR_DATA_URI "/olvan/v1/centralctrl/sync_order_monitor_data"
#define THRESHOLD_DATA_URI "/olvan/v1/centralctrl/sync_order_threshold_data"

uint8_t load8(const uint8_t &n_field) {
    return __atomic_load_n(&n_field, __ATOMIC_SEQ_CST);
}

// One monitored device as the monitor-data message carries it.
typedef struct order_monitor_data_stru_t {
    std::string str_vi_device_id;
    int32_t n_state = 0;
    mio_json *p_monitor_data = nullptr;  // a copy, owned here
} order_monitor_data_t;

// Copies every monitored device that has monitor data, in list order and
// under the monitored list's lock (the messages are built from the copies
// while the engine goes on); the number of monitored devices.
int32_t monitor_list_copy(std::vector<order_monitor_data_stru_t> *p_out) {
    p_out->clear();
    std::lock_guard<std::mutex> guard(g_device_monitor_lock);
    for (const device_bind_data_stru_t &st_bind : device_monitor_list) {
        order_monitor_data_stru_t st_copy;
        st_copy.str_vi_device_id = st_bind.str_vi_device_id;
        st_copy.n_state = st_bind.p_device_state ? static_cast<int32_t>(st_bind.p_device_state->load()) : 0;
        st_copy.p_monitor_data = driver_monitor_snapshot_copy(st_bind);
        if (st_copy.p_monitor_data != nullptr)
            p_out->push_back(st_copy);
    }
    return static_cast<int32_t>(device_monitor_list.size());
}

// Puts a copy of the data in place of the monitored device's monitor data
// (the old tree freed, as the engine's own setter does) and stores its
// state: 0, or -3 when no monitored device has that id.
int32_t monitor_record_update(const std::string &str_id, const mio_json *p_data, int32_t n_state) {
    mio_json *p_new = mio_json_copy(p_data);
    if (p_new == nullptr)
        return CC_ERR_MALFORMED;
    bool b_found = false;
    {
        std::lock_guard<std::mutex> guard(g_device_monitor_lock);
        for (device_bind_data_stru_t &st_bind : device_monitor_list) {
            if (st_bind.str_vi_device_id != str_id)
                continue;
            driver_monitor_snapshot_set(&st_bind, p_new);
            if (st_bind.p_device_state)
                st_bind.p_device_state->store(static_cast<device_state_type_e>(n_state));
            b_found = true;
            break;
        }
    }
    if (!b_found)
        mio_json_delete(p_new);
    return b_found ? 0 : CC_ERR_NOT_FOUND;
}

void monitor_copies_free(std::vector<order_monitor_data_stru_t> *p_copies) {
    for (order_monitor_data_stru_t &st : *p_copies)
        mio_json_delete(st.p_monitor_data);
    p_copies->clear();
}

// Sends one text to the peer on the sync channel; answer and result unused.
void live_send(const std::string &str_text, const char *p_uri, uint32_t n_answer_size) {
    if (str_text.size() > BACKUP_DATA_MAX) {
        LOG_ERROR(LIVE_TAG, "%s: %zu bytes do not fit one peer request, not sent", p_uri, str_text.size());
        return;
    }
    std::vector<int8_t> arr_answer(n_answer_size);
    std::string str_body = str_text;
    Device::get_instance().backup_sync_send(reinterpret_cast<int8_t *>(&str_body[0]),
                                            static_cast<uint32_t>(str_body.size()), p_uri, arr_answer.data(),
                                            n_answer_size);
}

// {"data":[{"deviceId","state","device_data"}]} of one device; false when
// it cannot be built.
bool monitor_message(const order_monitor_data_stru_t &st_dev, std::string *p_text) {
    mio_json *p_root = mio_json_createobject();
    mio_json *p_data = json_add_array(p_root, "data");
    mio_json *p_item = mio_json_createobject();
    bool b_ok = p_data != nullptr && p_item != nullptr && json_add_text(p_item, "deviceId", st_dev.str_vi_device_id) &&
                json_add_number(p_item, "state", st_dev.n_state) &&
                json_add_item(p_item, "device_data", mio_json_copy(st_dev.p_monitor_data));
    b_ok = json_add_to_array(p_data, p_item) && b_ok;
    b_ok = b_ok && json_print(p_root, p_text);
    mio_json_delete(p_root);
    return b_ok;
}

// One value of the list as the threshold message carries it.
mio_json *threshold_item(const conditional_variable_stru_t &st_value) {
    mio_json *p_item = mio_json_createobject();
    bool b_ok = json_add_text(p_item, "deviceId", st_value.str_vi_device_id) &&
                json_add_number(p_item, "cmd_id", st_value.n_cmd_id) &&
                json_add_number(p_item, "cmd_type", st_value.n_cmd_type) &&
                json_add_number(p_item, "conditional_type", st_value.st_data.e_type);
    switch (st_value.st_data.e_type) {
        case DATE_TYEP_INT:
            b_ok = b_ok && json_add_number(p_item, "conditional_data", st_value.st_data.n_date);
            break;
        case DATE_TYEP_STR:
            b_ok = b_ok && json_add_text(p_item, "conditional_data", st_value.st_data.str_data);
            break;
        case DATE_TYEP_FLOAT:
            b_ok = b_ok && json_add_number(p_item, "conditional_data", st_value.st_data.f_data);
            break;
        default:
            break;  // a value of another type travels without one
    }
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// The value an entry of a threshold message carries; false (logged -5) when
// the entry lacks a member, a member has the wrong type or
// "conditional_type" names no value type.
bool threshold_entry(const mio_json *p_entry, conditional_variable_stru_t *p_value) {
    const mio_json *p_id = mio_json_getobjectitem(p_entry, "deviceId");
    const mio_json *p_cmd_id = mio_json_getobjectitem(p_entry, "cmd_id");
    const mio_json *p_cmd_type = mio_json_getobjectitem(p_entry, "cmd_type");
    const mio_json *p_type = mio_json_getobjectitem(p_entry, "conditional_type");
    const mio_json *p_data = mio_json_getobjectitem(p_entry, "conditional_data");
    conditional_type_e e_type = DATE_TYEP_INT;
    if (!cJSON_IsString(p_id) || !cJSON_IsNumber(p_cmd_id) || !cJSON_IsNumber(p_cmd_type) ||
        !conditional_type_from_json(p_type, &e_type)) {
        return false;
    }
    p_value->str_vi_device_id = p_id->valuestring;
    p_value->n_cmd_id = static_cast<uint32_t>(p_cmd_id->valueint);
    p_value->n_cmd_type = static_cast<uint32_t>(p_cmd_type->valueint);
    p_value->st_data = conditional_data_stru_t{};
    p_value->st_data.e_type = e_type;
    switch (p_value->st_data.e_type) {
        case DATE_TYEP_INT:
            if (!cJSON_IsNumber(p_data))
                return false;
            p_value->st_data.n_date = p_data->valueint;
            break;
        case DATE_TYEP_STR:
            if (!cJSON_IsString(p_data))
                return false;
            p_value->st_data.str_data = p_data->valuestring;
            break;
        case DATE_TYEP_FLOAT:
            if (!cJSON_IsNumber(p_data))
                return false;
            p_value->st_data.f_data = static_cast<float>(p_data->valuedouble);
            break;
        default:
            // The master sends a value of another type without its value:
            // the type is kept, the value stays empty.
            break;
    }
    return true;
}

// What tells two entries of the list apart (their operator==).
std::string threshold_key(const conditional_variable_stru_t &st_value) {
    return st_value.str_vi_device_id + '\0' + std::to_string(st_value.n_cmd_type) + ',' +
           std::to_string(st_value.n_cmd_id);
}

// Merges the entries of a threshold message into the list: 0, or -5 at the
// first bad entry (the earlier ones stay merged).
int32_t threshold_merge(const mio_json *p_array, std::list<conditional_variable_stru_t> &lst_values) {
    // The list's entries by key, found once: the entries are walked by their
    // links, each merged with one look-up.
    std::unordered_map<std::string, conditional_variable_stru_t *> map_have;
    for (conditional_variable_stru_t &st_have : lst_values) map_have.emplace(threshold_key(st_have), &st_have);
    LOG_DEBUG(LIVE_TAG, "n_item_num = %d", mio_json_getarraysize(p_array));
    const mio_json *p_entry = nullptr;
    cJSON_ArrayForEach(p_entry, p_array) {
        conditional_variable_stru_t st_value;
        if (!threshold_entry(p_entry, &st_value)) {
            LOG_ERROR(LIVE_TAG, "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
        LOG_DEBUG(LIVE_TAG, "vi_id:%s cmd_type:%d cmd_id:%d", st_value.str_vi_device_id.c_str(),
                  static_cast<int>(st_value.n_cmd_type), static_cast<int>(st_value.n_cmd_id));
        auto it_have = map_have.find(threshold_key(st_value));
        if (it_have != map_have.end()) {
            it_have->second->st_data = st_value.st_data;
            continue;
        }
        lst_values.push_back(st_value);
        map_have.emplace(threshold_key(st_value), &lst_values.back());
    }
    return 0;
}

// Applies the entries of a monitor-data message: 0, or -5 at the first
// incomplete entry (the earlier ones stay applied).
int32_t monitor_apply(const mio_json *p_array) {
    int32_t n_items = mio_json_getarraysize(p_array);
    LOG_DEBUG(LIVE_TAG, "n_item_num = %d", n_items);
    if (g_monitor_list_operation_flag.load() == 1) {
        LOG_DEBUG(LIVE_TAG, "g_monitor_list_operation_flag == 1");
        return 0;
    }
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_array, n_i);
        const mio_json *p_id = mio_json_getobjectitem(p_entry, "deviceId");
        const mio_json *p_data = mio_json_getobjectitem(p_entry, "device_data");
        const mio_json *p_state = mio_json_getobjectitem(p_entry, "state");
        if (!cJSON_IsString(p_id) || p_data == nullptr || !cJSON_IsNumber(p_state)) {
            LOG_ERROR(LIVE_TAG, "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
        if (monitor_record_update(p_id->valuestring, p_data, p_state->valueint) != 0)
            LOG_ERROR(LIVE_TAG, "no find deviceID:%s", p_id->valuestring);
    }
    return 0;
}

// Parses a received text that must be a JSON array (or an object whose
// member "data" is one): the array's tree in *p_root, 0, -5 or -18.
int32_t parse_array(const std::string &in_data, const char *p_member, mio_json **p_root, const mio_json **p_array) {
    *p_root = json_parse(reinterpret_cast<const uint8_t *>(in_data.data()), in_data.size());
    if (*p_root == nullptr)
        return CC_ERR_MALFORMED;
    *p_array = p_member == nullptr ? *p_root : mio_json_getobjectitem(*p_root, p_member);
    if (*p_array == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsArray(*p_array)) {
        LOG_ERROR(LIVE_TAG, "p_monitor_data not cJSON_Array");
        return CC_ERR_PARAM_RANGE;
    }
    return 0;
}

}  // namespace

int32_t backup_get_order_device_monitor_data() {
    std::vector<order_monitor_data_stru_t> arr_copies;
    monitor_list_copy(&arr_copies);
    for (const order_monitor_data_stru_t &st_dev : arr_copies) {
        std::string str_text;
        if (!monitor_message(st_dev, &str_text)) {
            LOG_ERROR(LIVE_TAG, "error code %d", CC_ERR_MALFORMED);
            break;
        }
        LOG_DEBUG(LIVE_TAG, "deviceId:%s size:%d", st_dev.str_vi_device_id.c_str(), static_cast<int>(str_text.size()));
        live_send(str_text, MONITOR_DATA_URI, MONITOR_ANSWER_SIZE);
    }
    monitor_copies_free(&arr_copies);
    return 0;
}

int32_t backup_get_threshold_data() {
    int32_t n_ret = 0;
    // The list stays locked while the message is built and sent.
    conditional_variable_list_locked([&n_ret](std::list<conditional_variable_stru_t> &lst_values) {
        mio_json *p_array = mio_json_createarray();
        bool b_ok = p_array != nullptr;
        for (const conditional_variable_stru_t &st_value : lst_values) {
            if (!b_ok)
                break;
            b_ok = json_add_to_array(p_array, threshold_item(st_value));
        }
        std::string str_text;
        b_ok = b_ok && json_print(p_array, &str_text);
        mio_json_delete(p_array);
        if (!b_ok) {
            LOG_ERROR(LIVE_TAG, "error code %d", CC_ERR_MALFORMED);
            n_ret = CC_ERR_MALFORMED;
            return;
        }
        LOG_DEBUG(LIVE_TAG, "size:%d", static_cast<int>(str_text.size()));
        live_send(str_text, THRESHOLD_DATA_URI, THRESHOLD_ANSWER_SIZE);
    });
    mio_json_release_heap();
    return n_ret;
}

void *backup_sync_order_init_data_process(void *p_arg) {
    (void)p_arg;
    LOG_INFO(LIVE_TAG, "start");
    std::this_thread::sleep_for(std::chrono::seconds(SENDER_START_S));
    device_mode_stru_t &st = Device::get_instance().st_mode_data;
    for (;;) {
        while (g_monitor_list_operation_flag.load() == 1) {
            LOG_DEBUG(LIVE_TAG, "g_monitor_list_operation_flag == 1");
            std::this_thread::sleep_for(std::chrono::seconds(SENDER_PASS_S));
        }
        if (load8(st.n_mode_flag) == 1 && load8(st.n_device_mode) == 0 && load8(st.n_connect_state) == 1) {
            std::vector<order_monitor_data_stru_t> arr_probe;
            int32_t n_monitored = monitor_list_copy(&arr_probe);
            monitor_copies_free(&arr_probe);
            if (n_monitored > 0) {
                backup_get_order_device_monitor_data();
                backup_get_threshold_data();
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(SENDER_PASS_S));
    }
    return nullptr;
}

int32_t backup_sync_thread_start() {
    static std::mutex s_lock;
    static bool s_b_started = false;
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_b_started)
        return 0;
    s_b_started = service_thread_start("backup_sync", backup_sync_order_init_data_process, nullptr);
    return s_b_started ? 0 : -1;
}

int32_t Device::backup_sync_monitor_data(const std::string &w_data, std::string *r_data) {
    (void)r_data;
    LOG_DEBUG(LIVE_TAG, "sizeof:%d recv: %s", static_cast<int>(w_data.size()), w_data.c_str());
    mio_json *p_root = nullptr;
    const mio_json *p_array = nullptr;
    int32_t n_ret = parse_array(w_data, "data", &p_root, &p_array);
    if (n_ret == 0)
        n_ret = monitor_apply(p_array);
    else
        LOG_ERROR(LIVE_TAG, "error code %d", n_ret);
    mio_json_delete(p_root);
    mio_json_release_heap();
    LOG_DEBUG(LIVE_TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::backup_sync_threshold_list_data(const std::string &w_data, std::string *r_data) {
    (void)r_data;
    int32_t n_ret = 0;
    conditional_variable_list_locked([&w_data, &n_ret](std::list<conditional_variable_stru_t> &lst_values) {
        LOG_DEBUG(LIVE_TAG, "in_data.size:%d", static_cast<int>(w_data.size()));
        mio_json *p_root = nullptr;
        const mio_json *p_array = nullptr;
        n_ret = parse_array(w_data, nullptr, &p_root, &p_array);
        if (n_ret == 0)
            n_ret = threshold_merge(p_array, lst_values);
        else
            LOG_ERROR(LIVE_TAG, "error code %d", n_ret);
        mio_json_delete(p_root);
    });
    mio_json_release_heap();
    LOG_DEBUG(LIVE_TAG, "end ret :%d", n_ret);
    return n_ret;
}
