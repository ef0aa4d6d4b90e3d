// The device reference page held to the service. In process: every model of
// the compiled registry has one row on the page and every model the page
// names is in it; the command pairs listed under a model are exactly the
// pairs of the command table its get-data hook walks. Over the wire: each
// family's worked request, sent to the real centrald, is accepted and its
// frame reaches the simulated device-SDK service.
#include <cjson/cJSON.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <set>

#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"
#include "devices_page.h"
#include "order_driver.h"
#include "service_wire.h"

namespace {

const page_t &page() {
    static const page_t st_page = page_read(DEVICES_PAGE);
    return st_page;
}

std::string hex_id(uint32_t n) {
    char arr_buf[16];
    std::snprintf(arr_buf, sizeof arr_buf, "0x%X", n);
    return arr_buf;
}

// ---- the compiled command tables -------------------------------------------------

std::vector<std::pair<const match_command_stru_t *, size_t>> g_tables_seen;
void table_seen(const match_command_stru_t *p_table, size_t n_rows) { g_tables_seen.push_back({p_table, n_rows}); }

// The (type, id) pairs of the table the row's get-data hook walks, found by
// asking it for a command no table holds; none for a hook-pattern row.
std::optional<std::set<page_command_t>> registry_commands(const match_pack_process_stru_t &st_row) {
    if (st_row.get_data_process_func == nullptr)
        return std::nullopt;
    send_pack_data_t st_pack;
    st_pack.n_device_model_id = st_row.n_device_model_id;
    st_pack.n_cmd_type = 0xFFFFFFFF;
    st_pack.n_cmd_id = 0xFFFFFFFF;
    // One item: some hooks refuse an empty list before they look at the table.
    cJSON *p_params = cJSON_Parse(R"([{"valType":5,"val":0}])");
    g_tables_seen.clear();
    driver_table_observe(table_seen);
    int32_t n_ret = st_row.get_data_process_func(&st_pack, p_params);
    driver_table_observe(nullptr);
    cJSON_Delete(p_params);
    if (g_tables_seen.empty())
        return std::nullopt;
    EXPECT_EQ(n_ret, -3) << hex_id(st_row.n_device_model_id) << ": an unknown command is refused";
    std::set<page_command_t> set_pairs;
    for (const auto &st_seen : g_tables_seen)
        for (size_t n_i = 0; n_i < st_seen.second; ++n_i)
            set_pairs.insert({st_seen.first[n_i].n_command_type, st_seen.first[n_i].n_command_id});
    return set_pairs;
}

std::string pairs_text(const std::set<page_command_t> &set_pairs) {
    std::string str;
    for (const page_command_t &st : set_pairs)
        str += " (" + std::to_string(st.first) + "," + std::to_string(st.second) + ")";
    return str.empty() ? " none" : str;
}

}  // namespace

TEST(DevicesPage, ModelsAndCommandPairsAreTheRegistrys) {
    const page_t &st_page = page();
    for (const std::string &str_fault : st_page.arr_faults)
        ADD_FAILURE() << str_fault;
    ASSERT_FALSE(st_page.arr_blocks.empty()) << "the page has no sections";

    std::map<uint32_t, const match_pack_process_stru_t *> map_registry;
    for (uint32_t n_i = 0; n_i < n_match_pack_data_process_rows; ++n_i)
        map_registry[match_pack_data_process_func[n_i].n_device_model_id] = &match_pack_data_process_func[n_i];

    // Models: each registry id once on the page, each page id in the registry.
    std::map<uint32_t, int> map_rows;
    for (const page_block_t &st_block : st_page.arr_blocks)
        for (const page_model_t &st_model : st_block.arr_models) {
            EXPECT_EQ(st_model.n_hex, st_model.n_decimal) << "decimal and hex differ: " << st_model.str_line;
            EXPECT_TRUE(map_registry.count(st_model.n_hex)) << "not in the registry: " << st_model.str_line;
            ++map_rows[st_model.n_hex];
        }
    for (const auto &st_entry : map_registry)
        EXPECT_EQ(map_rows[st_entry.first], 1) << hex_id(st_entry.first) << " rows on the page";
    for (uint32_t n_model : st_page.arr_request_models)
        EXPECT_TRUE(map_registry.count(n_model)) << "a request names model " << n_model;

    // Commands: a block lists exactly the pairs of its models' table.
    for (const page_block_t &st_block : st_page.arr_blocks) {
        if (st_block.arr_models.empty()) {
            EXPECT_FALSE(st_block.b_command_table) << st_block.str_heading << ": commands without models";
            continue;
        }
        std::set<page_command_t> set_page(st_block.arr_commands.begin(), st_block.arr_commands.end());
        EXPECT_EQ(set_page.size(), st_block.arr_commands.size()) << st_block.str_heading << ": a pair twice";
        for (const page_model_t &st_model : st_block.arr_models) {
            auto it = map_registry.find(st_model.n_hex);
            if (it == map_registry.end())
                continue;
            std::optional<std::set<page_command_t>> set_table = registry_commands(*it->second);
            if (!set_table) {
                // A hook-pattern driver: its commands are described, not tabled.
                EXPECT_FALSE(st_block.b_command_table)
                    << st_block.str_heading << ": " << hex_id(st_model.n_hex) << " walks no command table";
                continue;
            }
            EXPECT_EQ(set_page, *set_table) << st_block.str_heading << ", model " << hex_id(st_model.n_hex)
                                            << "\n  page:" << pairs_text(set_page)
                                            << "\n  table:" << pairs_text(*set_table);
        }
    }
}

