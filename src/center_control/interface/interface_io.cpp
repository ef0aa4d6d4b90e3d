// IO and relay ports: lists, state, configuration, control, the relay pulse
// and the IO state reports.
//
// An IO line works as input (0), output (1) or lends itself to the infrared
// port of the same number (2). On the matrix card a port number names its
// audio output (connector 8) or a video input, whose signal presence is read
// and reported with the IO messages.
#include <chrono>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "http.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "rule_peripheral.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "trigger.h"
#include "unix.h"

namespace {

// Requests arrive as JSON, are applied to the hardware through sdk_request, kept in the JSON of
// the slot's ports, written to the slot's file and pushed to clients. Configuration and control
// requests both end in io_ctrl or relay_ctrl, while hardware reports enter through
// io_state_change, which also fires the automation events. The port lists are shared state under
// interface_operation_lock, so pointers into them are looked up again once the lock has been
// released. A relay pulse runs in a pool task and is cancelled by a generation number that each
// later command on that relay raises.
constexpr const char *IO_CTRL_URI = "/olvan/v1/interface/io-ctrl";
constexpr const char *RELAY_CTRL_URI = "/olvan/v1/interface/relay-ctrl";
constexpr int32_t IO_MODE_IR = IO_IR_MODE_OUTPUT;
constexpr uint32_t MATRIX_AUDIO_CONNECTOR = 8;
constexpr auto IO_INPUT_SETTLE = std::chrono::milliseconds(5);
// Five times RELAY_PULSE_STEP, so a pulse in its waiting loop normally reaches its cancel check
// before the new command is sent.
constexpr auto RELAY_CANCEL_WAIT = std::chrono::milliseconds(50);
// relay_delay_close divides the pulse length by a literal 10 to count these steps, so a change
// here needs the same change there or pulses get longer or shorter.
constexpr auto RELAY_PULSE_STEP = std::chrono::milliseconds(10);

// The range check works because the three modes are the consecutive numbers 0, 1 and 2. The -1
// that callers use as the default for a missing member fails it.
bool io_mode_valid(int32_t n_mode) { return n_mode >= IO_MODE_INPUT && n_mode <= IO_MODE_IR; }

// Null means that either the slot or the connector is unknown. The pointer leads into the slot's
// own list and no lock is taken here, so the caller has to keep that list from changing while it
// uses the result.
io_info_t *find_io(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    return p_slot != nullptr ? interface_port_find(p_slot->io_info, interface_port_connector(n_id)) : nullptr;
}

relay_info_t *find_relay(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    return p_slot != nullptr ? interface_port_find(p_slot->relay_info, interface_port_connector(n_id)) : nullptr;
}

void set_index(ApiInterfaceIndexPb *p_index, uint32_t n_slot, uint32_t n_connector) {
    p_index->set_slot(n_slot);
    p_index->set_connector(n_connector);
}

// SOCKET_IO_READ of one line: the SDK result; the level through *p_state
// when an answer came (a result of 0 or more; an empty answer is LOW, the
// default that the wire leaves out).
int32_t io_line_read(uint32_t n_slot, uint32_t n_connector, uint32_t *p_state) {
    ApiIoReadPb st_read;
    set_index(st_read.mutable_interface(), n_slot, n_connector);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_read, SOCKET_IO_READ, &str_answer);
    LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    // Failures return before *p_state is written, so the value the caller put there stands.
    // io_read_starup relies on this for its defaults.
    if (n_ret < 0)
        return n_ret;
    ApiIoStatePb st_state;
    // A non-negative SDK result with an unreadable answer becomes a negative one here, so callers
    // that test for 0 or more do not take a level from it.
    if (!st_state.ParseFromString(str_answer)) {
        LOG_ERROR("CENTRAL_CTRL", "io read %u/%u: answer does not parse", n_slot, n_connector);
        return CC_ERR_MALFORMED;
    }
    *p_state = static_cast<uint32_t>(st_state.state());
    return n_ret;
}

// A reported or read level 1 or 0 as the stored value; other values keep it.
void store_level(uint32_t *p_stored, uint32_t n_level) {
    if (n_level == IO_STATE_HIGH || n_level == IO_STATE_LOW)
        *p_stored = n_level;
}
void store_level(mio_json *p_stored, uint32_t n_level) {
    if (n_level == IO_STATE_HIGH || n_level == IO_STATE_LOW)
        json_replace_number(p_stored, "state", n_level);
}

