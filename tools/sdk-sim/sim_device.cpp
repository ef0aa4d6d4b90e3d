/*
 * Answers UART and network-device requests from a table of scripted devices, and names the link a
 * request belongs to. device_command fills g_devices from control lines; device_reply parses a
 * request, finds the scripted answer through answer_find and wraps it in the matching report
 * message. device_link works apart from that table: it fills g_net_addresses from connection
 * requests, so a connect must pass through it before later data requests are named with an
 * address. Both maps are unlocked globals, so callers have to serialise these calls.
 */
#include "sim_device.h"

#include <cstdlib>
#include <map>

#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "sim_frame.h"

namespace sim {

namespace {

// One way of answering: a reply after a delay, or silence.
struct device_answer_stru_t {
    // False means silence, whatever the other fields hold; an empty str_reply with true still
    // produces a report.
    bool b_reply = false;
    std::string str_reply;
    int64_t n_delay_ms = 0;
};

struct device_rule_stru_t {
    std::string str_request;
    bool b_prefix = false;
    device_answer_stru_t st_answer;
};

struct device_stru_t {
    // Searched front to back. A replaced rule keeps its old place, so repeating a line never
    // changes which rule wins.
    std::vector<device_rule_stru_t> arr_rules;
    bool b_any_set = false;  // an answer to any frame was given
    device_answer_stru_t st_any;
    bool b_silent = false;   // the whole device
};

// Keyed by the control line's address word: "uart=3:2", "net=17", "uart=any".
std::map<std::string, device_stru_t> g_devices;

bool number(const std::string &str_in, int64_t *p_out) {
    // Without this check an empty string would pass as 0, since strtoll would leave p_end on the
    // terminator.
    if (str_in.empty())
        return false;
    char *p_end = nullptr;
    *p_out = std::strtoll(str_in.c_str(), &p_end, 0);
    // Trailing characters fail the whole word: "12x" stops at the x. *p_out has been written even
    // then.
    return *p_end == '\0';
}

// How the device at that address (else the "any" device) answers the
// frame: its reply, or null for nothing.
const device_answer_stru_t *answer_find(const std::string &str_key, const std::string &str_any,
                                        const std::string &str_frame) {
    auto it = g_devices.find(str_key);
    // The "any" device steps in only when the address has no entry. A known device that matches
    // nothing stays quiet.
    if (it == g_devices.end())
        it = g_devices.find(str_any);
    if (it == g_devices.end() || it->second.b_silent)
        return nullptr;
    const device_answer_stru_t *p_answer = nullptr;
    for (const device_rule_stru_t &st_rule : it->second.arr_rules) {
        // A frame shorter than the prefix doesn't match: compare clamps to the frame's length, so
        // B2 against B2 01 is unequal. An empty prefix equals the start of every frame.
        bool b_match = st_rule.b_prefix ? str_frame.compare(0, st_rule.str_request.size(), st_rule.str_request) == 0
                                        : str_frame == st_rule.str_request;
        if (b_match) {
            p_answer = &st_rule.st_answer;
            break;
        }
    }
    // A matched rule without a reply is still non-null here, so it silences its frame instead of
    // falling back to the general answer.
    if (p_answer == nullptr && it->second.b_any_set)
        p_answer = &it->second.st_any;
    // The pointer leads into g_devices; use it before the next device_command, which may move or
    // erase the rule.
    return p_answer != nullptr && p_answer->b_reply ? p_answer : nullptr;
}

bool address_valid(const std::string &str_key) {
    int64_t n_a = 0, n_b = 0;
    if (str_key == "uart=any" || str_key == "net=any")
        return true;
    if (str_key.rfind("net=", 0) == 0)
        return number(str_key.substr(4), &n_a);
    // In "uart=3:2" the colon is at 6, so the slot is substr(5, 1) and the connector starts at 7.
    // The prefix and npos tests must come before both substr calls.
    size_t n_colon = str_key.find(':');
    return str_key.rfind("uart=", 0) == 0 && n_colon != std::string::npos &&
           number(str_key.substr(5, n_colon - 5), &n_a) && number(str_key.substr(n_colon + 1), &n_b);
}

// "192.0.2.10:4001 TCP" by network device id, from its connection request.
std::map<uint32_t, std::string> g_net_addresses;

std::string address_text(const std::string &str_ip, uint32_t n_port, int n_mode) {
    // The mode number is the index, so the order matters; numbers outside 0 to 2 become "mode ?".
    static const char *arr_modes[] = {"UDP", "TCP", "Art-Net"};
    const char *p_mode = n_mode >= 0 && n_mode < 3 ? arr_modes[n_mode] : "mode ?";
    return str_ip + ":" + std::to_string(n_port) + " " + p_mode;
}

std::string net_device_name(uint32_t n_id) {
    auto it = g_net_addresses.find(n_id);
    std::string str_name = "network device " + std::to_string(n_id);
    return it == g_net_addresses.end() ? str_name : str_name + " (" + it->second + ")";
}

std::string uart_key(uint32_t n_slot, uint32_t n_connector) {
    return "uart=" + std::to_string(n_slot) + ":" + std::to_string(n_connector);
}

}  // namespace

// Options are collected in locals and g_devices changes only after all have parsed, so a rejected
// line leaves the devices as they were.
std::string device_command(const std::vector<std::string> &arr_words) {
    if (arr_words.size() == 2 && arr_words[1] == "clear") {
        // Addresses learned from connection requests survive a clear.
        g_devices.clear();
        return "ok";
    }
    if (arr_words.size() < 2 || !address_valid(arr_words[1]))
        return "err usage: module uart=S:C|uart=any|net=ID|net=any [req=HEX [prefix=1]] [reply=HEX] [silent=1] "
               "[delay=MS]";
    device_rule_stru_t st_rule;
    bool b_request = false, b_silent = false;
    st_rule.st_answer.b_reply = true;
    // Set before the options are read, so that reply= overwrites it.
    from_hex("fe010000000001ef", &st_rule.st_answer.str_reply);
    bool b_reply_given = false;
    for (size_t n_i = 2; n_i < arr_words.size(); ++n_i) {
        const std::string &str_word = arr_words[n_i];
        size_t n_eq = str_word.find('=');
        if (n_eq == std::string::npos)
            return "err bad option " + str_word;
        std::string str_key = str_word.substr(0, n_eq), str_val = str_word.substr(n_eq + 1);
        int64_t n_val = 0;
        if (str_key == "req" || str_key == "when") {
            if (!from_hex(str_val, &st_rule.str_request))
                return "err bad hex";
            // A flag is needed because "req=" is valid and leaves str_request empty.
            b_request = true;
        } else if (str_key == "reply") {
            if (!from_hex(str_val, &st_rule.st_answer.str_reply))
                return "err bad hex";
            b_reply_given = true;
        } else if (!number(str_val, &n_val)) {
            return "err bad number for " + str_key;
        } else if (str_key == "prefix") {
            st_rule.b_prefix = n_val != 0;
        } else if (str_key == "silent") {
            b_silent = n_val != 0;
        } else if (str_key == "delay") {
            st_rule.st_answer.n_delay_ms = n_val;
        } else {
            // Reached only with a numeric value: foo=1 ends here, while foo=x is reported as a bad
            // number.
            return "err unknown key " + str_key;
        }
    }
    if (!b_request) {
        if (st_rule.b_prefix)
            return "err prefix=1 needs req=";
        device_stru_t &st_device = g_devices[arr_words[1]];
        st_device.st_any = st_rule.st_answer;
        st_device.b_any_set = true;
        // Assigned on every line without req=, so a later one lacking silent=1 wakes the device.
        // Adding a rule doesn't.
        st_device.b_silent = b_silent;
        return "ok";
    }
    // A rule answers only with the reply it names.
    st_rule.st_answer.b_reply = b_reply_given && !b_silent;
    // This creates the device if needed, and from then on the "any" device no longer answers for
    // its address.
    std::vector<device_rule_stru_t> &arr_rules = g_devices[arr_words[1]].arr_rules;
    for (device_rule_stru_t &st_old : arr_rules) {
        if (st_old.b_prefix == st_rule.b_prefix && st_old.str_request == st_rule.str_request) {
            st_old = st_rule;
            return "ok";
        }
    }
    arr_rules.push_back(st_rule);
    return "ok";
}

// On false, *p_out is untouched; the causes are no devices, an unparsable message, no answer or
// another tag.
bool device_reply(uint32_t n_tag, const std::string &str_request, device_reply_stru_t *p_out) {
    if (g_devices.empty())
        return false;
    if (n_tag == SOCKET_UART_SEND) {
        ApiUartDataPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        const device_answer_stru_t *p_answer =
            answer_find(uart_key(st_req.interface().slot(), st_req.interface().connector()), "uart=any", st_req.data());
        if (p_answer == nullptr)
            return false;
        ApiUartDataPb st_report;
        *st_report.mutable_interface() = st_req.interface();
        st_report.set_data(p_answer->str_reply);
        *p_out = {REPORT_UART_DATA, st_report.SerializeAsString(), p_answer->n_delay_ms, p_answer->str_reply};
        return true;
    }
    if (n_tag == SOCKET_NET_DEVICE_CTRL) {
        ApiDeviceCtrlPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        const device_answer_stru_t *p_answer =
            answer_find("net=" + std::to_string(st_req.deviceid()), "net=any", st_req.data());
        if (p_answer == nullptr)
            return false;
        // Request and report share one message type, so a fresh message keeps other request fields
        // out of the report.
        ApiDeviceCtrlPb st_report;
        st_report.set_deviceid(st_req.deviceid());
        st_report.set_data(p_answer->str_reply);
        st_report.set_online_state(true);
        *p_out = {REPORT_DEVICE_ORDER_DATA, st_report.SerializeAsString(), p_answer->n_delay_ms,
                  p_answer->str_reply};
        return true;
    }
    return false;
}

bool device_link(uint32_t n_tag, const std::string &str_request, device_link_stru_t *p_out) {
    *p_out = device_link_stru_t();
    if (n_tag == SOCKET_UART_SEND) {
        ApiUartDataPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        uint32_t n_slot = st_req.interface().slot(), n_conn = st_req.interface().connector();
        // The port number packs slot and connector: 3:2 gives 3 * 256 + 2 = 770.
        p_out->str_link = "serial " + std::to_string(n_slot * 256 + n_conn) + " (" + std::to_string(n_slot) + ":" +
                          std::to_string(n_conn) + ")";
        p_out->str_bytes = st_req.data();
        return true;
    }
    if (n_tag == SOCKET_NET_DEVICE_CONNECT) {
        ApiDeviceConnectInfoPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        // Stored before the name is built, so the connection's own entry already shows the
        // address. A close stores it too, and nothing removes it.
        g_net_addresses[st_req.deviceid()] = address_text(st_req.ipaddr(), st_req.portnum(), st_req.mode());
        p_out->str_link = net_device_name(st_req.deviceid());
        p_out->str_event = st_req.enable() ? "opened" : "closed";
        return true;
    }
    if (n_tag == SOCKET_NET_DEVICE_CTRL) {
        ApiDeviceCtrlPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        p_out->str_link = net_device_name(st_req.deviceid());
        p_out->str_bytes = st_req.data();
        return true;
    }
    if (n_tag == SOCKET_NET_SEND) {
        ApiNetDataPb st_req;
        if (!st_req.ParseFromString(str_request))
            return false;
        // This request carries its own address, so the map isn't consulted.
        p_out->str_link = "network " + address_text(st_req.ipaddr(), st_req.portnum(), st_req.mode());
        p_out->str_bytes = st_req.data();
        return true;
    }
    return false;
}

}  // namespace sim
