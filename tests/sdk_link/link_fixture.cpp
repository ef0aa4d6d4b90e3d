#include "link_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mio_json.h"
#include "sdk_log.h"
#include "sim_frame.h"
#include "test_board.h"
#include "unix.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

namespace {

int g_n_tests_in_process = 0;

std::string json_string(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : "";
}

double json_number(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valuedouble : 0;
}

std::string hex_bytes(const std::string &str_hex) {
    std::string str_out;
    sim::from_hex(str_hex, &str_out);
    return str_out;
}

}  // namespace

int64_t monotonic_us() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<int64_t>(st_ts.tv_sec) * 1000000 + st_ts.tv_nsec / 1000;
}

bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

void LinkTest::SetUp() {
    // The link cannot be started twice in one process.
    ASSERT_EQ(++g_n_tests_in_process, 1) << "run one test per process (ctest does)";
    str_root = use_fresh_board_root();
    str_control = str_root + "/tmp/sim.ctl";
    str_record = str_root + "/tmp/sim.jsonl";
    str_log = str_root + "/userdata/log/link.log";
    std::string str_rules = str_root + "/link_log.conf";
    write_file(str_rules,
               "sdk_log_rules 20 file:/userdata/log/link.log\n"
               "sdk_printf_rules 20 file:/userdata/log/link.log\n");
    ASSERT_EQ(sdk_log_init(str_rules.c_str()), 0);
}

void LinkTest::TearDown() {
    stop_sim();
    if (!HasFailure() && !str_root.empty())
        std::filesystem::remove_all(str_root);
}

void LinkTest::start_sim(const std::string &str_scenario, const std::vector<std::string> &arr_prefix) {
    std::string str_scenario_file = str_root + "/tmp/sim.scenario";
    write_file(str_scenario_file, str_scenario);
    ::unlink(str_control.c_str());
    std::vector<std::string> arr_args = arr_prefix;
    for (const char *p_arg : {SDK_SIM_BIN, "--scenario", str_scenario_file.c_str(), "--control",
                              str_control.c_str(), "--record", str_record.c_str()}) {
        arr_args.push_back(p_arg);
    }
    n_sim_pid = ::fork();
    if (n_sim_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that died
        std::vector<char *> arr_argv;
        for (std::string &str_arg : arr_args)
            arr_argv.push_back(&str_arg[0]);
        arr_argv.push_back(nullptr);
        ::execvp(arr_argv[0], arr_argv.data());
        ::_exit(127);
    }
    ASSERT_GT(n_sim_pid, 0);
    ASSERT_TRUE(wait_until([this] { return control("ping") == "ok"; }, std::chrono::seconds(10)))
        << "simulator did not come up";
}

void LinkTest::stop_sim() {
    if (n_sim_pid <= 0)
        return;
    ::kill(n_sim_pid, SIGTERM);
    int n_status = 0;
    ::waitpid(n_sim_pid, &n_status, 0);
    n_sim_pid = -1;
}

void LinkTest::start_link() {
    ASSERT_EQ(sdk_transfer_init(), 0);
    n_link_up_us = monotonic_us();
    // the simulator has taken all five connections
    ASSERT_TRUE(wait_until([this] { return control("status") == "ok 1 1 1 1 1"; }, std::chrono::seconds(5)));
}

std::string LinkTest::control(const std::string &str_line) {
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    std::strncpy(st_addr.sun_path, str_control.c_str(), sizeof(st_addr.sun_path) - 1);
    if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return "err no control socket";
    }
    std::string str_out = str_line + "\n";
    if (::send(n_fd, str_out.data(), str_out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(str_out.size())) {
        ::close(n_fd);
        return "err send";
    }
    std::string str_reply;
    char n_c;
    while (::recv(n_fd, &n_c, 1, 0) == 1 && n_c != '\n')
        str_reply += n_c;
    ::close(n_fd);
    return str_reply;
}

std::vector<sim_record_stru_t> LinkTest::records() const {
    std::vector<sim_record_stru_t> arr_out;
    std::istringstream in(read_file(str_record));
    for (std::string str_line; std::getline(in, str_line);) {
        mio_json *p_obj = mio_json_parse(str_line.c_str());
        if (p_obj == nullptr)
            continue;  // a line being written
        sim_record_stru_t st_rec;
        st_rec.n_us = static_cast<int64_t>(json_number(p_obj, "us"));
        st_rec.str_event = json_string(p_obj, "event");
        st_rec.n_channel = static_cast<int32_t>(json_number(p_obj, "channel"));
        st_rec.n_tag = static_cast<uint32_t>(json_number(p_obj, "tag"));
        st_rec.n_label = static_cast<uint32_t>(json_number(p_obj, "label"));
        st_rec.n_seqid = static_cast<uint32_t>(json_number(p_obj, "seqid"));
        st_rec.n_dst = static_cast<uint32_t>(json_number(p_obj, "dst"));
        st_rec.n_err = static_cast<int32_t>(json_number(p_obj, "err"));
        const mio_json *p_ok = mio_json_getobjectitem(p_obj, "checksums_ok");
        st_rec.b_checksums_ok = p_ok != nullptr && cJSON_IsTrue(p_ok);
        st_rec.str_data = hex_bytes(json_string(p_obj, "data"));
        st_rec.str_frame = hex_bytes(json_string(p_obj, "frame"));
        mio_json_delete(p_obj);
        arr_out.push_back(st_rec);
    }
    return arr_out;
}

std::vector<sim_record_stru_t> LinkTest::requests() const {
    std::vector<sim_record_stru_t> arr_out;
    for (const sim_record_stru_t &st_rec : records()) {
        if (st_rec.str_event != "frame" || st_rec.n_tag == SOCKET_DEVICE_HEARTBEAT ||
            st_rec.n_tag == SOCKET_DEVICE_SET_MAIN || st_rec.n_tag == SOCKET_DEIVCE_SET_RETPORT) {
            continue;
        }
        arr_out.push_back(st_rec);
    }
    return arr_out;
}

std::string LinkTest::log_text() const {
    return read_file(str_log);
}

bool LinkTest::log_has(const std::string &str_text) const {
    return log_text().find(str_text) != std::string::npos;
}

int32_t LinkTest::log_count(const std::string &str_text) const {
    std::string str_log_text = log_text();
    int32_t n_count = 0;
    for (size_t n_at = str_log_text.find(str_text); n_at != std::string::npos;
         n_at = str_log_text.find(str_text, n_at + 1)) {
        ++n_count;
    }
    return n_count;
}
