/*
 * Runs the cloud tests in a scratch board tree and plays the remote side with a child process.
 * main() sets the root, opens the log and diverts standard output into a pipe; SecretCheck ends
 * the diversion after the tests and searches the collected text. CloudSim::start() makes the
 * certificates, launches the script and waits for its port file; tests then steer it over a Unix
 * socket and read its requests back from a file of JSON lines. The root must be set first, since
 * the log, certificate and simulator paths are built from it.
 */
#include "cloud_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "board_paths.h"
#include "sdk_log.h"
#include "test_board.h"

#ifndef CLOUD_SIM_SCRIPT
#error "CLOUD_SIM_SCRIPT must name the stand-in cloud"
#endif

namespace {

// Empty until main() fills it; test_root() hands out a reference to this string.
std::string g_str_root;

// Standard output of the process, passed on and kept for the secret check.
int g_n_saved_stdout = -1;
int g_n_pipe_read = -1;
std::thread g_st_tee;
// Guards g_str_captured, which the tee thread appends to while tests run.
std::mutex g_st_captured_lock;
std::string g_str_captured;

// Puts a pipe in place of descriptor 1 and starts a thread that copies what arrives to the
// original output and to g_str_captured. If the pipe can't be made, output stays as it was and
// stop_stdout_tee() returns an empty string.
void start_stdout_tee() {
    int arr_fd[2];
    if (::pipe2(arr_fd, O_CLOEXEC) != 0)
        return;
    // Text buffered so far goes to the original output before descriptor 1 changes.
    std::fflush(stdout);
    g_n_saved_stdout = ::dup(STDOUT_FILENO);
    ::dup2(arr_fd[1], STDOUT_FILENO);
    ::close(arr_fd[1]);
    // Descriptor 1 is now this process's only write end, which lets stop_stdout_tee() end the
    // reader. A child that kept it as its output would hold the pipe open too; run_quiet() and
    // CloudSim::start() name another output in str_out.
    g_n_pipe_read = arr_fd[0];
    g_st_tee = std::thread([] {
        char arr_buf[4096];
        for (;;) {
            ssize_t n = ::read(g_n_pipe_read, arr_buf, sizeof(arr_buf));
            if (n <= 0)
                break;
            ssize_t n_done = 0;
            // write() may take only part of a block, say 1000 of 4096 bytes, so the rest goes out
            // from the offset reached. If it fails, the remainder is not passed on, but the full
            // block is still captured below.
            while (n_done < n) {
                ssize_t n_w = ::write(g_n_saved_stdout, arr_buf + n_done, static_cast<size_t>(n - n_done));
                if (n_w <= 0)
                    break;
                n_done += n_w;
            }
            std::lock_guard<std::mutex> lock(g_st_captured_lock);
            g_str_captured.append(arr_buf, static_cast<size_t>(n));
        }
    });
}

std::string stop_stdout_tee() {
    if (g_n_saved_stdout < 0)
        return std::string();
    // Both buffers must be emptied while descriptor 1 is still the pipe; text flushed later would
    // miss the secret check.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(g_n_saved_stdout, STDOUT_FILENO);  // the pipe's last writer is gone
    // The thread ends only after draining the pipe, so the text returned below is complete.
    g_st_tee.join();
    ::close(g_n_pipe_read);
    std::lock_guard<std::mutex> lock(g_st_captured_lock);
    return g_str_captured;
}

int run_quiet(const std::vector<std::string> &arr_args) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = arr_args;
    st_spec.str_out = "/dev/null";
    return child_run(st_spec);
}

// The private test CA, a server certificate for 127.0.0.1 signed by it, and
// an unrelated self-signed one. The CA becomes the board's trust store.
bool make_certs(const std::string &str_dir) {
    // Set after the last step only, so later simulator starts in this process reuse the files,
    // while a failed attempt is repeated in full by the next call.
    static bool s_b_done = false;
    if (s_b_done)
        return true;
    std::filesystem::create_directories(str_dir);
    const std::string str_ec = "ec_paramgen_curve:prime256v1";
    // Both pairs are self-signed and made alike. Only ca.crt is put into the trust store below,
    // which is what makes the other one fail verification.
    for (const char *p_name : {"ca", "bad"}) {
        std::string str_base = str_dir + "/" + p_name;
        if (run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", str_ec, "-nodes", "-keyout",
                       str_base + ".key", "-out", str_base + ".crt", "-days", "2", "-subj",
                       std::string("/CN=") + p_name + " cloud test CA"}) != 0) {
            return false;
        }
    }
    write_file(str_dir + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    if (run_quiet({"openssl", "req", "-newkey", "ec", "-pkeyopt", str_ec, "-nodes", "-keyout",
                   str_dir + "/srv.key", "-out", str_dir + "/srv.csr", "-subj", "/CN=127.0.0.1"}) != 0 ||
        run_quiet({"openssl", "x509", "-req", "-in", str_dir + "/srv.csr", "-CA", str_dir + "/ca.crt",
                   "-CAkey", str_dir + "/ca.key", "-CAcreateserial", "-out", str_dir + "/srv.crt", "-days",
                   "2", "-extfile", str_dir + "/ext.cnf"}) != 0) {
        return false;
    }
    std::string str_store = board_path(BP_CLOUD_CA_FILE);
    std::filesystem::create_directories(std::filesystem::path(str_store).parent_path());
    write_file(str_store, read_file(str_dir + "/ca.crt"));
    s_b_done = true;
    return true;
}

