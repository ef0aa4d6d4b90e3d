// Infrared decoder figures: frames built per second for an air-conditioner state change and
// for a key-map key, beside reading a code file from disk and opening (read + parse) it.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ir_decode.h"
#include "ir_decoder_fixture.h"

namespace {

// st_dir is declared first because members are built in that order and both paths come from
// writing into it. It is also destroyed last.
struct bench_files_stru_t {
    ir_fixture::temp_dir_t st_dir;
    std::string str_ac;
    std::string str_tv;
    bench_files_stru_t()
        : str_ac(st_dir.write("ac.bin", ir_fixture::build_ac_binary(ir_fixture::sample_ac_tags()))),
          str_tv(st_dir.write("tv.bin", ir_fixture::build_keymap_binary(ir_fixture::sample_tv_keymap()))) {}
};

// The files are written on the first call and shared by all benchmarks after that.
const bench_files_stru_t &files(void) {
    static bench_files_stru_t st_files;
    return st_files;
}

void BM_ac_state_change_frame(benchmark::State &st_bench) {
    // ir_decode and ir_close take no handle, so the open file is state shared by the whole
    // decoder. Each benchmark closes it before the next one opens its own.
    if (ir_file_open(REMOTE_CATEGORY_AC, 1, files().str_ac.c_str()) != 0) {
        st_bench.SkipWithError("open failed");
        return;
    }
    // Allocated once outside the loop, so no iteration pays for it.
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    t_remote_ac_status st_state = {};
    UINT32 n_step = 0;
    for (auto _ : st_bench) {
        // A new temperature, mode and speed each time, pressed as a temperature change.
        st_state.ac_temp = static_cast<t_ac_temperature>(n_step % AC_TEMP_MAX);
        // Mode and speed follow the same remainder and move together: step 4 gives 1 for both.
        st_state.ac_mode = static_cast<t_ac_mode>(n_step % 3);
        st_state.ac_wind_speed = static_cast<t_ac_wind_speed>(n_step % 3);
        benchmark::DoNotOptimize(ir_decode(2, vec_out.data(), &st_state, FALSE));
        n_step++;
    }
    ir_close();
    st_bench.SetItemsProcessed(st_bench.iterations());
    st_bench.SetLabel("frames");
}

void BM_keymap_key_frame(benchmark::State &st_bench) {
    if (ir_file_open(REMOTE_CATEGORY_TV, 1, files().str_tv.c_str()) != 0) {
        st_bench.SkipWithError("open failed");
        return;
    }
    std::vector<UINT16> vec_out(IR_USER_DATA_MAX);
    UINT8 n_key = 0;
    for (auto _ : st_bench) {
        benchmark::DoNotOptimize(ir_decode(n_key, vec_out.data(), nullptr, FALSE));
        // Walks through keys 0 to 23 and wraps: after 23 comes (23 + 1) % 24 = 0.
        n_key = static_cast<UINT8>((n_key + 1) % 24);
    }
    ir_close();
    st_bench.SetItemsProcessed(st_bench.iterations());
    st_bench.SetLabel("frames");
}

// Reading only: what the open costs before any parsing.
void read_whole_file(benchmark::State &st_bench, const std::string &str_path) {
    // A single fread fills at most 65,536 bytes, so the figure covers whole files only up to that
    // size.
    std::vector<unsigned char> vec_buf(65536);
    size_t n_bytes = 0;
    for (auto _ : st_bench) {
        FILE *p_file = fopen(str_path.c_str(), "rb");
        if (p_file == nullptr) {
            st_bench.SkipWithError("read failed");
            return;
        }
        n_bytes = fread(vec_buf.data(), 1, vec_buf.size(), p_file);
        fclose(p_file);
        benchmark::DoNotOptimize(n_bytes);
    }
    // Multiplies by the size of the last read, which holds because the file does not change
    // between iterations.
    st_bench.SetBytesProcessed(static_cast<int64_t>(st_bench.iterations() * n_bytes));
}

// The close is timed along with the open, and makes each iteration start with no file open.
void open_and_close(benchmark::State &st_bench, UINT8 n_category, const std::string &str_path) {
    for (auto _ : st_bench) {
        if (ir_file_open(n_category, 1, str_path.c_str()) != 0) {
            st_bench.SkipWithError("open failed");
            break;
        }
        ir_close();
    }
    st_bench.SetItemsProcessed(st_bench.iterations());
    st_bench.SetLabel("opens");
}

void BM_read_ac_file(benchmark::State &st_bench) {
    // files() is evaluated before the timed loop begins, so writing the sample files never counts
    // as reading.
    read_whole_file(st_bench, files().str_ac);
}
void BM_read_keymap_file(benchmark::State &st_bench) {
    read_whole_file(st_bench, files().str_tv);
}
void BM_open_ac_file(benchmark::State &st_bench) {
    open_and_close(st_bench, REMOTE_CATEGORY_AC, files().str_ac);
}
void BM_open_keymap_file(benchmark::State &st_bench) {
    open_and_close(st_bench, REMOTE_CATEGORY_TV, files().str_tv);
}

}  // namespace

BENCHMARK(BM_ac_state_change_frame);
BENCHMARK(BM_keymap_key_frame);
BENCHMARK(BM_read_ac_file);
BENCHMARK(BM_read_keymap_file);
// Opening includes reading the file, so the matching read figure shows how much of this one is
// disk access.
BENCHMARK(BM_open_ac_file);
BENCHMARK(BM_open_keymap_file);

BENCHMARK_MAIN();
