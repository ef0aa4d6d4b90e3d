/*
 * Builds a video timing in a local descriptor and hands it over only once every check has passed.
 * The mode selects a lookup in the format table, a calculation with the reduced-blanking formulas,
 * or the lookup with the calculation as its fallback. Both routes give the clock in units of 10
 * kHz, so a single comparison with the link's limit serves them both. The only data shared between
 * calls is constant.
 */
#include "res_timing.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t RES_MAX_ACTIVE = 8192;
constexpr float RES_MIN_RATE = 1.0f;
constexpr float RES_MAX_RATE = 240.0f;
// How far a requested rate may lie from a table rate and still match it.
constexpr double RES_RATE_TOLERANCE = 0.01;

constexpr uint8_t SYNC_DIGITAL_SEPARATE = 3;
constexpr uint8_t SYNC_H_POSITIVE = 0x01;
constexpr uint8_t SYNC_V_POSITIVE = 0x02;

// One progressive format of the CEA-861 table: clock in 10 kHz at the
// integer rate; blanking, sync offset and sync width per axis.
struct cea_format_stru_t {
    uint16_t n_width;
    uint16_t n_height;
    uint16_t n_rate;
    uint32_t n_clock;
    uint16_t n_h_blank, n_h_front, n_h_sync;
    uint16_t n_v_blank, n_v_front, n_v_sync;
    uint8_t n_sync_info;
};

constexpr uint8_t POS = SYNC_H_POSITIVE | SYNC_V_POSITIVE;
constexpr uint8_t NEG = 0;

// Each row must agree with itself: total width times total height times rate gives the clock. For
// 1920 x 1080 at 60 Hz, 2200 x 1125 x 60 is 148.5 MHz, stored as 14850.
const cea_format_stru_t g_cea_formats[] = {
    {640, 480, 60, 2520, 160, 16, 96, 45, 10, 2, NEG},
    {720, 480, 60, 2703, 138, 16, 62, 45, 9, 6, NEG},
    {720, 576, 50, 2700, 144, 12, 64, 49, 5, 5, NEG},
    {1280, 720, 24, 5940, 2020, 1760, 40, 30, 5, 5, POS},
    {1280, 720, 25, 7425, 2680, 2420, 40, 30, 5, 5, POS},
    {1280, 720, 30, 7425, 2020, 1760, 40, 30, 5, 5, POS},
    {1280, 720, 50, 7425, 700, 440, 40, 30, 5, 5, POS},
    {1280, 720, 60, 7425, 370, 110, 40, 30, 5, 5, POS},
    {1280, 720, 100, 14850, 700, 440, 40, 30, 5, 5, POS},
    {1280, 720, 120, 14850, 370, 110, 40, 30, 5, 5, POS},
    {1920, 1080, 24, 7425, 830, 638, 44, 45, 4, 5, POS},
    {1920, 1080, 25, 7425, 720, 528, 44, 45, 4, 5, POS},
    {1920, 1080, 30, 7425, 280, 88, 44, 45, 4, 5, POS},
    {1920, 1080, 50, 14850, 720, 528, 44, 45, 4, 5, POS},
    {1920, 1080, 60, 14850, 280, 88, 44, 45, 4, 5, POS},
    {1920, 1080, 100, 29700, 720, 528, 44, 45, 4, 5, POS},
    {1920, 1080, 120, 29700, 280, 88, 44, 45, 4, 5, POS},
    {3840, 2160, 24, 29700, 1660, 1276, 88, 90, 8, 10, POS},
    {3840, 2160, 25, 29700, 1440, 1056, 88, 90, 8, 10, POS},
    {3840, 2160, 30, 29700, 560, 176, 88, 90, 8, 10, POS},
    {3840, 2160, 50, 59400, 1440, 1056, 88, 90, 8, 10, POS},
    {3840, 2160, 60, 59400, 560, 176, 88, 90, 8, 10, POS},
    {4096, 2160, 24, 29700, 1404, 1020, 88, 90, 8, 10, POS},
    {4096, 2160, 25, 29700, 1184, 968, 88, 90, 8, 10, POS},
    {4096, 2160, 30, 29700, 304, 88, 88, 90, 8, 10, POS},
    {4096, 2160, 50, 59400, 1184, 968, 88, 90, 8, 10, POS},
    {4096, 2160, 60, 59400, 304, 88, 88, 90, 8, 10, POS},
};