// Only transmits: storing, saving and pushing the state are left to the caller. That lets the
// pulse switch the relay on without touching the stored state.
int32_t relay_send(uint32_t n_id, int32_t n_mode, uint32_t n_state) {
    ApiRelayInfoPb st_relay;
    set_index(st_relay.mutable_interface(), interface_port_slot(n_id), interface_port_connector(n_id));
    st_relay.set_mode(static_cast<RelayModeEnum>(n_mode));
    st_relay.set_state(n_state);
    std::string str_answer;
    return sdk_request(st_relay, SOCKET_RELAY_SET, &str_answer);
}

// Writes the slot's file of a port: 0, or the save's negative result (logged).
int32_t save_slot(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    // A slot that is no longer in the list counts as a failed save, so callers stop before they
    // push a state that was not written.
    int32_t n_ret = p_slot != nullptr ? intf.write_json_to_file(*p_slot) : CC_ERR_NOT_FOUND;
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    return n_ret;
}

// The automation events of an IO report, from the stored and the reported
// level: an edge and then the level when it changes, the level alone when
// it stays. A high reported on a stored high gives IO_DOWN then IO_UP (the
// report may stand for a pulse the two reports enclose).
int32_t io_report_events(uint32_t n_old, uint32_t n_new, io_type_e *p_events) {
    // Each branch fills the array and yields the number of events, so p_events needs room for two.
    // Stored 0 and reported 1 give IO_RISE, IO_UP and 2; stored 0 and reported 0 give IO_DOWN and
    // 1. A reported value other than 1 is handled as low, and a stored value other than 0 as high.
    if (n_old == 0)
        return n_new == 1 ? (p_events[0] = IO_RISE, p_events[1] = IO_UP, 2) : (p_events[0] = IO_DOWN, 1);
    if (n_new == 1)
        return p_events[0] = IO_DOWN, p_events[1] = IO_UP, 2;
    return p_events[0] = IO_FALL, p_events[1] = IO_DOWN, 2;
}

// ---- list and state views ---------------------------------------------------------

mio_json *io_list_view(uint32_t n_slot, const io_info_t &st_io) {
    return interface_port_list_item("ioId", "ioIdObj", "info", true, n_slot, st_io.n_connector_id, st_io.p_json);
}

mio_json *io_state_view(uint32_t n_slot, const io_info_t &st_io) {
    LOG_DEBUG("CENTRAL_CTRL", "get io state %d", json_number(st_io.p_json, "state", 0));
    return interface_port_state_item("ioId", interface_port_id(n_slot, st_io.n_connector_id), st_io.p_json);
}

mio_json *relay_list_view(uint32_t n_slot, const relay_info_t &st_relay) {
    return interface_port_list_item("relayId", "relayIdObj", "portInfo", false, n_slot, st_relay.n_connector_id,
                                    st_relay.p_json);
}

mio_json *relay_state_view(uint32_t n_slot, const relay_info_t &st_relay) {
    LOG_DEBUG("CENTRAL_CTRL", "get relay state %d", json_number(st_relay.p_json, "state", 0));
    return interface_port_state_item("relayId", interface_port_id(n_slot, st_relay.n_connector_id), st_relay.p_json);
}

}  // namespace

// ---- IO ports -------------------------------------------------------------------------

