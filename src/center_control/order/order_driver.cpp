// The driver kit: generic hooks over command tables, parameter readers,
// frame helpers, checksums and result lists.
#include "order_driver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mio_json.h"
#include "order.h"
#include "order_monitor.h"
#include "public.h"
#include "rule_value_store.h"
#include "sdk_log.h"

// Turns device commands into frames and replies into JSON result lists, driven by tables that pair
// a command type and id with a builder and a parser. A send hook picks the model's registry row,
// lets its get-data hook fill the pack, queues it and, for a synchronous command, waits for the
// judged reply or for the hand-over. Replies return through driver_unpack_table, whose row's
// parser sets the result. A monitor poll sends a query, compares the values with the block kept in
// the binding, pushes what changed and stores the full list as the snapshot. JSON trees have one
// owner at a time, so each hand-over below matters.
#define TAG "DEVICE"
#define TAG_PARAM "CENTRAL_CTRL"

// The fields stand in the order value type, value, description and key mark; the -1 makes
// driver_result_list leave "is_key" out.
const driver_result_item_stru_t DRIVER_RESULT_SUCCESS = {5, 0, "success", -1};
const driver_result_item_stru_t DRIVER_RESULT_ACCEPTED = {5, 1, "4.2", -1};

namespace {
constexpr uint32_t DRIVER_REPLY_PAUSE_MS = 50;
}  // namespace

// Nothing sleeps here: the 50 ms are only recorded in the sent entry. An asynchronous command, or
// one that awaits no reply, keeps the pause it had.
void driver_reply_pause(send_pack_iter_t it_sent) {
    if (it_sent->n_ack_state == 1 && it_sent->n_sync_flag == 1)
        it_sent->n_reply_pause_ms = DRIVER_REPLY_PAUSE_MS;
}

namespace {
// The rows are borrowed, not copied, so the table handed to order_registry_extend must stay alive
// as long as lookups run.
const match_pack_process_stru_t *g_registry_extra = nullptr;
uint32_t g_registry_extra_rows = 0;
}  // namespace

// A second call replaces the earlier extra rows instead of adding to them. A null table forces the
// count to 0, so no lookup can index it.
void order_registry_extend(const match_pack_process_stru_t *p_rows, uint32_t n_rows) {
    g_registry_extra = p_rows;
    g_registry_extra_rows = p_rows != nullptr ? n_rows : 0;
}

// Row numbers run through the built-in table first and go on into the extra one. With 40 built-in
// rows, row 42 is extra row 2, and with 3 extra rows, row 43 gives null.
const match_pack_process_stru_t *order_registry_row(uint32_t n_row) {
    if (n_row < n_match_pack_data_process_rows)
        return &match_pack_data_process_func[n_row];
    // The check above has returned for built-in rows, so this unsigned subtraction cannot wrap
    // round.
    n_row -= n_match_pack_data_process_rows;
    return n_row < g_registry_extra_rows ? &g_registry_extra[n_row] : nullptr;
}

// Scans in row order and takes the first match, so a built-in row hides an extra row of the same
// model. When nothing matches, *p_row keeps its old value; the row number it gets otherwise is the
// one the send hooks take.
const match_pack_process_stru_t *order_registry_find(uint32_t n_model_id, uint32_t *p_row) {
    for (uint32_t n_i = 0; n_i < n_match_pack_data_process_rows + g_registry_extra_rows; ++n_i) {
        // The loop bound is the sum of both counts, so this row is never null.
        const match_pack_process_stru_t *p_found = order_registry_row(n_i);
        if (p_found->n_device_model_id == n_model_id) {
            if (p_row != nullptr)
                *p_row = n_i;
            return p_found;
        }
    }
    return nullptr;
}

// Takes the first row with this type and id that also has the wanted hook. A row without it is
// passed over, so the builder and the parser of one command may stand in separate rows.
const match_command_stru_t *driver_command_find(const match_command_stru_t *p_table, size_t n_rows, uint32_t n_type,
                                                uint32_t n_id, bool b_parser) {
    for (size_t n_i = 0; n_i < n_rows; ++n_i) {
        const match_command_stru_t &st_row = p_table[n_i];
        bool b_set = b_parser ? st_row.unpack_process_func != nullptr : st_row.get_data_process_func != nullptr;
        if (st_row.n_command_type == n_type && st_row.n_command_id == n_id && b_set)
            return &st_row;
    }
    return nullptr;
}

// Hands the code back unchanged, so a caller can log and return in one statement.
int32_t driver_fail(const char *p_tag, int32_t n_code) {
    LOG_ERROR(p_tag, "error code %d", n_code);
    return n_code;
}

// Only the low byte holds the cJSON type; higher bits are flags such as "reference", and comparing
// the whole field would miss a flagged item. A null item matches no type.
bool driver_json_is(const cJSON *p_item, int n_type) { return p_item != nullptr && (p_item->type & 0xFF) == n_type; }

namespace {

// Adds the item under the key: false, with the item freed, when the item or
// its key could not be made (a list that dropped it would go out short).
bool json_put(cJSON *p_object, const char *p_key, cJSON *p_item) {
    if (p_item != nullptr && mio_json_additemtoobject(p_object, p_key, p_item) == 0)
        return true;
    mio_json_delete(p_item);
    return false;
}

}  // namespace

