// Video inputs: EDID images. An upload stores the image for one or every
// video port (its file "edid_<slot>_<connector>.bin", the 512-byte buffer
// and the port's "edid" text), puts it in force ("edidState" 1,
// "timingSelect" 2) and sends it; a download answers the image in force or
// the one the device presents; the EDID state can be read and set back to
// the timings.
//
// An image always travels as the whole 512-byte buffer; a shorter image is
// followed by zeros, never by the tail of an older one. Every handler holds
// interface_operation_lock for its whole run.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "board_paths.h"
#include "control_manager.h"
#include "dcs_interface.pb.h"
#include "http.h"
#include "http_upload.h"
#include "httpevent.h"
#include "interface.h"
#include "interface_port.h"
#include "interface_video_input.h"
#include "mio_file.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

constexpr uint32_t EDID_RESPONDS_RAW = 0;
constexpr uint32_t EDID_RESPONDS_FILE = 2;
constexpr uint32_t EDID_SELECT = 2;  // "timingSelect" of an uploaded image
// The preset that edid-state 0 applies: 3840 x 2160 at 60.00 Hz.
constexpr const char *EDID_OFF_PRESET = R"({"frame":6000,"width":3840,"height":2160})";

// The port's EDID file as the board names it.
std::string edid_board_path(uint32_t n_slot, uint32_t n_intf) {
    char arr_path[96];
    std::snprintf(arr_path, sizeof(arr_path), "%sedid_%u_%u.bin", BP_EDID_DIR, n_slot, n_intf);
    return arr_path;
}

// Up to n_max + 1 bytes of a file (so that a longer one shows); false when
// it cannot be read.
bool file_read(const std::string &str_path, size_t n_max, std::string *p_out) {
    std::ifstream st_in(str_path, std::ios::binary);
    if (!st_in)
        return false;
    p_out->assign(n_max + 1, '\0');
    st_in.read(&(*p_out)[0], static_cast<std::streamsize>(n_max + 1));
    if (st_in.bad())
        return false;
    p_out->resize(static_cast<size_t>(st_in.gcount()));
    return true;
}

// Replaces the port's EDID file atomically (its folder made when missing),
// so a kill leaves the old image or the new one: 0, -3 when it cannot be
// created, -1 when the bytes do not all reach it (the old file stays).
int32_t edid_file_write(uint32_t n_slot, uint32_t n_intf, const std::string &str_image) {
    mio_createdirectory(board_path(BP_EDID_DIR).c_str());
    return replace_file_atomic(board_path(edid_board_path(n_slot, n_intf)), str_image.data(), str_image.size(),
                               STATE_FILE_MODE);
}

void edid_buf_set(video_info_t *p_video, const std::string &str_image) {
    std::memset(p_video->edid_buf, 0, sizeof(p_video->edid_buf));
    std::memcpy(p_video->edid_buf, str_image.data(), std::min(str_image.size(), sizeof(p_video->edid_buf)));
}

// The image the device presents on the port: the request's result; the
// image (at most 512 bytes, else -3) through *p_image when it answered.
int32_t edid_from_device(uint32_t n_slot, uint32_t n_intf, std::string *p_image) {
    ApiInterfaceIndexPb st_index;
    st_index.set_slot(n_slot);
    st_index.set_connector(n_intf);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_index, SOCKET_INTERFACE_GET_EDID, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    p_image->clear();
    if (n_ret < 0 || str_answer.empty())
        return n_ret;
    ApiInterfaceGetEDIDPb st_edid;
    if (!st_edid.ParseFromString(str_answer) || st_edid.edid().size() > INTERFACE_EDID_SIZE)
        return CC_ERR_NOT_FOUND;
    *p_image = st_edid.edid();
    return n_ret;
}

// The upload's target list: its entries' port numbers (negative: every
// video port); false when the part is missing, not a JSON array of objects
// or an "interfaceId" is not a number.
bool upload_targets(std::vector<int32_t> *p_ids) {
    std::string str_text;
    if (!file_read(upload_dir() + "interfaceIds", 1 << 20, &str_text) ||
        !mio_json_utf8_valid(str_text.data(), str_text.size()))
        return false;
    mio_json *p_list = json_parse(reinterpret_cast<const uint8_t *>(str_text.data()), str_text.size());
    bool b_ok = p_list != nullptr && cJSON_IsArray(p_list);
    for (int32_t n_i = 0; b_ok && n_i < mio_json_getarraysize(p_list); ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_list, n_i);
        const mio_json *p_id = mio_json_getobjectitem(p_entry, "interfaceId");
        b_ok = cJSON_IsObject(p_entry) && (p_id == nullptr || cJSON_IsNumber(p_id));
        if (b_ok)
            p_ids->push_back(json_number(p_entry, "interfaceId", -1));
    }
    mio_json_delete(p_list);
    return b_ok;
}

