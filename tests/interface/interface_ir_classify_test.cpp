// Classification of received infrared frames: protocol heads, the tolerance
// bounds, the NEC repeat-space rule, long gaps, failing durations and frame
// sizes, over the frame bytes as the device-SDK service reports them.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface.h"

namespace {

// A frame of 16-bit little-endian durations in 10 us units.
std::string frame(const std::vector<uint32_t> &arr_units) {
    // Each duration takes two bytes, low byte first: 905 is 0x0389 and is stored as 89 03. Bits
    // above the sixteenth are dropped, so 65535 is the largest value a case can state.
    std::string str_out;
    for (uint32_t n_unit : arr_units) {
        str_out.push_back(static_cast<char>(n_unit & 0xFF));
        str_out.push_back(static_cast<char>((n_unit >> 8) & 0xFF));
    }
    return str_out;
}

// The classifier gets a writable pointer into the caller's string and rewrites durations there, so
// a test that needs the received bytes afterwards has to copy them before this call.
int32_t classify(std::string *p_frame) {
    return ir_data_process_func(reinterpret_cast<uint8_t *>(&(*p_frame)[0]), static_cast<uint32_t>(p_frame->size()));
}

struct classify_case_stru_t {
    const char *p_name;
    std::vector<uint32_t> arr_in;
    // 0 covers both a normalised frame and one whose head matches no row; -3 means the head
    // matched but a later duration did not fit.
    int32_t n_ret;
    std::vector<uint32_t> arr_out;  // empty: the frame stays as it came
};

}  // namespace

TEST(InterfaceIrClassify, FramesAreNormalisedOrLeftAsTheyCame) {
    // In the first case 58 becomes 56 and 170 becomes 169, while the 4000 gap stays. The space 225
    // after the second 900 mark is kept, but 225 after the short 56 mark is written as 169: a
    // space is judged by the mark before it. The Sony rows walk the bands 42 to 78 around 60 and
    // 84 to 156 around 120; 41 lies below both and 79 between them.
    const classify_case_stru_t arr_cases[] = {
        {"nec worked example", {905, 450, 58, 170, 58, 4000, 900, 225, 56, 225, 56}, 0,
         {900, 450, 56, 169, 56, 4000, 900, 225, 56, 169, 56}},
        {"nec samsung: a 2250 us space after a short mark is a one", {450, 450, 56, 225, 56, 169}, 0,
         {450, 450, 56, 169, 56, 169}},
        {"head at 0.7 of nominal", {630, 315, 56}, 0, {900, 450, 56}},
        {"head at 1.3 of nominal", {1170, 585, 56}, 0, {900, 450, 56}},
        {"head just below 0.7 matches no row", {629, 315, 56}, 0, {}},
        {"head just above 1.3 matches no row", {1171, 585, 56}, 0, {}},
        {"sony durations at both bounds", {240, 60, 42, 78, 84, 156}, 0, {240, 60, 60, 60, 120, 120}},
        {"sony duration just below 0.7 fails", {240, 60, 60, 41, 120}, -3, {}},
        {"sony duration between the bands fails", {240, 60, 79, 120}, -3, {}},
        {"gap of 30,000 us passes unchecked", {240, 60, 61, 3000, 119}, 0, {240, 60, 60, 3000, 120}},
        {"29,990 us is checked and fails", {240, 60, 61, 2999, 119}, -3, {}},
        {"gap above 65,530 us does not wrap", {240, 60, 61, 7000, 65535, 119}, 0, {240, 60, 60, 7000, 65535, 120}},
        {"rc6 head with its half-bit values", {267, 89, 44, 89, 45}, 0, {266, 88, 44, 88, 44}},
        {"panasonic wins over vizio (table order)", {160, 40, 40, 120}, 0, {130, 40, 40, 120}},
        {"head only", {900, 450}, 0, {900, 450}},
        {"no protocol: short head", {50, 50, 7, 9}, 0, {}},
    };
    for (const classify_case_stru_t &st_case : arr_cases) {
        std::string str_frame = frame(st_case.arr_in);
        // Built before the call, since classify changes str_frame in place and a frame expected to
        // stay as it came has no other copy.
        std::string str_want = st_case.arr_out.empty() ? str_frame : frame(st_case.arr_out);
        EXPECT_EQ(classify(&str_frame), st_case.n_ret) << st_case.p_name;
        EXPECT_EQ(str_frame, str_want) << st_case.p_name;
    }
}

