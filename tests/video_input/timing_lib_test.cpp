// The stand-in timing library: CEA-861 formats from the table, other sizes
// from the CVT reduced-blanking formulas, and what it refuses.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "res_timing.h"

namespace {

// One size and rate with the blanking expected: front porch and sync are parts of the blank, and
// the back porch is what remains.
struct lib_case_stru_t {
    const char *p_name;
    uint32_t n_mode;
    uint16_t n_width, n_height;
    float f_rate;
    uint32_t n_clock;  // 10 kHz
    uint16_t n_h_blank, n_h_front, n_h_sync;
    uint16_t n_v_blank, n_v_front, n_v_sync;
};

constexpr uint32_t AUTO = RES_TIMING_MODE_AUTO;
constexpr uint32_t CEA = RES_TIMING_MODE_CEA;
constexpr uint32_t CVT = RES_TIMING_MODE_CVT_RB;

// The clock follows from the totals: 2200 x 1125 x 60 is 148.5 MHz, so 14850. By formula 2080 x
// 1111 x 60 is 138.65 MHz, which is cut to a step of 0.25 MHz and gives 13850. AUTO prefers the
// table, so 1080p60 appears twice with different results, and it turns to the formulas for
// 1920x1200.
const lib_case_stru_t g_computed[] = {
    {"1080p60", AUTO, 1920, 1080, 60.0f, 14850, 280, 88, 44, 45, 4, 5},
    {"1080p59.94", AUTO, 1920, 1080, 59.94f, 14835, 280, 88, 44, 45, 4, 5},
    {"1080p50", AUTO, 1920, 1080, 50.0f, 14850, 720, 528, 44, 45, 4, 5},
    {"720p60", AUTO, 1280, 720, 60.0f, 7425, 370, 110, 40, 30, 5, 5},
    {"720p50", CEA, 1280, 720, 50.0f, 7425, 700, 440, 40, 30, 5, 5},
    {"2160p60", AUTO, 3840, 2160, 60.0f, 59400, 560, 176, 88, 90, 8, 10},
    {"2160p50", AUTO, 3840, 2160, 50.0f, 59400, 1440, 1056, 88, 90, 8, 10},
    {"480p59.94", AUTO, 720, 480, 59.94f, 2700, 138, 16, 62, 45, 9, 6},
    // Reduced blanking: 160 blank pixels (48 + 32 + 80), V front porch 3,
    // V sync by aspect ratio, at least 460 us of vertical blanking.
    {"1080p60 by formula", CVT, 1920, 1080, 60.0f, 13850, 160, 48, 32, 31, 3, 5},
    {"1920x1200 at 60", AUTO, 1920, 1200, 60.0f, 15400, 160, 48, 32, 35, 3, 6},
    {"1366x768 at 60", AUTO, 1366, 768, 60.0f, 7225, 160, 48, 32, 22, 3, 10},
};

// Checks each member against the table. The active size must come back unchanged, and all cases
// share the same interlace flag and sync description.
TEST(TimingLib, ComputesTableFormatsAndReducedBlanking) {
    for (const lib_case_stru_t &st_case : g_computed) {
        cea861_dtd_t st_dtd{};
        ASSERT_EQ(ResT_calDTD_by_model_constraint(st_case.n_mode, st_case.n_width, st_case.n_height,
                                                  RES_TIMING_LINK_600M, st_case.f_rate, &st_dtd),
                  0)
            << st_case.p_name;
        EXPECT_EQ(st_dtd.PixelClock, st_case.n_clock) << st_case.p_name;
        EXPECT_EQ(st_dtd.HorizActivePixels, st_case.n_width) << st_case.p_name;
        EXPECT_EQ(st_dtd.HorizBlankingPixels, st_case.n_h_blank) << st_case.p_name;
        EXPECT_EQ(st_dtd.HorizSyncOffset, st_case.n_h_front) << st_case.p_name;
        EXPECT_EQ(st_dtd.HorizSyncPulseWidth, st_case.n_h_sync) << st_case.p_name;
        EXPECT_EQ(st_dtd.VertActiveLines, st_case.n_height) << st_case.p_name;
        EXPECT_EQ(st_dtd.VertBlankingLines, st_case.n_v_blank) << st_case.p_name;
        EXPECT_EQ(st_dtd.VertSyncOffset, st_case.n_v_front) << st_case.p_name;
        EXPECT_EQ(st_dtd.VertSyncPulseWidth, st_case.n_v_sync) << st_case.p_name;
        EXPECT_FALSE(st_dtd.Interlaced) << st_case.p_name;
        EXPECT_EQ(st_dtd.SyncSignalDescription, 3) << st_case.p_name;
    }
}

// One request that must fail; apart from the fault it is named for, its values are plausible.
struct lib_refusal_stru_t {
    const char *p_name;
    uint32_t n_mode;
    uint16_t n_width, n_height;
    uint32_t n_constraint;
    float f_rate;
};

// Limits are tried just past the edge, with 8193 and 241. The value that is not a number compares
// false with both ends of a range, so a check of the form "too small or too large" would let it
// through. The last row needs 594 MHz, more than the 340 MHz link allows.
const lib_refusal_stru_t g_refused[] = {
    {"zero width", AUTO, 0, 1080, RES_TIMING_LINK_600M, 60.0f},
    {"zero height", AUTO, 1920, 0, RES_TIMING_LINK_600M, 60.0f},
    {"width over 8192", AUTO, 8193, 1080, RES_TIMING_LINK_600M, 60.0f},
    {"zero rate", AUTO, 1920, 1080, RES_TIMING_LINK_600M, 0.0f},
    {"rate over 240 Hz", AUTO, 1920, 1080, RES_TIMING_LINK_600M, 241.0f},
    {"rate not a number", AUTO, 1920, 1080, RES_TIMING_LINK_600M, std::numeric_limits<float>::quiet_NaN()},
    {"unknown mode", 7, 1920, 1080, RES_TIMING_LINK_600M, 60.0f},
    {"unknown constraint", AUTO, 1920, 1080, 5, 60.0f},
    {"no constraint", AUTO, 1920, 1080, 0, 60.0f},
    {"size not in the table", CEA, 1920, 1200, RES_TIMING_LINK_600M, 60.0f},
    {"rate not in the table", CEA, 1920, 1080, RES_TIMING_LINK_600M, 72.0f},
    {"clock over the link", AUTO, 3840, 2160, RES_TIMING_LINK_340M, 60.0f},
};

// A caller may keep using its descriptor after a refusal, so a failing call must return -1 and
// write nothing.
TEST(TimingLib, RefusesWhatItCannotComputeAndLeavesTheDescriptor) {
    for (const lib_refusal_stru_t &st_case : g_refused) {
        cea861_dtd_t st_dtd{};
        // A mark that no computation here yields; finding it afterwards shows the descriptor was
        // not touched, not even cleared.
        st_dtd.PixelClock = 77;
        EXPECT_EQ(ResT_calDTD_by_model_constraint(st_case.n_mode, st_case.n_width, st_case.n_height,
                                                  st_case.n_constraint, st_case.f_rate, &st_dtd),
                  -1)
            << st_case.p_name;
        EXPECT_EQ(st_dtd.PixelClock, 77u) << st_case.p_name;
    }
    // The request itself is valid, so the missing descriptor is the one reason to refuse.
    EXPECT_EQ(ResT_calDTD_by_model_constraint(AUTO, 1920, 1080, RES_TIMING_LINK_600M, 60.0f, nullptr), -1);
}

}  // namespace
