// Stand-in for the board maker's timing library: computes the detailed
// timing descriptor (CEA-861 form) of a video format from its active size
// and frame rate.
//
// The common formats come from the CEA-861 format table (480p, 576p, 720p,
// 1080p, 2160p and 4096 x 2160p at their listed rates, 59.94 Hz and the like
// matching the integer rate with the clock divided by 1.001); every other
// size and rate is worked out with the VESA CVT reduced-blanking formulas
// (version 1: 160 blank pixels, 460 us minimum vertical blanking).
#pragma once

#include <cstdint>

// Detailed timing descriptor. PixelClock is in units of 10 kHz, as in an
// EDID; blanking counts include the sync offset, the sync pulse and the
// back porch. SyncSignalDescription 3 is digital separate sync; bit 1 of
// SyncSignalInfo is a positive vertical sync, bit 0 a positive horizontal one.
typedef struct edid_CEA861DetailedTimingDescriptor {
    uint32_t PixelClock;
    uint16_t HorizActivePixels;
    uint16_t HorizBlankingPixels;
    uint16_t VertActiveLines;
    uint16_t VertBlankingLines;
    uint16_t HorizSyncOffset;
    uint16_t HorizSyncPulseWidth;
    uint16_t VertSyncOffset;
    uint16_t VertSyncPulseWidth;
    uint16_t HorizImageSize_mm;
    uint16_t VertImageSize_mm;
    uint8_t HorizBorder;
    uint8_t VertBorder;
    bool Interlaced;
    uint8_t StereoModeDecode;
    uint8_t SyncSignalDescription;
    uint8_t SyncSignalInfo;
    bool Native;
} cea861_dtd_t;

// Modes: the CEA-861 table only, the CVT reduced-blanking formulas only, or
// the table first and the formulas for what it does not hold.
enum res_timing_mode_e : uint32_t {
    RES_TIMING_MODE_CEA = 1,
    RES_TIMING_MODE_CVT_RB = 2,
    RES_TIMING_MODE_AUTO = 15,
};

// Constraints: the top pixel clock the link takes (1: 165 MHz, 2: 225 MHz,
// 3: 340 MHz, 4: 600 MHz); a timing above it is refused.
enum res_timing_constraint_e : uint32_t {
    RES_TIMING_LINK_165M = 1,
    RES_TIMING_LINK_225M = 2,
    RES_TIMING_LINK_340M = 3,
    RES_TIMING_LINK_600M = 4,
};

// Arguments, in this order: mode, active width (pixels), active height
// (lines), constraint, frame rate in hertz, the descriptor to fill.
// Fills the whole descriptor and returns 0; returns -1 (descriptor
// untouched) for a null descriptor, an unknown mode or constraint, a width
// or height of 0 or above 8192, a rate that is not between 1 and 240 Hz, a
// format the mode cannot compute or one above the constraint's clock.
int32_t ResT_calDTD_by_model_constraint(uint32_t n_mode, uint16_t n_width, uint16_t n_height, uint32_t n_constraint,
                                        float f_rate_hz, cea861_dtd_t *p_dtd);