// Drops the fraction towards zero, so -2.7 gives -2. The limit 9.2e18 lies just below 2^63 (about
// 9.223e18), so the last cast always fits. The tests are written as negations so that NaN, for
// which every comparison is false, takes the first branch and gives the lower limit.
int64_t driver_int64(double f_value) {
    double f_int = std::trunc(f_value);
    // Out-of-range values saturate (a cast would be undefined).
    if (!(f_int > -9.2e18))
        return static_cast<int64_t>(-9.2e18);
    if (!(f_int < 9.2e18))
        return static_cast<int64_t>(9.2e18);
    return static_cast<int64_t>(f_int);
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast could
// turn it negative.
int32_t driver_int32(int64_t n_value) {
    if (n_value > INT32_MAX)
        return INT32_MAX;
    if (n_value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n_value);
}

namespace {

int32_t fail(int32_t n_code) { return driver_fail(TAG, n_code); }

// Builds the frame through the row's get-data hook and queues the command:
// 0, or a negative code.
int32_t build_and_queue(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row, bool b_self_report) {
    if (p_pack == nullptr || p_params == nullptr)
        return fail(CC_ERR_MISSING_ARG);
    const match_pack_process_stru_t *p_row = order_registry_row(n_row);
    if (p_row == nullptr || p_row->get_data_process_func == nullptr)
        return fail(CC_ERR_NOT_FOUND);
    // The builder writes the frame into the pack. Only a negative code stops the command, and then
    // nothing has been queued.
    int32_t n_ret = p_row->get_data_process_func(p_pack, p_params);
    if (n_ret < 0)
        return fail(n_ret);
    // Stands after the builder, which may have set the field, and before the insert, so the
    // command enters the queue already marked as awaiting no reply.
    if (b_self_report)
        p_pack->n_ack_state = 0;
    n_ret = send_pack_insert(p_pack);
    if (n_ret < 0)
        return fail(n_ret);
    return 0;
}

// Each byte becomes two lower-case digits and a space, so 0x1F 0x80 gives "1f 80 ". The returned
// pointer belongs to *p_out and dies with it or with its next change.
const char *hex_text(const std::string &str_bytes, std::string *p_out) {
    static const char arr_hex[] = "0123456789abcdef";
    p_out->clear();
    // The unsigned type matters: a signed char of 0x80 or more would shift to a negative index
    // into the digit table.
    for (unsigned char c : str_bytes) {
        p_out->push_back(arr_hex[c >> 4]);
        p_out->push_back(arr_hex[c & 0xF]);
        p_out->push_back(' ');
    }
    return p_out->c_str();
}

// A synchronous command that awaits no judged reply is answered by its
// hand-over: the success list once the device-SDK service took the frame,
// else no list (its answer is the failure list). Either way the command
// itself was accepted, so its result is a success. 0, or -5 when the list
// cannot be made.
int32_t hand_over_answer(send_pack_data_stru_t *p_pack) {
    int32_t n_ret = wait_pack_hand_over(p_pack);
    if (n_ret < 0) {
        LOG_ERROR(TAG, "deviceId:%s packId:%u not handed over, error code %d", p_pack->str_vi_device_id.c_str(),
                  p_pack->n_pack_id, n_ret);
        // Any list already in the pack is removed, since a success without a list is how a failed
        // hand-over shows itself to whoever answers the command.
        driver_result_drop(p_pack);
        p_pack->e_result = PACK_MATCH_SUCCEES;
        return 0;
    }
    return driver_result_set(p_pack, DRIVER_RESULT_SUCCESS);
}

}  // namespace

// An asynchronous command returns once it is queued, so 0 then says nothing about the device. A
// synchronous one blocks here until its reply is matched or, when no reply is judged, until its
// frame is handed over.
int32_t driver_send_common(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    int32_t n_ret = build_and_queue(p_pack, p_params, n_row, false);
    if (n_ret < 0 || p_pack->n_sync_flag != 1)
        return n_ret;
    // No reply is awaited (the builder cleared it) or none is judged (a
    // device bound with "noAck"): nothing but the hand-over can tell.
    if (!pack_reply_judged(*p_pack))
        return hand_over_answer(p_pack);
    n_ret = wait_pack_match_process(p_pack);
    // Failures of monitor exchanges come back with every poll of a silent device, so they are
    // logged at debug level only; the code reaches the caller all the same.
    if (n_ret < 0 && p_pack->b_monitor) {
        LOG_DEBUG(TAG, "monitor exchange: error code %d", n_ret);
        return n_ret;
    }
    if (n_ret < 0)
        return fail(n_ret);
    return 0;
}

// For commands whose device sends no answer: queueing counts as success, and the result is pushed
// at once. A synchronous caller then still waits for the hand-over, which decides only whether its
// answer carries the success list.
int32_t driver_send_no_reply(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    int32_t n_ret = build_and_queue(p_pack, p_params, n_row, true);
    if (n_ret < 0)
        return n_ret;
    // Set before the push, which is given this pack. The push also comes before the hand-over
    // wait, so it reports that the command was accepted, not that the frame went out.
    p_pack->e_result = PACK_MATCH_SUCCEES;
    order_result_push(p_pack, false);
    if (p_pack->n_sync_flag != 1)
        return 0;
    return hand_over_answer(p_pack);
}

// Clearing the pointer makes a second call harmless and keeps the pack's later clean-up from
// freeing the list twice.
void driver_result_drop(send_pack_data_stru_t *p_pack) {
    if (p_pack != nullptr && p_pack->p_result_data != nullptr) {
        mio_json_delete(p_pack->p_result_data);
        p_pack->p_result_data = nullptr;
    }
}

namespace {
// Atomic, so an observer can be set or removed while other threads are building frames.
std::atomic<driver_table_observer_t> g_table_observer{nullptr};
}  // namespace

// Holds one observer at a time; passing null switches the observation off.
void driver_table_observe(driver_table_observer_t p_observer) { g_table_observer = p_observer; }

int32_t driver_get_data_table(const match_command_stru_t *p_table, size_t n_rows, send_pack_data_stru_t *p_pack,
                              cJSON *p_params) {
    int32_t n_ret = 0;
    // The pointer is loaded once into a local, so the null test and the call use the same value
    // even if the observer is removed in between. The call comes before the argument checks, so
    // calls that are then refused are observed too.
    if (driver_table_observer_t p_observer = g_table_observer.load())
        p_observer(p_table, n_rows);
    if (p_pack == nullptr || p_params == nullptr) {
        n_ret = fail(CC_ERR_MISSING_ARG);
    } else {
        // Emptied before any check, so a refused command cannot leave the frame of an earlier
        // build in the pack.
        p_pack->str_data_buf.clear();
        p_pack->n_pack_len = 0;
        const match_command_stru_t *p_cmd = nullptr;
        // Builders read their parameters by index, so anything but an array is refused before a
        // builder sees it. A command without parameters must pass an empty array or go through
        // driver_get_data_fixed.
        if (!driver_json_is(p_params, cJSON_Array)) {
            LOG_ERROR(TAG_PARAM, "p_in_data not cJSON_Array");
            n_ret = CC_ERR_PARAM_RANGE;
        } else if ((p_cmd = driver_command_find(p_table, n_rows, p_pack->n_cmd_type, p_pack->n_cmd_id, false)) ==
                   nullptr) {
            // Refused before anything is queued: an empty frame would go out
            // and its command end by time-out or, unjudged, as a success.
            LOG_ERROR(TAG, " deviceId does not match [cmd_type:%u] [cmd_id:%u]", p_pack->n_cmd_type,
                      p_pack->n_cmd_id);
            p_pack->e_result = PACK_MATCH_ERROR;
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            // The dump also runs when the builder failed and then shows whatever it had written so
            // far.
            n_ret = p_cmd->get_data_process_func(p_pack, p_params);
            driver_dump("p_send_pack:", p_pack->str_data_buf, "\n");
        }
    }
    // Every poll of a monitored device passes here.
    LOG_DEBUG(TAG, "end:%d", n_ret);
    return n_ret;
}

// For tables whose frames need no parameters: a null or non-array list is replaced by an empty
// array, where driver_get_data_table alone would refuse it.
int32_t driver_get_data_fixed(const match_command_stru_t *p_table, size_t n_rows, send_pack_data_stru_t *p_pack,
                              cJSON *p_params) {
    if (driver_json_is(p_params, cJSON_Array))
        return driver_get_data_table(p_table, n_rows, p_pack, p_params);
    // This node lives on the stack and ends with the call, so a builder reached this way must
    // neither keep it nor delete it.
    cJSON st_none{};  // an empty list that needs no allocation
    st_none.type = cJSON_Array;
    return driver_get_data_table(p_table, n_rows, p_pack, &st_none);
}

// The parser is chosen by the type and id of the sent command, not by anything in the received
// frame. When no row has a parser, the call logs it and returns 0, with the sent entry's result
// left as it was.
int32_t driver_unpack_table(const match_command_stru_t *p_table, size_t n_rows, send_pack_iter_t it_sent,
                            recv_pack_iter_t it_recv) {
    driver_dump("\np_recv_pack:\n", it_recv->str_data_buf, "\n\n");
    const match_command_stru_t *p_cmd = driver_command_find(p_table, n_rows, it_sent->n_cmd_type, it_sent->n_cmd_id, true);
    if (p_cmd == nullptr) {
        LOG_ERROR(TAG, " deviceId does not match [cmd_type:%u] [cmd_id:%u]", it_sent->n_cmd_type, it_sent->n_cmd_id);
        return 0;
    }
    return p_cmd->unpack_process_func(it_sent, it_recv);
}

int32_t driver_unpack_table_paused(const match_command_stru_t *p_table, size_t n_rows, send_pack_iter_t it_sent,
                                   recv_pack_iter_t it_recv) {
    // The pause is set after the parser has run, so it goes by the reply and synchronous flags as
    // the parser left them. It is set whatever code the parser returned.
    int32_t n_ret = driver_unpack_table(p_table, n_rows, it_sent, it_recv);
    driver_reply_pause(it_sent);
    return n_ret;
}

// ---- hooks of drivers not built yet -------------------------------------------------

int32_t driver_not_built_send(send_pack_data_stru_t *p_pack, cJSON *, uint32_t) {
    // The pack may be null here; the log then shows model 0.
    LOG_ERROR(TAG, "driver of model %u not available in this build", p_pack != nullptr ? p_pack->n_device_model_id : 0);
    return CC_ERR_NOT_FOUND;
}
// Unlike the send hook, these refuse without a log line, so a registry row can use them for hooks
// that run again and again.
int32_t driver_not_built_get_data(send_pack_data_stru_t *, cJSON *) { return CC_ERR_NOT_FOUND; }
int32_t driver_not_built_monitor(device_bind_iter_t, uint32_t) { return CC_ERR_NOT_FOUND; }
int32_t driver_not_built_unpack(send_pack_iter_t, recv_pack_iter_t) { return CC_ERR_NOT_FOUND; }
int32_t driver_not_built_state(device_bind_iter_t, uint32_t) { return CC_ERR_NOT_FOUND; }
int32_t driver_not_built_parse(device_bind_iter_t, cJSON *) { return CC_ERR_NOT_FOUND; }

// ---- monitor hooks: the common parts ---------------------------------------------------

int32_t driver_monitor_query(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                             cJSON *p_params, uint64_t n_timeout_ms, cJSON **pp_result) {
    send_pack_data_stru_t st_query;
    // The pack lives on this stack and is sent through the monitor path, so the call has to return
    // before the pack ends.
    order_monitor_pack_init(&st_query, st_bind, n_cmd_type, n_cmd_id, n_timeout_ms);
    int32_t n_ret = order_monitor_data_send_data(&st_query, p_params);
    // The pack's own parameter tree is freed here, while callers still free the p_params they
    // passed. The two must therefore be different trees.
    if (st_query.p_param != nullptr)
        mio_json_delete(st_query.p_param);
    // The list passes to the caller only on 0 and only when it gave a place for it; otherwise it
    // is freed here. *pp_result stays untouched on failure, so callers start it at null, and even
    // on 0 it can be null.
    if (pp_result != nullptr && n_ret == 0) {
        *pp_result = st_query.p_result_data;
    } else if (st_query.p_result_data != nullptr) {
        mio_json_delete(st_query.p_result_data);
    }
    mio_json_release_heap();
    return n_ret;
}

int32_t driver_state_monitor_common(device_bind_iter_t it_bind, const driver_probe_stru_t &st_probe) {
    cJSON *p_params = nullptr;
    // A probe without parameter text is valid and passes null on. Only a text that fails to parse
    // ends the check.
    if (st_probe.p_params != nullptr && (p_params = mio_json_parse(st_probe.p_params)) == nullptr) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_ret = order_device_state_check(it_bind, st_probe.n_cmd_type, st_probe.n_cmd_id, p_params,
                                             st_probe.n_timeout_ms, st_probe.b_indented_push);
    mio_json_delete(p_params);
    return n_ret;
}

// Opens each data poll. Flag 1 is the tear-down: it frees the lists, snapshot and block, then
// returns the offline code so that the calling hook stops without polling. Otherwise 0 means that
// the device is not offline and its block exists, and any other code must end the poll.
int32_t driver_data_monitor_begin(device_bind_iter_t it_bind, uint32_t n_flag, size_t n_block_size) {
    if (n_flag == 1) {
        mio_json_delete(it_bind->p_monitor_list_info);
        it_bind->p_monitor_list_info = nullptr;
        driver_monitor_snapshot_set(&*it_bind, nullptr);
        void *p_block = nullptr;
        {
            // the serial attribution reads the block pointer under this lock
            std::lock_guard<std::mutex> guard(g_device_record_lock);
            p_block = it_bind->p_monitor_info;
            // The pointer is cleared under the lock and the block freed after it, so a reader
            // holding the lock sees either a live block or null.
            it_bind->p_monitor_info = nullptr;
        }
        free(p_block);
        mio_json_release_heap();
        return CC_ERR_OFFLINE;
    }
    if (!it_bind->p_device_state)
        return fail(CC_ERR_IO);
    // An offline device is a normal state, so this return is not logged, unlike the missing state
    // cell above.
    if (it_bind->p_device_state->load() == DEVICE_OFFLINE)
        return CC_ERR_OFFLINE;
    std::lock_guard<std::mutex> guard(g_device_record_lock);
    // The block is made on the first poll and kept for the later ones, so a driver must pass the
    // same size each time. calloc zeroes it, so a first reading of 0 looks unchanged;
    // driver_monitor_report_due covers that through the first-report flag and the missing
    // snapshot.
    if (it_bind->p_monitor_info == nullptr && (it_bind->p_monitor_info = calloc(1, n_block_size)) == nullptr)
        return fail(CC_ERR_IO);
    return 0;
}

// Takes over both lists on every path, also when it returns null, so the caller must not touch
// them afterwards. A null list is allowed and its key is then left out.
cJSON *driver_monitor_entry(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                            cJSON *p_res_list, cJSON *p_resp_list) {
    cJSON *p_entry = mio_json_createobject();
    cJSON *p_info = mio_json_createobject();
    if (p_entry == nullptr || p_info == nullptr) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        mio_json_delete(p_entry);
        mio_json_delete(p_info);
        mio_json_delete(p_res_list);
        mio_json_delete(p_resp_list);
        return nullptr;
    }
    // The && chain stops at the first failure, so the later nodes are never created and nothing is
    // left to free.
    bool b_ok = json_put(p_entry, "deviceId", mio_json_createstring(st_bind.str_vi_device_id.c_str())) &&
                json_put(p_entry, "devModelid", mio_json_createnumber(st_bind.n_device_model_id)) &&
                json_put(p_info, "cmdType", mio_json_createnumber(n_cmd_type)) &&
                json_put(p_info, "cmdId", mio_json_createnumber(n_cmd_id));
    // A list is the caller's until it is put (a failed put frees it).
    if (b_ok && p_res_list != nullptr) {
        b_ok = json_put(p_info, "resParaList", p_res_list);
        // Cleared whether the put worked or not: the list now belongs to p_info or is already
        // freed, and the delete below must not reach it again.
        p_res_list = nullptr;
    }
    if (b_ok && p_resp_list != nullptr) {
        b_ok = json_put(p_info, "respParaList", p_resp_list);
        p_resp_list = nullptr;
    }
    mio_json_delete(p_res_list);
    mio_json_delete(p_resp_list);
    // The put stands before b_ok on purpose. Turned round, an earlier failure would skip it and
    // leak p_info; this way p_info is either part of p_entry or freed.
    b_ok = json_put(p_entry, "cmdInfo", p_info) && b_ok;
    if (!b_ok) {
        LOG_ERROR(TAG_PARAM, "error code %d", CC_ERR_MALFORMED);
        mio_json_delete(p_entry);
        return nullptr;
    }
    return p_entry;
}

