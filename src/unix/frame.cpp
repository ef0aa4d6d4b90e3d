/*
 * Builds outgoing frames from the back forward: body and request parts go in at fixed offsets,
 * then write_header fills the first 22 bytes through frame_seal, because the checksums can only be
 * taken over bytes already in place. One-request frames go through frame_write_one; reports for
 * clients and cloud go through report_frame_write, which puts a JSON source text ahead of the
 * report. Callers own the buffers. State shared between threads is limited to the atomic label
 * counters and the serial number behind its mutex.
 */
#include "frame.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mio_json.h"
#include "sdk_log.h"

std::atomic<uint16_t> g_n_report_lable{0};
std::atomic<uint16_t> g_n_ws_lable{0};
std::atomic<uint32_t> g_n_backup_heartbeat_lable{0};

namespace {

// Keeping labels at or below this leaves bit 31 clear, the bit that marks an answer in
// n_seqid_type.
constexpr uint32_t BACKUP_LABLE_LAST = 0x7FFFFFFE;

// One CRC step per byte value, worked out lowest bit first with 0x8408, the bit-reversed form of
// polynomial 0x1021. Entry 1, for example, becomes 0x8408 after the first shift and 0x1189 after
// the eighth.
struct crc_table_stru_t {
    uint16_t arr[256];
    crc_table_stru_t() {
        for (uint32_t n_i = 0; n_i < 256; ++n_i) {
            uint16_t n_crc = static_cast<uint16_t>(n_i);
            for (int n_bit = 0; n_bit < 8; ++n_bit) {
                n_crc = (n_crc & 1) ? static_cast<uint16_t>((n_crc >> 1) ^ 0x8408)
                                    : static_cast<uint16_t>(n_crc >> 1);
            }
            arr[n_i] = n_crc;
        }
    }
};

// Filled once by its constructor during static initialisation and only read afterwards, so
// calculateCRC16 takes no lock.
const crc_table_stru_t g_crc_table;

void write_body(uint8_t *p_buf, uint32_t n_seqid_type) {
    socket_frame_body_t st_body{n_seqid_type, 1, 0, 0, 0};
    std::memcpy(p_buf + FRAME_HEADER_LEN, &st_body, FRAME_BODY_LEN);
}

void write_request_head(uint8_t *p_at, uint32_t n_code, int16_t n_err, uint16_t n_len) {
    frame_write_request_head(p_at, frame_request_head_t{n_code, n_err, n_len});
}

// Header of a frame of this node, over a frame already written after offset 22.
void write_header(uint8_t *p_buf, uint32_t n_dst, uint16_t n_frame_len) {
    socket_frame_header_t st_head{};
    st_head.n_framedelimiter = FRAME_DELIMITER;
    st_head.n_priority_version = 0;
    st_head.n_frame_type = 1;
    st_head.n_dst = n_dst;
    st_head.n_src = 0;
    st_head.n_tunnel_id = 0;
    st_head.n_frame_len = n_frame_len;
    // Must be the last write to the frame: the body checksum is computed from what the buffer
    // holds now, so a later change to the body or requests would invalidate it.
    frame_seal(p_buf, st_head);
}

std::mutex g_source_sn_lock;
std::string g_str_source_sn;

// Returns a copy, so the lock is not held while the JSON text is built.
std::string source_sn() {
    std::lock_guard<std::mutex> guard(g_source_sn_lock);
    return g_str_source_sn;
}

// The source extension text of report frames; empty when it cannot be built.
std::string source_extension_text() {
    mio_json *p_ext = mio_json_createobject();
    if (p_ext == nullptr)
        return std::string();
    mio_json_additemtoobject(p_ext, "source", mio_json_createstring("iot-brenvask"));
    mio_json_additemtoobject(p_ext, "Seq", mio_json_createnumber(0));
    // The temporary string from source_sn lives until the end of this statement, which keeps the
    // c_str() pointer valid during the call.
    mio_json_additemtoobject(p_ext, "sn",
                             mio_json_createstring(source_sn().c_str()));
    char *p_text = mio_json_print(p_ext);
    // A failed print gives null and so an empty text, which report_frame_write turns into result
    // 0. The printed text is a separate allocation from the tree, hence both free and delete.
    std::string str_text = p_text ? p_text : "";
    free(p_text);
    mio_json_delete(p_ext);
    mio_json_release_heap();
    return str_text;
}

// Lays out two requests behind one body: the source text, then the report with n_code. With 50
// bytes of source text and 100 of data, n_frame_len is 10 + 16 + 50 + 100 = 176 and the result is
// 198.
int32_t report_frame_write(uint8_t *p_buf, uint32_t n_buf_size, uint32_t n_dst, const uint8_t *p_data,
                           uint32_t n_len, uint32_t n_code) {
    std::string str_ext = source_extension_text();
    if (str_ext.empty())
        return 0;
    uint32_t n_ext = static_cast<uint32_t>(str_ext.size());
    // The 2ull makes the whole sum 64-bit, so a huge n_len cannot wrap round to a small length and
    // pass the check below.
    uint64_t n_frame_len = FRAME_BODY_LEN + 2ull * FRAME_REQUEST_HEAD_LEN + n_ext + n_len;
    if (n_frame_len > 0xFFFF || FRAME_HEADER_LEN + n_frame_len > n_buf_size || p_buf == nullptr ||
        (n_len > 0 && p_data == nullptr)) {
        LOG_ERROR("SOCKET", "report frame too long: data %u ext %u buffer %u", n_len, n_ext, n_buf_size);
        return -3;
    }
    // The label is taken only after the checks, so a refused report uses none up.
    write_body(p_buf, next_ws_lable());
    uint8_t *p_req = p_buf + FRAME_HEADER_LEN + FRAME_BODY_LEN;
    write_request_head(p_req, FRAME_SOURCE_EXT_CODE, 0, static_cast<uint16_t>(n_ext));
    std::memcpy(p_req + FRAME_REQUEST_HEAD_LEN, str_ext.data(), n_ext);
    p_req += FRAME_REQUEST_HEAD_LEN + n_ext;
    write_request_head(p_req, n_code, 0, static_cast<uint16_t>(n_len));
    if (n_len > 0)
        std::memcpy(p_req + FRAME_REQUEST_HEAD_LEN, p_data, n_len);
    write_header(p_buf, n_dst, static_cast<uint16_t>(n_frame_len));
    return static_cast<int32_t>(FRAME_HEADER_LEN + n_frame_len);
}

}  // namespace

