// The common frame as a peer sees it: the simulated device-SDK service's own
// frame code and the one frame codec of the tests (link, cloud and peer
// frames), written independently of the service's frame writer so that a
// fault in one is not mirrored in the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t HEAD_LEN = 22;
constexpr uint32_t ONE_REQUEST_LEN = 40;  // header, body, request head
constexpr uint32_t ANSWER_FLAG = 0x80000000u;

// CRC-16/X-25, bit by bit.
inline uint16_t crc16(const uint8_t *p_data, uint32_t n_len) {
    uint16_t n_crc = 0xFFFF;
    for (uint32_t n_i = 0; n_i < n_len; ++n_i) {
        n_crc ^= p_data[n_i];
        for (int n_bit = 0; n_bit < 8; ++n_bit) {
            n_crc = (n_crc & 1) ? static_cast<uint16_t>((n_crc >> 1) ^ 0x8408)
                                : static_cast<uint16_t>(n_crc >> 1);
        }
    }
    return static_cast<uint16_t>(~n_crc);
}

inline void put16(std::string &str_out, size_t n_at, uint32_t n_val) {
    str_out[n_at] = static_cast<char>(n_val & 0xFF);
    str_out[n_at + 1] = static_cast<char>((n_val >> 8) & 0xFF);
}

inline void put32(std::string &str_out, size_t n_at, uint32_t n_val) {
    put16(str_out, n_at, n_val & 0xFFFF);
    put16(str_out, n_at + 2, n_val >> 16);
}

inline uint32_t get16(const std::string &str_in, size_t n_at) {
    return static_cast<uint8_t>(str_in[n_at]) | (static_cast<uint8_t>(str_in[n_at + 1]) << 8);
}

inline uint32_t get32(const std::string &str_in, size_t n_at) {
    return get16(str_in, n_at) | (get16(str_in, n_at + 2) << 16);
}

// A one-request frame with both checksums.
inline std::string frame_build(uint32_t n_dst, uint32_t n_src, uint32_t n_seqid, uint32_t n_code,
                               int16_t n_err, const std::string &str_data) {
    std::string str_frame(ONE_REQUEST_LEN + str_data.size(), '\0');
    str_frame[0] = 'Q';
    str_frame[1] = 'U';
    str_frame[2] = 'O';
    str_frame[3] = 'R';
    str_frame[5] = 1;  // frame type
    put32(str_frame, 6, n_dst);
    put32(str_frame, 10, n_src);
    put16(str_frame, 16, static_cast<uint32_t>(18 + str_data.size()));
    put32(str_frame, 22, n_seqid);
    put16(str_frame, 26, 1);  // one packet, index 0
    put32(str_frame, 32, n_code);
    put16(str_frame, 36, static_cast<uint16_t>(n_err));
    put16(str_frame, 38, static_cast<uint32_t>(str_data.size()));
    str_frame.replace(ONE_REQUEST_LEN, str_data.size(), str_data);
    const uint8_t *p_bytes = reinterpret_cast<const uint8_t *>(str_frame.data());
    put16(str_frame, 18, crc16(p_bytes + HEAD_LEN, static_cast<uint32_t>(str_frame.size() - HEAD_LEN)));
    put16(str_frame, 20, crc16(p_bytes, 20));
    return str_frame;
}

// The fields of a one-request frame.
struct frame_view_stru_t {
    uint32_t n_dst = 0;
    uint32_t n_src = 0;
    uint32_t n_frame_len = 0;
    uint32_t n_body_crc = 0;
    uint32_t n_head_crc = 0;
    uint32_t n_seqid = 0;
    uint32_t n_code = 0;
    int16_t n_err = 0;
    std::string str_data;
};

// Total length of the frame at the start of str_in, 0 while incomplete.
inline size_t frame_length(const std::string &str_in) {
    if (str_in.size() < ONE_REQUEST_LEN)
        return 0;
    size_t n_total = ONE_REQUEST_LEN + get16(str_in, 38);
    return str_in.size() >= n_total ? n_total : 0;
}

