// Air-conditioner frame building: which state values and buttons reach the frame, bit
// fields, checksums, and how bytes become durations.
#include <string>

#include "ir_decoder_test_util.h"

using namespace ir_test;
using ir_fixture::hex;

namespace {

typedef std::map<uint16_t, std::string> tags_t;

tags_t with(tags_t map_tags, const tags_t &map_more) {
    for (const auto &it : map_more)
        map_tags[it.first] = it.second;
    return map_tags;
}

durations_t repeat(const durations_t &vec_unit, int n_times) {
    durations_t vec_out;
    for (int n_i = 0; n_i < n_times; n_i++)
        vec_out.insert(vec_out.end(), vec_unit.begin(), vec_unit.end());
    return vec_out;
}

durations_t concat(std::initializer_list<durations_t> list_parts) {
    durations_t vec_out;
    for (const durations_t &vec_part : list_parts)
        vec_out.insert(vec_out.end(), vec_part.begin(), vec_part.end());
    return vec_out;
}

const durations_t k_zero_bit = {1, 2};
const durations_t k_one_bit = {1, 3};
const durations_t k_leader = {9, 4};

// Byte 0 power (on 0x10, off 0x20), byte 1 mode (cool 1 ... dry 5), byte 2 wind speed
// (auto 0x0A ... high 0x0D), byte 3 the power button's own segment (0x77).
const tags_t k_state_file = with(
    plain_protocol({0, 0, 0, 0}),
    {{21, hex({0x02, 0x00, 0x10, 0x02, 0x00, 0x20})},
     {24, hex({0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03, 0x02, 0x01, 0x04, 0x02, 0x01, 0x05})},
     {25, hex({0x02, 0x02, 0x0A, 0x02, 0x02, 0x0B, 0x02, 0x02, 0x0C, 0x02, 0x02, 0x0D})},
     {29, hex({0x03, 0x01, 0x03, 0x77})}});

TEST_F(ir_decoder, ac_full_state_reaches_the_frame) {
    ASSERT_EQ(open_ac(k_state_file), 0);
    EXPECT_EQ(ac_bytes(KEY_POWER, ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_HEAT, AC_WS_HIGH), 4),
              (bytes_t{0x10, 0x02, 0x0D, 0x77}));
    // Another button: its own segment is absent, the state is the same.
    EXPECT_EQ(ac_bytes(KEY_MODE, ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_DRY, AC_WS_LOW), 4),
              (bytes_t{0x10, 0x05, 0x0B, 0x00}));
}

TEST_F(ir_decoder, ac_power_off_changes_only_power_button_and_checksum) {
    ASSERT_EQ(open_ac(with(k_state_file, {{41, "NA"}, {27, hex({0x04, 0x01, 0x00, 0x03, 0x03})}})), 0);
    // Cool is unavailable, yet the off frame goes out.
    EXPECT_EQ(ac_bytes(KEY_POWER, ac_state(AC_POWER_OFF, AC_TEMP_20, AC_MODE_COOL, AC_WS_HIGH), 4),
              (bytes_t{0x20, 0x00, 0x00, 0x20}));
    EXPECT_TRUE(decode_ac(KEY_POWER, ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_COOL, AC_WS_HIGH)).empty());
    EXPECT_FALSE(decode_ac(KEY_POWER, ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_HEAT, AC_WS_HIGH)).empty());
}

TEST_F(ir_decoder, ac_forbidden_speed_refuses_only_the_speed_key) {
    ASSERT_EQ(open_ac(with(k_state_file, {{41, "S&2"}})), 0);
    t_remote_ac_status st_medium = ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_COOL, AC_WS_MEDIUM);
    EXPECT_TRUE(decode_ac(KEY_SPEED, st_medium).empty());
    EXPECT_EQ(ac_bytes(KEY_POWER, st_medium, 4), (bytes_t{0x10, 0x01, 0x00, 0x77}));
    EXPECT_EQ(ac_bytes(KEY_SPEED, ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_COOL, AC_WS_LOW), 4),
              (bytes_t{0x10, 0x01, 0x0B, 0x00}));
}

TEST_F(ir_decoder, ac_forbidden_temperature_refuses_only_the_temperature_keys) {
    ASSERT_EQ(open_ac(with(plain_protocol({0, 0, 0, 0}), {{23, hex({0x02, 0x03, 0x01})}, {41, "T&26"}})), 0);
    EXPECT_TRUE(decode_ac(KEY_TEMP_UP, cool_26()).empty());
    EXPECT_TRUE(decode_ac(KEY_TEMP_DOWN, cool_26()).empty());
    EXPECT_EQ(ac_bytes(KEY_POWER, cool_26(), 4), (bytes_t{0, 0, 0, 0}));
    EXPECT_EQ(ac_bytes(KEY_TEMP_UP, ac_state(AC_POWER_ON, AC_TEMP_25, AC_MODE_COOL, AC_WS_AUTO), 4),
              (bytes_t{0, 0, 0, 9}));
}

