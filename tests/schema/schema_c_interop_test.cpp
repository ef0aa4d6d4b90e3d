// The protoc-c form (dcs_proto_c, linked by fwguard) and the C++ form
// (dcs_proto) of the schema speak the same wire format.
#include <gtest/gtest.h>

#include <string>

#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "dcs_interface.pb.h"
#include "dcs_public.pb.h"
#include "schema_c_side.h"

namespace {

// The length is passed explicitly because packed messages may hold zero bytes: the UART payload 01
// 02 FF 00 41 would be cut after FF if the conversion stopped at a NUL.
std::string AsString(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

TEST(CInterop, UartDataPackedInCParsesInCpp) {
    uint8_t buf[256];
    size_t n = schema_c_pack_uart_data(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    ApiUartDataPb m;
    ASSERT_TRUE(m.ParseFromString(AsString(buf, n)));
    EXPECT_EQ(m.interface().slot(), 2u);
    EXPECT_EQ(m.interface().connector(), 5u);
    // The explicit 5 keeps the zero byte inside the literal; built from the bare literal, the
    // expected string would end after 01 02 FF.
    EXPECT_EQ(m.data(), std::string("\x01\x02\xff\x00\x41", 5));
    EXPECT_EQ(m.pollingtime(), 200u);
    EXPECT_EQ(m.uartmode(), UART_MODE_DMX);

    // the C++ form serialises the same message to the same bytes
    std::string again;
    // Stricter than a round trip: it needs both libraries to write the fields in the same order
    // and encoding. Protobuf does not promise one canonical byte form, so a library change can
    // break this check while the messages still parse.
    ASSERT_TRUE(m.SerializeToString(&again));
    EXPECT_EQ(again, AsString(buf, n));
}

TEST(CInterop, CardAttribPackedInCParsesInCpp) {
    uint8_t buf[512];
    size_t n = schema_c_pack_card_attrib(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    ApiCardGetAttribPb m;
    ASSERT_TRUE(m.ParseFromString(AsString(buf, n)));
    // ASSERT rather than EXPECT, since arr(0) and arr(1) below are valid indexes only when both
    // cards came through. The same holds for the section and arr sizes further down.
    ASSERT_EQ(m.arr_size(), 2);
    EXPECT_EQ(m.arr(0).slot(), 1u);
    EXPECT_EQ(m.arr(0).modelid(), 0x1234u);
    EXPECT_EQ(m.arr(0).version(), "V1.0.2");
    EXPECT_EQ(m.arr(0).status(), ONLINE);
    ASSERT_EQ(m.arr(0).section_size(), 1);
    EXPECT_EQ(m.arr(0).section(0).code(), 7u);
    EXPECT_EQ(m.arr(0).section(0).id(), 1u);
    ASSERT_EQ(m.arr(0).section(0).arr_size(), 1);
    EXPECT_EQ(m.arr(0).section(0).arr(0).version(), "A");
    EXPECT_EQ(m.arr(0).section(0).arr(0).brief(), "b");
    EXPECT_EQ(m.arr(1).slot(), 3u);
    EXPECT_EQ(m.arr(1).status(), ONLINE_ERROR);
    EXPECT_EQ(m.arr(1).specialfunc(), 9u);
    // The C side leaves the second card's version unset, and an unset proto3 string reads back as
    // empty.
    EXPECT_EQ(m.arr(1).version(), "");
}

TEST(CInterop, SetTimePackedInCppUnpacksInC) {
    ApiDeviceSetTimePb m;
    m.set_mode(SYNC_RTC);
    m.set_auto_(true);
    m.mutable_time()->set_year(2031);
    m.mutable_time()->set_month(12);
    m.mutable_time()->set_day(31);
    m.mutable_time()->set_hour(1);
    m.mutable_time()->set_minute(2);
    m.mutable_time()->set_second(3);
    // A negative offset shows that the sign survives the wire and the copy into an int32_t.
    m.set_timezone(-11);
    m.set_ntp_addr("10.1.1.1");
    m.set_timezone_str("Pacific/Pago_Pago");
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    schema_c_set_time out{};
    ASSERT_EQ(schema_c_unpack_set_time(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &out),
              0);
    EXPECT_EQ(out.mode, static_cast<int>(SYNC_RTC));
    EXPECT_EQ(out.auto_, 1);
    EXPECT_EQ(out.year, 2031u);
    EXPECT_EQ(out.month, 12u);
    EXPECT_EQ(out.day, 31u);
    EXPECT_EQ(out.hour, 1u);
    EXPECT_EQ(out.minute, 2u);
    EXPECT_EQ(out.second, 3u);
    EXPECT_EQ(out.timezone, -11);
    EXPECT_STREQ(out.ntp_addr, "10.1.1.1");
    EXPECT_STREQ(out.timezone_str, "Pacific/Pago_Pago");
}

TEST(CInterop, EmptyPayloadUnpacksInCToDefaults) {
    schema_c_set_time out{};
    // A stale value for the unpacker to clear. The empty payload carries no time submessage, so no
    // field copy touches year; it becomes 0 only through the memset in schema_c_unpack_set_time.
    out.year = 99;
    // Zero bytes are a valid proto3 message with every field at its default, so the result is 0
    // and not the -1 of a parse failure.
    ASSERT_EQ(schema_c_unpack_set_time(nullptr, 0, &out), 0);
    EXPECT_EQ(out.year, 0u);
    EXPECT_EQ(out.auto_, 0);
    EXPECT_STREQ(out.ntp_addr, "");
}

TEST(CInterop, EnumerationConstantsAgree) {
    EXPECT_EQ(schema_c_socket_uart_send(), static_cast<uint32_t>(SOCKET_UART_SEND));
    EXPECT_EQ(schema_c_socket_unknow(), static_cast<uint32_t>(SOCKET_UNKNOW));
    EXPECT_EQ(schema_c_report_key_data(), static_cast<uint32_t>(REPORT_DEVICE_KEY_DATA));
    EXPECT_EQ(schema_c_report_unknow(), static_cast<uint32_t>(REPORT_UNKNOW));
    EXPECT_EQ(schema_c_interface_type_hdmi_2_1(), static_cast<uint32_t>(HDMI_2_1));
    // Literal numbers pin the values themselves: the comparisons above would still pass if a
    // constant changed in both forms at once.
    EXPECT_EQ(schema_c_socket_uart_send(), 0x30502u);
    EXPECT_EQ(schema_c_report_unknow(), 0x3A400u);
}

}  // namespace
