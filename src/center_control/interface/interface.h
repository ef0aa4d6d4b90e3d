// Interface: the hardware ports of the node (serial, CAN, IO, relay,
// infrared, video and audio) and their stored configuration.
//
// The model: one interface_info_t per slot that is present (main board and
// sub-cards), each with its port lists; every port owns its settings object
// p_json, one element of the slot's per-slot file. A copy of a slot record
// shares the settings objects and never frees them; they are freed only
// when the slot is released (interface_reset_data).
//
// Port id: slot << 8 | connector; slot = id >> 8 & 0xFF, connector = id & 0xFF.
//
// Locks (plain mutexes):
//   sperate_interface_trigger_lock  taken by the port-data report handlers
//                                   before interface_operation_lock, so a port
//                                   event reaches the rules as one step.
//   interface_operation_lock        the model: interface_info, every port
//                                   record and settings object, ir_file_info,
//                                   matrix_info, matrixplan_info, ir_learn_info.
//                                   Taken after Device's st_subcard_info_lock,
//                                   before the SDK link's locks and the push lock.
//   matrix_info_lock                the route list matrix_info and its file.
//   matrixplan_info_lock            the plan list matrixplan_info and its file.
//                                   Each is taken alone and only after
//                                   interface_operation_lock (the factory
//                                   reset empties them holding it); no SDK
//                                   request is made while either is held.
// matrix_info_ctrl takes interface_operation_lock itself, so its callers
// (the matrix routes, plan_op, interface_init and the card-online path)
// hold neither that lock nor a list lock when they call it. event_op's
// callers hold interface_operation_lock, as the port operations need.
// The port operations that talk to the device-SDK service (com_ctrl,
// can_ctrl, io_ctrl, relay_ctrl, video_input_interface_init, the send
// operations) take no lock: their callers hold interface_operation_lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control_manager.h"

struct device_info_stru_t;

typedef enum channel_status_type_e {
    CH_IDLE_STATE = 0,
    CH_BUSY_STATE = 1,
    CH_TIMEOUT_STATE = 2,
    CH_INVALID_STATE = 255,
} channel_status_type_e;

// Last communication of a port: n_dir 0 sending, 1 receiving; n_state 1
// while the transfer is under way, 0 once it is over.
typedef struct comm_state_stru_t {
    int32_t n_dir = 0;
    int32_t n_state = 0;
} comm_state_t;

typedef struct timing_para_stru_t {
    uint32_t addTime = 0;
    uint32_t frontPorch = 0;
    uint32_t sync = 0;
    uint32_t syncPolarity = 0;
    uint32_t totalTime = 0;
} timing_para_t;

typedef struct timing_info_stru_t {
    uint32_t online = 0;
    uint32_t stable = 0;
    uint32_t interlaced = 0;
    uint32_t refresh = 0;  // hundredths of a hertz
    timing_para_t horizontal;
    timing_para_t vertical;
} timing_info_t;

constexpr uint32_t INTERFACE_EDID_SIZE = 512;

typedef struct com_info_stru_t {
    uint32_t n_connector_id = 0;
    mio_json *p_json = nullptr;
    comm_state_t st_comm_state;
    uint32_t recv_state = 0;  // 1 once data was received
} com_info_t;

typedef struct io_info_stru_t {
    uint32_t n_connector_id = 0;
    mio_json *p_json = nullptr;
} io_info_t;

// The repeat channel of an infrared port: the generation of its last send
// request and the lock a running repeat task holds for its whole run. Every
// send request bumps the generation, so a repeat it supersedes sends no
// further frame; a new repeat task waits on run_lock until the old one has
// ended, so a port never has two.
typedef struct ir_channel_stru_t {
    std::atomic<uint32_t> n_gen{0};
    std::mutex run_lock;
} ir_channel_t;

// One infrared port. st_comm_state, n_mode and e_state are read and written
// under interface_operation_lock (the repeat task takes it for each frame).
typedef struct ir_info_stru_t {
    uint32_t n_connector_id = 0;
    mio_json *p_json = nullptr;
    comm_state_t st_comm_state;
    uint32_t n_state = 0;
    uint32_t n_mode = 0;
    channel_status_type_e e_state = CH_IDLE_STATE;  // CH_BUSY_STATE while a repeat runs
    std::shared_ptr<ir_channel_t> p_channel;        // made by the first send request
} ir_info_t;

