// interface_ir_bench
//
// 1. Classifying a received frame of 5,120 durations, beside one plain pass
//    that reads and rewrites every duration of the same frame;
// 2. irfile-create of one new record into a list of 999 (which rewrites the
//    IR code file), beside writing the same file with the JSON store alone;
// 3. how late a learn time-out of 100 ms ends while 0, 5, 10 and 20 repeats
//    run on other infrared ports, beside the same 100 ms slept on a plain
//    thread.
// Prints figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "http.h"
#include "control_manager.h"
#include "device.h"
#include "interface.h"
#include "mio_json.h"
#include "node_common.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"
#include "unix_event.h"

namespace {

constexpr int32_t POOL_WORKERS = 30;
constexpr uint32_t LEARN_PORT = 25600;
// Used for the plain sleep and for the learn request, which keeps the two times comparable.
constexpr int32_t LEARN_TIMEOUT_MS = 100;

// Reads the monotonic clock in milliseconds with the nanoseconds as a fraction, so spans under a
// millisecond can be measured.
double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// Sorts its own copy. The 7 learn rounds give index 3, the true middle; the 30 create rounds give
// index 15, the upper of the two middle values.
double median(std::vector<double> arr) {
    if (arr.empty())
        return 0;
    std::sort(arr.begin(), arr.end());
    return arr[arr.size() / 2];
}

// Builds a frame of 16-bit values, low byte first, in steps of 10 us: 905 becomes the bytes 89 03
// in hex and means 9050 us. The two leading values are written even for a smaller count. 5120
// durations make 10,240 bytes.
std::string nec_frame(int32_t n_durations) {
    std::string str_out;
    auto put = [&](uint32_t n_unit) {
        str_out.push_back(static_cast<char>(n_unit & 0xFF));
        str_out.push_back(static_cast<char>(n_unit >> 8));
    };
    put(905);
    put(450);
    // Even positions get 58 (580 us) and odd ones 170 (1700 us), so after the leading pair all
    // pairs are alike.
    for (int32_t n_i = 2; n_i < n_durations; ++n_i)
        put(n_i % 2 ? 170 : 58);
    return str_out;
}

void bench_classify() {
    constexpr int32_t ROUNDS = 200;
    const std::string str_frame = nec_frame(5120);
    std::vector<double> arr_classify;
    std::vector<double> arr_plain;
    // Volatile, so the compiler has to keep the reads of the plain pass, whose sum nobody uses.
    volatile uint32_t n_sink = 0;
    for (int32_t n_i = 0; n_i < ROUNDS; ++n_i) {
        // ir_data_process_func gets a writable pointer, so each round works on a fresh copy, made
        // before the clock starts.
        std::string str_work = str_frame;
        double f_start = now_ms();
        ir_data_process_func(reinterpret_cast<uint8_t *>(&str_work[0]), static_cast<uint32_t>(str_work.size()));
        arr_classify.push_back((now_ms() - f_start) * 1e3);
        // Restores the frame, so the plain pass sees the same bytes the classifier was given.
        str_work = str_frame;
        f_start = now_ms();
        for (size_t n_at = 0; n_at + 1 < str_work.size(); n_at += 2) {
            // The casts to uint8_t matter: where char is signed, the byte 89 hex would turn
            // negative and spoil the sum. The bytes 89 03 give 905, then 9050 us, and dividing by
            // 10 writes the same two bytes back.
            uint32_t n_us = (static_cast<uint8_t>(str_work[n_at]) | static_cast<uint8_t>(str_work[n_at + 1]) << 8) * 10;
            n_sink = n_sink + n_us;
            str_work[n_at] = static_cast<char>((n_us / 10) & 0xFF);
            str_work[n_at + 1] = static_cast<char>((n_us / 10) >> 8);
        }
        arr_plain.push_back((now_ms() - f_start) * 1e3);
    }
    double f_classify = median(arr_classify);
    double f_plain = median(arr_plain);
    std::printf("classify a frame of 5,120 durations: median %.1f us (plain pass %.1f us, ratio %.1f)\n", f_classify,
                f_plain, f_plain > 0 ? f_classify / f_plain : 0.0);
}

// Only the key number differs between records. It also serves as the record's id later: the
// benchmarks delete "new" and repeat "R" by irFileId. The key goes into the JSON unescaped, so it
// must hold no quotes or backslashes.
std::string record_item(const std::string &str_key) {
    return R"({"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme","devModel":"t1","keyNum":")" +
           str_key + R"(","keyName":"key"},"data":"AQIDBAUGBwgJCgsMDQ4PEA=="}})";
}

