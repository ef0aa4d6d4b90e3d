// Write routes that take an array of items, over the wire: more than 1,024
// items (the object cache: more than its own 20,000) are refused as a whole
// with -3 before anything of the request runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_public.pb.h"
#include "node_common.h"
#include "service_wire.h"
#include "test_board.h"
#include "trigger.h"

namespace {

const char *const TOO_MANY = R"({"data":[],"code":-3,"message":"too many items"})";

std::string items(int32_t n_items, const std::string &str_item) {
    std::string str = "[";
    for (int32_t n_i = 0; n_i < n_items; ++n_i)
        str += (n_i == 0 ? "" : ",") + str_item;
    return str + "]";
}

class BoundsWire : public ServiceWire {
  protected:
    void store(const char *p_rel, const std::string &str_json) {
        std::filesystem::create_directories(std::filesystem::path(str_root + p_rel).parent_path());
        write_file(str_root + p_rel, str_json);
    }
};

}  // namespace

// A timeline control of 1,025 starts runs nothing; one start then runs the
// timeline once (one serial send at the simulator, one end push).
TEST_F(BoundsWire, TimelineControlOfMoreThan1024ItemsRunsNothing) {
    store("/userdata/iot/conf/event/event_list.json",
          R"([{"eventId":1,"eventPara":{"type":0,"portId":257,"portMode":0,"dataType":1,"eventData":"AQ=="}}])");
    store("/userdata/iot/conf/trigger/timeline_list.json",
          R"([{"timelineId":1,"vid":-1,"cost":1,"timePoint":[{"time":0,"timeSeq":0,"eventList":[)"
          R"({"eventSeq":0,"eventId":1,"eventName":"one","eventDesc":"first"}]}]}])");
    start();
    const std::string str_start = R"({"timelineId":1,"type":1})";
    EXPECT_EQ(http("POST", "centralctrl/timeline_ctl", items(1025, str_start)), TOO_MANY);
    EXPECT_EQ(http("POST", "centralctrl/timeline_ctl", items(1, str_start)), R"({"data":{},"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_push(REPORT_TIMELINE_STATE, R"([{"nowTime":1,"state":0,"timelineId":1,"timelineState":1}])"));
    EXPECT_EQ(requests_of(SOCKET_UART_SEND).size(), 1u);
    EXPECT_EQ(ws_pushes(REPORT_TIMELINE_STATE).front(), R"([{"nowTime":0,"state":1,"timelineId":1,"timelineState":1}])");
}

