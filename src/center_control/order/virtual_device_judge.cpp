// Reply judgment of user-defined devices: a reply is compared whole with the
// command's expected reply (controls) or with the inquiry's last value
// (inquiries), result objects are built, changed inquiry values are kept in
// every command that shares the inquiry, and results are pushed.
#include <websocketpp/base64/base64.hpp>

#include "public.h"
#include "sdk_log.h"
#include "virtual_device.h"

#define TAG "DEVICE"

namespace {

// The n_datetype value for which blanks and line breaks are taken out of a reply before it is
// compared; other types are compared byte for byte.
constexpr uint32_t DATA_TYPE_TEXT = 2;

// The device with that bind id and its command; the caller holds g_device_virtual_lock.
bool find_command(uint32_t n_device_id, const std::string &str_cmd_id, device_virtual_data_stru_t **pp_dev,
                  device_virtual_cmd_info_stru_t **pp_cmd) {
    *pp_dev = nullptr;
    *pp_cmd = nullptr;
    for (device_virtual_data_stru_t &st_dev : device_virtual_list) {
        if (st_dev.n_device_id != n_device_id)
            continue;
        *pp_dev = &st_dev;
        for (device_virtual_cmd_info_stru_t &st_cmd : st_dev.virtual_device_cmd_list) {
            if (st_cmd.str_cmd_id == str_cmd_id) {
                *pp_cmd = &st_cmd;
                return true;
            }
        }
        // The search ends at the first device with the bind id, even without the command. *pp_dev
        // then stays set while *pp_cmd is null, which lets callers log an unknown command apart
        // from an unknown device.
        return false;
    }
    return false;
}

// Takes ownership of p_new and frees the tree it replaces, so building a result twice for one pack
// leaks nothing.
void tree_replace(mio_json **pp_old, mio_json *p_new) {
    if (*pp_old != nullptr)
        mio_json_delete(*pp_old);
    *pp_old = p_new;
}

// Stores the new tree in the pack only once it is built; if the object can't be created, the
// earlier p_result_data stays in place.
int32_t control_result_build(send_pack_data_stru_t *p_pack, int32_t n_result) {
    mio_json *p_obj = mio_json_createobject();
    if (p_obj == nullptr) {
        LOG_ERROR(TAG, "p_data is null");
        return CC_ERR_MALFORMED;
    }
    mio_json_additemtoobject(p_obj, "deviceId", mio_json_createstring(p_pack->str_vi_device_id.c_str()));
    mio_json_additemtoobject(p_obj, "cmdId", mio_json_createstring(p_pack->str_vr_cmd_id.c_str()));
    mio_json_additemtoobject(p_obj, "result", mio_json_createnumber(n_result));
    mio_json_additemtoobject(p_obj, "orderId", mio_json_createnumber(p_pack->n_order_id));
    tree_replace(&p_pack->p_result_data, p_obj);
    return 0;
}

// str_value must already be Base64 text, as it goes into the JSON unchanged. "result" is 0 for any
// answered inquiry, since the value itself carries the news.
int32_t inquiry_result_build(send_pack_data_stru_t *p_pack, const device_virtual_data_stru_t &st_dev,
                             const device_virtual_cmd_info_stru_t &st_cmd, const std::string &str_value) {
    mio_json *p_obj = mio_json_createobject();
    if (p_obj == nullptr) {
        LOG_ERROR(TAG, "p_data is null");
        return CC_ERR_MALFORMED;
    }
    mio_json_additemtoobject(p_obj, "deviceId", mio_json_createstring(st_dev.str_vi_device_id.c_str()));
    mio_json_additemtoobject(p_obj, "inquiryId", mio_json_createstring(st_cmd.str_inquiry_id.c_str()));
    mio_json_additemtoobject(p_obj, "result", mio_json_createnumber(0));
    mio_json_additemtoobject(p_obj, "value", mio_json_createstring(str_value.c_str()));
    tree_replace(&p_pack->p_inquiry_result_data, p_obj);
    return 0;
}

// Builds a control result that carries the time-out code. It takes g_device_virtual_lock itself,
// and expire_sent calls it with the send-list lock held, so the order is send list first, then
// devices. A non-zero return makes expire_sent skip the push.
int32_t timeout_result(send_pack_data_stru_t *p_pack) {
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    device_virtual_data_stru_t *p_dev = nullptr;
    device_virtual_cmd_info_stru_t *p_cmd = nullptr;
    if (!find_command(p_pack->n_device_id, p_pack->str_vr_cmd_id, &p_dev, &p_cmd)) {
        if (p_dev == nullptr)
            LOG_ERROR(TAG, "not find device %s ", p_pack->str_vi_device_id.c_str());
        else
            LOG_ERROR(TAG, "device %s not find cmd %s ", p_pack->str_vi_device_id.c_str(),
                      p_pack->str_vr_cmd_id.c_str());
        p_pack->e_result = PACK_MATCH_ERROR;
        return VIRTUAL_ERR_UNDEFINED;
    }
    p_pack->n_report_flag = 1;
    return control_result_build(p_pack, PACK_MATCH_TIMEOUT);
}

}  // namespace

// For text, "OK \r\n" becomes "OK", and inner blanks go too: "A B" becomes "AB". Tabs are kept.
std::string virtual_reply_compared(const std::string &str_reply, uint32_t n_datetype) {
    if (n_datetype != DATA_TYPE_TEXT)
        return str_reply;
    std::string str_out;
    for (char c : str_reply)
        if (c != '\n' && c != '\r' && c != ' ')
            str_out.push_back(c);
    return str_out;
}