namespace {

// The binding's guard; a record without one (moved from) shares a spare.
std::mutex &snapshot_guard(const device_bind_data_stru_t &st_bind) {
    static std::mutex s_spare;
    return st_bind.p_monitor_data_guard ? *st_bind.p_monitor_data_guard : s_spare;
}

}  // namespace

// Takes ownership of p_data; null just clears the snapshot. The tree must be a new one: passing
// the snapshot already stored would free it and leave the record pointing at it.
void driver_monitor_snapshot_set(device_bind_data_stru_t *p_bind, cJSON *p_data) {
    cJSON *p_old = nullptr;
    {
        std::lock_guard<std::mutex> lock(snapshot_guard(*p_bind));
        p_old = p_bind->p_monitor_data;
        p_bind->p_monitor_data = p_data;
    }
    // The old tree is freed outside the guard, so readers wait only for the pointer swap. No
    // reader can still be using it, since they copy under the guard.
    if (p_old != nullptr) {
        mio_json_delete(p_old);
        mio_json_release_heap();
    }
}

// Copies under the guard because driver_monitor_snapshot_set may free the tree as soon as the
// guard is released. The caller owns the copy; null means no snapshot or a failed copy.
cJSON *driver_monitor_snapshot_copy(const device_bind_data_stru_t &st_bind) {
    std::lock_guard<std::mutex> lock(snapshot_guard(st_bind));
    return st_bind.p_monitor_data != nullptr ? mio_json_copy(st_bind.p_monitor_data) : nullptr;
}

