// Key-map binaries: symbol records, number items at 1, 2 and 4 bits, toggle records,
// merging of equal levels, refused files and keys too long for the array.
#include <string>

#include "ir_decoder_test_util.h"

using namespace ir_test;
using ir_fixture::keymap_stru_t;
using namespace ir_fixture;

namespace {

// Leader 90/45, 1 = 5/16, 0 = 5/6, stop mark 5; one key-code byte per key.
keymap_stru_t plain_keymap(std::vector<keymap_item_stru_t> vec_items, bytes_t vec_key0) {
    keymap_stru_t st_keymap;
    // A record is an order flag, the mark and the space. Flag 0 sends the mark first and 1 the
    // space first; the numbers keep their places either way.
    st_keymap.map_symbols[SYM_BOOT] = {{0, 90, 45}};
    // A space of 0 adds no entry, so the stop symbol ends a key with a single mark.
    st_keymap.map_symbols[SYM_STOP] = {{0, 5, 0}};
    st_keymap.map_symbols[SYM_ONE] = {{0, 5, 16}};
    st_keymap.map_symbols[SYM_ZERO] = {{0, 5, 6}};
    st_keymap.vec_items = std::move(vec_items);
    // The width of a key follows from the codes given, so number items may name bytes 1 up to that
    // size.
    st_keymap.n_per_keycode_bytes = static_cast<uint8_t>(vec_key0.size());
    // Only key 0 gets codes here, which is why the tests built on this map decode key 0.
    st_keymap.vec_keys = {vec_key0};
    return st_keymap;
}

// Repeats a run of durations; 0 times gives an empty list.
durations_t times(const durations_t &vec_unit, int n_times) {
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

// Item fields are the bit count, the bit order, the inversion flag and an index. With a bit count
// of 1 the index names a symbol; with more bits it names a key-code byte, counted from 1.
const keymap_item_stru_t k_boot = {1, 0, 0, SYM_BOOT};
const keymap_item_stru_t k_stop = {1, 0, 0, SYM_STOP};
const durations_t k_one = {5, 16};
const durations_t k_zero = {5, 6};

struct keymap_case_stru_t {
    const char *p_name;
    keymap_stru_t st_keymap;
    durations_t vec_expected;
};

TEST_F(ir_decoder, keymap_number_items_one_bit_at_a_time) {
    // 0x01 sends its single 1 bit first with order 0 and last with order 1. Inversion turns 0x00
    // into eight 1 bits. Four bits of 0x0A come from the low half, 1010, while the 0xFF in byte 1
    // is not touched. Order 2 sends no bits, but the leader and stop around it still go out.
    const keymap_case_stru_t arr_cases[] = {
        {"least_significant_first", plain_keymap({k_boot, {8, 0, 0, 1}, k_stop}, {0x01}),
         concat({{90, 45}, k_one, times(k_zero, 7), {5}})},
        {"most_significant_first", plain_keymap({k_boot, {8, 1, 0, 1}, k_stop}, {0x01}),
         concat({{90, 45}, times(k_zero, 7), k_one, {5}})},
        {"inverted_byte", plain_keymap({k_boot, {8, 0, 1, 1}, k_stop}, {0x00}),
         concat({{90, 45}, times(k_one, 8), {5}})},
        {"four_bits_of_second_byte", plain_keymap({{4, 1, 0, 2}}, {0xFF, 0x0A}),
         concat({k_one, k_zero, k_one, k_zero})},
        {"other_bit_order_sends_nothing", plain_keymap({k_boot, {8, 2, 0, 1}, k_stop}, {0x01}), {90, 45, 5}},
    };
    for (const keymap_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(open_keymap(st_case.st_keymap), 0);
        EXPECT_EQ(decode(0, nullptr), st_case.vec_expected);
    }
}

TEST_F(ir_decoder, keymap_two_bit_symbols_when_two_and_three_have_records) {
    // With order 0 the lowest group goes first: 00, 01, 10, 11, giving the spaces 6, 16, 26 and
    // 36. One 8-bit item thus sends four symbols instead of eight.
    keymap_stru_t st_keymap = plain_keymap({{8, 0, 0, 1}}, {0xE4});  // groups 11 10 01 00
    st_keymap.map_symbols[SYM_TWO] = {{0, 5, 26}};
    st_keymap.map_symbols[SYM_THREE] = {{0, 5, 36}};
    ASSERT_EQ(open_keymap(st_keymap), 0);
    EXPECT_EQ(decode(0, nullptr), (durations_t{5, 6, 5, 16, 5, 26, 5, 36}));

    // Order 1 starts at the top group, so the same byte gives the spaces in reverse. The bits
    // inside a group are not turned round: 11 and 10 keep their values.
    st_keymap.vec_items = {{8, 1, 0, 1}};
    ASSERT_EQ(open_keymap(st_keymap), 0);
    EXPECT_EQ(decode(0, nullptr), (durations_t{5, 36, 5, 26, 5, 16, 5, 6}));
}

TEST_F(ir_decoder, keymap_four_bit_symbols_under_hexadecimal_sub_category) {
    keymap_stru_t st_keymap = plain_keymap({{8, 1, 0, 1}, {8, 1, 0, 2}}, {0xAF, 0x2F});
    st_keymap.n_encoding = 1;
    // A hexadecimal digit is sent as the symbol numbered digit + 4: A is 10 + 4 = 14 and F is 15 +
    // 4 = 19.
    st_keymap.map_symbols[14] = {{0, 5, 100}};  // A
    st_keymap.map_symbols[19] = {{0, 5, 150}};  // F
    ASSERT_EQ(open_keymap(st_keymap, REMOTE_CATEGORY_TV, SUB_CATEGORY_HEXADECIMAL), 0);
    // 0xAF: A then F; 0x2F: symbol TWO has no records, then F.
    EXPECT_EQ(decode(0, nullptr), (durations_t{5, 100, 5, 150, 5, 150}));
}

TEST_F(ir_decoder, keymap_one_or_zero_symbol_not_single_sends_nothing) {
    keymap_stru_t st_keymap = sample_tv_keymap();
    // A second record makes the 1 symbol ambiguous as a bit. The file still opens; the effect
    // appears only in decoding, where the whole key is dropped, its leader included.
    st_keymap.map_symbols[SYM_ONE].push_back({0, 5, 16});
    ASSERT_EQ(open_keymap(st_keymap), 0);
    for (UINT8 n_key = 0; n_key < 24; n_key++) {
        EXPECT_TRUE(decode(n_key, nullptr).empty()) << "key " << int(n_key);
    }
}

TEST_F(ir_decoder, keymap_toggle_symbol_alternates_and_restarts_at_open) {
    keymap_stru_t st_keymap = plain_keymap({{1, 0, 0, SYM_FLIP}, {2, 0, 0, 1}}, {0x00});
    // Two records on this symbol are alternatives, not a sequence: each decode sends one of them
    // and moves on to the other, so the same key gives 7,8 and then 7,9.
    st_keymap.map_symbols[SYM_FLIP] = {{0, 7, 8}, {0, 7, 9}};
    ASSERT_EQ(open_keymap(st_keymap), 0);
    EXPECT_EQ(decode(0, nullptr), (durations_t{7, 8, 5, 6, 5, 6}));
    EXPECT_EQ(decode(0, nullptr), (durations_t{7, 9, 5, 6, 5, 6}));
    EXPECT_EQ(decode(0, nullptr), (durations_t{7, 8, 5, 6, 5, 6}));
    EXPECT_EQ(decode(0, nullptr), (durations_t{7, 9, 5, 6, 5, 6}));
    ASSERT_EQ(open_keymap(st_keymap), 0);
    EXPECT_EQ(decode(0, nullptr), (durations_t{7, 8, 5, 6, 5, 6}));
}

TEST_F(ir_decoder, keymap_equal_levels_merge) {
    keymap_stru_t st_marks =
        plain_keymap({{1, 0, 0, SYM_BOOT}, {1, 0, 0, SYM_SEP}, {1, 0, 0, SYM_STOP}}, {0x00});
    // The three symbols leave 90, then 7, then the spaces 30 and 20. Neighbours of the same level
    // add up: 90 + 7 = 97 and 30 + 20 = 50.
    st_marks.map_symbols[SYM_BOOT] = {{1, 90, 45}};             // space first: the opening space is dropped
    st_marks.map_symbols[SYM_SEP] = {{0, 7, 0}};                // mark only, after a mark
    st_marks.map_symbols[SYM_STOP] = {{0, 0, 30}, {0, 0, 20}};  // spaces only
    keymap_stru_t st_space_first = plain_keymap({k_boot, {2, 0, 0, 1}}, {0x01});
    // After the leader 90,45 the 1 bit sends space 16 and mark 5, so 45 + 16 = 61. The 0 bit then
    // sends 6 and 5, giving 90, 61, 5, 6, 5.
    st_space_first.map_symbols[SYM_ONE] = {{1, 5, 16}};
    st_space_first.map_symbols[SYM_ZERO] = {{1, 5, 6}};
    keymap_stru_t st_leading_space = plain_keymap({{1, 0, 0, SYM_STOP}}, {0x00});
    // The array begins with a mark, so a space with no mark before it has no place. A key made
    // only of such spaces comes out empty although the file opens.
    st_leading_space.map_symbols[SYM_STOP] = {{0, 0, 30}};
    keymap_stru_t st_six_records = plain_keymap({k_boot, {1, 0, 0, SYM_SEP}}, {0x00});
    // Six records are too many for one symbol. Just that symbol is left out; the leader before it
    // is still sent.
    st_six_records.map_symbols[SYM_SEP] = std::vector<keymap_cycle_stru_t>(6, {0, 1, 1});
    const keymap_case_stru_t arr_cases[] = {
        {"mark_joins_mark_space_joins_space", st_marks, {97, 50}},
        {"space_first_records_join_the_space_before", st_space_first, {90, 61, 5, 6, 5}},
        {"spaces_at_the_start_are_dropped", st_leading_space, {}},
        {"symbol_of_six_records_sends_nothing", st_six_records, {90, 45}},
    };
    for (const keymap_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(open_keymap(st_case.st_keymap), 0);
        EXPECT_EQ(decode(0, nullptr), st_case.vec_expected);
    }
}

TEST_F(ir_decoder, keymap_sample_remote_sends_address_and_command) {
    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    // Key 3: address 0x04, its inverse, command 0x13, its inverse; least significant first.
    durations_t vec_expected = {9000, 4500};
    for (uint8_t n_byte : {0x04, 0xFB, 0x13, 0xEC}) {
        for (int n_bit = 0; n_bit < 8; n_bit++) {
            vec_expected.push_back(560);
            // A bit's value lies in the space after a fixed mark of 560. For 0x04 the third pair,
            // bit 2, is the only one with 1690.
            vec_expected.push_back((n_byte >> n_bit) & 1 ? 1690 : 560);
        }
    }
    // The closing mark brings the key to 2 + 64 + 1 = 67 durations.
    vec_expected.push_back(560);
    EXPECT_EQ(decode(3, nullptr), vec_expected);
}

// n_len must not exceed the size of the input, since the end iterator is not checked.
bytes_t cut(const bytes_t &vec_bytes, size_t n_len) {
    return bytes_t(vec_bytes.begin(), vec_bytes.begin() + n_len);
}

TEST_F(ir_decoder, keymap_files_that_break_the_layout_are_refused) {
    const bytes_t vec_good = build_keymap_binary(sample_tv_keymap());
    // Name 0-19, counts 20-27, records 28-47, item count 48, items 49-72, header 73-77,
    // codes 78 on: a cut inside each part.
    const size_t arr_cuts[] = {10, 24, 35, 48, 49, 60, 75, 78, vec_good.size() - 1};
    for (size_t n_len : arr_cuts) {
        EXPECT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, write(cut(vec_good, n_len)).c_str()), -1) << n_len;
    }
    // The uncut bytes open, which shows that the refusals above came from the missing part.
    ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, write(vec_good).c_str()), 0);

    keymap_stru_t st_magic = sample_tv_keymap();
    st_magic.str_magic = "irdb";
    EXPECT_EQ(open_keymap(st_magic), -1);
    keymap_stru_t st_byte_0 = sample_tv_keymap();
    // Byte numbers in items start at 1, so 0 names no byte. This and the next two cases must fail
    // at open, before any key is decoded.
    st_byte_0.vec_items.push_back({8, 0, 0, 0});
    EXPECT_EQ(open_keymap(st_byte_0), -1);
    keymap_stru_t st_byte_past = sample_tv_keymap();
    st_byte_past.vec_items.push_back({8, 0, 0, 3});
    EXPECT_EQ(open_keymap(st_byte_past), -1);
    keymap_stru_t st_symbol_past = sample_tv_keymap();
    // A symbol number outside the table is refused at open, unlike a symbol inside it that has no
    // records, which is skipped in decoding.
    st_symbol_past.vec_items.push_back({1, 0, 0, 20});
    EXPECT_EQ(open_keymap(st_symbol_past), -1);
}

