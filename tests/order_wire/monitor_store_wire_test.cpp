// The monitor command list over the wire: a list of more than 1,024 items
// is refused at once, sent or stored; a list of 1,024 writes no record per
// item at INFO or above; a store that cannot be written answers the
// writer's negative code, never 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "wire_fixture.h"

namespace {

const char *const DEVICE_DIR = "/userdata/iot/conf/device";
const char *const MONITOR_FILE = "/userdata/iot/conf/device/monitor_order_list.json";

class MonitorStoreWire : public DriverWireFixture {};

// Each case makes one path unwritable: a folder where the route writes a
// file, or a plain file where its folder is.
struct store_case_stru_t {
    const char *p_what;
    const char *p_path;  // below the board root
    bool b_folder;       // put a folder there (else a plain file)
};

constexpr uint32_t DATA_PUSH = 0xF0606;
const char *const TOO_MANY = R"({"data":[],"code":-3,"message":"too many items"})";
const char *const DONE = R"({"data":[],"code":0,"message":"ok"})";
// Generous factor over the linear ratio of a big refusal to a small one.
constexpr double LINEAR_FACTOR = 4.0;
// Timer and process noise, whatever the sizes.
constexpr double FLOOR_S = 1.0;
// The service's bound of a request body.
constexpr size_t BODY_BOUND = 4u * 1024u * 1024u;

// A monitor command list of n items for the device "a", item i polling
// command i (no parameters: the test driver reads none), the body of the
// route and of the file.
std::string monitor_list(const std::string &str_md5, int32_t n_items) {
    std::string str = R"({"md5":")" + str_md5 + R"(","data":[)";
    for (int32_t n_i = 0; n_i < n_items; ++n_i)
        str += std::string(n_i > 0 ? "," : "") + R"({"deviceId":"a","cmdInfo":{"cmdType":0,"cmdId":)" +
               std::to_string(n_i) + "}}";
    return str + "]}";
}

// The record of an item handed over (written at DEBUG, which the test trees keep).
std::string item_record(int32_t n_cmd_id) { return "device_id:a cmd_type:0 cmd_id:" + std::to_string(n_cmd_id); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int32_t answer_code(const std::string &str_answer) {
    mio_json *p_answer = mio_json_parse(str_answer.c_str());
    const mio_json *p_code = mio_json_getobjectitem(p_answer, "code");
    int32_t n_code = p_code != nullptr ? p_code->valueint : 1;
    mio_json_delete(p_answer);
    return n_code;
}

}  // namespace

TEST_F(MonitorStoreWire, AListThatCannotBeStoredAnswersTheWritersCode) {
    const store_case_stru_t arr_cases[] = {
        {"the device folder", DEVICE_DIR, false},
        {"the monitor command file", MONITOR_FILE, true},
        {"the bound-device file", "/userdata/iot/conf/device/order_device_list.json", true},
    };
    start();
    const std::string str_ok = R"({"data":[],"code":0,"message":"ok"})";
    ASSERT_EQ(http("POST", "topological_monitor", R"({"md5":"m0","data":[]})"), str_ok);
    int32_t n_label = 1;
    for (const store_case_stru_t &st_case : arr_cases) {
        const std::string str_path = str_root + st_case.p_path;
        const std::string str_away = str_root + "/tmp/away";
        std::filesystem::remove_all(str_away);
        if (std::filesystem::exists(str_path))
            std::filesystem::rename(str_path, str_away);
        if (st_case.b_folder)
            std::filesystem::create_directories(str_path + "/held");
        else
            write_file(str_path, "not a folder");

        // A new label (applied) and the same label again (not applied): both written, both refused.
        const std::string str_list = R"({"md5":"m)" + std::to_string(n_label++) + R"(","data":[]})";
        for (int n_try = 0; n_try < 2; ++n_try) {
            std::string str_answer = http("POST", "topological_monitor", str_list);
            EXPECT_LT(answer_code(str_answer), 0) << st_case.p_what << " try " << n_try << ": " << str_answer;
            EXPECT_EQ(str_answer.find(R"({"data":[],"code":-)"), 0u) << str_answer;
        }
        if (!st_case.b_folder) {
            EXPECT_EQ(http("POST", "topological_monitor", str_list), R"({"data":[],"code":-3,"message":"ok"})");
        }

        std::filesystem::remove_all(str_path);
        if (std::filesystem::exists(str_away))
            std::filesystem::rename(str_away, str_path);
        // Writable again: the same list is stored and answered as done.
        ASSERT_EQ(http("POST", "topological_monitor", str_list), str_ok) << st_case.p_what;
        EXPECT_NE(read_file(str_root + MONITOR_FILE).find(R"("m)" + std::to_string(n_label - 1) + "\""),
                  std::string::npos)
            << st_case.p_what;
    }
}