// The entries are only read and stay the caller's. When no text can be made, nothing is pushed and
// no error is returned.
void driver_monitor_push(const cJSON *p_entries, bool b_indented) {
    char *p_text = b_indented ? mio_json_print(p_entries) : mio_json_printunformatted(p_entries);
    if (p_text == nullptr)
        return;
    LOG_DEBUG(TAG, "report: \n%s", p_text);
    order_report_push(p_text, ORDER_DATA_PUSH_CODE);
    free(p_text);
}

// Takes over both trees. The first report sends the full list even when b_push_changes is false;
// later ones send the changes only, and an empty list of changes is not sent. p_changes may be
// null as long as b_push_changes is false.
void driver_monitor_finish(device_bind_iter_t it_bind, cJSON *p_full, cJSON *p_changes, bool b_push_changes,
                           bool b_indented) {
    if (it_bind->n_frist_report_flag == 1) {
        driver_monitor_push(p_full, b_indented);
        it_bind->n_frist_report_flag = 0;
    } else if (b_push_changes && mio_json_getarraysize(p_changes) > 0) {
        driver_monitor_push(p_changes, b_indented);
    }
    // Comes after the pushes: from here the record owns p_full, and another snapshot call may free
    // it.
    driver_monitor_snapshot_set(&*it_bind, p_full);
    mio_json_delete(p_changes);
    mio_json_release_heap();
}

// The entry itself goes into the full list, a copy into the changes. Whatever it returns, p_entry
// is no longer the caller's; on false the caller drops both lists. A null entry gives false, so a
// failed driver_monitor_entry needs no check of its own.
bool driver_monitor_add(cJSON *p_full, cJSON *p_changes, cJSON *p_entry, bool b_changed) {
    if (p_entry == nullptr)
        return false;
    bool b_ok = true;
    if (b_changed) {
        cJSON *p_copy = mio_json_copy(p_entry);
        b_ok = p_copy != nullptr && mio_json_additemtoarray(p_changes, p_copy) == 0;
        if (!b_ok)
            mio_json_delete(p_copy);
    }
    if (mio_json_additemtoarray(p_full, p_entry) != 0) {
        mio_json_delete(p_entry);
        return false;
    }
    return b_ok;
}

// Takes g_device_record_lock, which is not recursive, so the caller must not hold it.
bool driver_bind_online(const device_bind_data_stru_t &st_bind) {
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    return st_bind.b_online_state;
}

// Besides a change or a pending first report, a missing snapshot or one of another size calls for
// a rebuild. After a poll without results the snapshot is an empty list, so 0 against 8 channels
// rebuilds it even when no state changed.
bool driver_monitor_report_due(const device_bind_data_stru_t &st_bind, bool b_changed, int32_t n_entries) {
    if (b_changed || st_bind.n_frist_report_flag == 1)
        return true;
    std::lock_guard<std::mutex> lock(snapshot_guard(st_bind));
    return st_bind.p_monitor_data == nullptr || mio_json_getarraysize(st_bind.p_monitor_data) != n_entries;
}

// ---- numeric readings -----------------------------------------------------------------