TEST_F(ir_decoder, keymap_must_hold_every_key_of_its_category) {
    keymap_stru_t st_keymap = sample_tv_keymap();
    // 14 keys are too few for a television, which needs 24, but enough for the DVD category. Key
    // 13 is then the last valid key.
    st_keymap.n_key_count = 14;
    EXPECT_EQ(open_keymap(st_keymap, REMOTE_CATEGORY_TV), -1);
    EXPECT_EQ(open_keymap(st_keymap, REMOTE_CATEGORY_DVD), 0);
    EXPECT_FALSE(decode(13, nullptr).empty());
}

TEST_F(ir_decoder, keymap_key_longer_than_the_array_gives_nothing) {
    // Each 255-bit item sends 255 zero bits (the byte has only 8): 510 durations.
    keymap_stru_t st_keymap = plain_keymap({{255, 0, 0, 1}, {255, 0, 0, 1}}, {0x00});
    ASSERT_EQ(open_keymap(st_keymap), 0);
    // Two items give 2 * 255 * 2 = 1020 durations, which still fit the array.
    EXPECT_EQ(decode(0, nullptr), times(k_zero, 510));

    // A third item brings the key to 1530 durations, more than the array holds.
    st_keymap.vec_items.push_back({255, 0, 0, 1});
    ASSERT_EQ(open_keymap(st_keymap), 0);
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX, 0xBEEF);
    EXPECT_EQ(ir_decode(0, vec_out.data(), nullptr, FALSE), 0);
    // A key that does not fit is dropped whole: the count is 0 and the entries written before the
    // overflow are wiped, so no cut-off frame can be sent by mistake.
    EXPECT_EQ(vec_out, std::vector<UINT16>(IR_USER_DATA_MAX, 0));
}

}  // namespace