int32_t Interface::io_ctrl(uint32_t n_id, mio_json *p_json, uint32_t n_save) {
    // The request is read into locals first because put_io_config passes the port's own JSON as
    // p_json, and that same object is rewritten further down.
    uint32_t n_state = static_cast<uint32_t>(json_number(p_json, "state", 0));
    int32_t n_mode = json_number(p_json, "workmode", -1);
    LOG_INFO("CENTRAL_CTRL", "n_io_id %d n_mode %d state %d ", n_id, n_mode, n_state);
    if (find_slot(interface_port_slot(n_id)) == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error no find slot_id:%d", interface_port_slot(n_id));
        return CC_ERR_NOT_FOUND;
    }
    io_info_t *p_io = find_io(*this, n_id);
    if (p_io == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error no find n_io_id:%d", n_id);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_current = json_number(p_io->p_json, "workmode", -1);
    LOG_DEBUG("CENTRAL_CTRL", "n_current_mode %d ", n_current);
    // The stored mode must be valid even when the request brings its own mode; a port without one
    // is refused before anything is sent.
    if (!io_mode_valid(n_current)) {
        LOG_ERROR("CENTRAL_CTRL", "error n_current_mode:%d", n_current);
        return CC_ERR_NOT_FOUND;
    }
    // A request without a workmode changes only the state: on a port stored as output (1), -1
    // becomes 1 and the line keeps its direction.
    if (n_mode < 0)
        n_mode = n_current;

    ApiIoInfoPb st_info;
    set_index(st_info.mutable_interface(), interface_port_slot(n_id), interface_port_connector(n_id));
    st_info.set_workmode(static_cast<IoWorkModeEnum>(n_mode));
    st_info.set_state(static_cast<IoStateEnum>(n_state));
    std::string str_answer;
    int32_t n_sdk = sdk_request(st_info, SOCKET_IO_SET, &str_answer);
    int32_t n_ret = n_sdk;
    if (n_mode == IO_MODE_INPUT) {
        // The line has just been switched to input, so it gets 5 ms before its level is read. A
        // level that was read replaces the requested state in what is stored and reported below; a
        // failed read leaves the requested one.
        std::this_thread::sleep_for(IO_INPUT_SETTLE);
        io_read(n_id, &n_state);
    }

    p_io = find_io(*this, n_id);
    // A port that is gone by now only skips the store.
    if (p_io != nullptr) {
        json_replace_number(p_io->p_json, "workmode", n_mode);
        json_replace_number(p_io->p_json, "state", n_state);
    }
    if (n_save == 1) {
        int32_t n_saved = save_slot(*this, n_id);
        if (n_saved < 0)
            return n_saved;
        // A refused or unanswered set is the answer, not the save's success.
        n_ret = n_sdk < 0 ? n_sdk : n_saved;
    }
    // A line lent to infrared has no IO level of its own, so it is reported as 0 whatever state
    // the request held. A failed save has already returned, so this push does not happen then.
    io_state_report(n_id, n_mode == IO_MODE_IR ? 0 : n_state);
    return n_ret;
}

// Reads one line on demand and pushes a report only when the level differs from the stored one. An
// unknown slot or port returns 0 and leaves *p_state as it was, so a result of 0 alone does not
// prove that a level was read.
int32_t Interface::io_read(uint32_t n_id, uint32_t *p_state) {
    LOG_DEBUG("CENTRAL_CTRL", "start");
    LOG_DEBUG("CENTRAL_CTRL", "n_io_id %d\n", n_id);
    uint32_t n_slot = interface_port_slot(n_id);
    uint32_t n_connector = interface_port_connector(n_id);
    interface_info_t *p_slot = find_slot(n_slot);
    if (p_slot == nullptr)
        return 0;
    int32_t n_ret = 0;
    uint32_t n_level = 0;
    if (p_slot->n_modelid != INTERFACE_MATRIX_MODELID) {
        LOG_DEBUG("CENTRAL_CTRL", "n_slot_id %d\n", n_slot);
        io_info_t *p_io = interface_port_find(p_slot->io_info, n_connector);
        if (p_io == nullptr)
            return 0;
        LOG_DEBUG("CENTRAL_CTRL", "n_connector_id %d\n", n_connector);
        n_ret = io_line_read(n_slot, n_connector, &n_level);
        if (n_ret >= 0) {
            *p_state = n_level;
            // A port without a stored state yields -1, which as an unsigned number equals neither
            // 0 nor 1, so its first reading counts as a change and is reported.
            if (static_cast<uint32_t>(json_number(p_io->p_json, "state", -1)) != n_level) {
                io_state_report(n_id, n_level);
                json_replace_number(p_io->p_json, "state", n_level);
            }
        }
        LOG_DEBUG("CENTRAL_CTRL", "IO Read state %d ", n_level);
    } else if (n_connector == MATRIX_AUDIO_CONNECTOR) {
        // The audio port is kept and reported under connector 0, although the hardware line that
        // is read for it is connector 8. Both numbers are needed, and mixing them up would address
        // a video input.
        audio_info_t *p_audio = interface_port_find(p_slot->audio_info, 0);
        if (p_audio == nullptr)
            return 0;
        n_ret = io_line_read(n_slot, MATRIX_AUDIO_CONNECTOR, &n_level);
        if (n_ret >= 0) {
            *p_state = n_level;
            if (static_cast<uint32_t>(json_number(p_audio->p_json, "state", -1)) != n_level) {
                audio_state_report(interface_port_id(n_slot, 0), n_level);
                json_replace_number(p_audio->p_json, "state", n_level);
            }
        }
        LOG_DEBUG("CENTRAL_CTRL", "audio Read state %d ", n_level);
    } else {
        video_info_t *p_video = interface_port_find(p_slot->video_info, n_connector);
        if (p_video == nullptr)
            return 0;
        n_ret = io_line_read(n_slot, n_connector, &n_level);
        if (n_ret >= 0) {
            *p_state = n_level;
            if (p_video->actual.online != n_level) {
                // The level is stored before the push, the reverse of the two branches above,
                // because this push is given the port's number but not the level.
                store_level(&p_video->actual.online, n_level);
                // The slot is in the list, so its card came online.
                interface_video_state_push(n_id, nullptr);
            }
        }
        LOG_DEBUG("CENTRAL_CTRL", "video Read state %d ", n_level);
    }
    LOG_DEBUG("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

// Takes the first levels of a whole card. Unlike io_read it reports without comparing with the
// stored value. The result is that of the last line read, or 0 when no line was read, so an
// earlier failure can be hidden by a later success.
int32_t Interface::io_read_starup(interface_info_t *p_interface) {
    uint32_t n_slot = p_interface->n_slot_id;
    int32_t n_ret = 0;
    if (p_interface->n_modelid != INTERFACE_MATRIX_MODELID) {
        for (io_info_t &st_io : p_interface->io_info) {
            // Only inputs have a level to fetch; outputs and lines lent to infrared keep their
            // stored state and are not reported here.
            if (json_number(st_io.p_json, "workmode", -1) != IO_MODE_INPUT)
                continue;
            // Without an answer the port counts as low.
            uint32_t n_level = 0;
            n_ret = io_line_read(n_slot, st_io.n_connector_id, &n_level);
            json_replace_number(st_io.p_json, "state", n_level);
            LOG_DEBUG("CENTRAL_CTRL", "IO Read state %d ", n_level);
            io_state_report(interface_port_id(n_slot, st_io.n_connector_id), n_level);
        }
        return n_ret;
    }
    for (audio_info_t &st_audio : p_interface->audio_info) {
        uint32_t n_level = 0;
        n_ret = io_line_read(n_slot, MATRIX_AUDIO_CONNECTOR, &n_level);
        json_replace_number(st_audio.p_json, "state", n_level);
        LOG_DEBUG("CENTRAL_CTRL", "audio Read state %d ", n_level);
        audio_state_report(interface_port_id(n_slot, st_audio.n_intf_id), n_level);
    }
    for (video_info_t &st_video : p_interface->video_info) {
        // Starts from the stored value instead of 0: a video input that gives no answer keeps its
        // presence and is not reported, while IO and audio ports fall back to low.
        uint32_t n_level = st_video.actual.online;
        n_ret = io_line_read(n_slot, st_video.n_intf_id, &n_level);
        if (n_ret >= 0) {
            store_level(&st_video.actual.online, n_level);
            video_state_report(interface_port_id(n_slot, st_video.n_intf_id));
        }
        LOG_DEBUG("CENTRAL_CTRL", "video Read state %d ", n_level);
    }
    return n_ret;
}

// Hands a line over between the IO port and the infrared port of the same number: mode 2 sets
// isEnable to 1, modes 0 and 1 set it to 0. The infrared send methods refuse a port with 0, and a
// running repeat checks it before each frame and ends. Without an infrared port of that number
// nothing changes and the result is still 0.
int32_t Interface::io_ir_switch_process(uint32_t n_new_mode, uint32_t n_interface_id) {
    LOG_DEBUG("CENTRAL_CTRL", "start");
    uint32_t n_mode = n_new_mode == static_cast<uint32_t>(IO_MODE_IR) ? 1 : 0;
    LOG_INFO("CENTRAL_CTRL", "n_interface_id:%d n_new_mode:%d n_mode:%d", n_interface_id, n_new_mode, n_mode);
    interface_info_t *p_slot = find_slot(interface_port_slot(n_interface_id));
    ir_info_t *p_ir = p_slot != nullptr ? interface_port_find(p_slot->ir_info, interface_port_connector(n_interface_id))
                                        : nullptr;
    if (p_ir != nullptr && p_ir->p_json != nullptr) {
        // Replaced when present, added when missing, so the object does not end up with two
        // members of that name. The 0 has to be written out, since ir_port_enabled takes a missing
        // member as enabled.
        if (mio_json_getobjectitem(p_ir->p_json, "isEnable") != nullptr)
            json_replace_number(p_ir->p_json, "isEnable", n_mode);
        else
            json_add_number(p_ir->p_json, "isEnable", n_mode);
    }
    LOG_DEBUG("CENTRAL_CTRL", "end ret :%d", 0);
    return 0;
}

// Control requests may not drive a line that is lent to infrared. The check sits here and not in
// io_ctrl because put_io_config must still be able to take such a line back. An unknown port falls
// through to io_ctrl, which answers CC_ERR_NOT_FOUND.
int32_t Interface::io_ctrl_entry(uint32_t n_id, mio_json *p_entry) {
    io_info_t *p_io = find_io(*this, n_id);
    if (p_io != nullptr && json_number(p_io->p_json, "workmode", -1) == IO_MODE_IR)
        return INTERFACE_ERR_PORT_LENT;
    return io_ctrl(n_id, p_entry, 1);
}

// Handles a level change sent by the hardware. It returns 0 on every path, so a dropped report
// shows only in the log.
int32_t Interface::io_state_change(int8_t *p_recv, uint32_t n_len) {
    ApiIoStatePb st_report;
    if (p_recv == nullptr || !st_report.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("CENTRAL_CTRL", "io state report of %u bytes does not parse: dropped", n_len);
        return 0;
    }
    uint32_t n_slot = st_report.interface().slot();
    uint32_t n_connector = st_report.interface().connector();
    uint32_t n_id = interface_port_id(n_slot, n_connector);
    uint32_t n_new = static_cast<uint32_t>(st_report.state());
    LOG_DEBUG("CENTRAL_CTRL", "io %d state %d", n_id, n_new);
    // Gathered before the two locks are taken, then handed to the video push below, which runs
    // while they are held.
    std::vector<std::pair<uint32_t, int32_t>> arr_states = interface_subcard_states();

    Interface &intf = get_instance();
    // The trigger lock comes first and the operation lock second. Code that needs both must take
    // them in this order, or two threads could block each other for good.
    std::lock_guard<std::mutex> trigger_guard(intf.sperate_interface_trigger_lock);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    // A slot or connector above 255, such as 256, is treated as an unknown slot, so the report is
    // dropped before it stores a state or fires an event.
    interface_info_t *p_slot = (n_slot > 0xFF || n_connector > 0xFF) ? nullptr : intf.find_slot(n_slot);
    if (p_slot == nullptr) {
        LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
        return 0;
    }
    if (p_slot->n_modelid != INTERFACE_MATRIX_MODELID) {
        io_info_t *p_io = interface_port_find(p_slot->io_info, n_connector);
        if (p_io != nullptr) {
            // Read before store_level overwrites it further down; afterwards old and new would be
            // equal and no edge could be found.
            uint32_t n_old = static_cast<uint32_t>(json_number(p_io->p_json, "state", 0));
            io_type_e arr_events[2];
            int32_t n_events = io_report_events(n_old, n_new, arr_events);
            for (int32_t n_i = 0; n_i < n_events; ++n_i) {
                trigger_peripheral_data_stru_t st_event;
                st_event.n_trigger_type = 1;
                st_event.n_io_interface_id = static_cast<uint16_t>(n_id);
                st_event.n_io_old_state = static_cast<uint8_t>(n_old);
                // This field carries the event code, such as IO_RISE, and not the reported level,
                // whereas n_io_old_state holds a plain level.
                st_event.n_io_recv_state = static_cast<uint8_t>(arr_events[n_i]);
                peripheral_trigger_list_add(st_event);
            }
            // Runs in a second loop so that all events of the report are in the peripheral list
            // before the first trigger is called.
            for (int32_t n_i = 0; n_i < n_events; ++n_i)
                Trigger::get_instance().io_trigger_event(n_id, arr_events[n_i]);
            store_level(p_io->p_json, n_new);
            intf.io_state_report(n_id, n_new);
        }
    } else if (n_connector == MATRIX_AUDIO_CONNECTOR) {
        audio_info_t *p_audio = interface_port_find(p_slot->audio_info, 0);
        if (p_audio != nullptr) {
            store_level(p_audio->p_json, n_new);
            intf.audio_state_report(interface_port_id(n_slot, 0), n_new);
        }
    } else {
        video_info_t *p_video = interface_port_find(p_slot->video_info, n_connector);
        if (p_video != nullptr) {
            store_level(&p_video->actual.online, n_new);
            interface_video_state_push(n_id, &arr_states);
        }
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
    return 0;
}

int32_t Interface::get_io_list(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "ioId", &interface_info_t::io_info, io_list_view, true, r_data);
}

int32_t Interface::get_io_sate(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "ioId", &interface_info_t::io_info, io_state_view, false, r_data);
}

int32_t Interface::put_io_config(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    // A unique_lock, because the lock is given back by hand before the answers are built.
    std::unique_lock<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_body = mio_json_parse(w_data.c_str());
    // A body that is not an array counts as 0 entries here, which passes the limit check; it is
    // rejected separately below.
    int32_t n_num = cJSON_IsArray(p_body) ? mio_json_getarraysize(p_body) : 0;
    if (n_num > INTERFACE_REQUEST_ENTRIES_MAX) {
        mio_json_delete(p_body);
        return interface_too_many_entries(n_num, r_data);
    }
    // The request goes out as received, before its entries are applied, so listeners learn what
    // was asked and not whether it succeeded.
    web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_IO_CONFIG);
    LOG_INFO("CENTRAL_CTRL", "report :\n%s\n", w_data.c_str());
    if (!cJSON_IsArray(p_body)) {
        mio_json_delete(p_body);
        guard.unlock();
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        json_data_answer(mio_json_createarray(), 0, "ok", r_data);
        return CC_ERR_MALFORMED;
    }
    LOG_INFO("CENTRAL_CTRL", "n_item_num %d", n_num);
    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    // Holds the last failure among the entries, while arr_results keeps one result per entry in
    // request order. A bad entry does not stop the others: with three entries of which the second
    // is unknown, the first and third are still applied and n_code is CC_ERR_NOT_FOUND.
    int32_t n_code = 0;
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        uint32_t n_id = static_cast<uint32_t>(json_number(p_entry, "ioId", -1));
        const mio_json *p_info = mio_json_getobjectitem(p_entry, "info");
        io_info_t *p_io = find_io(intf, n_id);
        if (p_io == nullptr) {
            LOG_ERROR("CENTRAL_CTRL", "io %u: no such port: error code %d", n_id, CC_ERR_NOT_FOUND);
            arr_results[static_cast<size_t>(n_i)] = CC_ERR_NOT_FOUND;
            n_code = CC_ERR_NOT_FOUND;
            continue;
        }
        // A missing or unknown mode leaves the port as it was.
        int32_t n_new = json_number(p_info, "workMode", -1);
        if (!io_mode_valid(n_new)) {
            LOG_ERROR("CENTRAL_CTRL", "io %u workMode %d: error code %d", n_id, n_new, CC_ERR_NOT_FOUND);
            arr_results[static_cast<size_t>(n_i)] = CC_ERR_NOT_FOUND;
            n_code = CC_ERR_NOT_FOUND;
            continue;
        }
        int32_t n_old = json_number(p_io->p_json, "workmode", -1);
        // Needed in both directions, when the line goes to infrared and when it comes back. It
        // runs before io_ctrl because that call saves the slot, and the new isEnable should be set
        // by then.
        if (n_old == IO_MODE_IR || n_new == IO_MODE_IR)
            intf.io_ir_switch_process(static_cast<uint32_t>(n_new), n_id);
        json_replace_copy(p_io->p_json, "name", mio_json_getobjectitem(p_entry, "name"));
        json_replace_number(p_io->p_json, "workmode", n_new);
        json_replace_copy(p_io->p_json, "state", mio_json_getobjectitem(p_info, "state"));
        // The port's JSON already holds the new mode and state and serves as the request itself,
        // so io_ctrl sees the new mode as the current one. The last argument makes it write the
        // slot's file for each entry.
        int32_t n_ret = intf.io_ctrl(n_id, p_io->p_json, 1);
        arr_results[static_cast<size_t>(n_i)] = n_ret;
        if (n_ret < 0)
            n_code = n_ret;
    }
    guard.unlock();
    interface_config_answer(p_body, arr_results, n_code, r_data);
    return 0;
}

