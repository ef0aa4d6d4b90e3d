// Audio interfaces: list and state. The state is the card's report (the
// matrix card's audio output follows IO connector 8, see interface_io.cpp).
#include "interface.h"
#include "interface_port.h"
#include "sdk_log.h"

namespace {

// The slot comes from the caller because the audio record holds only its interface id; the
// record's stored object is passed as the content for "info".
mio_json *audio_list_view(uint32_t n_slot, const audio_info_t &st_audio) {
    return interface_port_list_item("audioId", "audioIdObj", "info", true, n_slot, st_audio.n_intf_id,
                                    st_audio.p_json);
}

// The list view passes slot and interface id separately, but this view needs one number, so
// interface_port_id joins them first.
mio_json *audio_state_view(uint32_t n_slot, const audio_info_t &st_audio) {
    return interface_port_state_item("audioId", interface_port_id(n_slot, st_audio.n_intf_id), st_audio.p_json);
}

}  // namespace

// Both readers walk the same audio_info member and differ only in the view callback and the first
// flag, true for the list and false for the state.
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

// The id goes out unchanged under "audioId", so the caller must pass the joined slot and connector
// id, as the state view does.
int32_t Interface::audio_state_report(uint32_t n_id, uint32_t n_state) {
    return interface_push_port_state("audioId", n_id, n_state, REPORT_CODE_AUDIO_STATE);
}
