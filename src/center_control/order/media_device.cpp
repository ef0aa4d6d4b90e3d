// Media player driver, binary protocol. Requests are fixed templates; a
// program or volume command overwrites the first parameter byte (offset 16).
// Only the two presentation commands wait for a reply; every other command
// awaits none: a synchronous one is answered by its hand-over to the
// device-SDK service, an asynchronous one reports its own success once it is
// queued.
#include "media_device.h"

#include <iterator>

#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

// Turns media player orders into device traffic by two separate routes. On the binary route a
// table row's builder patches a fixed frame, driver_send_common queues it, and the send hook
// settles the result by the reply flag the builder left in the packet. On the HTTPS route a
// builder writes a JSON body into the same packet buffer, and its send hook makes the request
// itself, judges the answer and reports within that one call. Builders on both routes return a
// negative code when item 0 cannot be read, before they touch the packet's buffer.
#define TAG "DEVICE"

// Declared ahead because the tables below take the functions' addresses before their bodies
// appear.
static int32_t media_pack_set_program_play_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_pause_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_stop_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_volume_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_close_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_open_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_ppt_previous_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_ppt_next_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_unpack_set_ppt_previous_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);
static int32_t media_unpack_set_ppt_next_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv);

static int32_t media_pack_set_program_play_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_pause_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_stop_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_switch_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_volume_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params);

// type, id, builder, reply parser
static const match_command_stru_t media_default_rows[] = {
    {0, 0, media_pack_set_program_play_func_default, nullptr},
    {0, 1, media_pack_set_program_pause_func_default, nullptr},
    {0, 2, media_pack_set_program_stop_func_default, nullptr},
    {0, 3, media_pack_set_program_switch_func_default, nullptr},
    {0, 4, media_pack_set_volume_func_default, nullptr},
    {0, 5, media_pack_set_close_voice_func_default, nullptr},
    {0, 6, media_pack_set_open_voice_func_default, nullptr},
    {0, 7, media_pack_set_ppt_previous_page_switch_func_default, media_unpack_set_ppt_previous_page_switch_func_default},
    {0, 8, media_pack_set_ppt_next_page_switch_func_default, media_unpack_set_ppt_next_page_switch_func_default},
};

// Ids 0 to 4 match the default set, but there are no rows for voice or presentation pages. The
// reply parsers are null because the MD0 builders all clear the reply flag. Only switch and volume
// read a parameter here.
static const match_command_stru_t media_md0_rows[] = {
    {0, 0, media_pack_set_program_play_func_default_MD0, nullptr},
    {0, 1, media_pack_set_program_pause_func_default_MD0, nullptr},
    {0, 2, media_pack_set_program_stop_func_default_MD0, nullptr},
    {0, 3, media_pack_set_program_switch_func_default_MD0, nullptr},
    {0, 4, media_pack_set_volume_func_default_MD0, nullptr},
};

// A const at namespace scope is local to its file unless an extern declaration came first, so
// other files can name these tables only through such a declaration.
const driver_table_stru_t MEDIA_COMMANDS = driver_table(media_default_rows);
const driver_table_stru_t MEDIA_MD0_COMMANDS = driver_table(media_md0_rows);