TEST_F(ir_decoder, ac_mode_without_segment_gives_no_frame) {
    ASSERT_EQ(open_ac(with(plain_protocol({0, 0}), {{24, hex({0x02, 0x01, 0x01})}})), 0);
    EXPECT_FALSE(decode_ac(KEY_POWER, cool_26()).empty());
    EXPECT_TRUE(decode_ac(KEY_POWER, ac_state(AC_POWER_ON, AC_TEMP_26, AC_MODE_HEAT, AC_WS_AUTO)).empty());
}

TEST_F(ir_decoder, ac_solo_button_sends_only_its_own_change) {
    ASSERT_EQ(open_ac(with(k_state_file, {{28, hex({0x01, 0x05})}})), 0);
    t_remote_ac_status st_state = ac_state(AC_POWER_ON, AC_TEMP_20, AC_MODE_HEAT, AC_WS_HIGH);
    EXPECT_EQ(ac_bytes(KEY_SPEED, st_state, 4), (bytes_t{0x00, 0x00, 0x0D, 0x00}));
    EXPECT_EQ(ac_bytes(KEY_POWER, st_state, 4), (bytes_t{0x10, 0x02, 0x00, 0x77}));
}

TEST_F(ir_decoder, ac_keys_without_function_or_state_give_nothing) {
    ASSERT_EQ(open_ac(k_state_file), 0);
    for (UINT8 n_key : {4, 5, 6, 12, 13}) {
        EXPECT_TRUE(decode_ac(n_key, cool_26()).empty()) << "key " << int(n_key);
    }
    EXPECT_TRUE(decode(KEY_POWER, nullptr).empty());
}

TEST_F(ir_decoder, ac_state_values_outside_their_tables_give_nothing) {
    ASSERT_EQ(open_ac(k_state_file), 0);
    const t_remote_ac_status arr_states[] = {
        ac_state(static_cast<t_ac_power>(2), AC_TEMP_26, AC_MODE_COOL, AC_WS_AUTO),
        ac_state(AC_POWER_ON, static_cast<t_ac_temperature>(15), AC_MODE_COOL, AC_WS_AUTO),
        ac_state(AC_POWER_ON, static_cast<t_ac_temperature>(-1), AC_MODE_COOL, AC_WS_AUTO),
        ac_state(AC_POWER_ON, AC_TEMP_26, static_cast<t_ac_mode>(5), AC_WS_AUTO),
        ac_state(AC_POWER_OFF, AC_TEMP_26, static_cast<t_ac_mode>(200), AC_WS_AUTO),
        ac_state(AC_POWER_ON, AC_TEMP_26, AC_MODE_COOL, static_cast<t_ac_wind_speed>(4)),
    };
    for (const t_remote_ac_status &st_state : arr_states) {
        EXPECT_TRUE(decode_ac(KEY_POWER, st_state).empty());
        EXPECT_TRUE(decode_ac(KEY_SPEED, st_state).empty());
    }
}

struct bit_field_case_stru_t {
    const char *p_name;
    tags_t map_tags;
    t_remote_ac_status st_state;
    bytes_t vec_expected;
};

TEST_F(ir_decoder, ac_second_style_bit_fields) {
    const tags_t map_fields = {{31, hex({0x03, 0x04, 0x08, 0x05, 0x03, 0x06, 0x0A, 0x0F})}};
    const tags_t map_dynamic = {{30, hex({0x03, 0x04, 0x08, 0x01})}};
    const bit_field_case_stru_t arr_cases[] = {
        {"low_half_of_one_byte", with(plain_protocol({0xA8, 0x00}), map_fields), cool_26(), {0xA5, 0x00}},
        {"field_across_two_bytes",
         with(plain_protocol({0xA8, 0x3F}), map_fields),
         ac_state(AC_POWER_ON, AC_TEMP_26, AC_MODE_HEAT, AC_WS_AUTO),
         {0xAB, 0xFF}},
        {"dynamic_field_across_two_bytes",
         with(plain_protocol({0xA9, 0x7F}), {{30, hex({0x03, 0x06, 0x0A, 0x01})}}),
         cool_26(),
         {0xAB, 0xFF}},
        {"dynamic_field_adds_index",
         with(plain_protocol({0xA2, 0x00}), map_dynamic),
         cool_26(),
         {0xAC, 0x00}},
        {"dynamic_field_wraps_inside_field",
         with(plain_protocol({0xA2, 0x00}), map_dynamic),
         ac_state(AC_POWER_ON, AC_TEMP_30, AC_MODE_COOL, AC_WS_AUTO),
         {0xA0, 0x00}},
    };
    for (const bit_field_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(open_ac(st_case.map_tags), 0);
        EXPECT_EQ(ac_bytes(KEY_TEMP_UP, st_case.st_state, 2), st_case.vec_expected);
    }
}

