// device_mode_set / device_mode_get and the start-up of the pairing: the
// stored file, the role bytes and the link threads they start and end.
#include <chrono>
#include <thread>

#include "backup_link.h"
#include "board_paths.h"
#include "device.h"
#include "httpevent.h"
#include "pairing_fixture.h"
#include "test_board.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

// Calls the mode routes and the start-up function as a client and the boot would, then checks the
// answer, the stored file and how many link threads run. The helpers build the request bodies and
// the expected texts, so the comparisons are for exact strings. The set route is what starts and
// ends the threads here; the fixture leaves the channels open with none running. State carries
// over from one table row to the next, so the order of the rows matters.
#define MODE_SET_URI "/olvan/v1/centralctrl/device_mode_set"

std::string mode_set(const std::string &str_body) {
    std::string str_answer;
    post_event(MODE_SET_URI, str_body, &str_answer);
    return str_answer;
}

std::string mode_get() {
    std::string str_answer;
    get_event("/olvan/v1/centralctrl/device_mode_get", "", &str_answer);
    return str_answer;
}

// The route takes an array holding one object. Addresses go in unescaped and unchecked, which lets
// the rows pass malformed ones.
std::string enable_body(int n_mode, const std::string &str_master, const std::string &str_backup) {
    return "[{\"isEnable\":1,\"mode\":" + std::to_string(n_mode) + ",\"masterIp\":\"" + str_master +
           "\",\"backupIp\":\"" + str_backup + "\"}]";
}

// The message is "ok" for error codes too, so a client has to look at the code.
std::string answer_of(int n_code) {
    return "{\"data\":[],\"code\":" + std::to_string(n_code) + ",\"message\":\"ok\"}";
}

// Unlike the request body this is a bare object, and it also holds the role in force, n_real,
// beside the configured one. The key order has to match the file, as the texts are compared whole.
std::string mode_file_text(int n_enable, int n_mode, const std::string &str_master, const std::string &str_backup,
                           int n_real) {
    return "{\"isEnable\":" + std::to_string(n_enable) + ",\"mode\":" + std::to_string(n_mode) + ",\"masterIp\":\"" +
           str_master + "\",\"backupIp\":\"" + str_backup + "\",\"n_current_real_mode\":" + std::to_string(n_real) +
           "}";
}

class PairingMode : public PairingNetTest {
  protected:
    void SetUp() override {
        PairingNetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The pool is started before a test can enable the pairing through the routes.
        Threadpool::get_instance().start(4);
        node_as_master(0);
        // With the addresses cleared, the first enable is seen as new and not as a repeat.
        Device::get_instance().st_mode_data.str_master_ip.clear();
        Device::get_instance().st_mode_data.str_backup_ip.clear();
        ASSERT_EQ(backup_transfer_init(), 0);
    }
    // Parses the file and prints it again without formatting, so that white space does not matter
    // in the comparison. A file that is missing or is not JSON gives "".
    std::string stored() const {
        std::string str_text = read_file(root_path(BP_DEVICE_MODE_FILE));
        mio_json *p_json = mio_json_parse(str_text.c_str());
        char *p_out = p_json != nullptr ? mio_json_printunformatted(p_json) : nullptr;
        std::string str_out = p_out != nullptr ? p_out : "";
        free(p_out);
        mio_json_delete(p_json);
        return str_out;
    }
};

