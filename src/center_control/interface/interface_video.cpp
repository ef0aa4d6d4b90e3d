// Video interface information and state: the signal on each video port
// (timing, interlaced, stable, source present), read when a slot is loaded,
// updated by the connector reports, listed by GET actual/all and pushed with
// the listing's item.
//
// Locks: the listing itself takes none. The route copies the sub-card
// states first and then holds interface_operation_lock; the report handlers
// copy them before their two interface locks; the connector refresh and the
// start-up reads run under the caller's st_subcard_info_lock, read the
// sub-card list directly and take interface_operation_lock for the push.
#include <algorithm>
#include <cstring>

#include "dcs_interface.pb.h"
#include "device.h"
#include "http.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

typedef std::vector<std::pair<uint32_t, int32_t>> card_states_t;

constexpr uint32_t VIDEO_LAST_INPUT = 3;
constexpr int32_t VIDEO_TYPE_INPUT = 2;   // INTERFACETYPE_INPUT
constexpr int32_t VIDEO_TYPE_OUTPUT = 4;  // INTERFACETYPE_OUTPUT
constexpr int32_t VIDEO_CAP = 2;

// What a port shows when no source timing is known: 3840 x 2160 at 60 Hz.
void put_fallback(timing_info_t *p_actual, bool b_interlaced) {
    p_actual->stable = 0;
    p_actual->interlaced = b_interlaced ? 1 : 0;
    p_actual->refresh = 6000;
    p_actual->horizontal = {3840, 176, 88, 1, 4400};
    p_actual->vertical = {2160, 8, 10, 1, 2250};
}

// Copies the connector information into the port's state; the fallback
// when the width or height is 0.
void put_connector(timing_info_t *p_actual, const ApiInterfaceGetConnectorInfoPb &st_info) {
    const ResolutionTimingPb &st_timing = st_info.timing();
    p_actual->stable = static_cast<uint32_t>(st_info.stable());
    p_actual->interlaced = st_info.interlaced() ? 1 : 0;
    p_actual->refresh = st_timing.refresh();
    p_actual->horizontal = {st_timing.h_display(), st_timing.h_front(), st_timing.h_sync(), st_timing.h_polarity(),
                            st_timing.h_total()};
    p_actual->vertical = {st_timing.v_display(), st_timing.v_front(), st_timing.v_sync(), st_timing.v_polarity(),
                          st_timing.v_total()};
}

void log_state(uint32_t n_connector, const timing_info_t &st_actual) {
    LOG_INFO("CENTRAL_CTRL", "video %d online %d %d*%d@%d ", n_connector, st_actual.online,
             st_actual.horizontal.addTime, st_actual.vertical.addTime, st_actual.refresh);
}

void fallback_if_blank(timing_info_t *p_actual, bool b_interlaced) {
    if (p_actual->horizontal.addTime == 0 || p_actual->vertical.addTime == 0)
        put_fallback(p_actual, b_interlaced);
}

bool add_axis(mio_json *p_obj, const char *p_key, const timing_para_t &st_axis) {
    mio_json *p_axis = json_add_object(p_obj, p_key);
    return p_axis != nullptr && json_add_number(p_axis, "addTime", st_axis.addTime) &&
           json_add_number(p_axis, "frontPorch", st_axis.frontPorch) && json_add_number(p_axis, "sync", st_axis.sync) &&
           json_add_number(p_axis, "syncPolarity", st_axis.syncPolarity) &&
           json_add_number(p_axis, "totalTime", st_axis.totalTime);
}

const char *const g_fixed_keys[] = {"hdcp",       "colorSpace",        "colorDepth",  "colorRange",
                                    "colorGamut", "colorDynamicRange", "smpteMapping"};

