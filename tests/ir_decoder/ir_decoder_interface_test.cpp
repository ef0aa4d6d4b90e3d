// The decoder interface: open checks, key counts, the direction byte, capability queries,
// and the lifetime of the decoding state (no leaks, reopening, failed allocations).
#include <filesystem>
#include <string>

#include "ir_decoder_test_util.h"
#include "ir_utils.h"

using namespace ir_test;
using namespace ir_fixture;

namespace {

// Tag number to tag text, in the shape that open_ac() and plain_protocol() use. A map keeps one
// text per tag, so giving a tag again replaces it instead of adding a second entry.
typedef std::map<uint16_t, std::string> tags_t;

// The base is taken by value, so the caller's map stays as it was. Where both maps hold a tag, the
// text from map_more wins: plain_protocol({0x00}) with {46, "0,1,2,3"} gives tags 1, 2, 3, 22 and
// 46.
tags_t with(tags_t map_tags, const tags_t &map_more) {
    for (const auto &it : map_more)
        map_tags[it.first] = it.second;
    return map_tags;
}

// Both files are well formed, so a refusal can only come from the category or sub-category number.
// The three opens at the end show the same files being accepted under other numbers.
TEST_F(ir_decoder, open_refuses_categories_and_sub_categories_outside_the_tables) {
    const std::string str_tv = write(build_keymap_binary(sample_tv_keymap()), "tv.bin");
    const std::string str_ac = write(build_ac_binary(sample_ac_tags()), "ac.bin");
    const struct {
        UINT8 n_category;
        UINT8 n_sub_category;
        const std::string *p_file;
    } arr_cases[] = {
        {0, 1, &str_tv}, {15, 1, &str_tv}, {64, 1, &str_tv}, {REMOTE_CATEGORY_DYSON, 1, &str_tv},
        {2, 0, &str_tv}, {2, 3, &str_tv},  {1, 0, &str_ac},  {1, 3, &str_ac},
    };
    for (const auto &st_case : arr_cases) {
        EXPECT_EQ(ir_file_open(st_case.n_category, st_case.n_sub_category, st_case.p_file->c_str()), -1)
            << int(st_case.n_category) << "/" << int(st_case.n_sub_category);
        // A refused open must leave no block behind, so the count is checked after each case and
        // not once at the end.
        EXPECT_EQ(ir_alloc_live_blocks(), 0);
    }
    EXPECT_EQ(ir_file_open(2, 1, str_tv.c_str()), 0);
    EXPECT_EQ(ir_file_open(13, 1, str_tv.c_str()), 0);
    // Sub-category 2 is accepted for the air-conditioner file, while 0 and 3 on either side of it
    // were refused above.
    EXPECT_EQ(ir_file_open(1, 2, str_ac.c_str()), 0);
}

TEST_F(ir_decoder, open_refuses_files_that_cannot_be_read_whole) {
    EXPECT_EQ(ir_file_open(2, 1, (m_dir.path() + "/missing.bin").c_str()), -1);
    EXPECT_EQ(ir_file_open(2, 1, write({}, "empty.bin").c_str()), -1);
    // The path of the test's folder exists but is no regular file, which is a different failure
    // from a missing or an empty one.
    EXPECT_EQ(ir_file_open(2, 1, m_dir.path().c_str()), -1);
    EXPECT_EQ(ir_file_open(2, 1, nullptr), -1);
    // Offsets are 16-bit: a longer file is not cut to fit.
    bytes_t vec_big = build_keymap_binary(sample_tv_keymap());
    // Zeros are appended after a complete key map. 65536 is one more than a 16-bit number can
    // hold, so the length alone causes the refusal.
    vec_big.resize(65536, 0);
    EXPECT_EQ(ir_file_open(2, 1, write(vec_big, "big.bin").c_str()), -1);
    // One byte less, 65535, is the largest accepted length. It also shows that spare bytes after
    // the last key code do not make a file invalid.
    vec_big.resize(65535);
    EXPECT_EQ(ir_file_open(2, 1, write(vec_big, "max.bin").c_str()), 0);
    // An open key map holds one block. The failed opens before it must have left none, or the
    // count would be higher.
    EXPECT_EQ(ir_alloc_live_blocks(), 1);
}

// The limit belongs to the category: 24 keys (0 to 23) for the key map opened as a television, 14
// (0 to 13) for an air conditioner. Both sides of the first limit are tried.
TEST_F(ir_decoder, key_must_be_below_the_category_key_count) {
    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    EXPECT_FALSE(decode(23, nullptr).empty());
    EXPECT_TRUE(decode(24, nullptr).empty());
    ASSERT_EQ(open_ac(sample_ac_tags()), 0);
    t_remote_ac_status st_state = cool_26();
    EXPECT_FALSE(decode(KEY_POWER, &st_state).empty());
    // The state is the one that just produced a frame, so the key number is the only reason for
    // the empty result.
    EXPECT_TRUE(decode(14, &st_state).empty());
}

TEST_F(ir_decoder, keymap_decode_clears_only_its_part_of_the_array) {
    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    // The marker 0xBEEF shows which elements the decoder wrote; a zeroed array could not tell
    // cleared from untouched.
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX, 0xBEEF);
    UINT16 n_count = ir_decode(0, vec_out.data(), nullptr, FALSE);
    // 2 leader entries, 4 bytes of 8 bits with 2 durations each (64), and the stop mark: 2 + 64 +
    // 1 = 67.
    ASSERT_EQ(n_count, 67);
    for (size_t n_i = n_count; n_i < IR_USER_DATA_MAX; n_i++) {
        // Elements 67 to 817 are cleared and the marker must survive from 818 on. Callers
        // therefore have to go by the returned count, not by a zero at the end.
        ASSERT_EQ(vec_out[n_i], n_i < 818 ? 0 : 0xBEEF) << n_i;
    }
}

