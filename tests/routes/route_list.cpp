/*
 * Turns the hand-kept route table into rows, narrows them to one HTTP method, and translates a
 * handler name into a function pointer. Callers load the file first, filter by method next, and
 * then use a row's position in the filtered list as its position in the compiled table of that
 * method, so file order is kept at each step. The handler map is separate from the file: a row
 * carries its handler as plain text, and a test looks that text up when it compares. Bad rows are
 * reported as test failures and left out, so the loader has to run inside a test.
 */
#include "route_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud.h"
#include "device.h"
#include "interface.h"
#include "trigger.h"

// Each line is cut at '#', split on white space and turned into one row. A line that fails a
// format check adds a non-fatal failure and is skipped, so one run can report several bad lines.
// Each call reads the file again and returns its own vector; nothing is cached.
std::vector<route_list_row_t> load_route_list() {
    std::vector<route_list_row_t> rows;
    std::ifstream in(ROUTE_TABLE_FILE);
    // The check is non-fatal because the ASSERT macros return without a value and compile only in
    // void functions. If the file did not open, the first getline fails and the caller gets an
    // empty vector, which the table tests then see as a wrong row count.
    EXPECT_TRUE(in.is_open()) << ROUTE_TABLE_FILE;
    std::string str_line;
    int n_line = 0;
    while (std::getline(in, str_line)) {
        // Counted before any line is skipped, so blank and comment lines are included and the
        // number matches what an editor shows, starting at 1.
        n_line++;
        // The search covers the whole line, so a '#' ends the data even inside a field: "GET /a#b
        // 0x1 post_test" is cut to "GET /a" and then reported for its missing fields.
        size_t n_hash = str_line.find('#');
        if (n_hash != std::string::npos) {
            str_line.erase(n_hash);
        }
        // Extraction splits on runs of white space, so columns can be lined up with spaces or
        // tabs, and a trailing carriage return does no harm.
        std::istringstream fields(str_line);
        route_list_row_t st_row;
        std::string str_code, str_extra;
        // No first field means the line held nothing but white space once its comment was cut.
        // That is normal input, so no failure is added.
        if (!(fields >> st_row.str_method)) {
            continue;  // blank line
        }
        // Exactly four fields pass. The first half needs the three remaining fields, and the
        // second half tries to read a fifth, which has to fail. "GET /a 0x1" stops in the first
        // half; "GET /a 0x1 post_test extra" is rejected by the second.
        if (!(fields >> st_row.str_uri >> str_code >> st_row.str_handler) || (fields >> str_extra)) {
            ADD_FAILURE() << "route_table.txt:" << n_line << ": expected method, URI, code, handler";
            // Skipping keeps half-filled data out of the result, but it also moves each later row
            // of that method up by one, so the row count check fails together with this message.
            continue;
        }
        // The comparison is exact, so "get" is refused. The tests ask for these four methods, so a
        // row with another one would go unchecked without this failure.
        if (st_row.str_method != "GET" && st_row.str_method != "POST" && st_row.str_method != "PUT" &&
            st_row.str_method != "DELETE") {
            ADD_FAILURE() << "route_table.txt:" << n_line << ": unknown method " << st_row.str_method;
            continue;
        }
        // Base 16 lets stoul accept the code with or without a 0x prefix: "0x00050106" and "50106"
        // give the same number. A code of 0xFFFFFFFF still fits the 32-bit field. Text without
        // leading hex digits makes stoul throw std::invalid_argument, which ends the load instead
        // of skipping the row.
        st_row.n_tag = static_cast<uint32_t>(std::stoul(str_code, nullptr, 16));
        st_row.n_line = n_line;
        rows.push_back(st_row);
    }
    return rows;
}

// Copies the rows whose method equals the argument, keeping their relative order. That order gives
// the index: if the file lists GET, POST, GET, the second GET row gets index 1, its expected
// position in the GET table. A method without rows gives an empty vector.
std::vector<route_list_row_t> route_list_rows(const std::vector<route_list_row_t> &rows,
                                              const std::string &method) {
    std::vector<route_list_row_t> out;
    for (const route_list_row_t &st_row : rows) {
        if (st_row.str_method == method) {
            // Whole rows are copied, so the result stays valid after the vector passed in is gone.
            // MatchesRouteList relies on this when it passes the temporary returned by
            // load_route_list.
            out.push_back(st_row);
        }
    }
    return out;
}

