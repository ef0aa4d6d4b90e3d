// trigger_list_bench [inputs]
//
// The action of a trigger list after its input, beside the action of a
// store trigger (the trigger store and its fired-trigger runner) after the
// same input, in one service: a data report of serial port 1:1 that a list
// matches exactly, and the same report of port 1:0 that a store trigger
// matches; each runs one network send. Time from the report handed to the
// simulator to the send the simulator records (its monotonic stamp), the two
// measured in turns. The ratio of the p50s is the figure (goal <= 2).
// Prints figures only.
#include "bench_service.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_public.pb.h"

namespace {

std::string hex_of(const std::string &str_bytes) {
    static const char *const p_digits = "0123456789ABCDEF";
    std::string str_out;
    for (unsigned char c : str_bytes) {
        str_out += p_digits[c >> 4];
        str_out += p_digits[c & 15];
    }
    return str_out;
}

// A network send of the text to 10.0.0.20:7000, as an event entry.
std::string send_entry(const std::string &str_text) {
    return R"({"eventName":")" + str_text +
           R"(","eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.20","para2":"7000"},"eventData":")" +
           text_base64(str_text) + R"("}})";
}

// The simulator's stamps of the network sends of str_text, in order.
std::vector<int64_t> sends_of(const bench_service_t &st_run, const std::string &str_text) {
    std::vector<int64_t> arr;
    for (const sim_record_stru_t &st : sim_requests_of(st_run.str_record, SOCKET_NET_SEND)) {
        ApiNetDataPb st_msg;
        if (st_msg.ParseFromString(st.str_data) && st_msg.data() == str_text)
            arr.push_back(st.n_us);
    }
    return arr;
}

// The serial report of connector n_conn, then the send of str_text it
// causes: the time between them in us, or -1 when none came.
double input_to_action(const bench_service_t &st_run, uint32_t n_conn, const std::string &str_text) {
    size_t n_before = sends_of(st_run, str_text).size();
    ApiUartDataPb st_uart;
    st_uart.mutable_interface()->set_slot(1);
    st_uart.mutable_interface()->set_connector(n_conn);
    st_uart.set_data("OK");
    std::string str_line = "report " + std::to_string(REPORT_UART_DATA) + " data=" + hex_of(st_uart.SerializeAsString());
    int64_t n_t0 = monotonic_us();
    if (sim_control(st_run.str_control, str_line) != "ok")
        return -1;
    std::vector<int64_t> arr_sends;
    if (!wait_until(
            [&] {
                arr_sends = sends_of(st_run, str_text);
                return arr_sends.size() > n_before;
            },
            std::chrono::seconds(5))) {
        return -1;
    }
    return static_cast<double>(arr_sends[n_before] - n_t0);
}

}  // namespace

int main(int argc, char **argv) {
    int32_t n_inputs = argc > 1 ? std::atoi(argv[1]) : 300;
    bench_service_t st_run;
    if (!bench_service_start(&st_run, "", true)) {
        std::fprintf(stderr, "service did not come up (tree %s)\n", st_run.str_root.c_str());
        bench_service_stop(&st_run);
        return 1;
    }
    std::string str_events = bench_api(st_run, "POST", "event-create", "[" + send_entry("store") + "]");
    std::string str_triggers =
        bench_api(st_run, "POST", "trigger-create",
                  R"([{"triggerPara":{"triggerPortType":0,"triggerPortId":256,"Data":")" + text_base64("OK") +
                      R"(","eventInfo":{"eventIds":[{"eventId":0,"eventMode":0}]}}}])");
    std::string str_lists = bench_api(
        st_run, "POST", "trigger_list_create",
        R"({"key":"bench","data":[{"isEnable":1,"triggerId":"list","triggeringTime":0,"triggerName":"n",)"
        R"("logicFunc":"c","eventList":[)" + send_entry("list") +
            R"(],"triggerList":[{"logicId":"c","triggerPara":{"triggerPortType":0,"paraInfo":{},)"
            R"("triggerPortMode":0,"triggerPortId":257,"Data":")" + text_base64("OK") + R"(","isSubstr":0}}]}]})");
    if (input_to_action(st_run, 0, "store") < 0 || input_to_action(st_run, 1, "list") < 0) {
        std::fprintf(stderr, "no action after the input:\n  %s\n  %s\n  %s\n", str_events.c_str(),
                     str_triggers.c_str(), str_lists.c_str());
        bench_service_stop(&st_run);
        return 1;
    }

    std::vector<double> arr_store, arr_list;
    int32_t n_failed = 0;
    for (int32_t n_i = 0; n_i < n_inputs; ++n_i) {
        double f_store = input_to_action(st_run, 0, "store");
        double f_list = input_to_action(st_run, 1, "list");
        if (f_store >= 0 && f_list >= 0) {
            arr_store.push_back(f_store);
            arr_list.push_back(f_list);
        } else {
            ++n_failed;
        }
    }
    bench_service_stop(&st_run);

    bench_figures_t st_list = bench_figures_of(arr_list);
    bench_figures_t st_store = bench_figures_of(arr_store);
    std::printf("Serial data report to the network send it causes, %d inputs each (%d without action)\n", n_inputs,
                n_failed);
    bench_print("trigger list", st_list);
    bench_print("store trigger, same input", st_store);
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    bench_print_summary("trigger-list action after its input", st_list, "store trigger", st_store, "<= 2");
    std::fflush(nullptr);
    ::_exit(0);
}