int32_t Interface::put_io_ctrl(const std::string &w_data, std::string *r_data) {
    // Entries go through io_ctrl_entry and not straight to io_ctrl, so the check for a lent line
    // applies to them.
    return interface_put_send(w_data, r_data, IO_CTRL_URI, "ioId", &Interface::io_ctrl_entry,
                              &interface_has_port<io_info_t, &interface_info_t::io_info>, true);
}

// ---- relays -----------------------------------------------------------------------------

int32_t Interface::relay_ctrl(uint32_t n_id, mio_json *p_json, uint32_t n_save) {
    int32_t n_mode = json_number(p_json, "mode", 0);
    if (n_mode < 0)
        n_mode = RELAY_MODE_CONTROL;
    // A level in the other modes, but the pulse length in milliseconds in RELAY_MODE_DELAY, where
    // relay_delay_close reads it again from the copied request.
    uint32_t n_state = static_cast<uint32_t>(json_number(p_json, "state", 0));
    LOG_INFO("CENTRAL_CTRL", "n_relay_id %d n_mode %d state %d ", n_id, n_mode, n_state);
    relay_info_t *p_relay = find_relay(*this, n_id);
    if (p_relay == nullptr)
        return 0;
    // Created with the first command and held by shared pointer, so a pulse task can go on using
    // the channel after the relay's entry has left the list.
    if (p_relay->p_channel == nullptr)
        p_relay->p_channel = std::make_shared<relay_channel_t>();
    // Ends a pulse that runs on this relay, also one that has not started yet.
    std::shared_ptr<relay_channel_t> p_channel = p_relay->p_channel;
    p_channel->e_state.store(CH_IDLE_STATE);
    // Gives this command its own number: if the channel stood at 4 it becomes 5, and a pulse
    // started with 4 finds the mismatch at its next check.
    uint32_t n_gen = p_channel->n_gen.fetch_add(1) + 1;
    std::this_thread::sleep_for(RELAY_CANCEL_WAIT);

    if (n_mode == RELAY_MODE_DELAY) {
        // The task may run after the caller has freed the request, so it gets its own copy and
        // deletes it itself.
        mio_json *p_copy = mio_json_copy(p_json);
        Threadpool::get_instance().submit(&Interface::relay_delay_close, this, p_copy, n_gen);
        // Only says that the pulse was queued. n_save has no effect in this mode; the task stores
        // and saves the state when the pulse ends.
        return 0;
    }
    int32_t n_sdk = relay_send(n_id, n_mode, n_state);
    LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_sdk);
    int32_t n_ret = n_sdk;
    p_relay = find_relay(*this, n_id);
    if (p_relay != nullptr)
        json_replace_number(p_relay->p_json, "state", n_state);
    if (n_save == 1) {
        int32_t n_saved = save_slot(*this, n_id);
        if (n_saved < 0)
            return n_saved;
        // The SDK's failure outranks a successful save, so the caller hears that the relay was not
        // switched.
        n_ret = n_sdk < 0 ? n_sdk : n_saved;
    }
    relay_state_change(n_id, n_state);
    return n_ret;
}

