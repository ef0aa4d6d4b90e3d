// Video inputs: timing checks and the preset-to-detailed conversion. The
// checks ask the device for the allowed range of one parameter (the tag) of
// each proposed timing, narrow it to the node's own bounds and add the
// timing's pixel rate; the conversion computes detailed timings with the
// timing library. Nothing is stored; no lock is taken.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dcs_interface.pb.h"
#include "interface.h"
#include "interface_port.h"
#include "interface_video_input.h"
#include "public.h"
#include "res_timing.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

// Fixed values of every evaluation and of the answers.
constexpr uint32_t CHECK_MIN_BANDWIDTH = 25000000;
// The same ceiling is held twice: this value goes into each device request, the one below into
// each answer item as maxBandwidth. 594000000 / 1000000 = 594, so the two must change together.
constexpr uint32_t CHECK_MAX_BANDWIDTH = 594000000;
constexpr uint32_t CHECK_MAX_BANDWIDTH_MHZ = 594;
// h_total x v_total x rate (hundredths of a hertz) / this = MHz.
constexpr uint64_t CHECK_RATE_TO_MHZ = 100000000;
// get_timing_func returns this both for an oversized width or height and for a failure of the
// library. Its callers here only test for non-zero.
constexpr int32_t TIMING_LIB_FAILED = -20;

// Bounds the node narrows a tag's range to.
struct check_bound_stru_t {
    uint32_t n_tag;
    uint32_t n_min;  // lower bound of the minimum
    uint32_t n_max;  // upper bound of the maximum
};

// Rates are in hundredths of a hertz, so 2398 to 12000 means 23.98 to 120 Hz. A tag without a row
// here keeps the device's range as it came.
const check_bound_stru_t g_thumb_bounds[] = {
    {THUMB_FRAME, 2398, 12000},
    {THUMB_WIDTH, 800, 8192},
    {THUMB_HEIGHT, 600, 8192},
};

// Each tag may have one row only, since bounds_apply stops at the first match.
const check_bound_stru_t g_timing_bounds[] = {
    {ADV_REFRESH, 2398, 12000},
    {ADV_HORIZONTALADDTIME, 800, 8192},
    {ADV_HORIZONTALFRONTPORCH, 16, 8192},
    {ADV_HORIZONTALSYNC, 16, 8800},
    {ADV_HORIZONTALTOTALTIME, 848, 8800},
    {ADV_VERTICALADDTIME, 600, 8192},
    {ADV_VERTICALFRONTPORCH, 4, 8192},
    {ADV_VERTICALSYNC, 1, 8192},
    {ADV_VERTICALTOTALTIME, 609, 8192},
};

// One request element: its tag and its timing (a preset as refresh,
// horizontal and vertical addTime).
struct check_elem_stru_t {
    uint32_t n_tag = 0;
    timing_info_t st_timing;
};

// What tells the two checks apart.
struct check_kind_stru_t {
    // Key of the timing object inside each request element.
    const char *p_timing_key;
    Socket_Tag e_tag;
    const check_bound_stru_t *p_bounds;
    // Row count of p_bounds. bounds_apply relies on it, as the pointer alone does not carry the
    // size of the table.
    size_t n_bounds;
    // Reads an element's timing object; false when it is malformed.
    bool (*p_read)(const mio_json *p_timing, timing_info_t *p_out);
    // The serialised request of all elements.
    std::string (*p_request)(const std::vector<check_elem_stru_t> &arr_elems);
    // The timing's pixel rate in MHz.
    uint32_t (*p_bandwidth)(const timing_info_t &st_timing);
};

// The 64-bit parameters matter: 2200 x 1125 x 6000 is 14850000000, which does not fit in 32 bits.
// Divided by 100000000 that is 148.5, and the integer division drops the fraction, giving 148 MHz.
uint32_t rate_mhz(uint64_t n_h_total, uint64_t n_v_total, uint64_t n_rate) {
    return static_cast<uint32_t>(n_h_total * n_v_total * n_rate / CHECK_RATE_TO_MHZ);
}