// One actual/all item; null when it cannot be built.
mio_json *video_item(uint32_t n_id, const timing_info_t &st_actual) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_aux = nullptr;
    mio_json *p_thumb = nullptr;
    mio_json *p_timing = nullptr;
    bool b_ok = json_add_number(p_item, "interfaceId", n_id) &&
                (p_aux = json_add_object(p_item, "auxiliaryInfo")) != nullptr &&
                json_add_number(p_aux, "online", st_actual.online) &&
                (p_thumb = json_add_object(p_item, "actualThumbTiming")) != nullptr &&
                json_add_number(p_thumb, "interlaced", st_actual.interlaced) &&
                json_add_number(p_thumb, "frame", st_actual.refresh) &&
                json_add_number(p_thumb, "width", st_actual.horizontal.addTime) &&
                json_add_number(p_thumb, "height", st_actual.vertical.addTime) &&
                (p_timing = json_add_object(p_item, "actualTiming")) != nullptr &&
                json_add_number(p_timing, "interlaced", st_actual.interlaced) &&
                json_add_number(p_timing, "refresh", st_actual.refresh) &&
                add_axis(p_timing, "horizontal", st_actual.horizontal) &&
                add_axis(p_timing, "vertical", st_actual.vertical);
    for (const char *p_key : g_fixed_keys) {
        mio_json *p_fixed = nullptr;
        b_ok = b_ok && (p_fixed = json_add_object(p_item, p_key)) != nullptr && json_add_number(p_fixed, "actual", 0);
    }
    mio_json *p_meta = nullptr;
    mio_json *p_entry = nullptr;
    b_ok = b_ok && (p_meta = json_add_array(p_item, "metadata")) != nullptr &&
           json_add_to_array(p_meta, p_entry = mio_json_createobject()) && json_add_number(p_entry, "type", 0) &&
           json_add_number(p_entry, "para", 0);
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// The listing's "data": the items of every port whose id is n_want (every
// port for a negative one), slots of sub-cards not online left out (with
// null states every slot counts). -5 through *p_code when an item cannot be
// built (the listing ends there). The caller holds interface_operation_lock
// or owns the list otherwise.
mio_json *video_listing(int32_t n_want, const card_states_t *p_states, int32_t *p_code) {
    *p_code = 0;
    mio_json *p_data = mio_json_createarray();
    if (p_data == nullptr) {
        *p_code = CC_ERR_MALFORMED;
        return nullptr;
    }
    for (const interface_info_t &st_slot : Interface::get_instance().interface_info) {
        if (p_states != nullptr && !interface_slot_listed(*p_states, st_slot.n_slot_id))
            continue;
        for (const video_info_t &st_video : st_slot.video_info) {
            uint32_t n_id = interface_port_id(st_slot.n_slot_id, st_video.n_intf_id);
            if (n_want >= 0 && static_cast<uint32_t>(n_want) != n_id)
                continue;
            LOG_DEBUG("CENTRAL_CTRL", "n_in_id %d", n_want);
            if (!json_add_to_array(p_data, video_item(n_id, st_video.actual))) {
                LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
                *p_code = CC_ERR_MALFORMED;
                return p_data;
            }
        }
    }
    return p_data;
}

// The EDID image from the stored Base64 "edid"; zeros beyond the decoded
// bytes, all zeros without a text.
void load_edid(video_info_t *p_video) {
    std::memset(p_video->edid_buf, 0, sizeof(p_video->edid_buf));
    const char *p_text = json_string_member(p_video->p_json, "edid");
    if (p_text == nullptr)
        return;
    std::string str_edid = interface_base64_decode(p_text);
    std::memcpy(p_video->edid_buf, str_edid.data(), std::min<size_t>(str_edid.size(), sizeof(p_video->edid_buf)));
}

}  // namespace

int32_t interface_video_state_push(uint32_t n_id, const card_states_t *p_states) {
    int32_t n_code = 0;
    mio_json *p_data = video_listing(static_cast<int32_t>(n_id), p_states, &n_code);
    std::string str_text;
    if (p_data != nullptr && json_print(p_data, &str_text)) {
        web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), REPORT_CODE_VIDEO_STATE);
        LOG_INFO("CENTRAL_CTRL", "video_state_report data :\n%s\n", str_text.c_str());
    }
    mio_json_delete(p_data);
    return 0;
}

