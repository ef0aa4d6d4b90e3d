// Received infrared frames: recognising the remote protocol from the head
// and replacing every measured duration by the protocol's nominal one, so
// a learned code replays with clean timings.
//
// The frame stays in its 10 us units in the caller's buffer; each duration
// is read into a 32-bit microsecond value, matched, and written back only
// when the whole frame passed its check. Nothing is allocated.
#include <string>

#include "interface.h"
#include "public.h"
#include "sdk_log.h"

namespace {

// Durations above this (pauses between repeated frames) pass unchecked.
constexpr uint32_t IR_GAP_MIN_US = 30000;
// NEC: a 2250 us space follows a 9000 us mark only in the repeat frame.
constexpr uint32_t NEC_LEAD_MARK_US = 9000;
constexpr uint32_t NEC_ONE_SPACE_US = 1690;
constexpr uint32_t NEC_REPEAT_SPACE_US = 2250;
constexpr uint32_t IR_UNIT_US = 10;

const ir_check_data_t g_sdk_ir_data[] = {
    {IR_DATA_NEC, {9000, 4500}, {560, 1690, 9000, 2250}, 4, ir_data_check_func_nec},
    {IR_DATA_NEC_SAMSUNG, {4500, 4500}, {560, 1690, 9000, 2250}, 4, ir_data_check_func_nec},
    {IR_DATA_SONY_SIRC, {2400, 600}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_RC_5, {889, 889}, {889, 1778}, 2, ir_data_check_func_default},
    {IR_DATA_RC_6, {2666, 889}, {444, 888}, 2, ir_data_check_func_default},
    {IR_DATA_SHARP, {4500, 1500}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_PANASONIC, {1300, 400}, {400, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_JVC, {2400, 600}, {600, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_VIZIO, {2200, 400}, {400, 1200}, 2, ir_data_check_func_default},
    {IR_DATA_SAMSUNG, {1690, 560}, {560, 1690}, 2, ir_data_check_func_default},
};

double band_min(uint32_t n_nominal) { return n_nominal * 7.0 / 10.0; }
double band_max(uint32_t n_nominal) { return n_nominal * 13.0 / 10.0; }

bool in_band(uint32_t n_value, uint32_t n_nominal) {
    return n_value >= band_min(n_nominal) && n_value <= band_max(n_nominal);
}

// The duration at index i, in us (32 bits: a 16-bit unit value never wraps).
uint32_t duration_us(const uint8_t *p_data, uint32_t n_i) {
    return (static_cast<uint32_t>(p_data[2 * n_i]) | static_cast<uint32_t>(p_data[2 * n_i + 1]) << 8) * IR_UNIT_US;
}

void duration_store(uint8_t *p_data, uint32_t n_i, uint32_t n_us) {
    uint32_t n_units = n_us / IR_UNIT_US;
    p_data[2 * n_i] = static_cast<uint8_t>(n_units & 0xFF);
    p_data[2 * n_i + 1] = static_cast<uint8_t>((n_units >> 8) & 0xFF);
}

// The frame's durations in us on one line of the frame-dump category.
void frame_dump(const uint8_t *p_data, uint32_t n_count) {
    if (!sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_ERROR))
        return;
    std::string str_line;
    str_line.reserve(n_count * 6);
    for (uint32_t n_i = 0; n_i < n_count; ++n_i)
        str_line += std::to_string(duration_us(p_data, n_i)) + " ";
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "DEVICE", "\n%s\n", str_line.c_str());
}

const ir_check_data_t &row_of(en_ir_data_type e_type) { return g_sdk_ir_data[e_type]; }

// Pass 1 of a check: every duration after the head matches a nominal value.
bool durations_valid(const ir_check_data_t &st_row, const uint8_t *p_data, uint32_t n_count) {
    for (uint32_t n_i = 2; n_i < n_count; ++n_i) {
        if (ir_data_loop_check(duration_us(p_data, n_i), st_row.arr_valid_data, st_row.n_valid_data_num) < 0)
            return false;
    }
    return true;
}

// Pass 2: the nominal head and the nominal value of each later duration.
// With b_nec, a one-bit or repeat space becomes the repeat space exactly
// when the (normalised) duration before it is the 9000 us mark.
void durations_normalise(const ir_check_data_t &st_row, uint8_t *p_data, uint32_t n_count, bool b_nec) {
    // A frame has its head once the check passed: n_count is 2 or more here,
    // or the classifier read a head of zeros and matched no row.
    duration_store(p_data, 0, st_row.arr_head_data[0]);
    duration_store(p_data, 1, st_row.arr_head_data[1]);
    uint32_t n_prev = st_row.arr_head_data[1];
    for (uint32_t n_i = 2; n_i < n_count; ++n_i) {
        uint32_t n_raw = duration_us(p_data, n_i);
        uint32_t n_value = static_cast<uint32_t>(
            ir_data_loop_check(n_raw, st_row.arr_valid_data, st_row.n_valid_data_num));
        if (b_nec && (n_value == NEC_ONE_SPACE_US || n_value == NEC_REPEAT_SPACE_US))
            n_value = n_prev == NEC_LEAD_MARK_US ? NEC_REPEAT_SPACE_US : NEC_ONE_SPACE_US;
        // A gap stays byte-identical (its value is the raw one, a multiple of 10).
        duration_store(p_data, n_i, n_value);
        n_prev = n_value;
    }
}

int32_t check_frame(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count, bool b_nec) {
    LOG_INFO("DEVICE", "start");
    if (p_data == nullptr || e_type >= IR_DATA_END) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_IO);
        return CC_ERR_IO;
    }
    const ir_check_data_t &st_row = row_of(e_type);
    if (!durations_valid(st_row, p_data, n_count)) {
        LOG_INFO("DEVICE", "end ret :%d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    durations_normalise(st_row, p_data, n_count, b_nec);
    LOG_INFO("DEVICE", "end ret :%d", 0);
    return 0;
}

}  // namespace

