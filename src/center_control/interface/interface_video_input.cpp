// Video inputs: the preset and detailed timings of a port (stored in its
// "presetTiming", selected by "timingSelect", sent to the device), the
// start-up re-apply of the stored selection, and the two video port lists.
//
// A port's timing changes only as a whole: a request with a missing or
// malformed value is refused before anything is stored or sent. The file
// is written before the device is asked, so a device failure leaves the new
// timing stored for the next start.
#include <cmath>
#include <mutex>

#include "dcs_interface.pb.h"
#include "interface.h"
#include "interface_port.h"
#include "interface_video_input.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

// Values of a port's stored "timingSelect". At start-up 0 sends nothing, 1 sends the stored
// detailed timing, and any other value sends the port's EDID buffer, so a new selection value
// needs its own branch there.
constexpr uint32_t VIDEO_SELECT_PRESET = 0;
constexpr uint32_t VIDEO_SELECT_DETAIL = 1;
// Compared with a port's edidState. While it matches, both timing setters return 0 without storing
// or sending anything, so the request counts as successful but has no effect.
constexpr uint32_t VIDEO_EDID_IN_FORCE = 1;
constexpr int32_t VIDEO_HDMI_2_0 = 6;       // InterfaceTypeEnum HDMI_2_0
constexpr int32_t VIDEO_CAPACITY_4K = 2;    // InterfaceCapacityMode CAPACITY_MODE_4K

// Shared by axis_store and json_add_axis, which pair each key with the value at the same index of
// their own arrays. The order here must match both, and a value added there without a key here
// would make their loops read past the end of this table.
const char *const g_axis_keys[] = {"addTime", "frontPorch", "sync", "syncPolarity", "totalTime"};

// The stored "presetTiming" and its two axis objects; false when one is missing.
bool stored_preset(const mio_json *p_json, mio_json **pp_preset, mio_json **pp_h, mio_json **pp_v) {
    *pp_preset = mio_json_getobjectitem(p_json, "presetTiming");
    // When this fails, the two axis pointers are left unset, so callers may use the outputs only
    // after a true result. The outputs point into the tree of p_json and are not copies: they must
    // not be deleted, and they last no longer than that tree.
    if (*pp_preset == nullptr || !cJSON_IsObject(*pp_preset))
        return false;
    *pp_h = mio_json_getobjectitem(*pp_preset, "horizontal");
    *pp_v = mio_json_getobjectitem(*pp_preset, "vertical");
    return *pp_h != nullptr && cJSON_IsObject(*pp_h) && *pp_v != nullptr && cJSON_IsObject(*pp_v);
}

// Writes the five values over the members of an existing axis object. The key table is also used
// by json_add_axis, so the stored form and the answered form of an axis keep the same names.
void axis_store(mio_json *p_axis, const timing_para_t &st_axis) {
    const uint32_t arr_values[] = {st_axis.addTime, st_axis.frontPorch, st_axis.sync, st_axis.syncPolarity,
                                   st_axis.totalTime};
    for (size_t n_i = 0; n_i < sizeof(arr_values) / sizeof(arr_values[0]); ++n_i)
        json_replace_number(p_axis, g_axis_keys[n_i], arr_values[n_i]);
}

// Stores the timing in the port's "presetTiming" and selects it; -5 (nothing
// changed) without a stored "presetTiming", else the file write's result.
// Lock held.
int32_t timing_store(interface_info_t *p_slot, video_info_t *p_video, uint32_t n_select,
                     const timing_info_t &st_timing) {
    mio_json *p_preset = nullptr;
    mio_json *p_h = nullptr;
    mio_json *p_v = nullptr;
    // This check comes before the first replacement, so a port without a complete "presetTiming"
    // keeps its old "timingSelect" too.
    if (!stored_preset(p_video->p_json, &p_preset, &p_h, &p_v))
        return CC_ERR_MALFORMED;
    // The pointers found above stay usable through these replacements, because what is replaced
    // are number members beside or inside the objects they point to, never the objects themselves.
    json_replace_number(p_video->p_json, "timingSelect", n_select);
    json_replace_number(p_preset, "interlaced", st_timing.interlaced);
    json_replace_number(p_preset, "refresh", st_timing.refresh);
    axis_store(p_h, st_timing.horizontal);
    axis_store(p_v, st_timing.vertical);
    // The setters go on to the device only when this result is not negative.
    return Interface::get_instance().write_json_to_file(*p_slot);
}

