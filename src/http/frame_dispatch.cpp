/*
 * Runs the requests packed in a frame from the cloud or from the other controller and builds one
 * answer frame for them. Each entry function fills a frame_dispatch_opt_t with a row lookup and
 * flags, and frame_dispatch_execute joins the packets, passes the requests in order to run_request
 * and appends an answer head and data for each. finish_answer writes the header last, once the
 * size is known, and the entry function sends the result over the cloud connection or the
 * channel's datagram socket. The two sides differ in their lookup: the peer's refuses cloud
 * commands and routes it may not run.
 */
#include "frame_dispatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "backup_link.h"
#include "board_paths.h"
#include "cloud_ws.h"
#include "device.h"
#include "device_backup_sync.h"
#include "frame.h"
#include "http_auth.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"
#include "web_runner_queue.hpp"

namespace {

const char *const FRAME_LOG_TAG = "SOCKET";
constexpr uint32_t FRAME_HEAD_AND_BODY = FRAME_HEADER_LEN + FRAME_BODY_LEN;
// Compared with the top byte of n_seqid_type, so 0x80 there marks a frame that is itself an
// answer.
constexpr uint32_t ANSWER_TYPE_BYTE = 0x80;

// Pairing routes that reach the peer although no client write is mirrored
// under them (the disable a master passes on).
const uint32_t g_peer_pairing_codes[] = {0x000FF000};

// The peer link's own requests (disable, configuration and clock sync,
// heartbeat, hand-back, live data); any other write a peer sends is one it
// mirrors while in control.
const uint32_t g_peer_link_codes[] = {0x000FF000, 0x000FFF02, 0x000FFF04, 0x000FFF05,
                                      0x000FFF06, 0x000FFF07, 0x000FFF08};

// Tells the link's own traffic from mirrored writes: run_request reports a mirror only for codes
// that are not in this list.
bool peer_link_code(uint32_t n_tag) {
    for (uint32_t n_code : g_peer_link_codes) {
        if (n_tag == n_code)
            return true;
    }
    return false;
}

// Whether a peer request may run the row: the write routes that mirroring
// sends and the pairing's own; never a GET-only route or a cloud command.
bool peer_may_run(uint32_t n_table, uint32_t n_tag, const std::string &str_uri) {
    if (n_table != EVENT_TABLE_POST && n_table != EVENT_TABLE_PUT && n_table != EVENT_TABLE_DELETE)
        return false;
    // The table check above comes first, so the exception list below can admit a code only if it
    // sits in a write table.
    if (!route_never_mirrored(str_uri))
        return true;
    for (uint32_t n_pairing : g_peer_pairing_codes) {
        if (n_tag == n_pairing)
            return true;
    }
    return false;
}

void dump_first_request(const socket_frame_body_t &st_body, const frame_request_head_t &st_req) {
    if (!sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_DEBUG))
        return;
    LOG_PRINTF(
        SDK_LOG_LEVEL_DEBUG, FRAME_LOG_TAG,
        "\n\ntype : %02x \np_request_body.n_seqid_type : 0x%04x \np_request_body->n_command_code : 0x%08x \n"
        "p_request_body->n_data_len : %d \np_request_body->n_err_code : 0x%04x \n"
        "p_request_body->n_data_len : 0x%04x \n\n",
        st_body.n_seqid_type >> 24, st_body.n_seqid_type, st_req.n_command_code, st_req.n_data_len,
        static_cast<uint16_t>(st_req.n_err_code), st_req.n_data_len);
}

void dump_answer(const uint8_t *p_answer, uint32_t n_len) {
    if (!sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_DEBUG))
        return;
    // The answer carries no terminating zero, so the string is built with its explicit length
    // before it goes to a %s.
    std::string str_text(reinterpret_cast<const char *>(p_answer), n_len);
    LOG_PRINTF(SDK_LOG_LEVEL_DEBUG, FRAME_LOG_TAG, "\n\nreturn data: \n %s\n",
               auth_body_for_log(str_text).c_str());
}

