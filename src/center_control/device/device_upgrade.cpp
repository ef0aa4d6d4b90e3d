// Firmware upgrade: the upload route stages the package and asks the
// device-SDK service to start; the service's progress reports merge into one
// progress record of the node, its slots and their sections, which is pushed
// and answered; an upgrade of the main card is completed across the reboot
// that follows it (the snapshot in device.json, see the node store).
//
// upgd_rate and reboot_upgd_rate are guarded by g_upgd_lock, held while a
// record changes or a JSON form is built from it, never across a push, a
// file save or a wait.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "http.h"
#include "json_answer.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix.h"
#include "thread_pool.h"

// Turns an uploaded package into an SDK request and the service's reports into what clients see.
// Device::upgrade empties the slot list, sends the request and zeroes the node fields. Each report
// enters through device_upgd_rate, where merge_report updates upgd_rate and the outcome picks a
// plain push, a delayed finish or a saved reboot state. Pushes and get_upgd_rate share the same
// JSON builders, and a shown rate alters only the printed copy. The mutex is not recursive, so
// push_rate, save_reboot_state and sync_rate_to_json, which lock for themselves, must be called
// with it free.
std::mutex g_upgd_lock;

namespace {

constexpr uint32_t REPORT_CODE_UPGRADE = 0x050303;
// A slot number, not a rate: an entry for this slot makes merge_report treat the report as one of
// the main card.
constexpr int32_t UPGRADE_MAIN_SLOT = 100;
// Pushes of 99 before an upgrade is shown as finished, one second apart, so either finishing loop
// occupies its thread for about ten seconds.
constexpr int32_t UPGRADE_FINISH_STEPS = 10;
// Compared with the status values of a report; the RATE_ codes below are a separate scale, used
// for slots and the node.
constexpr int32_t UPGRADE_STATE_ERR = 255;

// Slot and node state codes.
constexpr int32_t RATE_IDLE = 0;
constexpr int32_t RATE_RUNNING = 1;
constexpr int32_t RATE_DONE = 2;
constexpr int32_t RATE_FAILED = 3;

// A shown rate in place of the stored one: the node's, and that of the slot
// it names (both with the same result).
typedef struct shown_rate_stru_t {
    int32_t n_result;
    int32_t n_node_rate;
    int32_t n_slot;
    int32_t n_slot_rate;
} shown_rate_t;

// {"nodeId", "result", "rate", "parts": [...]}, with a shown rate when given;
// null when the object itself cannot be made, *p_ok false when a piece failed.
mio_json *node_rate_object(const device_rate_stru_t &st_rate, const shown_rate_t *p_shown, bool *p_ok) {
    mio_json *p_node = mio_json_createobject();
    if (p_node == nullptr) {
        *p_ok = false;
        return nullptr;
    }
    // From here on a failure only clears b_ok: the partial object is still returned, and the
    // caller has to delete it.
    bool b_ok = json_add_number(p_node, "nodeId", st_rate.nodeId) &&
                json_add_number(p_node, "result", p_shown ? p_shown->n_result : st_rate.result) &&
                json_add_number(p_node, "rate", p_shown ? p_shown->n_node_rate : st_rate.rate);
    mio_json *p_parts = b_ok ? json_add_array(p_node, "parts") : nullptr;
    b_ok = b_ok && p_parts != nullptr;
    for (size_t n_i = 0; b_ok && n_i < st_rate.slot_rate.size(); ++n_i) {
        const slot_rate_stru_t &st_slot = st_rate.slot_rate[n_i];
        // Only the named slot is overridden. With a shown result 1, node rate 99, slot 0 and slot
        // rate 99, the node and slot 0 print 1 and 99, while a slot 3 keeps its stored values; if
        // no slot 0 is stored, only the node's fields change.
        bool b_shown = p_shown != nullptr && p_shown->n_slot == st_slot.n_slot_id;
        mio_json *p_part = mio_json_createobject();
        b_ok = json_add_number(p_part, "slotId", st_slot.n_slot_id) &&
               json_add_number(p_part, "result", b_shown ? p_shown->n_result : st_slot.n_result) &&
               json_add_number(p_part, "rate", b_shown ? p_shown->n_slot_rate : st_slot.n_rate);
        // The part is not attached to p_parts yet, so deleting the node object later would not
        // reach it.
        if (!b_ok)
            mio_json_delete(p_part);
        b_ok = b_ok && json_add_to_array(p_parts, p_part);
    }
    *p_ok = b_ok;
    return p_node;
}

// {"list": [node object]}; null when it cannot be made at all.
mio_json *rate_list_object(const device_rate_stru_t &st_rate, const shown_rate_t *p_shown, bool *p_ok) {
    mio_json *p_list_obj = mio_json_createobject();
    mio_json *p_list = json_add_array(p_list_obj, "list");
    if (p_list == nullptr) {
        mio_json_delete(p_list_obj);
        *p_ok = false;
        return nullptr;
    }
    if (!json_add_to_array(p_list, node_rate_object(st_rate, p_shown, p_ok)))
        *p_ok = false;
    return p_list_obj;
}

// {"data": {"list": [...]}, "code", "message": ""} (forms B and C).
mio_json *rate_answer_object(const device_rate_stru_t &st_rate) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr)
        return nullptr;
    bool b_ok = true;
    if (!json_add_item(p_root, "data", rate_list_object(st_rate, nullptr, &b_ok)))
        b_ok = false;
    // The code doubles as a return value: sync_rate_to_json and get_upgd_rate read it back out of
    // the object, so an incomplete answer is still returned but is marked as failed.
    json_add_number(p_root, "code", b_ok ? 0 : CC_ERR_NOT_FOUND);
    json_add_text(p_root, "message", "");
    return p_root;
}

