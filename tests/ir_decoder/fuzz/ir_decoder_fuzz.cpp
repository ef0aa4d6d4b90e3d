// Fuzz target: the input is a category byte, a sub-category byte and a code file. Opens it,
// decodes every key with several states, asks every capability and closes, then checks
// that the close released every block.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ir_decode.h"
#include "ir_utils.h"

namespace {

// Keeps one temporary file per process, whose path is stored here: input_path creates it on first
// use, write_input overwrites it for each input and an exit handler removes it. An input that is
// too short or cannot be written returns before the decoder is touched. Otherwise ir_close runs
// whether or not the open succeeded, and a block still alive after it aborts the process, which
// the fuzzer records as a crash.
std::string g_str_path;

void remove_file(void) {
    if (!g_str_path.empty())
        unlink(g_str_path.c_str());
}

const std::string &input_path(void) {
    if (g_str_path.empty()) {
        const char *p_tmp = getenv("TMPDIR");
        std::string str_template = std::string(p_tmp != nullptr ? p_tmp : "/tmp") + "/ir_decoder_fuzz_XXXXXX";
        int n_fd = mkstemp(str_template.data());
        if (n_fd < 0)
            abort();
        close(n_fd);
        // Stored only after mkstemp has succeeded, so the exit handler never unlinks a name that
        // was not created here.
        g_str_path = str_template;
        atexit(remove_file);
    }
    return g_str_path;
}

bool write_input(const uint8_t *p_data, size_t n_size) {
    // Mode "wb" truncates, so a shorter input keeps no tail of the one before it.
    FILE *p_file = fopen(input_path().c_str(), "wb");
    if (p_file == nullptr)
        return false;
    // An empty code file is a valid input and comes from an input of exactly two bytes.
    bool b_ok = n_size == 0 || fwrite(p_data, 1, n_size, p_file) == n_size;
    fclose(p_file);
    return b_ok;
}

t_remote_ac_status state_of(int32_t n_power, int32_t n_temp, int32_t n_mode, int32_t n_speed) {
    t_remote_ac_status st_state = {};
    st_state.ac_power = static_cast<t_ac_power>(n_power);
    st_state.ac_temp = static_cast<t_ac_temperature>(n_temp);
    st_state.ac_mode = static_cast<t_ac_mode>(n_mode);
    st_state.ac_wind_speed = static_cast<t_ac_wind_speed>(n_speed);
    return st_state;
}

void query_everything(void) {
    UINT8 n_out = 0;
    INT8 n_min = 0, n_max = 0;
    get_supported_mode(&n_out);
    get_supported_wind_direction(&n_out);
    // The bound is inclusive, so AC_MODE_MAX itself is also passed as a mode.
    for (UINT8 n_mode = 0; n_mode <= AC_MODE_MAX; n_mode++) {
        get_temperature_range(n_mode, &n_min, &n_max);
        get_supported_wind_speed(n_mode, &n_out);
        get_supported_swing(n_mode, &n_out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_data, size_t n_size) {
    // The size is tested first, as n_size - 2 would wrap around for a shorter input.
    if (n_size < 2 || !write_input(p_data + 2, n_size - 2))
        return 0;
    const UINT8 n_category = static_cast<UINT8>(p_data[0] % 16);
    const UINT8 n_sub_category = static_cast<UINT8>(p_data[1] % 4);
    static UINT16 arr_out[IR_USER_DATA_MAX];

    if (ir_file_open(n_category, n_sub_category, input_path().c_str()) == 0) {
        const uint8_t n_seed = p_data[1];
        // The middle state is cut from the seed: 0x35 gives power 1, temperature 10, mode 1 and
        // speed 3.
        const t_remote_ac_status arr_states[] = {
            state_of(0, 10, 0, 0),
            state_of(n_seed & 1, (n_seed >> 1) % 16, (n_seed >> 2) % 6, (n_seed >> 4) % 5),
            state_of(1, 3, 4, 3),
        };
        UINT8 n_dir = n_seed;
        for (UINT8 n_key = 0; n_key <= 24; n_key++) {
            for (const t_remote_ac_status &st_state : arr_states) {
                // A fresh copy for each key, so that a change made through the pointer cannot leak
                // into the next round.
                t_remote_ac_status st_copy = st_state;
                ir_decode(n_key, arr_out, &st_copy, n_key & 1);
                ir_decode_ac(n_key, arr_out, &st_copy, TRUE, &n_dir);
            }
            ir_decode(n_key, arr_out, nullptr, FALSE);
        }
        query_everything();
    }
    ir_close();
    // Asked again with no file open, and before the block count, so memory taken by these calls
    // would be noticed too.
    query_everything();
    if (ir_alloc_live_blocks() != 0) {
        fprintf(stderr, "blocks left after close: %d\n", ir_alloc_live_blocks());
        abort();
    }
    return 0;
}