// The request area of a frame: from offset 32, or the request data of every
// packet joined. False when a packet does not fit the bytes received.
bool request_area(const uint8_t *p_buf, uint32_t n_len, uint16_t n_packet_num, std::vector<uint8_t> *p_area) {
    // A packet count of 0 is treated like 1: everything after the first 32 bytes is the request
    // area, whatever length the header states. The caller must have checked that n_len is at least
    // 32, or the range given to assign would run backwards.
    if (n_packet_num <= 1) {
        p_area->assign(p_buf + FRAME_HEAD_AND_BODY, p_buf + n_len);
        return true;
    }
    uint32_t n_off = 0;
    for (uint16_t i = 0; i < n_packet_num; ++i) {
        // n_off never passes n_len, because each packet is checked before it is added, so this
        // unsigned subtraction cannot wrap.
        if (n_len - n_off < FRAME_HEAD_AND_BODY)
            return false;
        socket_frame_header_t st_head = frame_read_header(p_buf + n_off);
        // n_frame_len counts the body and the request data but not the header. It must therefore
        // cover at least FRAME_BODY_LEN, or the start of the copied range would lie behind its
        // end. Bytes left after the last packet are ignored.
        uint32_t n_packet = FRAME_HEADER_LEN + st_head.n_frame_len;
        if (st_head.n_frame_len < FRAME_BODY_LEN || n_packet > n_len - n_off)
            return false;
        p_area->insert(p_area->end(), p_buf + n_off + FRAME_HEAD_AND_BODY, p_buf + n_off + n_packet);
        n_off += n_packet;
    }
    return true;
}

// Queues a request whose route may wait, and takes no turn among the binds
// and unbinds, for the thread of the peer's writes: true then (its answer
// is empty). False when it does not wait or that queue is full: it runs here.
bool run_after_answer(const frame_row_t &st_row, const std::string &str_body) {
    if (route_takes_turn(st_row.p_route_row) || !route_request_may_wait(st_row.p_route_row, str_body))
        return false;
    // The task may run after the dispatch has returned, so it captures the function pointer and
    // the body by value and nothing that belongs to the caller. Its answer text is dropped, since
    // the peer has had its empty answer by then.
    event_func_t p_func = st_row.p_route_func;
    web_queue_start(web_peer_queue());  // also where the web server is not started
    return web_queue_submit(web_peer_queue(), [p_func, str_body]() {
        std::string str_answer;
        p_func(str_body, &str_answer);
        sdk_log_flush();
    });
}