int32_t driver_monitor_readings(device_bind_iter_t it_bind, uint32_t n_cmd_type, const driver_reading_stru_t *p_readings,
                                size_t n_count) {
    // Expects one reading for each reported command, with the change already judged by the caller.
    // Returns 0 also when nothing was due, so the caller may then take its new values as the old
    // ones.
    bool b_changed = false;
    for (size_t n_i = 0; n_i < n_count; ++n_i)
        b_changed = b_changed || p_readings[n_i].b_changed;
    if (!driver_monitor_report_due(*it_bind, b_changed, static_cast<int32_t>(n_count)))
        return 0;
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    bool b_ok = p_full != nullptr && p_changes != nullptr;
    for (size_t n_i = 0; n_i < n_count && b_ok; ++n_i) {
        const driver_reading_stru_t &st_reading = p_readings[n_i];
        const driver_result_item_stru_t st_item = {st_reading.n_val_type, st_reading.f_value, st_reading.p_val_desc, -1};
        cJSON *p_res = driver_result_list(&st_item, 1);
        // The entry needs the same values under two keys and each list gets its own owner, hence a
        // copy and not the same pointer twice.
        cJSON *p_resp = p_res != nullptr ? mio_json_copy(p_res) : nullptr;
        cJSON *p_entry = nullptr;
        if (p_resp != nullptr)
            p_entry = driver_monitor_entry(*it_bind, n_cmd_type, st_reading.n_cmd_id, p_res, p_resp);
        else
            mio_json_delete(p_res);
        b_ok = driver_monitor_add(p_full, p_changes, p_entry, st_reading.b_changed);
    }
    // Any failed entry drops the whole round: the previous snapshot stays, the first-report flag
    // stays set and nothing is pushed.
    if (!b_ok) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    }
    driver_monitor_finish(it_bind, p_full, p_changes, true, false);
    return 0;
}

int32_t driver_monitor_read(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id,
                            double *p_values, size_t n_count, size_t *p_read) {
    *p_read = 0;
    // The query has no parameters, but driver_get_data_table demands an array, so an empty one is
    // sent.
    cJSON *p_params = mio_json_createarray();
    if (p_params == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    cJSON *p_result = nullptr;
    int32_t n_ret = driver_monitor_query(st_bind, n_cmd_type, n_cmd_id, p_params, DRIVER_DATA_QUERY_MS, &p_result);
    mio_json_delete(p_params);
    if (n_ret < 0) {
        LOG_DEBUG(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
        return n_ret;
    }
    int32_t n_item = 0;
    // Stops at the first item that is missing or not a number. With three values wanted and a text
    // in the third, p_values holds two, *p_read is 2 and the range error comes back. A reply
    // without a list gives 0 with *p_read at 0.
    for (size_t n_i = 0; p_result != nullptr && n_i < n_count && n_item == 0; ++n_i) {
        n_item = driver_param_real(p_result, static_cast<int32_t>(n_i), &p_values[n_i]);
        if (n_item == 0)
            *p_read = n_i + 1;
    }
    mio_json_delete(p_result);
    return n_item;
}

namespace {

// A value in the form its sensor keeps it.
double sensor_kept(const driver_sensor_value_stru_t &st_value, double f_read) {
    // Brings a reading into its stored width before it is compared: -1 becomes 65535 and 65537
    // becomes 1 for a 16-bit value, while others are rounded to float. Both sides of the later
    // comparison are then rounded alike.
    if (st_value.b_uint16)
        return static_cast<double>(static_cast<uint16_t>(static_cast<int64_t>(f_read) & 0xFFFF));
    return static_cast<double>(static_cast<float>(f_read));
}

}  // namespace

int32_t driver_sensor_monitor(device_bind_iter_t it_bind, uint32_t n_flag, const driver_sensor_stru_t &st_sensor) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(driver_sensor_block_stru_t));
    if (n_ret != 0)
        return n_ret;
    driver_sensor_block_stru_t *p_block = static_cast<driver_sensor_block_stru_t *>(it_bind->p_monitor_info);
    // The arrays here and in the block have a fixed size, so values beyond
    // DRIVER_SENSOR_VALUES_MAX are neither read nor reported.
    size_t n_count = std::min(st_sensor.n_values, DRIVER_SENSOR_VALUES_MAX);
    double arr_read[DRIVER_SENSOR_VALUES_MAX];
    size_t n_read = 0;
    n_ret = driver_monitor_read(*it_bind, st_sensor.n_query_type, st_sensor.n_query_id, arr_read, n_count, &n_read);
    // Values read before a failing item are still stored and fed to the rules, changed or not;
    // only the report below is skipped then. Values that were not read keep their last content,
    // since arr_new lives in the block between polls.
    for (size_t n_i = 0; n_i < n_read; ++n_i) {
        const driver_sensor_value_stru_t &st_value = st_sensor.p_values[n_i];
        p_block->arr_new[n_i] = sensor_kept(st_value, arr_read[n_i]);
        driver_value_feed(*it_bind, st_sensor.n_value_type, st_value.n_cmd_id, static_cast<float>(p_block->arr_new[n_i]));
    }
    if (n_ret < 0)
        return n_ret;
    driver_reading_stru_t arr_readings[DRIVER_SENSOR_VALUES_MAX];
    for (size_t n_i = 0; n_i < n_count; ++n_i) {
        const driver_sensor_value_stru_t &st_value = st_sensor.p_values[n_i];
        arr_readings[n_i] = {st_value.n_cmd_id, st_value.n_val_type, st_value.p_val_desc, p_block->arr_new[n_i],
                             p_block->arr_new[n_i] != p_block->arr_old[n_i]};
    }
    // The old values follow only after the report round succeeded. After a failure they stay, so
    // the next poll still sees the change and tries again.
    if (driver_monitor_readings(it_bind, st_sensor.n_value_type, arr_readings, n_count) == 0)
        std::copy(p_block->arr_new, p_block->arr_new + n_count, p_block->arr_old);
    return n_ret;
}

// Sends one reading to the rule conditions under the device and command it is reported as, marked
// as a float with the integer part of the record at 0.
void driver_value_feed(const device_bind_data_stru_t &st_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, float f_value) {
    conditional_variable_stru_t st_variable;
    st_variable.str_vi_device_id = st_bind.str_vi_device_id;
    st_variable.n_cmd_type = n_cmd_type;
    st_variable.n_cmd_id = n_cmd_id;
    st_variable.st_data.e_type = DATE_TYEP_FLOAT;
    st_variable.st_data.n_date = 0;
    st_variable.st_data.f_data = f_value;
    conditional_variable_add_process(st_variable);
}

// ---- the eight-channel switching devices ------------------------------------------------

const char *const CHANNEL8_PARAMS = R"([{"valType":0,"val":1,"valDesc":"Channel","is_key":1}])";
// The same channel item followed by a "type" item, for builders that read two values as
// driver_params_channel does.
const char *const CHANNEL8_TYPE_PARAMS =
    R"([{"valType":0,"val":1,"valDesc":"Channel","is_key":1},{"valType":0,"val":1,"valDesc":"type"}])";

