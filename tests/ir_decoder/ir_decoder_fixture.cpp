#include "ir_decoder_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace ir_fixture {

// Tag number at each header position.
static const uint16_t k_arr_tag_index[29] = {1,  2,  3,  4,  5,  6,  7,  21, 22, 23, 24, 25, 26, 27, 28,
                                             29, 30, 31, 32, 33, 34, 41, 42, 43, 44, 45, 46, 47, 48};

bytes_t build_ac_binary(const std::map<uint16_t, std::string> &map_tags, uint8_t n_tag_count) {
    bytes_t vec_header(59, 0);
    std::string str_area;
    vec_header[0] = n_tag_count;
    for (int n_i = 0; n_i < 29; n_i++) {
        auto it = map_tags.find(k_arr_tag_index[n_i]);
        uint16_t n_offset = 0xFFFF;
        if (it != map_tags.end()) {
            n_offset = static_cast<uint16_t>(str_area.size());
            str_area += it->second;
        }
        vec_header[1 + 2 * n_i] = static_cast<uint8_t>(n_offset & 0xFF);
        vec_header[2 + 2 * n_i] = static_cast<uint8_t>(n_offset >> 8);
    }
    vec_header.insert(vec_header.end(), str_area.begin(), str_area.end());
    return vec_header;
}

std::string hex(const bytes_t &vec_bytes) {
    static const char k_digits[] = "0123456789ABCDEF";
    std::string str_out;
    for (uint8_t n_byte : vec_bytes) {
        str_out += k_digits[n_byte >> 4];
        str_out += k_digits[n_byte & 0x0F];
    }
    return str_out;
}

static void put_le16(bytes_t *p_out, uint16_t n_value) {
    p_out->push_back(static_cast<uint8_t>(n_value & 0xFF));
    p_out->push_back(static_cast<uint8_t>(n_value >> 8));
}

bytes_t build_keymap_binary(const keymap_stru_t &st_keymap) {
    const int n_symbols = st_keymap.n_encoding == 0 ? 8 : 20;
    bytes_t vec_out(20, 'p');  // protocol name, not read
    for (int n_i = 0; n_i < n_symbols; n_i++) {
        auto it = st_keymap.map_symbols.find(n_i);
        vec_out.push_back(static_cast<uint8_t>(it == st_keymap.map_symbols.end() ? 0 : it->second.size()));
    }
    for (int n_i = 0; n_i < n_symbols; n_i++) {
        auto it = st_keymap.map_symbols.find(n_i);
        if (it == st_keymap.map_symbols.end())
            continue;
        for (const keymap_cycle_stru_t &st_cycle : it->second) {
            vec_out.push_back(st_cycle.flag);
            put_le16(&vec_out, st_cycle.mask);
            put_le16(&vec_out, st_cycle.space);
        }
    }
    vec_out.push_back(static_cast<uint8_t>(st_keymap.vec_items.size()));
    for (const keymap_item_stru_t &st_item : st_keymap.vec_items) {
        vec_out.insert(vec_out.end(), {st_item.bits, st_item.lsb, st_item.mode, st_item.index});
    }
    vec_out.insert(vec_out.end(), st_keymap.str_magic.begin(), st_keymap.str_magic.end());
    vec_out.push_back(st_keymap.n_per_keycode_bytes);
    for (int n_k = 0; n_k < st_keymap.n_key_count; n_k++) {
        bytes_t vec_code(st_keymap.n_per_keycode_bytes, 0);
        if (n_k < static_cast<int>(st_keymap.vec_keys.size())) {
            for (size_t n_b = 0; n_b < vec_code.size() && n_b < st_keymap.vec_keys[n_k].size(); n_b++) {
                vec_code[n_b] = st_keymap.vec_keys[n_k][n_b];
            }
        }
        vec_out.insert(vec_out.end(), vec_code.begin(), vec_code.end());
    }
    return vec_out;
}

std::map<uint16_t, std::string> sample_ac_tags() {
    // Frame bytes: 0 header, 1 power and mode, 2 temperature, 3 speed, 4 swing, 5 button,
    // 6 checksum of bytes 0 to 5.
    return {
        {1, "9000,4500"},
        {2, "560,560"},
        {3, "560,1690"},
        {22, "07" + hex({0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {21, hex({0x02, 0x01, 0x80, 0x02, 0x01, 0x00})},
        {24, hex({0x02, 0x01, 0x81, 0x02, 0x01, 0x82, 0x02, 0x01, 0x83, 0x02, 0x01, 0x84, 0x02, 0x01, 0x85})},
        {23, hex({0x02, 0x02, 0x01})},
        {25, hex({0x02, 0x03, 0x10, 0x02, 0x03, 0x20, 0x02, 0x03, 0x30, 0x02, 0x03, 0x40})},
        {26, hex({0x02, 0x04, 0x01, 0x02, 0x04, 0x02, 0x02, 0x04, 0x03})},
        {27, hex({0x04, 0x01, 0x00, 0x06, 0x06})},
        {29, hex({0x03, 0x01, 0x05, 0x01, 0x03, 0x05, 0x05, 0x05})},
        {43, "S&3"},
        {44, "T"},
        {46, "0,1,2"},
    };
}

keymap_stru_t sample_tv_keymap() {
    keymap_stru_t st_keymap;
    st_keymap.map_symbols[SYM_BOOT] = {{0, 9000, 4500}};
    st_keymap.map_symbols[SYM_STOP] = {{0, 560, 0}};
    st_keymap.map_symbols[SYM_ONE] = {{0, 560, 1690}};
    st_keymap.map_symbols[SYM_ZERO] = {{0, 560, 560}};
    st_keymap.vec_items = {{1, 0, 0, SYM_BOOT}, {8, 0, 0, 1}, {8, 0, 1, 1},
                           {8, 0, 0, 2},        {8, 0, 1, 2}, {1, 0, 0, SYM_STOP}};
    st_keymap.n_per_keycode_bytes = 2;
    for (int n_k = 0; n_k < 24; n_k++) {
        st_keymap.vec_keys.push_back({0x04, static_cast<uint8_t>(0x10 + n_k)});
    }
    return st_keymap;
}

temp_dir_t::temp_dir_t() {
    std::string str_template = (std::filesystem::temp_directory_path() / "ir_decoder_XXXXXX").string();
    if (mkdtemp(str_template.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_str_path = str_template;
}

temp_dir_t::~temp_dir_t() {
    std::error_code ec;
    std::filesystem::remove_all(m_str_path, ec);
}

std::string temp_dir_t::write(const std::string &str_name, const bytes_t &vec_bytes) const {
    std::string str_file = m_str_path + "/" + str_name;
    FILE *p_file = fopen(str_file.c_str(), "wb");
    if (p_file == nullptr)
        throw std::runtime_error("cannot write " + str_file);
    if (!vec_bytes.empty())
        fwrite(vec_bytes.data(), 1, vec_bytes.size(), p_file);
    fclose(p_file);
    return str_file;
}

}  // namespace ir_fixture
