// Firmware upgrade: the upload route's staging and request, scripted
// progress report sequences against the pushes, the progress route and
// device.json, the sub-card finish, and the completion across a restart.
#include <array>
#include <filesystem>
#include <thread>

#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "node_ops_util.h"

namespace {

constexpr uint32_t UPGRADE_PUSH = 0x050303;

struct part_stru_t {
    uint32_t n_status;
    uint32_t n_type;
    uint32_t n_id;
    uint32_t n_rate;
};

struct entry_stru_t {
    uint32_t n_slot;
    std::vector<part_stru_t> arr_parts;
};

std::string rate_report(uint32_t n_unpack_status, uint32_t n_unpack_rate, const std::vector<entry_stru_t> &arr) {
    ApiUpgradeGetRatePb st_report;
    st_report.mutable_unpackrate()->set_status(static_cast<UpgradeStatusEnum>(n_unpack_status));
    st_report.mutable_unpackrate()->set_rate(n_unpack_rate);
    for (const entry_stru_t &st_entry : arr) {
        UpgradeSubRatePb *p_entry = st_report.add_arr();
        p_entry->mutable_interface()->set_slot(st_entry.n_slot);
        for (const part_stru_t &st_part : st_entry.arr_parts) {
            UpgradePartRateParaPb *p_part = p_entry->add_arr();
            p_part->set_status(static_cast<UpgradeStatusEnum>(st_part.n_status));
            p_part->set_type(static_cast<UpgradeTypeEnum>(st_part.n_type));
            p_part->set_id(st_part.n_id);
            p_part->set_rate(st_part.n_rate);
        }
    }
    return st_report.SerializeAsString();
}

int32_t merge(const std::string &str_report) {
    std::string str_bytes = str_report;
    return Device::device_upgd_rate(reinterpret_cast<int8_t *>(&str_bytes[0]),
                                    static_cast<uint32_t>(str_bytes.size()));
}

// Form A: {"list":[node]} with the parts given as (slot, result, rate).
std::string rate_list(int32_t n_result, int32_t n_rate, const std::vector<std::array<int32_t, 3>> &arr_parts) {
    std::string str_parts;
    for (const auto &arr_part : arr_parts) {
        str_parts += std::string(str_parts.empty() ? "" : ",") + R"({"slotId":)" + std::to_string(arr_part[0]) +
                     R"(,"result":)" + std::to_string(arr_part[1]) + R"(,"rate":)" + std::to_string(arr_part[2]) + "}";
    }
    return R"({"list":[{"nodeId":0,"result":)" + std::to_string(n_result) + R"(,"rate":)" + std::to_string(n_rate) +
           R"(,"parts":[)" + str_parts + "]}]}";
}

std::string rate_answer(const std::string &str_list) {
    return R"({"data":)" + str_list + R"(,"code":0,"message":""})";
}

std::string last_push() {
    std::vector<std::string> arr = node_pushes_of(UPGRADE_PUSH);
    return arr.empty() ? std::string() : arr.back();
}

struct stored_flag_stru_t {
    int32_t n_flag = -1;
    std::string str_snapshot;
};

stored_flag_stru_t stored_flag(const std::string &str_root) {
    stored_flag_stru_t st_out;
    mio_json *p_json = mio_json_parse(read_file(str_root + "/userdata/iot/conf/device/device.json").c_str());
    st_out.n_flag = mio_json_getobjectitemint(p_json, "upgd_flag");
    const mio_json *p_rate = mio_json_getobjectitem(p_json, "reboot_rate");
    if (p_rate != nullptr) {
        char *p_text = mio_json_printunformatted(p_rate);
        st_out.str_snapshot = p_text;
        free(p_text);
    }
    mio_json_delete(p_json);
    return st_out;
}

}  // namespace

