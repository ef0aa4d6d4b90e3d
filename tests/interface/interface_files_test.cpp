// Per-slot files and list files in a scratch board tree, read back with jq:
// which copy a slot is loaded from, what a write leaves in the file and its
// ".bak", the EDID field, and the identities of the list files.
#include <websocketpp/base64/base64.hpp>

#include <cstring>

#include "interface.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

// A slot file whose first serial port carries the name.
std::string com_file(const std::string &str_name) {
    // No other port array is in the text, so a slot loaded from it has to end up with its other
    // lists empty.
    return R"({"com_info":[{"connector":0,"rate":4800,"name":")" + str_name + R"("}]})";
}

// With b_file false the slot file is still written, but with text that does not parse. With b_bak
// or b_default false that copy is not written at all.
struct source_case_stru_t {
    const char *p_name;
    bool b_file;
    bool b_bak;
    bool b_default;
    int32_t n_ret;
    const char *p_loaded;  // name of the loaded port, null: none
};

class SlotFileSource : public InterfaceTest, public ::testing::WithParamInterface<source_case_stru_t> {};

void PrintTo(const source_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

// The order of preference is the file, then its ".bak", then the default of the model. Each copy
// carries a different port name, so the loaded name tells which one was used.
const source_case_stru_t g_sources[] = {
    {"FileFirst", true, true, true, 0, "FILE"},
    {"BackupWhenFileBroken", false, true, true, 0, "BAK"},
    {"DefaultWhenBothMissing", false, false, true, 0, "DEFAULT"},
    {"NothingReadable", false, false, false, -3, nullptr},
};

}  // namespace

TEST_P(SlotFileSource, LoadsTheFirstReadableCopyAndRepairsTheFile) {
    const source_case_stru_t &st_case = GetParam();
    // The test writes the default for this model itself, and the last case relies on none being
    // there otherwise.
    const uint32_t n_model = 40001;
    std::string str_file = file(3, n_model);
    std::string str_default = root_path("/usr/process/etc/vrz4700/default/") + std::to_string(n_model) + ".json";
    write_file(str_file, st_case.b_file ? com_file("FILE") : "{ broken");
    if (st_case.b_bak)
        write_file(str_file + ".bak", com_file("BAK"));
    if (st_case.b_default)
        write_file(str_default, com_file("DEFAULT"));

    Interface &intf = Interface::get_instance();
    interface_info_t st_slot;
    ASSERT_EQ(intf.get_data_form_json(&st_slot, 3, n_model), st_case.n_ret);
    // After a failed load the slot must hold no ports, and there is no copy whose name could be
    // compared.
    if (st_case.p_loaded == nullptr) {
        EXPECT_TRUE(st_slot.com_info.empty());
        return;
    }
    // The file text holds neither a slot nor a model, so both have to come from the arguments.
    EXPECT_EQ(st_slot.n_slot_id, 3u);
    EXPECT_EQ(st_slot.n_modelid, n_model);
    ASSERT_EQ(st_slot.com_info.size(), 1u);
    EXPECT_STREQ(cJSON_GetObjectItem(st_slot.com_info[0].p_json, "name")->valuestring, st_case.p_loaded);
    // The copy used now stands in the file.
    EXPECT_EQ(jq(".com_info[0].name", str_file), std::string("\"") + st_case.p_loaded + "\"");
    EXPECT_TRUE(st_slot.io_info.empty() && st_slot.can_info.empty() && st_slot.video_info.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SlotFileSource, ::testing::ValuesIn(g_sources),
                         [](const ::testing::TestParamInfo<source_case_stru_t> &st_info) {
                             return std::string(st_info.param.p_name);
                         });

// The port has connector 2 but stands first in the array, so its id has to be read from the
// "connector" key. "vendorKey" is a setting the test expects to pass through load and save
// untouched, nesting included.
TEST_F(InterfaceTest, WriteKeepsUnknownKeysPutsSevenArraysAndKeepsThePreviousFileAsBackup) {
    const std::string str_first = R"({"com_info":[{"connector":2,"rate":9600,"vendorKey":{"a":[1,2]},"name":"A"}]})";
    write_file(file(1, 29301), str_first);
    Interface &intf = Interface::get_instance();
    interface_info_t st_slot;
    ASSERT_EQ(intf.get_data_form_json(&st_slot, 1, 29301), 0);
    ASSERT_EQ(st_slot.com_info.size(), 1u);
    EXPECT_EQ(st_slot.com_info[0].n_connector_id, 2u);

    // A setting changed in memory is written with everything else the port holds.
    cJSON_ReplaceItemInObjectCaseSensitive(st_slot.com_info[0].p_json, "rate", cJSON_CreateNumber(57600));
    interface_info_t st_copy = st_slot;
    // The write moves the old content to ".bak" and puts the new one in its place: afterwards the
    // file says 57600 and the backup still 9600.
    ASSERT_EQ(intf.write_json_to_file(st_copy), 0);
    // keys_unsorted lists the keys in file order, where plain keys would sort them and hide a
    // change of order.
    EXPECT_EQ(jq("keys_unsorted", file(1, 29301)),
              R"(["com_info","io_info","relay_info","ir_info","can_info","video_info","audio_info"])");
    EXPECT_EQ(jq(".com_info[0]", file(1, 29301)),
              R"({"connector":2,"rate":57600,"vendorKey":{"a":[1,2]},"name":"A"})");
    // jq gives length 0 for a missing array as well, so it is the key list above that proves the
    // empty arrays are written.
    EXPECT_EQ(jq("[.io_info,.relay_info,.ir_info,.can_info,.video_info,.audio_info]|map(length)", file(1, 29301)),
              "[0,0,0,0,0,0]");
    EXPECT_EQ(jq(".com_info[0].rate", file(1, 29301) + ".bak"), "9600");
    // The copy shared the settings objects: dropping it leaves them whole.
    EXPECT_EQ(cJSON_GetObjectItem(st_slot.com_info[0].p_json, "rate")->valueint, 57600);
}

TEST_F(InterfaceTest, EdidFieldFillsTheImageUpTo512Bytes) {
    std::string str_short(128, '\0');
    std::string str_long(600, '\0');
    // Each byte differs from its neighbour, so a shifted copy would show: index 0 gives 1, index 1
    // gives 8, and index 37 gives 260, which wraps to 4.
    for (size_t n_i = 0; n_i < str_long.size(); ++n_i)
        str_long[n_i] = static_cast<char>(n_i * 7 + 1);
    for (size_t n_i = 0; n_i < str_short.size(); ++n_i)
        str_short[n_i] = static_cast<char>(0xA0 + n_i);
    // The three ports cover an image shorter than the buffer, one longer than it and one that is
    // absent.
    write_file(file(2, 29202), R"({"video_info":[{"id":0,"edidState":2,"edid":")" +
                                   websocketpp::base64_encode(str_short) + R"("},{"id":1,"edid":")" +
                                   websocketpp::base64_encode(str_long) + R"("},{"id":4}]})");
    interface_info_t st_slot;
    ASSERT_EQ(Interface::get_instance().get_data_form_json(&st_slot, 2, 29202), 0);
    ASSERT_EQ(st_slot.video_info.size(), 3u);
    const video_info_t &st_short = st_slot.video_info[0];
    EXPECT_EQ(st_short.edidState, 2u);
    EXPECT_EQ(std::memcmp(st_short.edid_buf, str_short.data(), 128), 0);
    // 512 - 128 leaves 384 bytes, which have to be zero and not leftovers.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(st_short.edid_buf) + 128, 384), std::string(384, '\0'));
    // Of the 600 bytes the first 512 are kept and the last 88 dropped, without failing the load.
    EXPECT_EQ(std::memcmp(st_slot.video_info[1].edid_buf, str_long.data(), 512), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(st_slot.video_info[2].edid_buf), 512), std::string(512, '\0'));
    // The id comes from the "id" key: this port is third in the array but has id 4.
    EXPECT_EQ(st_slot.video_info[2].n_intf_id, 4u);
}

