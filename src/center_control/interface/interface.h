// Interface: the hardware ports of the node (serial, CAN, IO, relay,
// infrared, video and audio) and their stored configuration.
#pragma once

#include <cstdint>

#include "control_manager.h"

class Interface : public Control_Module {
public:
    static Interface &get_instance();

    Interface(const Interface &) = delete;
    Interface &operator=(const Interface &) = delete;

    // Loads the interface configuration; the result of the last load.
    int32_t interface_init();

    // Report handlers of the device-SDK link.
    static int32_t io_state_change(int8_t *p_recv, uint32_t n_len);
    static int32_t can_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t com_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t ir_data_received(int8_t *p_recv, uint32_t n_len);
    static int32_t video_state_change(int8_t *p_recv, uint32_t n_len);

    device_xml_info_t *p_device_xml_info = nullptr;

private:
    Interface();
    ~Interface() = default;
};
