// media_bench [orders]
//
// 1. One HTTPS media player order (new handshake, key load, X-Client) against
//    a local TLS server (tests/drivers/media_https_server.py), beside a bare
//    curl process making the same request;
// 2. synchronous relay commands per second to one device, alone and while
//    another thread keeps presentation page commands of a media player
//    answered (each frame offered to them pauses the matcher 50 ms).
// Prints figures; asserts nothing.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "board_paths.h"
#include "media_device.h"
#include "mio_json.h"
#include "order_fake.h"
#include "service_harness.h"
#include "test_board.h"

namespace {

// Readings are only ever subtracted from each other; the monotonic clock keeps a change of the
// system time out of those differences.
double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// The port is left at zero in the bind, so the kernel picks a free one and getsockname reads it
// back. The socket is closed again to leave the port for the server, and ports not above n_min are
// dropped, which keeps the offset computed in main positive.
int free_port_above(int n_min) {
    for (;;) {
        int n_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in st_addr{};
        st_addr.sin_family = AF_INET;
        socklen_t n_len = sizeof(st_addr);
        bind(n_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr));
        getsockname(n_fd, reinterpret_cast<sockaddr *>(&st_addr), &n_len);
        close(n_fd);
        if (ntohs(st_addr.sin_port) > n_min)
            return ntohs(st_addr.sin_port);
    }
}

// Parameters and result data are both freed here, after the call has returned, so callers get the
// return code alone.
int32_t command(const char *p_device, uint32_t n_id, const char *p_text, uint8_t n_sync = 1) {
    send_pack_data_stru_t st_pack;
    st_pack.str_vi_device_id = p_device;
    st_pack.n_cmd_id = n_id;
    st_pack.n_sync_flag = n_sync;
    st_pack.n_timeout_ms = 2000;
    cJSON *p_params = mio_json_parse(p_text);
    int32_t n_ret = order_send_data(&st_pack, p_params);
    mio_json_delete(p_params);
    mio_json_delete(st_pack.p_result_data);
    return n_ret;
}

// The key and certificate must exist before the server starts, and the server must run through
// both timed loops, since the driver and curl address the same one.
void bench_https(const std::string &str_dir, int n_orders) {
    std::string str_key = str_dir + "/srv.key", str_cert = str_dir + "/srv.pem";
    child_spec_stru_t st_gen;
    st_gen.arr_args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", str_key, "-out", str_cert, "-days", "1", "-subj", "/CN=player"};
    st_gen.str_out = str_dir + "/openssl.log";
    // Only the HTTPS figures are given up; main still goes on to the relay runs.
    if (child_run(st_gen) != 0) {
        std::printf("https: openssl failed\n");
        return;
    }
    child_spec_stru_t st_srv;
    int n_port = board_port(PORT_MEDIA_HTTPS);
    st_srv.arr_args = {"python3", CC_SOURCE_DIR "/tests/drivers/media_https_server.py", std::to_string(n_port),
                       str_cert, str_key, "/dev/null", str_dir + "/mode", str_dir + "/ready"};
    st_srv.str_out = str_dir + "/server.log";
    pid_t n_srv = child_start(st_srv);
    // Polls for the ready file for up to 500 * 10 ms = 5 s, which keeps the server's start-up out
    // of the timing.
    for (int n_i = 0; n_i < 500 && !file_exists(str_dir + "/ready"); ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    uint32_t n_row = 0;
    order_registry_find(0xF00203, &n_row);
    double f_start = now_ms();
    int n_ok = 0;
    // The driver function is called directly, not through order_send_data, so the engine's
    // queueing is not part of this figure. A fresh pack is built for each order.
    for (int n_i = 0; n_i < n_orders; ++n_i) {
        send_pack_data_stru_t st_pack;
        st_pack.str_vi_device_id = "player";
        st_pack.str_ip_info = "127.0.0.1";
        st_pack.n_cmd_id = 2;
        cJSON *p_params = mio_json_createarray();
        // The comparison binds tighter than +=, so this adds 1 for a zero return and 0 otherwise;
        // refused orders still count in the mean time.
        n_ok += pack_send_data_media_func1_http(&st_pack, p_params, n_row) == 0;
        mio_json_delete(p_params);
    }
    double f_driver = (now_ms() - f_start) / n_orders;

    std::string str_url = "https://127.0.0.1:" + std::to_string(n_port) + "/terminal/core/v1/play/player/pause";
    child_spec_stru_t st_curl;
    // -k is needed because the certificate made above is self-signed. Each run is a new process,
    // so its start-up is part of the curl figure.
    st_curl.arr_args = {"curl", "-sk", "-o", "/dev/null", "-X", "PUT", "-H", "Content-Type: application/json", str_url};
    st_curl.str_out = "/dev/null";
    f_start = now_ms();
    for (int n_i = 0; n_i < n_orders; ++n_i)
        child_run(st_curl);
    double f_curl = (now_ms() - f_start) / n_orders;
    child_stop(&n_srv);
    std::printf("https order: %.2f ms per order (%d/%d accepted) | bare curl process, same request: %.2f ms | ratio %.2f\n",
                f_driver, n_ok, n_orders, f_curl, f_driver / f_curl);
}

// Commands go out synchronously, one after the other, so the rate is the inverse of the mean
// latency: 200 commands in 400 ms give 500 per second.
double relay_rate(int n_commands) {
    double f_start = now_ms();
    for (int n_i = 0; n_i < n_commands; ++n_i)
        command("relay", 0, R"([{"val":1},{"val":1},{"val":1}])");
    return n_commands * 1000.0 / (now_ms() - f_start);
}

}  // namespace