// The last json_ptr copy frees the whole tree, so raw pointers from get() must not outlive it.
// Callers compare the result with nullptr to detect text that did not parse.
json_ptr parse_json(const std::string &str_text) {
    return json_ptr(mio_json_parse(str_text.c_str()), [](mio_json *p) { mio_json_delete(p); });
}

// Fails the run when a log of it holds a secret of the test account.
class SecretCheck : public ::testing::Environment {
  public:
    void TearDown() override {
        std::string str_stdout = stop_stdout_tee();
        std::vector<std::pair<std::string, std::string>> arr_logs = {{"standard output", str_stdout}};
        // With the error_code, a directory that does not exist gives an empty walk instead of an
        // exception.
        for (const std::string &str_dir : {test_root() + "/userdata/log", test_root() + "/tmp/cloud-sim"}) {
            std::error_code ec;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(str_dir, ec)) {
                std::string str_path = entry.path().string();
                // Only names ending in ".log" are searched. records.jsonl ends in "sonl" and is
                // passed over; it holds request bodies, where the password is expected.
                if (entry.is_regular_file() && str_path.size() > 4 &&
                    str_path.substr(str_path.size() - 4) == ".log") {
                    arr_logs.emplace_back(str_path, read_file(str_path));
                }
            }
        }
        for (const auto &log : arr_logs) {
            for (const char *p_secret : {TEST_PASSWORD, TEST_TOKEN, TEST_APP_SECRET}) {
                EXPECT_EQ(log.second.find(p_secret), std::string::npos) << log.first << " holds " << p_secret;
            }
        }
        // Failed() also counts the expectations just above, so the scratch tree stays on disk when
        // a secret was found.
        if (!::testing::UnitTest::GetInstance()->Failed()) {
            std::error_code ec;
            std::filesystem::remove_all(test_root(), ec);
        }
    }
};

}  // namespace

const std::string &test_root() {
    return g_str_root;
}

double mono_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return static_cast<double>(st_ts.tv_sec) + static_cast<double>(st_ts.tv_nsec) / 1e9;
}

std::string service_log() {
    return read_file(test_root() + "/userdata/log/centrald.log");
}

// A null object, a missing key and a value that is not a string all give "", so a caller can't
// tell them from an empty string.
std::string jstr(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = p_obj != nullptr ? cJSON_GetObjectItemCaseSensitive(p_obj, p_key) : nullptr;
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : "";
}

// Gives -1 for a null object, a missing key or a value that is not a number.
double jnum(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = p_obj != nullptr ? cJSON_GetObjectItemCaseSensitive(p_obj, p_key) : nullptr;
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valuedouble : -1;
}

std::string rest_header(const mio_json *p_rec, const std::string &str_name) {
    const mio_json *p_headers = cJSON_GetObjectItemCaseSensitive(p_rec, "headers");
    // Headers are an array of [name, value] pairs. The name is compared without regard to case and
    // the first match wins.
    for (const mio_json *p_h = p_headers != nullptr ? p_headers->child : nullptr; p_h != nullptr;
         p_h = p_h->next) {
        if (strcasecmp(cJSON_GetArrayItem(p_h, 0)->valuestring, str_name.c_str()) == 0) {
            return cJSON_GetArrayItem(p_h, 1)->valuestring;
        }
    }
    return "";
}

std::vector<std::string> rest_header_names(const mio_json *p_rec) {
    std::vector<std::string> arr_names;
    const mio_json *p_headers = cJSON_GetObjectItemCaseSensitive(p_rec, "headers");
    for (const mio_json *p_h = p_headers != nullptr ? p_headers->child : nullptr; p_h != nullptr;
         p_h = p_h->next) {
        // Spelling, order and repeats are kept as recorded, unlike the lookup in rest_header().
        arr_names.push_back(cJSON_GetArrayItem(p_h, 0)->valuestring);
    }
    return arr_names;
}

// Lets the JSON printer add the quotes and escapes: the three characters a"b come back as "a\"b",
// ready to be pasted into a command.
std::string json_quote(const std::string &str) {
    mio_json *p_item = mio_json_createstring(str.c_str());
    char *p_text = mio_json_printunformatted(p_item);
    std::string str_out = p_text;
    free(p_text);
    mio_json_delete(p_item);
    return str_out;
}