TEST_F(NodeTest, UploadStagesAndAsks) {
    start_node();
    std::string str_config = root_path("/userdata/iot/file/config");
    std::string str_package = root_path("/userdata/iot/file/file");
    struct {
        const char *p_what;
        std::string str_config;  // "" no file
        int32_t n_code;
        bool b_asks;
    } arr_cases[] = {
        {"no description", "", -3, false},
        {"description is no JSON", "[{", -3, false},
        {"description without element", "[]", -5, false},
        {"package on the node missing", R"([{"type":0,"url":"/userdata/usb/none.bin"}])", -18, false},
        {"package on the node without url", R"([{"type":0}])", -18, false},
        {"package on the node", R"([{"type":0,"url":"/userdata/usb/fw.bin"}])", 0, true},
        {"uploaded package, not looked at", R"([{"type":3}])", 0, true},
    };
    put_file(root_path("/userdata/usb/fw.bin"), "firmware image");
    size_t n_asked = 0;
    for (const auto &st_case : arr_cases) {
        std::filesystem::remove(str_config);
        if (!st_case.str_config.empty())
            write_file(str_config, st_case.str_config);
        EXPECT_EQ(node_route(Device::upgrade, "ignored"),
                  R"({"code":)" + std::to_string(st_case.n_code) + R"(,"message":""})")
            << st_case.p_what;
        n_asked += st_case.b_asks ? 1 : 0;
        EXPECT_EQ(requests_of(SOCKET_DEVICE_SET_UPGD).size(), n_asked) << st_case.p_what;
    }
    EXPECT_EQ(read_file(str_package), "firmware image");
    EXPECT_EQ(requests_of(SOCKET_DEVICE_SET_UPGD).back().str_msg,
              R"({"upgd_file_path":"/userdata/iot/file/file","upgd_conf_path":"/userdata/iot/file/config"})");
    ASSERT_EQ(control("rule 0x3000b err=-4"), "ok");
    EXPECT_EQ(node_route(Device::upgrade, ""), R"({"code":-4,"message":""})");
}

// A main-card and sub-card upgrade reported step by step.
TEST_F(NodeTest, ReportSequenceAgainstPushesRouteAndFile) {
    start_node();
    put_file(root_path("/userdata/iot/file/config"), R"([{"type":1}])");
    ASSERT_EQ(node_route(Device::upgrade, ""), R"({"code":0,"message":""})");

    struct {
        const char *p_what;
        std::string str_report;
        std::string str_push;
        int32_t n_flag;
    } arr_steps[] = {
        {"only unpacking reported", rate_report(1, 100, {}), rate_list(1, 10, {}), 0},
        {"both cards run", rate_report(2, 100, {{100, {{1, 0, 1, 50}, {1, 1, 2, 30}}}, {1, {{1, 2, 5, 40}}}}),
         rate_list(1, 55, {{100, 1, 40}, {1, 1, 40}}), 0},
        {"main card finished: the reboot waits",
         rate_report(2, 100, {{100, {{2, 0, 1, 100}, {2, 1, 2, 100}}}, {1, {{1, 2, 5, 60}}}}),
         rate_list(1, 90, {{100, 2, 100}, {1, 1, 60}}), 1},
        {"a section with a known id and another type",
         rate_report(2, 100, {{100, {{2, 4, 1, 100}, {2, 1, 2, 100}}}, {1, {{1, 2, 5, 80}}}}),
         rate_list(1, 95, {{100, 2, 100}, {1, 1, 80}}), 1},
    };
    for (const auto &st_step : arr_steps) {
        node_pushes_clear();
        EXPECT_EQ(merge(st_step.str_report), 0) << st_step.p_what;
        EXPECT_EQ(node_pushes_of(UPGRADE_PUSH), std::vector<std::string>{st_step.str_push}) << st_step.p_what;
        // while the reboot waits, the snapshot taken with the report is stored and answered
        stored_flag_stru_t st_stored = stored_flag(str_root);
        EXPECT_EQ(st_stored.n_flag, st_step.n_flag) << st_step.p_what;
        EXPECT_EQ(st_stored.str_snapshot, st_step.n_flag == 1 ? rate_answer(st_step.str_push) : "")
            << st_step.p_what;
        EXPECT_EQ(node_route(Device::get_upgd_rate, ""), rate_answer(st_step.str_push)) << st_step.p_what;
    }
    std::vector<std::string> arr_types;
    for (const section_rate_stru_t &st : Device::get_instance().upgd_rate.slot_rate[0].section_rate)
        arr_types.push_back(std::to_string(st.id) + ":" + std::to_string(st.n_type));
    EXPECT_EQ(arr_types, (std::vector<std::string>{"1:4", "2:1"}));

    // a new upload empties the live record; the route keeps the snapshot
    ASSERT_EQ(node_route(Device::upgrade, ""), R"({"code":0,"message":""})");
    EXPECT_TRUE(Device::get_instance().upgd_rate.slot_rate.empty());
    EXPECT_EQ(node_route(Device::get_upgd_rate, ""), rate_answer(arr_steps[3].str_push));
    // a single finished part settles the node and clears the wait
    node_pushes_clear();
    merge(rate_report(2, 100, {{100, {{2, 0, 1, 100}}}}));
    EXPECT_EQ(last_push(), rate_list(2, 100, {{100, 2, 100}}));
    EXPECT_EQ(stored_flag(str_root).n_flag, 0);
    EXPECT_EQ(node_route(Device::get_upgd_rate, ""), rate_answer(rate_list(2, 100, {{100, 2, 100}})));
}

