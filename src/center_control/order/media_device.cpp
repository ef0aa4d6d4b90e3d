// Media player driver, binary protocol. Requests are fixed templates; a
// program or volume command overwrites the first parameter byte (offset 16).
// Only the two presentation commands wait for a reply; every other command is
// done once it is queued and reports its own success.
#include "media_device.h"

#include <chrono>
#include <iterator>
#include <thread>

#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

#define TAG "DEVICE"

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
static const match_command_stru_t media_match_pack_data_default_func[] = {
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

static const match_command_stru_t media_match_pack_data_default_func_MD0[] = {
    {0, 0, media_pack_set_program_play_func_default_MD0, nullptr},
    {0, 1, media_pack_set_program_pause_func_default_MD0, nullptr},
    {0, 2, media_pack_set_program_stop_func_default_MD0, nullptr},
    {0, 3, media_pack_set_program_switch_func_default_MD0, nullptr},
    {0, 4, media_pack_set_volume_func_default_MD0, nullptr},
};

namespace {

int32_t fail(int32_t n_code) {
    LOG_ERROR(TAG, "error code %d", n_code);
    return n_code;
}

// Builds through the registry row with the reply expected (a builder of a
// command without reply clears it), queues, then finishes by the two flags:
// a synchronous presentation command waits for its reply; a command without
// reply gets its success list at once (pushed when asynchronous). The queued
// copy of a command without reply may already be sent and dropped, so it is
// not looked up: it counts as sent.
int32_t media_send(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    if (p_pack == nullptr || p_params == nullptr)
        return fail(CC_ERR_MISSING_ARG);
    const match_pack_process_stru_t *p_row = order_registry_row(n_row);
    if (p_row == nullptr || p_row->get_data_process_func == nullptr)
        return fail(CC_ERR_NOT_FOUND);
    p_pack->n_ack_state = 1;
    int32_t n_ret = p_row->get_data_process_func(p_pack, p_params);
    if (n_ret < 0)
        return fail(n_ret);
    n_ret = send_pack_insert(p_pack);
    if (n_ret < 0)
        return fail(n_ret);

    if (p_pack->n_ack_state == 1) {
        send_pack_iter_t it_queued;
        bool b_found = false;
        {
            std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
            for (it_queued = send_pack_list.begin(); it_queued != send_pack_list.end(); ++it_queued) {
                if (it_queued->n_pack_id == p_pack->n_pack_id) {
                    b_found = true;
                    break;
                }
            }
        }
        if (!b_found) {
            LOG_ERROR(TAG, "no find pack_id:%u deviceId:%s", p_pack->n_pack_id, p_pack->str_vi_device_id.c_str());
            return fail(CC_ERR_ORDER_NOT_FOUND);
        }
        if (p_pack->n_sync_flag == 1) {
            n_ret = wait_pack_match_process(p_pack, it_queued);
            if (n_ret < 0)
                return fail(n_ret);
        }
        return 0;
    }

    if (p_pack->n_sync_flag == 1) {
        cJSON *p_list = mio_json_createarray();
        cJSON *p_item = p_list != nullptr ? mio_json_createobject() : nullptr;
        if (p_item == nullptr) {
            LOG_ERROR(TAG, p_list == nullptr ? "error code %d" : "p_data is null", CC_ERR_MALFORMED);
            mio_json_delete(p_list);
            return CC_ERR_MALFORMED;
        }
        mio_json_additemtoobject(p_item, "orderId", mio_json_createnumber(p_pack->n_order_id));
        mio_json_additemtoobject(p_item, "code", mio_json_createnumber(0));
        mio_json_additemtoobject(p_item, "valType", mio_json_createnumber(5));
        mio_json_additemtoobject(p_item, "val", mio_json_createnumber(0));
        mio_json_additemtoobject(p_item, "valDesc", mio_json_createstring("success"));
        mio_json_additemtoarray(p_list, p_item);
        mio_json_delete(p_pack->p_result_data);
        p_pack->p_result_data = p_list;
        p_pack->e_result = PACK_MATCH_SUCCEES;
        return 0;
    }
    n_ret = driver_result_set(p_pack, DRIVER_RESULT_SUCCESS);
    if (n_ret < 0)
        return n_ret;
    order_result_push(p_pack, true);
    return 0;
}

int32_t media_unpack(const match_command_stru_t *p_table, size_t n_rows, send_pack_iter_t it_sent,
                     recv_pack_iter_t it_recv) {
    int32_t n_ret = driver_unpack_table(p_table, n_rows, it_sent, it_recv);
    // Paces the player between frames offered to a waiting presentation page command.
    if (it_sent->n_ack_state == 1 && it_sent->n_sync_flag == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return n_ret;
}

// The template's bytes, with the first parameter byte set to item 0's value
// plus n_offset when b_param; the command then expects no reply unless b_ack.
int32_t media_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template, bool b_param,
                    int64_t n_offset, bool b_ack) {
    int64_t n_val = 0;
    if (b_param) {
        int32_t n_ret = driver_param_number(p_params, 0, &n_val);
        if (n_ret < 0)
            return n_ret;
    }
    std::string str_template = p_template;
    std::string str_frame;
    str_convert_data_process(&str_template, &str_frame);
    if (b_param)
        str_frame[16] = static_cast<char>(static_cast<uint64_t>(n_val + n_offset) & 0xFFu);
    driver_frame_set(p_pack, str_frame);
    if (!b_ack)
        p_pack->n_ack_state = 0;
    return 0;
}

int32_t program_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, true, -1, false);
}
int32_t volume_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, true, 0, false);
}
int32_t fixed_frame(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_template) {
    return media_frame(p_pack, p_params, p_template, false, 0, false);
}

