// User-defined device API: definitions (create, clear), control, the stored
// list and the inquiry results.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "control_manager.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

// Serves requests about user-defined devices, working on the in-memory lists and the stored file
// and handing a data tree with a result code to json_data_answer. Creating binds a definition and
// then writes it to the file; clearing removes both. Control reads the request into a pack, sends
// it, and answers with the result tree or a short summary. A full inquiry walks
// device_virtual_state_list for the command ids and takes their texts from device_virtual_list, so
// both locks are held while that answer is built.
#define TAG "DEVICE"

namespace {

// Longest wait a control request can ask for, one minute.
constexpr uint64_t VIRTUAL_MAX_TIMEOUT_MS = 60000;

const mio_json *member_of(const mio_json *p_obj, const char *p_key) { return mio_json_getobjectitem(p_obj, p_key); }

// The pointer is tested besides the type, because callers build a std::string from valuestring and
// that must not be done from null.
bool is_text(const mio_json *p_item) { return p_item != nullptr && cJSON_IsString(p_item) && p_item->valuestring != nullptr; }

// Creates and stores the definitions of "data" in order until one is refused.
int32_t definitions_create(const mio_json *p_list) {
    // Nothing is rolled back: if the third of five definitions is refused, the first two stay
    // bound and stored and the last two are not looked at. Each refusal gives CC_ERR_EXISTS,
    // whatever its cause.
    int32_t n_items = mio_json_getarraysize(p_list);
    LOG_INFO(TAG, "n_item_num = %d", n_items);
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        mio_json *p_def = mio_json_getarrayitem(p_list, n_i);
        device_virtual_data_stru_t st_data;
        device_virtual_state_struct_t st_state;
        if (virtual_device_definition_read(p_def, &st_data, &st_state) != 0)
            return CC_ERR_EXISTS;
        // Binding comes before the file, so the file is offered just those definitions that were
        // accepted. After a refused bind the trees of st_data are still this function's to
        // release; after a successful one they are left alone.
        if (order_bind_virtual_device(&st_data, &st_state) < 0) {
            virtual_device_release_trees(&st_data);
            return CC_ERR_EXISTS;
        }
        if (sync_deive_virtual_info_to_json(p_def) != 0) {
            LOG_ERROR(TAG, "virtual device %s bound but not stored", st_data.str_vi_device_id.c_str());
            return CC_ERR_EXISTS;
        }
    }
    return 0;
}

// The control result of the answer's "data".
mio_json *control_answer_data(const send_pack_data_stru_t &st_pack, int32_t n_result) {
    mio_json *p_obj = mio_json_createobject();
    // The additions stop at the first failure and the partial object is deleted, so the caller
    // gets a complete result or null.
    if (!json_add_text(p_obj, "deviceId", st_pack.str_vi_device_id) ||
        !json_add_text(p_obj, "cmdId", st_pack.str_vr_cmd_id) || !json_add_number(p_obj, "result", n_result) ||
        !json_add_number(p_obj, "orderId", st_pack.n_order_id)) {
        mio_json_delete(p_obj);
        return nullptr;
    }
    return p_obj;
}