namespace {
constexpr int32_t CHANNEL8_COUNT = 8;
constexpr uint32_t CHANNEL8_SWITCH_CMD_TYPE = 0;  // the switching command the entries are reported as
constexpr uint32_t CHANNEL8_SWITCH_CMD_ID = 2;
}  // namespace

// Runs one round for eight channels: query, read the states, compare with arr_old_state, then
// publish. The caller keeps arr_old_state, which needs room for eight bytes and must last from
// poll to poll.
int32_t driver_channel8_poll(device_bind_iter_t it_bind, uint32_t n_cmd_type, uint32_t n_cmd_id, const char *p_params,
                             uint8_t *arr_old_state) {
    cJSON *p_result = nullptr;
    cJSON *p_query = mio_json_parse(p_params);
    if (p_query == nullptr)
        return driver_fail(TAG_PARAM, CC_ERR_MALFORMED);
    int32_t n_ret = driver_monitor_query(*it_bind, n_cmd_type, n_cmd_id, p_query, DRIVER_DATA_QUERY_MS, &p_result);
    mio_json_delete(p_query);
    if (n_ret < 0) {
        LOG_DEBUG(TAG, "order_monitor_data_send_data error n_ret:%d", n_ret);
        return n_ret;
    }
    // A query that succeeds without a result list leaves an empty snapshot and sends no changes.
    // The size check in driver_monitor_report_due then rebuilds the list at the next full reply.
    if (p_result == nullptr) {
        driver_monitor_finish(it_bind, mio_json_createarray(), nullptr, false, false);
        return n_ret;
    }
    uint8_t arr_new_state[CHANNEL8_COUNT] = {0};
    bool b_changed = false;
    int32_t n_pass = 0;
    for (int32_t n_i = 0; n_i < CHANNEL8_COUNT && n_pass >= 0; ++n_i) {
        int64_t n_val = 0;
        n_pass = driver_param_number(p_result, n_i, &n_val);
        // Keeps the low byte only, so 1 stays 1 and 256 becomes 0.
        arr_new_state[n_i] = static_cast<uint8_t>(n_val & 0xFF);
        b_changed = b_changed || arr_new_state[n_i] != arr_old_state[n_i];
    }
    mio_json_delete(p_result);
    // A reply with fewer than eight usable values ends the round here, with the old states and the
    // snapshot as they were; no part of it is reported.
    if (n_pass < 0) {
        mio_json_release_heap();
        return n_pass;
    }
    if (!driver_monitor_report_due(*it_bind, b_changed, CHANNEL8_COUNT)) {
        mio_json_release_heap();
        return n_ret;
    }
    cJSON *p_full = mio_json_createarray();
    cJSON *p_changes = mio_json_createarray();
    bool b_ok = p_full != nullptr && p_changes != nullptr;
    for (int32_t n_i = 0; n_i < CHANNEL8_COUNT && b_ok; ++n_i) {
        // Channels count from 1 in reports and from 0 in the array, so index 0 is reported as
        // channel 1.
        cJSON *p_list = driver_channel_list(n_i + 1, arr_new_state[n_i]);
        cJSON *p_entry = p_list != nullptr ? driver_monitor_entry(*it_bind, CHANNEL8_SWITCH_CMD_TYPE,
                                                                  CHANNEL8_SWITCH_CMD_ID, p_list, mio_json_copy(p_list))
                                           : nullptr;
        b_ok = driver_monitor_add(p_full, p_changes, p_entry, arr_new_state[n_i] != arr_old_state[n_i]);
    }
    if (!b_ok) {
        mio_json_delete(p_full);
        mio_json_delete(p_changes);
        mio_json_release_heap();
        return CC_ERR_MALFORMED;
    }
    // Taken over only after all eight entries were built. On a failure above, the old states stay
    // and the next poll finds the same changes again.
    for (int32_t n_i = 0; n_i < CHANNEL8_COUNT; ++n_i)
        arr_old_state[n_i] = arr_new_state[n_i];
    // Changes are sent only while the binding is marked online and the query returned exactly 0.
    // The snapshot is replaced either way, and a pending first report goes out regardless of this
    // flag.
    driver_monitor_finish(it_bind, p_full, p_changes, driver_bind_online(*it_bind) && n_ret == 0, false);
    return n_ret;
}

int32_t driver_channel8_monitor(device_bind_iter_t it_bind, uint32_t n_flag, uint32_t n_cmd_type, uint32_t n_cmd_id,
                                const char *p_params) {
    int32_t n_ret = driver_data_monitor_begin(it_bind, n_flag, sizeof(driver_channel8_block_stru_t));
    if (n_ret != 0)
        return n_ret;
    // The begin call has ensured the block, zeroed on its first use, so the first poll compares
    // with all channels at 0.
    driver_channel8_block_stru_t *p_block = static_cast<driver_channel8_block_stru_t *>(it_bind->p_monitor_info);
    return driver_channel8_poll(it_bind, n_cmd_type, n_cmd_id, p_params, p_block->arr_old_state);
}

// ---- parameters -----------------------------------------------------------------------

namespace {

// The returned node still belongs to the parameter list and must not be freed. An index past the
// end and an item without "val" both give null and are logged.
cJSON *param_val(cJSON *p_params, int32_t n_index) {
    cJSON *p_item = mio_json_getarrayitem(p_params, n_index);
    cJSON *p_val = p_item != nullptr ? mio_json_getobjectitem(p_item, "val") : nullptr;
    if (p_val == nullptr)
        fail(CC_ERR_MISSING_ARG);
    return p_val;
}

}  // namespace

// Takes JSON numbers only, so the text "5" is refused. *p_value is written on success alone;
// callers that use it after a failure must have set it first.
int32_t driver_param_real(cJSON *p_params, int32_t n_index, double *p_value) {
    cJSON *p_val = param_val(p_params, n_index);
    if (p_val == nullptr)
        return CC_ERR_MISSING_ARG;
    if (!driver_json_is(p_val, cJSON_Number)) {
        LOG_ERROR(TAG_PARAM, "p_arg_data_%d->type not cJSON_Number", n_index);
        return CC_ERR_PARAM_RANGE;
    }
    *p_value = p_val->valuedouble;
    return 0;
}

// Reads through driver_param_real and drops the fraction, so 12.9 gives 12 and 1e30 gives the
// upper limit of driver_int64.
int32_t driver_param_number(cJSON *p_params, int32_t n_index, int64_t *p_value) {
    double f_value = 0;
    int32_t n_ret = driver_param_real(p_params, n_index, &f_value);
    if (n_ret == 0)
        *p_value = driver_int64(f_value);
    return n_ret;
}