// Presentation page command: the application name after the header.
const char *const PPT_PREVIOUS =
    "CC 55 CC 55 01 00 00 01 02 00 28 00 1E 01 24 00 5A 65 62 72 6F 6C 79 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
const char *const PPT_NEXT =
    "CC 55 CC 55 01 00 00 01 02 00 28 00 1F 01 24 00 5A 65 62 72 6F 6C 79 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// A 17-byte reply whose bytes 11 and 12 are 00 and the page command's code.
int32_t ppt_reply_check(send_pack_iter_t it_sent, recv_pack_iter_t it_recv, uint8_t n_code) {
    const std::string &str_recv = it_recv->str_data_buf;
    if (str_recv.size() != 17 || driver_byte(str_recv, 11) != 0x00 || driver_byte(str_recv, 12) != n_code)
        return 0;
    return driver_result_set(&*it_sent, DRIVER_RESULT_SUCCESS);
}

}  // namespace

// ---- default set ------------------------------------------------------------

int32_t pack_send_data_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return media_send(p_pack, p_params, n_row);
}

int32_t get_data_process_func_media(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data(media_match_pack_data_default_func, p_pack, p_params);
}

int32_t unpack_process_func_media(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return media_unpack(media_match_pack_data_default_func, std::size(media_match_pack_data_default_func), it_sent,
                        it_recv);
}

static int32_t media_pack_set_program_play_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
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
    return volume_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 05 00 08 01 01 00 00");
}
static int32_t media_pack_set_close_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 07 01 00 00");
}
static int32_t media_pack_set_open_voice_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 06 01 00 00");
}
static int32_t media_pack_set_ppt_previous_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return media_frame(p_pack, p_params, PPT_PREVIOUS, false, 0, true);
}
static int32_t media_pack_set_ppt_next_page_switch_func_default(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return media_frame(p_pack, p_params, PPT_NEXT, false, 0, true);
}
static int32_t media_unpack_set_ppt_previous_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ppt_reply_check(it_sent, it_recv, 0x1E);
}
static int32_t media_unpack_set_ppt_next_page_switch_func_default(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return ppt_reply_check(it_sent, it_recv, 0x1F);
}

// ---- MD0 set ------------------------------------------------------------------

int32_t pack_send_data_func_media_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params, uint32_t n_row) {
    return media_send(p_pack, p_params, n_row);
}

int32_t get_data_process_func_media_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return driver_get_data(media_match_pack_data_default_func_MD0, p_pack, p_params);
}

int32_t unpack_process_func_media_MD0(send_pack_iter_t it_sent, recv_pack_iter_t it_recv) {
    return media_unpack(media_match_pack_data_default_func_MD0, std::size(media_match_pack_data_default_func_MD0),
                        it_sent, it_recv);
}

static int32_t media_pack_set_program_play_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C0 5D 00 00");
}
static int32_t media_pack_set_program_pause_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C5 5D 00 00");
}
static int32_t media_pack_set_program_stop_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return fixed_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 04 00 C7 5D 00 00");
}
static int32_t media_pack_set_program_switch_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return program_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 0C 00 C4 5D 08 00 00 00 00 00 00 00 00 00");
}
static int32_t media_pack_set_volume_func_default_MD0(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    return volume_frame(p_pack, p_params, "CC 55 CC 55 01 00 00 01 02 00 06 00 CE 5D 02 00 00 00");
}