// All four members are required. The chain stops at the first one that fails, so *p_out may be
// partly filled when this returns false and must then be dropped.
bool thumb_read(const mio_json *p_timing, timing_info_t *p_out) {
    return p_timing != nullptr && cJSON_IsObject(p_timing) &&
           json_uint_member(p_timing, "interlaced", &p_out->interlaced) &&
           json_uint_member(p_timing, "frame", &p_out->refresh) &&
           json_uint_member(p_timing, "width", &p_out->horizontal.addTime) &&
           json_uint_member(p_timing, "height", &p_out->vertical.addTime);
}

bool detail_read(const mio_json *p_timing, timing_info_t *p_out) { return video_timing_read(p_timing, true, p_out); }

// Evaluations are added in the order of arr_elems. check_answer pairs answer entries with elements
// by index alone, so this order must not change.
std::string thumb_request(const std::vector<check_elem_stru_t> &arr_elems) {
    ThumbTimingEvaluationPb st_msg;
    for (const check_elem_stru_t &st_elem : arr_elems) {
        ThumbTimingEvaluation *p_eval = st_msg.add_thumbtimingevaluations();
        p_eval->set_tagname(static_cast<thumbTagNameEnum>(st_elem.n_tag));
        p_eval->mutable_thumbtiming()->set_interlaced(st_elem.st_timing.interlaced);
        p_eval->mutable_thumbtiming()->set_frame(st_elem.st_timing.refresh);
        p_eval->mutable_thumbtiming()->set_width(st_elem.st_timing.horizontal.addTime);
        p_eval->mutable_thumbtiming()->set_height(st_elem.st_timing.vertical.addTime);
        p_eval->set_colorspace(COLOR_RGB444);
        p_eval->set_colordepth(COLOR_DEPTH8);
        p_eval->set_thumbminbandwidth(CHECK_MIN_BANDWIDTH);
        p_eval->set_thumbmaxbandwidth(CHECK_MAX_BANDWIDTH);
        p_eval->set_ignorecolordepth(1);
    }
    return st_msg.SerializeAsString();
}

// A template because the horizontal and vertical messages are passed by their own pointer types.
// Whatever offers these five setters will do.
template <typename T>
void axis_fill(T *p_axis, const timing_para_t &st_axis) {
    p_axis->set_addtime(st_axis.addTime);
    p_axis->set_frontporch(st_axis.frontPorch);
    p_axis->set_sync(st_axis.sync);
    p_axis->set_syncpolarity(st_axis.syncPolarity);
    p_axis->set_totaltime(st_axis.totalTime);
}

// Keeps the element order for the same reason as thumb_request, but sends all five values of both
// axes instead of just a width and a height.
std::string detail_request(const std::vector<check_elem_stru_t> &arr_elems) {
    TimingEvaluationPb st_msg;
    for (const check_elem_stru_t &st_elem : arr_elems) {
        TimingEvaluation *p_eval = st_msg.add_timingevaluations();
        p_eval->set_tagname(static_cast<timingTagNameEnum>(st_elem.n_tag));
        Timing *p_timing = p_eval->mutable_timing();
        p_timing->set_interlaced(st_elem.st_timing.interlaced);
        p_timing->set_refresh(st_elem.st_timing.refresh);
        axis_fill(p_timing->mutable_horizontal(), st_elem.st_timing.horizontal);
        axis_fill(p_timing->mutable_vertical(), st_elem.st_timing.vertical);
        p_eval->set_colorspace(COLOR_RGB444);
        p_eval->set_colordepth(COLOR_DEPTH8);
        p_eval->set_minbandwidth(CHECK_MIN_BANDWIDTH);
        p_eval->set_maxbandwidth(CHECK_MAX_BANDWIDTH);
        p_eval->set_ignorecolordepth(1);
    }
    return st_msg.SerializeAsString();
}