// Wraps from 65535 to 0 by itself.
uint16_t next_report_lable() {
    return g_n_report_lable.fetch_add(1);
}
uint16_t next_ws_lable() {
    return g_n_ws_lable.fetch_add(1);
}

uint32_t next_backup_lable() {
    uint32_t n_cur = g_n_backup_heartbeat_lable.load();
    for (;;) {
        uint32_t n_label = n_cur > BACKUP_LABLE_LAST ? 0 : n_cur;
        uint32_t n_next = n_cur > BACKUP_LABLE_LAST ? 0 : n_cur + 1;
        // On failure n_cur is reloaded with the counter's present value, so label and successor
        // are worked out again and two threads never claim the same step of the counter.
        if (g_n_backup_heartbeat_lable.compare_exchange_weak(n_cur, n_next))
            return n_label;
    }
}

// Starts from 0xFFFF and returns the complement; the nine ASCII digits "123456789" give 0x906E.
// Null or empty input gives 0 without touching the table.
uint16_t calculateCRC16(const uint8_t *data, uint16_t length) {
    if (data == nullptr || length == 0)
        return 0;
    uint16_t n_crc = 0xFFFF;
    for (uint16_t n_i = 0; n_i < length; ++n_i) {
        n_crc = static_cast<uint16_t>((n_crc >> 8) ^ g_crc_table.arr[(n_crc ^ data[n_i]) & 0xFF]);
    }
    return static_cast<uint16_t>(~n_crc);
}