// Splits the port id into the slot and connector pair by which the device messages address a port.
void index_set(ApiInterfaceIndexPb *p_index, uint32_t n_id) {
    p_index->set_slot(interface_port_slot(n_id));
    p_index->set_connector(interface_port_connector(n_id));
}

// Sends the axes and the refresh value, but not the interlaced flag, which is why the start-up
// path may call this with a timing whose flag was never read. Does not touch the stored JSON.
int32_t send_detail_timing(uint32_t n_id, const timing_info_t &st_timing) {
    ApiInterfaceSetResolutionTimingPb st_msg;
    index_set(st_msg.mutable_interface(), n_id);
    ResolutionTimingPb *p_timing = st_msg.mutable_timing();
    // The addTime member is the visible part of the axis and totalTime the whole of it; the back
    // porch is not passed but is what remains. For a 1920 wide picture with total 2200, front
    // porch 88 and sync 44, that is 2200 - 1920 - 88 - 44 = 148.
    p_timing->set_h_total(st_timing.horizontal.totalTime);
    p_timing->set_h_display(st_timing.horizontal.addTime);
    p_timing->set_h_front(st_timing.horizontal.frontPorch);
    p_timing->set_h_sync(st_timing.horizontal.sync);
    p_timing->set_h_polarity(st_timing.horizontal.syncPolarity);
    p_timing->set_v_total(st_timing.vertical.totalTime);
    p_timing->set_v_display(st_timing.vertical.addTime);
    p_timing->set_v_front(st_timing.vertical.frontPorch);
    p_timing->set_v_sync(st_timing.vertical.sync);
    p_timing->set_v_polarity(st_timing.vertical.syncPolarity);
    p_timing->set_refresh(st_timing.refresh);
    std::string str_answer;
    return sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_TIMING, &str_answer);
}

// PUT preset-thumb-timing and preset-timing: each element's timing object
// under p_key goes to the setter, in order, until one fails. p_lock: the
// lock to hold around each call (null when the setter takes it itself).
int32_t timing_route(const std::string &w_data, std::string *r_data, const char *p_key,
                     int32_t (Interface::*p_set)(uint32_t, const mio_json *), std::mutex *p_lock) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    // Stays 0 for an empty array, so a request without elements is answered as a success.
    int32_t n_code = 0;
    mio_json *p_body = interface_parse_entries(w_data);
    int32_t n_num = p_body != nullptr ? mio_json_getarraysize(p_body) : 0;
    if (p_body == nullptr)
        n_code = CC_ERR_MALFORMED;
    Interface &intf = Interface::get_instance();
    // Stops at the first negative code. Elements handled before it stay stored and sent: if the
    // second of three fails, the first is in effect and the third is never tried.
    for (int32_t n_i = 0; n_i < n_num && n_code >= 0; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        uint32_t n_id = 0;
        if (p_entry == nullptr || !cJSON_IsObject(p_entry) || !json_uint_member(p_entry, "interfaceId", &n_id)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        // May be null when the element lacks the key. The setters take that as a malformed timing,
        // so it needs no check here.
        const mio_json *p_timing = mio_json_getobjectitem(p_entry, p_key);
        int32_t n_ret = 0;
        // The mutex is a plain std::mutex and cannot be taken twice by one thread. A setter that
        // locks it itself must therefore come with a null p_lock, and one that expects it held
        // must come with the lock.
        if (p_lock != nullptr) {
            std::lock_guard<std::mutex> guard(*p_lock);
            n_ret = (intf.*p_set)(n_id, p_timing);
        } else {
            n_ret = (intf.*p_set)(n_id, p_timing);
        }
        // Only negative results are taken over; a positive one from a setter does not reach the
        // answer.
        if (n_ret < 0)
            n_code = n_ret;
    }
    // Has to wait until the loop is done, since the entries and timing objects given to the
    // setters are parts of this tree.
    mio_json_delete(p_body);
    return video_put_answer(n_code, r_data);
}

