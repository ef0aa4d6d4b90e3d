/*
 * Runs outside programs for the tests and drives the node through the simulator. The JSON queries
 * start jq or python3 on a file and return what was printed without its trailing newlines, so a
 * test can compare plain strings. In the fixture, SetUp makes the folder, start_interfaces starts
 * the node and loads the interfaces, and after that reports go in as hex text while pushes and
 * received settings are read back.
 */
#include "interface_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "public.h"
#include "unix.h"
#include "test_board.h"

// POSIX leaves it to the program to declare this; posix_spawnp needs it to pass on the
// environment.
extern char **environ;

namespace {

// Runs the program with stdin from a file; its output, "" when it fails.
std::string run_with_input(const std::vector<std::string> &arr_args, const std::string &str_input) {
    // Writable arrays, because mkstemp replaces the X characters in place. Files instead of pipes
    // let the parent simply wait for the exit, with no pipe that could fill up and block the
    // child.
    char arr_in[] = "/tmp/cc-io-XXXXXX";
    char arr_out[] = "/tmp/cc-io-XXXXXX";
    int n_in = ::mkstemp(arr_in);
    int n_out = ::mkstemp(arr_out);
    if (n_in < 0 || n_out < 0)
        return "";
    ::close(n_in);
    ::close(n_out);
    write_file(arr_in, str_input);
    posix_spawn_file_actions_t st_actions;
    posix_spawn_file_actions_init(&st_actions);
    posix_spawn_file_actions_addopen(&st_actions, STDIN_FILENO, arr_in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&st_actions, STDOUT_FILENO, arr_out, O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&st_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> arr_argv = child_argv(arr_args);
    pid_t n_pid = -1;
    // Stays -1 when the spawn fails, so a program that cannot be started gives "" just like one
    // that exits with an error.
    int n_status = -1;
    if (::posix_spawnp(&n_pid, arr_argv[0], &st_actions, nullptr, arr_argv.data(), environ) == 0)
        ::waitpid(n_pid, &n_status, 0);
    posix_spawn_file_actions_destroy(&st_actions);
    std::string str_out = n_status == 0 ? read_file(arr_out) : "";
    ::unlink(arr_in);
    ::unlink(arr_out);
    return str_out;
}

}  // namespace

std::string jq(const std::string &str_filter, const std::string &str_path) {
    std::string str_out = run_with_input({"jq", "-c", str_filter, str_path}, "");
    while (!str_out.empty() && str_out.back() == '\n')
        str_out.pop_back();
    return str_out;
}

std::string py_json(const std::string &str_path, const std::string &str_expr) {
    std::string str_out;
    // The expression is pasted into the program text, so it must be valid Python over d. The path
    // goes in as an argument and needs no quoting.
    proc_run({"/usr/bin/python3", "-c",
              "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(json.dumps(" + str_expr + "))", str_path},
             &str_out);
    while (!str_out.empty() && str_out.back() == '\n')
        str_out.pop_back();
    return str_out;
}

std::string io_state_bytes(uint32_t n_slot, uint32_t n_connector, int32_t n_state) {
    ApiIoStatePb st_report;
    st_report.mutable_interface()->set_slot(n_slot);
    st_report.mutable_interface()->set_connector(n_connector);
    st_report.set_state(static_cast<IoStateEnum>(n_state));
    return st_report.SerializeAsString();
}

// Slot 100 with model 29205 gives interface_100_29205.json, so a wrong model number points at a
// different file.
std::string slot_file(const std::string &str_root, uint32_t n_slot, uint32_t n_modelid) {
    return str_root + "/userdata/iot/conf/interface/interface_" + std::to_string(n_slot) + "_" +
           std::to_string(n_modelid) + ".json";
}

void InterfaceTest::SetUp() {
    NodeTest::SetUp();
    std::filesystem::create_directories(root_path("/userdata/iot/conf/interface"));
}

void InterfaceTest::start_interfaces(const std::string &str_scenario, int32_t n_expect) {
    start_node(str_scenario);
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_EQ(Interface::get_instance().interface_init(), n_expect);
    // What the master/backup set-up does for a stand-alone node.
    Device &dev = Device::get_instance();
    dev.st_mode_data.n_mode_flag = dev.st_mode_data.n_device_mode = dev.st_mode_data.n_current_real_mode = 0;
    sdk_set_acting_backup(false);
}

void InterfaceTest::report(uint32_t n_tag, const std::string &str_payload) {
    // The control line is text, so the serialized bytes are sent as hex.
    ASSERT_EQ(control("report " + std::to_string(n_tag) + " data=" + node_hex(str_payload)), "ok");
}

bool InterfaceTest::wait_pushes(uint32_t n_code, size_t n_count) {
    return wait_until([&] { return node_pushes_of(n_code).size() >= n_count; }, std::chrono::seconds(30));
}

std::string InterfaceTest::decoded(uint32_t n_tag, const char *p_type, size_t n_index) {
    std::vector<node_request_stru_t> arr_reqs = requests_of(n_tag);
    // A missing request gives a readable text instead of an index past the end, and the caller's
    // comparison then prints it.
    if (arr_reqs.size() <= n_index)
        return "(no request " + std::to_string(n_index) + " of tag " + std::to_string(n_tag) + ")";
    return protoc_decode(p_type, arr_reqs[n_index].str_data);
}
