// Writes the sample code files into a folder; with --fuzz-seeds, writes fuzz seeds instead:
// each seed is the category byte, the sub-category byte, then the file.
#include <stdio.h>
#include <string.h>

#include <string>

#include "ir_decoder_fixture.h"

using namespace ir_fixture;

namespace {

bytes_t seed(uint8_t n_category, uint8_t n_sub_category, const bytes_t &vec_file) {
    bytes_t vec_seed = {n_category, n_sub_category};
    vec_seed.insert(vec_seed.end(), vec_file.begin(), vec_file.end());
    return vec_seed;
}

std::map<uint16_t, std::string> ac_layout_tags() {
    std::map<uint16_t, std::string> map_tags = sample_ac_tags();
    map_tags[4] = "0&100,200|-1&300";
    map_tags[6] = "1";
    map_tags[7] = "1";
    map_tags[47] = "2";
    map_tags[48] = "2&4|-1&10";
    map_tags[28] = hex({0x02, 0x05, 0x06});
    map_tags[27] =
        hex({0x04, 0x03, 0x00, 0x06, 0x06}) + "|" + hex({0x06, 0x05, 0x0D, 0x01, 0x00, 0x02, 0x04});
    return map_tags;
}

std::map<uint16_t, std::string> ac_second_style_tags() {
    return {{1, "9,4"},
            {2, "1,2"},
            {3, "1,3"},
            {22, "04A8000000"},
            {30, hex({0x03, 0x04, 0x08, 0x01})},
            {31, hex({0x03, 0x04, 0x08, 0x05, 0x03, 0x06, 0x0A, 0x0F})},
            {32, hex({0x03, 0x10, 0x12, 0x01, 0x03, 0x10, 0x12, 0x02})},
            {33, hex({0x03, 0x18, 0x1A, 0x01, 0x03, 0x18, 0x1A, 0x02})},
            {34, hex({0x04, 0x01, 0x00, 0x04, 0x09})},
            {27, hex({0x06, 0x08, 0x07, 0x00, 0x00, 0x02, 0x04})},
            {41, "S&1,2|T&30"},
            {45, "NA"}};
}

keymap_stru_t keymap_hex_sample() {
    keymap_stru_t st_keymap = sample_tv_keymap();
    st_keymap.n_encoding = 1;
    st_keymap.map_symbols[SYM_FLIP] = {{0, 7, 8}, {0, 7, 9}};
    st_keymap.map_symbols[14] = {{1, 5, 100}};
    st_keymap.map_symbols[19] = {{0, 5, 0}, {0, 0, 150}};
    st_keymap.vec_items.insert(st_keymap.vec_items.begin() + 1, {1, 0, 0, SYM_FLIP});
    st_keymap.vec_items.push_back({8, 1, 1, 2});
    return st_keymap;
}

bool write_all(const std::string &str_dir, const std::map<std::string, bytes_t> &map_files) {
    for (const auto &it : map_files) {
        std::string str_path = str_dir + "/" + it.first;
        FILE *p_file = fopen(str_path.c_str(), "wb");
        if (p_file == nullptr) {
            fprintf(stderr, "cannot write %s\n", str_path.c_str());
            return false;
        }
        fwrite(it.second.data(), 1, it.second.size(), p_file);
        fclose(p_file);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool b_seeds = argc == 3 && strcmp(argv[1], "--fuzz-seeds") == 0;
    if (argc != 2 && !b_seeds) {
        fprintf(stderr, "usage: %s [--fuzz-seeds] FOLDER\n", argv[0]);
        return 2;
    }
    const std::string str_dir = argv[argc - 1];
    const bytes_t vec_ac = build_ac_binary(sample_ac_tags());
    const bytes_t vec_tv = build_keymap_binary(sample_tv_keymap());
    if (!b_seeds)
        return write_all(str_dir, {{"ac_sample.bin", vec_ac}, {"tv_sample.bin", vec_tv}}) ? 0 : 1;

    keymap_stru_t st_two_bits = sample_tv_keymap();
    st_two_bits.map_symbols[SYM_TWO] = {{0, 5, 26}};
    st_two_bits.map_symbols[SYM_THREE] = {{0, 5, 36}};
    return write_all(str_dir,
                     {
                         {"ac_sample", seed(1, 1, vec_ac)},
                         {"ac_layout", seed(1, 2, build_ac_binary(ac_layout_tags()))},
                         {"ac_second_style", seed(1, 1, build_ac_binary(ac_second_style_tags()))},
                         {"tv_sample", seed(2, 1, vec_tv)},
                         {"tv_two_bits", seed(3, 1, build_keymap_binary(st_two_bits))},
                         {"tv_hex", seed(5, 2, build_keymap_binary(keymap_hex_sample()))},
                     })
               ? 0
               : 1;
}
