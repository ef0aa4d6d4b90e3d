// Builds code files for the decoder's tests, fuzz seeds and benchmarks: air-conditioner
// code binaries from tag texts, key-map binaries from symbol records, items and key codes,
// and a fresh temporary folder to write them into.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace ir_fixture {

typedef std::vector<uint8_t> bytes_t;

// Tag number -> tag text. Tags not given are marked absent; tag_count is the first byte.
bytes_t build_ac_binary(const std::map<uint16_t, std::string> &map_tags, uint8_t n_tag_count = 29);

// Two upper-case hexadecimal digits per byte.
std::string hex(const bytes_t &vec_bytes);

typedef struct {
    uint8_t flag;
    uint16_t mask;
    uint16_t space;
} keymap_cycle_stru_t;

typedef struct {
    uint8_t bits;
    uint8_t lsb;
    uint8_t mode;
    uint8_t index;
} keymap_item_stru_t;

typedef struct {
    int n_encoding = 0;  // 0: counts for 8 symbols, 1: for 20
    std::map<int, std::vector<keymap_cycle_stru_t>> map_symbols;
    std::vector<keymap_item_stru_t> vec_items;
    std::string str_magic = "irda";
    uint8_t n_per_keycode_bytes = 0;
    std::vector<bytes_t> vec_keys;  // padded with zero codes up to n_key_count
    int n_key_count = 24;
} keymap_stru_t;

bytes_t build_keymap_binary(const keymap_stru_t &st_keymap);

// Symbol indices of the key-map format.
enum {
    SYM_BOOT = 0,
    SYM_STOP = 1,
    SYM_SEP = 2,
    SYM_ONE = 3,
    SYM_ZERO = 4,
    SYM_FLIP = 5,
    SYM_TWO = 6,
    SYM_THREE = 7
};

// A small complete air-conditioner remote and a leader/32-bit/stop TV remote.
std::map<uint16_t, std::string> sample_ac_tags();
keymap_stru_t sample_tv_keymap();

// A fresh folder under the system's temporary folder, removed with its files.
class temp_dir_t {
  public:
    temp_dir_t();
    ~temp_dir_t();
    temp_dir_t(const temp_dir_t &) = delete;
    temp_dir_t &operator=(const temp_dir_t &) = delete;
    const std::string &path() const { return m_str_path; }
    // Writes the bytes to a file of the folder and returns its path.
    std::string write(const std::string &str_name, const bytes_t &vec_bytes) const;

  private:
    std::string m_str_path;
};

}  // namespace ir_fixture
