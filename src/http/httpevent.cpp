/*
 * Maps HTTP requests to handlers through constant route tables, one per method, and translates
 * between URIs, numeric tags and table rows. A request's body passes a UTF-8 check, then the
 * handler of its row appends the answer to the caller's string. Before that, a caller can look up
 * the row and ask whether the request may wait, whether it takes a turn and which answer type it
 * has. Lookups by tag also cover a separate table of cloud operations, which has no URIs. The
 * tables are never written, so lookups share no changing state; each walk relies on the end row
 * that closes its table.
 */
#include "httpevent.h"

#include <cstring>
#include <iterator>

#include "cloud.h"
#include "device.h"
#include "json_answer.h"
#include "interface.h"
#include "mio_json.h"
#include "public.h"
#include "trigger.h"

// Appended by event_dispatch when no row of the method's table matches the URI; the dispatch still
// returns 0, so this text is how a caller learns of the miss.
const char *const g_event_not_found_answer = "{\"code\":-3}";

namespace {

// A member that asks for a wait: the number 1 or true, as the routes read "sync".
bool is_one(const mio_json *p_item) {
    // A missing member arrives as null and counts as no wait, so callers can pass a lookup result
    // straight in. The string "1" does not count, since only a number or a JSON true is accepted.
    return p_item != nullptr && ((cJSON_IsNumber(p_item) && p_item->valueint == 1) || cJSON_IsTrue(p_item));
}

// Whether an item of the array body fits: the items are walked once by their
// links. A body of more items than a route takes is refused by its route
// without waiting, so its items are not looked at.
bool any_item(const mio_json *p_body, bool (*fits)(const mio_json *p_item)) {
    // A body that is not an array, a single object for instance, gives false without its members
    // being read.
    if (!cJSON_IsArray(p_body))
        return false;
    int32_t n_seen = 0;
    bool b_any = false;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        // The count goes up before the test: an array of exactly REQUEST_ITEMS_MAX items is still
        // judged, while one item more gives false even if an earlier item fitted.
        if (++n_seen > REQUEST_ITEMS_MAX)
            return false;
        // Once one item fits, the others are no longer tested, but the walk goes on because the
        // length limit above must still be checked. Returning true here at once would skip that
        // check.
        b_any = b_any || fits(p_item);
    }
    return b_any;
}

// Judges one array item; any_item applies it to each in turn.
bool item_synchronous(const mio_json *p_item) { return is_one(mio_json_getobjectitem(p_item, "sync")); }

// For routes whose body is a list: [{"sync":0},{"sync":1}] gives true because of the second item,
// while {"sync":1} without the array gives false.
bool any_item_synchronous(const mio_json *p_body) { return any_item(p_body, item_synchronous); }

// For routes whose body is one object: {"sync":1} gives true. It reads the member from the body
// itself, so it does not suit a list of items.
bool request_synchronous(const mio_json *p_body) { return is_one(mio_json_getobjectitem(p_body, "sync")); }

// netType 3: an HTTP request run with curl.
bool item_http(const mio_json *p_item) {
    const mio_json *p_type = mio_json_getobjectitem(p_item, "netType");
    // The type must be a JSON number: "netType":3 fits, "netType":"3" does not.
    return p_type != nullptr && cJSON_IsNumber(p_type) && p_type->valueint == 3;
}

// One curl item is enough to make the whole list count as one that may wait.
bool any_item_http(const mio_json *p_body) { return any_item(p_body, item_http); }

// An unbind waits its settle second whatever its body holds.
bool always_waits(const mio_json *p_body) {
    (void)p_body;
    return true;
}

}  // namespace

// Closes a route table with two marks, because the walks differ: those by URI stop at the first
// URI byte, those by tag stop at EVENT_END_TAG. Both must stay set. A row that carried
// EVENT_END_TAG higher up would hide the rows below it from lookups by tag.
#define EVENT_TABLE_END \
    { {static_cast<int8_t>(EVENT_END_URI_BYTE)}, EVENT_END_TAG, nullptr }