bool CloudSim::start() {
    std::string str_certs = test_root() + "/tmp/certs";
    if (!make_certs(str_certs))
        return false;
    m_str_dir = test_root() + "/tmp/cloud-sim";
    std::filesystem::create_directories(m_str_dir);
    // Every CloudSim of the process shares this directory. A port file left by an earlier one
    // would end the wait below at once, with ports that are no longer served.
    std::filesystem::remove(m_str_dir + "/ports.json");
    std::vector<std::string> arr_args = {"/usr/bin/python3",
                                         CLOUD_SIM_SCRIPT,
                                         "--dir",
                                         m_str_dir,
                                         "--cert",
                                         str_certs + "/srv.crt",
                                         "--key",
                                         str_certs + "/srv.key",
                                         "--bad-cert",
                                         str_certs + "/bad.crt",
                                         "--bad-key",
                                         str_certs + "/bad.key",
                                         "--token",
                                         TEST_TOKEN,
                                         "--username",
                                         TEST_USER};
    child_spec_stru_t st_spec;
    st_spec.arr_args = arr_args;
    st_spec.str_out = m_str_dir + "/sim.log";  // SIGKILL: never outlive a test that died
    m_n_pid = child_start(st_spec);
    if (m_n_pid < 0)
        return false;
    if (!wait_until([this] { return file_exists(m_str_dir + "/ports.json"); }, std::chrono::seconds(45)))
        return false;
    m_p_ports = parse_json(read_file(m_str_dir + "/ports.json"));
    // The port file alone is not enough: the ping shows that the control socket answers too.
    return m_p_ports != nullptr && ok("{\"cmd\":\"ping\"}");
}

void CloudSim::stop() {
    child_stop(&m_n_pid);
}

uint16_t CloudSim::port(const std::string &str_listener) const {
    return static_cast<uint16_t>(jnum(m_p_ports.get(), str_listener.c_str()));
}

std::string CloudSim::base(const std::string &str_listener) const {
    // The scheme is the part before the first underscore, while the port is looked up by the full
    // name: "https_bad" gives "https" with the port of "https_bad". A name without an underscore
    // is used whole.
    std::string str_scheme = str_listener.substr(0, str_listener.find('_'));
    return str_scheme + "://127.0.0.1:" + std::to_string(port(str_listener));
}

std::string CloudSim::control(const std::string &str_json) const {
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    std::string str_path = m_str_dir + "/control.sock";
    // One byte less than the array is copied, so the zeroed last byte still ends the path.
    std::strncpy(st_addr.sun_path, str_path.c_str(), sizeof(st_addr.sun_path) - 1);
    if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return "";
    }
    // The newline ends the command. MSG_NOSIGNAL turns a closed peer into an error instead of a
    // SIGPIPE that would kill the test process.
    std::string str_out = str_json + "\n";
    ::send(n_fd, str_out.data(), str_out.size(), MSG_NOSIGNAL);
    std::string str_reply;
    char n_c;
    // Reads up to the newline, which is dropped, or until the peer closes.
    while (::recv(n_fd, &n_c, 1, 0) == 1 && n_c != '\n')
        str_reply += n_c;
    ::close(n_fd);
    return str_reply;
}

bool CloudSim::ok(const std::string &str_json) const {
    json_ptr p_reply = parse_json(control(str_json));
    return p_reply != nullptr && cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(p_reply.get(), "ok"));
}

// Reads the file anew on each call, so the result is a snapshot. Lines that do not parse, such as
// one caught half written, are skipped.
std::vector<json_ptr> CloudSim::records(const std::string &str_event) const {
    std::vector<json_ptr> arr_out;
    std::istringstream in(read_file(m_str_dir + "/records.jsonl"));
    for (std::string str_line; std::getline(in, str_line);) {
        json_ptr p_rec = parse_json(str_line);
        if (p_rec != nullptr && (str_event.empty() || jstr(p_rec.get(), "event") == str_event)) {
            arr_out.push_back(p_rec);
        }
    }
    return arr_out;
}

std::vector<json_ptr> CloudSim::records_of(const std::string &str_event,
                                           const std::string &str_listener) const {
    std::vector<json_ptr> arr_out;
    for (const json_ptr &p_rec : records(str_event)) {
        if (jstr(p_rec.get(), "listener") == str_listener)
            arr_out.push_back(p_rec);
    }
    return arr_out;
}

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        // Listing runs no environment, so SecretCheck would never join a tee thread started here.
        // This path returns before the root, log and tee are set up.
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    g_str_root = use_fresh_board_root();
    std::string str_rules = g_str_root + "/tmp/cloud_log.conf";
    // The rules name the board path; service_log() and SecretCheck read that file below
    // test_root().
    write_file(str_rules,
               "sdk_log_rules 20 file:/userdata/log/centrald.log\n"
               "sdk_printf_rules 20 file:/userdata/log/centrald.log\n");
    if (sdk_log_init(str_rules.c_str()) != 0)
        return 2;
    // The factory secret is readable by the service only (git keeps no such mode).
    ::chmod(board_path(BP_CLOUD_APP_SECRET).c_str(), 0600);
    // Started before GoogleTest prints anything, so its output is searched as well. GoogleTest
    // takes ownership of the SecretCheck object and tears it down after the last test.
    start_stdout_tee();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SecretCheck);
    return RUN_ALL_TESTS();
}