// ---- lists ----------------------------------------------------------------------

bool add_first_part(mio_json *p_item, uint32_t n_slot, const video_info_t &st_video) {
    mio_json *p_obj = nullptr;
    mio_json *p_aux = nullptr;
    mio_json *p_conn = nullptr;
    mio_json *p_copy = nullptr;
    mio_json *p_screen = nullptr;
    mio_json *p_general = nullptr;
    // Each step runs only if the ones before it succeeded, and the pointers are assigned inside
    // the chain just before their first use, so the order matters. On false the item is left
    // partly filled, and the caller has to delete it.
    return json_add_number(p_item, "interfaceId", interface_port_id(n_slot, st_video.n_intf_id)) &&
           (p_obj = json_add_object(p_item, "interfaceIdObj")) != nullptr && json_add_number(p_obj, "nodeId", 0) &&
           json_add_number(p_obj, "slotId", n_slot) && json_add_number(p_obj, "connectorId", st_video.n_intf_id) &&
           json_add_number(p_obj, "splitId", 0) && (p_aux = json_add_object(p_item, "auxiliaryInfo")) != nullptr &&
           json_add_number(p_aux, "online", st_video.actual.online) &&
           (p_conn = json_add_object(p_aux, "connectorInfo")) != nullptr &&
           json_add_copy(p_conn, "interfaceType", st_video.p_json, "interfaceType") &&
           json_add_number(p_conn, "type", VIDEO_HDMI_2_0) && json_add_number(p_conn, "workMode", 0) &&
           (p_copy = json_add_object(p_conn, "copyInfo")) != nullptr && json_add_number(p_copy, "type", 0) &&
           json_add_number(p_copy, "id", 0) && json_add_number(p_conn, "capacity", VIDEO_CAPACITY_4K) &&
           (p_screen = json_add_object(p_aux, "screenInfo")) != nullptr &&
           json_add_text(p_screen, "name", "HDMI2.0") && (p_general = json_add_object(p_item, "general")) != nullptr &&
           json_add_copy(p_general, "name", st_video.p_json, "name");
}

// With b_shown false the object is still added, with four zeros, so clients find the same members
// whether or not the timing is shown.
bool add_actual_thumb(mio_json *p_item, const timing_info_t &st_actual, bool b_shown) {
    if (!b_shown)
        return json_add_thumb_timing(p_item, "actualThumbTiming", 0, 0, 0, 0);
    return json_add_thumb_timing(p_item, "actualThumbTiming", st_actual.interlaced, st_actual.refresh,
                                 st_actual.horizontal.addTime, st_actual.vertical.addTime);
}

bool add_actual_timing(mio_json *p_item, const timing_info_t &st_actual) {
    mio_json *p_timing = json_add_object(p_item, "actualTiming");
    return p_timing != nullptr && json_put_timing(p_timing, st_actual);
}

const char *const g_detail_groups[] = {"imageQuality", "crop",       "hdcp",          "colorSpace",     "colorDepth",
                                       "colorRange",   "colorGamut", "colorDynamicRange", "testPattern", "smpteMapping",
                                       "removeInterlace", "cutout",  "hdr"};

