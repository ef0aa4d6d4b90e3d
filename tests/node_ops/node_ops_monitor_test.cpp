// Node monitor and the temperature and fan readings: the board programs'
// outputs (stand-ins under the board root and in PATH) against the figures
// pushed every second, and the SDK answers of the two readings.
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "device.h"
#include "node_fixture.h"
#include "test_board.h"
#include "thread_pool.h"

namespace {

// Writes an executable stand-in printing the text under a name of its own
// beside str_path; the name, for stand_in_put.
//
// While the monitor runs, stand-ins change by rename alone. A file this
// process has open for writing when the monitor spawns a probe stays open
// in the child until its exec; a child that execs the stand-in after it
// was renamed into place then holds it open for writing itself, and the
// exec fails with "text file busy" (close-on-exec acts only after that
// check). So every stand-in is written before the monitor starts.
std::string stand_in_file(const std::string &str_path, const std::string &str_output) {
    static int s_n_files = 0;
    std::string str_file = str_path + ".v" + std::to_string(s_n_files++);
    std::string str_script = "#!/bin/sh\ncat <<'OUT'\n" + str_output + "\nOUT\n";
    write_file(str_file, str_script);
    ::chmod(str_file.c_str(), 0755);
    EXPECT_EQ(read_file(str_file), str_script) << "stand-in not written";
    return str_file;
}

// Puts a stand-in written by stand_in_file in place (atomically, so the
// monitor never runs a half-written file); an empty name removes it.
void stand_in_put(const std::string &str_file, const std::string &str_path) {
    if (str_file.empty())
        std::remove(str_path.c_str());
    else
        std::rename(str_file.c_str(), str_path.c_str());
}

std::string free_output(int32_t n_used) {
    return "               total        used        free\nMem:            3899        " +
           std::to_string(n_used) + "         100\nSwap:              0           0           0";
}

std::string df_output(const std::string &str_use) {
    return "Filesystem     1M-blocks  Used Available Use% Mounted on\n/dev/root  900 800 100 89% /\n"
           "/dev/mmcblk0p9      7000  2590      4410 " + str_use + " /userdata";
}

std::string monitor_data(int32_t n_cpu, int32_t n_ddr_rate, int32_t n_ddr_used, int32_t n_ddr_max, int32_t n_mmc,
                         int32_t n_mmc_used, int32_t n_mmc_max, int32_t n_minutes) {
    auto para = [](int32_t n_type, int32_t n_value) {
        return R"({"paraType":)" + std::to_string(n_type) + R"(,"para":)" + std::to_string(n_value) + "}";
    };
    return R"([{"monitorInfo":[{"infoType":0,"info":[)" + para(0, n_cpu) + R"(]},{"infoType":1,"info":[)" +
           para(0, n_ddr_rate) + "," + para(1, n_ddr_used) + "," + para(2, n_ddr_max) +
           R"(]},{"infoType":2,"info":[)" + para(0, n_mmc) + "," + para(1, n_mmc_used) + "," +
           para(2, n_mmc_max) + R"(]},{"infoType":3,"info":[)" + para(0, n_minutes) + R"(]}],"nodeId":0}])";
}

}  // namespace