// Runs the request's row into *p_answer; the request's result.
int32_t run_request(const frame_request_head_t &st_req, uint8_t *p_data, const frame_dispatch_opt_t &st_opt,
                    std::vector<uint8_t> *p_answer, bool *p_b_no_row) {
    // The result is the answer's length when positive, 0 for an empty success and a negative code
    // for an error. The caller turns it into the request's own error code, so a bad tag here does
    // not stop the other requests of the frame.
    if (st_req.n_command_code > FRAME_TAG_MAX) {
        LOG_ERROR(FRAME_LOG_TAG, "unknow tag");
        return FRAME_ERR_BAD_TAG;
    }
    frame_row_t st_row;
    // The flag, not the returned number, tells the caller to give up the whole frame, because a
    // handler could return the same number as its own error.
    if (st_opt.p_lookup(st_req.n_command_code, &st_row) < 0) {
        LOG_ERROR(FRAME_LOG_TAG, "error code %d", FRAME_ERR_NO_ROW);
        *p_b_no_row = true;
        return FRAME_ERR_NO_ROW;
    }
    // A cloud row without a function is how peer_frame_row_lookup refuses a command; it is
    // answered with FRAME_ERR_BAD_TAG.
    if (st_row.n_table == EVENT_TABLE_CLOUD) {
        if (st_row.p_cloud_func == nullptr)
            return FRAME_ERR_BAD_TAG;
        uint8_t *p_block = nullptr;
        // Data that is not UTF-8 reaches the command as no data at all.
        uint32_t n_data_len = st_req.n_data_len;
        if (!mio_json_utf8_valid(reinterpret_cast<const char *>(p_data), n_data_len)) {
            LOG_ERROR(FRAME_LOG_TAG, "command 0x%08x: data of %u bytes is not UTF-8", st_req.n_command_code,
                      n_data_len);
            n_data_len = 0;
        }
        int32_t n_ret = st_row.p_cloud_func(n_data_len != 0 ? p_data : nullptr, n_data_len, &p_block);
        // Without this, a positive length with no block would lead to a copy from a null pointer
        // below. The request then counts as an empty success.
        if (n_ret > 0 && p_block == nullptr) {
            LOG_ERROR(FRAME_LOG_TAG, "cloud handler 0x%08x gave a length without an answer",
                      st_req.n_command_code);
            n_ret = 0;
        }
        // A longer answer is not copied, but its length is still returned, so the caller can
        // report FRAME_ERR_ANSWER_LONG. The block belongs to this function from the call on and is
        // freed on either path.
        if (n_ret > 0 && static_cast<uint32_t>(n_ret) <= FRAME_ANSWER_MAX)
            p_answer->assign(p_block, p_block + n_ret);
        free(p_block);
        return n_ret;
    }
    if (event_table(st_row.n_table) == nullptr) {
        LOG_ERROR(FRAME_LOG_TAG, "get function typw err type:%d", static_cast<int>(st_row.n_table));
        return FRAME_ERR_BAD_TAG;
    }
    if (st_row.p_route_func == nullptr)
        return FRAME_ERR_BAD_TAG;
    // Placed after the handler check, so a refused request does not count as a mirrored write, and
    // before the run, so a queued one is noted on arrival.
    if (st_opt.b_notes_mirrors && !peer_link_code(st_req.n_command_code))
        pairing_peer_mirror_arrived();
    const char *p_text = reinterpret_cast<const char *>(p_data);
    // The data need not end in a zero byte, so the search for one is bounded by its length. Ten
    // bytes holding "{}" and then a zero give a body of two characters.
    std::string str_body(p_text, st_req.n_data_len != 0 ? strnlen(p_text, st_req.n_data_len) : 0);
    // Returning 0 makes the caller write an empty answer with error code 0, so the peer learns
    // that the write was accepted, not how it ended.
    if (st_opt.b_waits_after_answer && run_after_answer(st_row, event_request_text(str_body)))
        return 0;
    std::string str_answer;
    st_row.p_route_func(event_request_text(str_body), &str_answer);
    if (str_answer.size() <= FRAME_ANSWER_MAX)
        p_answer->assign(str_answer.begin(), str_answer.end());
    // Clamped so that a huge size cannot turn negative and be taken for an error code.
    return str_answer.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                              : static_cast<int32_t>(str_answer.size());
}

// The header of the answer frame in the first 32 bytes of the response.
void finish_answer(const uint8_t *p_buf, const socket_frame_body_t &st_req_body,
                   std::vector<uint8_t> *p_resp) {
    // The answer starts from the request's own header with source and destination exchanged, so
    // fields not set here go back unchanged. The length leaves out the header itself, as in
    // received frames.
    socket_frame_header_t st_head = frame_read_header(p_buf);
    uint32_t n_dst = st_head.n_src;  // packed fields: no references
    st_head.n_src = st_head.n_dst;
    st_head.n_dst = n_dst;
    st_head.n_frame_len = static_cast<uint16_t>(p_resp->size() - FRAME_HEADER_LEN);
    socket_frame_body_t st_body = st_req_body;
    st_body.n_seqid_type |= FRAME_ANSWER_FLAG;
    if (st_body.n_packet_num > 1) {
        // the joined answer is one packet
        st_body.n_packet_num = 1;
        st_body.n_packet_index = 0;
    }
    std::memcpy(p_resp->data() + FRAME_HEADER_LEN, &st_body, sizeof(st_body));
    frame_seal(p_resp->data(), st_head);
}

