// rules_lists_bench
//
// 1. CPU time of the button runner's loop and of the fired-trigger
//    runner's loop while a run (an entry) waits at a delay, beside the same
//    loop with nothing queued (each over 2 s of one core);
// 2. report-to-push latency of a serial arrival with 100 trigger lists of
//    port conditions (on 100 ports, and all on the arrival's port), with
//    the 50 ms loop running, beside its 50 ms period and one pass's cost;
// 3. lateness of a button's action behind a 200 ms delay, counted from the
//    press, beside the runner's 50 ms period and the overshoot of a bare
//    50 ms sleep.
// Prints figures; asserts nothing.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "interface_port.h"
#include "order_fake.h"
#include "rule_button.h"
#include "rule_engine.h"
#include "rule_peripheral.h"
#include "rule_trigger_eval.h"
#include "test_board.h"
#include "trigger.h"

namespace {

double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}
// Counts CPU time of the calling thread alone, so both readings of a difference must be taken
// inside the thread being measured; time spent asleep adds nothing.
double thread_cpu_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// Time of the latest action in now_ms terms, where 0 means none since the last reset. The runner
// thread writes it while button_figures polls it, hence the atomic.
std::atomic<double> g_action_ms{0};
int32_t stamp_action(mio_json *) {
    g_action_ms = now_ms();
    return 0;
}
int32_t no_http(http_curl_data_t &) { return 0; }

// The button runner's loop for f_ms; the CPU milliseconds it used.
double runner_cpu_ms(double f_ms) {
    double f_cpu = 0;
    std::thread th([&] {
        double f_t0 = thread_cpu_ms(), f_end = now_ms() + f_ms;
        while (now_ms() < f_end) {
            do_triggre_button_event_pass();
            usleep(50000);
        }
        f_cpu = thread_cpu_ms() - f_t0;
    });
    th.join();
    return f_cpu;
}

std::string answer_of(int32_t (*fn)(const std::string &, std::string *), const std::string &str_body) {
    std::string str_answer;
    fn(str_body, &str_answer);
    return str_answer;
}

// The fired-trigger runner's loop for f_ms; the CPU milliseconds it used.
double trigger_runner_cpu_ms(double f_ms) {
    double f_cpu = 0;
    std::thread th([&] {
        Trigger &trigger = Trigger::get_instance();
        double f_t0 = thread_cpu_ms(), f_end = now_ms() + f_ms;
        while (now_ms() < f_end) {
            trigger.trigger_event_pass();
            usleep(1000);
        }
        f_cpu = thread_cpu_ms() - f_t0;
    });
    th.join();
    return f_cpu;
}

void trigger_runner_figures() {
    Trigger &trigger = Trigger::get_instance();
    trigger.st_hooks.p_port_action = stamp_action;
    {
        // The stores are filled by hand under their lock. IO trigger 7 watches port 1 and names
        // event 1, whose 2500 ms delay is what a fired entry waits at.
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        trigger.event_list.push_back({1, mio_json_parse(R"({"eventId":1,"eventPara":{"type":4,"portMode":2500}})")});
        trigger.io_trigger_list.push_back(
            {7, mio_json_parse(R"({"triggerId":7,"triggerPara":{"triggerPortType":1,"triggerPortId":1,)"
                               R"("triggerPortMode":1,"eventInfo":{"eventIds":[{"eventId":1,"eventMode":0}]}}})")});
    }
    // Idle is measured with the lists filled but nothing fired, so the two figures differ only by
    // the queued entry.
    double f_idle = trigger_runner_cpu_ms(2000);
    trigger.io_trigger_event(1, IO_UP);
    // The 2000 ms window ends before the 2500 ms delay does, so the entry waits throughout the
    // measurement.
    double f_waiting = trigger_runner_cpu_ms(2000);
    std::printf("fired-trigger runner CPU over 2 s: %.2f ms with an entry at a delay, %.2f ms idle (of 2000 ms)\n",
                f_waiting, f_idle);
    // Another 700 ms takes the total to 2700 ms, past the 2500 ms delay, so the entry can finish
    // before the JSON it came from is freed below.
    trigger_runner_cpu_ms(700);
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    for (std::vector<list_stru_t> *p_list : {&trigger.event_list, &trigger.io_trigger_list}) {
        for (list_stru_t &st : *p_list)
            mio_json_delete(st.json);
        p_list->clear();
    }
}