// A preset's pixel rate from the totals of its computed timing; 0 when the
// timing cannot be computed.
uint32_t thumb_bandwidth(const timing_info_t &st_timing) {
    // A preset carries no totals, so they have to be computed first. The 0 returned on failure
    // ends up as currentBandwidth in the answer and does not fail the request.
    cea861_dtd_t st_dtd;
    std::memset(&st_dtd, 0, sizeof(st_dtd));
    if (get_timing_func(st_timing.horizontal.addTime, st_timing.vertical.addTime, st_timing.refresh, &st_dtd) != 0) {
        LOG_ERROR("CENTRAL_CTRL", "get_timing_func error");
        return 0;
    }
    // A total is the active part plus the blanking part. If the library yields 1920 + 280 and 1080
    // + 45, the totals are 2200 and 1125, and a refresh of 6000 gives 148 MHz.
    uint32_t n_h_total = static_cast<uint32_t>(st_dtd.HorizActivePixels) + st_dtd.HorizBlankingPixels;
    uint32_t n_v_total = static_cast<uint32_t>(st_dtd.VertActiveLines) + st_dtd.VertBlankingLines;
    LOG_INFO("CENTRAL_CTRL", "n_h_total :%d", n_h_total);
    LOG_INFO("CENTRAL_CTRL", "n_v_total :%d", n_v_total);
    LOG_INFO("CENTRAL_CTRL", "n_h_display :%d", st_dtd.HorizActivePixels);
    LOG_INFO("CENTRAL_CTRL", "n_v_display :%d", st_dtd.VertActiveLines);
    return rate_mhz(n_h_total, n_v_total, st_timing.refresh);
}

// Uses the totals the client sent, so unlike thumb_bandwidth it needs no library call and cannot
// fail.
uint32_t detail_bandwidth(const timing_info_t &st_timing) {
    return rate_mhz(st_timing.horizontal.totalTime, st_timing.vertical.totalTime, st_timing.refresh);
}

// The initialisers follow the member order of check_kind_stru_t. The row count is computed from
// the table, so a new bounds row needs no other change.
const check_kind_stru_t g_thumb_check = {"thumbTiming", SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT, g_thumb_bounds,
                                         sizeof(g_thumb_bounds) / sizeof(g_thumb_bounds[0]), thumb_read,
                                         thumb_request, thumb_bandwidth};
const check_kind_stru_t g_timing_check = {"timing", SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT, g_timing_bounds,
                                          sizeof(g_timing_bounds) / sizeof(g_timing_bounds[0]), detail_read,
                                          detail_request, detail_bandwidth};

// Narrows the range in place and never widens it. With a device range of 640 to 4096 for
// THUMB_WIDTH, the minimum becomes max(640, 800) = 800 and the maximum min(4096, 8192) = 4096.
void bounds_apply(const check_kind_stru_t &st_kind, uint32_t n_tag, uint32_t *p_min, uint32_t *p_max) {
    for (size_t n_i = 0; n_i < st_kind.n_bounds; ++n_i) {
        const check_bound_stru_t &st_row = st_kind.p_bounds[n_i];
        if (st_row.n_tag != n_tag)
            continue;
        *p_min = std::max(*p_min, st_row.n_min);
        *p_max = std::min(*p_max, st_row.n_max);
        return;
    }
}

