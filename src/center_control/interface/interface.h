// Interface: the hardware ports of the node (serial, CAN, IO, relay,
// infrared, video and audio) and their stored configuration.
#pragma once

#include <cstdint>
#include <string>

#include "control_manager.h"

class Interface : public Control_Module {
public:
    static Interface &get_instance();

    Interface(const Interface &) = delete;
    Interface &operator=(const Interface &) = delete;

    // Loads the interface configuration; the result of the last load.
    int32_t interface_init();
    // A sub-card came online: brings up the ports of the slot's card. The
    // caller holds Device's st_subcard_info_lock.
    int32_t interface_online(uint32_t n_slot, uint32_t n_modelid);
    // A sub-card went offline: takes the slot's ports down (same lock held).
    int32_t interface_offline(uint32_t n_slot, uint32_t n_modelid);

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

private:
    Interface();
    ~Interface() = default;
};