// The pulse channel of a relay: its state (CH_IDLE_STATE or CH_BUSY_STATE)
// and the generation of its last command. Shared by the record's copies and
// by a running pulse task, which reads it while it waits without the lock;
// every command bumps the generation, so a pulse that was superseded (or
// started late) ends without touching the relay.
typedef struct relay_channel_stru_t {
    std::atomic<int32_t> e_state{CH_IDLE_STATE};
    std::atomic<uint32_t> n_gen{0};
} relay_channel_t;

typedef struct relay_info_stru_t {
    uint32_t n_connector_id = 0;
    std::shared_ptr<relay_channel_t> p_channel;  // made by the first command
    mio_json *p_json = nullptr;
} relay_info_t;

typedef struct can_info_stru_t {
    uint32_t n_connector_id = 0;
    mio_json *p_json = nullptr;
    uint32_t datamode = 0;  // "dataMode" of the last frame sent
    comm_state_t st_comm_state;
    uint32_t recv_state = 0;
} can_info_t;

typedef struct video_info_stru_t {
    uint32_t n_intf_id = 0;
    uint32_t edidState = 0;
    uint8_t edid_buf[INTERFACE_EDID_SIZE] = {};
    timing_info_t actual;
    mio_json *p_json = nullptr;
} video_info_t;

typedef struct audio_info_stru_t {
    uint32_t n_intf_id = 0;
    mio_json *p_json = nullptr;
} audio_info_t;

// One slot: its card and its ports, in file order.
typedef struct interface_info_stru_t {
    uint32_t n_slot_id = 0;
    uint32_t n_modelid = 0;
    std::vector<com_info_stru_t> com_info;
    std::vector<io_info_stru_t> io_info;
    std::vector<ir_info_stru_t> ir_info;
    std::vector<relay_info_stru_t> relay_info;
    std::vector<can_info_stru_t> can_info;
    std::vector<video_info_stru_t> video_info;
    std::vector<audio_info_stru_t> audio_info;
} interface_info_t;

typedef struct ir_file_stru_t {
    std::string n_file_id;  // the code file's key number
    mio_json *p_json = nullptr;
} ir_file_t;

// One matrix route: which input feeds an output and whether its video and
// audio are on. p_json {"matrixId", "matrixIdInfo": {"inId", "inType",
// "outId", "outType"}, "auxInfo": [{"outAttribute", "enable"}]} is owned by
// the list element.
typedef struct matrix_info_stru_t {
    uint32_t n_matrix_id = 0;
    mio_json *p_json = nullptr;
} matrix_info_t;

// One matrix plan: p_json {"planId", "name", "planIdInfo": [routes], "state"}
// is owned by the list element; n_state follows "state".
typedef struct matrixplan_info_stru_t {
    uint32_t n_matrixplan_id = 0;
    uint32_t n_state = 0;
    mio_json *p_json = nullptr;
} matrixplan_info_t;

// Most matrix plans stored.
constexpr size_t INTERFACE_MATRIXPLAN_MAX = 1000;

// The node's one infrared learning: the key being learned (ir_file: its
// number and the template that the last received frame fills), the request's
// values and the state pushed to the clients. Written under
// interface_operation_lock; the fields the time-out task polls are atomic.
// n_gen names the learning: every learn request bumps it, so an older
// time-out task ends without a push.
typedef struct ir_learn_info_stru_t {
    ir_file_t ir_file;
    uint32_t n_enable = 0;
    int32_t n_timeout = 0;
    int32_t n_liststate = 0;
    std::atomic<int32_t> n_learn_state{0};
    std::atomic<int32_t> n_calibration_state{0};
    std::atomic<channel_status_type_e> e_state{CH_IDLE_STATE};
    std::atomic<uint32_t> n_gen{0};
    uint32_t n_port_id = 0;  // the port that is learning while e_state is CH_BUSY_STATE
} ir_learn_info_t;

// Learning states pushed with code 0x63412.
typedef enum ir_learn_state_e {
    IR_LEARN_SUCESS = 0,
    IR_LEARN_TIMEOUT = 1,
    IR_LEARN_MEM_ERR = 2,  // the key was new and the code list is full
    IR_LEARN_ING = 3,
    IR_LEARN_SUCESS_NEXT = 4,
    IR_LEARN_ERR_NEXT = 5,
    IR_LEARN_STOP = 6,
    IR_LEARN_INVALID = 255,
} ir_learn_state_e;