// Builds through the registry row with the reply expected (a builder of a
// command without reply clears it), queues, then finishes by the two flags:
// a synchronous presentation command waits for its reply; a synchronous
// command without reply is answered by its hand-over (driver_send_common),
// with the player's own success list once the device-SDK service took the
// frame; an asynchronous one gets its success list at once and pushes it.
// The queued copy of a command without reply may already be sent and
// dropped, so it is not looked up.
int32_t pack_send_data_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    if (p_pack == nullptr || p_params == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    // Has to come before driver_send_common: media_frame only ever writes 0 to this flag, so a
    // presentation command would otherwise keep whatever value the caller left, and setting it
    // later would wipe out the builder's choice.
    p_pack->n_ack_state = 1;
    int32_t n_ret = driver_send_common(p_pack, p_params, n_row);
    // A presentation command leaves here as well, with the flag still 1. Its result is set later
    // by ppt_reply_check, so nothing may be reported for it now.
    if (n_ret < 0 || p_pack->n_ack_state == 1)
        return n_ret;

    if (p_pack->n_sync_flag == 1) {
        if (p_pack->p_result_data == nullptr)
            return 0;  // not handed over: the failure list
        cJSON *p_list = mio_json_createarray();
        cJSON *p_item = p_list != nullptr ? mio_json_createobject() : nullptr;
        // One test covers both failures, since the object is only tried once the list exists. The
        // packet has not been changed yet, so it still holds its earlier list when the error is
        // returned.
        if (p_item == nullptr) {
            LOG_ERROR(TAG, p_list == nullptr ? "error code %d" : "p_data is null", CC_ERR_MALFORMED);
            mio_json_delete(p_list);
            return CC_ERR_MALFORMED;
        }
        // For order 7 the finished list reads
        // [{"orderId":7,"code":0,"valType":5,"val":0,"valDesc":"success"}].
        mio_json_additemtoobject(p_item, "orderId", mio_json_createnumber(p_pack->n_order_id));
        mio_json_additemtoobject(p_item, "code", mio_json_createnumber(0));
        mio_json_additemtoobject(p_item, "valType", mio_json_createnumber(5));
        mio_json_additemtoobject(p_item, "val", mio_json_createnumber(0));
        mio_json_additemtoobject(p_item, "valDesc", mio_json_createstring("success"));
        mio_json_additemtoarray(p_list, p_item);
        // The old list is released only now that its replacement is complete, and the pointer is
        // overwritten at once, so the packet never ends up without a valid list on an error path.
        // From here the packet holds the new one.
        mio_json_delete(p_pack->p_result_data);
        p_pack->p_result_data = p_list;
        p_pack->e_result = PACK_MATCH_SUCCEES;
        return 0;
    }
    // Reached only with the reply flag at 0 and n_sync_flag other than 1. The success reported
    // here means that the frame was queued, not that the player carried it out.
    n_ret = driver_result_set(p_pack, DRIVER_RESULT_SUCCESS);
    if (n_ret < 0)
        return n_ret;
    order_result_push(p_pack, true, true);  // the indented text, unlike the engine's pushes
    return 0;
}

namespace {

// The template's bytes, with the first parameter byte set to item 0's value
// plus n_offset when b_param; the command then expects no reply unless b_ack.
int32_t media_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template, bool b_param,
                    int64_t n_offset, bool b_ack) {
    // The parameter is read first, so an order without a usable item 0 returns before the frame or
    // the reply flag is changed.
    int64_t n_val = 0;
    if (b_param) {
        int32_t n_ret = driver_param_number(p_params, 0, &n_val);
        if (n_ret < 0)
            return n_ret;
    }
    std::string str_template = p_template;
    std::string str_frame;
    str_convert_data_process(&str_template, &str_frame);
    // Only the low 8 bits are stored and the template's following bytes stay as they are. Program
    // 3 with offset -1 gives 02, volume 50 with offset 0 gives 32 hex. A template used with
    // b_param needs at least 17 bytes. The default volume frame has exactly 17, while the fixed
    // 16-byte ones have no offset 16.
    if (b_param)
        str_frame[16] = static_cast<char>(static_cast<uint64_t>(n_val + n_offset) & 0xFFu);
    driver_frame_set(p_pack, str_frame);
    // The flag is only cleared here, never set. With b_ack the 1 written by
    // pack_send_data_func_media stays, and that is what keeps the command waiting.
    if (!b_ack)
        p_pack->n_ack_state = 0;
    return 0;
}

// Programs count from 1 in the order and from 0 in the frame, hence the offset of -1: program 1 is
// sent as 00.
int32_t program_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, true, -1, false);
}
// The volume goes out unshifted, so 50 is sent as 32 hex.
int32_t volume_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, true, 0, false);
}
// Item 0 is not read, so an order without parameters in its list still builds.
int32_t fixed_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, false, 0, false);
}

// Presentation page command: the application name after the header.
const char *const PPT_PREVIOUS =
    "CC 55 CC 55 01 00 00 01 02 00 28 00 1E 01 24 00 5A 65 62 72 6F 6C 79 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
// Differs from PPT_PREVIOUS in byte 12 alone, 1F instead of 1E. The reply parsers look for the
// same code, so a change here needs the matching change there.
const char *const PPT_NEXT =
    "CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 24 00 5A 65 62 72 6F 6C 79 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// A 17-byte reply whose bytes 11 and 12 are 00 and the page command's code.
int32_t ppt_reply_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, uint8_t n_code) {
    const std::string &str_recv = it_recv->str_data_buf;
    // The size is tested first so that offsets 11 and 12 exist. A frame that does not match
    // returns 0 and sets no result on the sent command, so a 1E reply cannot complete a next-page
    // command that looks for 1F.
    if (str_recv.size() != 17 || driver_byte(str_recv, 11) != 0x00 || driver_byte(str_recv, 12) != n_code)
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
}

}  // namespace

// ---- default set ------------------------------------------------------------