// A family whose models take commands shows a worked request and its frame.
TEST(DevicesPage, CommandFamiliesShowAWorkedRequest) {
    const page_t &st_page = page();
    std::string str_family;
    std::map<std::string, bool> map_commands;
    for (const page_family_t &st_family : st_page.arr_families)
        map_commands[st_family.str_name] = false;
    size_t n_family = 0;
    for (const page_block_t &st_block : st_page.arr_blocks) {
        if (n_family < st_page.arr_families.size() && st_block.str_heading == st_page.arr_families[n_family].str_name)
            str_family = st_page.arr_families[n_family++].str_name;
        if (!st_block.arr_commands.empty())
            map_commands[str_family] = true;
    }
    for (const page_family_t &st_family : st_page.arr_families) {
        if (!map_commands[st_family.str_name])
            continue;
        EXPECT_GE(st_family.arr_requests.size(), 2u) << st_family.str_name << ": a binding and an order";
        EXPECT_TRUE(!st_family.str_frame.empty() || !st_family.st_player_request.str_method.empty())
            << st_family.str_name << ": the frame the order sends";
    }
}

// ---- the worked requests over the wire ----------------------------------------

namespace {

std::vector<page_family_t> worked_families() {
    std::vector<page_family_t> arr;
    for (const page_family_t &st_family : page().arr_families)
        if (!st_family.arr_requests.empty())
            arr.push_back(st_family);
    return arr;
}

class PageWire : public ServiceWire {
  protected:
    // Every frame the service handed the simulator for a device: serial, a
    // bound network connection or a plain network send; with n_since_us,
    // only those the simulator took at or after that monotonic time.
    std::vector<std::string> frames(int64_t n_since_us = 0) const {
        std::vector<std::string> arr;
        for (const sim_record_stru_t &st_rec : requests()) {
            if (st_rec.n_us < n_since_us)
                continue;
            if (st_rec.n_tag == SOCKET_UART_SEND) {
                ApiUartDataPb st_msg;
                if (st_msg.ParseFromString(st_rec.str_data))
                    arr.push_back(node_hex(st_msg.data()));
            } else if (st_rec.n_tag == SOCKET_NET_DEVICE_CTRL) {
                ApiDeviceCtrlPb st_msg;
                if (st_msg.ParseFromString(st_rec.str_data))
                    arr.push_back(node_hex(st_msg.data()));
            } else if (st_rec.n_tag == SOCKET_NET_SEND) {
                ApiNetDataPb st_msg;
                if (st_msg.ParseFromString(st_rec.str_data))
                    arr.push_back(node_hex(st_msg.data()));
            }
        }
        return arr;
    }
};

class WorkedRequest : public PageWire, public ::testing::WithParamInterface<page_family_t> {
  protected:
    // The HTTPS stand-in of a player on the players' port (moved by the
    // offset), with a certificate of its own: no CA is set on the board, so
    // the service does not verify it.
    void player_start() {
        const std::string str_dir = str_root + "/tmp";
        child_spec_stru_t st_cert;
        st_cert.arr_args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", str_dir + "/player.key", "-out", str_dir + "/player.pem", "-days", "2",
                            "-subj", "/CN=player"};
        st_cert.str_out = str_dir + "/openssl.log";
        ASSERT_EQ(child_run(st_cert), 0) << read_file(st_cert.str_out);
        str_player_log = str_dir + "/player.jsonl";
        child_spec_stru_t st_spec;
        st_spec.arr_args = {"python3", CC_SOURCE_DIR "/tests/drivers/media_https_server.py",
                            std::to_string(PORT_MEDIA_HTTPS + n_offset), str_dir + "/player.pem",
                            str_dir + "/player.key", str_player_log, str_dir + "/player.mode",
                            str_dir + "/player.ready"};
        st_spec.str_out = str_dir + "/player.out";
        ASSERT_GT(start_other(st_spec), 0);
        ASSERT_TRUE(wait_until([&] { return file_exists(str_dir + "/player.ready"); }, std::chrono::seconds(60)))
            << read_file(st_spec.str_out);
    }
    bool player_saw(const page_request_t &st_want) const {
        if (!file_exists(str_player_log))
            return false;
        std::istringstream in(read_file(str_player_log));
        for (std::string str_line; std::getline(in, str_line);) {
            cJSON *p_line = cJSON_Parse(str_line.c_str());
            auto text = [&](const char *p_key) {
                const cJSON *p_item = cJSON_GetObjectItemCaseSensitive(p_line, p_key);
                return std::string(cJSON_IsString(p_item) ? p_item->valuestring : "");
            };
            bool b_match = p_line != nullptr && text("method") == st_want.str_method &&
                           text("path") == st_want.str_path && text("body") == st_want.str_body;
            cJSON_Delete(p_line);
            if (b_match)
                return true;
        }
        return false;
    }
    std::string str_player_log;
};