// Socket of answers while the link has none of its own (no pairing set up).
int32_t spare_peer_socket() {
    // Opened at the first call and then shared by both channels for the life of the process; the
    // static's initialization is thread-safe.
    static int32_t s_n_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s_n_fd;
}

// One answer datagram to the other controller from the channel's own socket,
// so that it comes from the channel's port.
int32_t peer_send(const std::vector<uint8_t> &arr_frame, backup_channel_e e_channel) {
    int32_t n_fd = backup_channel_fd(e_channel);
    if (n_fd < 0)
        n_fd = spare_peer_socket();
    return backup_send_data(n_fd, arr_frame.data(), static_cast<uint32_t>(arr_frame.size()), frame_peer_address(),
                            backup_channel_port(e_channel));
}

// Returns the result of the send, 0 for an ignored answer frame, or an error code. After an error
// nothing is sent, so the peer gets no answer at all.
int32_t peer_process(uint8_t *p_buf, int32_t n_recvlen, bool b_log_tags, backup_channel_e e_channel) {
    frame_dispatch_opt_t st_opt;
    st_opt.p_lookup = peer_frame_row_lookup;
    st_opt.b_log_tags = b_log_tags;
    st_opt.b_tags_at_debug = true;
    st_opt.b_waits_after_answer = true;
    // Only the sync channel reports mirrored writes; the same code arriving on the heartbeat
    // channel is run without being noted.
    st_opt.b_notes_mirrors = e_channel == BACKUP_CHANNEL_SYNC;
    std::vector<uint8_t> arr_resp;
    int32_t n_ret = frame_dispatch_execute(p_buf, n_recvlen, st_opt, &arr_resp);
    if (n_ret == FRAME_EXEC_IGNORED)
        return 0;
    if (n_ret != 0)
        return n_ret;
    int32_t n_sent = peer_send(arr_resp, e_channel);
    if (n_sent < 0) {
        LOG_ERROR(FRAME_LOG_TAG, "send error %d", n_sent);
        return FRAME_ERR_NO_ROW;
    }
    return n_sent;
}

}  // namespace

// n_index is a row within the table that get_table_id reports, so the two must be used together.
// p_route_row is not set here, which is why this lookup must not be combined with
// b_waits_after_answer: run_after_answer reads that field.
int32_t cloud_frame_row_lookup(uint32_t n_tag, frame_row_t *p_row) {
    uint32_t n_table = 0;
    int32_t n_index = get_table_id(n_tag, &n_table);
    if (n_index < 0)
        return FRAME_ERR_NO_ROW;
    p_row->n_table = n_table;
    if (n_table == EVENT_TABLE_CLOUD) {
        p_row->p_cloud_func = g_cloud_func_table[n_index].func;
    } else if (event_table(n_table) != nullptr) {
        p_row->p_route_func = event_table(n_table)[n_index].func;
    }
    return n_index;
}