// clang-format off
const event_t g_get_func_table[GET_FUNC_TABLE_ROUTES + 1] = {
    {"/olvan/v1/node/list",                             0x00050101, &Device::get_node_list},
    {"/olvan/v1/node/detail",                           0x00050100, &Device::get_device_detail},
    {"/olvan/v1/node/subcards",                         0x0005010A, &Device::get_device_subcards},
    {"/olvan/v1/node/firmware/version",                 0x00050402, &Device::get_device_version},
    {"/olvan/v1/node/ethernet",                         0x00050231, &Device::get_device_ethernet},
    {"/olvan/v1/project-file/process",                  0x000C0100, &Device::get_file_rate},
    {"/olvan/v1/system/auxiliary/tempfile/process",     0x00040830, &Device::get_tmp_file_rate},
    {"/olvan/v1/node/time-mode",                        0x00050108, &Device::get_device_clock_mode},
    {"/olvan/v1/node/state-info",                       0x00050107, &Device::get_monitor_state_info},
    {"/olvan/v1/node/monitor-status",                   0xFFFFFFFF, &Device::get_monitor_status},
    {"/olvan/v1/node/monitor-info",                     0x00050412, &Device::get_monitor_info},
    {"/olvan/v1/node/clock",                            0x00050106, &Device::get_device_clock},
    {"/olvan/v1/node/selfcheck",                        0x0005040A, &Device::get_device_selfcheck},
    {"/olvan/v1/node/selfcheck-progress",               0x00050411, &Device::get_device_selfcheck_rate},
    {"/olvan/v1/interface/com-list",                    0x00063100, &Interface::get_com_list},
    {"/olvan/v1/interface/io-list",                     0x00063200, &Interface::get_io_list},
    {"/olvan/v1/interface/can-list",                    0x00063500, &Interface::get_can_list},
    {"/olvan/v1/interface/list-detail",                 0x00061100, &Interface::get_video_intf_detail_list},
    {"/olvan/v1/interface/list-thumb",                  0x00061101, &Interface::get_video_intf_list},
    {"/olvan/v1/interface/actual/all",                  0x00061115, &Interface::get_video_actual_intf_list},
    {"/olvan/v1/interface/audio-list",                  0x00063700, &Interface::get_audio_intf_list},
    {"/olvan/v1/interface/audio-state",                 0x00063701, &Interface::get_audio_intf_state},
    {"/olvan/v1/interface/edid-file",                   0x00061105, &Interface::get_edid_file, 0, nullptr, interface_edid_answer_type},
    {"/olvan/v1/interface/edid-state",                  0x00061209, &Interface::get_edid_state},
    {"/olvan/v1/interface/relay-list",                  0x00063300, &Interface::get_relay_list},
    {"/olvan/v1/interface/ir-list",                     0x00063410, &Interface::get_ir_list},
    {"/olvan/v1/interface/irfile-list",                 0x00063420, &Interface::get_ir_file_list},
    {"/olvan/v1/interface/matrix-list",                 0x00063610, &Interface::get_matrix_list},
    {"/olvan/v1/node/upgrade/progress",                 0x00050303, &Device::get_upgd_rate},
    {"/olvan/v1/system/customization",                  0xFFFFFFFF, &post_test},
    {"/olvan/v1/centralctrl/trigger-list",              0x000F0100, &Trigger::get_trigger_list},
    {"/olvan/v1/centralctrl/event-list",                0x000F0200, &Trigger::get_event_list},
    {"/olvan/v1/interface/matrixplan-list",             0x00063620, &Interface::get_matrix_plan_list},
    {"/olvan/v1/interface/com-state",                   0x00063104, &Interface::get_com_state},
    {"/olvan/v1/interface/com-read",                    0x00063103, &Interface::get_com_read},
    {"/olvan/v1/interface/io-state",                    0x00063203, &Interface::get_io_sate},
    {"/olvan/v1/interface/relay-state",                 0x00063302, &Interface::get_relay_sate},
    {"/olvan/v1/interface/irsend-state",                0x00063415, &Interface::get_ir_state},
    {"/olvan/v1/interface/irlearn-state",               0x00063412, &Interface::get_ir_learn_state},
    {"/olvan/v1/interface/can-state",                   0x00063504, &Interface::get_can_comm_state},
    {"/olvan/v1/interface/can-read",                    0x00063503, &Interface::get_can_read},
    {"/olvan/v1/node/exportlog",                        0xFFFFFFFF, &Device::get_device_log, EVENT_FILE_ANSWER},
    {"/olvan/v1/node/compresslog/progress",             0x0005040E, &Device::get_log_rate},
    {"/olvan/v1/custom",                                0xFFFFFFFF, &Device::get_custom},
    {"/olvan/v1/node/clock/timezone",                   0x00050111, &Device::get_device_timezone},
    {"/olvan/v1/custom/export_logo",                    0x000E0104, &Device::get_logo},
    {"/olvan/v1/node/networkport-link",                 0x00050232, &Device::get_net_link},
    {"/olvan/v1/centralctrl/timeline",                  0x000F0400, &Trigger::get_timeline_info},
    {"/olvan/v1/centralctrl/timeline_state",            0x000F0405, &Trigger::get_timeline_state},
    {"/olvan/v1/centralctrl/login_state",               0xFFFFFFFF, &Cloud::get_could_login_info},
    {"/olvan/v1/centralctrl/vi_cache",                  0x000F0501, &Device::get_vi_cache_info},
    {"/olvan/v1/node/vi_cache_export",                  0x000F0503, &Device::get_vi_cache_info_new, EVENT_FILE_ANSWER},
    {"/olvan/v1/centralctrl/cloud_vi_cache_info",       0x000F0504, &Device::cloud_get_vi_cache_file},
    {"/olvan/v1/centralctrl/topological_list",          0x000F0601, &Device::get_order_device_bind_info},
    {"/olvan/v1/centralctrl/get_topological_state",     0x000F0605, &Device::get_order_device_state},
    {"/olvan/v1/centralctrl/get_topological",           0x000F0606, &Device::get_order_device_init_data},
    {"/olvan/v1/centralctrl/topological_file_versions", 0x000F0608, &Device::get_order_device_file_version},
    {"/olvan/v1/centralctrl/virtual_device_result",     0x000F060F, &Device::get_virtual_device_inquiry_data},
    {"/olvan/v1/centralctrl/get_virtual_device_list",   0x000F060D, &Device::get_virtual_list_info},
    {"/olvan/v1/centralctrl/threshold_key",             0x000F0702, &Device::get_threshold_key},
    {"/olvan/v1/centralctrl/trigger_list_key",          0x000F0901, &Device::get_trigger_list_key},
    {"/olvan/v1/centralctrl/trigger_list_info",         0x000F0906, &Device::get_trigger_list_info},
    {"/olvan/v1/centralctrl/trigger_list_button_key",   0x000F090A, &Device::get_trigger_button_list_key},
    {"/olvan/v1/centralctrl/device_mode_get",           0x000FF001, &Device::get_device_mode},
    {"/olvan/v1/centralctrl/ir_ac_state",               0x000F0804, &Device::ir_ic_device_data_get},
    EVENT_TABLE_END,
};