static int32_t media_pack_set_program_play_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // The four program templates of this set are equal except for bytes 12 and 13: 0F 01 for play,
    // 85 00 for pause, 10 01 for stop and 84 00 for switch. All four take the program number from
    // item 0.
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 08 00 0F 01 04 00 00 00 00 00");
}
static int32_t media_pack_set_program_pause_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 08 00 85 00 04 00 00 00 00 00");
}
static int32_t media_pack_set_program_stop_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 08 00 10 01 04 00 00 00 00 00");
}
static int32_t media_pack_set_program_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 08 00 84 00 04 00 00 00 00 00");
}
static int32_t media_pack_set_volume_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // At 17 bytes this is the shortest patched template; the volume is its last byte.
    return volume_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 00");
}
static int32_t media_pack_set_close_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Closing and opening the voice differ only in byte 12, 07 here and 06 there.
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 07 01 00 00");
}
static int32_t media_pack_set_open_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00");
}
static int32_t media_pack_set_ppt_previous_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // The two page builders are the only ones that pass b_ack as true, which matches their being
    // the only rows with a reply parser.
    return media_frame(p_pack, p_params, PPT_PREVIOUS, false, 0, true);
}
static int32_t media_pack_set_ppt_next_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return media_frame(p_pack, p_params, PPT_NEXT, false, 0, true);
}
static int32_t media_unpack_set_ppt_previous_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    // The code must equal byte 12 of PPT_PREVIOUS, or the reply would never be matched to the
    // command.
    return ppt_reply_check(it_sent, it_recv, 0x1E);
}
static int32_t media_unpack_set_ppt_next_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ppt_reply_check(it_sent, it_recv, 0x1F);
}

// ---- MD0 set ------------------------------------------------------------------

static int32_t media_pack_set_program_play_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Unlike the default set, play, pause and stop carry no program number here, so item 0 is
    // ignored. The three frames differ only in byte 12.
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C0 5D 00 00");
}
static int32_t media_pack_set_program_pause_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C5 5D 00 00");
}
static int32_t media_pack_set_program_stop_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C7 5D 00 00");
}
static int32_t media_pack_set_program_switch_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // The template is 24 bytes long, yet the program number still lands at offset 16. The seven
    // bytes after it stay 00.
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 0C 00 C4 5D 08 00 00 00 00 00 00 00 00 00");
}
static int32_t media_pack_set_volume_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // One byte longer than the default volume frame: byte 16 takes the volume and byte 17 stays
    // 00.
    return volume_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 06 00 CE 5D 02 00 00 00");
}

// ==== Media player driver, HTTPS interface ======================================
// Each order is one request to https://<address>:16674/terminal/core/v1/...
// carrying the "X-Client" header; the outcome is pushed at once.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "board_paths.h"

static int32_t media_pack_set_volume_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_program_switch_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_pause_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_recover_play_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_stop_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_set_screen_switch_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);
static int32_t media_pack_ppt_jump_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params);

// type, id, body builder
static const match_command_stru_t media_match_pack_data_func1_http[] = {
    {0, 0, media_pack_set_volume_func_func1_http, nullptr},
    {0, 1, media_pack_set_program_switch_func_func1_http, nullptr},
    {0, 2, media_pack_pause_func_func1_http, nullptr},
    {0, 3, media_pack_recover_play_func_func1_http, nullptr},
    {0, 4, media_pack_stop_func_func1_http, nullptr},
    {0, 5, media_pack_set_screen_switch_func_func1_http, nullptr},
    {0, 6, media_pack_ppt_jump_func_func1_http, nullptr},
};

// Method and path per command id.
struct media_http_request_stru_t {
    const char *p_method;
    const char *p_path;
};
// The position in this array is the command id, so it must keep the order of the command table
// above. Id 5, for example, picks POST on the screen power path. A new command needs a row in both
// tables at the same id.
static const media_http_request_stru_t arr_media_http_requests[] = {
    {"POST", "/terminal/core/v1/volume"},
    {"PUT", "/terminal/core/v1/play/start/play/byname"},
    {"PUT", "/terminal/core/v1/play/player/pause"},
    {"PUT", "/terminal/core/v1/play/player/resume"},
    {"PUT", "/terminal/core/v1/play/player/stop"},
    {"POST", "/terminal/core/v1/screen/power/state"},
    {"PUT", "/terminal/core/v1/play/ppt/page/jump"},
};

