// Factory reset and the reset key: the choice table against the files left,
// the SDK requests and the pushes, and the key reports of the SDK service.
#include <filesystem>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "node_fixture.h"
#include "node_ops_util.h"
#include "service_harness.h"

namespace {

constexpr uint32_t RESTORE_PUSH = 0x040109;

// Files a factory reset may remove, and one it never touches.
const char *const ARCHIVES[] = {"/userdata/iot/conf.iot", "/userdata/iot/tmpfile/tmpfile.vi"};
// Only the case that reboots removes these; a reset without a reboot leaves them in place.
const char *const LISTS[] = {
    "/userdata/iot/conf/device/virtual_device_list.json", "/userdata/iot/conf/device/virtual_device_list.json.bak",
    "/userdata/iot/conf/trigger/vi_trigger_button_list.json", "/userdata/iot/conf/device/order_device_list.json",
    "/userdata/iot/conf/device/order_device_list.json.bak"};
// Lies in the same directory as the device lists, so clearing that whole directory instead of
// single files would show.
const char *const UNRELATED = "/userdata/iot/conf/device/ir_ac_device_list.json";
// The interfaces' backups: a reset part loses its ".bak" (its file comes
// back from the factory default when the interfaces reload).
const char *const PLAN_BAK = "/userdata/iot/conf/interface/matrix_plan_file.json.bak";
const char *const USER_BAKS[] = {"/userdata/iot/conf/interface/ir_file.json.bak",
                                 "/userdata/iot/conf/interface/matrix_file.json.bak"};

// Cuts out the number by position: {"status": is 10 characters long and the closing brace is one
// more, so {"status":1} has 12 characters and yields substr(10, 1), which is "1". A push of
// another shape would give a wrong text.
std::vector<std::string> status_pushes() {
    std::vector<std::string> arr_out;
    for (const std::string &str_push : node_pushes_of(RESTORE_PUSH))
        arr_out.push_back(str_push.substr(10, str_push.size() - 11));  // {"status":N}
    return arr_out;
}

struct restore_case_stru_t {
    const char *p_name;
    std::string str_request;
    int32_t n_code;
    std::vector<std::string> arr_pushes;
    // Looked for in the log, and also searched for "plan:1" to decide whether the plan backup must
    // survive.
    std::string str_keep_log;  // "" nothing reset
    bool b_ip_reset;
    bool b_name_reset;  // with the archives
    bool b_reboot;      // with the lists and the archives
};

// An accepted choice pushes 1 and then 2, a rejected one 1 and then 3, and text that is no JSON
// only 3. One bad item rejects the whole list: in LaterItemOutOfRange the first item is valid, yet
// nothing may be reset.
const restore_case_stru_t g_restore_cases[] = {
    {"NotJson", "{", -3, {"3"}, "", false, false, false},
    {"EmptyChoice", R"({"restoreFactory":[]})", -3, {"1", "3"}, "", false, false, false},
    {"NoList", R"({"restoreFactory":"all"})", -3, {"1", "3"}, "", false, false, false},
    {"LaterItemOutOfRange", R"({"restoreFactory":[{"type":1,"para":0},{"type":9,"para":0}]})", -3, {"1", "3"}, "",
     false, false, false},
    {"NegativeType", R"({"restoreFactory":[{"type":-1,"para":0}]})", -3, {"1", "3"}, "", false, false, false},
    {"NegativePara", R"({"restoreFactory":[{"type":2,"para":-1}]})", -3, {"1", "3"}, "", false, false, false},
    {"UnreadableItem", R"({"restoreFactory":[{"type":2}]})", -3, {"1", "3"}, "", false, false, false},
    {"NothingChosen", R"({"restoreFactory":[{"type":3,"para":1}]})", 0, {"1", "2"},
     "keep plan:0 user:0 edid:0 ip:0 reboot:0", true, true, false},
    {"ParaAboveZeroChoosesNothing", R"({"restoreFactory":[{"type":1,"para":2}]})", 0, {"1", "2"},
     "keep plan:0 user:0 edid:0 ip:0 reboot:0", true, true, false},
    {"KeepPlanAndEdid", R"({"restoreFactory":[{"type":7,"para":0},{"type":2,"para":0},{"type":2,"para":1}]})", 0,
     {"1", "2"}, "keep plan:1 user:0 edid:1 ip:0 reboot:0", true, true, false},
    {"RebootKeepingUserAndNetwork",
     R"({"restoreFactory":[{"type":0,"para":0},{"type":8,"para":0},{"type":1,"para":0}]})", 0, {"1", "2"},
     "keep plan:0 user:1 edid:0 ip:1 reboot:1", false, false, true},
};

class FactoryReset : public NodeTest, public ::testing::WithParamInterface<restore_case_stru_t> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as raw bytes.
void PrintTo(const restore_case_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

}  // namespace

TEST_P(FactoryReset, ChoiceTable) {
    const restore_case_stru_t &st_case = GetParam();
    // Every file is laid out before the node starts, so that the start-up reads the name "Hall A"
    // and a changed name can only come from the reset.
    put_file(root_path("/userdata/iot/conf/device/device.json"),
               R"({"model":"VRZ4700","name":"Hall A","timezone":0,"upgd_flag":0})");
    for (const char *p_file : ARCHIVES)
        put_file(root_path(p_file), "stored");
    put_file(root_path(PLAN_BAK), "[]");
    for (const char *p_file : USER_BAKS)
        put_file(root_path(p_file), "[]");
    for (const char *p_file : LISTS)
        put_file(root_path(p_file), "[]");
    put_file(root_path(UNRELATED), "[]");
    start_node();
    node_pushes_clear();

    EXPECT_EQ(node_route(Device::restore_factory, st_case.str_request),
              R"({"code":)" + std::to_string(st_case.n_code) + R"(,"message":""})");
    EXPECT_EQ(status_pushes(), st_case.arr_pushes);
    if (st_case.str_keep_log.empty()) {
        EXPECT_FALSE(log_has("keep plan:"));
    } else {
        EXPECT_TRUE(log_has(st_case.str_keep_log));
    }

    // Both requests go out on the event channel without an answer: the
    // simulator may record them after the route has answered.
    size_t n_net_want = st_case.b_ip_reset ? 1u : 0u;
    size_t n_reboot_want = st_case.b_reboot ? 1u : 0u;
    // With both wanted counts at 0 this returns at once. Its result is not checked, because the
    // exact counts asserted below report a time-out as well as a surplus request.
    wait_until(
        [&] {
            return requests_of(SOCKET_DEVICE_SET_NET).size() >= n_net_want &&
                   requests_of(SOCKET_DEVICE_SHUDTOWN).size() >= n_reboot_want;
        },
        std::chrono::seconds(30));
    std::vector<node_request_stru_t> arr_net = requests_of(SOCKET_DEVICE_SET_NET);
    ASSERT_EQ(arr_net.size(), n_net_want);
    if (st_case.b_ip_reset) {
        EXPECT_NE(arr_net[0].str_msg.find(R"("ipaddr":"192.168.0.10")"), std::string::npos) << arr_net[0].str_msg;
    }
    std::vector<node_request_stru_t> arr_reboot = requests_of(SOCKET_DEVICE_SHUDTOWN);
    ASSERT_EQ(arr_reboot.size(), n_reboot_want);
    if (st_case.b_reboot) {
        EXPECT_EQ(arr_reboot[0].str_msg, R"({"time":5})");
    }

    // The name is checked in memory as well as in the file; after a reset it is the same text as
    // the model.
    EXPECT_EQ(Device::get_instance().copy_node_name(), st_case.b_name_reset ? "VRZ4700" : "Hall A");
    EXPECT_NE(read_file(root_path("/userdata/iot/conf/device/device.json")).find(st_case.b_name_reset ? "VRZ4700"
                                                                                                   : "Hall A"),
              std::string::npos);
    // The archives go in every accepted case: with the name, or with the reboot even though that
    // case keeps the name.
    for (const char *p_file : ARCHIVES)
        EXPECT_EQ(file_exists(root_path(p_file)), !(st_case.b_name_reset || st_case.b_reboot)) << p_file;
    for (const char *p_file : LISTS)
        EXPECT_EQ(file_exists(root_path(p_file)), !st_case.b_reboot) << p_file;
    EXPECT_TRUE(file_exists(root_path(UNRELATED)));
    bool b_reset = st_case.n_code == 0;
    // A rejected request leaves the backup alone. Of the accepted ones only KeepPlanAndEdid, whose
    // log text holds "plan:1", may keep it.
    EXPECT_EQ(file_exists(root_path(PLAN_BAK)), !b_reset || st_case.str_keep_log.find("plan:1") != std::string::npos);
    for (const char *p_file : USER_BAKS)
        EXPECT_EQ(file_exists(root_path(p_file)), !b_reset || !st_case.b_name_reset) << p_file;
}

// GoogleTest needs these names to be unique and free of spaces and punctuation, which p_name must
// respect in new rows.
INSTANTIATE_TEST_SUITE_P(Cases, FactoryReset, ::testing::ValuesIn(g_restore_cases),
                         [](const ::testing::TestParamInfo<restore_case_stru_t> &info) {
                             return std::string(info.param.p_name);
                         });

TEST_F(NodeTest, ResetKeyReports) {
    start_node();
    node_pushes_clear();
    // Gives the key report as the simulator's control line wants it: the serialized message in
    // hex.
    auto key = [](uint32_t n_key, uint32_t n_code) {
        ApiDeviceKeyPb st_key;
        st_key.set_keyid(n_key);
        st_key.set_code(n_code);
        return node_hex(st_key.SerializeAsString());
    };
    // another code or another key starts nothing
    ASSERT_EQ(control("report 0x3a307 data=" + key(17, 0)), "ok");
    ASSERT_EQ(control("report 0x3a307 data=" + key(3, 1)), "ok");
    ASSERT_TRUE(wait_until([this] { return log_has("key:3 code:1"); }, std::chrono::seconds(30)));
    // That nothing happens cannot be waited for, so a job started by mistake gets this time to
    // show itself before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(node_pushes_of(RESTORE_PUSH).empty());
    EXPECT_TRUE(requests_of(SOCKET_DEVICE_SET_NET).empty());

    // a second press while the first job waits for the SDK answer is dropped
    ASSERT_EQ(control("rule 0x30009 delay=800"), "ok");
    ASSERT_EQ(control("report 0x3a307 data=" + key(17, 1) + " count=2"), "ok");
    ASSERT_TRUE(wait_until([] { return node_pushes_of(RESTORE_PUSH).size() == 2; }, std::chrono::seconds(30)));
    // The two pushes awaited above may all come from the first job; this leaves time for those of
    // a wrongly started second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status_pushes(), (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(requests_of(SOCKET_DEVICE_SET_NET).size(), 1u);
    EXPECT_NE(requests_of(SOCKET_DEVICE_SET_NET)[0].str_msg.find(R"("ipaddr":"192.168.0.10")"), std::string::npos);
    EXPECT_EQ(log_count("device.n_reset_flag:1"), 1);
    // The flag has to be back at 0, or the next press would be dropped too.
    EXPECT_EQ(Device::get_instance().n_reset_flag, 0);

    // and the key works again afterwards
    ASSERT_EQ(control("report 0x3a307 data=" + key(17, 1)), "ok");
    // The pushes and requests were not cleared in between, so the totals are 2 + 2 pushes and 1 +
    // 1 network requests.
    ASSERT_TRUE(wait_until([] { return node_pushes_of(RESTORE_PUSH).size() == 4; }, std::chrono::seconds(30)));
    EXPECT_EQ(requests_of(SOCKET_DEVICE_SET_NET).size(), 2u);
}