// Top pixel clock (10 kHz) of each constraint, indexed by its value.
const uint32_t g_link_clock_max[] = {0, 16500, 22500, 34000, 60000};

// CVT reduced blanking, version 1.
constexpr uint32_t CVT_CELL = 8;
constexpr double CVT_RB_MIN_V_BLANK_US = 460.0;
constexpr uint32_t CVT_RB_H_BLANK = 160;
constexpr uint32_t CVT_RB_H_SYNC = 32;
// Offset and sync are part of the 160 blank pixels, which leaves 160 - 48 - 32 = 80 for the back
// porch.
constexpr uint32_t CVT_RB_H_FRONT = 48;
constexpr uint32_t CVT_RB_V_FRONT = 3;
constexpr uint32_t CVT_MIN_V_BACK = 6;
constexpr double CVT_CLOCK_STEP_MHZ = 0.25;

bool near(double f_a, double f_b) { return std::fabs(f_a - f_b) < RES_RATE_TOLERANCE; }

bool cea_lookup(uint16_t n_width, uint16_t n_height, float f_rate, cea861_dtd_t *p_dtd) {
    for (const cea_format_stru_t &st_fmt : g_cea_formats) {
        if (st_fmt.n_width != n_width || st_fmt.n_height != n_height)
            continue;
        uint32_t n_clock = 0;
        // The tolerance has to stay below the gap between a rate and its 1.001 variant, which is
        // smallest at 24 Hz: 24 against 23.976. A request for 59.94 Hz matches 60 / 1.001, and a
        // clock of 14850 becomes 14835 with the blanking unchanged.
        if (near(f_rate, st_fmt.n_rate))
            n_clock = st_fmt.n_clock;
        else if (near(f_rate, st_fmt.n_rate / 1.001))
            n_clock = static_cast<uint32_t>(std::lround(st_fmt.n_clock / 1.001));
        else
            continue;
        p_dtd->PixelClock = n_clock;
        p_dtd->HorizActivePixels = n_width;
        p_dtd->HorizBlankingPixels = st_fmt.n_h_blank;
        p_dtd->HorizSyncOffset = st_fmt.n_h_front;
        p_dtd->HorizSyncPulseWidth = st_fmt.n_h_sync;
        p_dtd->VertActiveLines = n_height;
        p_dtd->VertBlankingLines = st_fmt.n_v_blank;
        p_dtd->VertSyncOffset = st_fmt.n_v_front;
        p_dtd->VertSyncPulseWidth = st_fmt.n_v_sync;
        p_dtd->SyncSignalInfo = st_fmt.n_sync_info;
        return true;
    }
    return false;
}

