// Air-conditioner devices and order devices: their lists and files, the
// start-up load, the state query and command sending, against real code
// files and the simulated SDK service.
#include <filesystem>

#include "board_paths.h"
#include "device.h"
#include "interface_port.h"
#include "ir_database.h"
#include "ir_test_util.h"
#include "test_board.h"

namespace {

// Selects the pushes that follow a send request. Their content is expected to be the request body,
// unchanged.
const uint32_t AC_SEND_PUSH = 0xf0805;

// Joins ready-made JSON objects into an array. No items give "[]", which is still a valid list
// file.
std::string device_file(const std::vector<std::string> &arr_items) {
    std::string str_out = "[";
    for (size_t i = 0; i < arr_items.size(); i++)
        str_out += (i == 0 ? "" : ",") + arr_items[i];
    return str_out + "]";
}

// One element of a list file.
std::string ac_item(const std::string &str_id, uint32_t n_order, const std::string &str_file = "ac_one",
                    const std::string &str_order_id = "") {
    // Without an order id the key is left out altogether, as in the list of AC devices; entries of
    // the order list carry both ids.
    std::string str_order = str_order_id.empty() ? "" : R"("str_order_device_id":")" + str_order_id + R"(",)";
    return R"({"n_category_id":1,"n_brand_id":3,"str_ir_file_name":")" + str_file +
           R"(","n_ir_hex_encode":1,"str_device_id":")" + str_id + R"(",)" + str_order + R"("n_order_id":)" +
           std::to_string(n_order) +
           R"(,"n_power_state":1,"n_ac_mode":0,"n_temp":26,"n_wind_speed":0,"n_swing_mode":1,"n_wind_direction":2,)"
           R"("n_ac_wind_dir":0})";
}

// Builds one array element, so callers add the square brackets themselves. str_fields must be
// nonempty and have no comma at either end, as it is pasted in before the closing brace.
std::string command(const std::string &str_order, const std::string &str_fields,
                    const std::string &str_device = "hall") {
    return R"({"ir_ac_device_id":")" + str_device + R"(","ir_order_device_id":")" + str_order + R"(",)" + str_fields +
           "}";
}

// A complete state that is accepted as it stands. The ir_id 515 is 2 * 256 + 3, matching the slot
// 2 and connector 3 that the send test expects.
const std::string COOL_24 =
    R"("ac_mode":0,"ac_power":1,"ac_temperature":24,"ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515)";

// The message is "ok" for failures too, so only the code tells the outcome.
std::string code_answer(int n_code) {
    return R"({"code":)" + std::to_string(n_code) + R"(,"message":"ok"})";
}

// Order devices are told apart by their own id, since several can share one AC device; b_order
// picks which id to list.
std::vector<std::string> device_ids(const ir_ac_device_list_t &arr_list, bool b_order) {
    std::vector<std::string> arr_out;
    for (const ir_ac_device_data_t &st_entry : arr_list)
        arr_out.push_back(b_order ? st_entry.str_order_device_id : st_entry.str_device_id);
    return arr_out;
}

class IrAc : public IrTest {
  protected:
    std::string device_path() const { return root_path(BP_CONF_DIR "device/ir_ac_device_list.json"); }
    std::string order_path() const { return root_path(BP_CONF_DIR "device/ir_ac_device_order_list.json"); }

    // The AC device "hall" on the remote ac_one, and the node started.
    void start_with_hall(const std::string &str_file = "ac_one") {
        // The remote is written as ac_one even when str_file names another, so a test that passes
        // a different name supplies that file itself. The files must be in place before
        // start_node(), which loads them.
        write_ac_remote("ac_one");
        std::filesystem::create_directories(root_path(BP_CONF_DIR "device"));
        write_file(device_path(), device_file({ac_item("hall", 0, str_file)}));
        start_node();
        // Drops the pushes made during start-up, so a test sees only its own.
        node_pushes_clear();
    }