void bench_create(const std::string &str_root) {
    constexpr int32_t ROUNDS = 30;
    std::string str_fill = "[";
    for (int32_t n_i = 0; n_i < 999; ++n_i)
        str_fill += (n_i ? "," : "") + record_item(std::to_string(n_i));
    str_fill += "]";
    std::string str_answer;
    // Adds the records "0" to "998" in one request, outside the timed part.
    Interface::post_ir_file_add(str_fill, &str_answer);
    std::vector<double> arr_create;
    std::vector<double> arr_store;
    std::string str_file = board_path(BP_IR_FILE_JSON);
    // The store is timed on a separate path, so the live IR code file is not overwritten.
    std::string str_copy = str_root + "/userdata/bench_copy.json";
    for (int32_t n_i = 0; n_i < ROUNDS; ++n_i) {
        str_answer.clear();
        double f_start = now_ms();
        Interface::post_ir_file_add("[" + record_item("new") + "]", &str_answer);
        arr_create.push_back(now_ms() - f_start);
        // Read while the record "new" is still in the list, so the tree has the size the create
        // just wrote. Reading and parsing stay outside the timing, as the clock restarts on the
        // next line.
        mio_json *p_tree = mio_json_parse(read_file(str_file).c_str());
        f_start = now_ms();
        Control_Module::get_instance().write_data_to_json(p_tree, str_copy.c_str(), (str_copy + ".bak").c_str());
        arr_store.push_back(now_ms() - f_start);
        mio_json_delete(p_tree);
        str_answer.clear();
        // Takes the list back to 999 records, so each round measures the same step from 999 to
        // 1000.
        Interface::post_ir_file_delete(R"([{"irFileId":"new"}])", &str_answer);
    }
    double f_create = median(arr_create);
    double f_store = median(arr_store);
    std::printf("irfile-create into 999 records: median %.2f ms (JSON store of the same file %.2f ms, ratio %.2f)\n",
                f_create, f_store, f_store > 0 ? f_create / f_store : 0.0);
}

// Infrared ports 25610 and up on the node's slot, for the repeats.
void add_ports(int32_t n_count) {
    Interface &intf = Interface::get_instance();
    // Held over both the search and the additions, since p_slot points into data shared with the
    // service's threads.
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    interface_info_t *p_slot = intf.find_slot(100);
    // A missing slot ends the loop before its first pass, and no port is added.
    for (int32_t n_i = 0; n_i < n_count && p_slot != nullptr; ++n_i) {
        ir_info_t st_port;
        // Slot 100 and connector 10 make port id 100 * 256 + 10 = 25610, the first id repeats_set
        // uses.
        st_port.n_connector_id = static_cast<uint32_t>(10 + n_i);
        st_port.p_json = mio_json_parse(("{\"connector\":" + std::to_string(10 + n_i) + "}").c_str());
        p_slot->ir_info.push_back(st_port);
    }
}

// Sends one request for n_count ports from 25610 up. The learn benchmark starts repeats with mode
// 1 and ends them with mode 2, and must pass the same count both times. A count of 0 sends an
// empty list.
void repeats_set(int32_t n_count, int32_t n_mode) {
    std::string str_body = "[";
    for (int32_t n_i = 0; n_i < n_count; ++n_i)
        str_body += (n_i ? "," : "") + std::string(R"({"irId":)") + std::to_string(25610 + n_i) +
                    R"(,"irFileId":"R","mode":)" + std::to_string(n_mode) + "}";
    str_body += "]";
    std::string str_answer;
    Interface::put_ir_ctrl_id(str_body, &str_answer);
}