// The players' public key for the "X-Client" header (no secret).
static const char *const MEDIA_HTTP_PUBLIC_KEY =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAqQv81uutelXIShtIlTUIVaH5MB3O3405WgoA64HKuyhBv0P+j5W9y12Paro3fJw1St3i"
    "kjBXNdYNezK4uz0kkecggl0byjSKoNRa2cDMNMNuQLqVf7bWRo/WMMu9H/smO1K6A46wGhSpJzi0Pil+yZo44LdhU/WiS4AU12rhsKeAqF3kxMAp"
    "REncLr/fDZLjWxGoR84mERevnzrM03KBcU2gBvtBWOQpX2tHN69y8rYIhIEFG3L42rZpBELSJlbEM9/PxJEo1ZljL4InEtptvQNRc5RwdFzZfPWN"
    "O2rbDsvTZDlpMnTNxFhojvpLUMFfPZGzgVJDouyXaEy3TPSHsQIDAQAB\n"
    "-----END PUBLIC KEY-----";

// Includes the closing zero, so at most 4095 bytes of an answer are kept.
constexpr size_t MEDIA_HTTP_ANSWER_SIZE = 4096;

const driver_table_stru_t MEDIA_HTTP_COMMANDS = driver_table(media_match_pack_data_func1_http);

namespace {

// Takes over p_body and releases it on every path, so callers must not use it afterwards. A null
// p_body means that the caller could not create the object, which lets the helpers pass on their
// result unchecked.
int32_t body_set(send_pack_data_stru_t *p_pack, cJSON *p_body) {
    if (p_body == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    char *p_text = mio_json_printunformatted(p_body);
    mio_json_delete(p_body);
    if (p_text == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The string takes its own copy, so the printed text can be freed right after. The length
    // counts bytes: {"ratio":50} gives 12.
    p_pack->str_data_buf = p_text;
    p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
    free(p_text);
    return 0;
}

// {"<key>": value} with a number or a text value.
int32_t body_number(send_pack_data_stru_t *p_pack, const char *p_key, int64_t n_value) {
    // When the object cannot be made, null goes on to body_set, which logs it and returns the
    // error.
    cJSON *p_body = mio_json_createobject();
    if (p_body != nullptr)
        mio_json_additemtoobject(p_body, p_key, mio_json_createnumber(static_cast<double>(n_value)));
    return body_set(p_pack, p_body);
}
int32_t body_text(send_pack_data_stru_t *p_pack, const char *p_key, const std::string &str_value) {
    cJSON *p_body = mio_json_createobject();
    if (p_body != nullptr)
        mio_json_additemtoobject(p_body, p_key, mio_json_createstring(str_value.c_str()));
    return body_set(p_pack, p_body);
}

// Clears the buffer explicitly so that nothing left in the packet is sent as the body. The request
// then goes out with a body length of 0.
int32_t body_empty(send_pack_data_stru_t *p_pack) {
    p_pack->str_data_buf.clear();
    p_pack->n_pack_len = 0;
    return 0;
}

}  // namespace

static int32_t media_pack_set_volume_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t n_val = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_val);
    // The number is passed on as read, without a range check here: 30 becomes {"ratio":30}.
    return n_ret < 0 ? n_ret : body_number(p_pack, "ratio", n_val);
}

static int32_t media_pack_set_program_switch_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    std::string str_name;
    int32_t n_ret = driver_param_text(p_params, 0, &str_name);
    // The program is chosen by its name, not by a number as in the binary sets.
    return n_ret < 0 ? n_ret : body_text(p_pack, "name", str_name);
}

static int32_t media_pack_pause_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *) { return body_empty(p_pack); }
static int32_t media_pack_recover_play_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *) {
    return body_empty(p_pack);
}
static int32_t media_pack_stop_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *) { return body_empty(p_pack); }

static int32_t media_pack_set_screen_switch_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t n_val = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_val);
    // Only 0 closes the screen; any other number, negative ones included, opens it.
    return n_ret < 0 ? n_ret : body_text(p_pack, "state", n_val == 0 ? "CLOSE" : "OPEN");
}

static int32_t media_pack_ppt_jump_func_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    int64_t n_val = 0;
    int32_t n_ret = driver_param_number(p_params, 0, &n_val);
    if (n_ret < 0)
        return n_ret;
    // Values 0 to 4 are sent as the type, so 3 gives {"type":3}. Any other value, such as 7, sends
    // the empty object {} instead of failing, which is not the same as the zero-length body of
    // pause or stop.
    if (n_val >= 0 && n_val <= 4)
        return body_number(p_pack, "type", n_val);
    return body_set(p_pack, mio_json_createobject());
}

// ---- "X-Client" ------------------------------------------------------------------