inline frame_view_stru_t frame_parse(const std::string &str_frame) {
    frame_view_stru_t st_view;
    st_view.n_dst = get32(str_frame, 6);
    st_view.n_src = get32(str_frame, 10);
    st_view.n_frame_len = get16(str_frame, 16);
    st_view.n_body_crc = get16(str_frame, 18);
    st_view.n_head_crc = get16(str_frame, 20);
    st_view.n_seqid = get32(str_frame, 22);
    st_view.n_code = get32(str_frame, 32);
    st_view.n_err = static_cast<int16_t>(get16(str_frame, 36));
    st_view.str_data = str_frame.substr(ONE_REQUEST_LEN, get16(str_frame, 38));
    return st_view;
}

// Whether both checksums of a frame are right.
inline bool frame_checksums_ok(const std::string &str_frame) {
    const uint8_t *p_bytes = reinterpret_cast<const uint8_t *>(str_frame.data());
    return get16(str_frame, 18) ==
               crc16(p_bytes + HEAD_LEN, static_cast<uint32_t>(str_frame.size() - HEAD_LEN)) &&
           get16(str_frame, 20) == crc16(p_bytes, 20);
}

inline std::string to_hex(const std::string &str_in) {
    static const char *p_digits = "0123456789abcdef";
    std::string str_out;
    str_out.reserve(str_in.size() * 2);
    for (unsigned char n_c : str_in) {
        str_out += p_digits[n_c >> 4];
        str_out += p_digits[n_c & 0xF];
    }
    return str_out;
}

// Bytes as upper-case hex pairs with a blank between them ("B2 01 A1").
inline std::string to_hex_spaced(const std::string &str_in) {
    static const char *p_digits = "0123456789ABCDEF";
    std::string str_out;
    for (unsigned char n_c : str_in) {
        if (!str_out.empty())
            str_out += ' ';
        str_out += p_digits[n_c >> 4];
        str_out += p_digits[n_c & 0xF];
    }
    return str_out;
}

// Hex text to bytes; false on an odd length or a bad digit.
inline bool from_hex(const std::string &str_hex, std::string *p_out) {
    if (str_hex.size() % 2 != 0)
        return false;
    p_out->clear();
    for (size_t n_i = 0; n_i < str_hex.size(); n_i += 2) {
        int n_val = 0;
        for (size_t n_k = n_i; n_k < n_i + 2; ++n_k) {
            char n_c = str_hex[n_k];
            int n_digit = (n_c >= '0' && n_c <= '9')   ? n_c - '0'
                          : (n_c >= 'a' && n_c <= 'f') ? n_c - 'a' + 10
                          : (n_c >= 'A' && n_c <= 'F') ? n_c - 'A' + 10
                                                       : -1;
            if (n_digit < 0)
                return false;
            n_val = n_val * 16 + n_digit;
        }
        *p_out += static_cast<char>(n_val);
    }
    return true;
}

inline uint16_t crc16(const std::string &str_data) {
    return crc16(reinterpret_cast<const uint8_t *>(str_data.data()), static_cast<uint32_t>(str_data.size()));
}

// Hex text to bytes, stopping at a bad digit pair.
inline std::string from_hex(const std::string &str_hex) {
    std::string str_out;
    for (size_t n_i = 0; n_i + 1 < str_hex.size(); n_i += 2)
        str_out.push_back(static_cast<char>(std::stoi(str_hex.substr(n_i, 2), nullptr, 16)));
    return str_out;
}

// ---- frames of several requests and packets (cloud and peer frames) ----------

struct request_t {
    uint32_t n_code = 0;
    int16_t n_err = 0;
    std::string str_data;
    bool operator==(const request_t &o) const {
        return n_code == o.n_code && n_err == o.n_err && str_data == o.str_data;
    }
};