// One ir_decode_ac() call: its key, its change flag, the direction byte before and after, and
// whether durations must come out.
struct direction_case_stru_t {
    UINT8 n_key;
    BOOL b_change;
    UINT8 n_dir_in;
    UINT8 n_dir_out;
    bool b_frame;
};

TEST_F(ir_decoder, direction_byte_steps_wraps_and_survives_refusals) {
    // Four swing segments: swing, then fixed directions 1 to 3.
    ASSERT_EQ(open_ac(with(plain_protocol({0x00}), {{46, "0,1,2,3"}})), 0);
    // A step adds 1 and goes back to 1, not 0, when it reaches the four segments, because segment
    // 0 is swing. From 1 the byte becomes 2; from 3 it would be 4 and so becomes 1. With the
    // change flag FALSE the byte is used as it is.
    const direction_case_stru_t arr_cases[] = {
        {KEY_FIX, TRUE, 3, 1, true},  // 3 + 1 reaches the count: back to 1
        {KEY_FIX, TRUE, 1, 2, true},   {KEY_FIX, FALSE, 3, 3, true},
        {KEY_SWING, TRUE, 2, 2, true},                           // only the fixed-direction key steps
        {KEY_POWER, TRUE, 2, 2, true}, {14, TRUE, 3, 3, false},  // key outside the count: byte untouched
    };
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = cool_26();
    for (const direction_case_stru_t &st_case : arr_cases) {
        // Each case starts from its own copy of the direction, so a step in one row cannot carry
        // over into the next.
        UINT8 n_dir = st_case.n_dir_in;
        UINT16 n_count = ir_decode_ac(st_case.n_key, vec_out.data(), &st_state, st_case.b_change, &n_dir);
        EXPECT_EQ(n_count > 0, st_case.b_frame) << "key " << int(st_case.n_key);
        EXPECT_EQ(n_dir, st_case.n_dir_out)
            << "key " << int(st_case.n_key) << " from " << int(st_case.n_dir_in);
    }
    UINT8 n_dir = 2;
    // A missing state gives no frame, and the direction must not move either: a caller that keeps
    // the byte would otherwise lose its place on a refused key.
    EXPECT_EQ(ir_decode_ac(KEY_FIX, vec_out.data(), nullptr, TRUE, &n_dir), 0);
    EXPECT_EQ(n_dir, 2);
    EXPECT_EQ(ir_decode_ac(KEY_FIX, vec_out.data(), &st_state, TRUE, nullptr), 0);

    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    n_dir = 2;
    // With a key map open, ir_decode_ac() sends the key without needing a state, and leaves the
    // direction byte alone.
    EXPECT_GT(ir_decode_ac(5, vec_out.data(), nullptr, TRUE, &n_dir), 0);
    EXPECT_EQ(n_dir, 2);
}

