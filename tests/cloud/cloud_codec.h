// The common frame as the tests write and read it, byte by byte and
// independent of the service's own structs and checksum table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tcodec {

// One request or one answer. n_err is signed here but travels as 16 raw bits: -3 is written as
// 0xFFFD, and parse casts it back to -3.
struct request_t {
    uint32_t n_code = 0;
    int16_t n_err = 0;
    std::string str_data;
    bool operator==(const request_t &o) const {
        return n_code == o.n_code && n_err == o.n_err && str_data == o.str_data;
    }
};

// What parse reads from one packet. The defaults describe a single packet, number 1 and index 0.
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

// CRC-16/X-25, bit by bit.
inline uint16_t crc16(const std::string &str_data) {
    // The register starts with all bits set and is inverted at the end, so empty input gives 0.
    // The bits are taken lowest first, which is why the shift goes right and the polynomial
    // appears in its reflected form 0x8408.
    uint16_t n_crc = 0xFFFF;
    for (unsigned char c : str_data) {
        n_crc ^= c;
        for (int i = 0; i < 8; ++i)
            n_crc = (n_crc & 1) ? static_cast<uint16_t>((n_crc >> 1) ^ 0x8408) : (n_crc >> 1);
    }
    return static_cast<uint16_t>(~n_crc);
}

// Low byte first: 0x1234 is stored as 34 12. put32 keeps the same order by writing its low half
// first.
inline void put16(std::string *p, uint16_t v) {
    p->push_back(static_cast<char>(v & 0xFF));
    p->push_back(static_cast<char>(v >> 8));
}

inline void put32(std::string *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v & 0xFFFF));
    put16(p, static_cast<uint16_t>(v >> 16));
}

inline uint16_t get16(const std::string &s, size_t n_off) {
    // The casts to unsigned char matter: where char is signed, a byte such as 0x80 would otherwise
    // turn negative and set the upper bits. The caller must ensure that n_off + 1 is inside the
    // string.
    return static_cast<uint16_t>(static_cast<unsigned char>(s[n_off]) |
                                 (static_cast<unsigned char>(s[n_off + 1]) << 8));
}

inline uint32_t get32(const std::string &s, size_t n_off) {
    return get16(s, n_off) | (static_cast<uint32_t>(get16(s, n_off + 2)) << 16);
}

inline std::string requests_bytes(const std::vector<request_t> &arr_req) {
    std::string str_out;
    for (const request_t &r : arr_req) {
        put32(&str_out, r.n_code);
        put16(&str_out, static_cast<uint16_t>(r.n_err));
        // The length field has 16 bits, so data of 65,536 bytes or more would be announced with a
        // wrong length.
        put16(&str_out, static_cast<uint16_t>(r.str_data.size()));
        str_out += r.str_data;
    }
    return str_out;
}

// One packet: header, body, the given request bytes (taken as they are).
inline std::string packet(uint32_t n_seqid, uint32_t n_dst, uint32_t n_src, const std::string &str_area,
                          uint16_t n_packet_num = 1, uint16_t n_packet_index = 0) {
    // The body is built first because the header carries its length and checksum. Label, packet
    // number, packet index and two zero bytes make 10 bytes before the request area.
    std::string str_body;
    put32(&str_body, n_seqid);
    put16(&str_body, n_packet_num);
    put16(&str_body, n_packet_index);
    str_body.push_back(0);
    str_body.push_back(0);
    str_body += str_area;
    std::string str_head = "QUOR";
    str_head.push_back(0);
    str_head.push_back(1);
    put32(&str_head, n_dst);
    put32(&str_head, n_src);
    put16(&str_head, 0);
    put16(&str_head, static_cast<uint16_t>(str_body.size()));
    put16(&str_head, crc16(str_body));
    // Covers the 20 header bytes written so far, body checksum included, and brings the header to
    // 22 bytes. It must therefore stay the last field.
    put16(&str_head, crc16(str_head));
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
    // The request's source is passed as the destination: a request from 9 to 0x01000000 is
    // answered to 9 from 0x01000000.
    return packet(n_seqid | 0x80000000u, n_req_src, n_req_dst, requests_bytes(arr_req));
}

// Reads a frame; false when it is shorter than its own lengths say.
inline bool parse(const std::string &s, frame_t *p_out) {
    // 32 is the 22-byte header plus the 10 fixed body bytes, so the fixed offsets read below are
    // inside the string.
    if (s.size() < 32 || s.compare(0, 4, "QUOR") != 0)
        return false;
    p_out->n_dst = get32(s, 6);
    p_out->n_src = get32(s, 10);
    p_out->n_frame_len = get16(s, 16);
    // The size must match exactly, so two packets joined in one string are refused too.
    if (s.size() != 22u + p_out->n_frame_len)
        return false;
    // A wrong checksum does not make the parse fail; the caller has to look at b_checksums_ok.
    p_out->b_checksums_ok = get16(s, 18) == crc16(s.substr(22)) && get16(s, 20) == crc16(s.substr(0, 20));
    p_out->n_seqid = get32(s, 22);
    p_out->n_packet_num = get16(s, 26);
    p_out->n_packet_index = get16(s, 28);
    p_out->arr_requests.clear();
    for (size_t n_pos = 32; n_pos < s.size();) {
        // n_pos is below the size here, so the subtraction cannot wrap. Returning false leaves the
        // requests read so far in p_out.
        if (s.size() - n_pos < 8)
            return false;
        request_t r;
        r.n_code = get32(s, n_pos);
        r.n_err = static_cast<int16_t>(get16(s, n_pos + 4));
        uint16_t n_len = get16(s, n_pos + 6);
        if (s.size() - n_pos - 8 < n_len)
            return false;
        r.str_data = s.substr(n_pos + 8, n_len);
        p_out->arr_requests.push_back(r);
        // Moves on by at least 8 bytes even for empty data, so the loop ends.
        n_pos += 8 + n_len;
    }
    return true;
}

inline std::string to_hex(const std::string &s) {
    static const char *const k_digits = "0123456789abcdef";
    std::string str_out;
    for (unsigned char c : s) {
        str_out.push_back(k_digits[c >> 4]);
        str_out.push_back(k_digits[c & 15]);
    }
    return str_out;
}

inline std::string from_hex(const std::string &s) {
    std::string str_out;
    // Takes whole pairs only: abc gives the single byte 0xAB, and the last digit is dropped.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        str_out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return str_out;
}

}  // namespace tcodec
