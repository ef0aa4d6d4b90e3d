// C side of the interoperability test (see schema_c_side.h).
#include "schema_c_side.h"

#include <string.h>

#include "dcs_central_ctrl.pb-c.h"
#include "dcs_control.pb-c.h"
#include "dcs_device.pb-c.h"
#include "dcs_interface.pb-c.h"
#include "dcs_layer.pb-c.h"
#include "dcs_picture.pb-c.h"
#include "dcs_public.pb-c.h"
#include "dcs_stream.pb-c.h"

// The message only points at port and bytes, so both must stay alive until the pack call has
// copied their contents into out. The values set here are repeated as expectations in the
// UartDataPackedInCParsesInCpp test and must change together with them.
size_t schema_c_pack_uart_data(uint8_t *out, size_t cap) {
    static uint8_t bytes[] = {0x01, 0x02, 0xFF, 0x00, 0x41};
    ApiInterfaceIndexPb port = API_INTERFACE_INDEX_PB__INIT;
    ApiUartDataPb msg = API_UART_DATA_PB__INIT;
    port.slot = 2;
    port.connector = 5;
    msg.interface = &port;
    msg.data.data = bytes;
    msg.data.len = sizeof bytes;
    msg.pollingtime = 200;
    msg.uartmode = UART_MODE_ENUM__UART_MODE_DMX;
    // The pack call takes no capacity, so the size has to be checked before it writes. A buffer of
    // exactly n bytes is enough.
    size_t n = api_uart_data_pb__get_packed_size(&msg);
    if (n > cap)
        return 0;
    return api_uart_data_pb__pack(&msg, out);
}

// Builds the message from the inside out, because protobuf-c holds a repeated message field as a
// count plus an array of pointers: ver goes into vers, vers into sec, sec into first, and first
// into cards. All of it is on this stack frame and is read during the pack call.
size_t schema_c_pack_card_attrib(uint8_t *out, size_t cap) {
    CardVersion ver = CARD_VERSION__INIT;
    ver.version = "A";
    ver.brief = "b";
    CardVersion *vers[] = {&ver};
    CardSection sec = CARD_SECTION__INIT;
    sec.code = 7;
    sec.id = 1;
    sec.n_arr = 1;
    sec.arr = vers;
    CardSection *secs[] = {&sec};

    CardAttribPb first = CARD_ATTRIB_PB__INIT;
    first.slot = 1;
    first.modelid = 0x1234;
    first.version = "V1.0.2";
    first.status = CARD_STATUS_ENUM__ONLINE;
    first.n_section = 1;
    first.section = secs;

    // Fields not assigned keep their INIT defaults, so this card has no sections and an empty
    // version.
    CardAttribPb second = CARD_ATTRIB_PB__INIT;
    second.slot = 3;
    second.status = CARD_STATUS_ENUM__ONLINE_ERROR;
    second.specialfunc = 9;

    // Array order is wire order: first becomes arr(0) on the C++ side and second arr(1).
    CardAttribPb *cards[] = {&first, &second};
    ApiCardGetAttribPb msg = API_CARD_GET_ATTRIB_PB__INIT;
    msg.n_arr = 2;
    msg.arr = cards;
    size_t n = api_card_get_attrib_pb__get_packed_size(&msg);
    if (n > cap)
        return 0;
    return api_card_get_attrib_pb__pack(&msg, out);
}

// Truncates to cap - 1 characters, so a 64-byte field keeps at most 63. strncpy writes no
// terminator when src fills that space, hence the explicit one. cap must be at least 1, or cap - 1
// wraps around.
static void copy_text(char *dst, size_t cap, const char *src) {
    if (src == NULL)
        src = "";
    strncpy(dst, src, cap - 1);
    dst[cap - 1] = '\0';
}

// Parses before touching out, so on -1 the caller's struct is unchanged. On success the struct is
// fully overwritten and holds its own copies of the text, independent of the message freed at the
// end.
int schema_c_unpack_set_time(const uint8_t *buf, size_t len, struct schema_c_set_time *out) {
    // The NULL allocator selects the library's default one; the free call below has to name the
    // same allocator.
    ApiDeviceSetTimePb *msg = api_device_set_time_pb__unpack(NULL, len, buf);
    if (msg == NULL)
        return -1;
    memset(out, 0, sizeof *out);
    out->mode = (int)msg->mode;
    out->auto_ = msg->auto_ ? 1 : 0;
    // An absent submessage is a null pointer; the date and time then keep the zeros from the
    // memset.
    if (msg->time != NULL) {
        out->year = msg->time->year;
        out->month = msg->time->month;
        out->day = msg->time->day;
        out->hour = msg->time->hour;
        out->minute = msg->time->minute;
        out->second = msg->time->second;
    }
    out->timezone = msg->timezone;
    copy_text(out->ntp_addr, sizeof out->ntp_addr, msg->ntp_addr);
    copy_text(out->timezone_str, sizeof out->timezone_str, msg->timezone_str);
    api_device_set_time_pb__free_unpacked(msg, NULL);
    return 0;
}

// out must have room for four values and is left untouched on -1. An absent timing or metadata
// submessage yields 0, which the caller cannot tell from a field that really is 0.
int schema_c_unpack_connector(const uint8_t *buf, size_t len, uint32_t out[4]) {
    ApiInterfaceGetConnectorInfoPb *msg = api_interface_get_connector_info_pb__unpack(NULL, len, buf);
    if (msg == NULL)
        return -1;
    out[0] = msg->timing ? msg->timing->h_total : 0;
    out[1] = msg->timing ? msg->timing->v_display : 0;
    out[2] = msg->timing ? msg->timing->refresh : 0;
    out[3] = msg->metadata ? msg->metadata->maximum_frame_average_light_level : 0;
    api_interface_get_connector_info_pb__free_unpacked(msg, NULL);
    return 0;
}

// protoc-c prefixes each constant with the upper-cased enumeration name, putting an underscore
// before a capital that starts a word: Socket_Tag gives SOCKET__TAG, while Report_tag gives
// REPORT_TAG.
uint32_t schema_c_socket_uart_send(void) {
    return SOCKET__TAG__SOCKET_UART_SEND;
}
uint32_t schema_c_socket_unknow(void) {
    return SOCKET__TAG__SOCKET_UNKNOW;
}
uint32_t schema_c_report_key_data(void) {
    return REPORT_TAG__REPORT_DEVICE_KEY_DATA;
}
uint32_t schema_c_report_unknow(void) {
    return REPORT_TAG__REPORT_UNKNOW;
}
uint32_t schema_c_interface_type_hdmi_2_1(void) {
    return INTERFACE_TYPE_ENUM__HDMI_2_1;
}