int32_t peer_frame_row_lookup(uint32_t n_tag, frame_row_t *p_row) {
    // Checked before the route tables, so a tag found among the cloud commands is refused even if
    // a route has it too.
    if (cloud_row_of_tag(n_tag) >= 0) {
        // The peer never runs cloud commands: a row without handler.
        LOG_ERROR(FRAME_LOG_TAG, "cloud command 0x%08x refused on the peer link", n_tag);
        p_row->n_table = EVENT_TABLE_CLOUD;
        p_row->p_cloud_func = nullptr;
        return 0;
    }
    // The first table that holds the tag wins, so a write row goes before a GET row with the same
    // code. GET is searched although the peer may not run it: the request then gets its own
    // refusal, whereas an unknown tag ends the whole frame without an answer.
    for (uint32_t n_table : {EVENT_TABLE_POST, EVENT_TABLE_PUT, EVENT_TABLE_DELETE, EVENT_TABLE_GET}) {
        const event_t *p_table = event_table(n_table);
        int32_t n_index = event_row_of_tag(p_table, n_tag);
        if (n_index < 0)
            continue;
        p_row->n_table = n_table;
        p_row->p_route_func = p_table[n_index].func;
        p_row->p_route_row = &p_table[n_index];
        std::string str_uri(reinterpret_cast<const char *>(p_table[n_index].arr_uri));
        if (!peer_may_run(n_table, n_tag, str_uri)) {
            // Refused as a row without handler: answered -4007, never run.
            LOG_ERROR(FRAME_LOG_TAG, "code 0x%08x (%s) refused on the peer link", n_tag, str_uri.c_str());
            p_row->p_route_func = nullptr;
        }
        return n_index;
    }
    return FRAME_ERR_NO_ROW;
}

