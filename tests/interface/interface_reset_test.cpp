// Factory reset of the interface files and the reload after it: which files
// survive for each level and EDID flag, what the model holds afterwards, the
// settings applied again and the node's master/backup bytes.
#include <mutex>
#include <thread>

#include "dcs_public.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

constexpr uint32_t MATRIX_SLOT = 4;

struct reset_case_stru_t {
    const char *p_name;
    uint32_t n_level;
    uint32_t n_edid;
};

const reset_case_stru_t g_resets[] = {
    {"KeepAll", 1, 1},
    {"KeepListsResetEdid", 1, 0xFFFFFFFFu},
    {"ResetListsKeepEdid", 0xFFFFFFFFu, 1},
    {"ResetAll", 0xFFFFFFFFu, 0xFFFFFFFFu},
};

class FactoryReset : public InterfaceTest, public ::testing::WithParamInterface<reset_case_stru_t> {
  protected:
    // Stored settings that differ from every default, a matrix card in
    // slot 4, then the interfaces loaded.
    void prepare() {
        start_node();
        {
            Device &dev = Device::get_instance();
            std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
            device_info_stru_t st_card;
            st_card.n_slot = MATRIX_SLOT;
            st_card.n_modelid = INTERFACE_MATRIX_MODELID;
            st_card.e_status = ONLINE;
            dev.subcard_info.push_back(st_card);
        }
        write_file(file(100, 29205), R"({"com_info":[{"connector":0,"rate":1200,"name":"USER"}]})");
        write_file(file(100, 29205) + ".bak", R"({"com_info":[]})");
        write_file(file(MATRIX_SLOT, 29202), R"({"video_info":[{"id":0,"name":"USER"}]})");
        write_file(file(MATRIX_SLOT, 29202) + ".bak", R"({"video_info":[]})");
        std::string str_dir = root_path("/userdata/iot/conf/interface/");
        write_file(str_dir + "ir_file.json", R"([{"keynum":"USER"}])");
        write_file(str_dir + "ir_file.json.bak", "[]");
        write_file(str_dir + "matrix_file.json", R"([{"matrixId":9}])");
        ASSERT_EQ(Interface::get_instance().interface_init(), 0);
    }
};

void PrintTo(const reset_case_stru_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

}  // namespace

TEST_P(FactoryReset, KeepsWhatTheFlagsKeepAndReloadsTheRestFromDefaults) {
    const reset_case_stru_t &st_case = GetParam();
    prepare();
    Interface &intf = Interface::get_instance();
    Device &dev = Device::get_instance();
    size_t n_sets_before = requests_of(SOCKET_UART_SET).size();
    // The node acts as backup when the reset comes.
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 1;

    ASSERT_EQ(intf.interface_reinit(st_case.n_level, st_case.n_edid), 0);

    bool b_keep_lists = st_case.n_level == 1;
    bool b_keep_edid = st_case.n_edid == 1;
    std::string str_dir = root_path("/userdata/iot/conf/interface/");
    // The main board's file always comes back from its model's default.
    EXPECT_EQ(jq(".com_info[0].name", file(100, 29205)), "\"COM1\"");
    EXPECT_FALSE(file_exists(file(100, 29205) + ".bak"));
    EXPECT_EQ(jq(".video_info[0].name", file(MATRIX_SLOT, 29202)), b_keep_edid ? "\"USER\"" : "\"VIDEO1\"");
    EXPECT_EQ(file_exists(file(MATRIX_SLOT, 29202) + ".bak"), b_keep_edid);
    EXPECT_EQ(jq(".[0].keynum", str_dir + "ir_file.json"), b_keep_lists ? "\"USER\"" : "null");
    EXPECT_EQ(file_exists(str_dir + "ir_file.json.bak"), b_keep_lists);
    EXPECT_EQ(jq("length", str_dir + "matrix_file.json"), b_keep_lists ? "1" : "0");

    // The model is what the files now hold, and its settings went out again.
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    ASSERT_EQ(intf.interface_info.size(), 5u);
    interface_info_t *p_main = intf.find_slot(100);
    ASSERT_NE(p_main, nullptr);
    EXPECT_EQ(p_main->com_info.size(), 2u);
    interface_info_t *p_matrix = intf.find_slot(MATRIX_SLOT);
    ASSERT_NE(p_matrix, nullptr);
    EXPECT_EQ(p_matrix->video_info.size(), b_keep_edid ? 1u : 6u);
    EXPECT_EQ(intf.ir_file_info.size(), b_keep_lists ? 1u : 0u);
    EXPECT_EQ(intf.matrix_info.size(), b_keep_lists ? 1u : 0u);
    EXPECT_NE(intf.ir_learn_info.ir_file.p_json, nullptr);
    // node 2 ports + card 1 4 ports + card 3 1 port
    EXPECT_EQ(requests_of(SOCKET_UART_SET).size(), n_sets_before + 7);
    // The reload gave the node its mode back.
    EXPECT_TRUE(dev.acting_backup());
}