// Reads the control request into the pack: 0, -1, -5 or -18.
int32_t control_request_read(const mio_json *p_request, send_pack_data_stru_t *p_pack) {
    // Members are checked in a fixed order and the first failure decides the code: absent gives
    // CC_ERR_MALFORMED, a wrong type CC_ERR_IO. Until all have passed, n_timeout_ms is the one
    // pack field written.
    if (p_request == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsObject(p_request))
        return CC_ERR_PARAM_RANGE;
    const mio_json *p_device = member_of(p_request, "deviceId");
    if (p_device == nullptr)
        return CC_ERR_MALFORMED;
    if (!is_text(p_device))
        return CC_ERR_IO;
    // For example 500 stays 500, 0 stays 0, 90000 becomes 60000, and -5 gives
    // VIRTUAL_DEFAULT_TIMEOUT_MS.
    const mio_json *p_timeout = member_of(p_request, "timeout");
    // Absent, not a number or negative: the default; no wait is longer than
    // the cap (the integer value of a larger number, infinity included, is
    // above it).
    p_pack->n_timeout_ms = (p_timeout != nullptr && cJSON_IsNumber(p_timeout) && p_timeout->valuedouble >= 0)
                               ? std::min(static_cast<uint64_t>(p_timeout->valueint), VIRTUAL_MAX_TIMEOUT_MS)
                               : VIRTUAL_DEFAULT_TIMEOUT_MS;
    const mio_json *p_seq = member_of(p_request, "seqId");
    if (p_seq == nullptr)
        return CC_ERR_MALFORMED;
    if (!is_text(p_seq))
        return CC_ERR_IO;
    const mio_json *p_sync = member_of(p_request, "sync");
    // Optional, 0 by default. A number is kept as it is and later counts as synchronous when it
    // equals 1, so 2 does not; of the other types, JSON true gives 1.
    int32_t n_sync = 0;
    if (p_sync != nullptr) {
        if (cJSON_IsNumber(p_sync)) {
            n_sync = p_sync->valueint;
        } else {
            LOG_ERROR(TAG, "sync not cJSON_Number");
            n_sync = cJSON_IsTrue(p_sync) ? 1 : 0;
        }
    }
    const mio_json *p_info = member_of(p_request, "cmdInfo");
    if (p_info == nullptr)
        return CC_ERR_MALFORMED;
    const mio_json *p_cmd = member_of(p_info, "cmdId");
    if (p_cmd == nullptr)
        return CC_ERR_MALFORMED;
    if (!is_text(p_cmd))
        return CC_ERR_IO;
    const mio_json *p_mode = member_of(p_info, "verificationEnable");
    if (p_mode == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsNumber(p_mode))
        return CC_ERR_IO;
    // The unsigned cast brings negative modes under the same range test: -1 becomes 4294967295 and
    // falls back to EN_VIRTUAL_SEND_MODE_NONE like a mode that is too large.
    uint32_t n_mode = static_cast<uint32_t>(p_mode->valueint);
    if (n_mode >= EN_VIRTUAL_SEND_MODE_NUM)
        n_mode = EN_VIRTUAL_SEND_MODE_NONE;
    // The texts are copied into the pack's strings, since virtual_device_send deletes the request
    // tree before it sends.
    p_pack->str_vi_device_id = p_device->valuestring;
    p_pack->str_seqId = p_seq->valuestring;
    p_pack->str_vr_cmd_id = p_cmd->valuestring;
    p_pack->n_verificationenable = n_mode;
    p_pack->n_ack_state = (n_mode == EN_VIRTUAL_SEND_MODE_RESP || n_mode == EN_VIRTUAL_SEND_MODE_BOTH) ? 1 : 0;
    // Waiting needs a reply to wait for: a synchronous request in a mode other than RESP or BOTH
    // is turned into an asynchronous one and gets an order id in virtual_device_send.
    p_pack->n_sync_flag = (n_sync == 1 && p_pack->n_ack_state == 1) ? 1 : 0;
    p_pack->n_device_id = VIRTUAL_NO_BIND_ID;
    p_pack->p_param = nullptr;
    p_pack->p_inquiry_param = nullptr;
    return 0;
}

// One inquiry entry {"Id", "data"} per command id into the array; false
// when a command was not found.
bool inquiry_entries(const device_virtual_data_stru_t &st_dev, const std::list<std::string> &arr_cmd_ids,
                     mio_json *p_array) {
    bool b_all = true;
    for (const std::string &str_id : arr_cmd_ids) {
        const device_virtual_cmd_info_stru_t *p_cmd = nullptr;
        // Should two commands share an id, the first in the list wins.
        for (const device_virtual_cmd_info_stru_t &st_cmd : st_dev.virtual_device_cmd_list)
            if (st_cmd.str_cmd_id == str_id && p_cmd == nullptr)
                p_cmd = &st_cmd;
        if (p_cmd == nullptr) {
            LOG_ERROR(TAG, "not find inquiryId:%s", str_id.c_str());
            b_all = false;
            continue;
        }
        // "Id" carries str_inquiry_id, not the command id used for the search. An entry that
        // cannot be built or appended is deleted without changing the return value, which speaks
        // of unknown ids alone.
        mio_json *p_entry = mio_json_createobject();
        if (!json_add_text(p_entry, "Id", p_cmd->str_inquiry_id) ||
            !json_add_text(p_entry, "data", p_cmd->str_inquiry_respdata) || !json_add_to_array(p_array, p_entry))
            mio_json_delete(p_entry);
    }
    return b_all;
}

// The device entry {"deviceId", "inquiry": [...]} appended to the list.
mio_json *device_entry_add(mio_json *p_list, const std::string &str_device_id) {
    // The returned array belongs to the entry, and the entry to p_list, so the caller fills it but
    // must not delete it. On failure, deleting the entry takes the array along.
    mio_json *p_entry = mio_json_createobject();
    mio_json *p_inquiry = nullptr;
    if (!json_add_text(p_entry, "deviceId", str_device_id) || (p_inquiry = json_add_array(p_entry, "inquiry")) == nullptr ||
        !json_add_to_array(p_list, p_entry)) {
        mio_json_delete(p_entry);
        return nullptr;
    }
    return p_inquiry;
}

