// The polling loop of user-defined devices: once a second it queues every
// distinct inquiry of each monitored device as an asynchronous, answered
// pack; the pipeline sends it, keeps the reply as the inquiry's value and
// pushes changes. An inquiry has at most one poll pending, so a silent
// device is asked again only after its poll timed out.
#include <chrono>
#include <thread>
#include <vector>

#include "device.h"
#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

// Walks the records of monitored devices and turns their inquiries into packs handed to the send
// pipeline. virtual_device_data_monitor_process loops forever around virtual_device_poll_pass,
// which has batch_build collect one device's packs and then sends them. The walk runs only on a
// node that is not backup and only while the list key equals the key the loop remembers. The state
// lock is held for the whole walk, the device lock only while a batch is built, and they are taken
// in that order.
#define TAG "DEVICE"

namespace {

constexpr size_t POLL_BATCH_MAX = 1024;
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(500);
constexpr auto PASS_PAUSE = std::chrono::seconds(1);

bool node_is_backup() { return Device::get_instance().acting_backup(); }

// The poll requests of one state record; the caller holds both store locks.
// False when the device record is gone.
bool batch_build(device_virtual_state_struct_t *p_state, std::vector<send_pack_data_stru_t> *p_batch) {
    std::list<device_virtual_data_stru_t>::iterator it_dev = device_virtual_list.begin();
    while (it_dev != device_virtual_list.end() && it_dev->str_vi_device_id != p_state->str_vi_device_id)
        ++it_dev;
    if (it_dev == device_virtual_list.end()) {
        LOG_ERROR(TAG, "device_virtual_data_list not find str_vi_device_id:%s", p_state->str_vi_device_id.c_str());
        return false;
    }
    // The two lists run in parallel: the n-th inquiry entry belongs to the n-th command id. The
    // end checks below let the inquiry list be the shorter one.
    std::list<std::string>::iterator it_inquiry = p_state->device_inquiry_cmd_list.begin();
    for (std::list<std::string>::iterator it_id = p_state->device_cmd_id_list.begin();
         it_id != p_state->device_cmd_id_list.end();) {
        const device_virtual_cmd_info_stru_t *p_cmd = nullptr;
        for (const device_virtual_cmd_info_stru_t &st_cmd : it_dev->virtual_device_cmd_list)
            if (st_cmd.str_cmd_id == *it_id && p_cmd == nullptr)
                p_cmd = &st_cmd;
        // An id without a command record is dropped together with its inquiry entry. Erasing only
        // one of them would shift the later pairs: with ids A,B,C and B unknown, C must still meet
        // the third inquiry.
        if (p_cmd == nullptr) {
            LOG_ERROR(TAG, "device %s not find str_cmd_id:%s", p_state->str_vi_device_id.c_str(), it_id->c_str());
            it_id = p_state->device_cmd_id_list.erase(it_id);
            if (it_inquiry != p_state->device_inquiry_cmd_list.end())
                it_inquiry = p_state->device_inquiry_cmd_list.erase(it_inquiry);
            continue;
        }
        if (p_cmd->p_inquiry_event_json == nullptr) {
            LOG_ERROR(TAG, "device %s not find str_cmd_id:%s p_inquiry_param is NULL",
                      p_state->str_vi_device_id.c_str(), it_id->c_str());
        } else if (p_batch->size() < POLL_BATCH_MAX) {
            // Inquiries beyond the batch wait for the next pass.
            send_pack_data_stru_t st_pack;
            st_pack.n_device_id = it_dev->n_device_id;
            st_pack.str_vi_device_id = it_dev->str_vi_device_id;
            st_pack.str_vr_cmd_id = p_cmd->str_cmd_id;
            st_pack.e_vr_device_type = it_dev->e_device_type;
            st_pack.n_slot = it_dev->n_slot;
            st_pack.n_connctor = it_dev->n_connctor;
            st_pack.n_cascadeId = it_dev->n_cascadeId;
            st_pack.str_ip_info = it_dev->str_ip_info;
            st_pack.str_port_info = it_dev->str_port_info;
            st_pack.str_sn = it_dev->str_sn;
            // The pack gets its own copy of the tree because it is used after the device lock is
            // released, when the record may already be gone. The polling pass deletes this copy
            // after sending.
            st_pack.p_inquiry_param = mio_json_copy(p_cmd->p_inquiry_event_json);
            st_pack.n_timeout_ms = VIRTUAL_DEFAULT_TIMEOUT_MS;
            st_pack.n_ack_state = 1;
            st_pack.n_sync_flag = 0;
            st_pack.n_send_from = 1;
            st_pack.e_send_para_mode = EN_VIRTUAL_SEND_MODE_STATE;
            p_batch->push_back(st_pack);
        }
        ++it_id;
        if (it_inquiry != p_state->device_inquiry_cmd_list.end())
            ++it_inquiry;
    }
    return true;
}

}  // namespace

// Returns true once the walk was entered, even if it broke off early, and false when there was
// nothing to poll yet. The caller picks its pause from this.
bool virtual_device_poll_pass(std::string *p_reference_key) {
    if (node_is_backup()) {
        LOG_DEBUG(TAG, "#### backup mode , stop run...");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_device_virtual_state_lock);
        if (device_virtual_state_list.empty())
            return false;
    }
    std::string str_key = virtual_list_key_get();
    if (str_key != *p_reference_key) {
        // A new list: polling resumes with it on the next pass.
        *p_reference_key = str_key;
        return false;
    }
    std::lock_guard<std::mutex> state_lock(g_device_virtual_state_lock);
    for (std::list<device_virtual_state_struct_t>::iterator it_state = device_virtual_state_list.begin();
         it_state != device_virtual_state_list.end();) {
        // Checked again before each device, so a role change or a new list key during the walk
        // stops it before the next batch is built.
        if (node_is_backup() || virtual_list_key_get() != *p_reference_key)
            break;
        std::vector<send_pack_data_stru_t> arr_batch;
        bool b_found = false;
        {
            // This inner scope ends before sending, so the send calls below run without the device
            // lock.
            std::lock_guard<std::mutex> lock(g_device_virtual_lock);
            b_found = batch_build(&*it_state, &arr_batch);
        }
        if (!b_found) {
            // The device is gone, so its state record goes too; otherwise each pass would search
            // for it and log the error again.
            it_state = device_virtual_state_list.erase(it_state);
            continue;
        }
        for (send_pack_data_stru_t &st_pack : arr_batch) {
            get_pack_timeout_data(&st_pack);
            do_virtual_send_data(&st_pack);
            mio_json_delete(st_pack.p_inquiry_param);
            st_pack.p_inquiry_param = nullptr;
        }
        mio_json_release_heap();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++it_state;
    }
    return true;
}

void virtual_device_data_monitor_process() {
    // Starting from the current key lets the first pass poll at once if the key has not changed by
    // then.
    std::string str_reference_key = virtual_list_key_get();
    for (;;) {
        bool b_polled = virtual_device_poll_pass(&str_reference_key);
        // The pause comes on top of the time the pass itself took, so the period is somewhat
        // longer than one second. An idle pass is retried after 500 ms.
        std::this_thread::sleep_for(b_polled ? std::chrono::duration_cast<std::chrono::milliseconds>(PASS_PAUSE)
                                             : IDLE_PAUSE);
    }
}