int32_t code_of(const std::string &str_answer) {
    cJSON *p_answer = cJSON_Parse(str_answer.c_str());
    cJSON *p_code = cJSON_GetObjectItemCaseSensitive(p_answer, "code");
    int32_t n_code = cJSON_IsNumber(p_code) ? p_code->valueint : INT32_MIN;
    cJSON_Delete(p_answer);
    return n_code;
}

// A command's time-out: its item's "timeout" in ms, 0 without one.
constexpr char ORDER_PATH[] = "centralctrl/ctl_topological";
uint32_t order_timeout_ms(const std::string &str_body) {
    cJSON *p_body = cJSON_Parse(str_body.c_str());
    const cJSON *p_timeout = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(p_body, 0), "timeout");
    uint32_t n_ms = cJSON_IsNumber(p_timeout) && p_timeout->valuedouble > 0 ? static_cast<uint32_t>(p_timeout->valuedouble) : 0;
    cJSON_Delete(p_body);
    return n_ms;
}

// The time a command without "timeout" waits for its answer.
constexpr uint32_t DEFAULT_ORDER_TIMEOUT_MS = 1000;
// On a machine loaded to four times its cores a runnable thread gets about a
// fifth of a core: what the service must do within a time-out is waited for
// five times that long.
constexpr uint32_t LOAD_SCALE = 5;

std::chrono::milliseconds order_wait(uint32_t n_timeout_ms) {
    return std::chrono::milliseconds(
        static_cast<int64_t>(std::max(n_timeout_ms, DEFAULT_ORDER_TIMEOUT_MS)) * LOAD_SCALE);
}

}  // namespace