// ---- received infrared frames ----------------------------------------------------------
// A frame is a run of 16-bit little-endian durations in 10 us units (mark,
// space, mark, ...), the first two its head; a trailing odd byte is carried
// along. Classification recognises the remote protocol from the head and
// replaces every later duration by the protocol's nominal value (within
// 0.7 to 1.3 of it); gaps above 29,999 us stay as they are.
typedef enum en_ir_data_type {
    IR_DATA_NEC = 0,
    IR_DATA_NEC_SAMSUNG = 1,
    IR_DATA_SONY_SIRC = 2,
    IR_DATA_RC_5 = 3,
    IR_DATA_RC_6 = 4,
    IR_DATA_SHARP = 5,
    IR_DATA_PANASONIC = 6,
    IR_DATA_JVC = 7,
    IR_DATA_VIZIO = 8,
    IR_DATA_SAMSUNG = 9,
    IR_DATA_END = 10,
} en_ir_data_type;

typedef struct ir_check_data_stru_t {
    en_ir_data_type e_type;
    uint32_t arr_head_data[2];    // nominal head mark and space, us
    uint32_t arr_valid_data[10];  // nominal durations after the head, us, in match order
    uint8_t n_valid_data_num;
    int32_t (*ir_data_check_func)(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count);
} ir_check_data_t;

// Classifies and normalises a frame of n_len bytes in place: 0 normalised or
// no protocol recognised (unchanged), -3 a duration fits none of the
// recognised protocol's values (unchanged), -1 null. Works on 32-bit values,
// so no duration wraps; a frame under 4 bytes has no head and passes.
int32_t ir_data_process_func(uint8_t *p_data, uint32_t n_len);
// The protocol whose head the frame's first two durations (4 bytes) match:
// 0 with *p_type, -3 none, -1 null.
int32_t get_ir_data_type_func(uint8_t *p_data, en_ir_data_type *p_type);
// Check, then normalise, the n_count durations (head included) of a frame of
// that protocol: 0, -3 (frame untouched), -1 null.
int32_t ir_data_check_func_default(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count);
int32_t ir_data_check_func_nec(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count);
// The first nominal value (us) that n_data matches; n_data above 29,999; -3
// none; -1 null.
int32_t ir_data_loop_check(uint32_t n_data, const uint32_t *p_valid_data, uint8_t n_valid_data_num);

// Port id of a slot and connector, and the two parts of a port id.
inline uint32_t interface_port_id(uint32_t n_slot, uint32_t n_connector) {
    return (n_slot & 0xFF) << 8 | (n_connector & 0xFF);
}
inline uint32_t interface_port_slot(uint32_t n_id) { return (n_id >> 8) & 0xFF; }
inline uint32_t interface_port_connector(uint32_t n_id) { return n_id & 0xFF; }

// The first port of a list with that connector (or interface) number; null
// when none. The caller holds interface_operation_lock.
template <typename T>
T *interface_port_find(std::vector<T> &arr_ports, uint32_t n_connector) {
    for (T &st_port : arr_ports) {
        if (st_port.n_connector_id == n_connector)
            return &st_port;
    }
    return nullptr;
}
inline video_info_t *interface_port_find(std::vector<video_info_t> &arr_ports, uint32_t n_intf) {
    for (video_info_t &st_port : arr_ports) {
        if (st_port.n_intf_id == n_intf)
            return &st_port;
    }
    return nullptr;
}
inline audio_info_t *interface_port_find(std::vector<audio_info_t> &arr_ports, uint32_t n_intf) {
    for (audio_info_t &st_port : arr_ports) {
        if (st_port.n_intf_id == n_intf)
            return &st_port;
    }
    return nullptr;
}

// The model id of the audio and video matrix card: its per-slot file can
// survive a factory reset, and its coming online re-applies the matrix routes.
constexpr uint32_t INTERFACE_MATRIX_MODELID = 29202;
// Value of a factory-reset argument that keeps the file in question.
constexpr uint32_t INTERFACE_RESET_KEEP = 1;