void button_figures() {
    // Both buttons have a delay followed by an action: 2500 ms outlasts the CPU window, 200 ms is
    // short enough to repeat. The action reaches stamp_action through g_rule_links, which main
    // sets beforehand.
    answer_of(Device::trigger_button_list_create,
              R"({"key":"b","data":[{"triggerList":[{"buttonId":"wait"}],"eventList":[)"
              R"({"eventPara":{"type":4,"portMode":2500}},{"eventPara":{"type":1}}]},)"
              R"({"triggerList":[{"buttonId":"late"}],"eventList":[)"
              R"({"eventPara":{"type":4,"portMode":200}},{"eventPara":{"type":1}}]}]})");
    double f_idle = runner_cpu_ms(2000);
    answer_of(Device::set_trigger_button_process, R"({"buttonId":"wait","buttonState":1})");
    double f_waiting = runner_cpu_ms(2000);
    runner_cpu_ms(700);  // the run ends
    std::printf("button runner CPU over 2 s: %.2f ms with a run at a delay, %.2f ms idle (of 2000 ms)\n", f_waiting,
                f_idle);

    constexpr int N_RUNS = 10;
    std::vector<double> arr_late, arr_sleep;
    std::atomic<bool> b_stop{false};
    std::thread th([&] {
        while (!b_stop) {
            do_triggre_button_event_pass();
            usleep(50000);
        }
    });
    for (int n_i = 0; n_i < N_RUNS; ++n_i) {
        // Cleared before the press; a stamp left by the previous run would end the wait below at
        // once.
        g_action_ms = 0;
        double f_t0 = now_ms();
        answer_of(Device::set_trigger_button_process, R"({"buttonId":"late","buttonState":1})");
        while (g_action_ms == 0)
            usleep(1000);
        // Only the excess over the delay is kept: a press at 1000 ms with its action at 1263 ms
        // counts as 63 ms late.
        arr_late.push_back(g_action_ms - f_t0 - 200);
        f_t0 = now_ms();
        usleep(50000);
        arr_sleep.push_back(now_ms() - f_t0 - 50);
        usleep(60000);  // the run's end report
    }
    b_stop = true;
    th.join();
    answer_of(Device::set_trigger_button_list_clear, "");
    std::sort(arr_late.begin(), arr_late.end());
    std::sort(arr_sleep.begin(), arr_sleep.end());
    std::printf("button action behind a 200 ms delay, from the press: late by %.1f ms median, %.1f ms max (the run "
                "starts at a pass and resumes at one: up to 2 x the 50 ms period; a bare 50 ms sleep overshoots "
                "%.2f ms median)\n",
                arr_late[N_RUNS / 2], arr_late.back(), arr_sleep[N_RUNS / 2]);
}

// Builds one list whose single condition c is also its whole logic. The data is given in base64
// and matched as a substring, so GO is found in xxGOxx; with an empty event list, firing leads to
// a push but no action.
std::string com_list(int n_list, int n_port) {
    std::string str_data = interface_base64_encode("GO");
    return R"({"isEnable":1,"triggerId":"l)" + std::to_string(n_list) +
           R"(","triggeringTime":0,"triggerName":"n","logicFunc":"c","eventList":[],"triggerList":[)"
           R"({"logicId":"c","triggerPara":{"triggerPortType":0,"paraInfo":{},"triggerPortMode":0,"triggerPortId":)" +
           std::to_string(n_port) + R"(,"Data":")" + str_data + R"(","isSubstr":1}}]})";
}