TEST(InterfaceIrClassify, HeadsPickTheFirstMatchingRow) {
    struct head_case_stru_t {
        uint32_t n_mark;
        uint32_t n_space;
        int32_t n_ret;
        en_ir_data_type e_type;
    };
    // Bands overlap, so both durations decide. A mark of 169 is within Panasonic's 130 * 1.3 and
    // also above 168, the 0.7 bound of Sony's 240; with a space of 40, below Sony's 42, it goes to
    // Panasonic, and with 56 to Sony. At 150/56 the mark is too short for Sony and the space is
    // above Panasonic's 52, which leaves Samsung.
    const head_case_stru_t arr_cases[] = {
        {900, 450, 0, IR_DATA_NEC},          {450, 450, 0, IR_DATA_NEC_SAMSUNG}, {240, 60, 0, IR_DATA_SONY_SIRC},
        {89, 89, 0, IR_DATA_RC_5},           {267, 89, 0, IR_DATA_RC_6},         {450, 150, 0, IR_DATA_SHARP},
        {130, 40, 0, IR_DATA_PANASONIC},     {169, 40, 0, IR_DATA_PANASONIC},    {220, 40, 0, IR_DATA_VIZIO},
        {150, 56, 0, IR_DATA_SAMSUNG},       {169, 56, 0, IR_DATA_SONY_SIRC},   {0, 0, -3, IR_DATA_END},
    };
    for (const head_case_stru_t &st_case : arr_cases) {
        std::string str_frame = frame({st_case.n_mark, st_case.n_space});
        en_ir_data_type e_type = IR_DATA_END;
        EXPECT_EQ(get_ir_data_type_func(reinterpret_cast<uint8_t *>(&str_frame[0]), &e_type), st_case.n_ret)
            << st_case.n_mark << "/" << st_case.n_space;
        EXPECT_EQ(e_type, st_case.e_type) << st_case.n_mark << "/" << st_case.n_space;
    }
    EXPECT_EQ(get_ir_data_type_func(nullptr, nullptr), -1);
}

TEST(InterfaceIrClassify, FrameSizesAtTheEdges) {
    EXPECT_EQ(ir_data_process_func(nullptr, 4), -1);
    // Under four bytes there is no head: nothing matches, nothing changes.
    for (std::string str_short : {std::string(), std::string("\x84", 1), std::string("\x84\x03\xc2", 3)}) {
        std::string str_frame = str_short;
        std::string str_buf = str_frame + std::string(4, '\0');  // room for the head the classifier may read
        EXPECT_EQ(ir_data_process_func(reinterpret_cast<uint8_t *>(&str_buf[0]), static_cast<uint32_t>(str_short.size())),
                  0);
        EXPECT_EQ(str_buf.substr(0, str_short.size()), str_short);
    }
    // A trailing odd byte is carried along untouched.
    std::string str_odd = frame({905, 450, 58}) + "\x7f";
    EXPECT_EQ(classify(&str_odd), 0);
    EXPECT_EQ(str_odd, frame({900, 450, 56}) + "\x7f");

    // Over 10,240 bytes every duration counts: a bad one at the end fails
    // the frame, a good one is normalised.
    std::vector<uint32_t> arr_long = {905, 450};
    for (int n_i = 0; n_i < 3000; ++n_i) {
        arr_long.push_back(58);
        arr_long.push_back(170);
    }
    std::vector<uint32_t> arr_want = {900, 450};
    for (int n_i = 0; n_i < 3000; ++n_i) {
        arr_want.push_back(56);
        arr_want.push_back(169);
    }
    std::string str_long = frame(arr_long);
    // 6,002 durations make 12,004 bytes; the assertion keeps the case honest if the loop counts
    // are ever lowered.
    ASSERT_GT(str_long.size(), 10240u);
    EXPECT_EQ(classify(&str_long), 0);
    EXPECT_EQ(str_long, frame(arr_want));
    // 5 units fit neither 56 nor 169, so the 6,003rd duration fails the frame. The 6,002 good ones
    // before it must then stay as received too: a failing frame is not left half rewritten.
    arr_long.push_back(5);
    std::string str_bad = frame(arr_long);
    std::string str_bad_in = str_bad;
    EXPECT_EQ(classify(&str_bad), -3);
    EXPECT_EQ(str_bad, str_bad_in);
}