    // Returns null for an unknown id. The pointer refers into the global list, so look it up again
    // after a command that may have changed the list.
    const ir_ac_device_data_t *order_device(const std::string &str_id) const {
        for (const ir_ac_device_data_t &st_entry : g_ir_device_list) {
            if (st_entry.str_order_device_id == str_id)
                return &st_entry;
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(IrAc, AddsReplaceTheKeyAndKeepAtMostTwentyOneEntries) {
    start_node();
    ir_ac_device_data_t st_entry;
    // Fills the list with d0 to d20, the largest size it may have.
    for (int i = 0; i < 21; i++) {
        st_entry.str_device_id = "d" + std::to_string(i);
        ASSERT_EQ(ir_ac_device_add(&st_entry, &g_ir_data_list), 0);
    }
    ASSERT_EQ(g_ir_data_list.size(), 21u);
    // a present key moves to the end with the new content
    st_entry.str_device_id = "d3";
    st_entry.n_temp = 19;
    // Size and oldest entry stay as they were: d3 is taken out and appended, which leaves d0, d1,
    // d2, d4 to d20, d3.
    ASSERT_EQ(ir_ac_device_add(&st_entry, &g_ir_data_list), 0);
    EXPECT_EQ(g_ir_data_list.size(), 21u);
    EXPECT_EQ(g_ir_data_list.back().str_device_id, "d3");
    EXPECT_EQ(g_ir_data_list.back().n_temp, 19);
    // a new key drops the oldest
    st_entry.str_device_id = "d21";
    // The check runs before the append: 21 > 20 drops d0, then adding d21 brings the size back to
    // 21. That is why the limit reads 20 while 21 entries remain.
    ASSERT_EQ(ir_ac_device_add(&st_entry, &g_ir_data_list), 0);
    EXPECT_EQ(g_ir_data_list.size(), 21u);
    EXPECT_EQ(g_ir_data_list.front().str_device_id, "d1");
    EXPECT_TRUE(log_has("size:21 > [20] delete deviceId:d0 "));
    // The order numbers follow the positions after each change, so no gap is left by the entry
    // that was dropped.
    for (size_t i = 0; i < g_ir_data_list.size(); i++)
        EXPECT_EQ(g_ir_data_list[i].n_order_id, i);
    std::string str_file = read_json(device_path());
    EXPECT_EQ(str_file.find(R"("d0")"), std::string::npos);
    // The last of 21 entries carries number 20 in the file as well, so the renumbering happens
    // before the save.
    EXPECT_NE(str_file.find(R"("str_device_id":"d21","n_order_id":20)"), std::string::npos) << str_file;
    EXPECT_TRUE(file_exists(device_path() + ".bak"));

    // A null entry and a null list are both refused with -5.
    EXPECT_EQ(ir_ac_device_add(nullptr, &g_ir_data_list), -5);
    EXPECT_EQ(ir_ac_device_order_add(&st_entry, nullptr), -5);
}

TEST_F(IrAc, StartUpLoadsInOrderDropsRepeatsAndKeepsOrderDevicesWithoutTheirAcDevices) {
    std::filesystem::create_directories(root_path(BP_CONF_DIR "device"));
    // Sorted by number this reads a(1), a(2), b(5), c(9). The repeated a is dropped and the rest
    // are renumbered 0, 1, 2, so c ends with 2 instead of 9.
    write_file(device_path(), device_file({ac_item("b", 5), ac_item("a", 2), ac_item("c", 9), ac_item("a", 1)}));
    // Both entries name the AC device a, yet neither is a repeat, because the key here is the
    // order device id.
    write_file(order_path(), device_file({ac_item("a", 3, "ac_one", "u2"), ac_item("a", 1, "ac_one", "u1")}));
    start_node();
    EXPECT_EQ(device_ids(g_ir_data_list, false), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(g_ir_data_list[2].n_order_id, 2u);
    EXPECT_EQ(g_ir_data_list[0].n_wind_direction, 2);
    // ac_item() writes no such key, so this value comes from the code and not from the file.
    EXPECT_EQ(g_ir_data_list[0].n_ac_wind_dir_cache, 1);
    EXPECT_EQ(device_ids(g_ir_device_list, true), (std::vector<std::string>{"u1", "u2"}));
    // the files keep their numbers until the next write
    EXPECT_NE(read_json(device_path()).find(R"("n_order_id":5)"), std::string::npos);

    // no AC device file at all: the order devices still load, so a later
    // write keeps them
    g_ir_data_list.clear();
    // Both lists are emptied so that whatever is found afterwards must come from this second load.
    g_ir_device_list.clear();
    std::filesystem::remove(device_path());
    // The backup goes too, so that no copy of the AC device list is left to load from.
    std::filesystem::remove(device_path() + ".bak");
    // A missing AC device file is not an error for the caller; it only leaves that list empty.
    EXPECT_EQ(Device::get_instance().ir_ac_deive_start_init(), 0);
    EXPECT_TRUE(g_ir_data_list.empty());
    EXPECT_EQ(device_ids(g_ir_device_list, true), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_TRUE(log_has("p_data json is null ..."));
}

TEST_F(IrAc, StateQueryListsOrderDevicesOrAnswersOne) {
    std::filesystem::create_directories(root_path(BP_CONF_DIR "device"));
    // No AC device list is written, so the answers can only come from the order device itself.
    write_file(order_path(), device_file({ac_item("hall", 0, "ac_one", "u1")}));
    start_node();
    struct query_case_stru_t {
        std::string str_request;
        std::string str_answer;
    };
    // An empty request lists the order devices with their ids and file details, while an id gives
    // that one's state alone. An id of the wrong type gives -1, an unknown one -3 and a request
    // without the key -5. Answers are compared as text, so the order of the keys matters too.
    const query_case_stru_t arr_cases[] = {
        {"", R"({"data":{"ir_ac_data":[{"ir_ac_device_id":"hall","ir_order_device_id":"u1","ac_mode":0,"ac_power":1,)"
             R"("ac_temperature":26,"ac_swing_switch":1,"ac_wind_speed":0,"n_order_id":0,"str_ir_file_name":"ac_one",)"
             R"("n_ir_hex_encode":1}]},"code":0,"message":"ok"})"},
        {R"({"ir_order_device_id":"u1"})",
         R"({"data":{"ir_ac_data":[{"ac_mode":0,"ac_power":1,"ac_temperature":26,"ac_swing_switch":1,)"
         R"("ac_wind_speed":0}]},"code":0,"message":"ok"})"},
        {R"({"ir_order_device_id":7})", R"({"data":{"ir_ac_data":[]},"code":-1,"message":"ok"})"},
        {R"({"ir_order_device_id":"u9"})", R"({"data":{"ir_ac_data":[]},"code":-3,"message":"ok"})"},
        {R"({"ir_ac_device_id":"u1"})", R"({"data":{"ir_ac_data":[]},"code":-5,"message":"ok"})"},
    };
    for (const query_case_stru_t &st_case : arr_cases)
        EXPECT_EQ(call(Device::ir_ic_device_data_get, st_case.str_request), st_case.str_answer) << st_case.str_request;
}

TEST_F(IrAc, SendBuildsTheWholeStateIntoOneFramePerCommand) {
    start_with_hall();
    int32_t n_ret = 0;
    std::string str_body = "[" + command("u1", COOL_24) + "]";
    // No order device exists yet: u1 is created by this command from the AC device hall.
    EXPECT_EQ(call(Device::ir_ac_device_data_send, str_body, &n_ret), code_answer(0));
    std::vector<ApiIrDataPb> arr_sends = ir_sends();
    ASSERT_EQ(arr_sends.size(), 1u);
    EXPECT_EQ(arr_sends[0].interface().slot(), 2u);
    EXPECT_EQ(arr_sends[0].interface().connector(), 3u);
    std::vector<uint16_t> arr_units = ir_units(arr_sends[0].data());
    // A fatal check, because the next line indexes into the units.
    ASSERT_GT(arr_units.size(), 2u);
    // At 10 us per unit, 900 units make up the 9,000 us.
    EXPECT_EQ(arr_units[0], 900);  // the 9,000 us leader

    // Used only up to the next send, which may change the list it points into.
    const ir_ac_device_data_t *p_unit = order_device("u1");
    ASSERT_NE(p_unit, nullptr);
    EXPECT_EQ(p_unit->str_device_id, "hall");
    EXPECT_EQ(p_unit->n_temp, 24);
    EXPECT_EQ(p_unit->n_wind_speed, 2);
    // The new state must reach the file as well as memory, as the reload further down depends on
    // it.
    EXPECT_NE(read_json(order_path()).find(R"("str_order_device_id":"u1","n_order_id":0,"n_power_state":1,)"
                                           R"("n_ac_mode":0,"n_temp":24)"),
              std::string::npos);
    EXPECT_EQ(node_pushes_of(AC_SEND_PUSH), (std::vector<std::string>{str_body}));

    // another state gives another frame; a restart reloads the unit as saved
    ASSERT_EQ(call(Device::ir_ac_device_data_send, "[" + command("u1", R"("ac_mode":1,"ac_power":1,"ac_temperature":28,)"
                                                                        R"("ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515)") +
                                                       "]"),
              code_answer(0));
    ASSERT_EQ(ir_sends().size(), 2u);
    // Mode and temperature differ from the first command, so equal data would mean the new state
    // never reached the frame.
    EXPECT_NE(ir_sends()[1].data(), arr_sends[0].data());
    // Clearing both lists and loading again stands in for a restart, so the values below can only
    // come from the saved files.
    g_ir_data_list.clear();
    g_ir_device_list.clear();
    Device::get_instance().ir_ac_deive_start_init();
    ASSERT_NE(order_device("u1"), nullptr);
    EXPECT_EQ(order_device("u1")->n_temp, 28);
    EXPECT_EQ(order_device("u1")->n_ac_mode, 1);
}

TEST_F(IrAc, ARefusedCommandKeepsTheStateAndTheFirstFailureIsTheAnswer) {
    start_with_hall();
    // Gives u1 a known state, 24 degrees and power on, against which the refused commands are
    // checked.
    ASSERT_EQ(call(Device::ir_ac_device_data_send, "[" + command("u1", COOL_24) + "]"), code_answer(0));
    node_pushes_clear();
    struct range_case_stru_t {
        const char *p_field;
        const char *p_error;
    };
    // Each case has one field out of range and the others valid. The 282 is 256 + 26: cut to eight
    // bits it would pass as a valid 26, so the range has to be checked on the full number.
    const range_case_stru_t arr_cases[] = {
        {R"("ac_mode":0,"ac_power":1,"ac_temperature":31,"ac_swing_switch":1,"ac_wind_speed":0,"ir_id":515)",
         "p_data->n_temp error"},
        {R"("ac_mode":0,"ac_power":1,"ac_temperature":282,"ac_swing_switch":1,"ac_wind_speed":0,"ir_id":515)",
         "p_data->n_temp error"},
        {R"("ac_mode":5,"ac_power":1,"ac_temperature":20,"ac_swing_switch":1,"ac_wind_speed":0,"ir_id":515)",
         "p_data->n_ac_mode error"},
        {R"("ac_mode":0,"ac_power":2,"ac_temperature":20,"ac_swing_switch":1,"ac_wind_speed":0,"ir_id":515)",
         "p_data->n_power_state error"},
        {R"("ac_mode":0,"ac_power":1,"ac_temperature":20,"ac_swing_switch":-1,"ac_wind_speed":0,"ir_id":515)",
         "p_data->n_swing_mode error"},
        {R"("ac_mode":0,"ac_power":1,"ac_temperature":20,"ac_swing_switch":1,"ac_wind_speed":4,"ir_id":515)",
         "p_data->n_wind_speed error"},
        {R"("ac_mode":0,"ac_power":1,"ac_temperature":20,"ac_swing_switch":1,"ac_wind_speed":0,"ac_wind_dir":2,)"
         R"("ir_id":515)",
         "p_data->n_ac_wind_dir error"},
    };
    size_t n_sends = ir_sends().size();
    for (const range_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_field);
        // the refused command comes first, a good one for another unit after it
        std::string str_body = "[" + command("u1", st_case.p_field) + "," + command("u2", COOL_24) + "]";
        // The good command for u2 does not cover up the earlier failure: the answer stays -2.
        EXPECT_EQ(call(Device::ir_ac_device_data_send, str_body), code_answer(-2));
        EXPECT_TRUE(log_has(st_case.p_error));
        // The refused commands carry other temperatures, so a partly stored state would show here.
        EXPECT_EQ(order_device("u1")->n_temp, 24);
        EXPECT_EQ(order_device("u1")->n_power_state, 1);
        // Exactly one more frame per case, the one for u2. The refused command sends none but does
        // not stop those after it.
        EXPECT_EQ(ir_sends().size(), ++n_sends);
        // The push repeats the whole request, including the refused element.
        EXPECT_EQ(node_pushes_of(AC_SEND_PUSH).back(), str_body);
    }
    ASSERT_NE(order_device("u2"), nullptr);
}

TEST_F(IrAc, AMissingKeyEndsTheRequestBeforeAnythingIsSavedOrPushed) {
    start_with_hall();
    struct stop_case_stru_t {
        std::string str_second;
        int n_code;
    };
    // An id of the wrong type is treated like a missing one, with -5, while a well-formed id that
    // matches no AC device gives -3. Unlike a value out of range, each of these ends the whole
    // request.
    const stop_case_stru_t arr_cases[] = {
        {command("u2", R"("ac_mode":0,"ac_power":1,"ac_temperature":24,"ac_swing_switch":1,"ac_wind_speed":2)"), -5},
        {command("u2", R"("ac_mode":0,"ac_temperature":24,"ac_swing_switch":1,"ac_wind_speed":2,"ir_id":515)"), -5},
        {R"({"ir_order_device_id":"u2",)" + COOL_24 + "}", -5},
        {R"({"ir_ac_device_id":"hall",)" + COOL_24 + "}", -5},
        {command("u2", COOL_24, "nobody"), -3},
        {R"({"ir_ac_device_id":7,"ir_order_device_id":"u2",)" + COOL_24 + "}", -5},
        {R"({"ir_ac_device_id":"hall","ir_order_device_id":["u2"],)" + COOL_24 + "}", -5},
    };
    size_t n_sends = 0;
    for (const stop_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.str_second);
        std::filesystem::remove(order_path());
        EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + command("u1", COOL_24) + "," + st_case.str_second + "]"),
                  code_answer(st_case.n_code));
        // Commands are carried out one after another, so the valid first one has already been sent
        // when the second is found incomplete.
        EXPECT_EQ(ir_sends().size(), ++n_sends);  // the first command went out
        EXPECT_EQ(order_device("u2"), nullptr);
        // No case pushes anything, so the list stays empty across the loop without being cleared.
        EXPECT_TRUE(node_pushes_of(AC_SEND_PUSH).empty());
    }
    // not a request at all
    EXPECT_EQ(call(Device::ir_ac_device_data_send, "{"), code_answer(-5));
    // Valid JSON that is not an array has its own code, distinct from the -5 for text that does
    // not parse.
    EXPECT_EQ(call(Device::ir_ac_device_data_send, R"({"a":1})"), code_answer(-18));
    // nothing to do: saved and pushed all the same
    std::filesystem::remove(order_path());
    EXPECT_EQ(call(Device::ir_ac_device_data_send, "[]"), code_answer(0));
    // The file was removed just before, so finding it proves that the empty request wrote it.
    EXPECT_TRUE(file_exists(order_path()));
    EXPECT_EQ(node_pushes_of(AC_SEND_PUSH), (std::vector<std::string>{"[]"}));
}

TEST_F(IrAc, SwingOnClearsTheDirectionStep) {
    start_with_hall();
    ASSERT_EQ(call(Device::ir_ac_device_data_send,
                   "[" + command("u1", R"("ac_mode":0,"ac_power":1,"ac_temperature":24,"ac_swing_switch":0,)"
                                       R"("ac_wind_speed":2,"ac_wind_dir":1,"ir_id":515)") +
                       "]"),
              code_answer(0));
    // With ac_swing_switch 0 the requested ac_wind_dir of 1 is not kept but stored as 0.
    EXPECT_EQ(order_device("u1")->n_ac_wind_dir, 0);
    ASSERT_EQ(call(Device::ir_ac_device_data_send,
                   "[" + command("u1", R"("ac_mode":0,"ac_power":1,"ac_temperature":24,"ac_swing_switch":1,)"
                                       R"("ac_wind_speed":2,"ac_wind_dir":1,"ir_id":515)") +
                       "]"),
              code_answer(0));
    // The same request with ac_swing_switch 1 keeps the requested step.
    EXPECT_EQ(order_device("u1")->n_ac_wind_dir, 1);
    EXPECT_EQ(ir_sends().size(), 2u);
    // Mode, power, temperature and wind speed are equal in both commands, so the difference comes
    // from the swing and direction fields.
    EXPECT_NE(ir_sends()[0].data(), ir_sends()[1].data());
}

// A stored remote name that would leave the code folder is never opened.
TEST_F(IrAc, ARemoteNameOutsideTheCodeFolderIsNotOpened) {
    // The file really exists at that place, so the refusal below cannot be put down to a missing
    // file.
    write_ac_remote("../escape");
    start_with_hall("../escape");
    // An unknown AC device also answers -3, so the log check that follows is what ties this result
    // to opening the file.
    EXPECT_EQ(call(Device::ir_ac_device_data_send, "[" + command("u1", COOL_24) + "]"), code_answer(-3));
    EXPECT_TRUE(log_has("ir_file_open error"));
    EXPECT_TRUE(ir_sends().empty());
}