int32_t ir_data_loop_check(uint32_t n_data, const uint32_t *p_valid_data, uint8_t n_valid_data_num) {
    if (p_valid_data == nullptr)
        return CC_ERR_IO;
    for (uint8_t n_i = 0; n_i < n_valid_data_num; ++n_i) {
        if (n_data >= IR_GAP_MIN_US)
            return static_cast<int32_t>(n_data);
        if (in_band(n_data, p_valid_data[n_i]))
            return static_cast<int32_t>(p_valid_data[n_i]);
    }
    LOG_INFO("DEVICE", "#### data error [%d]", n_data);
    for (uint8_t n_i = 0; n_i < n_valid_data_num; ++n_i)
        LOG_INFO("DEVICE", "index:[%d] data:[%d] min:[%d]  max:[%d]", n_i, p_valid_data[n_i],
                 static_cast<int32_t>(band_min(p_valid_data[n_i])), static_cast<int32_t>(band_max(p_valid_data[n_i])));
    return CC_ERR_NOT_FOUND;
}

int32_t get_ir_data_type_func(uint8_t *p_data, en_ir_data_type *p_type) {
    if (p_data == nullptr || p_type == nullptr)
        return CC_ERR_IO;
    uint32_t n_mark = duration_us(p_data, 0);
    uint32_t n_space = duration_us(p_data, 1);
    for (const ir_check_data_t &st_row : g_sdk_ir_data) {
        if (in_band(n_mark, st_row.arr_head_data[0]) && in_band(n_space, st_row.arr_head_data[1])) {
            *p_type = st_row.e_type;
            LOG_INFO("DEVICE", "#### e_type:%d", st_row.e_type);
            return 0;
        }
    }
    LOG_INFO("DEVICE", "#### data_0:[%d] data_1:[%d]", n_mark, n_space);
    for (const ir_check_data_t &st_row : g_sdk_ir_data) {
        LOG_INFO("DEVICE", "index[%d] n_min_0:[%d] data[%d] n_max_0:[%d] n_min_1:[%d] data[%d] n_max_1:[%d]",
                 st_row.e_type, static_cast<int32_t>(band_min(st_row.arr_head_data[0])), st_row.arr_head_data[0],
                 static_cast<int32_t>(band_max(st_row.arr_head_data[0])),
                 static_cast<int32_t>(band_min(st_row.arr_head_data[1])), st_row.arr_head_data[1],
                 static_cast<int32_t>(band_max(st_row.arr_head_data[1])));
    }
    LOG_INFO("DEVICE", "#### no find ir type");
    return CC_ERR_NOT_FOUND;
}

int32_t ir_data_check_func_default(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count) {
    return check_frame(e_type, p_data, n_count, false);
}

int32_t ir_data_check_func_nec(en_ir_data_type e_type, uint8_t *p_data, uint32_t n_count) {
    return check_frame(e_type, p_data, n_count, true);
}

int32_t ir_data_process_func(uint8_t *p_data, uint32_t n_len) {
    LOG_INFO("CENTRAL_CTRL", "start");
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_IO);
        return CC_ERR_IO;
    }
    uint32_t n_count = n_len / 2;
    frame_dump(p_data, n_count);
    en_ir_data_type e_type = IR_DATA_END;
    int32_t n_ret = 0;
    // Without both head durations (read as 0) no protocol matches.
    if (n_count < 2 || get_ir_data_type_func(p_data, &e_type) != 0) {
        LOG_INFO("DEVICE", "#### no parsing ir protocol");
    } else {
        n_ret = row_of(e_type).ir_data_check_func(e_type, p_data, n_count);
        frame_dump(p_data, n_count);
    }
    LOG_INFO("DEVICE", "end ret :%d", n_ret);
    return n_ret;
}