// Prints form A of the record (with a shown rate) and pushes it: 0 or -3.
int32_t push_rate(const shown_rate_t *p_shown) {
    std::string str_text;
    bool b_ok = true;
    {
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        mio_json *p_push = rate_list_object(Device::get_instance().upgd_rate, p_shown, &b_ok);
        b_ok = b_ok && json_print(p_push, &str_text);
        mio_json_delete(p_push);
    }
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR("UPGRADE", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), REPORT_CODE_UPGRADE);
    LOG_DEBUG("UPGRADE", "report : \n%s \n", str_text.c_str());
    return 0;
}

// Uses the error_code overload, so a package that is already gone raises no exception and repeated
// final reports can call this again.
void remove_staged_package() {
    std::error_code st_err;
    std::filesystem::remove(board_path(BP_UPLOAD_FILE), st_err);
}

// Maps a slot's average to its state: 0 is idle, 99 still running, 100 done, and anything above
// 100 failed.
int32_t slot_state(int32_t n_average) {
    if (n_average == 0)
        return RATE_IDLE;
    if (n_average <= 99)
        return RATE_RUNNING;
    return n_average == 100 ? RATE_DONE : RATE_FAILED;
}

// What one report left for the steps after the merge.
typedef struct upgd_merge_stru_t {
    // Sections listed in this report over all its slots, not those stored in the record;
    // device_upgd_rate asks for more than one before it touches the reboot handling.
    int32_t n_sections = 0;
    bool b_main_card = false;
    // 1 when a main-card section reads rate 100 with status 2, -1 when one reads the error status,
    // otherwise 0. Only sections already in the record set it, and a later section of the same
    // report overwrites an earlier one.
    int32_t n_main_state = 0;
} upgd_merge_t;

