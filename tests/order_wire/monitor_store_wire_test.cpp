// The monitor command list over the wire when its store cannot be written:
// the answer carries the writer's negative code, never 0.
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
        if (!st_case.b_folder)
            EXPECT_EQ(http("POST", "topological_monitor", str_list), R"({"data":[],"code":-3,"message":"ok"})");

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
