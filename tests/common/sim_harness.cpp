/*
 * Talks to the simulator in two ways: a control socket that carries one line out and one back per
 * connection, and a record file that is parsed again from its start on each call. sim_prepare
 * belongs before the simulator starts and sim_wait_ready after it. The record calls are stacked:
 * sim_records parses the lines, sim_requests filters them and sim_requests_of narrows them to a
 * tag. No state is kept between calls, so a result shows the file as it stood at that moment.
 */
#include "sim_harness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "mio_json.h"
#include "service_harness.h"
#include "sim_frame.h"
#include "test_board.h"
#include "unix.h"

namespace {

// A missing key or a value of another type reads as empty text, so an incomplete record is still
// usable.
std::string json_string(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : "";
}

double json_number(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valuedouble : 0;
}

std::string json_hex_bytes(const mio_json *p_obj, const char *p_key) {
    std::string str_out;
    sim::from_hex(json_string(p_obj, p_key), &str_out);
    return str_out;
}

// Prints the subtree back to JSON text. A missing key ends as a null text, which becomes "", and
// free accepts the null.
std::string json_text(const mio_json *p_obj, const char *p_key) {
    char *p_text = mio_json_printunformatted(mio_json_getobjectitem(p_obj, p_key));
    std::string str_out = p_text != nullptr ? p_text : "";
    free(p_text);
    return str_out;
}

sim_record_stru_t record_of(const mio_json *p_obj) {
    sim_record_stru_t st_rec;
    st_rec.n_us = static_cast<int64_t>(json_number(p_obj, "us"));
    st_rec.str_event = json_string(p_obj, "event");
    // The fallback of json_number replaces the struct's default here: a record without a channel
    // reads 0, not -1.
    st_rec.n_channel = static_cast<int32_t>(json_number(p_obj, "channel"));
    st_rec.n_tag = static_cast<uint32_t>(json_number(p_obj, "tag"));
    st_rec.n_label = static_cast<uint32_t>(json_number(p_obj, "label"));
    st_rec.n_seqid = static_cast<uint32_t>(json_number(p_obj, "seqid"));
    st_rec.n_dst = static_cast<uint32_t>(json_number(p_obj, "dst"));
    st_rec.n_err = static_cast<int32_t>(json_number(p_obj, "err"));
    const mio_json *p_ok = mio_json_getobjectitem(p_obj, "checksums_ok");
    // Only the JSON literal true counts; a number 1 gives false.
    st_rec.b_checksums_ok = p_ok != nullptr && cJSON_IsTrue(p_ok);
    st_rec.str_data = json_hex_bytes(p_obj, "data");
    st_rec.str_frame = json_hex_bytes(p_obj, "frame");
    st_rec.str_msg = json_text(p_obj, "msg");
    return st_rec;
}

}  // namespace

// Without the unlink, an earlier simulator still listening on that path could answer the ping of
// sim_wait_ready in place of the new one.
std::string sim_prepare(const std::string &str_root, const std::string &str_scenario,
                        const std::string &str_control) {
    std::string str_scenario_file = str_root + "/tmp/sim.scenario";
    write_file(str_scenario_file, str_scenario);
    ::unlink(str_control.c_str());
    return str_scenario_file;
}

std::string sim_control(const std::string &str_control, const std::string &str_line) {
    int n_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    // The struct starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(st_addr.sun_path, str_control.c_str(), sizeof(st_addr.sun_path) - 1);
    if (::connect(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return "err no control socket";
    }
    std::string str_out = str_line + "\n";
    // MSG_NOSIGNAL turns a connection closed by the simulator into an error return; otherwise
    // SIGPIPE would end the test process.
    if (::send(n_fd, str_out.data(), str_out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(str_out.size())) {
        ::close(n_fd);
        return "err send";
    }
    std::string str_reply;
    char n_c;
    // Stops at the newline without waiting for the peer to close. End of stream or an error also
    // ends the loop, and what arrived so far is returned.
    while (::recv(n_fd, &n_c, 1, 0) == 1 && n_c != '\n')
        str_reply += n_c;
    ::close(n_fd);
    return str_reply;
}

bool sim_wait_ready(const std::string &str_control, std::chrono::milliseconds timeout) {
    // A failed connection comes back as an "err" text, which is simply not "ok", so polling goes
    // on until the timeout.
    return wait_until([&] { return sim_control(str_control, "ping") == "ok"; }, timeout);
}

std::vector<sim_record_stru_t> sim_records(const std::string &str_record) {
    std::vector<sim_record_stru_t> arr_out;
    std::istringstream in(read_file(str_record));
    for (std::string str_line; std::getline(in, str_line);) {
        // getline also yields a last line that has no newline yet. Half an object does not parse
        // and is skipped; a later call reads it whole.
        mio_json *p_obj = mio_json_parse(str_line.c_str());
        if (p_obj == nullptr)
            continue;  // a line being written
        arr_out.push_back(record_of(p_obj));
        mio_json_delete(p_obj);
    }
    return arr_out;
}

bool sim_is_request(const sim_record_stru_t &st_rec) {
    return st_rec.str_event == "frame" && st_rec.n_tag != SOCKET_DEVICE_HEARTBEAT &&
           st_rec.n_tag != SOCKET_DEVICE_SET_MAIN && st_rec.n_tag != SOCKET_DEIVCE_SET_RETPORT;
}

std::vector<sim_record_stru_t> sim_requests(const std::string &str_record) {
    std::vector<sim_record_stru_t> arr_out;
    for (const sim_record_stru_t &st_rec : sim_records(str_record)) {
        if (sim_is_request(st_rec))
            arr_out.push_back(st_rec);
    }
    return arr_out;
}

// Filters what sim_requests left over, so asking for a heartbeat or announcement tag gives an
// empty list; sim_records still has those frames.
std::vector<sim_record_stru_t> sim_requests_of(const std::string &str_record, uint32_t n_tag) {
    std::vector<sim_record_stru_t> arr_out;
    for (const sim_record_stru_t &st_rec : sim_requests(str_record)) {
        if (st_rec.n_tag == n_tag)
            arr_out.push_back(st_rec);
    }
    return arr_out;
}