int main(int argc, char **argv) {
    int n_orders = argc > 1 ? std::atoi(argv[1]) : 50;
    int n_port = free_port_above(PORT_MEDIA_HTTPS);
    // Set before the loops start and before bench_https asks for its port, so that both run with
    // the offset in place.
    setenv("BOARD_PORT_OFFSET", std::to_string(n_port - PORT_MEDIA_HTTPS).c_str(), 1);
    std::string str_root = order_loops_start();
    std::string str_dir = str_root + "/bench";
    std::filesystem::create_directories(str_dir);
    fake_sdk_link::get().install();

    bench_https(str_dir, n_orders);

    fake_bind({"relay", 1, 0xF004FF, PACK_UART_485, 1, 1});
    fake_bind({"media", 2, 0xF00200, PACK_UART_485, 2, 1});
    // Replies are keyed by the slot and connector given in fake_bind: 1, 1 for the relay and 2, 1
    // for the media player.
    fake_sdk_link::get().reply_uart(1, 1, hex_bytes("FE 01 00 00 00 00 01 EF"));
    fake_sdk_link::get().reply_uart(2, 1, hex_bytes("CC 55 CC 55 01 00 00 01 68 00 05 00 1E 01 01 00 01"));
    // Both relay runs use the same count, 200 for the default 50 orders.
    int n_commands = n_orders * 4;
    double f_alone = relay_rate(n_commands);
    std::atomic<bool> b_stop{false};
    std::atomic<int> n_pages{0};
    // The thread holds references to locals of main, so it must be joined before they go out of
    // scope.
    std::thread th_pages([&] {
        while (!b_stop) {
            command("media", 7, "[]");
            ++n_pages;
        }
    });
    double f_loaded = relay_rate(n_commands);
    // The flag is read only between commands, so the join waits for the one in progress, and
    // n_pages is final afterwards.
    b_stop = true;
    th_pages.join();
    std::printf("relay commands/s: %.0f alone | %.0f while %d presentation commands were answered | ratio %.2f\n",
                f_alone, f_loaded, n_pages.load(), f_loaded / f_alone);
    return 0;
}
