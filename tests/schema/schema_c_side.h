// The C side of the interoperability test: functions compiled as C against
// the protoc-c form of the schema (dcs_proto_c).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packs ApiUartDataPb {interface {slot 2, connector 5}, data 01 02 FF 00 41,
// pollingTime 200, uartMode UART_MODE_DMX}; returns the byte count, 0 when
// cap is too small.
size_t schema_c_pack_uart_data(uint8_t *out, size_t cap);

// Packs ApiCardGetAttribPb with two cards:
//   {slot 1, modelid 0x1234, version "V1.0.2", status ONLINE,
//    section [{code 7, id 1, arr [{version "A", brief "b"}]}]}
//   {slot 3, status ONLINE_ERROR, specialfunc 9}
size_t schema_c_pack_card_attrib(uint8_t *out, size_t cap);

struct schema_c_set_time {
    int mode;
    int auto_;
    uint32_t year, month, day, hour, minute, second;
    int32_t timezone;
    char ntp_addr[64];
    char timezone_str[64];
};

// Unpacks ApiDeviceSetTimePb; returns 0, or -1 when the bytes do not parse.
int schema_c_unpack_set_time(const uint8_t *buf, size_t len, struct schema_c_set_time *out);

// Unpacks ApiInterfaceGetConnectorInfoPb and returns its timing's h_total,
// v_display, refresh and the metadata's last field through out[0..3];
// returns 0, or -1 when the bytes do not parse.
int schema_c_unpack_connector(const uint8_t *buf, size_t len, uint32_t out[4]);

// A few enumeration constants as protoc-c names them.
uint32_t schema_c_socket_uart_send(void);  // SOCKET__TAG__SOCKET_UART_SEND
uint32_t schema_c_socket_unknow(void);     // SOCKET__TAG__SOCKET_UNKNOW
uint32_t schema_c_report_key_data(void);   // REPORT_TAG__REPORT_DEVICE_KEY_DATA
uint32_t schema_c_report_unknow(void);     // REPORT_TAG__REPORT_UNKNOW
uint32_t schema_c_interface_type_hdmi_2_1(void);

#ifdef __cplusplus
}
#endif