// A probed or monitored family's command carries the time-out the page asks
// for and is sent while a probe or monitor query holds the device's link
// (a probed family's first frame on the link, which nothing answers here);
// its frame must reach the link within its own time-out, scaled for a
// loaded machine.
TEST_P(WorkedRequest, IsAcceptedAndItsFrameReachesTheLink) {
    const page_family_t &st_family = GetParam();
    const bool b_player = !st_family.st_player_request.str_method.empty();
    uint32_t n_timeout_ms = 0;
    for (const page_request_t &st_request : st_family.arr_requests)
        if (st_request.str_path == ORDER_PATH)
            n_timeout_ms = order_timeout_ms(st_request.str_body);
    if (st_family.b_probed || st_family.b_monitored) {
        ASSERT_GT(page().n_rule_timeout_ms, 0u) << "the page asks no time-out of the probed and monitored families";
        EXPECT_GE(n_timeout_ms, page().n_rule_timeout_ms)
            << st_family.str_name << " is probed or monitored: its command's \"timeout\"";
    }
    start();
    if (b_player)
        player_start();
    int64_t n_sent_us = 0;
    for (const page_request_t &st_request : st_family.arr_requests) {
        std::string str_body = st_request.str_body;
        if (b_player)
            str_body = std::regex_replace(str_body, std::regex(R"("ip":"[^"]*")"), R"("ip":"127.0.0.1")");
        if (st_request.str_path == ORDER_PATH && st_family.b_probed && !b_player) {
            ASSERT_TRUE(wait_until([&] { return !frames().empty(); }, std::chrono::seconds(60)))
                << "no probe or monitor query reached the link";
        }
        if (st_request.str_path == ORDER_PATH)
            n_sent_us = monotonic_us();
        std::string str_answer = http(st_request.str_method, st_request.str_path, str_body);
        ASSERT_EQ(code_of(str_answer), 0) << st_request.str_path << " answered " << str_answer;
    }
    if (b_player) {
        const page_request_t &st_want = st_family.st_player_request;
        EXPECT_TRUE(wait_until([&] { return player_saw(st_want); }, std::chrono::seconds(60)))
            << "the player saw:\n" << (file_exists(str_player_log) ? read_file(str_player_log) : "");
        return;
    }
    ASSERT_GT(n_sent_us, 0) << "no command among the worked requests";
    auto sent = [&] {
        std::vector<std::string> arr = frames(n_sent_us);
        return std::find(arr.begin(), arr.end(), st_family.str_frame) != arr.end();
    };
    EXPECT_TRUE(!st_family.str_frame.empty() && wait_until(sent, order_wait(n_timeout_ms)))
        << "frames seen after the command was sent:\n" << [&] {
               std::string str;
               for (const std::string &str_frame : frames(n_sent_us))
                   str += "  " + str_frame + "\n";
               return str;
           }();
}

// Values the drivers do not check, sent as the page says they go out: the
// frame the page gives for each reaches the link and the command is answered
// as any other.
typedef struct unchecked_case_stru_t {
    const char *p_name;
    const char *p_scenario;  // the simulated devices
    const char *p_binding;   // the add_topological body
    const char *p_order;     // the ctl_topological body
    const char *p_phrase;    // on the page, blanks folded: group 1 is the frame
} unchecked_case_t;

const unchecked_case_t UNCHECKED_CASES[] = {
    {"RelayNine", "module uart=1:1",
     R"([{"devModelid":15729919,"deviceId":"relay","transferInfo":{"type":0,"usr":"","password":"","cascadeId":"1","InterfaceId":257}}])",
     R"([{"deviceId":"relay","seqId":"r9","sync":1,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":9},{"valType":5,"val":1}]}}])",
     R"(relay 9 of module 1 switched on sends `([0-9A-F ]+)`)"},
    {"BrightnessAboveHundred", "",
     R"([{"devModelid":25095,"deviceId":"wall","transferInfo":{"type":3,"usr":"","password":"","cascadeId":"0","ip":"192.0.2.20","port":5200}}])",
     R"([{"deviceId":"wall","seqId":"b101","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":101}]},"timeout":10000}])",
     R"(brightness 101 to a default-set controller sends `([0-9A-F ]+)`)"},
    {"CameraZoomDigits", "",
     R"([{"devModelid":15729925,"deviceId":"cam","transferInfo":{"type":1,"usr":"","password":"","cascadeId":"1","InterfaceId":258}}])",
     R"([{"deviceId":"cam","seqId":"zoom","cmdInfo":{"cmdType":0,"cmdId":2,"reqParaList":[{"valType":5,"val":3},{"valType":5,"val":4660},{"valType":5,"val":1}]}}])",
     R"(zoom position 4660 of camera 1 goes out as `([0-9A-F ]+)`)"},
    {"CameraAddressTwelve", "",
     R"([{"devModelid":15729925,"deviceId":"cam","transferInfo":{"type":1,"usr":"","password":"","cascadeId":"1","InterfaceId":258}}])",
     R"([{"deviceId":"cam","seqId":"cam12","cmdInfo":{"cmdType":0,"cmdId":1,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":12}]}}])",
     R"(camera 12 switched on sends `([0-9A-F ]+)`)"},
};