void bench_learn_timeout(const std::string &str_record) {
    constexpr int32_t ROUNDS = 7;
    std::string str_answer;
    // The record "R" and the 20 ports have to exist before repeats_set names them.
    Interface::post_ir_file_add(R"([{"irFileIdInfo":{"auxInfo":{"keyNum":"R"},"data":"AQIDBA=="}}])", &str_answer);
    add_ports(20);
    double f_start = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(LEARN_TIMEOUT_MS));
    double f_plain = now_ms() - f_start;
    std::printf("learn time-out of %d ms (plain thread %.1f ms)\n", LEARN_TIMEOUT_MS, f_plain);
    // A reference, not a copy: the loop below must see the state change made during the learn.
    ir_learn_info_t &st_learn = Interface::get_instance().ir_learn_info;
    const std::string str_learn = R"({"irId":25600,"enable":1,"timeout":)" + std::to_string(LEARN_TIMEOUT_MS) +
                                  R"(,"irInfo":{"keyNum":"0"}})";
    for (int32_t n_repeats : {0, 5, 10, 20}) {
        repeats_set(n_repeats, 1);
        // Lets the repeats get going before frames are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        size_t n_frames = sim_requests_of(str_record, SOCKET_IR_SEND).size();
        double f_phase = now_ms();
        std::vector<double> arr_late;
        for (int32_t n_i = 0; n_i < ROUNDS; ++n_i) {
            str_answer.clear();
            // From the second round on, e_state still holds the time-out of the round before. The
            // wait below relies on this call having changed it by the time it returns; otherwise
            // it would end at once.
            Interface::post_ir_learn(str_learn, &str_answer);
            f_start = now_ms();
            // Checks about every 0.2 ms, which bounds the error added to the figure, and gives up
            // after 5 s.
            while (st_learn.e_state.load() != CH_TIMEOUT_STATE && now_ms() - f_start < 5000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            arr_late.push_back(now_ms() - f_start);
        }
        repeats_set(n_repeats, 2);
        // Frames sent since the phase began, per second: 140 frames in 700 ms give 200. The
        // repeats are stopped first, so few frames can slip in while the record is read.
        double f_frames = (sim_requests_of(str_record, SOCKET_IR_SEND).size() - n_frames) * 1e3 / (now_ms() - f_phase);
        double f_late = median(arr_late);
        std::printf("  %2d repeats running (%.0f frames/s): time-out after %.1f ms (asked %d, plain thread %.1f, "
                    "ratio %.2f)\n",
                    n_repeats, f_frames, f_late, LEARN_TIMEOUT_MS, f_plain, f_late / f_plain);
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string str_root = use_fresh_board_root();
    std::string str_control = str_root + "/tmp/sim.ctl";
    std::string str_record = str_root + "/tmp/sim.jsonl";
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/interface");
    std::string str_rules = str_root + "/bench_log.conf";
    write_file(str_rules, "sdk_log_rules 100 file:/userdata/log/bench.log\n");
    sdk_log_init(str_rules.c_str());
    // Needs no simulator or link, only a frame in memory, so it runs before they add any load.
    bench_classify();

    // Accepts and drops the pushes; no figure here depends on them.
    web_set_push_sink([](const char *, uint32_t, uint32_t) { return true; });
    pid_t n_sim = sim_start(str_root, "", str_control, str_record);
    if (n_sim <= 0) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    sdk_set_report_table(g_report_func_table);
    if (sdk_transfer_init() != 0 || Control_Module::get_instance().init() != 0) {
        std::fprintf(stderr, "link did not start\n");
        return 1;
    }
    Threadpool::get_instance().start(POOL_WORKERS);
    Device::get_instance().device_init();
    Interface::get_instance().interface_init();
    Device &dev = Device::get_instance();
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(false);

    // Leaves its 999 records in place, so the learn benchmark runs with a full list behind it.
    bench_create(str_root);
    bench_learn_timeout(str_record);

    child_stop(&n_sim);
    std::filesystem::remove_all(str_root);
    return 0;
}