// Merges a report into the live record; the caller holds g_upgd_lock.
upgd_merge_t merge_report(const ApiUpgradeGetRatePb &st_report, device_rate_stru_t *p_rate) {
    upgd_merge_t st_out;
    // The node rate is the mean of the unpacking and every section, each weighing the same:
    // unpacking 100 with sections at 50 and 30 gives 180 / 3 = 60. Counting the unpacking as the
    // first entry also keeps the divisor from being zero.
    int64_t n_sum = st_report.unpackrate().rate();
    int64_t n_entries = 1;
    bool b_error = st_report.unpackrate().status() == UPGRADE_STATE_ERR;
    bool b_settled = true;
    for (const UpgradeSubRatePb &st_entry : st_report.arr()) {
        int32_t n_slot = static_cast<int32_t>(st_entry.interface().slot());
        if (n_slot == UPGRADE_MAIN_SLOT)
            st_out.b_main_card = true;
        auto it_slot = std::find_if(p_rate->slot_rate.begin(), p_rate->slot_rate.end(),
                                    [n_slot](const slot_rate_stru_t &st) { return st.n_slot_id == n_slot; });
        if (it_slot == p_rate->slot_rate.end()) {
            slot_rate_stru_t st_new;
            st_new.n_slot_id = n_slot;
            p_rate->slot_rate.push_back(st_new);
            // push_back may move the vector's storage, which invalidates the iterator, so it is
            // taken anew.
            it_slot = p_rate->slot_rate.end() - 1;
        }
        int64_t n_slot_sum = 0;
        bool b_slot_error = false;
        for (const UpgradePartRateParaPb &st_part : st_entry.arr()) {
            int32_t n_status = static_cast<int32_t>(st_part.status());
            // A section with status 0 or 1 is still open. While one is, an error elsewhere does
            // not by itself fail the node through the first test below.
            if (n_status == 0 || n_status == 1)
                b_settled = false;
            section_rate_stru_t st_section;
            st_section.n_type = static_cast<int32_t>(st_part.type());
            st_section.id = static_cast<int32_t>(st_part.id());
            st_section.n_rate = static_cast<int32_t>(st_part.rate());
            st_section.n_result = n_status;
            // Which sections count as the same is decided by the operator== of
            // section_rate_stru_t; a match is overwritten as a whole, so the record keeps the
            // latest report of each section.
            auto it_section = std::find(it_slot->section_rate.begin(), it_slot->section_rate.end(), st_section);
            if (it_section == it_slot->section_rate.end()) {
                it_slot->section_rate.push_back(st_section);
            } else {
                *it_section = st_section;
                if (n_slot == UPGRADE_MAIN_SLOT) {
                    if (st_section.n_rate == 100 && st_section.n_result == 2)
                        st_out.n_main_state = 1;
                    if (st_section.n_result == UPGRADE_STATE_ERR)
                        st_out.n_main_state = -1;
                }
            }
            LOG_DEBUG("UPGRADE", "slot %d id %d type %d rate %d result %d", n_slot, st_section.id,
                      st_section.n_type, st_section.n_rate, st_section.n_result);
            if (n_status == UPGRADE_STATE_ERR) {
                b_slot_error = true;
                b_error = true;
                // A failed section counts as complete, so that the node's mean can still advance
                // with the others: unpacking 100, one section failed at 40 and one at 60 give 260
                // / 3 = 86.
                n_slot_sum += 100;
            } else {
                n_slot_sum += st_part.rate();
            }
            ++n_entries;
            ++st_out.n_sections;
        }
        n_sum += n_slot_sum;
        // Integer division rounds down, so sections at 99 and 100 average 99 and the slot is not
        // done early. A slot listed without sections gets 0 and reads idle.
        int32_t n_average =
            st_entry.arr_size() > 0 ? static_cast<int32_t>(n_slot_sum / st_entry.arr_size()) : 0;
        LOG_DEBUG("UPGRADE", "rate %d n_slot_rate %d ", static_cast<int32_t>(n_sum), n_average);
        if (b_slot_error) {
            it_slot->n_result = RATE_FAILED;
            // The average is not used here because it contains the 100 substituted for the failed
            // section; 99 keeps a failed slot from looking complete.
            it_slot->n_rate = 99;
        } else {
            it_slot->n_rate = n_average;
            it_slot->n_result = slot_state(n_average);
        }
    }
    LOG_DEBUG("UPGRADE", "main_card_upgrade_state:%d", st_out.n_main_state);
    p_rate->nodeId = 0;
    int32_t n_node_rate = static_cast<int32_t>(n_sum / n_entries);
    // Without this a finished unpacking alone would average 100 / 1 = 100 and mark the whole
    // upgrade done. At 10 the tests below leave it running.
    if (n_node_rate == 100 && st_report.arr_size() == 0)
        n_node_rate = 10;  // only the unpacking was reported
    // Stored atomically because device_upgd_rate reads the rate back without the lock.
    __atomic_store_n(&p_rate->rate, n_node_rate, __ATOMIC_SEQ_CST);
    LOG_DEBUG("UPGRADE", "rate %d upgd_rate.rate %d n_upgarde_section_num:%d", n_node_rate, p_rate->rate,
              st_out.n_sections);
    // The error tests must come before the rate tests. Unpacking 100, one failed section and one
    // finished section average 300 / 3 = 100, which would otherwise be taken for done.
    if (b_error && b_settled)
        p_rate->result = RATE_FAILED;
    else if (st_out.n_main_state == -1)
        p_rate->result = RATE_FAILED;
    else if (n_node_rate <= 99)
        p_rate->result = RATE_RUNNING;
    else if (n_node_rate == 100 && b_settled)
        p_rate->result = RATE_DONE;
    else
        p_rate->result = RATE_FAILED;
    return st_out;
}

