// Air-conditioner code binary: header and tag grammar, accepted and refused files, and
// what each tag puts into the frame or the capability answers.
#include <string>

#include "ir_decoder_test_util.h"

using namespace ir_test;
using ir_fixture::build_ac_binary;
using ir_fixture::hex;

namespace {

// Builds small code files from a map of tag number to text, opens them and checks the refusal, the
// frame or the capability answers. Many tests lay one special tag over a plain protocol that is
// known to open, so the result can be put down to that tag. A frame is a list of durations: the
// boot code if there is one, two durations per bit and a closing one; frame_bytes and ac_bytes
// turn it back into bytes. Queries describe the file opened last, so each test opens its file
// first.
typedef std::map<uint16_t, std::string> tags_t;

// The base map is taken by value and stays as it was. A tag present in both maps takes its text
// from map_more, which is how a case can replace the default code itself.
tags_t with(tags_t map_tags, const tags_t &map_more) {
    for (const auto &it : map_more)
        map_tags[it.first] = it.second;
    return map_tags;
}

// Default code A1 B2 C3 with boot code 9,4; a 0 bit is sent as 1,2 and a 1 bit as 1,3. Its valid
// byte positions are 0 to 2, which the refused cases rely on.
const tags_t k_three_bytes = plain_protocol({0xA1, 0xB2, 0xC3});

// Joins n_count rising numbers: numbers(3, "&8|", 0) + "&8" gives 0&8|1&8|2&8. The separator
// stands between numbers only, so callers add the last suffix themselves.
std::string numbers(int n_count, const std::string &str_sep, int n_first = 1) {
    std::string str_out;
    for (int n_i = 0; n_i < n_count; n_i++)
        str_out += (n_i ? str_sep : "") + std::to_string(n_first + n_i);
    return str_out;
}

struct refused_case_stru_t {
    // Also the name of the test case, so it must be unique and made of letters, digits and
    // underscores.
    const char *p_name;
    tags_t map_tags;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type;
// without it a failure would print the raw bytes of the case.
void PrintTo(const refused_case_stru_t &st_case, std::ostream *p_os) {
    *p_os << st_case.p_name;
}

class ac_binary_refused : public ir_decoder, public ::testing::WithParamInterface<refused_case_stru_t> {};

TEST_P(ac_binary_refused, open_fails_and_holds_nothing) {
    EXPECT_EQ(open_ac(with(k_three_bytes, GetParam().map_tags)), -1);
    // An empty frame after the failed open shows that no half-read file is left to decode from.
    t_remote_ac_status st_state = cool_26();
    EXPECT_TRUE(decode(KEY_POWER, &st_state).empty());
}

// In the segment tags the first byte tells how many bytes follow. The case segment_past_its_tag
// announces 5 and has 3; pair_outside_default_code has a correct count, but its second pair names
// position 0x11 in a code of three bytes.
INSTANTIATE_TEST_SUITE_P(
    ir_decoder, ac_binary_refused,
    ::testing::Values(
        refused_case_stru_t{"default_code_of_one_character", {{22, "0"}}},
        refused_case_stru_t{"default_length_beyond_its_text", {{22, "05A1B2"}}},
        refused_case_stru_t{"segment_past_its_tag", {{21, hex({0x05, 0x00, 0x01, 0x01})}}},
        refused_case_stru_t{"pair_outside_default_code", {{21, hex({0x04, 0x00, 0x01, 0x11, 0x80})}}},
        refused_case_stru_t{"bit_field_outside_default_code", {{31, hex({0x03, 0x18, 0x20, 0x01})}}},
        refused_case_stru_t{"dynamic_temperature_outside_default_code", {{23, hex({0x02, 0x05, 0x01})}}},
        refused_case_stru_t{"button_segment_outside_default_code", {{29, hex({0x03, 0x01, 0x07, 0x01})}}},
        refused_case_stru_t{"function_entry_past_its_tag", {{29, hex({0x05, 0x01, 0x00, 0x01})}}},
        refused_case_stru_t{"function_entry_without_number", {{29, hex({0x03, 0x01, 0x00, 0x01, 0x02})}}},
        refused_case_stru_t{"checksum_position_outside", {{27, hex({0x04, 0x01, 0x00, 0x03, 0x03})}}},
        refused_case_stru_t{"checksum_end_past_default_code", {{27, hex({0x04, 0x01, 0x00, 0x04, 0x02})}}},
        refused_case_stru_t{"checksum_half_byte_outside", {{27, hex({0x04, 0x05, 0x00, 0x00, 0x06})}}},
        refused_case_stru_t{"checksum_count_byte_wrong", {{27, hex({0x05, 0x01, 0x00, 0x02, 0x02})}}},
        refused_case_stru_t{"checksum_second_item_wrong",
                            {{27, hex({0x04, 0x01, 0x00, 0x02, 0x02}) + "|0301"}}},
        refused_case_stru_t{"checksum_type_0", {{27, hex({0x04, 0x00, 0x00, 0x02, 0x02})}}},
        refused_case_stru_t{"checksum_type_9", {{27, hex({0x04, 0x09, 0x00, 0x02, 0x02})}}},
        refused_case_stru_t{"checksum_rule_without_position", {{27, hex({0x03, 0x01, 0x00, 0x02})}}},
        refused_case_stru_t{"solo_tag_of_18_characters", {{28, "070102030405060708"}}},
        refused_case_stru_t{"solo_count_above_table", {{28, hex({0x08, 0x01})}}},
        refused_case_stru_t{"boot_code_of_17_durations", {{1, numbers(17, ",")}}},
        refused_case_stru_t{"delay_code_of_9_durations", {{4, "0&" + numbers(9, ",")}}},
        refused_case_stru_t{"17_delay_codes", {{4, numbers(17, "&5|", 0) + "&5"}}},
        refused_case_stru_t{"bits_per_byte_without_count", {{48, "2"}}},
        refused_case_stru_t{"17_bits_per_byte_entries", {{48, numbers(17, "&8|", 0) + "&8"}}},
        refused_case_stru_t{"number_of_16_characters", {{1, "1234567890123456,4"}}},
        refused_case_stru_t{"zero_without_comma", {{2, "12"}}},
        refused_case_stru_t{"endian_text_of_8_characters", {{6, "00000001"}}},
        refused_case_stru_t{"16_forbidden_temperatures", {{41, "T&" + numbers(16, ",", 16)}}},
        refused_case_stru_t{"5_forbidden_speeds", {{41, "S&0,1,2,3,0"}}},
        refused_case_stru_t{"more_directions_than_the_count_holds", {{46, std::string(255, ',')}}}),
    [](const ::testing::TestParamInfo<refused_case_stru_t> &st_info) {
        return std::string(st_info.param.p_name);
    });

TEST_F(ir_decoder, ac_header_must_have_29_tags_inside_the_file) {
    EXPECT_EQ(ir_file_open(1, 1, write(build_ac_binary(k_three_bytes, 28)).c_str()), -1);
    EXPECT_EQ(ir_file_open(1, 1, write(build_ac_binary(k_three_bytes, 30)).c_str()), -1);
    bytes_t vec_good = build_ac_binary(k_three_bytes);
    // The control case: the same tags with the right count open, so the refusals around it come
    // from the one thing changed.
    EXPECT_EQ(ir_file_open(1, 1, write(vec_good).c_str()), 0);

    // The offsets take two bytes each from index 1 on, so 29 of them reach index 58 and a cut at
    // 40 bytes falls inside the header.
    bytes_t vec_short(vec_good.begin(), vec_good.begin() + 40);
    EXPECT_EQ(ir_file_open(1, 1, write(vec_short).c_str()), -1);
    bytes_t vec_far = vec_good;
    vec_far[1] = 0x00;
    vec_far[2] = 0x70;  // boot code offset far past the end
    EXPECT_EQ(ir_file_open(1, 1, write(vec_far).c_str()), -1);
    bytes_t vec_falling = vec_good;
    // Both bytes of each offset are swapped, so the two values stay whole and only their order is
    // wrong.
    std::swap(vec_falling[1], vec_falling[3]);  // boot and zero offsets out of order
    std::swap(vec_falling[2], vec_falling[4]);
    EXPECT_EQ(ir_file_open(1, 1, write(vec_falling).c_str()), -1);
}

TEST_F(ir_decoder, ac_file_of_only_a_default_code_takes_the_defaults) {
    ASSERT_EQ(open_ac({{22, "03A1B2C3"}}), 0);
    UINT8 n_modes = 0, n_swing = 0, n_dirs = 0;
    ASSERT_EQ(get_supported_mode(&n_modes), 0);
    ASSERT_EQ(get_supported_swing(0, &n_swing), 0);
    ASSERT_EQ(get_supported_wind_direction(&n_dirs), 0);
    // Five low bits set: with no tag that forbids a mode, the five modes are supported.
    EXPECT_EQ(n_modes, 0x1F);
    EXPECT_EQ(n_swing, 3);
    EXPECT_EQ(n_dirs, 1);
    // No durations given: 24 bits of zero durations and the stop mark, sent once.
    durations_t vec_frame = decode_ac(KEY_POWER, cool_26());
    // Three bytes of 8 bits with two durations each make 48, plus the closing one. Without a boot
    // code there are no leading durations.
    EXPECT_EQ(vec_frame, durations_t(3 * 16 + 1, 0));
}

// Position 5 in the power tag is accepted here because there is no default code to check it
// against; with a three-byte code a position outside it is refused.
TEST_F(ir_decoder, ac_file_without_default_code_opens_and_sends_nothing) {
    ASSERT_EQ(open_ac({{1, "9,4"}, {21, hex({0x02, 0x05, 0x01})}}), 0);
    t_remote_ac_status st_state = cool_26();
    EXPECT_TRUE(decode(KEY_POWER, &st_state).empty());
}

TEST_F(ir_decoder, ac_default_code_is_sent_most_significant_bit_first_with_stop_mark) {
    ASSERT_EQ(open_ac(k_three_bytes, SUB_CATEGORY_HEXADECIMAL), 0);
    durations_t vec_frame = decode_ac(KEY_POWER, cool_26());
    // Two boot durations, 24 bits of two durations each and the stop mark make 51.
    ASSERT_EQ(vec_frame.size(), 2u + 48u + 1u);
    EXPECT_EQ(vec_frame[0], 9);
    EXPECT_EQ(vec_frame[1], 4);
    EXPECT_EQ(frame_bytes(vec_frame, 3), (bytes_t{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(vec_frame.back(), 1);
}

TEST_F(ir_decoder, ac_power_segments_set_their_bytes) {
    // Eighteen bytes make 0x11 the last valid position.
    bytes_t vec_default(18, 0x00);
    // The tag reads as four bytes to follow, then pairs of position and value: byte 0 becomes 0x01
    // and byte 0x11 becomes 0x80.
    ASSERT_EQ(open_ac(with(plain_protocol(vec_default), {{21, hex({0x04, 0x00, 0x01, 0x11, 0x80})}})), 0);
    bytes_t vec_on = vec_default;
    vec_on[0] = 0x01;
    vec_on[0x11] = 0x80;
    EXPECT_EQ(ac_bytes(KEY_POWER, cool_26(), 18), vec_on);
    // The off segment is empty: the default frame goes out unchanged.
    EXPECT_EQ(ac_bytes(KEY_POWER, ac_state(AC_POWER_OFF, AC_TEMP_26, AC_MODE_COOL, AC_WS_AUTO), 18),
              vec_default);
}

TEST_F(ir_decoder, ac_dynamic_temperature_adds_the_index) {
    ASSERT_EQ(open_ac(with(plain_protocol({0, 0, 0, 0x20}), {{23, hex({0x02, 0x03, 0x01})}})), 0);
    // The index counts from 16 degrees, so 30 degrees is 14 and byte 3 becomes 0x20 + 14 = 0x2E.
    EXPECT_EQ(ac_bytes(KEY_TEMP_UP, ac_state(AC_POWER_ON, AC_TEMP_30, AC_MODE_COOL, AC_WS_AUTO), 4),
              (bytes_t{0, 0, 0, 0x20 + 14}));
    // Each decode starts from the default code again: the result is 0x20 + 8, not 8 on top of the
    // previous frame.
    EXPECT_EQ(ac_bytes(KEY_TEMP_DOWN, ac_state(AC_POWER_ON, AC_TEMP_24, AC_MODE_COOL, AC_WS_AUTO), 4),
              (bytes_t{0, 0, 0, 0x20 + 8}));
}

TEST_F(ir_decoder, ac_static_temperature_sets_one_segment_per_index) {
    // First byte 2 is not the byte count minus 1: two static segments, (3, 1) and (2, 3).
    ASSERT_EQ(
        open_ac(with(plain_protocol({0, 0, 0, 0x20}), {{23, hex({0x02, 0x03, 0x01, 0x02, 0x02, 0x03})}})), 0);
    // A static segment replaces the byte, so the 0x20 of the default code is gone and not added
    // to.
    EXPECT_EQ(ac_bytes(KEY_TEMP_UP, ac_state(AC_POWER_ON, AC_TEMP_16, AC_MODE_COOL, AC_WS_AUTO), 4),
              (bytes_t{0, 0, 0, 0x01}));
    // Index 1 writes byte 2 only, and byte 3 is back at its default 0x20.
    EXPECT_EQ(ac_bytes(KEY_TEMP_UP, ac_state(AC_POWER_ON, AC_TEMP_17, AC_MODE_COOL, AC_WS_AUTO), 4),
              (bytes_t{0, 0, 0x03, 0x20}));
    // Index 2 has no segment: refused on the temperature key, left out on the power key.
    t_remote_ac_status st_18 = ac_state(AC_POWER_ON, AC_TEMP_18, AC_MODE_COOL, AC_WS_AUTO);
    EXPECT_TRUE(decode_ac(KEY_TEMP_UP, st_18).empty());
    EXPECT_EQ(ac_bytes(KEY_POWER, st_18, 4), (bytes_t{0, 0, 0, 0x20}));
}

// The counterpart of the refused tag of 18 characters. The count 07 with its seven bytes fills 16
// characters, and one character more is tolerated.
TEST_F(ir_decoder, ac_solo_tags_of_16_or_17_characters_are_accepted) {
    EXPECT_EQ(open_ac(with(k_three_bytes, {{28, "0701020304050607"}})), 0);
    EXPECT_EQ(open_ac(with(k_three_bytes, {{28, "07010203040506070"}})), 0);
}

struct swing_info_case_stru_t {
    const char *p_text;
    UINT8 n_swing;
    // One less than the segment count, held in a UINT8: 3 segments give 2, 1 gives 0, and a count
    // of 0 wraps around to 255.
    UINT8 n_directions;
};

TEST_F(ir_decoder, ac_swing_information_sets_type_and_direction_count) {
    const swing_info_case_stru_t arr_cases[] = {
        {"0,1,2", 3, 2},  // normal, 3 segments
        {"0", 0, 255},    // not specified, count 0
        {"1", 2, 0},      // swing only, count 1
        {"x", 2, 255},    // not understood: stays cleared, file still accepted
    };
    for (const swing_info_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_text);
        ASSERT_EQ(open_ac(with(k_three_bytes, {{46, st_case.p_text}})), 0);
        // Preset to a value that no case expects, so an answer that leaves its output untouched
        // fails.
        UINT8 n_swing = 0xEE, n_dirs = 0xEE;
        EXPECT_EQ(get_supported_swing(AC_MODE_HEAT, &n_swing), 0);
        EXPECT_EQ(get_supported_wind_direction(&n_dirs), 0);
        EXPECT_EQ(n_swing, st_case.n_swing);
        EXPECT_EQ(n_dirs, st_case.n_directions);
    }
}

TEST_F(ir_decoder, ac_forbidden_information_per_mode) {
    // Tag 41 is read back below through the COOL mode and tag 43 through AUTO, while the NA of tag
    // 42 removes a whole mode.
    ASSERT_EQ(open_ac(with(k_three_bytes, {{41, "S&1,2|T&30"}, {42, "NA"}, {43, "s|t"}})), 0);
    UINT8 n_modes = 0, n_speeds = 0;
    INT8 n_min = 0, n_max = 0;
    ASSERT_EQ(get_supported_mode(&n_modes), 0);
    // Mode bit 0x02 is cleared by the NA entry; the other four stay.
    EXPECT_EQ(n_modes, 0x1F & ~0x02);
    ASSERT_EQ(get_supported_wind_speed(AC_MODE_COOL, &n_speeds), 0);
    // Four speeds are bits 0 to 3. Forbidding 1 and 2 leaves 0x0F & ~0x06 = 0x09.
    EXPECT_EQ(n_speeds, 0x09);
    ASSERT_EQ(get_temperature_range(AC_MODE_COOL, &n_min, &n_max), 0);
    EXPECT_EQ(n_min, 0);
    // 30 degrees is index 14, the top of the range, so forbidding it lowers the maximum to 13.
    EXPECT_EQ(n_max, 13);
    ASSERT_EQ(get_supported_wind_speed(AC_MODE_AUTO, &n_speeds), 0);
    // A lower-case s without a list forbids the speeds altogether, and t does the same for
    // temperature. The calls still return 0, so callers have to look at the mask and at the -1
    // limits.
    EXPECT_EQ(n_speeds, 0);
    ASSERT_EQ(get_temperature_range(AC_MODE_AUTO, &n_min, &n_max), 0);
    EXPECT_EQ(n_min, -1);
    EXPECT_EQ(n_max, -1);
}

TEST_F(ir_decoder, ac_bits_per_byte_at_position_minus_1_is_the_last_byte) {
    // The entry means position and bit count: the last byte sends 4 bits instead of 8, so the
    // frame shrinks from 51 durations to 43.
    ASSERT_EQ(open_ac(with(k_three_bytes, {{48, "-1&4"}})), 0);
    durations_t vec_frame = decode_ac(KEY_POWER, cool_26());
    ASSERT_EQ(vec_frame.size(), 2u + 16u + 16u + 8u + 1u);
    EXPECT_EQ(frame_bytes(vec_frame, 2), (bytes_t{0xA1, 0xB2}));
    // Low half of 0xC3, most significant bit first: 0 0 1 1.
    EXPECT_EQ(durations_t(vec_frame.begin() + 34, vec_frame.end()), (durations_t{1, 2, 1, 2, 1, 3, 1, 3, 1}));
}

}  // namespace