static EVP_PKEY *load_public_key() {
    // The length -1 makes OpenSSL measure the text up to its zero. The BIO only reads the
    // constant, and the parsed key does not depend on it, so it can be freed before returning.
    BIO *p_bio = BIO_new_mem_buf(MEDIA_HTTP_PUBLIC_KEY, -1);
    if (p_bio == nullptr) {
        LOG_ERROR(TAG, "Failed to create key BIO");
        return nullptr;
    }
    EVP_PKEY *p_key = PEM_read_bio_PUBKEY(p_bio, nullptr, nullptr, nullptr);
    if (p_key == nullptr)
        LOG_ERROR(TAG, "Failed to load public key");
    BIO_free(p_bio);
    return p_key;
}

// RSAES-PKCS1-v1_5 encryption of the plaintext under the key.
static bool rsa_encrypt(EVP_PKEY *p_rsa, const unsigned char *p_plaintext, size_t n_plaintext_len,
                        std::string *p_ciphertext) {
    bool b_ok = false;
    EVP_PKEY_CTX *p_ctx = EVP_PKEY_CTX_new(p_rsa, nullptr);
    size_t n_len = 0;
    // The first EVP_PKEY_encrypt call has no output buffer and only reports the largest size
    // needed. These OpenSSL calls can fail with 0 or a negative number, so each is tested for more
    // than 0, and the chain stops at the first failure.
    if (p_ctx != nullptr && EVP_PKEY_encrypt_init(p_ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(p_ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_encrypt(p_ctx, nullptr, &n_len, p_plaintext, n_plaintext_len) > 0) {
        p_ciphertext->assign(n_len, '\0');
        unsigned char *p_out = reinterpret_cast<unsigned char *>(&(*p_ciphertext)[0]);
        if (EVP_PKEY_encrypt(p_ctx, p_out, &n_len, p_plaintext, n_plaintext_len) > 0) {
            // The second call stores the number of bytes really written in n_len, which may be
            // less than the size first reported.
            p_ciphertext->resize(n_len);
            b_ok = true;
        }
    }
    // Also reached when the context could not be created; EVP_PKEY_CTX_free accepts null.
    EVP_PKEY_CTX_free(p_ctx);
    if (!b_ok)
        LOG_ERROR(TAG, "RSA public encrypt failed");
    return b_ok;
}

// Builds the header value as Base64 of the encrypted text "<milliseconds>/4". It returns 0 on
// every path, so the caller cannot tell a failure from the code: after a failed encryption the
// text is empty, and when the key does not load *p_arg is left as it was.
int32_t get_httpe_Client(std::string *p_arg) {
    struct timespec st_now;
    clock_gettime(CLOCK_REALTIME, &st_now);
    // Seconds and nanoseconds are joined to milliseconds: 5 s and 250000000 ns give 5250, so the
    // plaintext is "5250/4". The cast comes before the multiplication so that a 32-bit time_t
    // cannot overflow.
    int64_t n_ms = static_cast<int64_t>(st_now.tv_sec) * 1000 + st_now.tv_nsec / 1000000;
    std::string str_plain = std::to_string(n_ms) + "/4";

    EVP_PKEY *p_rsa = load_public_key();
    if (p_rsa == nullptr) {
        LOG_ERROR(TAG, "rsa == nullptr");
        return 0;
    }
    std::string str_cipher;
    std::string str_value;
    if (rsa_encrypt(p_rsa, reinterpret_cast<const unsigned char *>(str_plain.data()), str_plain.size(), &str_cipher)) {
        // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
        // zero, hence the extra 1. A cipher text of 256 bytes needs 4 * 86 + 1 = 345; the resize
        // below then drops the zero and leaves 344.
        str_value.assign(4 * ((str_cipher.size() + 2) / 3) + 1, '\0');
        int n_out = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&str_value[0]),
                                    reinterpret_cast<const unsigned char *>(str_cipher.data()),
                                    static_cast<int>(str_cipher.size()));
        str_value.resize(n_out > 0 ? static_cast<size_t>(n_out) : 0);
    } else {
        LOG_ERROR(TAG, "rsa_encrypt err");
    }
    EVP_PKEY_free(p_rsa);
    *p_arg = str_value;
    return 0;
}

// ---- the exchange ------------------------------------------------------------------