// list-thumb item: the actual preset shown only while the preset is selected.
mio_json *thumb_item(uint32_t n_slot, const video_info_t &st_video) {
    mio_json *p_item = mio_json_createobject();
    // The fallback -1 equals no selection value, so a port without a stored "timingSelect" counts
    // as not on the preset and gets the zeroed thumb timing.
    bool b_preset = json_number(st_video.p_json, "timingSelect", -1) == static_cast<int32_t>(VIDEO_SELECT_PRESET);
    if (!add_first_part(p_item, n_slot, st_video) || !add_actual_thumb(p_item, st_video.actual, b_preset) ||
        !add_actual_timing(p_item, st_video.actual)) {
        // The item is not yet part of a list here, so it must be freed before null is returned.
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// list-detail item; null as well for a port without a stored "presetTiming".
mio_json *detail_item(uint32_t n_slot, const video_info_t &st_video) {
    mio_json *p_preset = nullptr;
    mio_json *p_h = nullptr;
    mio_json *p_v = nullptr;
    // Checked before the item is created, so this early return has nothing to free. The null it
    // gives makes the caller end the whole list rather than skip this one port.
    if (!stored_preset(st_video.p_json, &p_preset, &p_h, &p_v))
        return nullptr;
    mio_json *p_item = mio_json_createobject();
    mio_json *p_thumb = nullptr;
    mio_json *p_select = nullptr;
    // The thumb form is derived from the stored detailed form under other names: "refresh" becomes
    // "frame", and the "addTime" of the horizontal and vertical axes become "width" and "height".
    // The full "presetTiming" goes in as a copy, because the original still belongs to the port.
    bool b_ok = add_first_part(p_item, n_slot, st_video) &&
                (p_thumb = json_add_object(p_item, "presetThumbTiming")) != nullptr &&
                json_add_copy(p_thumb, "interlaced", p_preset, "interlaced") &&
                json_add_copy(p_thumb, "frame", p_preset, "refresh") &&
                json_add_copy(p_thumb, "width", p_h, "addTime") && json_add_copy(p_thumb, "height", p_v, "addTime") &&
                json_add_item(p_item, "presetTiming", mio_json_copy(p_preset)) &&
                add_actual_thumb(p_item, st_video.actual, true) && add_actual_timing(p_item, st_video.actual) &&
                (p_select = json_add_object(p_item, "timingSelect")) != nullptr &&
                json_add_copy(p_select, "select", st_video.p_json, "timingSelect");
    // These groups are added as empty objects, so the keys are present in the answer but carry no
    // values.
    for (const char *p_key : g_detail_groups)
        b_ok = b_ok && json_add_object(p_item, p_key) != nullptr;
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// GET list-thumb / list-detail: the ports of the slots whose card is online
// (or not in the sub-card list), all or the one "interfaceId" names. An
// item that cannot be built ends the list with -5, without the counters.
int32_t video_list_answer(const std::string &w_data, std::string *r_data,
                          mio_json *(*p_item)(uint32_t n_slot, const video_info_t &st_video)) {
    LOG_INFO("CENTRAL_CTRL", "start");
    bool b_query = false;
    // A negative value means no single port was asked for, and the loop below then lists them all.
    int32_t n_want = interface_query_port(w_data, "interfaceId", &b_query);
    std::vector<std::pair<uint32_t, int32_t>> arr_states = interface_subcard_states();
    mio_json *p_data = mio_json_createobject();
    mio_json *p_list = json_add_array(p_data, "list");
    if (p_list == nullptr) {
        mio_json_delete(p_data);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    int32_t n_code = 0;
    Interface &intf = Interface::get_instance();
    {
        // Items are copied out of the live port records, whose JSON the setters change under this
        // same lock. It is released before the counters are added, as from there on only the local
        // answer tree is used.
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        for (const interface_info_t &st_slot : intf.interface_info) {
            if (n_code < 0)
                break;
            if (!interface_slot_listed(arr_states, st_slot.n_slot_id))
                continue;
            for (const video_info_t &st_video : st_slot.video_info) {
                uint32_t n_id = interface_port_id(st_slot.n_slot_id, st_video.n_intf_id);
                // The sign is tested before the cast; otherwise -1 would turn into 4294967295,
                // match no port and give an empty list.
                if (n_want >= 0 && static_cast<uint32_t>(n_want) != n_id)
                    continue;
                if (!json_add_to_array(p_list, p_item(st_slot.n_slot_id, st_video))) {
                    n_code = CC_ERR_MALFORMED;
                    // Leaves the port loop only; the n_code test at the top of the slot loop then
                    // ends the outer one.
                    break;
                }
            }
        }
    }
    // The four counters are 0 whatever the length of the list.
    if (n_code == 0 && !(json_add_number(p_data, "count", 0) && json_add_number(p_data, "page", 0) &&
                         json_add_number(p_data, "totalCount", 0) && json_add_number(p_data, "totalPage", 0)))
        n_code = CC_ERR_MALFORMED;
    if (n_code < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_code);
    int32_t n_ret = json_data_answer(p_data, n_code, "ok", r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

}  // namespace

// ---- shared with the other video input units ---------------------------------------

bool video_port_find(uint32_t n_id, interface_info_t **pp_slot, video_info_t **pp_video) {
    // Refuses ids wider than 16 bits before they are split into slot and connector. The outputs
    // are not written in this case, so callers must go by the return value.
    if (n_id > 0xFFFF)
        return false;
    *pp_slot = Interface::get_instance().find_slot(interface_port_slot(n_id));
    *pp_video = *pp_slot != nullptr ? interface_port_find((*pp_slot)->video_info, interface_port_connector(n_id))
                                    : nullptr;
    // On false the slot pointer may still be set, namely when the slot exists but has no such
    // connector.
    return *pp_video != nullptr;
}

// The "data" array is empty on success and failure alike; the outcome is carried by the code.
int32_t video_put_answer(int32_t n_code, std::string *r_data) {
    if (n_code < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_code);
    int32_t n_ret = json_data_answer(mio_json_createarray(), n_code, "ok", r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

bool json_uint_member(const mio_json *p_obj, const char *p_key, uint32_t *p_out) {
    const mio_json *p_item = p_obj != nullptr ? mio_json_getobjectitem(p_obj, p_key) : nullptr;
    if (p_item == nullptr || !cJSON_IsNumber(p_item))
        return false;
    double f_value = p_item->valuedouble;
    // The range test is written as a negated condition so that NaN, which fails both comparisons,
    // is refused as well. It must come before the cast, since converting an out-of-range double is
    // undefined. 4294967295 passes, 4294967296 and 59.94 do not. On refusal the output keeps its
    // earlier value.
    if (!(f_value >= 0 && f_value <= UINT32_MAX) || std::floor(f_value) != f_value)
        return false;
    *p_out = static_cast<uint32_t>(f_value);
    return true;
}

// Reads in order and stops at the first bad member, so after a false result the output may hold a
// mix of new and old values and must be discarded.
bool video_axis_read(const mio_json *p_axis, timing_para_t *p_out) {
    return p_axis != nullptr && cJSON_IsObject(p_axis) && json_uint_member(p_axis, "addTime", &p_out->addTime) &&
           json_uint_member(p_axis, "frontPorch", &p_out->frontPorch) &&
           json_uint_member(p_axis, "sync", &p_out->sync) &&
           json_uint_member(p_axis, "syncPolarity", &p_out->syncPolarity) &&
           json_uint_member(p_axis, "totalTime", &p_out->totalTime);
}

// A missing axis arrives in video_axis_read as null and is refused there. As with a single axis,
// the output may be partly filled on false, which is why the setters read into a local and store
// it only after the whole timing has been accepted.
bool video_timing_read(const mio_json *p_timing, bool b_interlaced, timing_info_t *p_out) {
    return p_timing != nullptr && cJSON_IsObject(p_timing) &&
           (!b_interlaced || json_uint_member(p_timing, "interlaced", &p_out->interlaced)) &&
           json_uint_member(p_timing, "refresh", &p_out->refresh) &&
           video_axis_read(mio_json_getobjectitem(p_timing, "horizontal"), &p_out->horizontal) &&
           video_axis_read(mio_json_getobjectitem(p_timing, "vertical"), &p_out->vertical);
}

namespace {

// Counterpart of axis_store for building answers: it creates the axis object instead of replacing
// members of a stored one. After a first failure the remaining values are skipped, and the partly
// filled object stays attached to its parent.
bool json_add_axis(mio_json *p_obj, const char *p_key, const timing_para_t &st_axis) {
    mio_json *p_axis = json_add_object(p_obj, p_key);
    const uint32_t arr_values[] = {st_axis.addTime, st_axis.frontPorch, st_axis.sync, st_axis.syncPolarity,
                                   st_axis.totalTime};
    bool b_ok = p_axis != nullptr;
    for (size_t n_i = 0; n_i < sizeof(arr_values) / sizeof(arr_values[0]); ++n_i)
        b_ok = b_ok && json_add_number(p_axis, g_axis_keys[n_i], arr_values[n_i]);
    return b_ok;
}

}  // namespace

// Produces the member names that video_timing_read accepts, so a timing written here can be read
// back by it. On false some members may already have been added.
bool json_put_timing(mio_json *p_obj, const timing_info_t &st_timing) {
    return json_add_number(p_obj, "interlaced", st_timing.interlaced) &&
           json_add_number(p_obj, "refresh", st_timing.refresh) &&
           json_add_axis(p_obj, "horizontal", st_timing.horizontal) &&
           json_add_axis(p_obj, "vertical", st_timing.vertical);
}

// Here the refresh value goes under "frame", unlike in the detailed form, where the key is
// "refresh".
bool json_add_thumb_timing(mio_json *p_obj, const char *p_key, uint32_t n_interlaced, uint32_t n_frame,
                           uint32_t n_width, uint32_t n_height) {
    mio_json *p_thumb = json_add_object(p_obj, p_key);
    return p_thumb != nullptr && json_add_number(p_thumb, "interlaced", n_interlaced) &&
           json_add_number(p_thumb, "frame", n_frame) && json_add_number(p_thumb, "width", n_width) &&
           json_add_number(p_thumb, "height", n_height);
}

// ---- setters --------------------------------------------------------------------------

int32_t Interface::set_thumb_timing(uint32_t n_id, const mio_json *p_preset) {
    LOG_INFO("CENTRAL_CTRL", "start");
    timing_info_t st_timing;
    // The short form has just three values: "width" and "height" become the addTime of the two
    // axes and "frame" the refresh, so 1920, 1080 and 60 fill the same fields that a detailed
    // timing would.
    bool b_valid = p_preset != nullptr && cJSON_IsObject(p_preset) &&
                   json_uint_member(p_preset, "width", &st_timing.horizontal.addTime) &&
                   json_uint_member(p_preset, "height", &st_timing.vertical.addTime) &&
                   json_uint_member(p_preset, "frame", &st_timing.refresh);
    interface_info_t *p_slot = nullptr;
    video_info_t *p_video = nullptr;
    int32_t n_ret = 0;
    if (!b_valid) {
        n_ret = CC_ERR_MALFORMED;
    } else if (!video_port_find(n_id, &p_slot, &p_video) || p_video->edidState == VIDEO_EDID_IN_FORCE) {
        // An unknown port is not an error: nothing is stored or sent and the route goes on with
        // its next element. The validity test comes first, so a malformed timing is refused even
        // for such a port.
        n_ret = 0;
    } else if ((n_ret = timing_store(p_slot, p_video, VIDEO_SELECT_PRESET, st_timing)) >= 0) {
        ApiInterfaceSetResolutionPresetPb st_msg;
        // The message takes an array of resolutions; one element is sent per call, for this port
        // alone.
        InterfaceSetResolutionPresetPb *p_elem = st_msg.add_resolution_arr();
        index_set(p_elem->mutable_interface(), n_id);
        p_elem->mutable_resolution()->set_h(st_timing.horizontal.addTime);
        p_elem->mutable_resolution()->set_v(st_timing.vertical.addTime);
        p_elem->mutable_resolution()->set_frame(st_timing.refresh);
        std::string str_answer;
        n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_RESOLUTION_PRESET, &str_answer);
    }
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::set_detail_timing(uint32_t n_id, const mio_json *p_detail) {
    LOG_INFO("CENTRAL_CTRL", "start");
    // Taken here, so callers must not hold it already. It stays held through the file write and
    // the device request, so the lists and other setters using this lock wait until the device
    // call returns.
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    timing_info_t st_timing;
    interface_info_t *p_slot = nullptr;
    video_info_t *p_video = nullptr;
    int32_t n_ret = 0;
    if (!video_timing_read(p_detail, true, &st_timing)) {
        n_ret = CC_ERR_MALFORMED;
    } else if (!video_port_find(n_id, &p_slot, &p_video) || p_video->edidState == VIDEO_EDID_IN_FORCE) {
        // Same rule as for the preset: an unknown port, or one whose EDID is in force, gives
        // success without any change.
        n_ret = 0;
    } else if ((n_ret = timing_store(p_slot, p_video, VIDEO_SELECT_DETAIL, st_timing)) >= 0) {
        n_ret = send_detail_timing(n_id, st_timing);
        LOG_INFO("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    }
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

// Passes the lock along because set_thumb_timing does not take it, although it searches and
// changes the shared port records.
int32_t Interface::put_thumb_timing(const std::string &w_data, std::string *r_data) {
    return timing_route(w_data, r_data, "presetThumbTiming", &Interface::set_thumb_timing,
                        &get_instance().interface_operation_lock);
}

// Passes no lock because set_detail_timing takes it itself; passing it here would lock the same
// mutex twice.
int32_t Interface::put_detail_timing(const std::string &w_data, std::string *r_data) {
    return timing_route(w_data, r_data, "presetTiming", &Interface::set_detail_timing, nullptr);
}

// ---- start-up ----------------------------------------------------------------------------

int32_t Interface::video_input_interface_init(uint32_t n_id, video_info_t *p_video) {
    LOG_INFO("CENTRAL_CTRL", "start");
    uint32_t n_select = 0;
    mio_json *p_preset = nullptr;
    mio_json *p_h = nullptr;
    mio_json *p_v = nullptr;
    timing_info_t st_timing;
    int32_t n_ret = 0;
    // The stored selection and the complete "presetTiming" are required for each selection, even
    // for the EDID branch, which uses no timing. The null tests come first because the later
    // conditions read through these pointers.
    if (p_video == nullptr || p_video->p_json == nullptr ||
        !json_uint_member(p_video->p_json, "timingSelect", &n_select) ||
        !stored_preset(p_video->p_json, &p_preset, &p_h, &p_v)) {
        n_ret = CC_ERR_MALFORMED;
    } else if (n_select == VIDEO_SELECT_PRESET) {
        n_ret = 0;
    } else if (n_select == VIDEO_SELECT_DETAIL) {
        // The interlaced flag is not asked for, so a stored timing without it is still sent;
        // send_detail_timing does not use it. The other stored values must pass the same checks as
        // those of a request.
        if (!video_timing_read(p_preset, false, &st_timing)) {
            n_ret = CC_ERR_MALFORMED;
        } else {
            n_ret = send_detail_timing(n_id, st_timing);
            LOG_INFO("CENTRAL_CTRL", "set proset timing n_ret %d\n", n_ret);
        }
    } else {
        ApiInterfaceSetEDIDPb st_msg;
        index_set(st_msg.mutable_interface(), n_id);
        // Sends the buffer at its full size, whatever it holds. The sizeof gives that size only
        // while edid_buf is an array; with a pointer member it would give the size of the pointer.
        st_msg.set_edid(p_video->edid_buf, sizeof(p_video->edid_buf));
        std::string str_answer;
        n_ret = sdk_request(st_msg, SOCKET_INTERFACE_SET_EDID, &str_answer);
        LOG_INFO("CENTRAL_CTRL", "set edid n_ret %d\n", n_ret);
    }
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

// ---- lists ---------------------------------------------------------------------------------

int32_t Interface::get_video_intf_list(const std::string &w_data, std::string *r_data) {
    // Both lists share the same walk, filter and locking and differ only in the function that
    // builds an item.
    return video_list_answer(w_data, r_data, thumb_item);
}

// Unlike the thumb list, this one fails when a listed port has no complete "presetTiming", because
// detail_item then returns null.
int32_t Interface::get_video_intf_detail_list(const std::string &w_data, std::string *r_data) {
    return video_list_answer(w_data, r_data, detail_item);
}
