// Prints the cost of frame writing and checksums beside a plain memcpy, and
// of a durable state-file write beside a bare write.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control_manager.h"
#include "mio_json.h"
#include "unix.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t_start) {
    return std::chrono::duration<double>(clock_type::now() - t_start).count();
}

// Each timed loop adds its result here; being volatile, the store has to happen, so the compiler
// can't drop the work being measured.
volatile uint32_t g_sink;

void bench_frames() {
    const uint32_t n_sizes[] = {64, 1024, 16384, 65000};
    // The memcpy below reads n_size + 40 bytes from data, at most 65040 of its 65536, so a larger
    // payload size needs a larger source first.
    std::vector<uint8_t> data(65536, 0x5A), buf(UNIX_SEND_BUF_SIZE + 64), copy(UNIX_SEND_BUF_SIZE + 64);
    std::printf("%-10s %14s %14s %14s\n", "payload", "frame MB/s", "crc MB/s", "memcpy MB/s");
    for (uint32_t n_size : n_sizes) {
        // Keeps the volume near 200 MB for each size, so small payloads run long enough to time:
        // 64 bytes give 1923077 rounds, 65000 bytes give 3076. The added 1 keeps the count above
        // zero.
        const int n_iter = static_cast<int>(200000000 / (n_size + 40)) + 1;
        auto t0 = clock_type::now();
        for (int n = 0; n < n_iter; ++n) {
            g_sink = g_sink + frame_write_one(buf.data(), static_cast<uint32_t>(buf.size()), FRAME_DST_SDK,
                                              static_cast<uint32_t>(n), 0x30502, 0, data.data(), n_size);
        }
        double f_frame = seconds_since(t0);
        t0 = clock_type::now();
        // The length is cast to 16 bits, so a size above 65535 would wrap and checksum fewer
        // bytes; the largest here, 65000, fits.
        for (int n = 0; n < n_iter; ++n) g_sink = g_sink + calculateCRC16(data.data(), static_cast<uint16_t>(n_size));
        double f_crc = seconds_since(t0);
        t0 = clock_type::now();
        for (int n = 0; n < n_iter; ++n) {
            std::memcpy(copy.data(), data.data(), n_size + 40);
            // Reads back one copied byte so that the memcpy has a visible use. The index stays
            // below n_size, inside the copied range.
            g_sink = g_sink + copy[n % n_size];
        }
        double f_copy = seconds_since(t0);
        double f_mb = static_cast<double>(n_iter) * (n_size + 40) / 1e6;
        std::printf("%-10u %14.1f %14.1f %14.1f\n", n_size, f_mb / f_frame, f_mb / f_crc, f_mb / f_copy);
    }
}

void bench_state_file() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char arr_dir[] = "/tmp/cc-bench-XXXXXX";
    if (::mkdtemp(arr_dir) == nullptr) return;
    std::string str_file = std::string(arr_dir) + "/state.json";
    std::string str_bak = str_file + ".bak";
    mio_json *p_tree = mio_json_createarray();
    for (int n = 0; n < 200; ++n) {
        mio_json *p_item = mio_json_createobject();
        mio_json_additemtoobject(p_item, "id", mio_json_createnumber(n));
        mio_json_additemtoobject(p_item, "name", mio_json_createstring("a device of the room"));
        mio_json_additemtoarray(p_tree, p_item);
    }
    char *p_text = mio_json_print(p_tree);
    size_t n_len = std::strlen(p_text);
    const int n_iter = 200;

    auto t0 = clock_type::now();
    for (int n = 0; n < n_iter; ++n) {
        // Truncating makes each round rewrite the whole file. There is no fsync, so this figure
        // leaves out waiting for the disk.
        int n_fd = ::open(str_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(n_fd, p_text, n_len) < 0) std::perror("write");
        ::close(n_fd);
    }
    double f_bare = seconds_since(t0) / n_iter;
    t0 = clock_type::now();
    for (int n = 0; n < n_iter; ++n) {
        // The store receives the tree, while the bare loop above writes text that was printed
        // before its clock started.
        Control_Module::get_instance().write_data_to_json(p_tree, str_file.c_str(), str_bak.c_str());
    }
    double f_store = seconds_since(t0) / n_iter;
    std::printf("\nstate file of %zu bytes: bare write %.3f ms, store write (backup + write + fsync + rename) %.3f ms"
                " (%.1fx)\n",
                n_len, f_bare * 1e3, f_store * 1e3, f_store / f_bare);
    free(p_text);
    mio_json_delete(p_tree);
    ::unlink(str_file.c_str());
    ::unlink(str_bak.c_str());
    ::rmdir(arr_dir);
}

}  // namespace

int main() {
    bench_frames();
    bench_state_file();
    return 0;
}