bool media_http_host(const std::string &str_ip, std::string *p_host) {
    // 16 bytes hold an IPv6 address, the larger of the two forms tried. Only the return value of
    // inet_pton matters, the converted bytes are not used.
    unsigned char arr_addr[16];
    if (inet_pton(AF_INET, str_ip.c_str(), arr_addr) == 1) {
        *p_host = str_ip;
        return true;
    }
    // An IPv6 address contains colons itself, so it needs brackets before a ":port" can be added
    // to it.
    if (inet_pton(AF_INET6, str_ip.c_str(), arr_addr) == 1) {
        *p_host = "[" + str_ip + "]";
        return true;
    }
    // A host name: dot-separated labels of letters, digits and inner hyphens.
    if (str_ip.empty() || str_ip.size() > 253)
        return false;
    // Length of the current label. The loop runs one step past the end and treats that step as a
    // dot, so the last label gets the same checks. "tv-1" passes, "tv-" fails on its final hyphen,
    // and "a..b" or "tv." fail on an empty label.
    size_t n_label = 0;
    for (size_t n_i = 0; n_i <= str_ip.size(); ++n_i) {
        char c = n_i < str_ip.size() ? str_ip[n_i] : '.';
        if (c == '.') {
            // The empty-label test must stay first: it stops a leading dot before str_ip[n_i - 1]
            // would read in front of the text.
            if (n_label == 0 || n_label > 63 || str_ip[n_i - 1] == '-')
                return false;
            n_label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || (c == '-' && n_label > 0)) {
            ++n_label;
        } else {
            // Characters such as '/', ':' and '@' end up here. They would change the meaning of
            // the URL into which the host is pasted.
            return false;
        }
    }
    *p_host = str_ip;
    return true;
}

namespace {

struct media_http_answer_stru_t {
    // Zeroed before the transfer, so an answer without a body reads as an empty text.
    char arr_buf[MEDIA_HTTP_ANSWER_SIZE];
};

bool file_present(const std::string &str_path) {
    struct stat st_info;
    // stat follows symbolic links, so a link to a regular file counts. A directory or a path that
    // cannot be read counts as absent.
    return stat(str_path.c_str(), &st_info) == 0 && S_ISREG(st_info.st_mode);
}

// Whether a CA or a pinned key is set for the players.
bool media_http_verified() {
    // Runs the same file tests as media_http_tls and must stay in step with it. The send hook
    // needs the result separately because http_send_data does not know the binding that the
    // warning names.
    return file_present(board_path(BP_MEDIA_TLS_CA_FILE)) || file_present(board_path(BP_MEDIA_TLS_PINNED_KEY));
}

// Verification by the settings that are present: the CA (chain and name) or
// the pinned key (key and name). False: neither, the link is unverified.
bool media_http_tls(CURL *p_curl) {
    std::string str_ca = board_path(BP_MEDIA_TLS_CA_FILE);
    std::string str_pin = board_path(BP_MEDIA_TLS_PINNED_KEY);
    bool b_ca = file_present(str_ca);
    bool b_pin = file_present(str_pin);
    // A pinned key without a CA leaves the chain check off and relies on the key comparison, while
    // the name check (2) stays on. The files are looked up for each request, so a newly placed one
    // takes effect with the next order.
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYPEER, b_ca ? 1L : 0L);
    curl_easy_setopt(p_curl, CURLOPT_SSL_VERIFYHOST, (b_ca || b_pin) ? 2L : 0L);
    if (b_ca) {
        curl_easy_setopt(p_curl, CURLOPT_CAINFO, str_ca.c_str());
        // Removes libcurl's default certificate directory, so that only the given CA file counts.
        curl_easy_setopt(p_curl, CURLOPT_CAPATH, nullptr);
    }
    if (b_pin)
        curl_easy_setopt(p_curl, CURLOPT_PINNEDPUBLICKEY, str_pin.c_str());
    return b_ca || b_pin;
}

// One unverified-link warning per binding (the log has no level between
// INFO and ERROR).
void media_http_warn_unverified(const std::string &str_device_id) {
    // Both live as long as the process, so each binding is warned about once per run. The lock is
    // needed because a std::set must not be changed by two threads at once.
    static std::mutex s_lock;
    static std::set<std::string> s_warned;
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_warned.insert(str_device_id).second)
        LOG_ERROR(TAG, "warning: media player %s: no CA or pinned key set, its certificate is not verified",
                  str_device_id.c_str());
}