// Null p_data is accepted when n_len is 0: such a frame has n_frame_len 18 and is 40 bytes long in
// all.
int32_t frame_write_one(uint8_t *p_buf, uint32_t n_buf_size, uint32_t n_dst, uint32_t n_seqid_type,
                        uint32_t n_code, int16_t n_err_code, const uint8_t *p_data, uint32_t n_len) {
    uint64_t n_frame_len = FRAME_BODY_LEN + FRAME_REQUEST_HEAD_LEN + static_cast<uint64_t>(n_len);
    if (n_frame_len > 0xFFFF || FRAME_HEADER_LEN + n_frame_len > n_buf_size || p_buf == nullptr ||
        (n_len > 0 && p_data == nullptr)) {
        LOG_ERROR("SOCKET", "frame too long: data %u buffer %u", n_len, n_buf_size);
        return -3;
    }
    write_body(p_buf, n_seqid_type);
    uint8_t *p_req = p_buf + FRAME_HEADER_LEN + FRAME_BODY_LEN;
    write_request_head(p_req, n_code, n_err_code, static_cast<uint16_t>(n_len));
    if (n_len > 0)
        std::memcpy(p_req + FRAME_REQUEST_HEAD_LEN, p_data, n_len);
    write_header(p_buf, n_dst, static_cast<uint16_t>(n_frame_len));
    return static_cast<int32_t>(FRAME_HEADER_LEN + n_frame_len);
}

int32_t ws_packet_report_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                              uint32_t n_buf_size) {
    // frame_write_one checks the size too, but next_ws_lable runs before that call; checking here
    // keeps data too big for the buffer from using up a label.
    if (FRAME_ONE_REQUEST_OVERHEAD + static_cast<uint64_t>(n_send_len) > n_buf_size) {
        LOG_ERROR("SOCKET", "frame refused: data %u buffer %u", n_send_len, n_buf_size);
        return -3;
    }
    return frame_write_one(reinterpret_cast<uint8_t *>(p_buf), n_buf_size, FRAME_DST_SDK, next_ws_lable(),
                           e_send_tag, 0, reinterpret_cast<const uint8_t *>(p_send), n_send_len);
}

int32_t report_packet_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                           uint32_t n_buf_size) {
    return report_frame_write(reinterpret_cast<uint8_t *>(p_buf), n_buf_size, 0,
                              reinterpret_cast<const uint8_t *>(p_send), n_send_len, e_send_tag);
}

int32_t cloud_packet_data(int8_t *p_buf, int8_t *p_send, uint32_t n_send_len, uint32_t e_send_tag,
                          uint32_t n_buf_size) {
    return report_frame_write(reinterpret_cast<uint8_t *>(p_buf), n_buf_size, FRAME_DST_CLOUD,
                              reinterpret_cast<const uint8_t *>(p_send), n_send_len, e_send_tag);
}

// The order matters: the header checksum covers bytes 0 to 19, which include the body checksum, so
// that one is stored first. The second copy then adds the header checksum in bytes 20 and 21. The
// buffer must already hold n_frame_len bytes after the header.
void frame_seal(uint8_t *p_buf, socket_frame_header_t st_head) {
    st_head.n_body_checksum = calculateCRC16(p_buf + FRAME_HEADER_LEN, st_head.n_frame_len);
    std::memcpy(p_buf, &st_head, FRAME_HEADER_LEN);
    st_head.n_head_checksum = calculateCRC16(p_buf, FRAME_HEADER_LEN - 2);
    std::memcpy(p_buf, &st_head, FRAME_HEADER_LEN);
}

socket_frame_header_t frame_read_header(const uint8_t *p_frame) {
    socket_frame_header_t st_head;
    // Copying instead of casting the pointer lets a frame start at any address, aligned or not.
    std::memcpy(&st_head, p_frame, FRAME_HEADER_LEN);
    return st_head;
}

socket_frame_body_t frame_read_body(const uint8_t *p_frame) {
    socket_frame_body_t st_body;
    std::memcpy(&st_body, p_frame + FRAME_HEADER_LEN, FRAME_BODY_LEN);
    return st_body;
}

frame_request_head_t frame_read_request_head(const uint8_t *p_at) {
    frame_request_head_t st_head;
    std::memcpy(&st_head, p_at, FRAME_REQUEST_HEAD_LEN);
    return st_head;
}

void frame_write_request_head(uint8_t *p_at, const frame_request_head_t &st_head) {
    std::memcpy(p_at, &st_head, FRAME_REQUEST_HEAD_LEN);
}

// Takes effect with the next report built; a report that has already copied the old number keeps
// it.
void frame_set_source_sn(const std::string &str_sn) {
    std::lock_guard<std::mutex> guard(g_source_sn_lock);
    g_str_source_sn = str_sn;
}