// Runs in a pool thread as two short locked sections, switching on and switching off, with an
// unlocked wait between them so that other commands can get in and cancel it. The request copy
// must carry relayId, since the port number is not passed separately.
void Interface::relay_delay_close(mio_json *p_json, uint32_t n_gen) {
    LOG_DEBUG("CENTRAL_CTRL", "start");
    uint32_t n_id = static_cast<uint32_t>(json_number(p_json, "relayId", -1));
    int32_t n_mode = json_number(p_json, "mode", 0);
    int32_t n_length = json_number(p_json, "state", 0);
    // Everything needed is in locals by now, so the copy is freed here once and the early returns
    // below need no cleanup.
    mio_json_delete(p_json);
    LOG_DEBUG("CENTRAL_CTRL", "n_mode %d  n_state %d", n_mode, n_length);

    std::shared_ptr<relay_channel_t> p_channel;
    {
        std::lock_guard<std::mutex> guard(interface_operation_lock);
        relay_info_t *p_relay = find_relay(*this, n_id);
        if (p_relay == nullptr || p_relay->p_channel == nullptr) {
            LOG_DEBUG("CENTRAL_CTRL", "relay_delay_close");
            return;
        }
        // This own reference keeps the channel alive during the wait, when the lock is released
        // and the relay may disappear.
        p_channel = p_relay->p_channel;
        // A later command came before this task could start.
        if (p_channel->n_gen.load() != n_gen)
            return;
        p_channel->e_state.store(CH_BUSY_STATE);
        int32_t n_ret = relay_send(n_id, RELAY_MODE_CONTROL, 1);
        LOG_DEBUG("CENTRAL_CTRL", "relay 1 n_ret %d\n", n_ret);
        // The on state is pushed but not stored: the port's JSON keeps its earlier state until the
        // end of the pulse writes 0.
        relay_state_change(n_id, 1);
    }
    // A length of 500 gives 50 steps of 10 ms, about half a second. 95 gives 9 steps, and anything
    // below 10 gives none, so the relay is switched off again at once.
    for (int32_t n_i = 0; n_i < n_length / 10; ++n_i) {
        // A cancelled pulse leaves without switching off, because the relay's level now belongs to
        // the command that cancelled it.
        if (p_channel->e_state.load() == CH_IDLE_STATE || p_channel->n_gen.load() != n_gen)
            return;
        std::this_thread::sleep_for(RELAY_PULSE_STEP);
    }
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    // The commands that cancel run under this lock: checked here, the
    // switch-off below never follows one of them.
    relay_info_t *p_relay = find_relay(*this, n_id);
    // Comparing the channel as well catches a relay whose entry was replaced during the wait: the
    // new entry has another channel, and this pulse has no claim on it.
    if (p_relay == nullptr || p_relay->p_channel != p_channel || p_channel->n_gen.load() != n_gen)
        return;
    int32_t n_ret = relay_send(n_id, RELAY_MODE_CONTROL, 0);
    LOG_DEBUG("CENTRAL_CTRL", "relay 0 n_ret %d\n", n_ret);
    json_replace_number(p_relay->p_json, "state", 0);
    // The off state is announced only once it is in the slot's file, as relay_ctrl does for a
    // saved command.
    if (save_slot(*this, n_id) >= 0)
        relay_state_change(n_id, 0);
    LOG_DEBUG("CENTRAL_CTRL", "end ret :%d", n_ret);
}