// Puts the image in force on one port and sends it to the port itself; the
// file write's result (-3 when the EDID file cannot be written). Lock held.
int32_t edid_apply(interface_info_t *p_slot, video_info_t *p_video, const std::string &str_image) {
    LOG_INFO("CENTRAL_CTRL", "iter->n_slot_id:%d video_iter->n_intf_id:%d", p_slot->n_slot_id, p_video->n_intf_id);
    if (edid_file_write(p_slot->n_slot_id, p_video->n_intf_id, str_image) != 0)
        return CC_ERR_NOT_FOUND;
    edid_buf_set(p_video, str_image);
    std::string str_buf(reinterpret_cast<const char *>(p_video->edid_buf), sizeof(p_video->edid_buf));
    mio_json *p_text = mio_json_createstring(interface_base64_encode(str_buf).c_str());
    json_replace_copy(p_video->p_json, "edid", p_text);
    mio_json_delete(p_text);
    json_replace_number(p_video->p_json, "timingSelect", EDID_SELECT);
    json_replace_number(p_video->p_json, "edidState", 1);
    p_video->edidState = 1;

    ApiInterfaceSetEDIDPb st_msg;
    st_msg.mutable_interface()->set_slot(p_slot->n_slot_id & 0xFF);
    st_msg.mutable_interface()->set_connector(p_video->n_intf_id & 0xFF);
    st_msg.set_edid(str_buf);
    std::string str_answer;
    int32_t n_send = sdk_request(st_msg, SOCKET_INTERFACE_SET_EDID, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "n_ret %d\n", n_send);
    return Interface::get_instance().write_json_to_file(*p_slot);
}

// GET edid-file with respondsType 0: the raw image bytes as the whole body
// (nothing when it cannot be had). Lock held.
int32_t edid_raw_answer(interface_info_t *p_slot, video_info_t *p_video, std::string *r_data) {
    std::string str_image;
    if (p_video->edidState == 1) {
        if (!file_read(board_path(edid_board_path(p_slot->n_slot_id, p_video->n_intf_id)), INTERFACE_EDID_SIZE,
                       &str_image))
            return CC_ERR_NOT_FOUND;
        r_data->append(str_image.substr(0, INTERFACE_EDID_SIZE));
        return 0;
    }
    int32_t n_ret = edid_from_device(p_slot->n_slot_id, p_video->n_intf_id, &str_image);
    if (n_ret < 0)
        return n_ret;
    if (!str_image.empty()) {
        edid_buf_set(p_video, str_image);
        r_data->append(str_image);
    }
    return 0;
}

// GET edid-file with respondsType 2: the image the device presents, stored
// in the port's EDID file, whose path is answered. Lock held.
int32_t edid_file_answer(interface_info_t *p_slot, video_info_t *p_video, std::string *r_data) {
    std::string str_image;
    int32_t n_ret = edid_from_device(p_slot->n_slot_id, p_video->n_intf_id, &str_image);
    if (n_ret < 0)
        return json_code_answer(n_ret, "", r_data);
    int32_t n_write = edid_file_write(p_slot->n_slot_id, p_video->n_intf_id, str_image);
    if (n_write == CC_ERR_NOT_FOUND)
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    mio_json *p_data = mio_json_createobject();
    if (!json_add_text(p_data, "path", n_write == 0 ? edid_board_path(p_slot->n_slot_id, p_video->n_intf_id) : "")) {
        mio_json_delete(p_data);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    return json_code_data_answer(0, "", p_data, r_data);
}

}  // namespace

