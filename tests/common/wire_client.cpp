#include "wire_client.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "service_harness.h"
#include "sim_frame.h"
#include "test_board.h"

namespace {
constexpr uint32_t REPORT_SOURCE_CODE = 0x00102101;
// Longest body passed as curl's argument (Linux takes 128 KiB per argument).
constexpr size_t WIRE_BODY_ARG_MAX = 64 * 1024;
}  // namespace

// Only the body comes back, not the HTTP status: an error answer returns its body like any other.
std::string wire_http(uint32_t n_port, const std::string &str_token, const std::string &str_method,
                      const std::string &str_target, const std::string &str_body, int32_t n_timeout_s) {
    char arr_out[] = "/tmp/cc-wire-XXXXXX";
    // mkstemp already creates the file empty, so a curl that writes nothing yields "".
    int n_fd = ::mkstemp(arr_out);
    if (n_fd < 0)
        return "";
    ::close(n_fd);
    child_spec_stru_t st_spec;
    st_spec.n_death_signal = SIGKILL;
    st_spec.arr_args = {"/usr/bin/curl", "-s", "-m", std::to_string(n_timeout_s), "-X", str_method, "-o", arr_out};
    // An empty token leaves the header out altogether, which differs from sending a Bearer header
    // with no value.
    if (!str_token.empty())
        st_spec.arr_args.insert(st_spec.arr_args.end(), {"-H", "Authorization: Bearer " + str_token});
    // A body beyond what one program argument may hold goes through a file.
    char arr_body[] = "/tmp/cc-wire-body-XXXXXX";
    // A GET drops its body even when one is given. A body of 65536 bytes still goes as an
    // argument, one of 65537 through the file.
    bool b_body_file = str_method != "GET" && str_body.size() > WIRE_BODY_ARG_MAX;
    if (b_body_file) {
        int n_body_fd = ::mkstemp(arr_body);
        if (n_body_fd < 0) {
            ::unlink(arr_out);
            return "";
        }
        ::close(n_body_fd);
        write_file(arr_body, str_body);
        st_spec.arr_args.insert(st_spec.arr_args.end(), {"--data-binary", std::string("@") + arr_body});
    } else if (str_method != "GET") {
        st_spec.arr_args.insert(st_spec.arr_args.end(), {"--data-binary", str_body});
    }
    st_spec.arr_args.push_back("http://127.0.0.1:" + std::to_string(n_port) + str_target);
    child_run(st_spec);
    std::string str_answer = read_file(arr_out);
    ::unlink(arr_out);
    if (b_body_file)
        ::unlink(arr_body);
    return str_answer;
}

// The old record is removed first, since an "open" line from an earlier run would end the wait at
// once.
pid_t wire_ws_start(const std::string &str_client_py, uint32_t n_port, const std::string &str_token,
                    const std::string &str_record, const std::string &str_out, std::chrono::milliseconds timeout) {
    ::unlink(str_record.c_str());
    child_spec_stru_t st_ws;
    st_ws.arr_args = {"/usr/bin/python3", str_client_py, "record",
                      "ws://127.0.0.1:" + std::to_string(n_port) + "/?token=" + str_token, "--out", str_record};
    st_ws.str_out = str_out;
    pid_t n_pid = child_start(st_ws);
    // On a timeout child_stop receives the address of n_pid, so the returned value is what it
    // leaves there.
    if (n_pid > 0 && !wait_until([&] { return read_file(str_record).find("open\n") == 0; }, timeout))
        child_stop(&n_pid);
    return n_pid;
}

std::vector<wire_push_stru_t> wire_push_list(const std::string &str_record) {
    std::vector<wire_push_stru_t> arr_out;
    std::istringstream in(read_file(str_record));
    for (std::string str_line; std::getline(in, str_line);) {
        std::string str_frame;
        if (str_line == "open" || !sim::from_hex(str_line, &str_frame))
            continue;
        // Bodies start at byte 32, each with an 8-byte header: the code first, the length at
        // offset 6, then the text. A 10-byte text at 32 puts the next header at 32 + 8 + 10 = 50.
        // A tail shorter than a header is ignored.
        for (size_t n_at = 32; n_at + 8 <= str_frame.size();) {
            uint32_t n_body_code = sim::get32(str_frame, n_at);
            size_t n_len = sim::get16(str_frame, n_at + 6);
            // A body that claims more bytes than the frame has ends this frame; bodies already
            // taken stay in the list.
            if (n_at + 8 + n_len > str_frame.size())
                break;
            // A source body is not listed, but the step below still has to pass over it to reach
            // the report behind it.
            if (n_body_code != REPORT_SOURCE_CODE)
                arr_out.push_back({n_body_code, str_frame.substr(n_at + 8, n_len)});
            n_at += 8 + n_len;
        }
    }
    return arr_out;
}

std::vector<std::string> wire_pushes(const std::string &str_record, uint32_t n_code) {
    std::vector<std::string> arr_out;
    for (const wire_push_stru_t &st_push : wire_push_list(str_record)) {
        if (st_push.n_code == n_code)
            arr_out.push_back(st_push.str_text);
    }
    return arr_out;
}