// Common exit of the checks and the conversion. It gives p_data away, so the caller must not touch
// the array afterwards. The message is "ok" for every code, so a client has to look at the code
// itself.
int32_t finish(mio_json *p_data, int32_t n_code, std::string *r_data) {
    if (n_code < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_code);
    int32_t n_ret = json_data_answer(p_data, n_code, "ok", r_data);
    LOG_INFO("CENTRAL_CTRL", "data: \n %s", r_data->c_str());
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

// Both checks: every element is read (a malformed one refuses the request
// with -5 before anything is sent), one request carries them all, and
// answer entry i becomes the narrowed range of element i.
int32_t check_answer(const check_kind_stru_t &st_kind, const std::string &w_data, std::string *r_data) {
    // Runs before the trees are created, so this early return has nothing to release.
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    mio_json *p_data = mio_json_createarray();
    mio_json *p_body = interface_parse_entries(w_data);
    // One of the two may exist while the other failed. The body is released here, and finish takes
    // over p_data even when it is null.
    if (p_data == nullptr || p_body == nullptr) {
        mio_json_delete(p_body);
        return finish(p_data, CC_ERR_MALFORMED, r_data);
    }
    // The two vectors grow together, so index i means the same request element in both.
    std::vector<check_elem_stru_t> arr_elems;
    std::vector<int32_t> arr_ids;
    for (int32_t n_i = 0; n_i < mio_json_getarraysize(p_body); ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        check_elem_stru_t st_elem;
        // The object test comes first because the lookups after it need an object. No item has
        // been built at this point, so a refusal answers with an empty data array.
        if (!cJSON_IsObject(p_entry) || !json_uint_member(p_entry, "tagName", &st_elem.n_tag) ||
            !st_kind.p_read(mio_json_getobjectitem(p_entry, st_kind.p_timing_key), &st_elem.st_timing)) {
            mio_json_delete(p_body);
            return finish(p_data, CC_ERR_MALFORMED, r_data);
        }
        arr_elems.push_back(st_elem);
        // The id is optional: an element without one is answered with -1. It is not sent to the
        // device, only echoed.
        arr_ids.push_back(json_number(p_entry, "interfaceId", -1));
    }
    // The vectors now hold what is needed from the request, so the tree can go before the device
    // is asked and the returns below need not release it.
    mio_json_delete(p_body);

    std::string str_answer;
    int32_t n_ret = sdk_request_raw(st_kind.p_request(arr_elems), st_kind.e_tag, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    // Only a negative result is a failure, and it becomes the answer's code unchanged.
    if (n_ret < 0)
        return finish(p_data, n_ret, r_data);
    EvaluationRespPb st_resp;
    if (!st_resp.ParseFromString(str_answer))
        return finish(p_data, CC_ERR_MALFORMED, r_data);
    // The device's entry count drives the loop. For three elements, two entries give two items and
    // code 0, while four entries give three items and then -5.
    for (int32_t n_i = 0; n_i < st_resp.arr_size(); ++n_i) {
        // An answer entry beyond the request's elements ends the answer.
        if (static_cast<size_t>(n_i) >= arr_elems.size())
            return finish(p_data, CC_ERR_MALFORMED, r_data);
        // The entry itself is not asked which tag it belongs to: the element at the same index
        // supplies the tag, the id and the timing.
        const check_elem_stru_t &st_elem = arr_elems[static_cast<size_t>(n_i)];
        uint32_t n_min = st_resp.arr(n_i).tagvaluemin();
        uint32_t n_max = st_resp.arr(n_i).tagvaluemax();
        bounds_apply(st_kind, st_elem.n_tag, &n_min, &n_max);
        mio_json *p_item = mio_json_createobject();
        // The item joins the array before it is filled, so p_data owns it from then on and a later
        // failure needs no release of its own. If the object could not be created, the first call
        // returns false and nothing after it runs.
        bool b_ok = json_add_to_array(p_data, p_item) &&
                    json_add_number(p_item, "interfaceId", arr_ids[static_cast<size_t>(n_i)]) &&
                    json_add_number(p_item, "tagName", st_elem.n_tag) && json_add_number(p_item, "tagValueMax", n_max) &&
                    json_add_number(p_item, "tagValueMin", n_min) &&
                    json_add_number(p_item, "maxBandwidth", CHECK_MAX_BANDWIDTH_MHZ) &&
                    json_add_number(p_item, "currentBandwidth", st_kind.p_bandwidth(st_elem.st_timing)) &&
                    json_add_array(p_item, "tagValueEnum") != nullptr;
        // The items finished so far, and the incomplete one, stay in p_data and go out with the
        // -5.
        if (!b_ok)
            return finish(p_data, CC_ERR_MALFORMED, r_data);
    }
    return finish(p_data, 0, r_data);
}

// The detailed timing object of one conversion element: null when its
// timing cannot be computed (or it cannot be built), with -5 in *p_code
// for the latter.
mio_json *convert_elem(const mio_json *p_entry, int32_t *p_code) {
    uint32_t n_width = 0;
    uint32_t n_height = 0;
    uint32_t n_frame = 0;
    cea861_dtd_t st_dtd;
    std::memset(&st_dtd, 0, sizeof(st_dtd));
    // The library is called only once all three numbers have been read. This failure leaves
    // *p_code alone, so the caller drops the element and goes on with the next.
    if (!json_uint_member(p_entry, "width", &n_width) || !json_uint_member(p_entry, "height", &n_height) ||
        !json_uint_member(p_entry, "frame", &n_frame) || get_timing_func(n_width, n_height, n_frame, &st_dtd) != 0) {
        LOG_ERROR("CENTRAL_CTRL", "get_timing_func error");
        return nullptr;
    }
    timing_info_t st_timing;
    // Optional here, with 0 as the default, whereas thumb_read refuses an element that lacks it.
    st_timing.interlaced = static_cast<uint32_t>(json_number(p_entry, "interlaced", 0));
    st_timing.refresh = n_frame;
    // In order: active size, sync offset as front porch, sync width, a fixed polarity of 1, and
    // the total. With 1920 active and 280 blanking pixels the total is 2200.
    st_timing.horizontal = {st_dtd.HorizActivePixels, st_dtd.HorizSyncOffset, st_dtd.HorizSyncPulseWidth, 1,
                            static_cast<uint32_t>(st_dtd.HorizActivePixels) + st_dtd.HorizBlankingPixels};
    st_timing.vertical = {st_dtd.VertActiveLines, st_dtd.VertSyncOffset, st_dtd.VertSyncPulseWidth, 1,
                          static_cast<uint32_t>(st_dtd.VertActiveLines) + st_dtd.VertBlankingLines};
    LOG_INFO("CENTRAL_CTRL", "n_h_total :%d", st_timing.horizontal.totalTime);
    LOG_INFO("CENTRAL_CTRL", "n_v_total :%d", st_timing.vertical.totalTime);
    LOG_INFO("CENTRAL_CTRL", "n_h_display :%d", st_timing.horizontal.addTime);
    LOG_INFO("CENTRAL_CTRL", "n_v_display :%d", st_timing.vertical.addTime);
    mio_json *p_item = mio_json_createobject();
    // The item has no parent yet, so a failure must release it here. A null item makes the first
    // call return false, which keeps it away from json_put_timing.
    if (!json_add_number(p_item, "interfaceId", json_number(p_entry, "interfaceId", -1)) ||
        !json_put_timing(p_item, st_timing)) {
        mio_json_delete(p_item);
        *p_code = CC_ERR_MALFORMED;
        return nullptr;
    }
    return p_item;
}

}  // namespace

int32_t get_timing_func(uint32_t n_width, uint32_t n_height, uint32_t n_frame,
                        edid_CEA861DetailedTimingDescriptor *p_dtd) {
    // Null is told apart by -1, while the other failures give -20.
    if (p_dtd == nullptr)
        return -1;
    // The library takes 16-bit sizes: a larger one is refused, not cut.
    if (n_width > UINT16_MAX || n_height > UINT16_MAX) {
        LOG_ERROR("INTERFACE", "%u x %u: error code %d", n_width, n_height, TIMING_LIB_FAILED);
        return TIMING_LIB_FAILED;
    }
    // n_frame is in hundredths of a hertz and the library takes hertz: 5994 becomes 59.94. Both
    // casts to 16 bits are exact because of the range test above.
    int32_t n_ret = ResT_calDTD_by_model_constraint(RES_TIMING_MODE_AUTO, static_cast<uint16_t>(n_width),
                                                    static_cast<uint16_t>(n_height), RES_TIMING_LINK_600M,
                                                    static_cast<float>(n_frame / 100.0), p_dtd);
    if (n_ret != 0) {
        LOG_ERROR("INTERFACE", "%u x %u @ %u: error code %d", n_width, n_height, n_frame, TIMING_LIB_FAILED);
        return TIMING_LIB_FAILED;
    }
    return 0;
}

int32_t Interface::post_thumbtiming_check(const std::string &w_data, std::string *r_data) {
    return check_answer(g_thumb_check, w_data, r_data);
}

int32_t Interface::post_timing_check(const std::string &w_data, std::string *r_data) {
    return check_answer(g_timing_check, w_data, r_data);
}

// No device request is made here. An element whose timing cannot be computed is left out, so the
// data array may be shorter than the request and cannot be matched to it by index; interfaceId
// serves for that.
int32_t Interface::post_thumbtiming_convert_timing(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    mio_json *p_data = mio_json_createarray();
    mio_json *p_body = interface_parse_entries(w_data);
    // n_code is both the loop's condition and the answer's code. When either tree is missing it is
    // already -5, so the loop never looks at a null body.
    int32_t n_code = p_data != nullptr && p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    for (int32_t n_i = 0; n_code == 0 && n_i < mio_json_getarraysize(p_body); ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        if (!cJSON_IsObject(p_entry)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        // A -5 set by convert_elem ends the loop at its next test. A null item with n_code still 0
        // only skips the element.
        mio_json *p_item = convert_elem(p_entry, &n_code);
        if (p_item != nullptr && !json_add_to_array(p_data, p_item))
            n_code = CC_ERR_MALFORMED;
    }
    mio_json_delete(p_body);
    // After an error the timings converted so far are still sent along with the code.
    return finish(p_data, n_code, r_data);
}