// Cool: temperatures 1 to 11 (index 0 forbidden, 5 empty, 12 up missing), speeds auto and
// medium (low forbidden, high missing). Heat: no temperature. Auto: no speed. Fan: empty
// first-style segment. Heat: empty second-style segment. Dry: unavailable.
const tags_t k_capability_file =
    with(plain_protocol({0x00, 0x00}),
         {{23, hex({0x02, 0x00, 0x10, 0x02, 0x00, 0x11, 0x02, 0x00, 0x12, 0x02, 0x00, 0x13,
                    0x02, 0x00, 0x14, 0x00, 0x02, 0x00, 0x16, 0x02, 0x00, 0x17, 0x02, 0x00,
                    0x18, 0x02, 0x00, 0x19, 0x02, 0x00, 0x1A, 0x02, 0x00, 0x1B})},
          {24, hex({0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03, 0x00, 0x02, 0x01, 0x05})},
          {31, hex({0x03, 0x00, 0x01, 0x01, 0x00, 0x03, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x01, 0x03, 0x00,
                    0x01, 0x01})},
          {25, hex({0x02, 0x01, 0x10, 0x02, 0x01, 0x20, 0x02, 0x01, 0x30})},
          {41, "T&16|S&1"},
          {42, "T"},
          {43, "S"},
          {45, "NA"}});

TEST_F(ir_decoder, capability_queries_read_the_open_file) {
    ASSERT_EQ(open_ac(k_capability_file), 0);
    UINT8 n_modes = 0;
    ASSERT_EQ(get_supported_mode(&n_modes), 0);
    // One bit per mode: 0x05 is bits 0 and 2. Heat is not among them because of its empty segment,
    // yet the range and speed queries below still answer for it.
    EXPECT_EQ(n_modes, 0x05);

    const struct {
        UINT8 n_mode;
        INT8 n_min;
        INT8 n_max;
        UINT8 n_speeds;
    } arr_modes[] = {{AC_MODE_COOL, 1, 11, 0x05}, {AC_MODE_HEAT, -1, -1, 0x07}, {AC_MODE_AUTO, 0, 11, 0x00}};
    for (const auto &st_mode : arr_modes) {
        SCOPED_TRACE(int(st_mode.n_mode));
        INT8 n_min = 0, n_max = 0;
        // 0xEE is not an expected answer, so the 0x00 expected for the speeds of auto cannot be
        // mistaken for an output that was never written.
        UINT8 n_speeds = 0xEE, n_swing = 0xEE;
        ASSERT_EQ(get_temperature_range(st_mode.n_mode, &n_min, &n_max), 0);
        ASSERT_EQ(get_supported_wind_speed(st_mode.n_mode, &n_speeds), 0);
        ASSERT_EQ(get_supported_swing(st_mode.n_mode, &n_swing), 0);
        EXPECT_EQ(n_min, st_mode.n_min);
        EXPECT_EQ(n_max, st_mode.n_max);
        EXPECT_EQ(n_speeds, st_mode.n_speeds);
        EXPECT_EQ(n_swing, 3);
    }
}

TEST_F(ir_decoder, capability_queries_refuse_bad_mode_or_missing_output) {
    ASSERT_EQ(open_ac(k_capability_file), 0);
    // All outputs start at 7, so the checks below can tell that a refused query wrote nothing, not
    // even a default.
    INT8 n_min = 7, n_max = 7;
    UINT8 n_out = 7;
    // Modes run from 0 to 4, which makes 5 the first number out of range.
    EXPECT_EQ(get_temperature_range(5, &n_min, &n_max), -1);
    EXPECT_EQ(get_supported_wind_speed(5, &n_out), -1);
    EXPECT_EQ(get_supported_swing(5, &n_out), -1);
    EXPECT_EQ(n_min, 7);
    EXPECT_EQ(n_max, 7);
    EXPECT_EQ(n_out, 7);
    // Mode 0 is valid and one pointer is null at a time, so each null must be caught by itself.
    EXPECT_EQ(get_temperature_range(0, nullptr, &n_max), -1);
    EXPECT_EQ(get_temperature_range(0, &n_min, nullptr), -1);
    EXPECT_EQ(get_supported_mode(nullptr), -1);
    EXPECT_EQ(get_supported_wind_speed(0, nullptr), -1);
    EXPECT_EQ(get_supported_swing(0, nullptr), -1);
    EXPECT_EQ(get_supported_wind_direction(nullptr), -1);
}

// Counts this process's open descriptors through the Linux /proc folder. The listing holds a
// descriptor of its own while it runs; that adds the same one to every call, so only differences
// between two calls mean anything.
size_t open_descriptors(void) {
    size_t n_count = 0;
    for (const auto &it : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)it;
        n_count++;
    }
    return n_count;
}