struct edid_CEA861DetailedTimingDescriptor;
// The detailed timing of width x height at frame / 100 Hz from the timing
// library: 0, -1 without a descriptor, -20 when it cannot be computed.
int32_t get_timing_func(uint32_t n_width, uint32_t n_height, uint32_t n_frame,
                        edid_CEA861DetailedTimingDescriptor *p_dtd);

class Interface : public Control_Module {
public:
    static Interface &get_instance();

    Interface(const Interface &) = delete;
    Interface &operator=(const Interface &) = delete;

    // ---- life cycle --------------------------------------------------------
    // Loads every slot, the infrared code files, the learning object, the
    // matrix routes (applied again) and the matrix plans: the plan load's
    // result (0 or -5).
    int32_t interface_init();
    // Loads and applies the main board and every sub-card under Device's
    // st_subcard_info_lock: the last slot step's result.
    int32_t interface_init_form_json();
    // Applies the stored settings of a slot (serial, IO, relay, CAN, video
    // inputs 0 to 3): the last port's result, 0 for none. Lock held.
    int32_t interface_init_data(interface_info_t *p_interface);
    // Frees the settings of every port of the slot and empties its lists
    // (the record stays). Lock held. 0.
    int32_t interface_reset_data(uint32_t n_slot);
    // A sub-card came online; the caller holds st_subcard_info_lock. -3 when
    // its file cannot be read, else the apply result.
    int32_t interface_online(uint32_t n_slot, uint32_t n_modelid);
    // A sub-card went offline: its slot is released and removed. 0.
    int32_t interface_offline(uint32_t n_slot, uint32_t n_modelid);
    // Factory reset of the interface files (level 1 keeps the code-file and
    // route lists, EDID flag 1 keeps the matrix cards' per-slot files).
    int32_t interface_reset_config(uint32_t n_level, uint32_t n_edid);
    // Empty a list and, unless n_level is 1, delete its file and ".bak".
    int32_t ir_file_reset_config(uint32_t n_level);
    int32_t matrix_file_reset_config(uint32_t n_level);
    int32_t matrixplan_file_reset_config(uint32_t n_level);
    // interface_reset_config, then interface_init.
    int32_t interface_reinit(uint32_t n_level, uint32_t n_edid);
    // Pushes [{"ioId","state"}] with code 0x63203: 0, -5.
    int32_t io_state_report(uint32_t n_id, uint32_t n_state);

    // ---- per-slot files and list files -------------------------------------
    // The slot's file, else its ".bak", else the model's default; null.
    mio_json *get_json_form_file(uint32_t n_slot, uint32_t n_modelid);
    // Fills a fresh record from the slot's file: 0, -3 nothing readable;
    // model id 0 reads nothing.
    int32_t get_data_form_json(interface_info_t *st_interface, uint32_t n_slot, uint32_t n_modelid);
    int32_t com_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t io_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t ir_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t can_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t relay_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t video_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    int32_t audio_data_init_form_json(interface_info_t *st_interface, mio_json *p_json);
    // Writes the slot's file from a copy of its record (lock held): 0, -1000
    // when the tree cannot be built, or the store's negative result.
    int32_t write_json_to_file(interface_info_t st_interface);
    // Load the list files: 0, -5 nothing readable.
    int32_t ir_file_data_init_form_json();
    int32_t matrix_data_init_form_json();
    int32_t matrixplan_data_init_form_json();
    // Creates the infrared learning object: 0, -5.
    int32_t ir_learn_json_init();

    // The first slot record with that slot; null. Lock held.
    interface_info_t *find_slot(uint32_t n_slot);

    // ---- serial ports --------------------------------------------------------
    // Applies the settings object to the port (SOCKET_UART_SET): the SDK result.
    int32_t com_ctrl(uint32_t n_id, mio_json *p_json);
    // Sends the entry's "dataString" on the port: 0, -5 no data, -3 DMX asked
    // on a port not in DMX mode, or the SDK's negative result.
    int32_t com_send_data(uint32_t n_id, mio_json *p_json);
    // Pushes the port's communication state (0x63104): 0.
    int32_t com_state_change(uint32_t n_id, comm_state_t st_state);

    // ---- CAN ports -------------------------------------------------------------
    int32_t can_ctrl(uint32_t n_id, mio_json *p_json);
    int32_t can_send_data(uint32_t n_id, mio_json *p_json);
    int32_t can_comm_state_change(uint32_t n_id, comm_state_t st_state);