class UncheckedValue : public PageWire, public ::testing::WithParamInterface<unchecked_case_t> {};

TEST_P(UncheckedValue, GoesOutAsThePageSays) {
    const unchecked_case_t &st_case = GetParam();
    const std::string str_page = std::regex_replace(read_file(DEVICES_PAGE), std::regex(R"(\s+)"), " ");
    std::smatch st_match;
    ASSERT_TRUE(std::regex_search(str_page, st_match, std::regex(st_case.p_phrase)))
        << "the page does not say: " << st_case.p_phrase;
    std::string str_frame;
    for (char c : st_match[1].str())
        if (c != ' ')
            str_frame += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    start(st_case.p_scenario);
    std::string str_answer = http("POST", "centralctrl/add_topological", st_case.p_binding);
    ASSERT_EQ(code_of(str_answer), 0) << str_answer;
    const int64_t n_sent_us = monotonic_us();
    str_answer = http("POST", ORDER_PATH, st_case.p_order);
    ASSERT_EQ(code_of(str_answer), 0) << str_answer;
    // A synchronous command is answered as the values the driver checks are.
    cJSON *p_answer = cJSON_Parse(str_answer.c_str());
    const cJSON *p_result =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(p_answer, "data"), 0),
                                         "cmdResult");
    const bool b_result_ok = p_result == nullptr || (cJSON_IsNumber(p_result) && p_result->valueint == 0);
    cJSON_Delete(p_answer);
    EXPECT_TRUE(b_result_ok) << str_answer;
    auto sent = [&] {
        std::vector<std::string> arr = frames(n_sent_us);
        return std::find(arr.begin(), arr.end(), str_frame) != arr.end();
    };
    EXPECT_TRUE(wait_until(sent, order_wait(order_timeout_ms(st_case.p_order)))) << "frames seen:\n" << [&] {
        std::string str;
        for (const std::string &str_seen : frames(n_sent_us))
            str += "  " + str_seen + "\n";
        return str;
    }();
}

// Every serial port the page names, in a worked request, a binding or its
// prose, is one that GET interface/com-list lists on the simulated board
// that ./run.sh starts.
class PagePorts : public ServiceWire {};

TEST_F(PagePorts, EveryNamedSerialPortIsListedByTheBoard) {
    const page_t &st_page = page();
    ASSERT_FALSE(st_page.arr_serial_ports.empty()) << "the page names no serial port";
    start();
    const std::string str_answer = http("GET", "interface/com-list");
    cJSON *p_answer = cJSON_Parse(str_answer.c_str());
    const cJSON *p_list = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(p_answer, "data"), "list");
    std::set<uint32_t> set_listed;
    const cJSON *p_port = nullptr;
    cJSON_ArrayForEach(p_port, p_list) {
        const cJSON *p_id = cJSON_GetObjectItemCaseSensitive(p_port, "comId");
        if (cJSON_IsNumber(p_id))
            set_listed.insert(static_cast<uint32_t>(p_id->valuedouble));
    }
    cJSON_Delete(p_answer);
    ASSERT_FALSE(set_listed.empty()) << str_answer;
    std::string str_listed;
    for (uint32_t n_port : set_listed)
        str_listed += " " + std::to_string(n_port);
    for (const page_port_t &st_port : st_page.arr_serial_ports)
        EXPECT_TRUE(set_listed.count(st_port.n_port))
            << "port " << st_port.n_port << " is not listed (the board lists" << str_listed << "):\n  "
            << st_port.str_line;
}

void PrintTo(const page_family_t &st_family, std::ostream *p_out) { *p_out << st_family.str_name; }

INSTANTIATE_TEST_SUITE_P(Families, WorkedRequest, ::testing::ValuesIn(worked_families()),
                         [](const ::testing::TestParamInfo<page_family_t> &st_info) {
                             return st_info.param.str_slug;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WorkedRequest);

void PrintTo(const unchecked_case_t &st_case, std::ostream *p_out) { *p_out << st_case.p_name; }

INSTANTIATE_TEST_SUITE_P(Drivers, UncheckedValue, ::testing::ValuesIn(UNCHECKED_CASES),
                         [](const ::testing::TestParamInfo<unchecked_case_t> &st_info) {
                             return std::string(st_info.param.p_name);
                         });
