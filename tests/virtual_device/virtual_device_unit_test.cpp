// User-defined devices in this process without their loops: the create,
// clear, list and result routes with a real store file in a scratch board
// tree, the start-up load, and the pipeline driven one pass at a time
// against the scripted SDK link (replies enter where the serial and network
// data reports hand them over).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "http_recorder.h"
#include "mio_json.h"
#include "order_fake.h"
#include "test_board.h"
#include "virtual_device.h"
#include "virtual_device_test_util.h"

namespace {

// The members follow vd_cmd_stru_t in order: id, request, expected reply, inquiry id, inquiry
// request, data type, extra control members. With this entry a device expects "OK" to "PWR ON" and
// is polled with "PWR?".
const vd_cmd_stru_t POWER = {"power", "PWR ON", "OK", "state", "PWR?", 0, ",\"portMode\":1"};
// It names the same inquiry as POWER and carries no "portMode"; the polling tests rely on both to
// show that a shared inquiry is listed and sent once.
const vd_cmd_stru_t INPUT = {"input", "IN 1", "OK", "state", "PWR?", 0, ""};

// The interface number packs the port as slot * 256 + connector: 513 is slot 2, connector 1, which
// is why replies are fed in with uart_reply(2, 1, ...). Likewise 770 is slot 3, connector 2.
std::string serial_device(const std::string &str_id, int n_interface = 513,
                          const std::vector<vd_cmd_stru_t> &arr_cmds = {POWER}) {
    return vd_device(str_id, EN_DEVICE_TYPE_UART, "", arr_cmds, n_interface);
}
std::string net_device(const std::string &str_id, const std::string &str_ip, int n_port,
                       const std::vector<vd_cmd_stru_t> &arr_cmds = {POWER}) {
    return vd_device(str_id, EN_DEVICE_TYPE_NET, R"(,"ip":")" + str_ip + R"(","port":)" + std::to_string(n_port),
                     arr_cmds);
}

// A handler reports twice, by its return value and by the JSON it writes. Callers that only
// compare the text leave p_ret null.
std::string route(int32_t (*p_handler)(const std::string &, std::string *), const std::string &str_in,
                  int32_t *p_ret = nullptr) {
    std::string str_out;
    int32_t n_ret = p_handler(str_in, &str_out);
    if (p_ret != nullptr)
        *p_ret = n_ret;
    return str_out;
}

// Calling it again adds to the devices already bound and replaces the list's key, so a test can
// build up a list in steps. The answer text is dropped; only the code comes back.
int32_t create(const std::vector<std::string> &arr_devices, const std::string &str_key = "k1") {
    int32_t n_ret = 0;
    route(Device::virtual_device_create, vd_create_body(str_key, arr_devices), &n_ret);
    return n_ret;
}

// The path is asked for on each use, so it follows the scratch tree that SetUpTestSuite puts in
// place.
std::string store_path() { return virtual_device_file_path(); }

// Only the nine permission bits are kept, so the result compares directly with an octal such as
// 0600. A missing file gives -1, which equals no mode.
int file_mode(const std::string &str_path) {
    struct stat st;
    return ::stat(str_path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// What the serial port report hands over to the user-defined devices.
void uart_reply(uint32_t n_slot, uint32_t n_connector, const std::string &str_bytes) {
    // Slot and connector have to name the port of a bound device (2 and 1 for interface 513), or
    // the reply cannot be matched to its command.
    unpack_func_process_stru_t st;
    st.n_slot = n_slot;
    st.n_connctor = n_connector;
    st.str_data_buf = str_bytes;
    st.n_pack_len = static_cast<uint32_t>(str_bytes.size());
    // The check decides whether the bytes are wanted at all; the insert only runs after it agrees,
    // so an unwanted reply leaves the receive list unchanged.
    if (virtual_recv_uart_pack_check(n_slot, n_connector, &st))
        virtual_recv_pack_insert(&st);
}

// What the device-SDK service reports for a network device.
void net_reply(uint32_t n_device_id, const std::string &str_bytes, bool b_online = true) {
    // n_device_id is the id given at bind (see bind_id_of), not the user's text id. b_online =
    // false stands for a report that arrives while the connection is down.
    ApiDeviceCtrlPb st_msg;
    st_msg.set_deviceid(n_device_id);
    st_msg.set_data(str_bytes);
    st_msg.set_online_state(b_online);
    std::string str = st_msg.SerializeAsString();
    // The serialized message is binary and may contain zero bytes, so its length travels with the
    // pointer. The buffer is a local string and is gone once this function returns.
    Device::order_report_process(reinterpret_cast<int8_t *>(&str[0]), static_cast<uint32_t>(str.size()));
}

// Returns 0 when no device has that id. It locks g_device_virtual_lock, a plain mutex, so it must
// not be called by a test that already holds it.
uint32_t bind_id_of(const std::string &str_id) {
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    for (const device_virtual_data_stru_t &st : device_virtual_list)
        if (st.str_vi_device_id == str_id)
            return st.n_device_id;
    return 0;
}

// A command still counts after it was sent: it leaves this list when its outcome has been dealt
// with, not when its bytes go out.
size_t queued() {
    std::lock_guard<std::mutex> lock(g_virtual_send_pack_operation_lock);
    return virtual_send_pack_list.size();
}

// Counts replies that were accepted but not yet matched or dropped by
// virtual_pack_match_manager_cycle.
size_t received() {
    std::lock_guard<std::mutex> lock(g_virtual_recv_pack_operation_lock);
    return virtual_recv_pack_list.size();
}

// Texts keep the order in which they were pushed since the last reset of the fake link, so tests
// can index them: [1] is the second push with that code.
std::vector<std::string> pushes_of(uint32_t n_code) {
    std::vector<std::string> arr;
    for (const fake_push_stru_t &st : fake_sdk_link::get().pushes())
        if (st.n_code == n_code)
            arr.push_back(st.str_text);
    return arr;
}

// Returns copies in call order, counted since the last reset. Tests therefore compare totals, for
// example 1 after the first send and 2 after the second.
std::vector<fake_call_stru_t> calls_of(Socket_Tag e_tag) {
    std::vector<fake_call_stru_t> arr;
    for (const fake_call_stru_t &st : fake_sdk_link::get().calls())
        if (st.e_tag == e_tag)
            arr.push_back(st);
    return arr;
}

// A control command as the control route fills it.
send_pack_data_stru_t control(const std::string &str_id, const std::string &str_cmd, uint32_t n_mode, uint8_t n_sync,
                              uint64_t n_timeout_ms = 3000) {
    send_pack_data_stru_t st;
    st.str_vi_device_id = str_id;
    // With this marker in place of a bind id the device is looked up by its text id, so the caller
    // need not know which number it got at bind.
    st.n_device_id = VIRTUAL_NO_BIND_ID;
    st.str_vr_cmd_id = str_cmd;
    st.n_timeout_ms = n_timeout_ms;
    st.n_verificationenable = n_mode;
    // Only modes 1 and 3 expect the device to answer: mode 1 gives 1 and the command holds the
    // channel until it is matched, mode 0 gives 0 and it is done once sent.
    st.n_ack_state = (n_mode == 1 || n_mode == 3) ? 1 : 0;
    st.n_sync_flag = n_sync;
    // A fixed number that the tests find again as "orderId":42 in the push for the control.
    st.n_order_id = 42;
    return st;
}

// The pipeline's state lives in globals that outlast a test, so SetUp clears it before each one
// instead of a TearDown after it. Tests with a table of rows also call SetUp themselves to give a
// row a clean start.
class VirtualDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The scratch root has to be set before board_path is used, otherwise the directories
        // would be made elsewhere. mkdir makes one level at a time, so the configuration directory
        // comes before its "device" subdirectory.
        use_fresh_board_root();
        ::mkdir(board_path(BP_CONF_DIR).c_str(), 0755);
        ::mkdir(board_path(BP_CONF_DIR "device").c_str(), 0755);
    }
    void SetUp() override {
        order_engine_reset();
        // Ids, serial ports and network addresses stay taken while a device is bound; without this
        // the next test could not define "s" on port 513 again.
        order_unbind_virtual_device();
        {
            // Both lists are emptied under their own locks, receive before send. Code that holds
            // both should keep one order, because two threads taking them in opposite orders can
            // deadlock.
            std::lock_guard<std::mutex> recv_lock(g_virtual_recv_pack_operation_lock);
            std::lock_guard<std::mutex> send_lock(g_virtual_send_pack_operation_lock);
            // Queued commands hold their JSON trees through raw pointers, so the trees are deleted
            // before clear() drops the entries; clearing alone would leak them.
            for (send_pack_data_stru_t &st : virtual_send_pack_list) {
                mio_json_delete(st.p_param);
                mio_json_delete(st.p_inquiry_param);
                mio_json_delete(st.p_result_data);
                mio_json_delete(st.p_inquiry_result_data);
            }
            virtual_send_pack_list.clear();
            virtual_recv_pack_list.clear();
        }
        // The key is kept apart from the device list, and a refused create sets it too, so it
        // needs its own reset.
        virtual_list_key_set("");
        // Both files go: with only the main one removed, the start-up load would pick up the
        // backup of an earlier test. Removing a file that does not exist merely fails, and that
        // result is ignored.
        std::remove(store_path().c_str());
        std::remove(virtual_device_file_bak_path().c_str());
        // Comes last so that calls made to the link during the clean-up are not counted by the
        // test that follows.
        fake_sdk_link::get().reset();
    }
};

// ---- definitions ----------------------------------------------------------------------

TEST_F(VirtualDevice, CreateAnswersAndStoresDefinitionsInOrderUntilOneIsRefused) {
    // arr_bound lists the ids that remain bound after the request, in order; it can be non-empty
    // although n_code reports a refusal.
    struct case_row {
        const char *p_name;
        std::vector<std::string> arr_devices;
        int32_t n_code;
        std::vector<std::string> arr_bound;
    };
    // Valid but for its port, which is a JSON string instead of a number.
    std::string str_bad_port = vd_device("d2", EN_DEVICE_TYPE_NET, R"(,"ip":"10.0.0.2","port":"5000")", {POWER});
    // Devices are bound in turn and the first refusal ends the request: in the second row "d1"
    // stays, "d2" fails with -2 and the valid "d3" is not reached. Serial devices clash on the
    // port and network devices on address plus port, whereas IO devices may share one.
    const case_row rows[] = {
        {"empty list", {}, 0, {}},
        {"second has port as text", {serial_device("d1"), str_bad_port, serial_device("d3", 514)}, -2, {"d1"}},
        {"id in use", {serial_device("d1"), serial_device("d1", 770)}, -2, {"d1"}},
        {"same serial port", {serial_device("d1"), serial_device("d2")}, -2, {"d1"}},
        {"same address", {net_device("n1", "10.0.0.9", 5000), net_device("n2", "10.0.0.9", 5000)}, -2, {"n1"}},
        {"same address other port", {net_device("n1", "10.0.0.9", 5000), net_device("n2", "10.0.0.9", 5001)}, 0,
         {"n1", "n2"}},
        {"two IO devices on one port", {vd_device("io1", 1, "", {POWER}), vd_device("io2", 1, "", {POWER})}, 0,
         {"io1", "io2"}},
        {"type 10 not supported", {vd_device("t", 10, "", {POWER})}, -2, {}},
        {"type 11 not found", {vd_device("t", 11, "", {POWER})}, -2, {}},
        {"network without ip", {vd_device("t", 2, R"(,"port":1)", {POWER})}, -2, {}},
        {"empty deviceId", {serial_device("")}, -2, {}},
    };
    for (const case_row &row : rows) {
        // Without a clean start "d1" would still be bound from the previous row and the next row
        // would be refused for the wrong reason.
        SetUp();
        int32_t n_ret = 0;
        std::string str_answer = route(Device::virtual_device_create, vd_create_body("list-1", row.arr_devices), &n_ret);
        EXPECT_EQ(n_ret, row.n_code) << row.p_name;
        // The message reads "ok" even for a refusal; only "code" tells the outcome.
        EXPECT_EQ(str_answer, R"({"data":[],"code":)" + std::to_string(row.n_code) + R"(,"message":"ok"})")
            << row.p_name;
        // The key is taken over even when no device of the request could be bound.
        EXPECT_EQ(virtual_list_key_get(), "list-1") << row.p_name;
        std::vector<std::string> arr_bound;
        for (const device_virtual_data_stru_t &st : device_virtual_list)
            arr_bound.push_back(st.str_vi_device_id);
        EXPECT_EQ(arr_bound, row.arr_bound) << row.p_name;
        // The store holds exactly the bound definitions.
        mio_json *p_root = mio_json_fromfile(store_path().c_str());
        // A request that binds nothing may leave no store file, which counts as zero definitions
        // here.
        EXPECT_EQ(p_root == nullptr ? 0 : mio_json_getarraysize(mio_json_getobjectitem(p_root, "data")),
                  static_cast<int32_t>(row.arr_bound.size()))
            << row.p_name;
        mio_json_delete(p_root);
    }
}

// Two kinds of refusal are told apart: -5 for text that does not parse or lacks "key" or "data",
// and -18 for a member of the wrong JSON type, such as a numeric key or an object in place of the
// array.
TEST_F(VirtualDevice, RequestsRefusedAsAWhole) {
    const std::pair<const char *, int32_t> rows[] = {
        {"not json", -5}, {R"({"data":[]})", -5}, {R"({"key":1,"data":[]})", -18},
        {R"({"key":"x"})", -5}, {R"({"key":"x","data":{}})", -18},
    };
    for (const auto &row : rows) {
        int32_t n_ret = 0;
        std::string str_answer = route(Device::virtual_device_create, row.first, &n_ret);
        EXPECT_EQ(n_ret, row.second) << row.first;
        EXPECT_EQ(str_answer, R"({"data":[],"code":)" + std::to_string(row.second) + R"(,"message":"ok"})");
    }
}

TEST_F(VirtualDevice, DefinitionFieldsAndPollingLists) {
    vd_cmd_stru_t st_second = INPUT;  // no "portMode": the first command's counts
    vd_cmd_stru_t st_unpolled = {"mute", "M", "OK", "", "", 0, ""};
    // The three commands cover the cases of the polling list: one with an inquiry, one sharing it
    // and one without any. The infrared device has an inquiry defined but gets no polling record.
    ASSERT_EQ(create({net_device("proj", "10.0.0.9", 5000, {POWER, st_second, st_unpolled}),
                      vd_device("ir", EN_DEVICE_TYPE_IR, "", {POWER})}),
              0);
    // The state lock is taken before the device lock, and both are held to the end because the
    // references below point into the lists.
    std::lock_guard<std::mutex> state_lock(g_device_virtual_state_lock);
    std::lock_guard<std::mutex> lock(g_device_virtual_lock);
    ASSERT_EQ(device_virtual_list.size(), 2u);
    const device_virtual_data_stru_t &st = device_virtual_list.front();
    // Interface 513 split up: 513 / 256 = 2 is the slot and the remainder 1 the connector.
    EXPECT_EQ(st.n_slot, 2u);
    EXPECT_EQ(st.n_connctor, 1u);
    EXPECT_EQ(st.n_cascadeId, 7u);
    // The definition has the port as a number; the bound device holds it as text.
    EXPECT_EQ(st.str_port_info, "5000");
    EXPECT_EQ(st.n_transfer_mode, 1);
    EXPECT_EQ(st.virtual_device_cmd_list.size(), 3u);
    // No inquiry has been answered yet, so the stored reply starts out empty.
    EXPECT_TRUE(st.virtual_device_cmd_list.front().str_inquiry_respdata.empty());
    // One polling record (the infrared device has none); the shared inquiry once.
    ASSERT_EQ(device_virtual_state_list.size(), 1u);
    // "power" stands for the inquiry it brought in. "input" adds nothing since "state" is already
    // listed, and "mute" has no inquiry.
    EXPECT_EQ(device_virtual_state_list.front().device_inquiry_cmd_list, std::list<std::string>{"state"});
    EXPECT_EQ(device_virtual_state_list.front().device_cmd_id_list, std::list<std::string>{"power"});
    // A probe by user id finds the device whatever its bind id.
    device_virtual_data_stru_t st_probe;
    st_probe.str_vi_device_id = "proj";
    st_probe.n_device_id = VIRTUAL_NO_BIND_ID;
    EXPECT_TRUE(st == st_probe);
    // The network device opened its connection at bind.
    std::vector<fake_call_stru_t> arr_connect = calls_of(SOCKET_NET_DEVICE_CONNECT);
    ASSERT_EQ(arr_connect.size(), 1u);
    ApiDeviceConnectInfoPb st_msg;
    ASSERT_TRUE(st_msg.ParseFromString(arr_connect[0].str_payload));
    EXPECT_TRUE(st_msg.enable());
    EXPECT_EQ(st_msg.mode(), NET_MODE_TCP);
    EXPECT_EQ(st_msg.portnum(), 5000u);
    // The bind id goes out with the connection, and net_reply reports data under the same id; that
    // is how a network reply finds its device.
    EXPECT_EQ(st_msg.deviceid(), st.n_device_id);
}

TEST_F(VirtualDevice, StoreIsPrivateKeepsThePreviousVersionAndAnswersWithoutPasswords) {
    ASSERT_EQ(create({serial_device("a")}), 0);
    // The second create is what produces the backup: the store with only "a" is set aside before
    // the one with "a" and "b" replaces it, hence the single entry expected in the backup.
    ASSERT_EQ(create({serial_device("b", 770)}, "k2"), 0);
    EXPECT_EQ(file_mode(store_path()), 0600);
    EXPECT_EQ(file_mode(virtual_device_file_bak_path()), 0600);
    mio_json *p_bak = mio_json_fromfile(virtual_device_file_bak_path().c_str());
    ASSERT_NE(p_bak, nullptr);
    EXPECT_EQ(mio_json_getarraysize(mio_json_getobjectitem(p_bak, "data")), 1);
    mio_json_delete(p_bak);
    // The store has to keep the password, which is why both files are readable by their owner
    // only; the list route blanks it in its answer.
    EXPECT_NE(read_file(store_path()).find("device secret"), std::string::npos);

    int32_t n_ret = 0;
    std::string str_list = route(Device::get_virtual_list_info, "", &n_ret);
    EXPECT_EQ(n_ret, 0);
    EXPECT_EQ(str_list.find("device secret"), std::string::npos) << str_list;
    EXPECT_NE(str_list.find(R"("password":"")"), std::string::npos);
    // rfind with position 0 tests for a prefix. The list carries the newest key, "k2", while the
    // older device "a" still comes first.
    EXPECT_EQ(str_list.rfind(R"({"data":[{"key":"k2","data":[{"deviceId":"a")", 0), 0u) << str_list;
}

TEST_F(VirtualDevice, ClearRemovesDevicesFilesKeyAndFreesTheirPorts) {
    ASSERT_EQ(create({serial_device("a"), net_device("n", "10.0.0.1", 23)}), 0);
    // A second create is needed for a backup file to exist, so that its removal can be seen.
    ASSERT_EQ(create({serial_device("b", 770)}), 0);
    ASSERT_TRUE(file_exists(virtual_device_file_bak_path()));
    // Starts at 1 so that the 0 expected below has to come from the handler.
    int32_t n_ret = 1;
    EXPECT_EQ(route(Device::virtual_device_clear, "", &n_ret), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(n_ret, 0);
    EXPECT_FALSE(file_exists(store_path()));
    EXPECT_FALSE(file_exists(virtual_device_file_bak_path()));
    EXPECT_EQ(virtual_list_key_get(), "");
    EXPECT_TRUE(device_virtual_list.empty());
    EXPECT_TRUE(device_virtual_state_list.empty());
    std::vector<fake_call_stru_t> arr_connect = calls_of(SOCKET_NET_DEVICE_CONNECT);
    // Only the network device uses this call: the first one opened its connection at bind, the
    // second closes it with enable off.
    ASSERT_EQ(arr_connect.size(), 2u);
    ApiDeviceConnectInfoPb st_msg;
    ASSERT_TRUE(st_msg.ParseFromString(arr_connect[1].str_payload));
    EXPECT_FALSE(st_msg.enable());
    // With nothing defined the list route answers with its own code, -1003, not with an empty
    // success.
    EXPECT_EQ(route(Device::get_virtual_list_info, ""), R"({"data":[],"code":-1003,"message":"ok"})");
    // The same definitions bind again.
    EXPECT_EQ(create({serial_device("a"), net_device("n", "10.0.0.1", 23)}), 0);
}

// ---- start-up load -------------------------------------------------------------------

TEST_F(VirtualDevice, StartUpLoadFromTheStoreOrItsBackupSkippingRefusedDevices) {
    std::string str_bad = vd_device("bad", 11, "", {POWER});
    // Four entries, two of them unacceptable: "bad" for its type and the second "a" for its id,
    // although its port 770 is free.
    write_file(store_path(), vd_create_body("stored", {serial_device("a"), str_bad, serial_device("a", 770),
                                                       serial_device("c", 771)}));
    // Unlike a create request, the load goes on after a refusal: it returns -2 and still binds "a"
    // and "c".
    EXPECT_EQ(virtual_device_init_data(), -2);
    EXPECT_EQ(virtual_list_key_get(), "stored");
    std::vector<std::string> arr_ids;
    for (const device_virtual_data_stru_t &st : device_virtual_list)
        arr_ids.push_back(st.str_vi_device_id);
    EXPECT_EQ(arr_ids, (std::vector<std::string>{"a", "c"}));

    // A damaged main file: the backup loads and is copied over it.
    SetUp();
    // The text is kept so that the restored main file can be compared with it byte for byte.
    std::string str_good = vd_create_body("from-bak", {serial_device("b")});
    write_file(virtual_device_file_bak_path(), str_good);
    write_file(store_path(), "{\"key\":\"damaged\",");
    EXPECT_EQ(virtual_device_init_data(), 0);
    EXPECT_EQ(virtual_list_key_get(), "from-bak");
    EXPECT_EQ(device_virtual_list.size(), 1u);
    EXPECT_EQ(read_file(store_path()), str_good);

    // With neither file present the load succeeds and leaves no key and no device, as on a first
    // start.
    SetUp();
    EXPECT_EQ(virtual_device_init_data(), 0);
    EXPECT_EQ(virtual_list_key_get(), "");
    EXPECT_TRUE(device_virtual_list.empty());
}

// ---- pipeline -------------------------------------------------------------------------

TEST_F(VirtualDevice, AnsweredControlsToOneDeviceGoOutOneAtATime) {
    ASSERT_EQ(create({serial_device("s")}), 0);
    send_pack_data_stru_t st_a = control("s", "power", 1, 0);
    send_pack_data_stru_t st_b = control("s", "power", 1, 0);
    ASSERT_EQ(virtual_send_data(&st_a), 0);
    ASSERT_EQ(virtual_send_data(&st_b), 0);
    // The first pass sends the first command; the second has to send nothing, because the serial
    // channel is held until that command's reply is matched.
    virtual_send_pack_manager_cycle();
    virtual_send_pack_manager_cycle();
    std::vector<fake_call_stru_t> arr_sent = calls_of(SOCKET_UART_SEND);
    ASSERT_EQ(arr_sent.size(), 1u);
    // A serial port is addressed by slot and connector packed into one number, here 2 * 256 + 1 =
    // 513, the interface from the definition.
    EXPECT_EQ(arr_sent[0].n_device_id, 2u << 8 | 1u);
    EXPECT_EQ(arr_sent[0].str_frame, "PWR ON");
    uart_reply(2, 1, "OK");
    // The match pass compares the reply with the expected "OK", pushes the result and frees the
    // channel; the next send pass can then take the second command.
    virtual_pack_match_manager_cycle();
    ASSERT_EQ(pushes_of(VIRTUAL_CTL_PUSH_CODE),
              std::vector<std::string>{R"({"code":0,"message":"ok","data":{"deviceId":"s","cmdId":"power","result":0,"orderId":42}})"});
    virtual_send_pack_manager_cycle();
    EXPECT_EQ(calls_of(SOCKET_UART_SEND).size(), 2u);
    // Any reply ends the wait, but one that differs from the expected "OK" is reported as result 4
    // instead of 0.
    uart_reply(2, 1, "ERR");
    virtual_pack_match_manager_cycle();
    ASSERT_EQ(pushes_of(VIRTUAL_CTL_PUSH_CODE).size(), 2u);
    EXPECT_NE(pushes_of(VIRTUAL_CTL_PUSH_CODE)[1].find(R"("result":4)"), std::string::npos);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(VirtualDevice, ControlWithoutAnswerIsReportedInOnePassAndLeavesTheChannelAlone) {
    ASSERT_EQ(create({serial_device("s")}), 0);
    send_pack_data_stru_t st_answered = control("s", "power", 1, 0);
    ASSERT_EQ(virtual_send_data(&st_answered), 0);
    virtual_send_pack_manager_cycle();
    // Mode 0 expects no answer, yet the command still has to wait its turn on a channel that
    // another command holds.
    send_pack_data_stru_t st_plain = control("s", "power", 0, 0);
    ASSERT_EQ(virtual_send_data(&st_plain), 0);
    // The answered command holds the channel: the plain one waits behind it.
    virtual_send_pack_manager_cycle();
    EXPECT_EQ(calls_of(SOCKET_UART_SEND).size(), 1u);
    uart_reply(2, 1, "OK");
    virtual_pack_match_manager_cycle();
    virtual_send_pack_manager_cycle();
    EXPECT_EQ(calls_of(SOCKET_UART_SEND).size(), 2u);
    // No reply is fed in before this pass: having been sent is enough for the plain command to be
    // reported with 0.
    virtual_pack_match_manager_cycle();
    std::vector<std::string> arr_pushes = pushes_of(VIRTUAL_CTL_PUSH_CODE);
    ASSERT_EQ(arr_pushes.size(), 2u);
    EXPECT_NE(arr_pushes[1].find(R"("result":0)"), std::string::npos);
    EXPECT_EQ(queued(), 0u);
    bool b_free = false;
    // The channel is free right after the report, so a command without an answer does not block
    // the next one.
    ASSERT_EQ(get_virtual_communication_channel_state("s", &b_free), 0);
    EXPECT_TRUE(b_free);
}

TEST_F(VirtualDevice, AReplyBeforeTheWaitEndsTheWaitAtOnce) {
    ASSERT_EQ(create({serial_device("s")}), 0);
    // The packet is filled and queued by hand so that the wait can be called separately, after the
    // reply has already been matched. Through the route both would happen inside one blocking
    // call.
    send_pack_data_stru_t st = control("s", "power", 1, 1, 5000);
    st.str_vr_cmd_id = "power";
    st.e_vr_device_type = EN_DEVICE_TYPE_UART;
    st.n_device_id = bind_id_of("s");
    st.n_slot = 2;
    st.n_connctor = 1;
    st.e_send_para_mode = EN_VIRTUAL_SEND_MODE_RESP;
    // The packet gets its own copy of the control's JSON, because the tree in the device list
    // belongs to the definition and must survive the packet.
    st.p_param = mio_json_copy(device_virtual_list.front().virtual_device_cmd_list.front().p_ctl_event_json);
    get_pack_timeout_data(&st);
    ASSERT_EQ(virtual_send_pack_insert(&st), 0);
    // The test's copy is freed once the packet is queued, and the pointer is cleared so that the
    // wait below, which gets the same structure, cannot touch the freed tree.
    mio_json_delete(st.p_param);
    st.p_param = nullptr;
    virtual_send_pack_manager_cycle();
    uart_reply(2, 1, "OK");
    virtual_pack_match_manager_cycle();
    uint64_t n_start = order_now_ms();
    EXPECT_EQ(virtual_wait_pack_match_process(&st), 0);
    // The packet allows 5000 ms. Returning within 1000 ms shows that the wait notices a result
    // that was there before it began, instead of sleeping until the time-out.
    EXPECT_LT(order_now_ms() - n_start, 1000u);
    EXPECT_EQ(st.e_result, PACK_MATCH_SUCCEES);
    ASSERT_NE(st.p_result_data, nullptr);
    // The wait hands the result tree over to its caller, who has to delete it; the command itself
    // has left the queue by then.
    mio_json_delete(st.p_result_data);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(VirtualDevice, ReceivedDataIsKeptTwoPassesAndOnlyWhileACommandWaits) {
    ASSERT_EQ(create({net_device("n", "10.0.0.1", 23)}), 0);
    uint32_t n_id = bind_id_of("n");
    net_reply(n_id, "stray");  // nothing queued for it
    EXPECT_EQ(received(), 0u);
    send_pack_data_stru_t st = control("n", "power", 1, 0);
    ASSERT_EQ(virtual_send_data(&st), 0);
    net_reply(n_id, "OK", false);  // connection down: dropped
    EXPECT_EQ(received(), 0u);
    // The length is given explicitly because the data starts with a zero byte: built from the
    // literal alone the string would be empty. No send pass has run yet, so the reply arrives
    // before its command went out.
    net_reply(n_id, std::string("\0A\0", 3));  // before the hand-over: kept whole
    {
        std::lock_guard<std::mutex> lock(g_virtual_recv_pack_operation_lock);
        ASSERT_EQ(virtual_recv_pack_list.size(), 1u);
        EXPECT_EQ(virtual_recv_pack_list.front().str_data_buf, std::string("\0A\0", 3));
    }
    // The first pass finds no sent command to match and keeps the data; the second drops it. The
    // command stays queued, as neither an answer nor its time-out has ended it.
    virtual_pack_match_manager_cycle();
    EXPECT_EQ(received(), 1u);
    virtual_pack_match_manager_cycle();
    EXPECT_EQ(received(), 0u);
    EXPECT_EQ(queued(), 1u);
}

TEST_F(VirtualDevice, NetworkCommandsGoOutByTheirPortMode) {
    // Mode 2 is the Art-Net form: para1 is the address and para2 to para4 become net, subnet and
    // universe, here 1, 2 and 3. The two request bytes are not text and have to arrive unchanged.
    vd_cmd_stru_t st_art = {"dmx", std::string("\x01\xFF", 2), "", "", "", 0,
                            R"(,"portMode":2,"paraInfo":{"para1":"10.1.2.3","para2":"1","para3":"2","para4":"3"})"};
    vd_cmd_stru_t st_tcp = {"raw", "HELLO", "", "", "", 0, R"(,"portMode":1)"};
    // The order of the commands matters: the first one's mode decides whether a connection is
    // opened at bind, so with st_art in front none is.
    ASSERT_EQ(create({vd_device("an", EN_DEVICE_TYPE_NET, R"(,"ip":"10.1.2.3","port":6454)", {st_art, st_tcp})}), 0);
    EXPECT_TRUE(calls_of(SOCKET_NET_DEVICE_CONNECT).empty());  // Art-Net opens no connection
    for (const char *p_cmd : {"dmx", "raw"}) {
        send_pack_data_stru_t st = control("an", p_cmd, 0, 0);
        ASSERT_EQ(virtual_send_data(&st), 0);
    }
    // One pass sends both, since neither expects an answer. Each takes the call that fits its own
    // mode, not that of the device's first command.
    virtual_send_pack_manager_cycle();
    std::vector<fake_call_stru_t> arr_art = calls_of(SOCKET_NET_SEND);
    ASSERT_EQ(arr_art.size(), 1u);
    EXPECT_EQ(protoc_decode("ApiNetDataPb", arr_art[0].str_payload),
              "interface {\n  slot: 100\n}\nmode: NET_MODE_ART_NET\nipAddr: \"10.1.2.3\"\ndata: \"\\001\\377\"\n"
              "net: 1\nsubnet: 2\nuniverse: 3\n");
    std::vector<fake_call_stru_t> arr_ctrl = calls_of(SOCKET_NET_DEVICE_CTRL);
    ASSERT_EQ(arr_ctrl.size(), 1u);
    // A mode 1 command is addressed by the bind id alone; the address is left out of the message.
    EXPECT_EQ(protoc_decode("ApiDeviceCtrlPb", arr_ctrl[0].str_payload),
              "deviceId: " + std::to_string(bind_id_of("an")) + "\ndata: \"HELLO\"\n");
}

TEST_F(VirtualDevice, HttpCommandsRunTheirCheckedCurlLineAgainstTheDevice) {
    http_recorder st_server;
    // Mode 3 runs the command as HTTP, and para1 and para2 give the real target. The recorder
    // picks its port at run time, so the text is put together here.
    std::string str_para = R"(,"portMode":3,"paraInfo":{"para1":"127.0.0.1","para2":")" +
                           std::to_string(st_server.port()) + R"(","para3":"","para4":""})";
    std::string str_out = board_path("/tmp/vd_http_out");
    // The host in these lines cannot be resolved; the first request arrives only because host and
    // port are replaced by those of str_para. The other three are to be refused: they would write
    // a local file, read one, or start something other than curl.
    const vd_cmd_stru_t arr_cmds[] = {
        {"on", "curl -X POST -d on=1 http://device.invalid:1/power", "", "", "", 0, str_para},
        {"out", "curl -o " + str_out + " http://device.invalid:1/x", "", "", "", 0, str_para},
        {"file", "curl -d @/etc/passwd http://device.invalid:1/x", "", "", "", 0, str_para},
        {"shell", "sh -c 'curl http://device.invalid:1/x'", "", "", "", 0, str_para},
    };
    ASSERT_EQ(create({vd_device("web", EN_DEVICE_TYPE_NET, R"(,"ip":"127.0.0.1","port":80)",
                                std::vector<vd_cmd_stru_t>(std::begin(arr_cmds), std::end(arr_cmds)))}),
              0);
    EXPECT_TRUE(calls_of(SOCKET_NET_DEVICE_CONNECT).empty());  // HTTP opens no connection
    for (const vd_cmd_stru_t &st_cmd : arr_cmds) {
        send_pack_data_stru_t st = control("web", st_cmd.str_id, 0, 0);
        ASSERT_EQ(virtual_send_data(&st), 0);
    }
    virtual_send_pack_manager_cycle();
    virtual_pack_match_manager_cycle();
    std::vector<std::string> arr_requests = st_server.requests();
    // Exactly one request arrived, with its path kept and its body after the blank line that ends
    // the headers.
    ASSERT_EQ(arr_requests.size(), 1u);
    EXPECT_EQ(arr_requests[0].rfind("POST /power ", 0), 0u) << arr_requests[0];
    EXPECT_NE(arr_requests[0].find("\r\n\r\non=1"), std::string::npos) << arr_requests[0];
    EXPECT_FALSE(file_exists(str_out));
    // The command that ran is reported with 0, each refused one at once with
    // its negative code.
    std::vector<std::string> arr_pushes = pushes_of(VIRTUAL_CTL_PUSH_CODE);
    ASSERT_EQ(arr_pushes.size(), 4u);
    // The pushes may come in any order, so each expected text is searched in all of them and has
    // to occur once. The ones ending in a minus sign match any negative code.
    for (const char *p_expected : {R"("cmdId":"out","result":-)", R"("cmdId":"file","result":-)",
                                   R"("cmdId":"shell","result":-)", R"("cmdId":"on","result":0,)"}) {
        size_t n_found = 0;
        for (const std::string &str : arr_pushes)
            n_found += str.find(p_expected) != std::string::npos ? 1 : 0;
        EXPECT_EQ(n_found, 1u) << p_expected;
    }
    EXPECT_TRUE(calls_of(SOCKET_NET_DEVICE_CTRL).empty());
}

// ---- reply judgment ------------------------------------------------------------------

TEST_F(VirtualDevice, TextRepliesAreComparedWithoutLineEndsAndBlanks) {
    // With type 2, blanks and line ends are removed from the reply but not from the expected text:
    // " O\nK " becomes "OK" and matches, while "O K" becomes "OK" and fails against "O K". With
    // type 0 the bytes have to be equal, so "OK\r\n" gives 4.
    const struct {
        uint32_t n_type;
        const char *p_expect;
        const char *p_reply;
        int n_result;
    } rows[] = {
        {2, "OK", "OK\r\n", 0}, {0, "OK", "OK\r\n", 4}, {2, "O K", "O K", 4}, {2, "OK", " O\nK ", 0}, {0, "OK", "OK", 0},
    };
    for (const auto &row : rows) {
        // Each row defines "s" on the same port again, which is refused while the previous one is
        // bound.
        SetUp();
        vd_cmd_stru_t st_cmd = {"c", "Q", row.p_expect, "", "", static_cast<int>(row.n_type), ",\"portMode\":0"};
        ASSERT_EQ(create({serial_device("s", 513, {st_cmd})}), 0);
        send_pack_data_stru_t st = control("s", "c", 1, 0);
        ASSERT_EQ(virtual_send_data(&st), 0);
        virtual_send_pack_manager_cycle();
        uart_reply(2, 1, row.p_reply);
        virtual_pack_match_manager_cycle();
        std::vector<std::string> arr = pushes_of(VIRTUAL_CTL_PUSH_CODE);
        ASSERT_EQ(arr.size(), 1u);
        EXPECT_NE(arr[0].find("\"result\":" + std::to_string(row.n_result)), std::string::npos)
            << row.n_type << " " << row.p_expect << " / " << row.p_reply;
    }
}

TEST_F(VirtualDevice, PollsAreQueuedOnceAndChangedValuesPushedAndShared) {
    vd_cmd_stru_t st_input = INPUT;
    ASSERT_EQ(create({serial_device("s", 513, {POWER, st_input})}), 0);
    std::string str_key = virtual_list_key_get();
    // Two passes in a row add a single entry: the two commands share one inquiry, and an inquiry
    // still pending is not queued again.
    EXPECT_TRUE(virtual_device_poll_pass(&str_key));
    EXPECT_TRUE(virtual_device_poll_pass(&str_key));
    EXPECT_EQ(queued(), 1u);  // one inquiry, still pending
    virtual_send_pack_manager_cycle();
    ASSERT_EQ(calls_of(SOCKET_UART_SEND).size(), 1u);
    EXPECT_EQ(calls_of(SOCKET_UART_SEND)[0].str_frame, "PWR?");

    const char *const replies[] = {"ON", "ON", "OFF"};
    // Each round answers the inquiry on its way, matches it, then queues and sends the next one.
    // The order matters, as a poll is only queued once the previous one is finished.
    for (const char *p_reply : replies) {
        uart_reply(2, 1, p_reply);
        virtual_pack_match_manager_cycle();
        virtual_device_poll_pass(&str_key);
        virtual_send_pack_manager_cycle();
    }
    std::vector<std::string> arr = pushes_of(VIRTUAL_INQUIRY_PUSH_CODE);
    // "ON" is pushed as the first value and "OFF" as a change.
    ASSERT_EQ(arr.size(), 2u);  // the unchanged second reply pushes nothing
    EXPECT_EQ(arr[0], R"({"code":0,"message":"ok","data":{"deviceId":"s","inquiryId":"state","result":0,"value":")" +
                          b64("ON") + "\"}}");
    EXPECT_NE(arr[1].find(b64("OFF")), std::string::npos);
    // Both commands carry the shared inquiry's value.
    std::string str_all = route(Device::get_virtual_device_inquiry_data, "");
    EXPECT_EQ(str_all, R"({"data":[{"deviceId":"s","inquiry":[{"Id":"state","data":")" + b64("OFF") +
                           R"("}]}],"code":0,"message":"ok"})");
    // The route reads the member name in exactly this spelling. "inquiryId" takes the id of a
    // command, here "input", while the answer names the inquiry behind it, "state".
    EXPECT_EQ(route(Device::get_virtual_device_inquiry_data, R"({"deivceId":"s","inquiryId":"input"})"),
              R"({"data":[{"deviceId":"s","inquiry":[{"Id":"state","data":")" + b64("OFF") +
                  R"("}]}],"code":0,"message":"ok"})");
}