    // ---- infrared sending -----------------------------------------------------
    // Sends the stored code record p_json "irFileId" names ("mode" 1 repeats
    // until stopped): -3 no slot, port or a disabled port; 0.
    int32_t ir_send_id(uint32_t n_id, mio_json *p_json);
    // Sends p_json "data", or the record "irFileIdObj" "keyNum" names: -3, -5
    // without "irFileIdObj", -5000 disabled port; else as ir_send_id.
    int32_t ir_send_obj(uint32_t n_id, mio_json *p_json);
    // One SDK send of p_json "data" on the port: the SDK result.
    int32_t ir_send_data(uint32_t n_id, mio_json *p_json);
    // Pushes [{"irId", "commState"}] with code 0x63415 (the caller keeps the
    // port's state): 0, -5.
    int32_t ir_state_change(uint32_t n_id, comm_state_t st_state);
    // The repeat task of a port: owns p_json; n_gen is the channel's
    // generation it was started for. Sends under interface_operation_lock
    // and ends once the port is gone or disabled or a later request came.
    int32_t ir_keep_send_process(uint32_t n_id, mio_json *p_json, std::shared_ptr<ir_channel_t> p_channel,
                                 uint32_t n_gen);

    // The infrared port of a port id; null. Lock held.
    ir_info_t *find_ir(uint32_t n_id);

    // ---- infrared learning and code records ---------------------------------------
    // The code record with that id; null. Lock held.
    ir_file_t *ir_file_find(const std::string &str_id);
    // Pushes the learning state and sends SOCKET_IR_SET (learn_switch =
    // n_enable != 0) for the port: the SDK result. Lock held.
    int32_t ir_learn_send(uint32_t n_id, ir_learn_info_t &info);
    // The learning's time-out task (learning n_gen): pushes IR_LEARN_TIMEOUT
    // unless a frame or a later request ended it first.
    int32_t ir_learn_state_process(uint32_t n_id, uint32_t n_gen);
    // Pushes [{"irId", "state", "irCalibrationState"}] with code 0x63412: 0, -5.
    int32_t ir_learn_state_change(uint32_t n_id, uint32_t n_state);
    // Writes the code records' stored objects to the IR code file: 0, -1000.
    // Takes no lock (callers hold interface_operation_lock).
    int32_t sync_ir_file_to_json();
    // Writes every record in API form, one JSON array, to the file (created
    // or replaced; an existing entry that is not a regular file is refused):
    // 0, -5 a JSON object can't be built, -3 the file can't be written.
    // Takes interface_operation_lock.
    int32_t export_ir_data_to_file(const char *p_path);

    // ---- port actions of the automation ---------------------------------------
    // Runs one stored action object (serial, IO, IR, relay or CAN) on its
    // port; the caller holds interface_operation_lock. The port operation's
    // result, 0 for other types, -1000 without an object, -5.
    int32_t event_op(mio_json *p_json);
    // Executes a matrix plan through the plan execution route: its code. The
    // caller holds no lock.
    int32_t plan_op(uint32_t n_plan_id);

