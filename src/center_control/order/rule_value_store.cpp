// The rules' value store and the threshold comparison.
#include "rule_value_store.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "order.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"

// Owns the entries, while g_value_index holds iterators into it. A std::list keeps those iterators
// valid through appends and in-place assignment, so only removing or swapping entries calls for a
// rebuild of the index.
std::list<conditional_variable_stru_t> g_conditional_variable_list;

namespace {

// Where each key stands in the list, so that a poll's values and each rule's
// look-up do not walk the whole store; kept under the store's lock.
std::unordered_map<std::string, std::list<conditional_variable_stru_t>::iterator> g_value_index;

// Packs the three fields that operator== compares into one byte string: the id, a NUL, then four
// raw bytes for each number. Id "ab" gives 2+1+4+4 = 11 bytes. The tail has a fixed width, so
// different triples cannot produce the same key, even if an id contains a NUL.
std::string value_key(const conditional_variable_stru_t &st_data) {
    std::string str_key = st_data.str_vi_device_id;
    str_key.push_back('\0');
    str_key.append(reinterpret_cast<const char *>(&st_data.n_cmd_type), sizeof(st_data.n_cmd_type));
    str_key.append(reinterpret_cast<const char *>(&st_data.n_cmd_id), sizeof(st_data.n_cmd_id));
    return str_key;
}

// The list as a caller left it; the first entry of a key is the one found.
void value_index_rebuild() {
    // Emptied first because emplace never overwrites: an old iterator left under a key would
    // survive and might point at an erased entry.
    g_value_index.clear();
    for (std::list<conditional_variable_stru_t>::iterator it = g_conditional_variable_list.begin();
         it != g_conditional_variable_list.end(); ++it)
        g_value_index.emplace(value_key(*it), it);
}

// Call with the store's lock held, since a look-up may rewrite the index. A miss returns the
// list's end(), not the map's.
std::list<conditional_variable_stru_t>::iterator value_find(const conditional_variable_stru_t &st_data) {
    // A cheap test for entries added or removed behind the index. It cannot see a change that
    // keeps the count, and duplicate keys keep the sizes apart (3 entries, 2 keys), so each
    // look-up then rebuilds.
    if (g_value_index.size() != g_conditional_variable_list.size())
        value_index_rebuild();
    std::unordered_map<std::string, std::list<conditional_variable_stru_t>::iterator>::iterator it =
        g_value_index.find(value_key(st_data));
    return it == g_value_index.end() ? g_conditional_variable_list.end() : it->second;
}

// An absolute tolerance: from 128 upward neighbouring floats lie more than 1e-5 apart, so there
// only identical readings count as equal.
constexpr float VALUE_EPSILON = 1e-5f;

// The strict codes ignore the tolerance, so 20.000002 against 20 passes both COMPARE_GREATER and
// COMPARE_EQUAL. With a NaN on either side only COMPARE_NOT_EQUAL holds.
bool compare_float(float r, float t, uint8_t n_code) {
    bool b_near = areAlmostEqual(r, t, VALUE_EPSILON);
    switch (n_code) {
        case COMPARE_LESS: return r < t;
        case COMPARE_LESS_EQUAL: return r < t || b_near;
        case COMPARE_GREATER: return r > t;
        case COMPARE_GREATER_EQUAL: return r > t || b_near;
        case COMPARE_EQUAL: return b_near;
        case COMPARE_NOT_EQUAL: return !b_near;
        default: return false;
    }
}

// Orders character by character, not by numeric value: "10" is less than "9".
bool compare_text(const std::string &r, const std::string &t, uint8_t n_code) {
    switch (n_code) {
        case COMPARE_LESS: return r < t;
        case COMPARE_LESS_EQUAL: return r <= t;
        case COMPARE_GREATER: return r > t;
        case COMPARE_GREATER_EQUAL: return r >= t;
        case COMPARE_EQUAL: return r == t;
        case COMPARE_NOT_EQUAL: return r != t;
        default: return false;
    }
}

// Exact, without the tolerance, so that even a tiny change counts as new. Two NaNs count as the
// same, or a repeated NaN would look like a change at each poll.
bool same_value(const conditional_data_t &st_a, const conditional_data_t &st_b) {
    return st_a.e_type == st_b.e_type && st_a.n_date == st_b.n_date && st_a.str_data == st_b.str_data &&
           (st_a.f_data == st_b.f_data || (std::isnan(st_a.f_data) && std::isnan(st_b.f_data)));
}

}  // namespace