// match_received reads the outcome from both the return value and e_result: non-zero ends the pack
// as an error, while 0 with e_result still PACK_MATCH_WAIT leaves it queued for a later packet.
int32_t virtual_unpack_data(send_pack_iter_t it_pack, recv_pack_iter_t it_recv) {
    it_pack->str_data_buf = it_recv->str_data_buf;
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    device_virtual_data_stru_t *p_dev = nullptr;
    device_virtual_cmd_info_stru_t *p_cmd = nullptr;
    if (!find_command(it_pack->n_device_id, it_pack->str_vr_cmd_id, &p_dev, &p_cmd)) {
        if (p_dev == nullptr)
            LOG_ERROR(TAG, "not find device %u ", it_pack->n_device_id);
        else
            LOG_ERROR(TAG, "not find cmd %s ", it_pack->str_vr_cmd_id.c_str());
        it_pack->e_result = PACK_MATCH_ERROR;
        return VIRTUAL_ERR_UNDEFINED;
    }
    std::string str_reply = virtual_reply_compared(it_recv->str_data_buf, p_cmd->n_datetype);
    if (it_pack->e_send_para_mode == EN_VIRTUAL_SEND_MODE_RESP) {
        it_pack->n_report_flag = 1;
        // The stored reply is Base64, so it is decoded before the comparison. A differing reply
        // also ends the command at once, with PACK_MATCH_DEFERENCE as its reported result.
        bool b_match = str_reply == websocketpp::base64_decode(p_cmd->str_ctl_respdata);
        it_pack->e_result = b_match ? PACK_MATCH_SUCCEES : PACK_MATCH_DEFERENCE;
        return control_result_build(&*it_pack, it_pack->e_result);
    }
    if (it_pack->e_send_para_mode != EN_VIRTUAL_SEND_MODE_STATE)
        return 0;  // nothing to judge: it waits for its time-out
    // Any reply answers an inquiry; the comparison below only decides whether its value is
    // reported.
    it_pack->e_result = PACK_MATCH_SUCCEES;
    std::string str_value = websocketpp::base64_encode(str_reply);
    if (str_reply == websocketpp::base64_decode(p_cmd->str_inquiry_respdata)) {
        // An unchanged value is dropped without a push, except for the read-back after a control,
        // where virtual_send_data sets n_first_report_flag to 1.
        if (it_pack->n_first_report_flag != 1) {
            it_pack->n_report_flag = 0;
            return 0;
        }
    } else {
        // Commands with the same inquiry id must hold the same last value, or a poll through
        // another one would report this change again. The value is kept as Base64: a reply "ON" is
        // stored as "T04=".
        for (device_virtual_cmd_info_stru_t &st_cmd : p_dev->virtual_device_cmd_list)
            if (st_cmd.str_inquiry_id == p_cmd->str_inquiry_id)
                st_cmd.str_inquiry_respdata = str_value;
    }
    it_pack->n_report_flag = 1;
    return inquiry_result_build(&*it_pack, *p_dev, *p_cmd, str_value);
}

int32_t virtual_unpack_timeout_data(send_pack_iter_t it_pack) { return timeout_result(&*it_pack); }

// Used by the synchronous wait, whose own record outlives the list entry, so it takes a pointer
// instead of a list position.
int32_t virtual_unpack_timeout_data_p(send_pack_data_stru_t *p_send_pack) {
    if (p_send_pack == nullptr)
        return CC_ERR_MISSING_ARG;
    return timeout_result(p_send_pack);
}

// The send mode selects both the result tree and the push code; packs in other modes push nothing.
// Without a result tree the frame still goes out, but has no "data".
int32_t virtual_report_data(send_pack_iter_t it_pack) {
    mio_json **pp_result = nullptr;
    uint32_t n_code = 0;
    if (it_pack->e_send_para_mode == EN_VIRTUAL_SEND_MODE_RESP) {
        pp_result = &it_pack->p_result_data;
        n_code = VIRTUAL_CTL_PUSH_CODE;
    } else if (it_pack->e_send_para_mode == EN_VIRTUAL_SEND_MODE_STATE) {
        pp_result = &it_pack->p_inquiry_result_data;
        n_code = VIRTUAL_INQUIRY_PUSH_CODE;
    } else {
        return 0;
    }
    mio_json *p_frame = mio_json_createobject();
    if (p_frame == nullptr) {
        LOG_ERROR(TAG, "json create err");
        return CC_ERR_MISSING_ARG;
    }
    mio_json_additemtoobject(p_frame, "code", mio_json_createnumber(0));
    mio_json_additemtoobject(p_frame, "message", mio_json_createstring("ok"));
    if (*pp_result != nullptr) {
        // The frame now owns the result tree, so the pack's pointer is cleared; otherwise
        // releasing the pack would free the tree a second time.
        mio_json_additemtoobject(p_frame, "data", *pp_result);
        *pp_result = nullptr;
    }
    char *p_text = mio_json_printunformatted(p_frame);
    if (p_text != nullptr) {
        order_report_push(p_text, n_code);
        free(p_text);
    }
    // Frees the result tree along with the frame, so a result can be pushed only once.
    mio_json_delete(p_frame);
    mio_json_release_heap();
    return 0;
}