// Columns are URI, tag, handler, then optional flags, wait test and answer type. The array size
// comes from POST_FUNC_TABLE_ROUTES plus the end row, so a new route needs that constant raised
// too, or the initialisers no longer fit and the build fails. Handlers get only body and answer
// string, not the URI, so a handler shared by several routes cannot tell them apart.
const event_t g_post_func_table[POST_FUNC_TABLE_ROUTES + 1] = {
    {"/olvan/v1/project-file/import",                    0x000C0101, &Device::set_file_in, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/project-file/export",                    0x000C0102, &Device::set_file_out},
    {"/olvan/v1/interface/irfile-import",                0x00063424, &Interface::set_ir_file_in, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/interface/irfile-export",                0x00063424, &Interface::set_ir_file_out},
    {"/olvan/v1/system/auxiliary/tempfile/import",       0x00040831, &Device::set_tmp_file_in, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/system/auxiliary/tempfile/export",       0x00040832, &Device::set_tmp_file_out},
    {"/olvan/v1/node/selfcheck",                         0x00050409, &Device::set_device_selfcheck},
    {"/olvan/v1/interface/ir-learn",                     0x00063411, &Interface::post_ir_learn, EVENT_SHIELD_PASS | EVENT_NEVER_MIRRORED},
    {"/olvan/v1/interface/irfile-create",                0x00063421, &Interface::post_ir_file_add},
    {"/olvan/v1/interface/matrix-create",                0x00063611, &Interface::post_matrix_add},
    {"/olvan/v1/node/upgrade/upload",                    0x00060301, &Device::upgrade, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/system/custom/info",                     0xFFFFFFFF, &post_test},
    {"/olvan/v1/system/setting/logo",                    0xFFFFFFFF, &post_test},
    {"/olvan/v1/centralctrl/trigger-create",             0x000F0101, &Trigger::create_trigger, EVENT_SHIELD_PASS},
    {"/olvan/v1/centralctrl/event-create",               0x000F0201, &Trigger::create_event, EVENT_SHIELD_PASS},
    {"/olvan/v1/interface/matrixplan-create",            0x00063621, &Interface::post_matrix_plan_add},
    {"/olvan/v1/interface/matrixplan-excu",              0x00063624, &Interface::post_matrix_plan_excu},
    {"/olvan/v1/system/auth/login",                      0x00040211, &Device::device_login, EVENT_SHIELD_PASS | EVENT_NEVER_MIRRORED | EVENT_CREDENTIALS | EVENT_STARTUP_PASS | EVENT_NO_TOKEN},
    {"/olvan/v1/system/setting/logo",                    0xFFFFFFFF, &post_test},
    {"/olvan/v1/custom/info",                            0x000E0101, &Device::set_custom},
    {"/olvan/v1/custom/logo",                            0x000E0102, &Device::set_logo, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/centralctrl/login_cloud",                0xFFFFFFFF, &Cloud::could_login, EVENT_NEVER_MIRRORED | EVENT_CREDENTIALS},
    {"/olvan/v1/interface/thumbtiming-check",            0x00061301, &Interface::post_thumbtiming_check},
    {"/olvan/v1/interface/timing-check",                 0x00061302, &Interface::post_timing_check},
    {"/olvan/v1/interface/thumbtiming-2-timing",         0x00061303, &Interface::post_thumbtiming_convert_timing},
    {"/olvan/v1/centralctrl/timeline_create",            0x000F0401, &Trigger::create_timeline, EVENT_SHIELD_PASS},
    {"/olvan/v1/centralctrl/timeline_ctl",               0x000F0404, &Trigger::timeline_control},
    {"/olvan/v1/centralctrl/vi_cache",                   0x000F0501, &Device::vi_cache_info_save},
    {"/olvan/v1/centralctrl/vi_cache_info",              0x000F0502, &Device::vi_cache_file_info_save},
    {"/olvan/v1/centralctrl/add_topological",            0x000F0602, &Device::order_device_bind, EVENT_TAKES_TURN},
    {"/olvan/v1/centralctrl/ctl_topological",            0x000F0604, &Device::order_device_send, EVENT_NEVER_MIRRORED, any_item_synchronous},
    {"/olvan/v1/centralctrl/topological_monitor",        0x000F0609, &Device::order_monitor_data_cache},
    {"/olvan/v1/centralctrl/create_virtual_device",      0x000F060A, &Device::virtual_device_create},
    {"/olvan/v1/centralctrl/threshold_create",           0x000F0700, &Device::order_device_threshold_value_set},
    {"/olvan/v1/centralctrl/threshold_switch",           0x000F0701, &Device::order_device_threshold_switch},
    {"/olvan/v1/centralctrl/ir_intelligent_match_start", 0x000F0800, &Device::ir_intelligent_match},
    {"/olvan/v1/centralctrl/ir_intelligent_match_send",  0x000F0801, &Device::ir_intelligent_data_send},
    {"/olvan/v1/centralctrl/ir_result_match",            0x000F0802, &Device::ir_result_data_match_process},
    {"/olvan/v1/centralctrl/ir_ac_result_match",         0x000F0803, &Device::ir_ac_result_data_match_process},
    {"/olvan/v1/centralctrl/ir_ac_send",                 0x000F0805, &Device::ir_ac_device_data_send},
    {"/olvan/v1/centralctrl/trigger_list_create",        0x000F0900, &Device::trigger_list_create},
    {"/olvan/v1/centralctrl/trigger_list_switch",        0x000F0902, &Device::trigger_list_switch},
    {"/olvan/v1/centralctrl/trigger_list_create_key",    0x000F0907, &Device::trigger_button_list_create},
    {"/olvan/v1/centralctrl/button_trigger",             0x000F0908, &Device::set_trigger_button_process},
    {"/olvan/v1/centralctrl/device_mode_set",            0x000FF000, &Device::set_device_master_backup_mode, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/centralctrl/master_mode_switch",         0x000FF002, &Device::backup_master_mode_handshake, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/centralctrl/device_data_file_sync",      0x000FFF02, &Device::backup_conf_file_sync},
    {"/olvan/v1/node/clock_sync",                        0x000FFF04, &Device::set_device_clock},
    {"/olvan/v1/centralctrl/device_heartbeat",           0x000FFF05, &Device::device_mode_sync_heartbeat_process},
    {"/olvan/v1/centralctrl/device_master_recover",      0x000FFF06, &Device::device_master_mode_recover},
    {"/olvan/v1/centralctrl/sync_order_monitor_data",    0x000FFF07, &Device::backup_sync_monitor_data},
    {"/olvan/v1/centralctrl/sync_order_threshold_data",  0x000FFF08, &Device::backup_sync_threshold_list_data},
    EVENT_TABLE_END,
};

// Serves both put_event and do_put_order. Rows with a wait test but no flags spell out the 0,
// since the test is the field after the flags. The two wait tests here differ in body shape:
// net-send is judged item by item, virtual_device_ctl by its top-level "sync".
const event_t g_put_func_table[PUT_FUNC_TABLE_ROUTES + 1] = {
    {"/olvan/v1/node/ethernet",                  0x00050231, &Device::set_device_ethernet, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/system/restore-factory",         0x00040105, &Device::restore_factory},
    {"/olvan/v1/node/clock",                     0x00050106, &Device::set_device_clock},
    {"/olvan/v1/node/time-mode",                 0x00050108, &Device::set_device_clock_mode},
    {"/olvan/v1/interface/preset-thumb-timing",  0x00061103, &Interface::put_thumb_timing},
    {"/olvan/v1/interface/preset-timing",        0x00061104, &Interface::put_detail_timing},
    {"/olvan/v1/interface/edid-file",            0x00061105, &Interface::put_edid_file, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/interface/edid-state",           0x00061209, &Interface::put_edid_state},
    {"/olvan/v1/interface/irfile-edit",          0x00063422, &Interface::post_ir_file_editor},
    {"/olvan/v1/interface/matrix-edit",          0x00063612, &Interface::post_matrix_editor},
    {"/olvan/v1/node/upgrade/config",            0x00050302, &post_test},
    {"/olvan/v1/centralctrl/trigger-edit",       0x000F0102, &Trigger::set_trigger},
    {"/olvan/v1/centralctrl/event-edit",         0x000F0202, &Trigger::set_event},
    {"/olvan/v1/interface/matrixplan-edit",      0x00063622, &Interface::post_matrix_plan_editor},
    {"/olvan/v1/node/general",                   0x00050102, &Device::set_device_name, EVENT_NEVER_MIRRORED},
    {"/olvan/v1/interface/com-config",           0x00063101, &Interface::put_com_config},
    {"/olvan/v1/interface/io-config",            0x00063201, &Interface::put_io_config},
    {"/olvan/v1/interface/can-config",           0x00063501, &Interface::put_can_config},
    {"/olvan/v1/interface/com-send",             0x00063102, &Interface::put_com_send},
    {"/olvan/v1/interface/io-ctrl",              0x00063202, &Interface::put_io_ctrl},
    {"/olvan/v1/interface/relay-ctrl",           0x00063301, &Interface::put_relay_ctrl},
    {"/olvan/v1/interface/irsend-obj",           0x00063413, &Interface::put_ir_ctrl_obj},
    {"/olvan/v1/interface/irsend-id",            0x00063414, &Interface::put_ir_ctrl_id},
    {"/olvan/v1/interface/can-send",             0x00063502, &Interface::put_can_send},
    {"/olvan/v1/node/compresslog",               0x0005040D, &Device::compress_log},
    {"/olvan/v1/node/clock/timezone",            0x00050111, &Device::set_device_timezone},
    {"/olvan/v1/centralctrl/timeline_edit",      0x000F0402, &Trigger::edit_timeline},
    {"/olvan/v1/centralctrl/net-send",           0x00063801, &Device::net_pack_data_send, 0, any_item_http},
    {"/olvan/v1/centralctrl/virtual_device_ctl", 0x000F060B, &Device::virtual_device_send, 0, request_synchronous},
    EVENT_TABLE_END,
};

// del_topological carries EVENT_TAKES_TURN like add_topological in the POST table, so
// route_takes_turn answers true for both the bind and the unbind.
const event_t g_delete_func_table[DELETE_FUNC_TABLE_ROUTES + 1] = {
    {"/olvan/v1/interface/irfile-delete",           0x00063423, &Interface::post_ir_file_delete},
    {"/olvan/v1/interface/matrix-delete",           0x00063613, &Interface::post_matrix_delete},
    {"/olvan/v1/interface/matrixplan-delete",       0x00063623, &Interface::post_matrix_plan_delete},
    {"/olvan/v1/centralctrl/trigger-delete",        0x000F0103, &Trigger::delete_trigger},
    {"/olvan/v1/centralctrl/event-delete",          0x000F0203, &Trigger::delete_event},
    {"/olvan/v1/centralctrl/timeline_del",          0x000F0403, &Trigger::timeline_delete},
    {"/olvan/v1/centralctrl/del_topological",       0x000F0603, &Device::order_device_unbind, EVENT_TAKES_TURN, always_waits},
    {"/olvan/v1/centralctrl/del_virtual_device",    0x000F060C, &Device::virtual_device_clear},
    {"/olvan/v1/centralctrl/clear_threshold_value", 0x000F0703, &Device::set_threshold_clear},
    {"/olvan/v1/centralctrl/clear_trigger_list",    0x000F0903, &Device::set_trigger_list_clear},
    {"/olvan/v1/centralctrl/delete_button_trigger", 0x000F0909, &Device::set_trigger_button_list_clear},
    EVENT_TABLE_END,
};
// Rows here are keyed by tag alone and have their own type, so this table is not listed in
// g_route_tables and is searched by cloud_row_of_tag. The row tagged EN_CLOUD_TAG_UNKNOE ends it
// and has to stay last.
const socket_tbl_t g_cloud_func_table[CLOUD_FUNC_TABLE_ROWS + 1] = {
    {EN_CLOUD_TAG_DEVICE_REGISTER, &Cloud::deivce_cloud_register},
    {EN_CLOUD_TAG_REMOVE_BIND,     &Cloud::deivce_cloud_remove_bind},
    {EN_CLOUD_TAG_REPORT_MD5,      &Cloud::deivce_cloud_report_md5},
    {EN_CLOUD_TAG_READ_FILE_MD5,   &Cloud::deivce_cloud_read_file_md5},
    {EN_CLOUD_TAG_UPLOAD_FILE,     &Cloud::deivce_cloud_upload_file},
    {EN_CLOUD_TAG_FILE_SEND_END,   &Cloud::deivce_cloud_file_send_end},
    {EN_CLOUD_TAG_VI_FILE_UPDATA,  &Cloud::deivce_cloud_updata_vi_file},
    {EN_CLOUD_TAG_UNKNOE,          nullptr},
};
// clang-format on

namespace {

// Lets one loop walk tables of different lengths, which a plain row pointer would not allow
// because the array size is lost.
typedef struct event_table_stru_t {
    const event_t *p_rows;
    size_t n_rows;  // including the end row
    // One of the EVENT_TABLE_ values; get_table_id hands it out and event_table takes it back to
    // find the rows.
    uint32_t n_type;
} event_table_t;

// Code lookups walk the route tables in this order.
const event_table_t g_route_tables[] = {
    {g_get_func_table, std::size(g_get_func_table), EVENT_TABLE_GET},
    {g_post_func_table, std::size(g_post_func_table), EVENT_TABLE_POST},
    {g_put_func_table, std::size(g_put_func_table), EVENT_TABLE_PUT},
    {g_delete_func_table, std::size(g_delete_func_table), EVENT_TABLE_DELETE},
};

bool event_row_is_end(const event_t &st_row) {
    // The byte is stored signed, so it is turned back to unsigned before the comparison; otherwise
    // a mark above 127 would read as negative and never compare equal.
    return static_cast<uint8_t>(st_row.arr_uri[0]) == EVENT_END_URI_BYTE;
}

// Whole-string, byte-for-byte equality (a URI holding a NUL never matches a prefix).
bool event_row_uri_equals(const event_t &st_row, const std::string &str_uri) {
    const char *p_uri = reinterpret_cast<const char *>(st_row.arr_uri);
    // The length is bounded by the field, so the scan cannot run past the row even if the URI
    // fills it without a NUL.
    size_t n_len = strnlen(p_uri, sizeof(st_row.arr_uri));
    // Lengths are compared first, so memcmp reads only bytes both sides have. A trailing slash or
    // a query string makes the lengths differ, so callers must pass the bare path.
    return n_len == str_uri.size() && std::memcmp(p_uri, str_uri.data(), n_len) == 0;
}

// Runs the handler of each row whose URI matches and lets it append to r_data, which must not be
// null. Whatever r_data already holds is kept. The result is 0 whether or not a row matched.
int32_t event_dispatch(const event_t *p_rows, size_t n_rows, const std::string &uri,
                       const std::string &w_data, std::string *r_data) {
    bool b_matched = false;
    // Binds a reference to either w_data or a static string, so the body is not copied and stays
    // valid for the whole loop.
    const std::string &str_body = event_request_text(w_data);
    for (size_t i = 0; i < n_rows && !event_row_is_end(p_rows[i]); i++) {
        // A row without a handler is passed over and does not count as a match, so its URI would
        // get the not-found answer.
        if (p_rows[i].func == nullptr || !event_row_uri_equals(p_rows[i], uri)) {
            continue;
        }
        b_matched = true;
        // The handler's return value is dropped; success or failure reaches the client only
        // through the text it appends. There is no break, so a later row with the same URI runs as
        // well.
        p_rows[i].func(str_body, r_data);
    }
    if (!b_matched) {
        r_data->append(g_event_not_found_answer);
    }
    return 0;
}

}  // namespace

// Returns w_data itself when it is valid UTF-8, otherwise a fixed substitute for the whole body.
// The result is a reference, so w_data must outlive its use; binding the result for a temporary
// argument would leave it dangling.
const std::string &event_request_text(const std::string &w_data) {
    // Static, because the reference handed back has to stay valid after the function returns.
    static const std::string s_not_json;
    if (mio_json_utf8_valid(w_data.data(), w_data.size()))
        return w_data;
    // Only the size is logged, so the undecodable bytes do not end up in the log. The handler
    // still runs, with the substitute as its body.
    LOG_ERROR("TRANSFER", "request of %zu bytes is not UTF-8: taken as not JSON", w_data.size());
    return s_not_json;
}

// The four entry points differ only in the table they search, so the same URI can lead to
// different handlers: "/olvan/v1/node/selfcheck" reaches get_device_selfcheck here and
// set_device_selfcheck through post_event.
int32_t get_event(const std::string &uri, const std::string &w_data, std::string *r_data) {
    return event_dispatch(g_get_func_table, std::size(g_get_func_table), uri, w_data, r_data);
}

// A URI that exists only in another method's table gets the not-found answer here; the other
// tables are not tried.
int32_t post_event(const std::string &uri, const std::string &w_data, std::string *r_data) {
    return event_dispatch(g_post_func_table, std::size(g_post_func_table), uri, w_data, r_data);
}

int32_t put_event(const std::string &uri, const std::string &w_data, std::string *r_data) {
    return event_dispatch(g_put_func_table, std::size(g_put_func_table), uri, w_data, r_data);
}

// The body goes to the handler as with the other methods, since the delete routes take the same
// two arguments.
int32_t delete_event(const std::string &uri, const std::string &w_data, std::string *r_data) {
    return event_dispatch(g_delete_func_table, std::size(g_delete_func_table), uri, w_data, r_data);
}

// Runs a PUT route from inside the program. Unlike put_event it returns the handler's own result
// and drops the answer text, and it passes w_data on as it is, without event_request_text. A
// result of -1 means no row matched or the handler itself returned -1.
int32_t do_put_order(const std::string &uri, const std::string &w_data) {
    LOG_DEBUG("DEVICE", "start");
    int32_t n_ret = -1;
    // Handlers need a string to append to; this one is discarded on return.
    std::string str_answer;
    for (size_t i = 0; i < std::size(g_put_func_table) && !event_row_is_end(g_put_func_table[i]); i++) {
        if (g_put_func_table[i].func != nullptr && event_row_uri_equals(g_put_func_table[i], uri)) {
            n_ret = g_put_func_table[i].func(w_data, &str_answer);
        }
    }
    LOG_DEBUG("DEVICE", "end:%d", n_ret);
    return n_ret;
}

// Finds the row index for a tag. The index means nothing without the table type stored in
// n_tab_type, which may be null if the caller does not need it. When no row has the tag,
// n_tab_type is left unchanged.
int32_t get_table_id(uint32_t n_tag, uint32_t *n_tab_type) {
    // The cloud table is asked first, so a tag present both there and in a route table resolves to
    // the cloud row.
    int32_t n_index = cloud_row_of_tag(n_tag);
    if (n_index >= 0) {
        if (n_tab_type != nullptr)
            *n_tab_type = EVENT_TABLE_CLOUD;
        return n_index;
    }
    for (const event_table_t &st_table : g_route_tables) {
        // The first table with the tag wins. 0x00050231 stands in both the GET and the PUT table;
        // unless a cloud row has it, the result is index 4 with EVENT_TABLE_GET, the PUT row being
        // at index 0.
        n_index = event_row_of_tag(st_table.p_rows, n_tag);
        if (n_index >= 0) {
            if (n_tab_type != nullptr)
                *n_tab_type = st_table.n_type;
            return n_index;
        }
    }
    return EVENT_ERR_NO_ROW;
}

// Finds the tag for a URI in the POST, PUT and DELETE tables, in that order.
// "/olvan/v1/node/selfcheck" gives 0x00050409 from its POST row, not the 0x0005040A of its GET
// row, and "/olvan/v1/node/list", a GET route only, gives -1.
int32_t get_table_tag(std::string str_url, uint32_t *n_tag) {
    // GET routes are never forwarded by URI, so only the write tables are searched.
    for (const event_table_t &st_table : g_route_tables) {
        if (st_table.n_type == EVENT_TABLE_GET) {
            continue;
        }
        for (size_t i = 0; i < st_table.n_rows && !event_row_is_end(st_table.p_rows[i]); i++) {
            if (event_row_uri_equals(st_table.p_rows[i], str_url)) {
                // With a null n_tag the call only tells whether a write route has this URI.
                if (n_tag != nullptr) {
                    *n_tag = st_table.p_rows[i].n_tag;
                }
                return 0;
            }
        }
    }
    // n_tag has not been written on this path, so callers must look at the result before using it.
    return -1;
}

// The reverse of get_table_tag, but with the GET table included and searched first. Cloud tags
// have no URI and are not looked up here.
int32_t get_table_url(std::string &str_url, uint32_t n_tag, uint8_t &n_type) {
    // Set before the search so that n_type has a defined value on failure too; str_url keeps its
    // old content then.
    n_type = 0;
    for (const event_table_t &st_table : g_route_tables) {
        // Stops by tag rather than by URI byte, so the first row with EVENT_END_TAG ends the
        // search of its table; the row count is a second bound.
        for (size_t i = 0; i < st_table.n_rows && st_table.p_rows[i].n_tag != EVENT_END_TAG; i++) {
            const event_t &st_row = st_table.p_rows[i];
            if (st_row.n_tag != n_tag) {
                continue;
            }
            const char *p_uri = reinterpret_cast<const char *>(st_row.arr_uri);
            str_url.assign(p_uri, strnlen(p_uri, sizeof(st_row.arr_uri)));
            // A plain GET marker, 1 or 0, and not the EVENT_TABLE_ value that get_table_id
            // reports. 0x00050231 therefore gives "/olvan/v1/node/ethernet" with 1, as the GET
            // table comes first.
            n_type = (st_table.n_type == EVENT_TABLE_GET) ? 1 : 0;
            return 0;
        }
    }
    return -1;
}

// A fixed answer for routes that do no work of their own: the body is ignored. The 0 is seen by
// do_put_order, while event_dispatch drops it.
int32_t post_test(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    r_data->append("ok");
    return 0;
}

// Returns a pointer into the constant tables, so it stays valid for the life of the program and
// must not be freed. The route_ helpers that take a row accept the null returned for an unknown
// method or path.
const event_t *route_row(const std::string &str_method, const std::string &str_path) {
    // Method names are compared exactly, so "get" is unknown. Any other method falls to
    // EVENT_TABLE_CLOUD, which no entry of g_route_tables carries, and the search ends with null.
    uint32_t n_table = str_method == "GET"      ? EVENT_TABLE_GET
                       : str_method == "POST"   ? EVENT_TABLE_POST
                       : str_method == "PUT"    ? EVENT_TABLE_PUT
                       : str_method == "DELETE" ? EVENT_TABLE_DELETE
                                                : EVENT_TABLE_CLOUD;
    for (const event_table_t &st_table : g_route_tables) {
        if (st_table.n_type != n_table)
            continue;
        for (size_t i = 0; i < st_table.n_rows && !event_row_is_end(st_table.p_rows[i]); i++) {
            // Rows without a handler are skipped just as in event_dispatch, so a row returned here
            // is one the dispatch would run.
            if (st_table.p_rows[i].func != nullptr && event_row_uri_equals(st_table.p_rows[i], str_path))
                return &st_table.p_rows[i];
        }
    }
    return nullptr;
}

// Tells before the dispatch whether handling this body may block. A body of [{"sync":1}] on
// ctl_topological gives true, while the same route with {"sync":1} gives false because its test
// expects a list.
bool route_request_may_wait(const event_t *p_row, const std::string &str_body) {
    // Most rows have no wait test and leave here, so their bodies are not parsed an extra time.
    if (p_row == nullptr || p_row->p_waits == nullptr)
        return false;
    mio_json *p_body = json_parse(reinterpret_cast<const uint8_t *>(str_body.data()), str_body.size());
    // The answer has to be taken before the tree is deleted, since the test reads its items. The
    // handler later gets the text, not this tree.
    bool b_waits = p_row->p_waits(p_body);
    mio_json_delete(p_body);
    // Comes after the delete, once the tree no longer needs its memory.
    mio_json_release_heap();
    return b_waits;
}

bool route_takes_turn(const event_t *p_row) {
    // A null row gives false, so the result of route_row can be passed in unchecked.
    return p_row != nullptr && (p_row->n_flags & EVENT_TAKES_TURN) != 0;
}

// Returns the answer's type for rows that compute it from the request, which is only the GET
// edid-file row. An empty result means the row names no type or the body is not valid UTF-8, and
// the caller has to choose one.
std::string route_answer_type(const event_t *p_row, const std::string &w_data) {
    // The null tests come first, so the body is scanned only for a row that has a type function.
    // This function needs its own UTF-8 check because it gets the raw body, not the result of
    // event_request_text.
    if (p_row == nullptr || p_row->p_answer_type == nullptr || !mio_json_utf8_valid(w_data.data(), w_data.size()))
        return std::string();
    const char *p_type = p_row->p_answer_type(w_data);
    // Both branches become a std::string, so the text is copied and a null pointer turns into an
    // empty result instead of reaching the string constructor.
    return p_type != nullptr ? p_type : std::string();
}

// Looks the URI up in the tables of all methods, so a flag on one method's row counts for the URI
// as a whole. "/olvan/v1/node/ethernet" has EVENT_NEVER_MIRRORED on its PUT row only, yet the
// answer is true for a GET of it as well.
bool route_has_flag(const std::string &str_uri, uint32_t n_flag) {
    for (const event_table_t &st_table : g_route_tables) {
        for (size_t i = 0; i < st_table.n_rows && !event_row_is_end(st_table.p_rows[i]); i++) {
            const event_t &st_row = st_table.p_rows[i];
            // Testing the flag first avoids the string comparison for unflagged rows. If n_flag
            // combines several bits, one of them is enough; with 0 nothing matches. A row with the
            // right URI but without the flag does not end the search.
            if ((st_row.n_flags & n_flag) != 0 && event_row_uri_equals(st_row, str_uri))
                return true;
        }
    }
    return false;
}

// Turns the type from get_table_id back into rows, so that the index it returned can be applied.
// EVENT_TABLE_CLOUD gives null, because those rows have another type. No length is returned, so a
// caller walking the rows must stop at the end row.
const event_t *event_table(uint32_t n_table) {
    for (const event_table_t &st_table : g_route_tables) {
        if (st_table.n_type == n_table)
            return st_table.p_rows;
    }
    return nullptr;
}

// Takes no length and relies on the end row to stop, so p_rows must be null or a table closed with
// EVENT_TABLE_END. When rows share a tag, the first one is returned.
int32_t event_row_of_tag(const event_t *p_rows, uint32_t n_tag) {
    // The end test runs before the comparison, so asking for EVENT_END_TAG itself gives -1 and not
    // the index of the end row.
    for (int32_t i = 0; p_rows != nullptr && p_rows[i].n_tag != EVENT_END_TAG; ++i) {
        if (p_rows[i].n_tag == n_tag)
            return i;
    }
    return -1;
}

// Returns an index into g_cloud_func_table, so moving rows changes the numbers:
// EN_CLOUD_TAG_REPORT_MD5 gives 2 as the third row. Asking for EN_CLOUD_TAG_UNKNOE gives -1, since
// the loop ends at that row before comparing it.
int32_t cloud_row_of_tag(uint32_t n_tag) {
    for (size_t i = 0; i < std::size(g_cloud_func_table) && g_cloud_func_table[i].tag != EN_CLOUD_TAG_UNKNOE;
         i++) {
        if (static_cast<uint32_t>(g_cloud_func_table[i].tag) == n_tag)
            return static_cast<int32_t>(i);
    }
    return -1;
}