int32_t conditional_variable_add_process(conditional_variable_stru_t st_data) {
    std::lock_guard<std::mutex> guard(g_conditional_variable_list_operation_lock);
    // Also brings the index in line with the list before the append below, which adds one entry to
    // each and so keeps their sizes equal.
    std::list<conditional_variable_stru_t>::iterator it_entry = value_find(st_data);
    // A poll that brings the value already stored is recorded at DEBUG only.
    bool b_same = it_entry != g_conditional_variable_list.end() && same_value(it_entry->st_data, st_data.st_data);
    SDK_LOG(sdk_log_rules, b_same ? SDK_LOG_LEVEL_DEBUG : SDK_LOG_LEVEL_INFO, TAG,
            "vi_id:%s cmd_type:%u cmd_id:%u list_size:%zu", st_data.str_vi_device_id.c_str(), st_data.n_cmd_type,
            st_data.n_cmd_id, g_conditional_variable_list.size());
    // Overwriting the entry in place leaves its key and its iterator as they were, so the index
    // needs no update.
    if (it_entry != g_conditional_variable_list.end()) {
        *it_entry = std::move(st_data);
        return CC_OK;
    }
    bool b_was_empty = g_conditional_variable_list.empty();
    // Built before the move below, which may leave the id in st_data empty.
    std::string str_key = value_key(st_data);
    g_conditional_variable_list.push_back(std::move(st_data));
    g_value_index.emplace(std::move(str_key), std::prev(g_conditional_variable_list.end()));
    if (!b_was_empty)
        LOG_INFO(TAG, "list_size:%zu", g_conditional_variable_list.size());
    return CC_OK;
}

// The caller fills in the id, command type and command id; the result is a copy, usable after the
// lock is released.
int32_t conditional_variable_find_process(conditional_variable_stru_t *p_data) {
    std::lock_guard<std::mutex> guard(g_conditional_variable_list_operation_lock);
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    LOG_DEBUG(TAG, "vi_id:%s cmd_type:%u cmd_id:%u", p_data->str_vi_device_id.c_str(), p_data->n_cmd_type,
             p_data->n_cmd_id);
    if (g_conditional_variable_list.empty()) {
        LOG_ERROR(TAG, "#### g_conditional_variable_list size is 0");
        return CC_ERR_NOT_FOUND;
    }
    std::list<conditional_variable_stru_t>::iterator it_entry = value_find(*p_data);
    if (it_entry != g_conditional_variable_list.end()) {
        *p_data = *it_entry;
        return CC_OK;
    }
    LOG_ERROR(TAG, "#### no find data");
    return CC_ERR_NOT_FOUND;
}

// fn must not call the add or find functions: they take the same non-recursive mutex and would
// deadlock. The rebuild afterwards is unconditional because fn may swap entries without changing
// their number.
void conditional_variable_list_locked(const std::function<void(std::list<conditional_variable_stru_t> &)> &fn) {
    std::lock_guard<std::mutex> guard(g_conditional_variable_list_operation_lock);
    fn(g_conditional_variable_list);
    value_index_rebuild();
}

// For example 8 gives DATE_TYEP_INT, while 8.5 and 11 are refused.
bool conditional_type_from_json(const mio_json *p_item, conditional_type_e *p_type) {
    static const conditional_type_e arr_types[] = {DATE_TYEP_INT, DATE_TYEP_STR, DATE_TYEP_FLOAT,
                                                   DATE_TYEP_STATE};
    if (!cJSON_IsNumber(p_item))
        return false;
    // Compared as doubles: a fraction, NaN or a number past int's range
    // matches none (valueint would have truncated or saturated it).
    for (conditional_type_e e_type : arr_types) {
        if (p_item->valuedouble == static_cast<double>(e_type)) {
            *p_type = e_type;
            return true;
        }
    }
    return false;
}

bool areAlmostEqual(float a, float b, float epsilon) { return epsilon > std::fabs(a - b); }

// The reading's own e_type is not consulted: a text reading against a numeric threshold is
// compared by its f_data, which is 0 unless set. Nor are the keys checked, so the caller must pair
// the right reading with the threshold. An unknown kind fails even under COMPARE_NOT_EQUAL.
bool threshold_value_compare_process(conditional_variable_stru_t st_real_data,
                                     conditional_variable_stru_t st_threshold_data, uint8_t n_compare_type) {
    switch (st_threshold_data.st_data.e_type) {
        case DATE_TYEP_INT:
        case DATE_TYEP_FLOAT:
        case DATE_TYEP_STATE:
            return compare_float(st_real_data.st_data.f_data, st_threshold_data.st_data.f_data, n_compare_type);
        case DATE_TYEP_STR:
            return compare_text(st_real_data.st_data.str_data, st_threshold_data.st_data.str_data, n_compare_type);
        default:
            LOG_ERROR(TAG, "e_type:%d", static_cast<int>(st_threshold_data.st_data.e_type));
            return false;
    }
}