TEST_F(NodeTest, MonitorProbesAndPushesPerSecond) {
    std::string str_bin = root_path("/bin");
    std::filesystem::create_directories(str_bin);
    const char *p_path = std::getenv("PATH");
    ::setenv("PATH", (str_bin + ":" + (p_path ? p_path : "/usr/bin:/bin")).c_str(), 1);
    std::string str_cpu = root_path("/usr/process/etc/cpuinfo.sh");
    std::string str_free = str_bin + "/free";
    std::string str_df = str_bin + "/df";
    stand_in_put(stand_in_file(str_cpu, "cpu 7 busy\nnext 9"), str_cpu);
    stand_in_put(stand_in_file(str_free, free_output(1949)), str_free);
    stand_in_put(stand_in_file(str_df, df_output("37%")), str_df);

    struct {
        const char *p_what;
        std::string str_cpu;
        bool b_cpu_present;
        int32_t n_used;
        std::string str_use;
        std::string str_data;
    } arr_cases[] = {
        {"every probe reads", "cpu 7 busy\nnext 9", true, 1949, "37%", monitor_data(7, 49, 1949, 3899, 37, 54, 100, 0)},
        {"memory full, CPU script prints nothing", "", true, 3899, "37%", monitor_data(0, 100, 3899, 3899, 37, 54, 100, 0)},
        {"more than the memory size, CPU script missing, no number", "x", false, 5000, "abc%",
         monitor_data(0, 128, 5000, 3899, 0, 54, 100, 0)},
        {"CPU script back", "load 55", true, 0, "-4%", monitor_data(55, 0, 0, 3899, -4, 54, 100, 0)},
    };
    // each case's stand-ins for the CPU script, free and df ("": none)
    std::vector<std::array<std::string, 3>> arr_files;
    for (const auto &st_case : arr_cases) {
        arr_files.push_back({st_case.b_cpu_present ? stand_in_file(str_cpu, st_case.str_cpu) : std::string(),
                             stand_in_file(str_free, free_output(st_case.n_used)),
                             stand_in_file(str_df, df_output(st_case.str_use))});
    }
    start_node();

    // the figures of the node's start-up, before the task runs
    EXPECT_EQ(node_route(Device::get_monitor_info, ""),
              R"({"data":)" + monitor_data(3, 0, 0, 0, 60, 54, 100, 5) + R"(,"code":0,"message":""})");
    node_pushes_clear();
    Threadpool::get_instance().submit(Device::device_monitor);

    for (size_t n_case = 0; n_case < arr_files.size(); ++n_case) {
        const auto &st_case = arr_cases[n_case];
        stand_in_put(arr_files[n_case][0], str_cpu);
        stand_in_put(arr_files[n_case][1], str_free);
        stand_in_put(arr_files[n_case][2], str_df);
        EXPECT_TRUE(wait_until(
            [&] {
                std::vector<std::string> arr = node_pushes_of(0x050412);
                return !arr.empty() && arr.back() == st_case.str_data;
            },
            std::chrono::seconds(30)))
            << st_case.p_what << "\n" << (node_pushes_of(0x050412).empty() ? "" : node_pushes_of(0x050412).back());
    }
    // a probe that stops starting is logged once, and again when it is back
    EXPECT_EQ(log_count("probe /usr/process/etc/cpuinfo.sh cannot start"), 1);
    EXPECT_EQ(log_count("probe /usr/process/etc/cpuinfo.sh starts again"), 1);

    // one push of each view per second
    node_pushes_clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    size_t n_info = node_pushes_of(0x050412).size();
    std::vector<std::string> arr_status = node_pushes_of(0x050107);
    EXPECT_GE(n_info, 2u);
    EXPECT_LE(n_info, 5u);
    ASSERT_FALSE(arr_status.empty());
    EXPECT_LE(arr_status.size() > n_info ? arr_status.size() - n_info : n_info - arr_status.size(), 1u);
    EXPECT_EQ(arr_status.back(), R"({"monitorStatus":{"powers":[{"index":0,"iSignal":1,"status":0,"voltage":0}],)"
                                 R"("fans":[{"index":0,"speed":2400}],"temperatures":[{"index":0,"value":41}]},)"
                                 R"("nodeId":0})");
    EXPECT_EQ(node_route(Device::get_monitor_state_info, ""),
              R"({"data":{"nodeId":0,"stateInfo":{"slot":[{"slotId":100,"status":[)"
              R"({"type":0,"index":0,"status":1,"value":0},{"type":4,"index":0,"status":1,"value":1},)"
              R"({"type":2,"index":0,"status":1,"value":2400},{"type":1,"index":0,"status":1,"value":41}]}]}},)"
              R"("code":0,"message":""})");
    EXPECT_EQ(node_route(Device::get_monitor_status, ""),
              R"({"data":)" + arr_status.back() + R"(,"code":0,"message":""})");

    // a start in the future: the running time restarts now
    Device::get_instance().deivce_monitor_info.n_start_time = time(nullptr) + 600;
    EXPECT_NE(node_route(Device::get_monitor_info, "").find(R"({"infoType":3,"info":[{"paraType":0,"para":0}]})"),
              std::string::npos);
    EXPECT_LE(Device::get_instance().deivce_monitor_info.n_start_time, time(nullptr));
}

TEST_F(NodeTest, TemperatureAndFanAnswers) {
    start_node();
    Device &dev = Device::get_instance();
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 26u);
    EXPECT_EQ(dev.st_device_info.st_fan_info.n_speed, 5500u);
    EXPECT_EQ(dev.get_device_temperatures(), 0);
    EXPECT_EQ(dev.get_device_fan_speed(), 0);
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 41u);
    EXPECT_EQ(dev.st_device_info.st_fan_info.n_speed, 2400u);
    std::vector<node_request_stru_t> arr_temp = requests_of(0x30018);
    ASSERT_EQ(arr_temp.size(), 1u);
    EXPECT_EQ(arr_temp[0].str_msg, R"({"slot":100})");

    ApiCardGetTemperaturePb st_two;
    st_two.add_arr()->set_temperature(50);
    st_two.add_arr()->set_temperature(51);
    std::string str_two = st_two.SerializeAsString();
    ApiDeviceGetFancardInfoPb st_fan;
    DeviceFancardInfoPb *p_fan = st_fan.add_arr();
    p_fan->set_fan_speed(3100);
    p_fan->set_temperature(99);
    p_fan->set_fan_duty(40);
    p_fan->set_ver("v");
    ASSERT_EQ(control("rule 0x30018 data=" + node_hex(str_two)), "ok");
    ASSERT_EQ(control("rule 0x30016 data=" + node_hex(st_fan.SerializeAsString())), "ok");
    EXPECT_EQ(dev.get_device_temperatures(), static_cast<int32_t>(str_two.size()));
    EXPECT_EQ(dev.get_device_fan_speed(), 0);
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 41u);
    EXPECT_EQ(dev.st_device_info.st_fan_info.n_speed, 3100u);
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 41u);  // the fan's temperature is not read

    ASSERT_EQ(control("rule 0x30018 err=-7"), "ok");
    ASSERT_EQ(control("rule 0x30016 data="), "ok");
    EXPECT_EQ(dev.get_device_temperatures(), -7);
    EXPECT_EQ(dev.get_device_fan_speed(), 0);
    EXPECT_EQ(dev.st_device_info.st_temp_info.n_value, 41u);
    EXPECT_EQ(dev.st_device_info.st_fan_info.n_speed, 3100u);
    EXPECT_EQ(log_count("get temp arr"), 2);
    EXPECT_EQ(log_count("get fan arr"), 1);
}