// Returns 0 with a complete frame in *p_resp, FRAME_EXEC_IGNORED for an answer frame, or an error.
// *p_resp may be half built after an error and must be sent only on 0.
int32_t frame_dispatch_execute(const uint8_t *p_buf, int32_t n_recvlen, const frame_dispatch_opt_t &st_opt,
                               std::vector<uint8_t> *p_resp) {
    if (p_buf == nullptr || p_resp == nullptr) {
        LOG_ERROR(FRAME_LOG_TAG, "error code %d", FRAME_ERR_NO_ROW);
        return FRAME_ERR_NO_ROW;
    }
    if (n_recvlen < static_cast<int32_t>(FRAME_HEAD_AND_BODY)) {
        LOG_ERROR(FRAME_LOG_TAG, "frame of %d bytes dropped: shorter than its header", n_recvlen);
        return CC_ERR_MALFORMED;
    }
    uint32_t n_len = static_cast<uint32_t>(n_recvlen);
    socket_frame_body_t st_body = frame_read_body(p_buf);
    uint32_t n_first_tag = 0;
    // This tag serves the log lines only. A frame of exactly 32 bytes has none and is logged with
    // 0; memcpy avoids an unaligned read.
    if (n_len >= FRAME_HEAD_AND_BODY + sizeof(n_first_tag)) {
        std::memcpy(&n_first_tag, p_buf + FRAME_HEAD_AND_BODY, sizeof(n_first_tag));
    }
    int32_t n_tag_level = st_opt.b_tags_at_debug ? SDK_LOG_LEVEL_DEBUG : SDK_LOG_LEVEL_INFO;
    // Answers are dropped before any request is read; otherwise two controllers could keep
    // answering each other's answers.
    if ((st_body.n_seqid_type >> 24) == ANSWER_TYPE_BYTE) {
        if (st_opt.b_log_tags)
            SDK_LOG(sdk_log_rules, n_tag_level, FRAME_LOG_TAG, "receive response pack tag-[0x%08x]", n_first_tag);
        return FRAME_EXEC_IGNORED;
    }
    if (st_opt.b_log_tags)
        SDK_LOG(sdk_log_rules, n_tag_level, FRAME_LOG_TAG, "receive request packet tag-[0x%08x]", n_first_tag);

    int32_t n_ret = 0;
    try {
        std::vector<uint8_t> arr_area;
        if (!request_area(p_buf, n_len, st_body.n_packet_num, &arr_area)) {
            LOG_ERROR(FRAME_LOG_TAG, "frame dropped: a packet runs past the %u bytes received", n_len);
            return CC_ERR_MALFORMED;
        }
        // Reserves the header and body, which finish_answer fills at the end. If the request area
        // is empty the loop does not run and the answer consists of these 32 bytes alone.
        p_resp->assign(FRAME_HEAD_AND_BODY, 0);
        std::vector<uint8_t> arr_answer;
        for (size_t n_pos = 0; n_pos < arr_area.size();) {
            if (arr_area.size() - n_pos < FRAME_REQUEST_HEAD_LEN) {
                LOG_ERROR(FRAME_LOG_TAG, "frame dropped: request head at %u runs past the frame",
                          static_cast<unsigned>(n_pos));
                return CC_ERR_MALFORMED;
            }
            frame_request_head_t st_req = frame_read_request_head(arr_area.data() + n_pos);
            // Both checks subtract from what is left instead of adding to n_pos, so they cannot
            // overflow. With a 20-byte area and an 8-byte head at 0, up to 12 data bytes pass.
            // Requests earlier in the frame have already run when a later one fails here.
            if (st_req.n_data_len > arr_area.size() - n_pos - FRAME_REQUEST_HEAD_LEN) {
                LOG_ERROR(FRAME_LOG_TAG, "frame dropped: request data at %u runs past the frame",
                          static_cast<unsigned>(n_pos));
                return CC_ERR_MALFORMED;
            }
            if (st_opt.b_dumps && n_pos == 0)
                dump_first_request(st_body, st_req);
            uint8_t *p_data = arr_area.data() + n_pos + FRAME_REQUEST_HEAD_LEN;
            // Must happen before the run: n_data_len is overwritten with the answer's length
            // further down, and the step to the next request needs the received length.
            n_pos += FRAME_REQUEST_HEAD_LEN + st_req.n_data_len;

            arr_answer.clear();
            bool b_no_row = false;
            int32_t n_result = run_request(st_req, p_data, st_opt, &arr_answer, &b_no_row);
            if (b_no_row)
                return FRAME_ERR_NO_ROW;
            // Three cases: a length within the limit is a success with data, a longer one becomes
            // FRAME_ERR_ANSWER_LONG, and 0 or a negative value becomes the error code with no
            // data.
            if (n_result > 0 && static_cast<uint32_t>(n_result) <= FRAME_ANSWER_MAX) {
                st_req.n_err_code = 0;
                st_req.n_data_len = static_cast<uint16_t>(arr_answer.size());
            } else {
                st_req.n_err_code = static_cast<int16_t>(n_result > 0 ? FRAME_ERR_ANSWER_LONG : n_result);
                st_req.n_data_len = 0;
                arr_answer.clear();
            }
            if (st_opt.b_dumps && !arr_answer.empty())
                dump_answer(arr_answer.data(), st_req.n_data_len);
            // Kept as an offset because resize may move the buffer. The request head is reused
            // with its command code, so the requester can match the answer. Two answers of 10 and
            // 0 bytes give 32 + 18 + 8 = 58 bytes.
            size_t n_head_at = p_resp->size();
            p_resp->resize(n_head_at + FRAME_REQUEST_HEAD_LEN);
            frame_write_request_head(p_resp->data() + n_head_at, st_req);
            p_resp->insert(p_resp->end(), arr_answer.begin(), arr_answer.end());
        }
        // Has to come before finish_answer, which narrows the frame length to 16 bits.
        if (p_resp->size() - FRAME_HEAD_AND_BODY > FRAME_AREA_MAX) {
            LOG_ERROR(FRAME_LOG_TAG, "answer of %u bytes does not fit one frame",
                      static_cast<unsigned>(p_resp->size() - FRAME_HEAD_AND_BODY));
            return FRAME_ERR_ANSWER_LONG;
        }
        finish_answer(p_buf, st_body, p_resp);
    } catch (const std::bad_alloc &) {
        // Also reached when a handler run on this thread runs out of memory; other exceptions pass
        // on to the caller.
        LOG_ERROR(FRAME_LOG_TAG, "error code %d", FRAME_ERR_NO_MEMORY);
        n_ret = FRAME_ERR_NO_MEMORY;
    }
    mio_json_release_heap();
    return n_ret;
}