int32_t Interface::put_edid_file(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    std::vector<int32_t> arr_ids;
    std::string str_image;
    int32_t n_code = 0;
    if (!upload_targets(&arr_ids)) {
        n_code = CC_ERR_NOT_FOUND;
    } else {
        LOG_INFO("CENTRAL_CTRL", "n_intf_num : %d", static_cast<int32_t>(arr_ids.size()));
        // The image is taken before any port changes.
        if (!file_read(upload_dir() + "file", INTERFACE_EDID_SIZE, &str_image) ||
            str_image.size() > INTERFACE_EDID_SIZE)
            n_code = CC_ERR_NOT_FOUND;
    }
    for (size_t n_i = 0; n_code >= 0 && n_i < arr_ids.size(); ++n_i) {
        for (interface_info_t &st_slot : intf.interface_info) {
            for (video_info_t &st_video : st_slot.video_info) {
                int32_t n_port = static_cast<int32_t>(interface_port_id(st_slot.n_slot_id, st_video.n_intf_id));
                if (n_code < 0 || (arr_ids[n_i] >= 0 && arr_ids[n_i] != n_port))
                    continue;
                n_code = edid_apply(&st_slot, &st_video, str_image);
            }
        }
    }
    if (n_code < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_code);
    int32_t n_ret = json_code_answer(n_code, "", r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

const char *interface_edid_answer_type(const std::string &w_data) {
    mio_json *p_query = mio_json_parse(w_data.c_str());
    bool b_raw = p_query != nullptr && cJSON_IsObject(p_query) &&
                 json_number(p_query, "respondsType", -1) == static_cast<int32_t>(EDID_RESPONDS_RAW);
    mio_json_delete(p_query);
    return b_raw ? "application/octet-stream" : nullptr;
}

int32_t Interface::get_edid_file(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_query = mio_json_parse(w_data.c_str());
    int32_t n_ret = 0;
    if (p_query == nullptr || !cJSON_IsObject(p_query)) {
        n_ret = CC_ERR_NOT_FOUND;  // no answer body
    } else {
        int32_t n_type = json_number(p_query, "respondsType", -1);
        int32_t n_id = json_number(p_query, "interfaceId", -1);
        interface_info_t *p_slot = nullptr;
        video_info_t *p_video = nullptr;
        bool b_port = n_id >= 0 && video_port_find(static_cast<uint32_t>(n_id), &p_slot, &p_video);
        if (n_type == static_cast<int32_t>(EDID_RESPONDS_RAW)) {
            n_ret = b_port ? edid_raw_answer(p_slot, p_video, r_data) : CC_ERR_NOT_FOUND;
        } else if (!b_port || n_type != static_cast<int32_t>(EDID_RESPONDS_FILE)) {
            n_ret = json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
        } else {
            n_ret = edid_file_answer(p_slot, p_video, r_data);
        }
    }
    mio_json_delete(p_query);
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::get_edid_state(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, "interfaceId", &b_query);
    Interface &intf = get_instance();
    mio_json *p_data = mio_json_createarray();
    bool b_ok = p_data != nullptr;
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const interface_info_t &st_slot : intf.interface_info) {
            for (const video_info_t &st_video : st_slot.video_info) {
                uint32_t n_id = interface_port_id(st_slot.n_slot_id, st_video.n_intf_id);
                if (!b_ok || (n_want >= 0 && static_cast<uint32_t>(n_want) != n_id))
                    continue;
                mio_json *p_item = mio_json_createobject();
                b_ok = json_add_to_array(p_data, p_item) && json_add_number(p_item, "interfaceId", n_id) &&
                       json_add_number(p_item, "edidState", st_video.edidState);
                LOG_DEBUG("CENTRAL_CTRL", "get interfaceId EDID state %d", st_video.edidState);
            }
        }
    }
    int32_t n_ret = 0;
    if (!b_ok) {
        mio_json_delete(p_data);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        n_ret = json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    } else {
        n_ret = json_data_answer(p_data, 0, "ok", r_data);
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::put_edid_state(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_body = interface_parse_entries(w_data);
    int32_t n_code = p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    int32_t n_num = p_body != nullptr ? mio_json_getarraysize(p_body) : 0;
    for (int32_t n_i = 0; n_code >= 0 && n_i < n_num; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        uint32_t n_id = 0;
        uint32_t n_state = 0;
        if (!cJSON_IsObject(p_entry) || !json_uint_member(p_entry, "interfaceId", &n_id) ||
            !json_uint_member(p_entry, "edidState", &n_state)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        interface_info_t *p_slot = nullptr;
        video_info_t *p_video = nullptr;
        if (!video_port_find(n_id, &p_slot, &p_video))
            continue;
        p_video->edidState = n_state;
        json_replace_number(p_video->p_json, "edidState", n_state);
        LOG_INFO("CENTRAL_CTRL", "video_iter->edidState :%d", n_state);
        if (n_state == 0) {
            mio_json *p_preset = mio_json_parse(EDID_OFF_PRESET);
            int32_t n_ret = p_preset != nullptr ? intf.set_thumb_timing(n_id, p_preset) : CC_ERR_MALFORMED;
            mio_json_delete(p_preset);
            if (n_ret < 0) {
                n_code = n_ret;
                break;
            }
        }
        int32_t n_ret = intf.write_json_to_file(*p_slot);
        if (n_ret < 0)
            n_code = n_ret;
    }
    mio_json_delete(p_body);
    return video_put_answer(n_code, r_data);
}