TEST_F(ir_decoder, many_open_decode_close_cycles_release_everything) {
    const std::string str_ac = write(build_ac_binary(sample_ac_tags()), "ac.bin");
    const std::string str_tv = write(build_keymap_binary(sample_tv_keymap()), "tv.bin");
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = cool_26();
    // Taken after both files are written, so only the cycles below can change the number.
    const size_t n_descriptors = open_descriptors();
    for (int n_cycle = 0; n_cycle < 300; n_cycle++) {
        ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, str_ac.c_str()), 0);
        // The cast wraps after 255, so 300 cycles start from every possible direction byte,
        // including values far beyond the number of segments.
        UINT8 n_dir = static_cast<UINT8>(n_cycle);
        for (UINT8 n_key = 0; n_key < 14; n_key++)
            ir_decode_ac(n_key, vec_out.data(), &st_state, TRUE, &n_dir);
        UINT8 n_out = 0;
        INT8 n_min = 0, n_max = 0;
        get_supported_mode(&n_out);
        // The remainder walks through modes 0 to 4 in turn.
        get_temperature_range(static_cast<UINT8>(n_cycle % 5), &n_min, &n_max);
        ir_close();
        ASSERT_EQ(ir_alloc_live_blocks(), 0);

        ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_STB, 1, str_tv.c_str()), 0);
        for (UINT8 n_key = 0; n_key < 24; n_key++)
            ASSERT_GT(ir_decode(n_key, vec_out.data(), nullptr, FALSE), 0);
        ir_close();
        ASSERT_EQ(ir_alloc_live_blocks(), 0);
        // Failed opens close their file too.
        ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_TV, 1, str_ac.c_str()), -1);
    }
    // A single descriptor lost per cycle would show up here as 300 extra.
    EXPECT_EQ(open_descriptors(), n_descriptors);
}

TEST_F(ir_decoder, opening_again_releases_the_earlier_file) {
    const std::string str_ac = write(build_ac_binary(sample_ac_tags()), "ac.bin");
    ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, str_ac.c_str()), 0);
    const INT32 n_one_file = ir_alloc_live_blocks();
    // An air-conditioner file takes several blocks, so the drop to 1 after the key map opens below
    // is a visible change.
    ASSERT_GT(n_one_file, 1);
    ASSERT_EQ(ir_file_open(REMOTE_CATEGORY_AC, 1, str_ac.c_str()), 0);
    // No ir_close() came between the two opens. If the second one kept the first file's blocks,
    // the count would have doubled.
    EXPECT_EQ(ir_alloc_live_blocks(), n_one_file);
    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    EXPECT_EQ(ir_alloc_live_blocks(), 1);
    // A failed open also ends the earlier one.
    EXPECT_EQ(ir_file_open(0, 1, str_ac.c_str()), -1);
    EXPECT_EQ(ir_alloc_live_blocks(), 0);
    // Nothing is left to decode after the failed open: the decoder does not fall back to the key
    // map that was open before it.
    EXPECT_TRUE(decode(0, nullptr).empty());
}

TEST_F(ir_decoder, decode_after_close_gives_nothing) {
    ASSERT_EQ(open_keymap(sample_tv_keymap()), 0);
    ir_close();
    EXPECT_TRUE(decode(0, nullptr).empty());
    ASSERT_EQ(open_ac(sample_ac_tags()), 0);
    ir_close();
    t_remote_ac_status st_state = cool_26();
    EXPECT_TRUE(decode(KEY_POWER, &st_state).empty());
    // Closing when nothing is open still succeeds, which TearDown() relies on after tests that
    // have already closed.
    EXPECT_EQ(ir_close(), 0);
}

TEST_F(ir_decoder, every_failed_allocation_fails_the_open_cleanly) {
    const std::string str_ac = write(build_ac_binary(sample_ac_tags()), "ac.bin");
    int n_failures = 0;
    // n_ok allocations succeed and the next one fails. Raising it by one per round makes each
    // allocation of the open fail once, until the open needs no more than n_ok and succeeds.
    for (INT32 n_ok = 0;; n_ok++) {
        ir_alloc_fail_after(n_ok);
        INT8 n_ret = ir_file_open(REMOTE_CATEGORY_AC, 1, str_ac.c_str());
        // Switched off straight after the open, so that the test's own checks and the final decode
        // do not run into the simulated failure.
        ir_alloc_fail_after(-1);
        if (n_ret == 0)
            break;
        n_failures++;
        ASSERT_EQ(ir_alloc_live_blocks(), 0) << "after allocation " << n_ok;
        // Ends the test if the open never succeeds; the loop has no other limit.
        ASSERT_LT(n_ok, 1000);
    }
    // Image, default code, segments, swing records, checksum rules and the working copy.
    EXPECT_GT(n_failures, 20);
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = cool_26();
    // The file from the last, successful round is still open, so this shows that the failures
    // before it left nothing that spoils decoding.
    EXPECT_GT(ir_decode(KEY_POWER, vec_out.data(), &st_state, FALSE), 0);
}

}  // namespace