// The result points into device_virtual_list and is valid just as long as the caller keeps that
// list locked. Null means that no device has this id.
const device_virtual_data_stru_t *device_by_user_id(const std::string &str_device_id) {
    for (const device_virtual_data_stru_t &st_dev : device_virtual_list)
        if (st_dev.str_vi_device_id == str_device_id)
            return &st_dev;
    return nullptr;
}

// Every polled inquiry; the caller holds both store locks.
int32_t inquiry_all(mio_json *p_list) {
    if (device_virtual_state_list.empty()) {
        LOG_ERROR(TAG, "device_virtual_state_list.size() == 0");
        return CC_ERR_NOT_FOUND;
    }
    // The walk goes on past a missing device or command, so CC_ERR_NOT_FOUND can come with a
    // partly filled list. An entry that cannot be created ends it at once.
    int32_t n_ret = 0;
    for (const device_virtual_state_struct_t &st_state : device_virtual_state_list) {
        const device_virtual_data_stru_t *p_dev = device_by_user_id(st_state.str_vi_device_id);
        if (p_dev == nullptr) {
            LOG_ERROR(TAG, "not find deviceId:%s", st_state.str_vi_device_id.c_str());
            n_ret = CC_ERR_NOT_FOUND;
            continue;
        }
        mio_json *p_inquiry = device_entry_add(p_list, p_dev->str_vi_device_id);
        if (p_inquiry == nullptr)
            return CC_ERR_MALFORMED;
        if (!inquiry_entries(*p_dev, st_state.device_cmd_id_list, p_inquiry))
            n_ret = CC_ERR_NOT_FOUND;
    }
    return n_ret;
}

// The inquiry of one named command; the caller holds both store locks.
int32_t inquiry_one(const mio_json *p_request, mio_json *p_list) {
    const mio_json *p_device = member_of(p_request, "deivceId");
    const mio_json *p_cmd = member_of(p_request, "inquiryId");
    if (p_device == nullptr || p_cmd == nullptr)
        return 0;
    if (!is_text(p_device) || !is_text(p_cmd))
        return CC_ERR_PARAM_RANGE;
    const device_virtual_data_stru_t *p_dev = device_by_user_id(p_device->valuestring);
    if (p_dev == nullptr) {
        LOG_ERROR(TAG, "not find deviceId:%s", p_device->valuestring);
        return CC_ERR_NOT_FOUND;
    }
    // Checked before device_entry_add, so that an unknown command leaves no empty device entry in
    // the answer.
    bool b_known = false;
    for (const device_virtual_cmd_info_stru_t &st_cmd : p_dev->virtual_device_cmd_list)
        b_known = b_known || st_cmd.str_cmd_id == p_cmd->valuestring;
    if (!b_known) {
        LOG_ERROR(TAG, "not find inquiryId:%s", p_cmd->valuestring);
        return CC_ERR_NOT_FOUND;
    }
    mio_json *p_inquiry = device_entry_add(p_list, p_dev->str_vi_device_id);
    if (p_inquiry == nullptr)
        return CC_ERR_MALFORMED;
    // The id was found a moment ago under the same locks, so the return value has nothing to add
    // and is dropped.
    inquiry_entries(*p_dev, {p_cmd->valuestring}, p_inquiry);
    return 0;
}

}  // namespace