int32_t Interface::video_state_report(uint32_t n_id) {
    LOG_DEBUG("CENTRAL_CTRL", "start ");
    // The caller holds st_subcard_info_lock: the sub-card list is read as it is.
    card_states_t arr_states;
    for (const device_info_stru_t &st_card : Device::get_instance().subcard_info)
        arr_states.emplace_back(st_card.n_slot, static_cast<int32_t>(st_card.e_status));
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    interface_video_state_push(n_id, &arr_states);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
    return 0;
}

int32_t Interface::video_info_get(interface_info_t *p_interface) {
    LOG_INFO("CENTRAL_CTRL", "start");
    int32_t n_ret = 0;
    uint32_t n_slot = p_interface->n_slot_id & 0xFF;
    for (video_info_t &st_video : p_interface->video_info) {
        uint32_t n_connector = st_video.n_intf_id & 0xFF;
        ApiInterfaceIndexPb st_index;
        st_index.set_slot(n_slot);
        st_index.set_connector(n_connector);
        std::string str_answer;
        n_ret = sdk_request(st_index, SOCKET_INTERFACE_GET_CONNECTOR_INFO, &str_answer);
        LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_ret);
        ApiInterfaceGetConnectorInfoPb st_info;
        if (n_ret > 0 && st_info.ParseFromString(str_answer))
            put_connector(&st_video.actual, st_info);
        log_state(n_connector, st_video.actual);
        fallback_if_blank(&st_video.actual, st_info.interlaced());
        video_state_report(interface_port_id(n_slot, n_connector));
        json_replace_number(st_video.p_json, "interfaceType",
                            n_connector <= VIDEO_LAST_INPUT ? VIDEO_TYPE_INPUT : VIDEO_TYPE_OUTPUT);
        json_replace_number(st_video.p_json, "cap", VIDEO_CAP);
        st_video.edidState = static_cast<uint32_t>(json_number(st_video.p_json, "edidState", 0));
        load_edid(&st_video);
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::video_state_change(int8_t *p_recv, uint32_t n_len) {
    LOG_DEBUG("CENTRAL_CTRL", "start ");
    ApiInterfaceGetConnectorInfoPb st_info;
    if (p_recv == nullptr || !st_info.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("CENTRAL_CTRL", "connector report of %u bytes does not parse: dropped", n_len);
        return 0;
    }
    uint32_t n_slot = st_info.interface().slot();
    uint32_t n_connector = st_info.interface().connector();
    card_states_t arr_states = interface_subcard_states();

    Interface &intf = get_instance();
    std::lock_guard<std::mutex> trigger_guard(intf.sperate_interface_trigger_lock);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    interface_info_t *p_slot = (n_slot > 0xFF || n_connector > 0xFF) ? nullptr : intf.find_slot(n_slot);
    if (p_slot == nullptr || !interface_slot_listed(arr_states, n_slot))
        return 0;
    video_info_t *p_video = interface_port_find(p_slot->video_info, n_connector);
    if (p_video == nullptr)
        return 0;
    put_connector(&p_video->actual, st_info);
    log_state(n_connector, p_video->actual);
    fallback_if_blank(&p_video->actual, st_info.interlaced());
    interface_video_state_push(interface_port_id(n_slot, n_connector), &arr_states);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
    return 0;
}

int32_t Interface::get_video_actual_intf_list(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, "interfaceId", &b_query);
    card_states_t arr_states = interface_subcard_states();
    int32_t n_code = 0;
    mio_json *p_data = nullptr;
    {
        std::lock_guard<std::mutex> guard(get_instance().interface_operation_lock);
        p_data = video_listing(n_want, &arr_states, &n_code);
    }
    int32_t n_ret = json_data_answer(p_data, n_code, "ok", r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}
