// The common frame: checksum, byte-exact frames, labels and report layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "mio_json.h"
#include "unix.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int n : list) out.push_back(static_cast<uint8_t>(n));
    return out;
}

// memcpy allows any offset, aligned or not. The value is in host byte order, so the expectations
// assume a little-endian machine: bytes 0x12 0x00 read as 18.
uint16_t u16_at(const uint8_t *p, size_t n_off) {
    uint16_t n;
    std::memcpy(&n, p + n_off, 2);
    return n;
}

// Fields at offsets such as 6 and 22 are not on a four-byte boundary, so a plain pointer read
// would be misaligned.
uint32_t u32_at(const uint8_t *p, size_t n_off) {
    uint32_t n;
    std::memcpy(&n, p + n_off, 4);
    return n;
}

}  // namespace

TEST(frame_crc, check_values) {
    struct {
        const char *p_text;
        uint16_t n_crc;
    } const cases[] = {{"123456789", 0x906E}, {"abc", 0x9E25}, {"", 0x0000}};
    for (const auto &c : cases) {
        EXPECT_EQ(calculateCRC16(reinterpret_cast<const uint8_t *>(c.p_text),
                                 static_cast<uint16_t>(std::strlen(c.p_text))),
                  c.n_crc)
            << c.p_text;
    }
}

TEST(frame_write, main_channel_announcement_is_byte_exact) {
    // The label is part of the frame and of its checksums, and other tests move this shared
    // counter, so it has to be set before bytes are compared.
    g_n_report_lable = 0;
    std::vector<uint8_t> buf(UNIX_SEND_BUF_SIZE, 0xEE);
    int32_t n_len = packet_data_sdk(reinterpret_cast<int8_t *>(buf.data()), nullptr, 0, 0x00030003, UNIX_MAIN_CHANNEL);
    // An empty body leaves a 22-byte header plus the 18 bytes that follow it: 22 + 18 = 40. Each
    // payload byte adds one.
    ASSERT_EQ(n_len, 40);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 40),
              bytes({0x51, 0x55, 0x4F, 0x52, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x12, 0x00, 0x1A, 0xD2, 0x60, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(buf[40], 0xEE) << "nothing written past the frame";
    // The channel remembers the label just used, 0, while the counter already holds the next one.
    EXPECT_EQ(st_unix_info[UNIX_MAIN_CHANNEL].st_event.n_lable, 0);
    EXPECT_EQ(g_n_report_lable.load(), 1);
}

// Destination and label are passed in here, so the result does not depend on any counter and needs
// no reset.
TEST(frame_write, heartbeat_with_label_7_is_byte_exact) {
    uint8_t buf[64];
    ASSERT_EQ(frame_write_one(buf, sizeof(buf), 0, 7, 0x00030001, 0, nullptr, 0), 40);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 40),
              bytes({0x51, 0x55, 0x4F, 0x52, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x12, 0x00, 0xE2, 0x23, 0x3F, 0x3B, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// The checksum at 18 covers everything from byte 22 on; the one at 20 covers bytes 0 to 19, which
// include the first checksum. A changed body therefore reaches both. A 16-bit CRC detects every
// change confined to 16 adjacent bits, so the two inequalities are certain and not just likely.
TEST(frame_write, any_body_byte_changes_both_checksums) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    uint8_t a[64], b[64];
    uint8_t changed[] = {1, 2, 3, 4, 6};
    ASSERT_GT(frame_write_one(a, sizeof(a), FRAME_DST_SDK, 9, 0x30101, 0, data, sizeof(data)), 0);
    ASSERT_GT(frame_write_one(b, sizeof(b), FRAME_DST_SDK, 9, 0x30101, 0, changed, sizeof(changed)), 0);
    EXPECT_NE(u16_at(a, 18), u16_at(b, 18));
    EXPECT_NE(u16_at(a, 20), u16_at(b, 20));
    // With five payload bytes the covered range is 18 + 5 = 23 bytes long.
    EXPECT_EQ(u16_at(a, 18), calculateCRC16(a + 22, 18 + 5));
    EXPECT_EQ(u16_at(a, 20), calculateCRC16(a, 20));
}

TEST(frame_labels, sixteen_bit_counters_wrap_to_zero) {
    std::vector<uint8_t> buf(UNIX_SEND_BUF_SIZE);
    // Starts at the last 16-bit value, so the first frame carries 65535 and the second has to
    // wrap. The label field is four bytes wide and is read in full, so a carry to 65536 would
    // show.
    g_n_report_lable = 65535;
    packet_data_sdk(reinterpret_cast<int8_t *>(buf.data()), nullptr, 0, 0x30101, UNIX_EVENT_CHANNEL);
    EXPECT_EQ(u32_at(buf.data(), 22), 65535u);
    packet_data_sdk(reinterpret_cast<int8_t *>(buf.data()), nullptr, 0, 0x30101, UNIX_EVENT_CHANNEL);
    EXPECT_EQ(u32_at(buf.data(), 22), 0u) << "no bit above 15 in a request label";

    // WebSocket frames count with their own label, so the wrap is checked again for that counter.
    g_n_ws_lable = 65535;
    ws_packet_report_data(reinterpret_cast<int8_t *>(buf.data()), nullptr, 0, 0x50102);
    EXPECT_EQ(u32_at(buf.data(), 22), 65535u);
    EXPECT_EQ(u32_at(buf.data(), 6), FRAME_DST_SDK);
    // The frame above took 65535, so the next label handed out is already the wrapped one.
    EXPECT_EQ(next_ws_lable(), 0);
}

TEST(frame_labels, backup_counter_skips_0x7FFFFFFF) {
    // The first call returns 0x7FFFFFFE and leaves 0x7FFFFFFF behind. The second finds that value,
    // returns 0 and stores 0 without advancing, so 0 is handed out twice before 1 follows.
    g_n_backup_heartbeat_lable = 0x7FFFFFFE;
    EXPECT_EQ(next_backup_lable(), 0x7FFFFFFEu);
    EXPECT_EQ(next_backup_lable(), 0u) << "a counter at 0x7FFFFFFF restarts at 0";
    EXPECT_EQ(g_n_backup_heartbeat_lable.load(), 0u);
    EXPECT_EQ(next_backup_lable(), 0u);
    EXPECT_EQ(next_backup_lable(), 1u);
}

TEST(frame_report, layout_with_source_extension) {
    // Both packers below put this serial number in the extension, so it must be set before either
    // runs.
    frame_set_source_sn("SN0123456789ABCD");
    const char *p_report = "0123456789";
    std::vector<uint8_t> buf(UNIX_SEND_BUF_SIZE);
    // Runs the same payload through both packers; the layout has to match, and only the
    // destination differs.
    for (uint32_t n_dst : {0u, FRAME_DST_CLOUD}) {
        int32_t n_len = n_dst == 0 ? report_packet_data(reinterpret_cast<int8_t *>(buf.data()),
                                                        const_cast<int8_t *>(reinterpret_cast<const int8_t *>(p_report)),
                                                        10, 0x40830)
                                   : cloud_packet_data(reinterpret_cast<int8_t *>(buf.data()),
                                                       const_cast<int8_t *>(reinterpret_cast<const int8_t *>(p_report)),
                                                       10, 0x40830);
        const uint8_t *p = buf.data();
        uint16_t n_ext = u16_at(p, 38);
        // The extension text starts at 40, and a second 8-byte header and the 10 payload bytes
        // follow it: 40 + 8 + 10 = 58. The length field leaves out the first 22 bytes, hence 36.
        // With an extension of 60 bytes the frame has 118 and the field says 96.
        ASSERT_EQ(n_len, 58 + n_ext);
        EXPECT_EQ(u32_at(p, 6), n_dst);
        EXPECT_EQ(u16_at(p, 16), 36 + n_ext);
        EXPECT_EQ(u32_at(p, 32), FRAME_SOURCE_EXT_CODE);
        // The next header follows the extension directly, with no terminator promised, so the text
        // is copied by length before it is parsed.
        std::string str_ext(reinterpret_cast<const char *>(p + 40), n_ext);
        mio_json *p_ext = mio_json_parse(str_ext.c_str());
        ASSERT_NE(p_ext, nullptr) << str_ext;
        // Looks at the first child and not up by name, which pins the order of the members too.
        EXPECT_STREQ(p_ext->child->string, "source");
        EXPECT_STREQ(mio_json_getobjectitem(p_ext, "source")->valuestring, "iot-brenvask");
        EXPECT_EQ(mio_json_getobjectitemint(p_ext, "Seq"), 0);
        EXPECT_STREQ(mio_json_getobjectitem(p_ext, "sn")->valuestring, "SN0123456789ABCD");
        EXPECT_NE(str_ext.find('\n'), std::string::npos) << "formatted print";
        mio_json_delete(p_ext);
        // The second header has the same shape as the one at 32: code at 0, length at 6, data at
        // 8, here counted from 40 + n_ext.
        EXPECT_EQ(u32_at(p, 40 + n_ext), 0x40830u);
        EXPECT_EQ(u16_at(p, 46 + n_ext), 10);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 48 + n_ext), 10), p_report);
        EXPECT_EQ(u16_at(p, 18), calculateCRC16(p + 22, static_cast<uint16_t>(n_len - 22)));
    }
}