INSTANTIATE_TEST_SUITE_P(Reset, FactoryReset, ::testing::ValuesIn(g_resets),
                         [](const ::testing::TestParamInfo<reset_case_stru_t> &st_info) {
                             return std::string(st_info.param.p_name);
                         });

TEST_F(InterfaceTest, ResetWithoutBackupsStillReloads) {
    start_interfaces();
    Interface &intf = Interface::get_instance();
    std::string str_dir = root_path("/userdata/iot/conf/interface/");
    // Nothing was written yet: no list file has a ".bak".
    ASSERT_FALSE(file_exists(str_dir + "matrix_file.json.bak"));
    Device &dev = Device::get_instance();
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    ASSERT_EQ(intf.interface_reinit(0, 0), 0);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    EXPECT_EQ(intf.interface_info.size(), 4u);
    EXPECT_TRUE(file_exists(str_dir + "matrix_file.json"));
    EXPECT_FALSE(dev.acting_backup());
}

TEST_F(InterfaceTest, CardsComingAndGoingAndTheIoStatePush) {
    start_interfaces();
    Interface &intf = Interface::get_instance();
    // No file, backup nor default for the model: refused, nothing added.
    EXPECT_EQ(intf.interface_online(6, 40404), -3);
    EXPECT_EQ(intf.interface_offline(6, 40404), 0);
    EXPECT_EQ(intf.interface_info.size(), 4u);
    // A card of a known model starts from the default, keeps its own file.
    EXPECT_EQ(intf.interface_online(6, 29301), 0);
    EXPECT_TRUE(file_exists(file(6, 29301)));
    EXPECT_EQ(text_count(route(Interface::get_com_list, ""), R"("comId":)"), 11);
    EXPECT_EQ(intf.interface_offline(6, 29301), 0);
    EXPECT_EQ(text_count(route(Interface::get_com_list, ""), R"("comId":)"), 7);
    EXPECT_EQ(intf.interface_info.size(), 4u);

    node_pushes_clear();  // the loads pushed the levels they read
    EXPECT_EQ(intf.io_state_report(0x0103, 1), 0);
    EXPECT_EQ(node_pushes_of(0x63203), std::vector<std::string>{R"([{"ioId":259,"state":1}])"});
}

TEST_F(InterfaceTest, ASlotListedTwiceAtStartUpIsLoadedOnce) {
    start_node();
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        device_info_stru_t st_card = dev.subcard_info.front();
        dev.subcard_info.push_back(st_card);
    }
    ASSERT_EQ(Interface::get_instance().interface_init(), 0);
    EXPECT_EQ(Interface::get_instance().interface_info.size(), 4u);
    EXPECT_TRUE(log_has("n_slot = 1, n_modelid = 29301 is already existed"));
    EXPECT_EQ(requests_of(SOCKET_UART_SET).size(), 7u);
}

// The interfaces' start-up applies the ports past the SDK link's backup
// filter without writing the role bytes: during the load the node still
// counts as held, and a role change made meanwhile is not undone after it.
TEST_F(InterfaceTest, StartUpLoadsThePortsWithoutWritingTheRoleBytes) {
    start_node("rule 0x30501 delay=200");
    Device &dev = Device::get_instance();
    ASSERT_TRUE(dev.acting_backup());  // the start-up hold of device_init
    std::thread st_load([] { Interface::get_instance().interface_init(); });
    ASSERT_TRUE(wait_until([this] { return !requests_of(SOCKET_UART_SET).empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(dev.acting_backup());
    __atomic_store_n(&dev.st_mode_data.n_current_real_mode, 0, __ATOMIC_SEQ_CST);
    st_load.join();
    EXPECT_EQ(dev.st_mode_data.n_mode_flag, 1);
    EXPECT_EQ(dev.st_mode_data.n_device_mode, 1);
    EXPECT_EQ(dev.st_mode_data.n_current_real_mode, 0);
    // Every serial port's settings went out although the node was held.
    EXPECT_EQ(requests_of(SOCKET_UART_SET).size(), 7u);
}
