// Matches, air-conditioner sends and state queries from five threads at
// once: two through the HTTP server's route dispatch under its request lock,
// three calling the handlers directly as the cloud workers and the peer link
// do. Run under ThreadSanitizer by tests/interface/tsan.sh.
#include <atomic>
#include <filesystem>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "httpevent.h"
#include "ir_database.h"
#include "ir_test_util.h"
#include "mio_json.h"
#include "test_board.h"

namespace {

const int ROUNDS = 15;

const char *const AC_SEND =
    R"([{"ir_ac_device_id":"hall","ir_order_device_id":"u1","ac_mode":0,"ac_power":1,"ac_temperature":24,)"
    R"("ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515},)"
    R"({"ir_ac_device_id":"hall","ir_order_device_id":"u2","ac_mode":1,"ac_power":1,"ac_temperature":31,)"
    R"("ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515}])";

// An answer is one JSON object with a numeric "code".
bool well_formed(const std::string &str_answer) {
    cJSON *p_json = cJSON_Parse(str_answer.c_str());
    bool b_ok = p_json != nullptr && cJSON_IsNumber(cJSON_GetObjectItem(p_json, "code"));
    cJSON_Delete(p_json);
    return b_ok;
}

class IrRace : public IrTest {};

}  // namespace

TEST_F(IrRace, MatchesSendsAndQueriesFromFiveThreads) {
    write_tv_remote("tv_a", 0x04);
    write_tv_remote("tv_b", 0x05);
    write_ac_remote("ac_one");
    write_index({{2, 7, "tv_a", "1", 1}, {2, 7, "tv_b", "1", 2}, {1, 3, "ac_one", "1", 1}});
    std::filesystem::create_directories(root_path(BP_CONF_DIR "device"));
    write_file(root_path(BP_CONF_DIR "device/ir_ac_device_list.json"),
               R"([{"n_category_id":1,"n_brand_id":3,"str_ir_file_name":"ac_one","n_ir_hex_encode":1,)"
               R"("str_device_id":"hall","n_order_id":0,"n_power_state":1,"n_ac_mode":0,"n_temp":26,)"
               R"("n_wind_speed":0,"n_swing_mode":1,"n_wind_direction":0,"n_ac_wind_dir":0}])");
    start_node();

    std::atomic<int> n_bad{0};
    auto check = [&](const std::string &str_answer) {
        if (!well_formed(str_answer))
            n_bad++;
    };
    // the HTTP server's thread: one request at a time under its lock
    auto http = [&](const std::string &str_uri, const std::string &str_body) {
        std::string str_answer;
        std::lock_guard<std::mutex> guard(Device::get_instance().http_process_lock);
        if (str_uri.find("ir_ac_state") != std::string::npos)
            get_event(str_uri, str_body, &str_answer);
        else
            post_event(str_uri, str_body, &str_answer);
        return str_answer;
    };
    auto tv_match = [&](const std::string &str_series, bool b_http) {
        const std::string str_start =
            R"([{"start":1,"series_id":")" + str_series + R"(","category_id":2,"brand_id":7}])";
        const std::string str_send = R"([{"series_id":")" + str_series + R"(","ir_id":515,"key_id":3}])";
        const std::string str_answer = R"([{"series_id":")" + str_series + R"(","stable":0,"key_id":3}])";
        for (int i = 0; i < ROUNDS; i++) {
            if (b_http) {
                check(http("/olvan/v1/centralctrl/ir_intelligent_match_start", str_start));
                check(http("/olvan/v1/centralctrl/ir_intelligent_match_send", str_send));
                check(http("/olvan/v1/centralctrl/ir_result_match", str_answer));
            } else {
                check(call(Device::ir_intelligent_match, str_start));
                check(call(Device::ir_intelligent_data_send, str_send));
                check(call(Device::ir_result_data_match_process, str_answer));
            }
        }
    };
    std::vector<std::thread> arr_threads;
    arr_threads.emplace_back(tv_match, "http", true);
    arr_threads.emplace_back(tv_match, "cloud", false);
    arr_threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; i++)
            check(http("/olvan/v1/centralctrl/ir_ac_send", AC_SEND));
    });
    arr_threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; i++)
            check(call(Device::ir_ac_device_data_send, AC_SEND));
    });
    arr_threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS * 3; i++)
            check(call(Device::ir_ic_device_data_get, i % 2 == 0 ? "" : R"({"ir_order_device_id":"u1"})"));
    });
    for (std::thread &st_thread : arr_threads)
        st_thread.join();

    EXPECT_EQ(n_bad.load(), 0);
    std::lock_guard<std::mutex> guard(g_ir_database_lock);
    // the refused unit was never created
    ASSERT_EQ(g_ir_device_list.size(), 1u);
    EXPECT_EQ(g_ir_device_list[0].str_order_device_id, "u1");
    EXPECT_EQ(g_ir_device_list[0].n_order_id, 0u);
    EXPECT_NE(read_json(root_path(BP_CONF_DIR "device/ir_ac_device_order_list.json")).find(R"("u1")"),
              std::string::npos);
    // one frame per AC request (its second command is refused); the two
    // matches replace each other, so their sends vary
    EXPECT_GE(ir_sends().size(), static_cast<size_t>(ROUNDS * 2));
}