TEST_F(NodeTest, ReportMergeEdgeCases) {
    start_node();
    Device &dev = Device::get_instance();
    struct {
        const char *p_what;
        std::vector<std::string> arr_reports;  // merged in turn after a fresh upload
        std::string str_push;                  // the push of the last one
        int32_t n_flag;
    } arr_cases[] = {
        {"unpacking failed", {rate_report(255, 0, {})}, rate_list(3, 0, {}), 0},
        {"a failed part counts 100 and shows 99",
         {rate_report(2, 100, {{1, {{255, 2, 5, 10}, {1, 2, 6, 50}}}})}, rate_list(1, 83, {{1, 3, 99}}), 0},
        {"all at 100 with a part still running", {rate_report(2, 100, {{1, {{2, 2, 5, 100}, {1, 2, 6, 100}}}, {100, {{1, 0, 1, 100}}}})},
         rate_list(3, 100, {{1, 2, 100}, {100, 2, 100}}), 0},
        {"first report of a finished main-card section starts no wait",
         {rate_report(2, 100, {{100, {{2, 0, 1, 100}, {1, 1, 2, 10}}}})}, rate_list(1, 70, {{100, 1, 55}}), 0},
        {"a single main-card part never starts the wait",
         {rate_report(2, 0, {{100, {{1, 0, 1, 100}}}}), rate_report(2, 0, {{100, {{2, 0, 1, 100}}}})},
         rate_list(1, 50, {{100, 2, 100}}), 0},
        {"a failed known main-card section fails the node",
         {rate_report(2, 100, {{100, {{1, 0, 1, 50}, {1, 1, 2, 50}}}}),
          rate_report(2, 100, {{100, {{255, 0, 1, 50}, {1, 1, 2, 60}}}})},
         rate_list(3, 86, {{100, 3, 99}}), 0},
        {"a failed sub-card upgrade at 100 is pushed as failed, never finished",
         {rate_report(2, 100, {{1, {{255, 2, 5, 0}, {255, 2, 6, 0}}}})}, rate_list(3, 100, {{1, 3, 99}}), 0},
    };
    put_file(root_path("/userdata/iot/file/file"), "package");
    for (const auto &st_case : arr_cases) {
        put_file(root_path("/userdata/iot/file/config"), R"([{"type":1}])");
        ASSERT_EQ(node_route(Device::upgrade, ""), R"({"code":0,"message":""})");
        dev.reboot_upgd_rate.state = 0;
        for (const std::string &str_report : st_case.arr_reports)
            merge(str_report);
        EXPECT_EQ(last_push(), st_case.str_push) << st_case.p_what;
        EXPECT_EQ(stored_flag(str_root).n_flag, st_case.n_flag) << st_case.p_what;
    }
    // a settled failure dropped the staged package
    EXPECT_FALSE(file_exists(root_path("/userdata/iot/file/file")));
    // nothing shown for a sub-card finish after the failed one
    node_pushes_clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(node_pushes_of(UPGRADE_PUSH).empty());

    node_pushes_clear();
    dev.report_fake_upgd_rate(1, 150);
    EXPECT_EQ(last_push(), rate_list(3, 100, {{1, 3, 150}}));
}

