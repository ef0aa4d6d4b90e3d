// The shared test harness itself: a child's environment and output file, the
// stop of a child that ignores SIGTERM, and the reading of a simulator record.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "service_harness.h"
#include "sim_harness.h"
#include "test_board.h"
#include "unix.h"

namespace {

class HarnessTest : public ::testing::Test {
  protected:
    void SetUp() override { str_root = make_board_root(); }
    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(str_root);
    }

    std::string str_root;
};

// Runs the child to its end (10 s at most); its exit status, -1 when it ran on.
int run_to_end(const child_spec_stru_t &st_spec) {
    pid_t n_pid = child_start(st_spec);
    int n_status = -1;
    if (n_pid <= 0 || !wait_until([&] { return ::waitpid(n_pid, &n_status, WNOHANG) == n_pid; },
                                  std::chrono::seconds(30))) {
        child_stop(&n_pid, std::chrono::milliseconds(0));
        return -1;
    }
    return WIFEXITED(n_status) ? WEXITSTATUS(n_status) : -1;
}

TEST_F(HarnessTest, ChildGetsThisEnvironmentWithTheOverridesInPlace) {
    ::setenv("HARNESS_KEPT", "kept", 1);
    ::setenv("HARNESS_REPLACED", "old", 1);
    std::string str_out = str_root + "/tmp/child.out";
    child_spec_stru_t st_spec;
    st_spec.arr_args = {"env"};  // a name looked up in PATH
    st_spec.arr_env = {{"HARNESS_REPLACED", "new"}, {"HARNESS_ADDED", "added"}};
    st_spec.str_out = str_out;
    ASSERT_EQ(run_to_end(st_spec), 0);
    std::string str_env = "\n" + read_file(str_out);
    EXPECT_EQ(text_count(str_env, "\nHARNESS_KEPT=kept\n"), 1) << str_env;
    EXPECT_EQ(text_count(str_env, "\nHARNESS_REPLACED="), 1) << "one entry a name: " << str_env;
    EXPECT_EQ(text_count(str_env, "\nHARNESS_REPLACED=new\n"), 1) << str_env;
    EXPECT_EQ(text_count(str_env, "\nHARNESS_ADDED=added\n"), 1) << str_env;
}

TEST_F(HarnessTest, ChildWritesBothOutputsToItsFileAndReadsNoInput) {
    std::string str_out = str_root + "/tmp/child.out";
    write_file(str_out, "before\n");
    child_spec_stru_t st_spec;
    st_spec.arr_args = {"/bin/sh", "-c", "echo out; echo err >&2; cat"};
    st_spec.str_out = str_out;
    ASSERT_EQ(run_to_end(st_spec), 0) << "the child waits on the test's input";
    EXPECT_EQ(read_file(str_out), "before\nout\nerr\n");
}

TEST_F(HarnessTest, StopWithGraceKillsAChildThatIgnoresTerm) {
    std::string str_out = str_root + "/tmp/child.out";
    child_spec_stru_t st_spec;
    st_spec.arr_args = {"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do :; done"};
    st_spec.str_out = str_out;
    pid_t n_pid = child_start(st_spec);
    ASSERT_GT(n_pid, 0);
    pid_t n_started = n_pid;
    ASSERT_TRUE(wait_until([&] { return read_file(str_out) == "ready\n"; }, std::chrono::seconds(30)));
    int64_t n_t0 = monotonic_us();
    child_stop(&n_pid, std::chrono::milliseconds(200));
    EXPECT_LT(monotonic_us() - n_t0, 5000000);
    EXPECT_EQ(n_pid, -1);
    EXPECT_EQ(::waitpid(n_started, nullptr, WNOHANG), -1) << "the child is reaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(HarnessTest, RecordLinesBecomeRecordsAndRequestsLeaveOutLinkUpkeep) {
    std::string str_record = str_root + "/tmp/sim.jsonl";
    auto frame = [](uint32_t n_tag, const std::string &str_extra) {
        return "{\"us\":7,\"event\":\"frame\",\"channel\":2,\"tag\":" + std::to_string(n_tag) + str_extra +
               "}\n";
    };
    write_file(str_record,
               "{\"us\":5,\"event\":\"connect\",\"channel\":3}\n" + frame(SOCKET_DEVICE_HEARTBEAT, "") +
                   frame(SOCKET_DEVICE_SET_MAIN, "") + frame(SOCKET_DEIVCE_SET_RETPORT, "") +
                   frame(SOCKET_DEVICE_GET_NET,
                         ",\"label\":9,\"seqid\":65545,\"dst\":4,\"err\":-2,\"checksums_ok\":true,"
                         "\"data\":\"00ff\",\"frame\":\"4142\",\"msg\":{\"slot\":100}") +
                   "{\"us\":8,\"event\":\"fra");  // a line being written
    std::vector<sim_record_stru_t> arr_all = sim_records(str_record);
    ASSERT_EQ(arr_all.size(), 5u);
    EXPECT_EQ(arr_all[0].str_event, "connect");
    EXPECT_EQ(arr_all[0].n_channel, 3);
    EXPECT_EQ(arr_all[0].str_msg, "");
    std::vector<sim_record_stru_t> arr_req = sim_requests(str_record);
    ASSERT_EQ(arr_req.size(), 1u);
    const sim_record_stru_t &st_req = arr_req[0];
    EXPECT_EQ(st_req.n_us, 7);
    EXPECT_EQ(st_req.n_channel, 2);
    EXPECT_EQ(st_req.n_tag, static_cast<uint32_t>(SOCKET_DEVICE_GET_NET));
    EXPECT_EQ(st_req.n_label, 9u);
    EXPECT_EQ(st_req.n_seqid, 65545u);
    EXPECT_EQ(st_req.n_dst, 4u);
    EXPECT_EQ(st_req.n_err, -2);
    EXPECT_TRUE(st_req.b_checksums_ok);
    EXPECT_EQ(st_req.str_data, std::string("\x00\xff", 2));
    EXPECT_EQ(st_req.str_frame, "AB");
    EXPECT_EQ(st_req.str_msg, "{\"slot\":100}");
    EXPECT_EQ(sim_requests_of(str_record, SOCKET_DEVICE_GET_NET).size(), 1u);
    EXPECT_TRUE(sim_requests_of(str_record, SOCKET_DEVICE_HEARTBEAT).empty());
}

}  // namespace

// Whether a process other than this one can hold the offset now (a fork
// opens a lock descriptor of its own, as another test's process would).
static bool other_process_holds(int32_t n_offset) {
    pid_t n_pid = ::fork();
    if (n_pid == 0)
        ::_exit(port_offset_hold(g_centrald_ports, n_offset) ? 0 : 1);
    int n_status = 0;
    ::waitpid(n_pid, &n_status, 0);
    return WIFEXITED(n_status) && WEXITSTATUS(n_status) == 0;
}

// A picked offset stays held against other tests until it is released, also
// while none of its ports is bound; this process does not pick it twice.
TEST(PortOffset, PickedOffsetIsHeldUntilReleased) {
    int32_t n_offset = port_offset_pick(g_centrald_ports);
    ASSERT_NE(n_offset, 0);
    EXPECT_FALSE(port_offset_hold(g_centrald_ports, n_offset));
    EXPECT_FALSE(other_process_holds(n_offset));
    port_offset_release(n_offset);
    EXPECT_TRUE(other_process_holds(n_offset));
}