TEST(frame_limits, oversized_payload_is_refused_without_writing) {
    std::vector<uint8_t> data(70000, 0xAB);
    std::vector<uint8_t> buf(80000, 0xEE);
    uint16_t n_label = g_n_report_lable.load();
    // An empty frame takes 40 bytes, so 65536 - 40 = 65496 is the largest payload that fits and
    // 65497 is one too many.
    EXPECT_LT(packet_data_sdk(reinterpret_cast<int8_t *>(buf.data()), reinterpret_cast<int8_t *>(data.data()),
                              65497, 0x30502, UNIX_EVENT_CHANNEL),
              0)
        << "does not fit the 65,536-byte send buffer";
    EXPECT_EQ(g_n_report_lable.load(), n_label) << "a refused frame takes no label";
    EXPECT_GT(packet_data_sdk(reinterpret_cast<int8_t *>(buf.data()), reinterpret_cast<int8_t *>(data.data()),
                              65496, 0x30502, UNIX_EVENT_CHANNEL),
              0);
    // The accepted frame has overwritten the buffer. Only a new fill lets the check of buf[0] show
    // that the refusals after it wrote nothing.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_LT(ws_packet_report_data(reinterpret_cast<int8_t *>(buf.data()), reinterpret_cast<int8_t *>(data.data()),
                                    65518, 0x50102, sizeof(buf)),
              0)
        << "n_frame_len would overflow";
    // Even with an empty extension this frame needs 48 + 100 = 148 bytes, more than the 120
    // allowed.
    EXPECT_LT(report_packet_data(reinterpret_cast<int8_t *>(buf.data()), reinterpret_cast<int8_t *>(data.data()), 100,
                                 0x50102, 120),
              0)
        << "caller's buffer too small";
    EXPECT_EQ(buf[0], 0xEE);
    // One byte less than the 40 of an empty frame.
    EXPECT_LT(frame_write_one(buf.data(), 39, 0, 0, 1, 0, nullptr, 0), 0);
}