TEST_F(InterfaceTest, ListFilesLoadTheirIdentitiesAndFailWhenNothingIsReadable) {
    std::string str_dir = root_path("/userdata/iot/conf/interface/");
    // The second entry has no key number at all. It is still loaded, with an empty identity,
    // rather than skipped or failing the list.
    write_file(str_dir + "ir_file.json", R"([{"keynum":"K7","keyname":"power","data":""},{"keyname":"none"}])");
    write_file(str_dir + "matrix_file.json", R"([{"matrixId":12,"in":1}])");
    write_file(str_dir + "matrix_plan_file.json", R"([{"planId":3,"state":1}])");
    Interface &intf = Interface::get_instance();
    ASSERT_EQ(intf.ir_file_data_init_form_json(), 0);
    ASSERT_EQ(intf.matrix_data_init_form_json(), 0);
    ASSERT_EQ(intf.matrixplan_data_init_form_json(), 0);
    ASSERT_EQ(intf.ir_file_info.size(), 2u);
    EXPECT_EQ(intf.ir_file_info[0].n_file_id, "K7");  // "keyNum" finds "keynum"
    EXPECT_EQ(intf.ir_file_info[1].n_file_id, "");
    ASSERT_EQ(intf.matrix_info.size(), 1u);
    EXPECT_EQ(intf.matrix_info[0].n_matrix_id, 12u);
    ASSERT_EQ(intf.matrixplan_info.size(), 1u);
    EXPECT_EQ(intf.matrixplan_info[0].n_matrixplan_id, 3u);
    EXPECT_EQ(intf.matrixplan_info[0].n_state, 1u);

    // The default has to go as well, since a list can be loaded from there when its own file is
    // missing. With both removed the loader returns -5.
    std::remove((str_dir + "matrix_plan_file.json").c_str());
    std::remove(root_path("/usr/process/etc/vrz4700/default/matrix_plan_file.json").c_str());
    EXPECT_EQ(intf.matrixplan_data_init_form_json(), -5);
}

TEST_F(InterfaceTest, StartUpWithoutAPlanFileFails) {
    std::remove(root_path("/usr/process/etc/vrz4700/default/matrix_plan_file.json").c_str());
    // The second argument is the result expected of the start-up, here the same -5 that the plan
    // loader gives when it finds no file.
    start_interfaces("", -5);
    // The slots were loaded all the same.
    EXPECT_EQ(Interface::get_instance().interface_info.size(), 4u);
}