// A monitored device answers its polls (nothing is written at rest); then
// lists of one and of 1,024 items are applied and stored, writing the same
// records at INFO or above; lists of 1,025 and of 60,000 items (3.3 MB) are
// refused as a whole, nothing applied or stored, the big one within the
// ratio to the small refusal measured here, and a GET of the monitored data
// sent while it runs within the same bound.
TEST_F(MonitorStoreWire, AListOverTheBoundIsRefusedAtOnceAndNoRecordRepeatsPerItem) {
    frame_dumps_apart();
    start("module net=any");
    ASSERT_EQ(http("POST", "add_topological",
                   R"([{"devModelid":15793921,"deviceId":"a","transferInfo":{"type":3,"usr":"","password":"",)"
                   R"("cascadeId":"1","ip":"10.0.4.1","port":4001}}])"),
              R"({"data":[{"deviceId":"a","devModelid":15793921}],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_pushes(DATA_PUSH, 1, std::chrono::seconds(30))) << log_text();
    // The records of the binding's first passes are written: the node is at rest.
    ASSERT_TRUE(wait_quiet([&] { return log_loud_records(log_text()).size(); }, std::chrono::seconds(1),
                           std::chrono::seconds(30)));

    std::vector<size_t> arr_loud;
    for (int32_t n_items : {1, 1024}) {
        size_t n_from = log_text().size();
        ASSERT_EQ(http("POST", "topological_monitor", monitor_list("m" + std::to_string(n_items), n_items)), DONE);
        std::vector<std::string> arr_records = log_loud_records(log_text().substr(n_from));
        std::printf("[records] monitor command list of %d items: %zu records at INFO or above\n", n_items,
                    arr_records.size());
        size_t n_shown = 0;
        for (const std::string &str_line : arr_records)
            if (str_line.find("cmd_id:") != std::string::npos && n_shown++ < 5)
                ADD_FAILURE() << "written per item: " << str_line;
        arr_loud.push_back(arr_records.size());
    }
    EXPECT_LE(arr_loud[1], arr_loud[0]) << "records of 1,024 items beside those of one";
    EXPECT_EQ(log_count(item_record(1023)), 1);  // the last item was handed over
    EXPECT_NE(read_file(str_root + MONITOR_FILE).find(R"("m1024")"), std::string::npos);

    std::vector<double> arr_small;
    for (int32_t n_round = 0; n_round < 3; ++n_round) {
        std::chrono::steady_clock::time_point t_start = std::chrono::steady_clock::now();
        EXPECT_EQ(http("POST", "topological_monitor", monitor_list("r" + std::to_string(n_round), 1025)), TOO_MANY);
        arr_small.push_back(seconds_since(t_start));
    }
    std::sort(arr_small.begin(), arr_small.end());
    const int32_t n_big = 60000;
    const std::string str_big = monitor_list("big", n_big);
    ASSERT_LT(str_big.size(), BODY_BOUND);
    double f_limit = LINEAR_FACTOR * (n_big / 1025.0) * arr_small[1] + FLOOR_S;
    std::atomic<bool> b_done{false};
    std::string str_answer;
    double f_big = 0;
    std::thread th_big([&] {
        std::chrono::steady_clock::time_point t_start = std::chrono::steady_clock::now();
        str_answer = ServiceWire::http("POST", "centralctrl/topological_monitor", str_big, 120);
        f_big = seconds_since(t_start);
        b_done = true;
    });
    double f_get = 0;
    int32_t n_gets = 0;
    std::string str_get;
    while (!b_done) {
        std::chrono::steady_clock::time_point t_start = std::chrono::steady_clock::now();
        str_get = http("GET", "get_topological");
        f_get = std::max(f_get, seconds_since(t_start));
        ++n_gets;
    }
    th_big.join();
    std::printf("topological_monitor: 1,025 items refused in %.3f s, %d items (%zu bytes) in %.3f s (limit %.3f s), "
                "slowest of %d GETs beside it %.3f s\n",
                arr_small[1], n_big, str_big.size(), f_big, f_limit, n_gets, f_get);
    EXPECT_EQ(str_answer, TOO_MANY);
    EXPECT_LE(f_big, f_limit);
    EXPECT_LE(f_get, f_limit) << "GET beside " << n_big << " items";
    EXPECT_NE(str_get.find(R"("code":0,"message":"ok"})"), std::string::npos) << str_get;
    // Nothing of the refused lists was applied or stored.
    EXPECT_EQ(log_count(item_record(1024)), 0);
    EXPECT_NE(read_file(str_root + MONITOR_FILE).find(R"("m1024")"), std::string::npos);
}

// The stored list is applied at every start: one of 1,024 items is, and its
// label then stands; one of more items is not applied at all (logged once),
// its file kept as it is, and with no label applied the next list sent is.
TEST_F(MonitorStoreWire, AStoredListOverTheBoundIsNotAppliedAtStartUp) {
    start_sim();
    std::filesystem::create_directories(str_root + DEVICE_DIR);
    write_file(str_root + MONITOR_FILE, monitor_list("s1024", 1024));
    start_service();
    EXPECT_EQ(log_count(item_record(1023)), 1);
    EXPECT_EQ(http("POST", "topological_monitor", monitor_list("s1024", 1024)), DONE);
    EXPECT_EQ(log_count(item_record(1023)), 1);  // the same label is not applied again

    child_stop(&n_service_pid);
    const std::string str_over = monitor_list("s1025", 1025);
    write_file(str_root + MONITOR_FILE, str_over);
    start_service();
    EXPECT_EQ(log_count(item_record(0)), 1);  // none of its items was handed over
    EXPECT_EQ(log_count(item_record(1024)), 0);
    EXPECT_EQ(log_loud_count(log_text(), "stored monitor command list of 1025 items"), 1) << log_text();
    EXPECT_EQ(read_file(str_root + MONITOR_FILE), str_over);
    EXPECT_EQ(http("POST", "topological_monitor", monitor_list("s1025", 1024)), DONE);
    EXPECT_EQ(log_count(item_record(1023)), 2);
}
