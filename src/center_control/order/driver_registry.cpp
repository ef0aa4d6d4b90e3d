// The driver registry: one row per device model id, grouped per driver.
// model id, send, get data, data monitor, unpack, state monitor, monitor parse
#include "media_device.h"
#include "multimedia_payer.h"
#include "audio_device.h"
#include "conference_camera.h"
#include "order_driver.h"
#include "peripherals_device.h"
#include "power_device.h"
#include "power_pscpwr_device.h"
#include "relayModule_elc8_device.h"
#include "temperature_humidity_device.h"
#include "virtual_power_ctl_device.h"

// Hooks of the drivers whose only caller is this table.
int32_t pack_send_data_func_video_matrix(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
// Video matrix models 0xF004EE to 0xF004F0 pair this hook with the send hook above; their other
// four slots are nullptr, so these two functions are all the table offers for them. The prototypes
// are repeated here by hand instead of coming from a driver header. In C++ the parameter types are
// part of a function's linkage, so a parameter changed in the driver but not here shows up as an
// unresolved symbol at link time. The return type is not covered that way on common toolchains and
// has to be kept equal by hand.
int32_t get_data_process_func_video_matrix(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Send hook shared by the five paperless models, 0xF00518 to 0xF0051C. Their rows differ in the id
// alone, so a change in this driver reaches all five at once, and behaviour for a single model
// would need its own function in that row. Like the other send hooks it takes a third argument,
// n_row, which the get-data hooks do not have; the two kinds therefore have different function
// types and cannot trade places in a row.
int32_t pack_send_data_func_paperless_system(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
// Second and last filled slot of the paperless rows. Unpack is nullptr there, as are both monitor
// slots and the monitor parse, so these models have no reply parser in the table, while the
// lighting gateway below does have one.
int32_t get_data_process_func_paperless_system(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Send hook of the lighting gateway, used by the single row 0xF0052D. The driver fills the send,
// get-data and unpack slots and leaves both monitor slots and the monitor parse at nullptr. A
// second gateway model using the same commands would need just another row with the same three
// names, with no further declaration here.
int32_t pack_send_data_func_lightadj(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row);
// Goes into the third field of row 0xF0052D, directly after the send hook. It has the same
// parameter list as the video matrix and paperless get-data hooks, so the compiler would accept
// one of those in its place; the name in the row is what ties the model to the right driver.
int32_t get_data_process_func_lightadj(send_pack_data_stru_t *p_pack, cJSON *p_params);
// Of the three drivers declared by hand here, this is the only one with an unpack hook. It
// receives iterators, not pointers: one to the sent packet and one to the received packet. The
// reply checks of other drivers dereference theirs directly, for example &*it_sent to store a
// result and it_recv->str_data_buf to read the bytes, so a caller must pass iterators to existing
// elements and never an end iterator.
int32_t unpack_process_func_lightadj(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

// Fields bind by position, so the nullptr entries are place holders that must stay. In row
// 0xF0051D the fourth field is nullptr and the fifth is the unpack hook; without that nullptr the
// unpack hook would land in the data monitor slot. Rows are grouped by driver and not sorted by id
// (0x7213 follows 0xF0053C), so a binary search over them would miss entries. Each id occurs once,
// and a new row must keep that, or the id would have two candidate drivers. Code that calls a hook
// has to expect nullptr: the presence sensors have neither send nor get data.
const match_pack_process_stru_t match_pack_data_process_func[] = {
    // display controller, register command set 1
    {0x6124, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    // display controller, register command set 2
    {0x6126, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    // display controller, default command set
    {0x6207, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    {0x620F, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    {0x640F, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    {0x6208, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    {0x6214, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    {0x6212, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    // video-wall splicer
    {0x720D, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x750B, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x750A, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x750E, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751E, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751F, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7520, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7513, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x750F, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7511, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7512, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7521, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7522, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751C, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751D, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7530, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x752A, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x7519, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751A, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    {0x751B, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, NOT_BUILT_P},
    // audio processor
    {0xF00204, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0x180060, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0x180061, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0x180062, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F1, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F2, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F3, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F4, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F5, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F6, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F7, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F8, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004F9, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004FA, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004FB, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004FC, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    {0xF004FD, pack_send_data_func_audio, get_data_process_func_audio, device_monitor_process_func_audio,
     unpack_process_func_audio, device_state_monitor_process_func_audio, nullptr},
    // media player, byte frames
    {0xF00200, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00201, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00202, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00208, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00209, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF0020A, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF0020B, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00206, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00205, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00207, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF00539, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF0053A, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    {0xF0053B, pack_send_data_func_media, get_data_process_func_media, nullptr, unpack_process_func_media, nullptr,
     nullptr},
    // media player over HTTPS
    {0xF00203, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0053D, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0053E, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0053F, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00540, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0052F, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00530, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00531, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00532, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00533, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00534, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00535, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00536, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00541, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00542, pack_send_data_media_func1_http, get_data_process_media_func1_http, nullptr, nullptr, nullptr,
     nullptr},
    // media player, MD0 command set
    {0xF0053C, pack_send_data_func_media_MD0, get_data_process_func_media_MD0, nullptr, unpack_process_func_media_MD0,
     nullptr, nullptr},
    // power device
    {0x7213, pack_send_data_func_power, get_data_process_func_power, NOT_BUILT_M, unpack_process_func_power, NOT_BUILT_T,
     nullptr},
    // multi-function card
    {0x8101, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    // virtual PC power
    {0xF004ED, pack_send_data_func_virtual_power, nullptr, device_monitor_process_func_virtual_power, nullptr, nullptr,
     device_monitor_order_init_process_func_virtual_power},
    // video matrix
    {0xF004EE, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    {0xF004EF, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    {0xF004F0, pack_send_data_func_video_matrix, get_data_process_func_video_matrix, nullptr, nullptr, nullptr, nullptr},
    // environmental sensor
    {0xF004FE, NOT_BUILT_S, NOT_BUILT_G, NOT_BUILT_M, NOT_BUILT_U, NOT_BUILT_T, nullptr},
    // relay module
    {0xF004FF, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr,
     unpack_process_func_relay_module, nullptr, nullptr},
    {0xF00500, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr,
     unpack_process_func_relay_module, nullptr, nullptr},
    {0xF00501, pack_send_data_func_relay_module, get_data_process_func_relay_module, nullptr,
     unpack_process_func_relay_module, nullptr, nullptr},
    // dimming module
    {0xF00502, pack_send_data_func_dimming_module, get_data_process_func_dimming_module, nullptr,
     unpack_process_func_dimming_module, nullptr, nullptr},
    {0xF00503, pack_send_data_func_dimming_module, get_data_process_func_dimming_module, nullptr,
     unpack_process_func_dimming_module, nullptr, nullptr},
    // conference camera module
    {0xF00505, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    {0xF00506, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    {0xF00507, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    {0xF00508, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    {0xF00509, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    {0xF0050A, pack_send_data_func_conference_camera_module, get_data_process_func_conference_camera_module, nullptr,
     nullptr, nullptr, nullptr},
    // distributed system
    {0xF0050B, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00504, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF0050C, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF0050D, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF0050E, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF0050F, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00510, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00511, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00512, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00513, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00514, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00515, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00516, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00517, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00521, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00522, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00523, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00524, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00525, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00526, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF0052E, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    // paperless conference system
    {0xF00518, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr,
     nullptr},
    {0xF00519, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0051A, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0051B, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr,
     nullptr},
    {0xF0051C, pack_send_data_func_paperless_system, get_data_process_func_paperless_system, nullptr, nullptr, nullptr,
     nullptr},
    // multimedia player
    {0xF0051D, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr,
     unpack_process_func_multimedia_player, nullptr, nullptr},
    {0xF0051E, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr,
     unpack_process_func_multimedia_player, nullptr, nullptr},
    {0xF0051F, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr,
     unpack_process_func_multimedia_player, nullptr, nullptr},
    {0xF00520, pack_send_data_func_multimedia_player, get_data_process_func_multimedia_player, nullptr,
     unpack_process_func_multimedia_player, nullptr, nullptr},
    // temperature and humidity sensor
    {0xF00527, pack_send_data_func_temperature_humidity, get_data_process_func_temperature_humidity,
     device_monitor_process_func_temperature_humidity, unpack_process_func_temperature_humidity,
     device_state_monitor_process_func_temperature_humidity, nullptr},
    // power sequencer
    {0xF00528, pack_send_data_func_pscpwr, get_data_process_func_pscpwr, device_monitor_process_func_pscpwr,
     unpack_process_func_pscpwr, device_state_monitor_process_func_pscpwr, nullptr},
    {0xF00529, pack_send_data_func_pscpwr, get_data_process_func_pscpwr, device_monitor_process_func_pscpwr,
     unpack_process_func_pscpwr, device_state_monitor_process_func_pscpwr, nullptr},
    // eight-channel relay power device
    {0xF0052A, pack_send_data_func_relay_elc8, get_data_process_func_relay_elc8, device_monitor_process_func_relay_elc8,
     unpack_process_func_relay_elc8, device_state_monitor_process_func_relay_elc8, nullptr},
    // presence sensor (reports unasked)
    {0xF0052B, nullptr, nullptr, NOT_BUILT_M, NOT_BUILT_U, nullptr, nullptr},
    {0xF0052C, nullptr, nullptr, NOT_BUILT_M, NOT_BUILT_U, nullptr, nullptr},
    // DALI lighting gateway
    {0xF0052D, pack_send_data_func_lightadj, get_data_process_func_lightadj, nullptr, unpack_process_func_lightadj,
     nullptr, nullptr},
    // HDMI matrix
    {0xF00537, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
    {0xF00538, NOT_BUILT_S, NOT_BUILT_G, nullptr, NOT_BUILT_U, nullptr, nullptr},
};

// Row count for code that walks the table. The array has no written size, so sizeof works only
// here, where the initializer has fixed it; elsewhere an extern declaration with empty brackets
// gives an incomplete type. Dividing the total bytes by the bytes of one row gives 131 at present,
// and one added row makes it 132 with nothing else to edit. The comma after the last row adds no
// empty element, and there is no terminating row, so a loop must stop at this count and not look
// for an id of 0. Both constants need an earlier extern declaration in an included header to be
// visible elsewhere, because const objects at namespace scope are otherwise local to their file.
const uint32_t n_match_pack_data_process_rows = sizeof(match_pack_data_process_func) / sizeof(match_pack_data_process_func[0]);