// Both limits belong to the range. p_text is put straight before the value in the log, as in
// "error channel:9".
int32_t driver_param_in_range(int64_t n_value, int64_t n_min, int64_t n_max, const char *p_text) {
    if (n_value >= n_min && n_value <= n_max)
        return 0;
    LOG_ERROR(TAG_PARAM, "%s%lld", p_text, static_cast<long long>(n_value));
    return CC_ERR_PARAM_RANGE;
}

// A value out of range has already been written to *p_value when the error returns, so the code
// must be checked before the value is used.
int32_t driver_param_ranged(cJSON *p_params, int32_t n_index, int64_t n_min, int64_t n_max, const char *p_text,
                            int64_t *p_value) {
    int32_t n_ret = driver_param_number(p_params, n_index, p_value);
    return n_ret < 0 ? n_ret : driver_param_in_range(*p_value, n_min, n_max, p_text);
}

// Accepts digits with single commas between them, or an empty text. "1,2,13" passes; ",1", "1,,2",
// "1," and "1, 2" fail. Only the form is checked, not whether a number is an existing channel.
bool driver_channel_list_valid(const std::string &str_list) {
    bool b_digit_before = false;
    for (char c : str_list) {
        if (c >= '0' && c <= '9') {
            b_digit_before = true;
        } else if (c == ',' && b_digit_before) {
            // Clearing the mark makes the next character have to be a digit, and the final test
            // catches a comma at the end.
            b_digit_before = false;
        } else {
            return false;
        }
    }
    return str_list.empty() || b_digit_before;
}

// Copies the text, so the value outlives the parameter list. *p_value is unchanged on failure.
int32_t driver_param_text(cJSON *p_params, int32_t n_index, std::string *p_value) {
    cJSON *p_val = param_val(p_params, n_index);
    if (p_val == nullptr)
        return CC_ERR_MISSING_ARG;
    if (!driver_json_is(p_val, cJSON_String) || p_val->valuestring == nullptr) {
        LOG_ERROR(TAG_PARAM, "p_arg_data_%d->type not cJSON_String", n_index);
        return CC_ERR_PARAM_RANGE;
    }
    *p_value = p_val->valuestring;
    return 0;
}

// Stops at the first bad item; the values before it are already written, the rest are not.
int32_t driver_params_numbers(cJSON *p_params, int64_t *p_values, int32_t n_count) {
    for (int32_t n_i = 0; n_i < n_count; ++n_i) {
        int32_t n_ret = driver_param_number(p_params, n_i, &p_values[n_i]);
        if (n_ret < 0)
            return n_ret;
    }
    return 0;
}

// Reads the channel as item 0 and its companion value as item 1. Only the channel is checked
// against the limits, so the builder must check the second value itself.
int32_t driver_params_channel(cJSON *p_params, int64_t n_min, int64_t n_max, int64_t (&arr_values)[2]) {
    int32_t n_ret = driver_params_numbers(p_params, arr_values, 2);
    if (n_ret < 0)
        return n_ret;
    return driver_param_in_range(arr_values[0], n_min, n_max, "error channel:");
}

// ---- frames -------------------------------------------------------------------------------

int32_t str_convert_data_process(const std::string *p_text, std::string *p_bytes) {
    if (p_text == nullptr || p_bytes == nullptr)
        return fail(CC_ERR_MISSING_ARG);
    // The two strings must be different objects, since this would otherwise wipe the text before
    // it is read.
    p_bytes->clear();
    size_t n_pos = 0;
    while (n_pos < p_text->size()) {
        size_t n_end = p_text->find(' ', n_pos);
        if (n_end == std::string::npos)
            n_end = p_text->size();
        // Double, leading and trailing spaces give empty pieces, which are skipped and add no
        // byte.
        if (n_end > n_pos) {
            std::string str_item = p_text->substr(n_pos, n_end - n_pos);
            // Reads each piece as hexadecimal and keeps its low byte: "0A" gives 0x0A and "1FF"
            // gives 0xFF. A piece that does not start with a hex number gives 0 without an error,
            // so a typing slip in a template shows only in the frame.
            long long n_value = std::strtoll(str_item.c_str(), nullptr, 16);
            p_bytes->push_back(static_cast<char>(static_cast<unsigned long long>(n_value) & 0xFFu));
        }
        n_pos = n_end + 1;
    }
    return 0;
}

// Copies raw bytes and converts nothing. The length is given explicitly, so zero bytes inside the
// data are kept.
int32_t data_convert_str_process(std::string *p_bytes, const uint8_t *p_data, uint32_t n_len) {
    if (p_bytes == nullptr || p_data == nullptr)
        return fail(CC_ERR_MISSING_ARG);
    p_bytes->assign(reinterpret_cast<const char *>(p_data), n_len);
    return 0;
}

// Sets the buffer and its length together. A builder that changes the buffer directly afterwards
// must bring n_pack_len into line itself.
void driver_frame_set(send_pack_data_stru_t *p_pack, const std::string &str_frame) {
    p_pack->str_data_buf = str_frame;
    p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
}

// The template must not be null, since a std::string is built from it. The converter's code can be
// ignored because it fails only on null pointers and both are set here.
std::string driver_template_bytes(const char *p_template) {
    std::string str_template = p_template;
    std::string str_bytes;
    str_convert_data_process(&str_template, &str_bytes);
    return str_bytes;
}

// Returns 0 at all times, so a builder can end with this call.
int32_t driver_fixed_frame(send_pack_data_stru_t *p_pack, const char *p_template) {
    driver_frame_set(p_pack, driver_template_bytes(p_template));
    return 0;
}

uint8_t driver_sum8(const std::string &str_bytes, size_t n_from, size_t n_to) {
    return static_cast<uint8_t>(driver_sum16(str_bytes, n_from, n_to) & 0xFFu);
}

// n_to is the last index included, not a length, and an end past the string is cut at its size.
// The bytes 0xFF 0x02 over 0 to 1 give 0x0101 here and 0x01 from driver_sum8.
uint16_t driver_sum16(const std::string &str_bytes, size_t n_from, size_t n_to) {
    uint32_t n_sum = 0;
    for (size_t n_i = n_from; n_i <= n_to && n_i < str_bytes.size(); ++n_i)
        n_sum += driver_byte(str_bytes, n_i);
    return static_cast<uint16_t>(n_sum & 0xFFFFu);
}