// A JSON answer judged by its "code": absent passes, anything but the number 0 fails.
int32_t answer_judge(const char *p_text) {
    cJSON *p_answer = mio_json_parse(p_text);
    // An empty, non-JSON or cut-off answer passes, which leaves the verdict to the HTTP status
    // checked by the caller.
    if (p_answer == nullptr)
        return 0;
    int32_t n_ret = 0;
    // cJSON keeps flag bits above the low 8 bits of the type, hence the mask. An answer that is
    // not an object, such as a list, has no code and passes.
    cJSON *p_code = (p_answer->type & 0xFF) == cJSON_Object ? mio_json_getobjectitem(p_answer, "code") : nullptr;
    // {"code":0} passes, {"code":5} fails, and so does {"code":"0"}, because a text is not a
    // number; for that one -1 is logged.
    if (p_code != nullptr && !((p_code->type & 0xFF) == cJSON_Number && p_code->valuedouble == 0)) {
        LOG_ERROR(TAG, "error code:%d", (p_code->type & 0xFF) == cJSON_Number ? p_code->valueint : -1);
        n_ret = -1;
    }
    mio_json_delete(p_answer);
    return n_ret;
}

}  // namespace

// Keeps the first block of the answer (cut to the buffer with its zero) and
// stops the transfer there.
static size_t http_write_callback(void *p_contents, size_t n_size, size_t n_nmemb, void *p_userp) {
    // libcurl hands over the data without a closing zero, so one byte of the buffer is kept for
    // it: a block of 5000 bytes is cut to 4095.
    media_http_answer_stru_t *p_answer = static_cast<media_http_answer_stru_t *>(p_userp);
    size_t n_len = n_size * n_nmemb;
    if (n_len > sizeof(p_answer->arr_buf) - 1)
        n_len = sizeof(p_answer->arr_buf) - 1;
    std::memcpy(p_answer->arr_buf, p_contents, n_len);
    p_answer->arr_buf[n_len] = '\0';
    // Returning fewer bytes than were offered makes libcurl end the transfer with
    // CURLE_WRITE_ERROR. http_send_data accepts that code as a normal end, so the two must be
    // changed together.
    return 0;
}