struct frame_t {
    uint32_t n_dst = 0;
    uint32_t n_src = 0;
    uint16_t n_frame_len = 0;
    uint32_t n_seqid = 0;
    uint16_t n_packet_num = 1;
    uint16_t n_packet_index = 0;
    bool b_checksums_ok = false;
    std::vector<request_t> arr_requests;
};

inline void append16(std::string *p_out, uint32_t n_val) {
    p_out->append(2, '\0');
    put16(*p_out, p_out->size() - 2, n_val);
}

inline void append32(std::string *p_out, uint32_t n_val) {
    p_out->append(4, '\0');
    put32(*p_out, p_out->size() - 4, n_val);
}

inline std::string requests_bytes(const std::vector<request_t> &arr_req) {
    std::string str_out;
    for (const request_t &r : arr_req) {
        append32(&str_out, r.n_code);
        append16(&str_out, static_cast<uint16_t>(r.n_err));
        append16(&str_out, static_cast<uint32_t>(r.str_data.size()));
        str_out += r.str_data;
    }
    return str_out;
}

// One packet: header, body, the given request bytes (taken as they are).
inline std::string packet(uint32_t n_seqid, uint32_t n_dst, uint32_t n_src, const std::string &str_area,
                          uint16_t n_packet_num = 1, uint16_t n_packet_index = 0) {
    std::string str_body;
    append32(&str_body, n_seqid);
    append16(&str_body, n_packet_num);
    append16(&str_body, n_packet_index);
    str_body.append(2, '\0');
    str_body += str_area;
    std::string str_head = "QUOR";
    str_head.push_back(0);
    str_head.push_back(1);
    append32(&str_head, n_dst);
    append32(&str_head, n_src);
    append16(&str_head, 0);
    append16(&str_head, static_cast<uint32_t>(str_body.size()));
    append16(&str_head, crc16(str_body));
    append16(&str_head, crc16(str_head));
    return str_head + str_body;
}

inline std::string frame(uint32_t n_seqid, const std::vector<request_t> &arr_req, uint32_t n_dst = 0x01000000,
                         uint32_t n_src = 0) {
    return packet(n_seqid, n_dst, n_src, requests_bytes(arr_req));
}

// The answer the node owes: destination and source exchanged, bit 31 of the
// label set, one packet.
inline std::string answer(uint32_t n_seqid, const std::vector<request_t> &arr_req,
                          uint32_t n_req_dst = 0x01000000, uint32_t n_req_src = 0) {
    return packet(n_seqid | ANSWER_FLAG, n_req_src, n_req_dst, requests_bytes(arr_req));
}

// Reads a frame; false when it is shorter than its own lengths say.
inline bool parse(const std::string &s, frame_t *p_out) {
    if (s.size() < 32 || s.compare(0, 4, "QUOR") != 0)
        return false;
    p_out->n_dst = get32(s, 6);
    p_out->n_src = get32(s, 10);
    p_out->n_frame_len = static_cast<uint16_t>(get16(s, 16));
    if (s.size() != HEAD_LEN + p_out->n_frame_len)
        return false;
    p_out->b_checksums_ok = frame_checksums_ok(s);
    p_out->n_seqid = get32(s, 22);
    p_out->n_packet_num = static_cast<uint16_t>(get16(s, 26));
    p_out->n_packet_index = static_cast<uint16_t>(get16(s, 28));
    p_out->arr_requests.clear();
    for (size_t n_pos = 32; n_pos < s.size();) {
        if (s.size() - n_pos < 8)
            return false;
        request_t r;
        r.n_code = get32(s, n_pos);
        r.n_err = static_cast<int16_t>(get16(s, n_pos + 4));
        uint32_t n_len = get16(s, n_pos + 6);
        if (s.size() - n_pos - 8 < n_len)
            return false;
        r.str_data = s.substr(n_pos + 8, n_len);
        p_out->arr_requests.push_back(r);
        n_pos += 8 + n_len;
    }
    return true;
}

}  // namespace sim