// The standard Modbus CRC-16: start value 0xFFFF and reflected polynomial 0xA001. Unlike the sums
// it takes a length, not a last index. The bytes 01 03 00 00 00 01 give 0x0A84, which Modbus RTU
// sends low byte first as 84 0A; the caller puts it into that order.
uint16_t driver_crc16_modbus(const std::string &str_bytes, size_t n_len) {
    uint16_t n_crc = 0xFFFF;
    for (size_t n_i = 0; n_i < n_len && n_i < str_bytes.size(); ++n_i) {
        n_crc ^= driver_byte(str_bytes, n_i);
        for (int n_bit = 0; n_bit < 8; ++n_bit)
            n_crc = (n_crc & 1u) ? static_cast<uint16_t>((n_crc >> 1) ^ 0xA001u) : static_cast<uint16_t>(n_crc >> 1);
    }
    return n_crc;
}

// ---- results ----------------------------------------------------------------------------------

cJSON *driver_result_list(const driver_result_item_stru_t *p_items, size_t n_items) {
    cJSON *p_list = mio_json_createarray();
    if (p_list == nullptr) {
        fail(CC_ERR_MALFORMED);
        return nullptr;
    }
    for (size_t n_i = 0; n_i < n_items; ++n_i) {
        cJSON *p_data = mio_json_createobject();
        if (p_data == nullptr) {
            LOG_ERROR(TAG, "p_data is null");
            mio_json_delete(p_list);
            return nullptr;
        }
        // The object joins the list before it is filled, so deleting the list on a later failure
        // frees it too.
        mio_json_additemtoarray(p_list, p_data);
        // A negative n_is_key leaves the key out, while 0 is written as a value. One missing field
        // drops the whole list, so a result never goes out with part of its fields.
        bool b_ok = json_put(p_data, "valType", mio_json_createnumber(p_items[n_i].n_val_type)) &&
                    json_put(p_data, "val", mio_json_createnumber(p_items[n_i].f_val)) &&
                    json_put(p_data, "valDesc", mio_json_createstring(p_items[n_i].p_val_desc)) &&
                    (p_items[n_i].n_is_key < 0 || json_put(p_data, "is_key", mio_json_createnumber(p_items[n_i].n_is_key)));
        if (!b_ok) {
            LOG_ERROR(TAG, "p_data is null");
            mio_json_delete(p_list);
            return nullptr;
        }
    }
    return p_list;
}

// Replaces any list the pack already has, so a repeated call neither leaks nor appends. The result
// is marked as a success before the list is made and stays so when making it fails; the return
// code alone tells that.
int32_t driver_result_set(send_pack_data_stru_t *p_sent, const driver_result_item_stru_t *p_items, size_t n_items) {
    p_sent->e_result = PACK_MATCH_SUCCEES;
    if (p_sent->p_result_data != nullptr) {
        mio_json_delete(p_sent->p_result_data);
        p_sent->p_result_data = nullptr;
    }
    p_sent->p_result_data = driver_result_list(p_items, n_items);
    return p_sent->p_result_data != nullptr ? 0 : CC_ERR_MALFORMED;
}

// The channel number carries the key mark, and its state goes under the description "type".
cJSON *driver_channel_list(int32_t n_channel, int32_t n_state) {
    const driver_result_item_stru_t arr_items[2] = {{5, static_cast<double>(n_channel), "channel", 1},
                                                    {5, static_cast<double>(n_state), "type", -1}};
    return driver_result_list(arr_items, 2);
}

// Bit 0 comes first, so a mask of 0x05 gives the values 1, 0, 1, 0, 0, 0, 0, 0.
int32_t driver_mask_result(send_pack_iter_t it_sent, uint8_t n_mask) {
    driver_result_item_stru_t arr_items[8];
    for (int n_i = 0; n_i < 8; ++n_i)
        arr_items[n_i] = {5, static_cast<double>((n_mask >> n_i) & 1u), "type", -1};
    return driver_result_set(&*it_sent, arr_items, 8);
}

// Moves the pack's lists into the report and frees them with it, so a second report of the same
// pack would lack them. True means the report objects could be made, not that a text was pushed.
bool driver_result_report(send_pack_data_stru_t *p_pack, int32_t n_code, int32_t n_cmd_result, bool b_device_first,
                          bool b_indented) {
    cJSON *p_root = mio_json_createobject();
    cJSON *p_info = mio_json_createobject();
    if (p_root == nullptr || p_info == nullptr) {
        LOG_ERROR(TAG, "json create err");
        mio_json_delete(p_root);
        mio_json_delete(p_info);
        return false;
    }
    mio_json_additemtoobject(p_root, "orderId", mio_json_createnumber(p_pack->n_order_id));
    mio_json_additemtoobject(p_root, "code", mio_json_createnumber(n_code));
    const char *arr_keys[2] = {"deviceId", "cmdResult"};
    if (!b_device_first)
        std::swap(arr_keys[0], arr_keys[1]);
    // The two keys swap places on request to suit the wanted field order; the first letter tells
    // which value belongs to the key.
    for (const char *p_key : arr_keys) {
        mio_json_additemtoobject(p_root, p_key,
                                 p_key[0] == 'd' ? mio_json_createstring(p_pack->str_vi_device_id.c_str())
                                                 : mio_json_createnumber(n_cmd_result));
    }
    mio_json_additemtoobject(p_root, "seqId", mio_json_createstring(p_pack->str_seqId.c_str()));
    mio_json_additemtoobject(p_info, "cmdType", mio_json_createnumber(p_pack->n_cmd_type));
    mio_json_additemtoobject(p_info, "cmdId", mio_json_createnumber(p_pack->n_cmd_id));
    // On success the tree belongs to p_info, so the pack's pointer is cleared to prevent a second
    // free. If the add fails, the pack keeps it.
    if (p_pack->p_param != nullptr && mio_json_additemtoobject(p_info, "reqParaList", p_pack->p_param) == 0)
        p_pack->p_param = nullptr;
    // A result list is reported only with a success. In other cases it stays in the pack, whose
    // owner still has to free it.
    if (p_pack->e_result == PACK_MATCH_SUCCEES && p_pack->p_result_data != nullptr &&
        mio_json_additemtoobject(p_info, "respParaList", p_pack->p_result_data) == 0)
        p_pack->p_result_data = nullptr;
    mio_json_additemtoobject(p_root, "cmdInfo", p_info);
    char *p_text = b_indented ? mio_json_print(p_root) : mio_json_printunformatted(p_root);
    if (p_text != nullptr) {
        LOG_DEBUG(TAG, "report: \n%s", p_text);
        order_report_push(p_text, ORDER_RESULT_PUSH_CODE);
        free(p_text);
    }
    mio_json_delete(p_root);
    mio_json_release_heap();
    return true;
}

void driver_dump(const char *p_head, const std::string &str_bytes, const char *p_tail) {
    // Checked before the bytes are turned into text, so a switched-off dump costs no conversion.
    // The check and the write must use the same level.
    if (!sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_ERROR))
        return;
    std::string str_hex;
    sdk_log_write(sdk_printf_rules, SDK_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__, "%s%s%s", p_head,
                  hex_text(str_bytes, &str_hex), p_tail);
}