void save_reboot_state(int32_t n_state) {
    Device &dev = Device::get_instance();
    {
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        dev.reboot_upgd_rate.state = n_state;
    }
    LOG_DEBUG("UPGRADE", "update reboot_upgd_rate.state[%d]", n_state);
    // The lock is released by now, as sync_rate_to_json takes it again. The snapshot has to be
    // built before the file is saved. State 0 leaves the old tree in memory, but get_upgd_rate
    // ignores it unless the state is 1.
    if (n_state == 1)
        dev.sync_rate_to_json();
    dev.sync_device_info_to_file();
}

}  // namespace

// Only the first element of the upload configuration is used. Type 0 copies the file it names to
// the fixed package path; other types skip that step and go straight to the request. Every
// outcome, failures included, is answered through json_code_answer with n_ret as the code.
int32_t Device::upgrade(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    int32_t n_ret = 0;
    mio_json *p_config = mio_json_fromfile_checked(board_path(BP_UPLOAD_CONFIG).c_str());
    if (p_config == nullptr) {
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        LOG_INFO("UPGRADE", "n_item_num %d", mio_json_getarraysize(p_config));
        mio_json *p_first = cJSON_IsArray(p_config) ? mio_json_getarrayitem(p_config, 0) : nullptr;
        if (p_first == nullptr)
            n_ret = CC_ERR_MALFORMED;
        int32_t n_type = p_first != nullptr ? mio_json_getobjectitemint(p_first, "type") : 0;
        const mio_json *p_url = mio_json_getobjectitem(p_first, "url");
        std::string str_url = (p_url != nullptr && cJSON_IsString(p_url)) ? p_url->valuestring : "";
        if (p_first != nullptr)
            LOG_INFO("UPGRADE", "n_type:%d path:%s", n_type, str_url.c_str());
        std::string str_package = board_path(BP_UPLOAD_FILE);
        if (p_first != nullptr && n_type == 0) {
            std::error_code st_err;
            std::string str_source = board_path(str_url);
            if (str_url.empty() || !std::filesystem::is_regular_file(str_source, st_err)) {
                LOG_DEBUG("UPGRADE", "not find file %s", str_url.c_str());
                n_ret = CC_ERR_PARAM_RANGE;
            } else {
                // copy_file without an overwrite option fails when the target exists, so an
                // earlier package is removed first. The sync then flushes the copy to disk before
                // the service is asked to start.
                std::filesystem::remove(str_package, st_err);
                std::filesystem::copy_file(str_source, str_package, st_err);
                if (st_err)
                    LOG_ERROR("UPGRADE", "copy %s: %s", str_url.c_str(), st_err.message().c_str());
                ::sync();
                LOG_INFO("UPGRADE", "sync ok...");
            }
        }
        if (n_ret == 0) {
            ApiUpgradeSetFilePb st_request;
            // The service receives the BP_ paths as they stand, while the file calls above resolve
            // them through board_path.
            st_request.set_upgd_file_path(BP_UPLOAD_FILE);
            st_request.set_upgd_conf_path(BP_UPLOAD_CONFIG);
            Device &dev = get_instance();
            {
                std::lock_guard<std::mutex> guard(g_upgd_lock);
                // merge_report adds and updates slots but never removes one, so leftovers of an
                // earlier upgrade would show up in this one. Clearing comes before the request
                // because reports may follow it at once, and the lock is dropped since the request
                // waits for an answer.
                dev.upgd_rate.slot_rate.clear();
            }
            std::string str_answer;
            int32_t n_send = sdk_request(st_request, SOCKET_DEVICE_SET_UPGD, &str_answer);
            if (n_type == 0)
                LOG_INFO("UPGRADE", "send sdk ok...");
            {
                std::lock_guard<std::mutex> guard(g_upgd_lock);
                dev.upgd_rate.nodeId = 0;
                dev.upgd_rate.result = 0;
                __atomic_store_n(&dev.upgd_rate.rate, 0, __ATOMIC_SEQ_CST);
            }
            n_ret = n_send >= 0 ? 0 : n_send;
        }
    }
    mio_json_delete(p_config);
    mio_json_release_heap();

    return json_code_answer(n_ret, "", r_data);
}

