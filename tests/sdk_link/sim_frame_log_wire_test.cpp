// The simulator's frame log as ./run.sh starts it (--log-frames, the
// scripted devices of tools/sdk-sim/run.scenario) against the real centrald:
// a command sent through the REST API shows up in the simulator's output as
// the frame on its serial port or network link, then the scripted device's
// reply or that none came. Without the option the simulator writes no such
// line.
#include <gtest/gtest.h>

#include <sstream>

#include "dcs_public.pb.h"
#include "node_common.h"
#include "service_wire.h"
#include "test_board.h"

namespace {

constexpr uint32_t RELAY_MODEL = 15729919;
// Relay 1 of module 1 on, and the relay module's acknowledgement.
const char *RELAY_ON_FRAME = "B2 01 A1 01 00 01 A4 2B";
const char *RELAY_ACK = "FE 01 00 00 00 00 01 EF";

std::string bind_entry(const std::string &str_id, const std::string &str_transfer) {
    return R"({"devModelid":)" + std::to_string(RELAY_MODEL) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"usr":"","password":"","cascadeId":"1",)" + str_transfer + "}}";
}

std::string relay_on(const std::string &str_id, bool b_sync) {
    return R"([{"deviceId":")" + str_id + R"(","seqId":"s-)" + str_id + R"(","sync":)" + (b_sync ? "1" : "0") +
           R"(,"cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"valType":5,"val":1},{"valType":5,"val":1},)"
           R"({"valType":5,"val":1}]}}])";
}

// The lines of the text, each without its leading time of day.
std::vector<std::string> lines_after_time(const std::string &str_text) {
    std::vector<std::string> arr_out;
    std::istringstream in(str_text);
    for (std::string str_line; std::getline(in, str_line);) {
        size_t n_blank = str_line.find(' ');
        arr_out.push_back(n_blank == std::string::npos ? str_line : str_line.substr(n_blank + 1));
    }
    return arr_out;
}

class SimFrameLog : public ServiceWire {
  protected:
    void start_run_sh_sim(bool b_log_frames) {
        start_sim(read_file(RUN_SCENARIO), b_log_frames ? std::vector<std::string>{"--log-frames"}
                                                        : std::vector<std::string>{});
        ASSERT_FALSE(HasFatalFailure());
        start_service();
        ASSERT_FALSE(HasFatalFailure());
        str_api_base = "centralctrl/";
    }

    void bind(const std::string &str_entry) {
        std::string str_answer = http("POST", "add_topological", "[" + str_entry + "]");
        ASSERT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
    }

    // Waits until the simulator's output holds the lines in this order (each
    // line the whole of one output line after its time of day).
    bool wait_lines(const std::vector<std::string> &arr_want) {
        return wait_until(
            [&] {
                std::vector<std::string> arr_got = lines_after_time(sim_out());
                size_t n_at = 0;
                for (const std::string &str_line : arr_got)
                    if (n_at < arr_want.size() && str_line == arr_want[n_at])
                        ++n_at;
                return n_at == arr_want.size();
            },
            std::chrono::seconds(60));
    }
};

// Per link: the frame line, then the reply (or "no reply") line.
TEST_F(SimFrameLog, EachFrameOnASerialPortOrNetworkLinkAndItsReplyIsLogged) {
    start_run_sh_sim(true);
    ASSERT_FALSE(HasFatalFailure());
    bind(bind_entry("relay-com", R"("type":0,"InterfaceId":257)"));
    bind(bind_entry("relay-net", R"("type":3,"ip":"192.0.2.10","port":4001)"));
    bind(bind_entry("relay-mute", R"("type":0,"InterfaceId":258)"));
    ASSERT_FALSE(HasFatalFailure());
    // the network device is named by the service's number for it
    std::string str_net_link;
    const std::string str_opened = " (192.0.2.10:4001 TCP) opened";
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string &str_line : lines_after_time(sim_out())) {
                if (str_line.rfind("network device ", 0) == 0 && str_line.size() > str_opened.size() &&
                    str_line.compare(str_line.size() - str_opened.size(), str_opened.size(), str_opened) == 0)
                    str_net_link = str_line.substr(0, str_line.size() - std::string(" opened").size());
            }
            return !str_net_link.empty();
        },
        std::chrono::seconds(60)))
        << sim_out();

    struct case_stru_t {
        const char *p_id;
        bool b_sync;
        std::string str_link;
        std::string str_reply;
    };
    const case_stru_t arr_cases[] = {
        {"relay-com", true, "serial 257 (1:1)", std::string("reply ") + RELAY_ACK},
        {"relay-net", true, str_net_link, std::string("reply ") + RELAY_ACK},
        // no scripted device on 1:2: the service's command times out
        {"relay-mute", false, "serial 258 (1:2)", "no reply"},
    };
    for (const case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_id);
        std::string str_answer = http("POST", "ctl_topological", relay_on(st_case.p_id, st_case.b_sync));
        EXPECT_NE(str_answer.find(R"("code":0)"), std::string::npos) << str_answer;
        EXPECT_TRUE(wait_lines({st_case.str_link + " frame " + RELAY_ON_FRAME, st_case.str_link + " " +
                                                                                  st_case.str_reply}))
            << sim_out();
    }
}

// The tests' simulators stay quiet: after the device's reply has reached the
// service (the synchronous command's answer) the output holds no frame line.
TEST_F(SimFrameLog, WithoutTheOptionNoFrameIsLogged) {
    start_run_sh_sim(false);
    ASSERT_FALSE(HasFatalFailure());
    bind(bind_entry("relay-com", R"("type":0,"InterfaceId":257)"));
    ASSERT_FALSE(HasFatalFailure());
    std::string str_answer = http("POST", "ctl_topological", relay_on("relay-com", true));
    ASSERT_NE(str_answer.find(R"("cmdResult":0)"), std::string::npos) << str_answer;
    ASSERT_EQ(requests_of(SOCKET_UART_SEND).size(), 1u);
    EXPECT_EQ(sim_out().find(RELAY_ON_FRAME), std::string::npos) << sim_out();
    EXPECT_EQ(sim_out().find("serial 257"), std::string::npos) << sim_out();
}

}  // namespace