// Every bounded route answers one item beyond its bound with the refusal;
// the stores the creating ones write are left as they were. At its bound the
// route runs.
TEST_F(BoundsWire, WriteRoutesRefuseMoreThan1024Items) {
    start();
    struct row_t {
        const char *p_method;
        const char *p_path;
        const char *p_member;  // the array is this member of an object, else the body
        int32_t n_max = 1024;
    } rows[] = {
        {"POST", "centralctrl/trigger-create", nullptr},     {"POST", "centralctrl/event-create", nullptr},
        {"PUT", "centralctrl/trigger-edit", nullptr},        {"PUT", "centralctrl/event-edit", nullptr},
        {"DELETE", "centralctrl/trigger-delete", nullptr},   {"DELETE", "centralctrl/event-delete", nullptr},
        {"POST", "centralctrl/timeline_create", nullptr},    {"POST", "centralctrl/timeline_ctl", nullptr},
        {"DELETE", "centralctrl/timeline_del", nullptr},     {"POST", "interface/irfile-create", nullptr},
        {"PUT", "interface/irfile-edit", nullptr},           {"DELETE", "interface/irfile-delete", nullptr},
        {"POST", "interface/matrix-create", nullptr},        {"PUT", "interface/matrix-edit", nullptr},
        {"DELETE", "interface/matrix-delete", nullptr},      {"POST", "interface/matrixplan-create", nullptr},
        {"PUT", "interface/matrixplan-edit", nullptr},       {"DELETE", "interface/matrixplan-delete", nullptr},
        {"POST", "interface/thumbtiming-check", nullptr},    {"POST", "interface/timing-check", nullptr},
        {"POST", "interface/thumbtiming-2-timing", nullptr}, {"PUT", "interface/preset-thumb-timing", nullptr},
        {"PUT", "interface/preset-timing", nullptr},         {"PUT", "interface/edid-state", nullptr},
        {"POST", "centralctrl/vi_cache", nullptr},           {"POST", "centralctrl/vi_cache_info", nullptr, 20000},
        {"POST", "centralctrl/add_topological", nullptr},    {"POST", "centralctrl/ctl_topological", nullptr},
        {"POST", "centralctrl/topological_monitor", "data"},  {"DELETE", "centralctrl/del_topological", nullptr},
        {"POST", "centralctrl/threshold_create", "data"},    {"POST", "centralctrl/threshold_switch", nullptr},
        {"POST", "centralctrl/trigger_list_create", "data"}, {"POST", "centralctrl/trigger_list_create_key", "data"},
        {"POST", "centralctrl/ir_ac_send", nullptr},         {"PUT", "system/restore-factory", "restoreFactory"},
    };
    auto body = [](const row_t &row, int32_t n_items) {
        std::string str_items = items(n_items, "{}");
        return row.p_member == nullptr ? str_items
                                       : std::string(R"({"key":"k",")") + row.p_member + "\":" + str_items + "}";
    };
    // The configuration's files as they are (a missing one reads empty).
    auto conf_files = [&] {
        std::vector<std::string> arr_texts;
        std::error_code ec;
        for (const auto &st_entry : std::filesystem::recursive_directory_iterator(root_path(BP_CONF_DIR), ec))
            arr_texts.push_back(st_entry.path().string() + "\n" + read_file(st_entry.path().string()));
        return arr_texts;
    };
    // The SNMP agent lays its configuration copy once it runs, after start-up.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(root_path(std::string(BP_SNMP_USER_DIR) + "snmp_config.conf")); },
                           std::chrono::seconds(30)));
    std::vector<std::string> arr_before = conf_files();
    for (const row_t &row : rows)
        EXPECT_EQ(http(row.p_method, row.p_path, body(row, row.n_max + 1)), TOO_MANY) << row.p_method << " " << row.p_path;
    EXPECT_EQ(conf_files(), arr_before);
    EXPECT_EQ(log_count("items, at most 1024"), static_cast<int32_t>(std::size(rows)) - 1);
    EXPECT_EQ(log_count("20001 items, at most 20000"), 1);
    for (const char *p_path : {"centralctrl/trigger-create", "centralctrl/timeline_ctl"})
        EXPECT_NE(http("POST", p_path, items(1024, "{}")), TOO_MANY) << p_path;
}

// The object cache takes a client's whole state in one request: 3,500
// objects are stored and downloaded, where 20,001 are refused with nothing
// kept of them.
TEST_F(BoundsWire, ObjectCacheTakesUpTo20000ItemsInOneRequest) {
    start();
    auto objects = [](int32_t n_items, const char *p_prefix) {
        std::string str = "[";
        for (int32_t n_i = 0; n_i < n_items; ++n_i)
            str += (n_i == 0 ? "" : ",") + std::string(R"({"id":")") + p_prefix + std::to_string(n_i) + R"("})";
        return str + "]";
    };
    EXPECT_EQ(http("POST", "centralctrl/vi_cache_info", objects(20001, "x")), TOO_MANY);
    ASSERT_EQ(http("POST", "centralctrl/vi_cache_info", objects(3500, "w")), R"({"data":[],"code":0,"message":"ok"})");
    const std::string str_file = root_path(BP_VI_CACHE_NEW_FILE);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(str_file); }, std::chrono::seconds(30)));
    std::string str_stored = read_file(str_file);
    EXPECT_NE(str_stored.find(R"("w0")"), std::string::npos);
    EXPECT_NE(str_stored.find(R"("w3499")"), std::string::npos);
    EXPECT_EQ(str_stored.find(R"("x0")"), std::string::npos) << "nothing of a refused request is kept";
}
