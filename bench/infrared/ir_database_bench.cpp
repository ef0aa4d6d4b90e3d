// ir_database_bench [rounds]
//
// One air-conditioner command from request text to the SDK frame (parse,
// lookups, decoder open-build-close, the IR send and the order file write),
// beside the decoder's frame building alone on the same remote and a bare
// device-SDK round trip (SOCKET_IR_SEND of the same frame). Prints figures;
// asserts nothing.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board_paths.h"
#include "control_manager.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "http.h"
#include "ir_database.h"
#include "ir_decode.h"
#include "ir_decoder_fixture.h"
#include "node_common.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"
#include "unix_event.h"

namespace {

// The monotonic clock doesn't jump when the wall time is set, so differences between two readings
// stay valid.
double now_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e6 + st_ts.tv_nsec / 1e3;
}

// Declines each push by returning false, so the bench needs no web client behind the sink.
bool push_sink(const char *, uint32_t, uint32_t) { return false; }

// Picks figures by position in the sorted samples: of 300, the median is element 150 and p90
// element 270. It needs at least one sample, as an empty vector has no element 0.
void print_figure(const char *p_name, std::vector<double> arr_us) {
    std::sort(arr_us.begin(), arr_us.end());
    std::printf("  %-44s median %8.1f us   p90 %8.1f us\n", p_name, arr_us[arr_us.size() / 2],
                arr_us[arr_us.size() * 9 / 10]);
}

}  // namespace

// Builds a throwaway board directory, starts the simulator, then the link to it, the thread pool
// and the device, and only then measures. Each round takes one sample of all three cases, so a
// drift in machine load touches them alike.
int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int n_rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    std::string str_root = use_fresh_board_root();
    std::string str_control = str_root + "/tmp/sim.ctl";
    std::string str_record = str_root + "/tmp/sim.jsonl";
    std::string str_rules = str_root + "/bench_log.conf";
    // The rules file has to exist before sdk_log_init is given its path.
    write_file(str_rules, "sdk_log_rules 40 file:/userdata/log/bench.log\n");
    sdk_log_init(str_rules.c_str());
    std::string str_remote = str_root + BP_IRDB_BINARIES_DIR + "irda_ac_one.bin";
    // write_file below needs the parent directories in place, both for the remote's binary and for
    // the device list.
    std::filesystem::create_directories(std::filesystem::path(str_remote).parent_path());
    std::filesystem::create_directories(str_root + BP_CONF_DIR "device");
    ir_fixture::bytes_t arr_ac = ir_fixture::build_ac_binary(ir_fixture::sample_ac_tags());
    write_file(str_remote, std::string(arr_ac.begin(), arr_ac.end()));
    // Registers the device "hall" that the request names, tied to the remote by "ac_one", the
    // middle part of irda_ac_one.bin. It is written before device_init runs. Its stored
    // temperature is 26, while the request asks for 24.
    write_file(str_root + BP_CONF_DIR "device/ir_ac_device_list.json",
               R"([{"n_category_id":1,"n_brand_id":3,"str_ir_file_name":"ac_one","n_ir_hex_encode":1,)"
               R"("str_device_id":"hall","n_order_id":0,"n_power_state":1,"n_ac_mode":0,"n_temp":26,)"
               R"("n_wind_speed":0,"n_swing_mode":1,"n_wind_direction":0,"n_ac_wind_dir":0}])");
    web_set_push_sink(push_sink);
    pid_t n_sim = sim_start(str_root, "", str_control, str_record);
    if (n_sim <= 0) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    // The report table is set before the link starts, so a report that comes in early already has
    // its handlers.
    sdk_set_report_table(g_report_func_table);
    if (sdk_transfer_init() != 0 || Control_Module::get_instance().init() != 0) {
        std::fprintf(stderr, "link did not start\n");
        return 1;
    }
    Threadpool::get_instance().start(8);
    Device &dev = Device::get_instance();
    dev.device_init();
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(false);

    const std::string str_request =
        R"([{"ir_ac_device_id":"hall","ir_order_device_id":"u1","ac_mode":0,"ac_power":1,"ac_temperature":24,)"
        R"("ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515}])";
    std::vector<double> arr_full, arr_build, arr_bare;
    std::string str_frame;
    for (int i = 0; i < n_rounds; i++) {
        std::string str_answer;
        double f_t0 = now_us();
        // The timed stretch covers the whole call, from request text to filled answer; the answer
        // string is created before the clock starts.
        Device::ir_ac_device_data_send(str_request, &str_answer);
        arr_full.push_back(now_us() - f_t0);

        t_remote_ac_status st_status = {};
        // Temperatures count up from 16 degrees in this enum, so 8 means 24, the value in the
        // request.
        st_status.ac_temp = static_cast<t_ac_temperature>(8);
        st_status.ac_wind_dir = AC_SWING_OFF;
        st_status.ac_wind_speed = AC_WS_MEDIUM;
        uint16_t arr_timing[IR_USER_DATA_MAX] = {};
        uint8_t n_dir = 1;
        f_t0 = now_us();
        // Opening and closing the remote sit inside the timed stretch because the full send also
        // opens and closes the decoder for each command.
        ir_file_open(1, 1, str_remote.c_str());
        uint16_t n_count = ir_decode_ac(11, arr_timing, &st_status, 0, &n_dir);
        ir_close();
        arr_build.push_back(now_us() - f_t0);

        // The message is filled before the clock restarts, so the bare figure holds the request
        // and its answer but not the copying of the frame.
        ApiIrDataPb st_send;
        st_send.mutable_interface()->set_slot(2);
        st_send.mutable_interface()->set_connector(3);
        // n_count counts 16-bit timings while the string takes bytes, hence the doubling: 100
        // timings become 200 bytes.
        st_send.set_data(std::string(reinterpret_cast<const char *>(arr_timing), n_count * 2));
        std::string str_sdk_answer;
        f_t0 = now_us();
        sdk_request(st_send, SOCKET_IR_SEND, &str_sdk_answer);
        arr_bare.push_back(now_us() - f_t0);
    }
    std::printf("air-conditioner command, %d rounds\n", n_rounds);
    print_figure("full send (request text to SDK answer)", arr_full);
    print_figure("decoder open, frame build, close alone", arr_build);
    print_figure("bare SOCKET_IR_SEND round trip", arr_bare);
    std::printf("  full send / (frame build + bare round trip): %.2f\n",
                arr_full[arr_full.size() / 2] / (arr_build[arr_build.size() / 2] + arr_bare[arr_bare.size() / 2]));
    std::fflush(stdout);
    // Ends the process without running static destructors or exit handlers while pool and link
    // threads may still be working. _Exit need not flush stdio, which is why the fflush comes
    // first.
    std::_Exit(0);
}