int32_t Device::virtual_device_create(const std::string &w_data, std::string *r_data) {
    LOG_INFO(TAG, "start");
    // Made first, so that without an answer tree nothing gets bound or stored.
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    mio_json *p_request = mio_json_parse(w_data.c_str());
    const mio_json *p_list = nullptr;
    int32_t n_ret = virtual_list_key_and_data(p_request, &p_list);
    if (n_ret == 0)
        n_ret = definitions_create(p_list);
    if (n_ret < 0)
        LOG_ERROR(TAG, "error code %d", n_ret);
    // definitions_create reads its entries through p_list, which was obtained from this tree, so
    // the delete has to wait until here.
    mio_json_delete(p_request);
    json_data_answer(p_data, n_ret, "ok", r_data);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::virtual_device_clear(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO(TAG, "start");
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The key and the files are cleared even when the unbind reports an error; its code is still
    // what the caller gets.
    int32_t n_ret = order_unbind_virtual_device();
    virtual_list_key_set("");
    std::remove(virtual_device_file_path().c_str());
    // The backup has to go as well, because get_virtual_list_info gives the reader both paths and
    // the old list could come back from it. A file that does not exist makes std::remove fail,
    // which is ignored.
    std::remove(virtual_device_file_bak_path().c_str());
    ::sync();
    json_data_answer(p_data, n_ret, "ok", r_data);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::virtual_device_send(const std::string &w_data, std::string *r_data) {
    LOG_INFO(TAG, "start");
    mio_json *p_request = mio_json_parse(w_data.c_str());
    send_pack_data_stru_t st_pack;
    int32_t n_ret = control_request_read(p_request, &st_pack);
    mio_json_delete(p_request);
    // Stays null when the request is refused; the answer then carries the code without data.
    mio_json *p_data = nullptr;
    if (n_ret == 0) {
        // Numbered before the send, so that the pack and the answer carry the same id. fetch_add
        // returns the value before the increment: with the counter at 7 this order gets 7 and the
        // next one 8, and two threads cannot draw the same number.
        if (st_pack.n_sync_flag == 0)
            st_pack.n_order_id = g_order_id.fetch_add(1);
        n_ret = virtual_send_data(&st_pack);
        // A synchronous success answers with a copy, since the pack's own tree is deleted below.
        // If no tree came back, "result" holds CC_ERR_IO while the method itself still returns 0.
        if (n_ret == 0 && st_pack.n_sync_flag == 1) {
            p_data = st_pack.p_result_data != nullptr ? mio_json_copy(st_pack.p_result_data)
                                                      : control_answer_data(st_pack, CC_ERR_IO);
        } else {
            p_data = control_answer_data(st_pack, n_ret);
        }
        if (p_data == nullptr)
            n_ret = CC_ERR_MALFORMED;
    }
    mio_json_delete(st_pack.p_result_data);
    mio_json_delete(st_pack.p_inquiry_result_data);
    if (n_ret < 0)
        LOG_ERROR(TAG, "error code %d", n_ret);
    json_data_answer(p_data, n_ret, "ok", r_data);
    LOG_INFO(TAG, "end ret :%d", n_ret);
    return n_ret;
}

int32_t Device::get_virtual_list_info(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    std::string str_file = virtual_device_file_path();
    std::string str_bak = virtual_device_file_bak_path();
    mio_json *p_root = Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    if (p_root == nullptr) {
        LOG_ERROR(TAG, "p_in_data json is null ...");
        json_data_answer(p_data, VIRTUAL_ERR_LIST_UNREADABLE, "ok", r_data);
        return VIRTUAL_ERR_LIST_UNREADABLE;
    }
    // The devices' passwords never leave the store.
    const mio_json *p_list = member_of(p_root, "data");
    for (int32_t n_i = 0; p_list != nullptr && n_i < mio_json_getarraysize(p_list); ++n_i) {
        mio_json *p_info = mio_json_getobjectitem(mio_json_getarrayitem(p_list, n_i), "transferInfo");
        mio_json *p_password = mio_json_getobjectitem(p_info, "password");
        // The cJSON lookup ignores case but this replacement does not, so the key is passed as the
        // item itself spells it: "Password" would be found above and then missed by a literal
        // "password". The member stays in the answer with its text blanked.
        if (p_password != nullptr)
            mio_json_replaceiteminobjectcasesensitive(p_info, p_password->string, mio_json_createstring(""));
    }
    // On success the whole stored root becomes the single element of the answer's array and is
    // owned by it.
    if (!json_add_to_array(p_data, p_root)) {
        json_data_answer(p_data, CC_ERR_MALFORMED, "ok", r_data);
        return CC_ERR_MALFORMED;
    }
    return json_data_answer(p_data, 0, "ok", r_data);
}

int32_t Device::get_virtual_device_inquiry_data(const std::string &w_data, std::string *r_data) {
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    mio_json *p_request = mio_json_parse(w_data.c_str());
    int32_t n_ret = 0;
    {
        // The state lock comes before the device lock. Code that needs both must keep this order,
        // or two threads can block each other. They are released before the answer text is
        // written.
        std::lock_guard<std::mutex> state_lock(g_device_virtual_state_lock);
        std::lock_guard<std::mutex> lock(g_device_virtual_lock);
        // A text that does not parse, an empty one included, asks for all devices.
        if (p_request == nullptr) {
            LOG_INFO(TAG, "p_in_data == NULL,return all");
            n_ret = inquiry_all(p_data);
        } else {
            n_ret = inquiry_one(p_request, p_data);
        }
    }
    mio_json_delete(p_request);
    // The not-found cases have already logged their own line where they arose.
    if (n_ret == CC_ERR_MALFORMED)
        LOG_ERROR(TAG, "error code %d", n_ret);
    json_data_answer(p_data, n_ret, "ok", r_data);
    return n_ret;
}