TEST_F(PairingMode, BodiesAgainstTheStoredFileAndTheThreads) {
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    // n_threads and str_file describe the state after the row, including what earlier rows left: a
    // refused body expects the 3 threads and the file of the last accepted one. The 3 are the two
    // receivers and one more link thread.
    struct {
        const char *p_name;
        std::string str_body;
        int n_code;
        int n_threads;  // link threads running afterwards
        std::string str_file;
    } arr_cases[] = {
        {"not JSON", "isEnable=1", -5, 0, ""},
        {"not an array", "{\"isEnable\":1}", -18, 0, ""},
        {"empty array", "[]", 0, 0, ""},
        {"no isEnable", "[{\"mode\":0}]", -5, 0, ""},
        {"enable without addresses", "[{\"isEnable\":1,\"mode\":0}]", -5, 0, ""},
        {"enable as master", enable_body(0, NODE_IP, PEER_IP), 0, 3, mode_file_text(1, 0, NODE_IP, PEER_IP, 0)},
        {"repeat", enable_body(0, NODE_IP, PEER_IP), 0, 3, mode_file_text(1, 0, NODE_IP, PEER_IP, 0)},
        {"new master address", enable_body(0, "10.201.0.9", PEER_IP), 0, 3,
         mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        // An enable whose addresses are not dotted IPv4 changes nothing.
        {"host name", enable_body(0, "master.local", PEER_IP), -5, 3, mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"three parts", enable_body(0, "10.201.0.9", "10.201.0"), -5, 3,
         mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"part above 255", enable_body(1, "10.201.0.300", PEER_IP), -5, 3,
         mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"leading zero", enable_body(0, "010.201.0.9", PEER_IP), -5, 3,
         mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"trailing blank", enable_body(0, "10.201.0.9", "10.201.0.2 "), -5, 3,
         mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"IPv6", enable_body(0, "::1", PEER_IP), -5, 3, mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
        {"empty", enable_body(0, "", PEER_IP), -5, 3, mode_file_text(1, 0, "10.201.0.9", PEER_IP, 0)},
    };
    for (const auto &c : arr_cases) {
        // Looked up before the call, so that the repeat row can tell whether the call itself made
        // a .bak file.
        bool b_had_bak = file_exists(root_path(BP_DEVICE_MODE_FILE_BAK));
        EXPECT_EQ(mode_set(c.str_body), answer_of(c.n_code)) << c.p_name;
        EXPECT_EQ(stored(), c.str_file) << c.p_name;
        // Threads start and end in their own time after the answer, so the count is polled.
        EXPECT_TRUE(wait_until([&] { return backup_link_running() == c.n_threads; }, std::chrono::seconds(2)))
            << c.p_name << ": " << backup_link_running();
        // Compared as a std::string, since == on two const char pointers would compare addresses.
        if (std::string(c.p_name) == "repeat") {
            EXPECT_EQ(file_exists(root_path(BP_DEVICE_MODE_FILE_BAK)), b_had_bak) << "a repeat writes nothing";
            EXPECT_GE(log_count("### Already exist"), 1);
        }
    }
    // A flag taken before a key turned out missing stays (the file does not).
    EXPECT_EQ(log_count("info change dispose"), 1);
    EXPECT_EQ(st_mode.n_current_real_mode, 0);
    EXPECT_FALSE(Device::get_instance().acting_backup());
    EXPECT_EQ(st_mode.n_connect_state, 1);
    EXPECT_EQ(mode_get(), "{\"data\":[{\"isEnable\":1,\"setMode\":0,\"realMode\":0,\"masterIp\":\"10.201.0.9\","
                          "\"backupIp\":\"10.201.0.2\",\"sn\":\"\",\"n_connect_state\":1,\"n_self_count\":0,"
                          "\"n_other_count\":0}],\"code\":0,\"message\":\"ok\"}");

    // The master that leaves the pairing tells its backup.
    std::string str_disable = "[{\"isEnable\":0}]";
    EXPECT_EQ(mode_set(str_disable), answer_of(0));
    // The call above has already returned with code 0 although the fake peer has answered nothing:
    // leaving the pairing does not depend on the backup. The request waits in the peer's socket
    // until it is read here.
    peer_datagram_stru_t st_got = peer_recv(n_peer_sync, std::chrono::seconds(2));
    sim::frame_t st_frame;
    ASSERT_TRUE(sim::parse(st_got.str_bytes, &st_frame));
    ASSERT_EQ(st_frame.arr_requests.size(), 1u);
    EXPECT_EQ(st_frame.arr_requests[0].n_code, 0x000FF000u);
    // The body is passed on unchanged, so the backup runs the same disable.
    EXPECT_EQ(st_frame.arr_requests[0].str_data, str_disable);
    // The addresses are blanked along with the flag; a later enable has to bring them again.
    EXPECT_EQ(stored(), mode_file_text(0, 0, "", "", 0));
    EXPECT_TRUE(wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(st_mode.n_connect_state, 0);
}

TEST_F(PairingMode, ABackupStandsByAtOnceAndLeavesWithoutTellingItsMaster) {
    start_sim();
    ASSERT_EQ(sdk_transfer_init(), 0);
    // The SDK link must be up first, or a request that never arrives would prove nothing about
    // standing by.
    ASSERT_TRUE(wait_until([this] { return control("status") == "ok 1 1 1 1 1"; }, std::chrono::seconds(5)));
    // A port-driving request: dropped by the SDK link while the node stands by.
    auto uart_send = [] {
        std::string str_request;
        return sdk_request_raw(str_request, SOCKET_UART_SEND, &str_request);
    };
    EXPECT_EQ(mode_set(enable_body(1, PEER_IP, NODE_IP)), answer_of(0));
    EXPECT_TRUE(Device::get_instance().acting_backup());
    EXPECT_EQ(uart_send(), 0);
    EXPECT_TRUE(requests_of(SOCKET_UART_SEND).empty());
    // The role in force is stored as 1 straight away, with no wait for a heartbeat from the
    // master.
    EXPECT_EQ(stored(), mode_file_text(1, 1, PEER_IP, NODE_IP, 1));
    EXPECT_TRUE(wait_until([] { return backup_link_running() == 3; }, std::chrono::seconds(2)));
    EXPECT_EQ(mode_set("[{\"isEnable\":0}]"), answer_of(0));
    // The master's disable is sent on this socket, so 400 ms of silence shows that a backup sends
    // none.
    EXPECT_EQ(peer_recv(n_peer_sync, std::chrono::milliseconds(400)).str_bytes, "");
    EXPECT_FALSE(Device::get_instance().acting_backup());
    EXPECT_TRUE(wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(2)));
    uart_send();
    // Exactly one: the request made while standing by was dropped, not kept for later. It also
    // shows that the link worked all along.
    EXPECT_EQ(requests_of(SOCKET_UART_SEND).size(), 1u);
}

TEST_F(PairingMode, StartUpFromTheStoredFile) {
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    // "no file" has to be first, because no row deletes the file that an earlier one wrote. The
    // configured backup is last, as it leaves its threads running.
    struct {
        const char *p_name;
        std::string str_file;  // "" none
        int32_t n_ret;
        bool b_backup;
        int n_threads;
    } arr_cases[] = {
        {"no file", "", 0, false, 0},
        {"a key missing", "{\"isEnable\":1,\"mode\":1,\"masterIp\":\"10.201.0.2\",\"backupIp\":\"10.201.0.1\"}",
         -5, false, 0},
        {"pairing off", mode_file_text(0, 0, "", "", 0), 0, false, 0},
        {"configured backup", mode_file_text(1, 1, PEER_IP, NODE_IP, 1), 0, true, 3},
    };
    for (const auto &c : arr_cases) {
        // Start-up hold until the stored role is put in place.
        st_mode.n_mode_flag = st_mode.n_device_mode = st_mode.n_current_real_mode = 1;
        if (!c.str_file.empty())
            write_file(root_path(BP_DEVICE_MODE_FILE), c.str_file);
        // The second row's file lacks n_current_real_mode, and that one key is enough to refuse
        // the whole file.
        EXPECT_EQ(Device::deive_mode_init(), c.n_ret) << c.p_name;
        EXPECT_EQ(Device::get_instance().acting_backup(), c.b_backup) << c.p_name;
        EXPECT_TRUE(wait_until([&] { return backup_link_running() == c.n_threads; }, std::chrono::seconds(2)))
            << c.p_name;
        // The socket is open even with the pairing off or the file refused, so the pairing can be
        // enabled later without a restart.
        EXPECT_GE(backup_channel_fd(BACKUP_CHANNEL_SYNC), 0) << c.p_name;
    }
    // The state left by the last row, the configured backup.
    EXPECT_EQ(st_mode.n_connect_state, 1);
    EXPECT_EQ(st_mode.str_master_ip, PEER_IP);
}

}  // namespace
