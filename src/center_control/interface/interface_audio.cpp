// Audio interfaces: list and state. The state is the card's report (the
// matrix card's audio output follows IO connector 8, see interface_io.cpp).
#include "interface.h"
#include "interface_port.h"
#include "sdk_log.h"

namespace {

mio_json *audio_list_view(uint32_t n_slot, const audio_info_t &st_audio) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_info = nullptr;
    bool b_ok = json_add_port_id(p_item, "audioId", "audioIdObj", n_slot, st_audio.n_intf_id) &&
                (p_info = json_add_object(p_item, "info")) != nullptr &&
                json_add_copy(p_info, "workMode", st_audio.p_json, "workmode") &&
                json_add_copy(p_info, "state", st_audio.p_json, "state") &&
                json_add_copy(p_item, "name", st_audio.p_json, "name");
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

mio_json *audio_state_view(uint32_t n_slot, const audio_info_t &st_audio) {
    mio_json *p_item = mio_json_createobject();
    if (!json_add_number(p_item, "audioId", interface_port_id(n_slot, st_audio.n_intf_id)) ||
        !json_add_copy(p_item, "state", st_audio.p_json, "state")) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

}  // namespace

int32_t Interface::get_audio_intf_list(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    int32_t n_ret = interface_ports_answer(w_data, "audioId", &interface_info_t::audio_info, audio_list_view, true,
                                           true, r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::get_audio_intf_state(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    int32_t n_ret = interface_ports_answer(w_data, "audioId", &interface_info_t::audio_info, audio_state_view, false,
                                           true, r_data);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::audio_state_report(uint32_t n_id, uint32_t n_state) {
    return interface_push_port_state("audioId", n_id, n_state, REPORT_CODE_AUDIO_STATE);
}
