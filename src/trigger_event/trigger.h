// Trigger: events, triggers and timelines of the automation.
#pragma once

#include <cstdint>
#include <string>

#include "mio_json.h"
#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"

// IO events handed to the automation: the level, or the edge of a change.
typedef enum io_type_e {
    IO_DOWN = 0,
    IO_UP = 1,
    IO_RISE = 2,
    IO_FALL = 3,
} io_type;

class Trigger : public Control_Module {
public:
    static Trigger &get_instance();

    Trigger(const Trigger &) = delete;
    Trigger &operator=(const Trigger &) = delete;

    // Loads triggers, events and timelines and starts their loops.
    int32_t init();

    // Serial and CAN triggers over data received on a port; the caller holds
    // Interface's sperate_interface_trigger_lock. 0.
    int32_t uart_trigger_event(uint32_t n_id, const uint8_t *p_data, uint32_t n_len);
    int32_t can_trigger_event(uint32_t n_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                              uint32_t n_can_id, const uint8_t *p_data, uint32_t n_len);

    // Opens (closes) the device-SDK network listener a NET trigger or
    // condition object names; closing only when no other user remains. The
    // SDK result, 0 when nothing was sent, -3.
    int32_t start_sdk_net(cJSON *p_json);
    int32_t stop_sdk_net(cJSON *p_json);

    // Empties the triggers, events and timelines and their files.
    int32_t reset();

    // IO triggers over an IO event of the port; same lock as above. 0.
    int32_t io_trigger_event(uint32_t n_connector, io_type_e e_type);

    // Report handler of network data received by the node.
    static int32_t net_trigger_event(int8_t *p_recv, uint32_t n_len);

    // Route handlers of triggers, events and timelines.
    static int32_t get_trigger_list(const std::string &w_data, std::string *r_data);
    static int32_t get_event_list(const std::string &w_data, std::string *r_data);
    static int32_t get_timeline_info(const std::string &w_data, std::string *r_data);
    static int32_t get_timeline_state(const std::string &w_data, std::string *r_data);
    static int32_t create_trigger(const std::string &w_data, std::string *r_data);
    static int32_t create_event(const std::string &w_data, std::string *r_data);
    static int32_t create_timeline(const std::string &w_data, std::string *r_data);
    static int32_t timeline_control(const std::string &w_data, std::string *r_data);
    static int32_t set_trigger(const std::string &w_data, std::string *r_data);
    static int32_t set_event(const std::string &w_data, std::string *r_data);
    static int32_t edit_timeline(const std::string &w_data, std::string *r_data);
    static int32_t delete_trigger(const std::string &w_data, std::string *r_data);
    static int32_t delete_event(const std::string &w_data, std::string *r_data);
    static int32_t timeline_delete(const std::string &w_data, std::string *r_data);

private:
    Trigger() = default;
    ~Trigger() = default;
};