// The map is built on the first call and lives until the program ends, so callers may hold the
// returned reference. The compiler checks the function on the right of each entry but not the text
// on the left, so the two have to be kept alike by hand. A name used in route_table.txt needs an
// entry, or MatchesRouteList stops at that row. With a repeated key std::map silently keeps the
// first entry. The value type is a plain function pointer, so class handlers have to be static
// members.
const std::map<std::string, event_func_t> &route_handler_names() {
    // clang-format off
    static const std::map<std::string, event_func_t> s_names = {
        {"post_test", &post_test},
        {"Cloud::could_login", &Cloud::could_login},
        {"Cloud::get_could_login_info", &Cloud::get_could_login_info},
        {"Device::backup_conf_file_sync", &Device::backup_conf_file_sync},
        {"Device::backup_master_mode_handshake", &Device::backup_master_mode_handshake},
        {"Device::backup_sync_monitor_data", &Device::backup_sync_monitor_data},
        {"Device::backup_sync_threshold_list_data", &Device::backup_sync_threshold_list_data},
        {"Device::cloud_get_vi_cache_file", &Device::cloud_get_vi_cache_file},
        {"Device::compress_log", &Device::compress_log},
        {"Device::device_login", &Device::device_login},
        {"Device::device_master_mode_recover", &Device::device_master_mode_recover},
        {"Device::device_mode_sync_heartbeat_process", &Device::device_mode_sync_heartbeat_process},
        {"Device::get_custom", &Device::get_custom},
        {"Device::get_device_clock", &Device::get_device_clock},
        {"Device::get_device_clock_mode", &Device::get_device_clock_mode},
        {"Device::get_device_detail", &Device::get_device_detail},
        {"Device::get_device_ethernet", &Device::get_device_ethernet},
        {"Device::get_device_log", &Device::get_device_log},
        {"Device::get_device_mode", &Device::get_device_mode},
        {"Device::get_device_selfcheck", &Device::get_device_selfcheck},
        {"Device::get_device_selfcheck_rate", &Device::get_device_selfcheck_rate},
        {"Device::get_device_subcards", &Device::get_device_subcards},
        {"Device::get_device_timezone", &Device::get_device_timezone},
        {"Device::get_device_version", &Device::get_device_version},
        {"Device::get_file_rate", &Device::get_file_rate},
        {"Device::get_log_rate", &Device::get_log_rate},
        {"Device::get_logo", &Device::get_logo},
        {"Device::get_monitor_info", &Device::get_monitor_info},
        {"Device::get_monitor_state_info", &Device::get_monitor_state_info},
        {"Device::get_monitor_status", &Device::get_monitor_status},
        {"Device::get_net_link", &Device::get_net_link},
        {"Device::get_node_list", &Device::get_node_list},
        {"Device::get_order_device_bind_info", &Device::get_order_device_bind_info},
        {"Device::get_order_device_file_version", &Device::get_order_device_file_version},
        {"Device::get_order_device_init_data", &Device::get_order_device_init_data},
        {"Device::get_order_device_state", &Device::get_order_device_state},
        {"Device::get_threshold_key", &Device::get_threshold_key},
        {"Device::get_tmp_file_rate", &Device::get_tmp_file_rate},
        {"Device::get_trigger_button_list_key", &Device::get_trigger_button_list_key},
        {"Device::get_trigger_list_info", &Device::get_trigger_list_info},
        {"Device::get_trigger_list_key", &Device::get_trigger_list_key},
        {"Device::get_upgd_rate", &Device::get_upgd_rate},
        {"Device::get_vi_cache_info", &Device::get_vi_cache_info},
        {"Device::get_vi_cache_info_new", &Device::get_vi_cache_info_new},
        {"Device::get_virtual_device_inquiry_data", &Device::get_virtual_device_inquiry_data},
        {"Device::get_virtual_list_info", &Device::get_virtual_list_info},
        {"Device::ir_ac_device_data_send", &Device::ir_ac_device_data_send},
        {"Device::ir_ac_result_data_match_process", &Device::ir_ac_result_data_match_process},
        {"Device::ir_ic_device_data_get", &Device::ir_ic_device_data_get},
        {"Device::ir_intelligent_data_send", &Device::ir_intelligent_data_send},
        {"Device::ir_intelligent_match", &Device::ir_intelligent_match},
        {"Device::ir_result_data_match_process", &Device::ir_result_data_match_process},
        {"Device::net_pack_data_send", &Device::net_pack_data_send},
        {"Device::order_device_bind", &Device::order_device_bind},
        {"Device::order_device_send", &Device::order_device_send},
        {"Device::order_device_threshold_switch", &Device::order_device_threshold_switch},
        {"Device::order_device_threshold_value_set", &Device::order_device_threshold_value_set},
        {"Device::order_device_unbind", &Device::order_device_unbind},
        {"Device::order_monitor_data_cache", &Device::order_monitor_data_cache},
        {"Device::restore_factory", &Device::restore_factory},
        {"Device::set_custom", &Device::set_custom},
        {"Device::set_device_clock", &Device::set_device_clock},
        {"Device::set_device_clock_mode", &Device::set_device_clock_mode},
        {"Device::set_device_ethernet", &Device::set_device_ethernet},
        {"Device::set_device_master_backup_mode", &Device::set_device_master_backup_mode},
        {"Device::set_device_name", &Device::set_device_name},
        {"Device::set_device_selfcheck", &Device::set_device_selfcheck},
        {"Device::set_device_timezone", &Device::set_device_timezone},
        {"Device::set_file_in", &Device::set_file_in},
        {"Device::set_file_out", &Device::set_file_out},
        {"Device::set_logo", &Device::set_logo},
        {"Device::set_threshold_clear", &Device::set_threshold_clear},
        {"Device::set_tmp_file_in", &Device::set_tmp_file_in},
        {"Device::set_tmp_file_out", &Device::set_tmp_file_out},
        {"Device::set_trigger_button_list_clear", &Device::set_trigger_button_list_clear},
        {"Device::set_trigger_button_process", &Device::set_trigger_button_process},
        {"Device::set_trigger_list_clear", &Device::set_trigger_list_clear},
        {"Device::trigger_button_list_create", &Device::trigger_button_list_create},
        {"Device::trigger_list_create", &Device::trigger_list_create},
        {"Device::trigger_list_switch", &Device::trigger_list_switch},
        {"Device::upgrade", &Device::upgrade},
        {"Device::vi_cache_file_info_save", &Device::vi_cache_file_info_save},
        {"Device::vi_cache_info_save", &Device::vi_cache_info_save},
        {"Device::virtual_device_clear", &Device::virtual_device_clear},
        {"Device::virtual_device_create", &Device::virtual_device_create},
        {"Device::virtual_device_send", &Device::virtual_device_send},
        {"Interface::get_audio_intf_list", &Interface::get_audio_intf_list},
        {"Interface::get_audio_intf_state", &Interface::get_audio_intf_state},
        {"Interface::get_can_comm_state", &Interface::get_can_comm_state},
        {"Interface::get_can_list", &Interface::get_can_list},
        {"Interface::get_can_read", &Interface::get_can_read},
        {"Interface::get_com_list", &Interface::get_com_list},
        {"Interface::get_com_read", &Interface::get_com_read},
        {"Interface::get_com_state", &Interface::get_com_state},
        {"Interface::get_edid_file", &Interface::get_edid_file},
        {"Interface::get_edid_state", &Interface::get_edid_state},
        {"Interface::get_io_list", &Interface::get_io_list},
        {"Interface::get_io_sate", &Interface::get_io_sate},
        {"Interface::get_ir_file_list", &Interface::get_ir_file_list},
        {"Interface::get_ir_learn_state", &Interface::get_ir_learn_state},
        {"Interface::get_ir_list", &Interface::get_ir_list},
        {"Interface::get_ir_state", &Interface::get_ir_state},
        {"Interface::get_matrix_list", &Interface::get_matrix_list},
        {"Interface::get_matrix_plan_list", &Interface::get_matrix_plan_list},
        {"Interface::get_relay_list", &Interface::get_relay_list},
        {"Interface::get_relay_sate", &Interface::get_relay_sate},
        {"Interface::get_video_actual_intf_list", &Interface::get_video_actual_intf_list},
        {"Interface::get_video_intf_detail_list", &Interface::get_video_intf_detail_list},
        {"Interface::get_video_intf_list", &Interface::get_video_intf_list},
        {"Interface::post_ir_file_add", &Interface::post_ir_file_add},
        {"Interface::post_ir_file_delete", &Interface::post_ir_file_delete},
        {"Interface::post_ir_file_editor", &Interface::post_ir_file_editor},
        {"Interface::post_ir_learn", &Interface::post_ir_learn},
        {"Interface::post_matrix_add", &Interface::post_matrix_add},
        {"Interface::post_matrix_delete", &Interface::post_matrix_delete},
        {"Interface::post_matrix_editor", &Interface::post_matrix_editor},
        {"Interface::post_matrix_plan_add", &Interface::post_matrix_plan_add},
        {"Interface::post_matrix_plan_delete", &Interface::post_matrix_plan_delete},
        {"Interface::post_matrix_plan_editor", &Interface::post_matrix_plan_editor},
        {"Interface::post_matrix_plan_excu", &Interface::post_matrix_plan_excu},
        {"Interface::post_thumbtiming_check", &Interface::post_thumbtiming_check},
        {"Interface::post_thumbtiming_convert_timing", &Interface::post_thumbtiming_convert_timing},
        {"Interface::post_timing_check", &Interface::post_timing_check},
        {"Interface::put_can_config", &Interface::put_can_config},
        {"Interface::put_can_send", &Interface::put_can_send},
        {"Interface::put_com_config", &Interface::put_com_config},
        {"Interface::put_com_send", &Interface::put_com_send},
        {"Interface::put_detail_timing", &Interface::put_detail_timing},
        {"Interface::put_edid_file", &Interface::put_edid_file},
        {"Interface::put_edid_state", &Interface::put_edid_state},
        {"Interface::put_io_config", &Interface::put_io_config},
        {"Interface::put_io_ctrl", &Interface::put_io_ctrl},
        {"Interface::put_ir_ctrl_id", &Interface::put_ir_ctrl_id},
        {"Interface::put_ir_ctrl_obj", &Interface::put_ir_ctrl_obj},
        {"Interface::put_relay_ctrl", &Interface::put_relay_ctrl},
        {"Interface::put_thumb_timing", &Interface::put_thumb_timing},
        {"Interface::set_ir_file_in", &Interface::set_ir_file_in},
        {"Interface::set_ir_file_out", &Interface::set_ir_file_out},
        {"Trigger::create_event", &Trigger::create_event},
        {"Trigger::create_timeline", &Trigger::create_timeline},
        {"Trigger::create_trigger", &Trigger::create_trigger},
        {"Trigger::delete_event", &Trigger::delete_event},
        {"Trigger::delete_trigger", &Trigger::delete_trigger},
        {"Trigger::edit_timeline", &Trigger::edit_timeline},
        {"Trigger::get_event_list", &Trigger::get_event_list},
        {"Trigger::get_timeline_info", &Trigger::get_timeline_info},
        {"Trigger::get_timeline_state", &Trigger::get_timeline_state},
        {"Trigger::get_trigger_list", &Trigger::get_trigger_list},
        {"Trigger::set_event", &Trigger::set_event},
        {"Trigger::set_trigger", &Trigger::set_trigger},
        {"Trigger::timeline_control", &Trigger::timeline_control},
        {"Trigger::timeline_delete", &Trigger::timeline_delete},
    };
    // clang-format on
    return s_names;
}