// Only pushes the state to clients; it neither stores it nor switches the relay, so callers do
// that themselves.
int32_t Interface::relay_state_change(uint32_t n_id, uint32_t n_state) {
    LOG_DEBUG("CENTRAL_CTRL", "start ");
    LOG_DEBUG("CENTRAL_CTRL", "relay state %d", n_state);
    return interface_push_port_state("relayId", n_id, n_state, REPORT_CODE_RELAY_STATE);
}

// Requests from clients are always saved, apart from a pulse, which relay_ctrl hands to the pool
// before it looks at the save flag.
int32_t Interface::relay_ctrl_entry(uint32_t n_id, mio_json *p_entry) { return relay_ctrl(n_id, p_entry, 1); }

int32_t Interface::get_relay_list(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "relayId", &interface_info_t::relay_info, relay_list_view, true, false,
                                  r_data);
}

int32_t Interface::get_relay_sate(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "relayId", &interface_info_t::relay_info, relay_state_view, false, r_data);
}

int32_t Interface::put_relay_ctrl(const std::string &w_data, std::string *r_data) {
    return interface_put_send(w_data, r_data, RELAY_CTRL_URI, "relayId", &Interface::relay_ctrl_entry,
                              &interface_has_port<relay_info_t, &interface_info_t::relay_info>, true);
}