    // ---- IO, relay, video and matrix operations used by the life cycle -----
    // Sets an IO port's mode ("workmode", absent or negative: kept) and level
    // ("state"); n_save 1 writes the slot's file. Lock held. The SDK result,
    // the save's negative result, or -3 (no slot or port, bad stored mode).
    int32_t io_ctrl(uint32_t n_id, mio_json *p_json, uint32_t n_save);
    // Reads an IO port's level (on the matrix card its audio or video signal
    // presence), stores it and pushes a change; *p_state only when an answer
    // came. Lock held. The SDK result, 0 for an unknown port.
    int32_t io_read(uint32_t n_id, uint32_t *p_state);
    // Lends an IO line to the infrared port of the same number (mode 2) or
    // takes it back: the infrared port's "isEnable". Lock held. 0.
    int32_t io_ir_switch_process(uint32_t n_new_mode, uint32_t n_interface_id);
    // Switches a relay ("mode" 0, absent or negative) or starts its pulse
    // ("mode" 1, "state" the length in ms). Lock held. 0 for a missing relay
    // and a pulse; else the SDK result, or with n_save 1 its negative result
    // or the save's.
    int32_t relay_ctrl(uint32_t n_id, mio_json *p_json, uint32_t n_save);
    // The pulse task: owns p_json; n_gen is the relay's command generation
    // it was started for.
    void relay_delay_close(mio_json *p_json, uint32_t n_gen);
    // Pushes [{"relayId","state"}] with code 0x63302: 0, -5.
    int32_t relay_state_change(uint32_t n_id, uint32_t n_state);
    // Pushes [{"audioId","state"}] with code 0x63701: 0, -5.
    int32_t audio_state_report(uint32_t n_id, uint32_t n_state);
    // Connector states of a slot record being loaded; the caller holds
    // st_subcard_info_lock (not interface_operation_lock). The last SDK result.
    int32_t video_info_get(interface_info_t *p_interface);
    // Pushes the actual/all item of a video port (code 0x61115); for the
    // callers that hold st_subcard_info_lock and not interface_operation_lock
    // (the connector refresh and the start-up reads). 0.
    int32_t video_state_report(uint32_t n_id);
    // Levels of a slot record being loaded (same locks as video_info_get).
    int32_t io_read_starup(interface_info_t *p_interface);
    // Sends a video input's stored selection again: the detailed timing
    // (0x30103) for "timingSelect" 1, the EDID image (0x30111) for 2,
    // nothing for 0. 0 when nothing was sent, the SDK result, or -5 when the
    // stored timing selection or "presetTiming" is incomplete.
    int32_t video_input_interface_init(uint32_t n_id, video_info_t *p_video);
    // ---- video input timings -------------------------------------------------
    // Store a preset ({"width","height","frame"}) or detailed timing in the
    // port's "presetTiming", select it ("timingSelect" 0 or 1), write the
    // slot's file and send it (0x30102, 0x30103). 0 and nothing done for an
    // unknown port or one whose EDID image is in force; -5 (nothing changed)
    // for a timing with a missing or non-integer value or a port without a
    // stored "presetTiming"; the file write's negative result; else the SDK
    // result. set_thumb_timing: lock held; set_detail_timing takes it.
    int32_t set_thumb_timing(uint32_t n_id, const mio_json *p_preset);
    int32_t set_detail_timing(uint32_t n_id, const mio_json *p_detail);

    // ---- matrix routes and plans ------------------------------------------------
    // Applies one route object to its matrix card (up to three SDK requests)
    // and records its states in the output port; takes
    // interface_operation_lock. The last request's result, 0 when nothing
    // was sent, -5 for an unreadable "auxInfo" element.
    int32_t matrix_info_ctrl(const mio_json *p_route);
    // Applies every stored route in list order: the last route's result.
    int32_t matrix_info_init();
    // Write the route list and the plan list to their files: 0, -1000 when
    // the array cannot be built.
    int32_t sync_matrix_to_json();
    int32_t sync_matrix_plan_to_json();

    // Report handlers of the device-SDK link.
    static int32_t io_state_change(int8_t *p_recv, uint32_t n_len);
    static int32_t can_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t com_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t ir_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t video_state_change(int8_t *p_recv, uint32_t n_len);