// Vertical sync width of CVT by the aspect ratio of the active area.
uint32_t cvt_v_sync(uint32_t n_width, uint32_t n_height) {
    struct aspect_stru_t {
        uint32_t n_num, n_den, n_sync;
    };
    static const aspect_stru_t arr_aspects[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    uint32_t n_cells = n_width / CVT_CELL * CVT_CELL;
    for (const aspect_stru_t &st_aspect : arr_aspects) {
        double f_width = static_cast<double>(n_height) * st_aspect.n_num / st_aspect.n_den;
        // The ideal width is rounded to whole 8-pixel cells before comparing, since few heights
        // give an exact ratio. For 1280 x 768, 15:9 gives 1280 and so 7 lines; a width that fits
        // no ratio gets 10.
        if (CVT_CELL * static_cast<uint32_t>(std::lround(f_width / CVT_CELL)) == n_cells)
            return st_aspect.n_sync;
    }
    return 10;
}

bool cvt_rb(uint16_t n_width, uint16_t n_height, float f_rate, cea861_dtd_t *p_dtd) {
    double f_h_period_us = (1000000.0 / f_rate - CVT_RB_MIN_V_BLANK_US) / n_height;
    if (f_h_period_us <= 0)
        return false;
    uint32_t n_v_sync = cvt_v_sync(n_width, n_height);
    // Adding one line after rounding down keeps the blanking above 460 us. For 1920 x 1200 at 60
    // Hz a line lasts about 13.51 us, 460 / 13.51 rounds down to 34, and the result is 35.
    uint32_t n_vbi = static_cast<uint32_t>(std::floor(CVT_RB_MIN_V_BLANK_US / f_h_period_us)) + 1;
    uint32_t n_min_vbi = CVT_RB_V_FRONT + n_v_sync + CVT_MIN_V_BACK;
    // Long lines need few of them to fill 460 us, so the count is raised to hold front porch, sync
    // and back porch: 640 x 480 at 24 Hz gives 6, raised to 3 + 4 + 6 = 13.
    if (n_vbi < n_min_vbi)
        n_vbi = n_min_vbi;
    double f_total_v = static_cast<double>(n_height) + n_vbi;
    double f_total_h = static_cast<double>(n_width) + CVT_RB_H_BLANK;
    double f_clock_mhz =
        CVT_CLOCK_STEP_MHZ * std::floor(f_rate * f_total_v * f_total_h / 1000000.0 / CVT_CLOCK_STEP_MHZ);
    // The clock was rounded down to a 0.25 MHz step, so a tiny format can reach zero: 8 x 8 at 1
    // Hz needs about 0.0045 MHz and is refused.
    if (f_clock_mhz <= 0 || n_vbi > UINT16_MAX)
        return false;
    p_dtd->PixelClock = static_cast<uint32_t>(std::lround(f_clock_mhz * 100.0));
    p_dtd->HorizActivePixels = n_width;
    p_dtd->HorizBlankingPixels = CVT_RB_H_BLANK;
    p_dtd->HorizSyncOffset = CVT_RB_H_FRONT;
    p_dtd->HorizSyncPulseWidth = CVT_RB_H_SYNC;
    p_dtd->VertActiveLines = n_height;
    p_dtd->VertBlankingLines = static_cast<uint16_t>(n_vbi);
    p_dtd->VertSyncOffset = CVT_RB_V_FRONT;
    p_dtd->VertSyncPulseWidth = static_cast<uint16_t>(n_v_sync);
    // Positive horizontal with negative vertical sync is the CVT mark of reduced blanking.
    p_dtd->SyncSignalInfo = SYNC_H_POSITIVE;
    return true;
}

}  // namespace

int32_t ResT_calDTD_by_model_constraint(uint32_t n_mode, uint16_t n_width, uint16_t n_height, uint32_t n_constraint,
                                        float f_rate_hz, cea861_dtd_t *p_dtd) {
    // Constraint 0 only fills the unused first slot of the limit table, and the upper bound keeps
    // the later index inside it.
    if (p_dtd == nullptr || n_constraint == 0 ||
        n_constraint >= sizeof(g_link_clock_max) / sizeof(g_link_clock_max[0]))
        return -1;
    if (n_width == 0 || n_height == 0 || n_width > RES_MAX_ACTIVE || n_height > RES_MAX_ACTIVE)
        return -1;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(f_rate_hz >= RES_MIN_RATE && f_rate_hz <= RES_MAX_RATE))
        return -1;
    cea861_dtd_t st_dtd;
    std::memset(&st_dtd, 0, sizeof(st_dtd));
    bool b_done = false;
    if (n_mode == RES_TIMING_MODE_CEA || n_mode == RES_TIMING_MODE_AUTO)
        b_done = cea_lookup(n_width, n_height, f_rate_hz, &st_dtd);
    if (!b_done && (n_mode == RES_TIMING_MODE_CVT_RB || n_mode == RES_TIMING_MODE_AUTO))
        b_done = cvt_rb(n_width, n_height, f_rate_hz, &st_dtd);
    // An unknown mode ran neither route and ends here as well. A table hit above the limit is
    // refused without trying the formulas: 3840 x 2160 at 30 Hz needs 29700, so it passes
    // constraint 3 but not 2.
    if (!b_done || st_dtd.PixelClock > g_link_clock_max[n_constraint])
        return -1;
    st_dtd.SyncSignalDescription = SYNC_DIGITAL_SEPARATE;
    *p_dtd = st_dtd;
    return 0;
}