// Returns 0 whatever happens; a failed or refused message shows only in the log. An empty message
// is skipped without an error.
int32_t client_recv_pack_dispose(std::string str_data) {
    LOG_INFO(FRAME_LOG_TAG, "start");
    if (str_data.size() > FRAME_CLOUD_MSG_MAX) {
        LOG_ERROR(FRAME_LOG_TAG, "cloud message of %u bytes refused", static_cast<unsigned>(str_data.size()));
    } else if (!str_data.empty()) {
        std::vector<uint8_t> arr_buf(FRAME_CLOUD_MSG_MAX, 0);
        std::memcpy(arr_buf.data(), str_data.data(), str_data.size());
        sdk_socket_protocol(arr_buf.data(), static_cast<int32_t>(str_data.size()), 0);
    }
    LOG_INFO(FRAME_LOG_TAG, "end fd %d", 0);
    return 0;
}

// n_fd is only logged, since the answer leaves through cloud_client_send_data.
// b_waits_after_answer is not set here, so cloud requests run on the calling thread before their
// answer is sent.
int32_t sdk_socket_protocol(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd) {
    LOG_INFO(FRAME_LOG_TAG, "start n_recvlen : %d fd : %d", n_recvlen, n_fd);
    frame_dispatch_opt_t st_opt;
    st_opt.p_lookup = cloud_frame_row_lookup;
    st_opt.b_log_tags = true;
    st_opt.b_dumps = true;
    std::vector<uint8_t> arr_resp;
    int32_t n_ret = frame_dispatch_execute(p_buf, n_recvlen, st_opt, &arr_resp);
    if (n_ret == FRAME_EXEC_IGNORED) {
        n_ret = 0;
    } else if (n_ret == 0) {
        // The cloud has its own limit on the answer area, tested once the frame is complete. The
        // requests have been carried out by then, and only the answer is withheld.
        if (arr_resp.size() - FRAME_HEADER_LEN - FRAME_BODY_LEN > FRAME_CLOUD_AREA_MAX) {
            LOG_ERROR(FRAME_LOG_TAG, "answer area of %u bytes above the cloud's limit, not sent",
                      static_cast<unsigned>(arr_resp.size() - FRAME_HEADER_LEN - FRAME_BODY_LEN));
            n_ret = FRAME_ERR_ANSWER_LONG;
        } else if (cloud_client_send_data(reinterpret_cast<int8_t *>(arr_resp.data()),
                                          static_cast<uint32_t>(arr_resp.size())) != 0) {
            LOG_ERROR(FRAME_LOG_TAG, "send error %d", -1);
            n_ret = FRAME_ERR_NO_ROW;
        }
    }
    LOG_INFO(FRAME_LOG_TAG, "end ret %d fd %d", n_ret, n_fd);
    return n_ret;
}

// n_fd is unused because peer_send picks the socket from the channel. Tag logging is off here,
// unlike on the sync channel.
int32_t backup_heartbeat_pack_protocol_process(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd) {
    (void)n_fd;
    sdk_log_put_mdc("tag", FRAME_LOG_TAG);
    return peer_process(p_buf, n_recvlen, false, BACKUP_CHANNEL_HEARTBEAT);
}

int32_t backup_sync_pack_protocol_process(uint8_t *p_buf, int32_t n_recvlen, int32_t n_fd) {
    (void)n_fd;
    sdk_log_put_mdc("tag", FRAME_LOG_TAG);
    return peer_process(p_buf, n_recvlen, true, BACKUP_CHANNEL_SYNC);
}

// Read anew for each answer, so a changed peer address applies from the next one. Answers go to
// this address, not to one taken from the received datagram.
std::string frame_peer_address() {
    return Device::get_instance().peer_ip();
}