// An infrared device is not polled, so a query for everything finds nothing and gives -3, yet
// asking for its command "power" succeeds with an empty value. A missing "inquiryId" gives code 0
// and no data, wrong types -18, and unknown ids -3.
TEST_F(VirtualDevice, InquiryResultQueries) {
    ASSERT_EQ(create({vd_device("ir", EN_DEVICE_TYPE_IR, "", {POWER})}), 0);
    const std::pair<const char *, const char *> rows[] = {
        {"", R"({"data":[],"code":-3,"message":"ok"})"},
        {R"({"deivceId":"ir"})", R"({"data":[],"code":0,"message":"ok"})"},
        {R"({"deivceId":1,"inquiryId":2})", R"({"data":[],"code":-18,"message":"ok"})"},
        {R"({"deivceId":"nope","inquiryId":"power"})", R"({"data":[],"code":-3,"message":"ok"})"},
        {R"({"deivceId":"ir","inquiryId":"nope"})", R"({"data":[],"code":-3,"message":"ok"})"},
        {R"({"deivceId":"ir","inquiryId":"power"})",
         R"({"data":[{"deviceId":"ir","inquiry":[{"Id":"state","data":""}]}],"code":0,"message":"ok"})"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(route(Device::get_virtual_device_inquiry_data, row.first), row.second) << row.first;
}

// ---- the control route ------------------------------------------------------------------

TEST_F(VirtualDevice, ControlRouteRefusalsAndOrderNumbers) {
    ASSERT_EQ(create({serial_device("s")}), 0);
    // These requests fail before a command is made, so the answers have no "data": -18 when the
    // body is no object, -5 when "seqId" or "cmdInfo" is missing, -1 when the device id is not a
    // string.
    const std::pair<const char *, const char *> rows[] = {
        {"[]", R"({"code":-18,"message":"ok"})"},
        {R"({"deviceId":"s","cmdInfo":{"cmdId":"power","verificationEnable":1}})", R"({"code":-5,"message":"ok"})"},
        {R"({"deviceId":"s","seqId":"1"})", R"({"code":-5,"message":"ok"})"},
        {R"({"deviceId":5,"seqId":"1","cmdInfo":{"cmdId":"power","verificationEnable":1}})",
         R"({"code":-1,"message":"ok"})"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(route(Device::virtual_device_send, row.first), row.second) << row.first;
    // Read after the refusals above so that the two answers below can be predicted as this number
    // and the one after it.
    uint32_t n_first = g_order_id.load();
    // The unknown device gives -3, and the answer still uses up an order number: with
    // verificationEnable 7 it carries one even though "sync" is 1.
    EXPECT_EQ(route(Device::virtual_device_send,
                    R"({"deviceId":"x","seqId":"1","sync":1,"cmdInfo":{"cmdId":"power","verificationEnable":7}})"),
              R"({"data":{"deviceId":"x","cmdId":"power","result":-3,"orderId":)" + std::to_string(n_first) +
                  R"(},"code":-3,"message":"ok"})");
    // A "sync" of 2 is handled as asynchronous. The answer says 0 for a command that was merely
    // queued, since no pass runs here to send it.
    EXPECT_EQ(route(Device::virtual_device_send,
                    R"({"deviceId":"s","seqId":"1","sync":2,"cmdInfo":{"cmdId":"power","verificationEnable":1}})"),
              R"({"data":{"deviceId":"s","cmdId":"power","result":0,"orderId":)" + std::to_string(n_first + 1) +
                  R"(},"code":0,"message":"ok"})");
}

TEST_F(VirtualDevice, SynchronousControlTimesOutAndANegativeTimeoutIsTheDefault) {
    ASSERT_EQ(create({serial_device("s")}), 0);
    std::atomic<bool> b_done{false};
    // A synchronous control blocks its caller, so the send and match passes have to run on another
    // thread; with nobody driving them the command would not be sent or timed out.
    std::thread st_sender([&b_done] {
        while (!b_done) {
            virtual_send_pack_manager_cycle();
            virtual_pack_match_manager_cycle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    uint64_t n_start = order_now_ms();
    std::string str_answer = route(
        Device::virtual_device_send,
        R"({"deviceId":"s","seqId":"1","sync":1,"timeout":150,"cmdInfo":{"cmdId":"power","verificationEnable":1}})");
    uint64_t n_short = order_now_ms() - n_start;
    n_start = order_now_ms();
    // Same request with a negative time-out, which falls back to the default of 3000 ms.
    std::string str_negative = route(
        Device::virtual_device_send,
        R"({"deviceId":"s","seqId":"1","sync":1,"timeout":-5,"cmdInfo":{"cmdId":"power","verificationEnable":1}})");
    uint64_t n_default = order_now_ms() - n_start;
    // The thread is stopped and joined before the checks: leaving the test with it still joinable
    // would end the whole process.
    b_done = true;
    st_sender.join();
    // A time-out is a result, not a failed request: "result" is 2 while "code" stays 0, and a
    // synchronous answer has order number 0.
    EXPECT_EQ(str_answer, R"({"data":{"deviceId":"s","cmdId":"power","result":2,"orderId":0},"code":0,"message":"ok"})");
    // The lower bounds prove that the full time-out was waited, 150 ms and then 3000 ms; the upper
    // ones leave room for a slow machine but still keep the two cases apart.
    EXPECT_GE(n_short, 150u);
    EXPECT_LT(n_short, 1500u);
    EXPECT_EQ(str_negative, str_answer);
    EXPECT_GE(n_default, 3000u);
    EXPECT_LT(n_default, 4500u);
    // Both time-outs freed the channel: the device takes a command again.
    bool b_free = false;
    ASSERT_EQ(get_virtual_communication_channel_state("s", &b_free), 0);
    EXPECT_TRUE(b_free);
}

}  // namespace
