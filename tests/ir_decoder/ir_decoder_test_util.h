// Helpers shared by the decoder's tests: a test base that writes code files into its own
// folder and closes the decoder after each case, and readers that turn air-conditioner
// durations back into frame bytes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ir_decode.h"
#include "ir_decoder_fixture.h"

namespace ir_test {

using ir_fixture::bytes_t;
typedef std::vector<uint16_t> durations_t;

// Leader 9,4; a 0 bit is 1,2 and a 1 bit 1,3, so frames read easily.
inline std::map<uint16_t, std::string> plain_protocol(const bytes_t &vec_default) {
    return {{1, "9,4"},
            {2, "1,2"},
            {3, "1,3"},
            {22, ir_fixture::hex({static_cast<uint8_t>(vec_default.size())}) + ir_fixture::hex(vec_default)}};
}

inline t_remote_ac_status ac_state(t_ac_power e_power, t_ac_temperature e_temp, t_ac_mode e_mode,
                                   t_ac_wind_speed e_speed) {
    t_remote_ac_status st_state = {};
    st_state.ac_power = e_power;
    st_state.ac_temp = e_temp;
    st_state.ac_mode = e_mode;
    st_state.ac_wind_dir = AC_SWING_ON;
    st_state.ac_wind_speed = e_speed;
    return st_state;
}

inline t_remote_ac_status cool_26(void) {
    return ac_state(AC_POWER_ON, AC_TEMP_26, AC_MODE_COOL, AC_WS_AUTO);
}

// Reads n_bytes bytes of 8 bits, most significant first, after the 2-entry leader of
// plain_protocol. An entry that is not a 0 or 1 bit fails the test.
inline bytes_t frame_bytes(const durations_t &vec_frame, size_t n_bytes) {
    bytes_t vec_bytes;
    size_t n_pos = 2;
    for (size_t n_b = 0; n_b < n_bytes; n_b++) {
        uint8_t n_byte = 0;
        for (int n_bit = 0; n_bit < 8; n_bit++, n_pos += 2) {
            if (n_pos + 1 >= vec_frame.size()) {
                ADD_FAILURE() << "frame too short";
                return vec_bytes;
            }
            EXPECT_EQ(vec_frame[n_pos], 1);
            EXPECT_TRUE(vec_frame[n_pos + 1] == 2 || vec_frame[n_pos + 1] == 3);
            n_byte = static_cast<uint8_t>((n_byte << 1) | (vec_frame[n_pos + 1] == 3 ? 1 : 0));
        }
        vec_bytes.push_back(n_byte);
    }
    return vec_bytes;
}

class ir_decoder : public ::testing::Test {
  protected:
    void TearDown() override { ir_close(); }

    std::string write(const bytes_t &vec_bytes, const std::string &str_name = "code.bin") {
        return m_dir.write(str_name, vec_bytes);
    }

    INT8 open_ac(const std::map<uint16_t, std::string> &map_tags, UINT8 n_sub_category = 1) {
        return ir_file_open(REMOTE_CATEGORY_AC, n_sub_category,
                            write(ir_fixture::build_ac_binary(map_tags)).c_str());
    }

    INT8 open_keymap(const ir_fixture::keymap_stru_t &st_keymap, UINT8 n_category = REMOTE_CATEGORY_TV,
                     UINT8 n_sub_category = 1) {
        return ir_file_open(n_category, n_sub_category,
                            write(ir_fixture::build_keymap_binary(st_keymap)).c_str());
    }

    durations_t decode(UINT8 n_key, t_remote_ac_status *p_state, BOOL b_change = FALSE) {
        m_vec_out.assign(IR_USER_DATA_MAX, 0);
        UINT16 n_count = ir_decode(n_key, m_vec_out.data(), p_state, b_change);
        return durations_t(m_vec_out.begin(), m_vec_out.begin() + n_count);
    }

    durations_t decode_ac(UINT8 n_key, t_remote_ac_status st_state, BOOL b_change = FALSE) {
        return decode(n_key, &st_state, b_change);
    }

    // Bytes of the frame of a plain_protocol file.
    bytes_t ac_bytes(UINT8 n_key, t_remote_ac_status st_state, size_t n_bytes) {
        durations_t vec_frame = decode_ac(n_key, st_state);
        if (vec_frame.empty())
            return {};
        return frame_bytes(vec_frame, n_bytes);
    }

    ir_fixture::temp_dir_t m_dir;
    durations_t m_vec_out;
};

// Air-conditioner keys.
enum {
    KEY_POWER = 0,
    KEY_MODE = 1,
    KEY_TEMP_UP = 2,
    KEY_TEMP_DOWN = 3,
    KEY_SPEED = 9,
    KEY_SWING = 10,
    KEY_FIX = 11
};

}  // namespace ir_test