TEST_F(NodeTest, SubcardUpgradeFinishedByTheTask) {
    start_node();
    put_file(root_path("/userdata/iot/file/config"), R"([{"type":1}])");
    ASSERT_EQ(node_route(Device::upgrade, ""), R"({"code":0,"message":""})");
    node_pushes_clear();
    merge(rate_report(2, 100, {{1, {{2, 2, 5, 100}}}, {2, {{2, 2, 7, 100}}}}));
    // no slot 0: only the node shows 99, then 100
    ASSERT_TRUE(wait_until([] { return node_pushes_of(UPGRADE_PUSH).size() == 11; }, std::chrono::seconds(45)));
    std::vector<std::string> arr_pushes = node_pushes_of(UPGRADE_PUSH);
    EXPECT_EQ(arr_pushes.front(), rate_list(1, 99, {{1, 2, 100}, {2, 2, 100}}));
    EXPECT_EQ(arr_pushes.back(), rate_list(2, 100, {{1, 2, 100}, {2, 2, 100}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(node_pushes_of(UPGRADE_PUSH).size(), 11u);
}

// The node restarts after its main card finished: start-up waits for the
// final report, which completes the upgrade exactly once.
TEST_F(NodeTest, CompletionAcrossTheRestartHappensOnce) {
    std::string str_snapshot = R"({"data":)" + rate_list(1, 90, {{100, 2, 100}, {1, 1, 60}}) +
                               R"(,"code":0,"message":""})";
    put_file(root_path("/userdata/iot/conf/device/device.json"),
               R"({"model":"VRZ4700","name":"Hall","timezone":0,"upgd_flag":1,"reboot_rate":)" + str_snapshot + "}");
    put_file(root_path("/userdata/iot/file/file"), "left from before the reboot");
    start_sim();
    start_link();
    Device &dev = Device::get_instance();
    int32_t n_init = 1;
    std::thread st_init([&] { n_init = dev.device_init(); });
    ASSERT_TRUE(wait_until([this] { return log_has("wait upgrade done"); }, std::chrono::seconds(30)));
    EXPECT_FALSE(file_exists(root_path("/userdata/iot/file/file")));
    EXPECT_EQ(node_route(Device::get_upgd_rate, ""), str_snapshot);

    ASSERT_EQ(control("report 0x3a004 data=" +
                      node_hex(rate_report(2, 100, {{100, {{2, 0, 1, 100}, {2, 1, 2, 100}}}}))),
              "ok");
    st_init.join();
    EXPECT_EQ(n_init, 0);
    ASSERT_TRUE(wait_until([] { return node_pushes_of(UPGRADE_PUSH).size() >= 11; }, std::chrono::seconds(45)));
    // what the service's start-up does after the node: the flag is taken already
    EXPECT_EQ(__atomic_exchange_n(&dev.n_upgrade_done_flag, 0, __ATOMIC_SEQ_CST), 0);
    std::vector<std::string> arr_pushes = node_pushes_of(UPGRADE_PUSH);
    ASSERT_EQ(arr_pushes.size(), 11u);
    for (size_t n_i = 0; n_i < 10; ++n_i)
        EXPECT_EQ(arr_pushes[n_i], rate_list(1, 99, {{100, 1, 99}})) << n_i;  // the last slot shown at 99
    EXPECT_EQ(arr_pushes[10], rate_list(2, 100, {{100, 2, 100}}));
    EXPECT_EQ(log_count("upgrade done ..."), 1);
    stored_flag_stru_t st_stored = stored_flag(str_root);
    EXPECT_EQ(st_stored.n_flag, 0);
    EXPECT_EQ(st_stored.str_snapshot, "");
    EXPECT_EQ(node_route(Device::get_upgd_rate, ""), rate_answer(rate_list(2, 100, {{100, 2, 100}})));
}