struct checksum_case_stru_t {
    const char *p_name;
    bytes_t vec_default;
    std::string str_rules;
    bytes_t vec_expected;
};

TEST_F(ir_decoder, ac_checksum_rules) {
    const bytes_t vec_a = {0x01, 0x02, 0x03, 0x00};
    const bytes_t vec_b = {0x12, 0x34, 0x56, 0x00};
    const checksum_case_stru_t arr_cases[] = {
        {"byte_sum", vec_a, hex({0x04, 0x01, 0x00, 0x03, 0x03}), {0x01, 0x02, 0x03, 0x06}},
        {"byte_sum_inverse", vec_a, hex({0x04, 0x02, 0x00, 0x03, 0x03}), {0x01, 0x02, 0x03, 0xF9}},
        {"byte_sum_plus", vec_a, hex({0x05, 0x01, 0x00, 0x03, 0x03, 0x10}), {0x01, 0x02, 0x03, 0x16}},
        {"half_byte_sum", vec_b, hex({0x04, 0x03, 0x00, 0x03, 0x03}), {0x12, 0x34, 0x56, 0x15}},
        {"half_byte_sum_inverse", vec_b, hex({0x04, 0x04, 0x00, 0x03, 0x03}), {0x12, 0x34, 0x56, 0xEA}},
        {"chosen_halves_into_low_half",
         vec_b,
         hex({0x06, 0x05, 0x07, 0x00, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0x09}},
        {"chosen_halves_into_high_half",
         {0x12, 0x34, 0x56, 0x0F},
         hex({0x06, 0x05, 0x06, 0x00, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0x9F}},
        {"chosen_halves_plus",
         vec_b,
         hex({0x06, 0x05, 0x07, 0x01, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0x0A}},
        {"chosen_halves_inverse",
         vec_b,
         hex({0x06, 0x06, 0x07, 0x00, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0x06}},
        {"chosen_halves_into_byte",
         vec_b,
         hex({0x06, 0x07, 0x07, 0x00, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0x09}},
        {"chosen_halves_inverse_into_byte",
         vec_b,
         hex({0x06, 0x08, 0x07, 0x00, 0x00, 0x02, 0x04}),
         {0x12, 0x34, 0x56, 0xF6}},
        {"later_rule_covers_earlier_result",
         {0x01, 0x02, 0x03, 0x00, 0x00},
         hex({0x04, 0x01, 0x00, 0x03, 0x03}) + "|" + hex({0x04, 0x01, 0x00, 0x04, 0x04}),
         {0x01, 0x02, 0x03, 0x06, 0x0C}},
        {"short_rule_is_skipped", vec_a, hex({0x02, 0x01, 0x00}), vec_a},
    };
    for (const checksum_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(open_ac(with(plain_protocol(st_case.vec_default), {{27, st_case.str_rules}})), 0);
        EXPECT_EQ(ac_bytes(KEY_POWER, cool_26(), st_case.vec_default.size()), st_case.vec_expected);
    }
}

struct layout_case_stru_t {
    const char *p_name;
    tags_t map_tags;
    durations_t vec_expected;
};

TEST_F(ir_decoder, ac_bytes_become_durations) {
    const durations_t vec_0x80_msb = concat({k_leader, k_one_bit, repeat(k_zero_bit, 7), {1}});
    const layout_case_stru_t arr_cases[] = {
        {"most_significant_bit_first", plain_protocol({0x80}), vec_0x80_msb},
        {"least_significant_bit_first", with(plain_protocol({0x80}), {{6, "1"}}),
         concat({k_leader, repeat(k_zero_bit, 7), k_one_bit, {1}})},
        {"no_stop_mark", with(plain_protocol({0x80}), {{7, "1"}}),
         concat({k_leader, k_one_bit, repeat(k_zero_bit, 7)})},
        {"sent_three_times", with(plain_protocol({0x80}), {{47, "3"}}), repeat(vec_0x80_msb, 3)},
        {"four_bits_of_byte_2", with(plain_protocol({0x00, 0x00, 0x5A}), {{48, "2&4"}}),
         concat({k_leader, repeat(k_zero_bit, 16), k_one_bit, k_zero_bit, k_one_bit, k_zero_bit, {1}})},
        {"bits_per_byte_entries_out_of_order_are_not_found",
         with(plain_protocol({0x00, 0x00, 0x5A}), {{48, "5&4|2&4"}}),
         concat({k_leader,
                 repeat(k_zero_bit, 16),
                 k_zero_bit,
                 k_one_bit,
                 k_zero_bit,
                 k_one_bit,
                 k_one_bit,
                 k_zero_bit,
                 k_one_bit,
                 k_zero_bit,
                 {1}})},
        {"ten_bits_send_two_zero_bits_first", with(plain_protocol({0xFF}), {{48, "0&10"}}),
         concat({k_leader, repeat(k_zero_bit, 2), repeat(k_one_bit, 8), {1}})},
        {"ten_bits_least_significant_first", with(plain_protocol({0xFF}), {{48, "0&10"}, {6, "1"}}),
         concat({k_leader, repeat(k_one_bit, 8), repeat(k_zero_bit, 2), {1}})},
        {"delay_after_byte_and_tail", with(plain_protocol({0x00, 0xFF}), {{4, "0&100,200|-1&300"}}),
         concat({k_leader, repeat(k_zero_bit, 8), {100, 200}, repeat(k_one_bit, 8), {1, 300}})},
        {"delay_item_without_position", with(plain_protocol({0x00}), {{4, "x"}}),
         concat({k_leader, repeat(k_zero_bit, 8), {0, 1}})},
    };
    for (const layout_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(open_ac(st_case.map_tags), 0);
        EXPECT_EQ(decode_ac(KEY_POWER, cool_26()), st_case.vec_expected);
    }
}

TEST_F(ir_decoder, ac_frame_longer_than_the_array_writes_nothing) {
    // 40 bytes: 2 + 640 + 1 = 643 durations fit once, not twice.
    const tags_t map_long = plain_protocol(bytes_t(40, 0x55));
    ASSERT_EQ(open_ac(map_long), 0);
    EXPECT_EQ(decode_ac(KEY_POWER, cool_26()).size(), 643u);

    ASSERT_EQ(open_ac(with(map_long, {{47, "2"}})), 0);
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX, 0xBEEF);
    t_remote_ac_status st_state = cool_26();
    EXPECT_EQ(ir_decode(KEY_POWER, vec_out.data(), &st_state, FALSE), 0);
    EXPECT_EQ(vec_out, std::vector<UINT16>(IR_USER_DATA_MAX, 0xBEEF));
}

// Swing segment 0 swings (0xA0), segments 1 and 2 are fixed directions (0xA1, 0xA2).
const tags_t k_swing_file =
    with(plain_protocol({0x00, 0x00}),
         {{46, "0,1,2"}, {26, hex({0x02, 0x01, 0xA0, 0x02, 0x01, 0xA1, 0x02, 0x01, 0xA2})}});

TEST_F(ir_decoder, ac_fixed_direction_key_steps_and_other_keys_keep_it) {
    ASSERT_EQ(open_ac(k_swing_file), 0);
    UINT8 n_dir = 0;
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = cool_26();
    const uint8_t arr_expected[] = {0xA1, 0xA2, 0xA1};
    for (uint8_t n_expected : arr_expected) {
        UINT16 n_count = ir_decode_ac(KEY_FIX, vec_out.data(), &st_state, TRUE, &n_dir);
        ASSERT_GT(n_count, 0);
        EXPECT_EQ(frame_bytes(durations_t(vec_out.begin(), vec_out.begin() + n_count), 2)[1], n_expected);
    }
    // The power key applies the direction last chosen; the swing key goes back to swinging.
    EXPECT_EQ(ac_bytes(KEY_POWER, st_state, 2)[1], 0xA1);
    EXPECT_EQ(ac_bytes(KEY_SWING, st_state, 2)[1], 0xA0);
    EXPECT_EQ(ac_bytes(KEY_POWER, st_state, 2)[1], 0xA0);
}

TEST_F(ir_decoder, ac_missing_direction_segment_needs_a_button_segment) {
    const tags_t map_swing_only_segment =
        with(plain_protocol({0x00, 0x00}), {{46, "0,1,2"}, {26, hex({0x02, 0x01, 0xA0})}});
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = cool_26();
    UINT8 n_dir = 0;
    ASSERT_EQ(open_ac(map_swing_only_segment), 0);
    EXPECT_EQ(ir_decode_ac(KEY_FIX, vec_out.data(), &st_state, TRUE, &n_dir), 0);

    ASSERT_EQ(open_ac(with(map_swing_only_segment, {{29, hex({0x03, 0x07, 0x00, 0x5F})}})), 0);
    n_dir = 0;
    UINT16 n_count = ir_decode_ac(KEY_FIX, vec_out.data(), &st_state, TRUE, &n_dir);
    ASSERT_GT(n_count, 0);
    EXPECT_EQ(frame_bytes(durations_t(vec_out.begin(), vec_out.begin() + n_count), 2), (bytes_t{0x5F, 0x00}));
}

}  // namespace