void latency_figures(bool b_one_port) {
    std::string str_doc = R"({"key":"k","data":[)";
    // In the spread case the ports run from 0x0101 to 0x0164, one per list, and the arrivals below
    // use the last one, so one list fires; in the other case all 100 do.
    for (int n_i = 0; n_i < 100; ++n_i)
        str_doc += (n_i ? "," : "") + com_list(n_i, b_one_port ? 0x0101 : 0x0101 + n_i);
    str_doc += "]}";
    answer_of(Device::trigger_list_create, str_doc);
    // Zeroes the push count, on which the cumulative targets below depend.
    fake_sdk_link::get().reset();
    std::atomic<bool> b_stop{false};
    std::thread th([&] {
        // The pass returns how long to sleep before the next one, so the loop sets no period of
        // its own.
        while (!b_stop)
            usleep(peripheral_trigger_value_update_pass());
    });
    constexpr int N_ARRIVALS = 20;
    size_t n_per = b_one_port ? 100 : 1;
    std::vector<double> arr_ms;
    for (int n_i = 0; n_i < N_ARRIVALS; ++n_i) {
        trigger_peripheral_data_stru_t st;
        st.n_trigger_type = TRIGGER_PORT_UART;
        st.n_com_interface_id = 0x0101 + (b_one_port ? 0 : 99);
        st.str_com_recv_data = "xxGOxx";
        double f_t0 = now_ms();
        peripheral_trigger_list_add(st);
        // Pushes are counted since the reset: in the one-port case the third arrival waits for
        // 300, so a sample ends when its last list has pushed.
        fake_sdk_link::get().wait_pushes(TRIGGER_LIST_FIRED_PUSH_CODE, n_per * (n_i + 1), std::chrono::seconds(5));
        arr_ms.push_back(now_ms() - f_t0);
        usleep(7000);  // arrivals spread over the loop's period
    }
    b_stop = true;
    th.join();
    // One pass's own cost with the records queued.
    trigger_peripheral_data_stru_t st;
    st.n_trigger_type = TRIGGER_PORT_UART;
    st.n_com_interface_id = 0x0101 + (b_one_port ? 0 : 99);
    st.str_com_recv_data = "xxGOxx";
    // The loop thread has been joined, so the clock link can be replaced without a race.
    // order_now_ms is put back straight after the timed pass because the links are global.
    g_rule_links.now_ms = [] { return static_cast<uint64_t>(now_ms()) + 10; };
    peripheral_trigger_list_add(st);
    double f_t0 = now_ms();
    peripheral_trigger_value_update_pass();
    double f_pass = now_ms() - f_t0;
    g_rule_links.now_ms = order_now_ms;
    std::sort(arr_ms.begin(), arr_ms.end());
    std::printf("report to push, 100 lists %s: %.1f ms median, %.1f ms max (loop period 50 ms; one pass %.3f ms)\n",
                b_one_port ? "on the arrival's port" : "on 100 ports", arr_ms[N_ARRIVALS / 2], arr_ms.back(), f_pass);
    answer_of(Device::set_trigger_list_clear, "");
    std::lock_guard<std::mutex> guard(g_conditional_event_list_lock);
    // No runner consumes the queued runs here, so their event JSON is freed by hand before the
    // list is cleared.
    for (conditional_event_stru_t &st_run : g_conditional_event_list)
        mio_json_delete(st_run.p_event_list_json);
    g_conditional_event_list.clear();
}

}  // namespace

int main() {
    // Line buffering shows each figure as soon as it is printed, even into a pipe or file.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    use_fresh_board_root();
    order_engine_reset();
    g_rule_links = {order_now_ms, stamp_action, no_http};
    trigger_runner_figures();
    button_figures();
    latency_figures(false);
    latency_figures(true);
    return 0;
}