    // Route handlers of the hardware interfaces (ports, infrared files, video, audio, matrices).
    static int32_t get_com_list(const std::string &w_data, std::string *r_data);
    static int32_t get_io_list(const std::string &w_data, std::string *r_data);
    static int32_t get_can_list(const std::string &w_data, std::string *r_data);
    static int32_t get_video_intf_detail_list(const std::string &w_data, std::string *r_data);
    static int32_t get_video_intf_list(const std::string &w_data, std::string *r_data);
    static int32_t get_video_actual_intf_list(const std::string &w_data, std::string *r_data);
    static int32_t get_audio_intf_list(const std::string &w_data, std::string *r_data);
    static int32_t get_audio_intf_state(const std::string &w_data, std::string *r_data);
    static int32_t get_edid_file(const std::string &w_data, std::string *r_data);
    static int32_t get_edid_state(const std::string &w_data, std::string *r_data);
    static int32_t get_relay_list(const std::string &w_data, std::string *r_data);
    static int32_t get_ir_list(const std::string &w_data, std::string *r_data);
    static int32_t get_ir_file_list(const std::string &w_data, std::string *r_data);
    static int32_t get_matrix_list(const std::string &w_data, std::string *r_data);
    static int32_t get_matrix_plan_list(const std::string &w_data, std::string *r_data);
    static int32_t get_com_state(const std::string &w_data, std::string *r_data);
    static int32_t get_com_read(const std::string &w_data, std::string *r_data);
    static int32_t get_io_sate(const std::string &w_data, std::string *r_data);
    static int32_t get_relay_sate(const std::string &w_data, std::string *r_data);
    static int32_t get_ir_state(const std::string &w_data, std::string *r_data);
    static int32_t get_ir_learn_state(const std::string &w_data, std::string *r_data);
    static int32_t get_can_comm_state(const std::string &w_data, std::string *r_data);
    static int32_t get_can_read(const std::string &w_data, std::string *r_data);
    static int32_t set_ir_file_in(const std::string &w_data, std::string *r_data);
    static int32_t set_ir_file_out(const std::string &w_data, std::string *r_data);
    static int32_t post_ir_learn(const std::string &w_data, std::string *r_data);
    static int32_t post_ir_file_add(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_add(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_plan_add(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_plan_excu(const std::string &w_data, std::string *r_data);
    static int32_t post_thumbtiming_check(const std::string &w_data, std::string *r_data);
    static int32_t post_timing_check(const std::string &w_data, std::string *r_data);
    static int32_t post_thumbtiming_convert_timing(const std::string &w_data, std::string *r_data);
    static int32_t put_thumb_timing(const std::string &w_data, std::string *r_data);
    static int32_t put_detail_timing(const std::string &w_data, std::string *r_data);
    static int32_t put_edid_file(const std::string &w_data, std::string *r_data);
    static int32_t put_edid_state(const std::string &w_data, std::string *r_data);
    static int32_t post_ir_file_editor(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_editor(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_plan_editor(const std::string &w_data, std::string *r_data);
    static int32_t put_com_config(const std::string &w_data, std::string *r_data);
    static int32_t put_io_config(const std::string &w_data, std::string *r_data);
    static int32_t put_can_config(const std::string &w_data, std::string *r_data);
    static int32_t put_com_send(const std::string &w_data, std::string *r_data);
    static int32_t put_io_ctrl(const std::string &w_data, std::string *r_data);
    static int32_t put_relay_ctrl(const std::string &w_data, std::string *r_data);
    static int32_t put_ir_ctrl_obj(const std::string &w_data, std::string *r_data);
    static int32_t put_ir_ctrl_id(const std::string &w_data, std::string *r_data);
    static int32_t put_can_send(const std::string &w_data, std::string *r_data);
    static int32_t post_ir_file_delete(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_delete(const std::string &w_data, std::string *r_data);
    static int32_t post_matrix_plan_delete(const std::string &w_data, std::string *r_data);

    device_xml_info_t *p_device_xml_info = nullptr;

    // Device's sub-card list (read under Device's st_subcard_info_lock).
    std::vector<device_info_stru_t> *p_subcard_info = nullptr;
    std::list<interface_info_t> interface_info;
    std::mutex interface_operation_lock;
    std::mutex sperate_interface_trigger_lock;
    std::vector<ir_file_t> ir_file_info;
    std::vector<matrix_info_t> matrix_info;
    std::mutex matrix_info_lock;
    std::vector<matrixplan_info_t> matrixplan_info;
    std::mutex matrixplan_info_lock;
    ir_learn_info_t ir_learn_info;

private:
    Interface();
    ~Interface() = default;

    // The PUT entry operations of io-ctrl and relay-ctrl (saved).
    int32_t io_ctrl_entry(uint32_t n_id, mio_json *p_entry);
    int32_t relay_ctrl_entry(uint32_t n_id, mio_json *p_entry);

    // Appends the record to interface_info and applies it, under the lock.
    int32_t interface_add_and_apply(const interface_info_t &st_record);
};

// The five fields of an infrared key text of a port action:
// "device type$make$model$key name$key number".
typedef struct ir_key_fields_stru_t {
    std::string str_dev_type;
    std::string str_manufacturer;
    std::string str_model;
    std::string str_key_name;
    std::string str_key_num;
} ir_key_fields_t;

// Cuts the key text at its first four "$"; the key number takes the rest,
// further "$" included. false (fields untouched) with fewer than four "$".
bool ir_key_text_split(const std::string &str_text, ir_key_fields_t *p_fields);
