// Trigger: events, triggers and timelines of the automation.
#pragma once

#include <cstdint>

#include "control_manager.h"

class Trigger : public Control_Module {
public:
    static Trigger &get_instance();

    Trigger(const Trigger &) = delete;
    Trigger &operator=(const Trigger &) = delete;

    // Loads triggers, events and timelines and starts their loops.
    int32_t init();

    // Report handler of network data received by the node.
    static int32_t net_trigger_event(int8_t *p_recv, uint32_t n_len);

private:
    Trigger() = default;
    ~Trigger() = default;
};