int32_t Device::device_upgd_rate(int8_t *p_recv, uint32_t n_len) {
    ApiUpgradeGetRatePb st_report;
    if (p_recv != nullptr)
        st_report.ParseFromArray(p_recv, static_cast<int>(n_len));
    Device &dev = get_instance();
    upgd_merge_t st_merge;
    int32_t n_result = 0;
    int32_t n_reboot_state = 0;
    {
        // The result and reboot state are copied out here, and the choices below use these copies
        // because pushing, saving and sleeping must happen without the lock.
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        st_merge = merge_report(st_report, &dev.upgd_rate);
        n_result = dev.upgd_rate.result;
        n_reboot_state = dev.reboot_upgd_rate.state;
    }

    if (n_result == RATE_DONE && n_reboot_state == 1 && st_merge.n_sections > 1) {
        // The final report after the reboot: show 99 while the node settles.
        int32_t n_last = 0;
        {
            std::lock_guard<std::mutex> guard(g_upgd_lock);
            // The merge has just marked the record as done; it is set back to running at 99 so
            // that it agrees with the pushes until the wait is over.
            dev.upgd_rate.result = RATE_RUNNING;
            __atomic_store_n(&dev.upgd_rate.rate, 99, __ATOMIC_SEQ_CST);
            n_last = dev.upgd_rate.slot_rate.empty() ? 0 : dev.upgd_rate.slot_rate.back().n_slot_id;
        }
        __atomic_store_n(&dev.n_upgrade_done_flag, 1, __ATOMIC_SEQ_CST);
        for (int32_t n_i = 0; n_i < UPGRADE_FINISH_STEPS; ++n_i) {
            LOG_DEBUG("UPGRADE", "upgrade done wait device init...");
            dev.report_fake_upgd_rate(static_cast<uint32_t>(n_last), 99);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Reads and clears the flag in one step. If it was already cleared during the wait, the
        // final 100 is neither stored nor pushed here, but the reboot state is still reset.
        if (__atomic_exchange_n(&dev.n_upgrade_done_flag, 0, __ATOMIC_SEQ_CST) == 1) {
            {
                std::lock_guard<std::mutex> guard(g_upgd_lock);
                dev.upgd_rate.result = RATE_DONE;
                __atomic_store_n(&dev.upgd_rate.rate, 100, __ATOMIC_SEQ_CST);
            }
            dev.report_upgd_rate();
            LOG_DEBUG("TRANSFER", "upgrade done ...");
        }
        // Reset only after the wait: until then get_upgd_rate keeps answering with the snapshot,
        // if there is one.
        save_reboot_state(0);
        return 0;
    }

    if (n_result == RATE_DONE) {
        save_reboot_state(0);
    } else if (st_merge.b_main_card && st_merge.n_sections > 1 && st_merge.n_main_state == 1) {
        // Reached while the node as a whole is unfinished: unpacking 100, a known main-card
        // section at 100 with status 2 and another at 40 average 80. State 1 saves the progress so
        // that it can be picked up after the reboot.
        save_reboot_state(1);
    }
    int32_t n_rate = __atomic_load_n(&dev.upgd_rate.rate, __ATOMIC_SEQ_CST);
    // A sub-card upgrade that failed is pushed as it stands, never finished.
    if (!st_merge.b_main_card && n_rate == 100 && n_result != RATE_FAILED) {
        // Runs on the pool because the finishing loop sleeps for about ten seconds, which would
        // hold up the thread delivering reports.
        Threadpool::get_instance().submit(Device::upgd_subcard_process);
    } else {
        dev.report_upgd_rate();
    }
    return 0;
}

// Pushes the record as stored and removes the staged package once the result is done or failed. If
// the push fails it returns early and the package stays.
int32_t Device::report_upgd_rate() {
    int32_t n_ret = push_rate(nullptr);
    if (n_ret != 0)
        return n_ret;
    int32_t n_result = 0;
    {
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        n_result = upgd_rate.result;
    }
    if (n_result == RATE_DONE || n_result == RATE_FAILED)
        remove_staged_package();
    return 0;
}

// Pushes a rate without changing the record. Below 100 the node shows 99 and running whatever the
// slot's rate is, so 40 gives slot 40 and node 99; exactly 100 shows done, and above 100 shows
// failed with the node at 100.
int32_t Device::report_fake_upgd_rate(uint32_t n_slot, uint32_t n_rate) {
    shown_rate_t st_shown;
    st_shown.n_slot = static_cast<int32_t>(n_slot);
    st_shown.n_slot_rate = static_cast<int32_t>(n_rate);
    st_shown.n_node_rate = n_rate < 100 ? 99 : 100;
    if (n_rate < 100) {
        st_shown.n_result = RATE_RUNNING;
    } else {
        st_shown.n_result = n_rate == 100 ? RATE_DONE : RATE_FAILED;
    }
    return push_rate(&st_shown);
}

// Delays the visible end of a sub-card upgrade: ten pushes of 99, then one of 100, whose result is
// returned. The stored record is left as merged, so get_upgd_rate can already report it done
// meanwhile.
int Device::upgd_subcard_process() {
    LOG_INFO("UPGRADE", "start");
    Device &dev = get_instance();
    for (int32_t n_i = 0; n_i < UPGRADE_FINISH_STEPS; ++n_i) {
        dev.report_fake_upgd_rate(0, 99);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    int n_ret = dev.report_fake_upgd_rate(0, 100);
    LOG_INFO("UPGRADE", "end");
    return n_ret;
}

int32_t Device::sync_rate_to_json() {
    std::lock_guard<std::mutex> guard(g_upgd_lock);
    // reboot_upgd_rate owns this tree, so the previous snapshot is freed before the pointer is
    // replaced. The lock keeps get_upgd_rate from printing it at that moment.
    mio_json_delete(reboot_upgd_rate.rate);
    reboot_upgd_rate.rate = rate_answer_object(upgd_rate);
    if (reboot_upgd_rate.rate == nullptr) {
        LOG_ERROR("UPGRADE", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    return mio_json_getobjectitemint(reboot_upgd_rate.rate, "code");
}

int32_t Device::get_upgd_rate(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = get_instance();
    std::string str_text;
    bool b_ok = false;
    int32_t n_ret = 0;
    {
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        if (dev.reboot_upgd_rate.state == 1 && dev.reboot_upgd_rate.rate != nullptr) {
            b_ok = json_print(dev.reboot_upgd_rate.rate, &str_text);  // the snapshot of the reboot
        } else {
            mio_json *p_answer = rate_answer_object(dev.upgd_rate);
            // The code is read before the tree is deleted and becomes the return value; the
            // snapshot branch returns 0 whenever printing succeeds.
            n_ret = mio_json_getobjectitemint(p_answer, "code");
            b_ok = json_print(p_answer, &str_text);
            mio_json_delete(p_answer);
        }
    }
    mio_json_release_heap();
    if (!b_ok) {
        r_data->append(error_data);
        return CC_ERR_NO_RESULT;
    }
    r_data->append(str_text);
    return n_ret;
}