// Makes one blocking request. Returns 0 when the transfer ended normally, the status is below 400
// and the answer's code does not object, otherwise -1.
int32_t http_send_data(std::string str_url, std::string str_send_data, std::string str_http_type,
                       std::string str_host) {
    LOG_DEBUG(TAG, "start");
    media_http_answer_stru_t st_answer;
    std::memset(&st_answer, 0, sizeof(st_answer));

    CURL *p_curl = curl_easy_init();
    if (p_curl == nullptr) {
        LOG_ERROR(TAG, "curl failed");
        return -1;
    }
    std::string str_client;
    get_httpe_Client(&str_client);
    struct curl_slist *p_headers = nullptr;
    // Each append returns the list's head. libcurl only keeps a pointer to the list, so it must
    // stay alive until the transfer is over.
    p_headers = curl_slist_append(p_headers, ("Host: " + str_host).c_str());
    p_headers = curl_slist_append(p_headers, ("X-Client: " + str_client).c_str());
    p_headers = curl_slist_append(p_headers, "Content-Type: application/json");
    p_headers = curl_slist_append(p_headers, "Connection: keep-alive");
    p_headers = curl_slist_append(p_headers, "Accept: */*");

    // Replaces only the method word. The body comes from CURLOPT_POSTFIELDS, so PUT and POST
    // orders share the same path.
    curl_easy_setopt(p_curl, CURLOPT_CUSTOMREQUEST, str_http_type.c_str());
    curl_easy_setopt(p_curl, CURLOPT_URL, str_url.c_str());
    curl_easy_setopt(p_curl, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(p_curl, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed; its 3xx status is below 400, so the answer is judged by its
    // text.
    curl_easy_setopt(p_curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which do not work well in a program with
    // several threads.
    curl_easy_setopt(p_curl, CURLOPT_NOSIGNAL, 1L);
    media_http_tls(p_curl);
    curl_easy_setopt(p_curl, CURLOPT_HTTPHEADER, p_headers);
    curl_easy_setopt(p_curl, CURLOPT_WRITEFUNCTION, http_write_callback);
    // libcurl does not copy this text. It points into the by-value parameter, which lives until
    // after curl_easy_perform.
    curl_easy_setopt(p_curl, CURLOPT_POSTFIELDS, str_send_data.c_str());
    curl_easy_setopt(p_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(str_send_data.size()));
    curl_easy_setopt(p_curl, CURLOPT_WRITEDATA, &st_answer);
    curl_easy_setopt(p_curl, CURLOPT_CONNECTTIMEOUT, 1L);
    // Limits the whole exchange to one second, connecting included, since the sending thread waits
    // for it.
    curl_easy_setopt(p_curl, CURLOPT_TIMEOUT, 1L);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(p_curl, CURLOPT_LOW_SPEED_TIME, 1L);

    int32_t n_ret = 0;
    CURLcode e_res = curl_easy_perform(p_curl);
    // CURLE_WRITE_ERROR is the usual end when the answer has a body, and CURLE_OK the end when it
    // has none.
    if (e_res == CURLE_OK || e_res == CURLE_WRITE_ERROR) {
        long n_status = 0;
        curl_easy_getinfo(p_curl, CURLINFO_RESPONSE_CODE, &n_status);
        LOG_DEBUG(TAG, "date: %s", st_answer.arr_buf);
        // A status of 400 or more fails whatever the text says. Below that the text decides, so
        // status 200 with {"code":5} still gives -1.
        if (n_status >= 400) {
            LOG_ERROR(TAG, "http status:%ld", n_status);
            n_ret = -1;
        } else {
            n_ret = answer_judge(st_answer.arr_buf);
        }
    } else {
        LOG_ERROR(TAG, "curl_easy_perform() failed: %s res:%d", curl_easy_strerror(e_res), static_cast<int>(e_res));
        n_ret = -1;
    }
    curl_slist_free_all(p_headers);
    curl_easy_cleanup(p_curl);
    LOG_DEBUG(TAG, "end:%d", n_ret);
    return n_ret;
}

// ---- the send hook -------------------------------------------------------------------

int32_t pack_send_data_media_func1_http(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    // Up to the request every failure returns an error code at once, with nothing sent and no
    // result reported from here.
    if (p_pack == nullptr || p_params == nullptr)
        return driver_fail(TAG, CC_ERR_MISSING_ARG);
    std::string str_host;
    if (!media_http_host(p_pack->str_ip_info, &str_host)) {
        LOG_ERROR(TAG, "device address is no host: %s", p_pack->str_ip_info.c_str());
        return driver_fail(TAG, CC_ERR_PARAM_RANGE);
    }
    const match_pack_process_stru_t *p_row = order_registry_row(n_row);
    if (p_row == nullptr || p_row->get_data_process_func == nullptr)
        return driver_fail(TAG, CC_ERR_NOT_FOUND);
    // Fills str_data_buf with the JSON body, or empties it for the commands without one.
    int32_t n_ret = p_row->get_data_process_func(p_pack, p_params);
    if (n_ret < 0)
        return driver_fail(TAG, n_ret);
    // The table holds exactly the ids of the request table.
    const media_http_request_stru_t &st_request = arr_media_http_requests[p_pack->n_cmd_id];

    // Serves both the URL and the Host header, so the two cannot differ.
    std::string str_authority = str_host + ":" + std::to_string(board_port(PORT_MEDIA_HTTPS));
    std::string str_url = "https://" + str_authority + st_request.p_path;
    static std::once_flag s_curl_once;
    // libcurl's global setup must happen before the first handle is made and is not thread-safe in
    // every version, so call_once lets one thread do it while others wait.
    std::call_once(s_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!media_http_verified())
        media_http_warn_unverified(p_pack->str_vi_device_id);
    n_ret = http_send_data(str_url, p_pack->str_data_buf, st_request.p_method, str_authority);
    if (n_ret < 0) {
        p_pack->e_result = PACK_MATCH_ERROR;
        LOG_ERROR(TAG, "http_send_data error n_ret:%d", n_ret);
    } else {
        p_pack->e_result = PACK_MATCH_SUCCEES;
    }

    // The result list (kept as a copy for a synchronous caller after a success).
    pack_match_result_type_e e_result = p_pack->e_result;
    // The list is built from the success template even after a failed request, so e_result is
    // saved before the call and put back after it. Otherwise the call could replace
    // PACK_MATCH_ERROR.
    int32_t n_list = driver_result_set(p_pack, DRIVER_RESULT_SUCCESS);
    p_pack->e_result = e_result;
    if (n_list < 0)
        return n_list;
    cJSON *p_copy = nullptr;
    // Copied before the report, because the packet's own list is released further down. After a
    // failure or for an asynchronous order p_copy stays null, and so does p_result_data at the
    // end.
    if (p_pack->n_sync_flag == 1 && e_result == PACK_MATCH_SUCCEES)
        p_copy = mio_json_copy(p_pack->p_result_data);
    driver_result_report(p_pack, n_ret < 0 ? -1 : 0, n_ret < 0 ? -1 : 0, false);
    if (p_pack->p_param != nullptr) {
        mio_json_delete(p_pack->p_param);
        // Cleared so that later clean-up of the packet does not release the parameters a second
        // time.
        p_pack->p_param = nullptr;
    }
    mio_json_delete(p_pack->p_result_data);
    p_pack->p_result_data = p_copy;
    // A failed request has been reported by now and still returns its negative code to the caller.
    return n_ret;
}
