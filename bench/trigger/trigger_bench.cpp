// trigger_bench
//
// 1. CPU the two timeline loops take with no timeline and with 20 running,
//    beside two plain threads polling every millisecond;
// 2. lateness of a 200 ms delay between two actions of a list, beside a
//    plain 200 ms sleep;
// 3. lateness of one timeline's time points while another timeline's
//    network send waits on a silent device-SDK service, beside the same
//    points with nothing else running;
// 4. time of one create request (one element) of a trigger, an event and a
//    timeline as the store fills up to its limit (each rewrites its file
//    and backup and syncs), beside one bare store write of the full file;
// 5. drift of a timeline's steps: points at 1..30 s with one action each,
//    how late each ran after start + k s, beside a bare timer thread
//    waking at the same instants in the same run (first and last lateness,
//    and the drift between them).
// Prints figures; asserts nothing.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "control_manager.h"
#include "http.h"
#include "node_common.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "trigger.h"
#include "unix.h"
#include "unix_event.h"

namespace {

// The timeline built from this has a cost of DRIFT_STEPS + 1, so its last point at 30 s lies
// before its end at 31.
constexpr int DRIFT_STEPS = 30;

double now_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// CPU time of the whole process, with the threads of the pool included, so a share derived from it
// can exceed 100 % of one core.
double cpu_ms() {
    struct timespec st_ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &st_ts);
    return st_ts.tv_sec * 1e3 + st_ts.tv_nsec / 1e6;
}

// Guards g_action_ms, which the action hook appends to while main clears and reads it.
std::mutex g_lock;
std::vector<double> g_action_ms;

// Stands in for the port action: it only stores the time of the call and returns 0, so entry i of
// g_action_ms belongs to the i-th action since the last clear.
int32_t record_action(mio_json *) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_action_ms.push_back(now_ms());
    return 0;
}

bool push_sink(const char *, uint32_t, uint32_t) { return true; }

// Divides by the time that really passed, not by the time asked for, since a sleep may overrun. 30
// ms of CPU over 3000 ms gives 1 %.
double cpu_share(double f_wall_ms) {
    double f_cpu = cpu_ms();
    double f_start = now_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(f_wall_ms)));
    return (cpu_ms() - f_cpu) / (now_ms() - f_start) * 100.0;
}

// Adds a timeline straight to the engine under the lock that guards its list. The parsed tree
// stays owned here and is deleted after the call.
void add(Trigger &trigger, const std::string &str_json) {
    mio_json *p_element = mio_json_parse(str_json.c_str());
    std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
    trigger.timeline_add_definition(p_element, false, 0);
    mio_json_delete(p_element);
}

// Puts an event into the store without a create request, so no file is written. List and id table
// are filled under one hold of the lock and so stay in step; the parsed tree is handed to the list
// and not deleted here.
void add_event(Trigger &trigger, uint32_t n_id, const std::string &str_para) {
    std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
    trigger.event_list.push_back({n_id, mio_json_parse(("{\"eventPara\":" + str_para + "}").c_str())});
    trigger.event_id.push_back(static_cast<int32_t>(n_id));
}

void stop_all(Trigger &trigger) {
    // The ids are copied first because the loop below deletes from the list it would otherwise be
    // walking.
    std::vector<uint32_t> arr_ids;
    {
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        for (const list_timeline_stru_t &st : trigger.timeline_event)
            arr_ids.push_back(st.n_id);
    }
    for (uint32_t n_id : arr_ids) {
        // Called without holding timeline_event_operation_lock, as elsewhere in this program; the
        // lock is taken only for the deletion that follows.
        trigger.update_timeline_state(n_id, TIMELINE_CTL_STOP);
        std::lock_guard<std::mutex> guard(trigger.timeline_event_operation_lock);
        trigger.delete_timeline_id(n_id);
    }
}

// Time points at 1, 2 and 3 s of a fresh run: how late each action ran.
std::vector<double> point_lateness(Trigger &trigger, uint32_t n_id) {
    {
        // Emptied before the start, as the lateness below is worked out from an action's position
        // in the list.
        std::lock_guard<std::mutex> guard(g_lock);
        g_action_ms.clear();
    }
    // A run's seconds are whole seconds of the monotonic clock.
    double f_start = static_cast<double>(trigger_monotonic_s()) * 1000.0;
    trigger.update_timeline_state(n_id, TIMELINE_CTL_START);
    // Waits up to about 8 s for the three actions. When the time runs out, the result simply has
    // fewer entries.
    for (int n_wait = 0; n_wait < 800; ++n_wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_action_ms.size() >= 3)
            break;
    }
    std::vector<double> arr_late;
    std::lock_guard<std::mutex> guard(g_lock);
    // Entry i is held against second i + 1: an action stamped 2012 ms after the start as entry 1
    // is 12 ms late. This needs the actions to arrive in order with none left out.
    for (size_t n_i = 0; n_i < g_action_ms.size(); ++n_i)
        arr_late.push_back(g_action_ms[n_i] - f_start - 1000.0 * static_cast<double>(n_i + 1));
    return arr_late;
}

}  // namespace

int main() {
    // Line buffering writes out each finished line at once, which matters because the program
    // leaves through _Exit, which need not flush stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string str_root = use_fresh_board_root();
    std::string str_control = str_root + "/tmp/sim.ctl";
    std::string str_record = str_root + "/tmp/sim.jsonl";
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/trigger");
    std::filesystem::create_directories(str_root + "/userdata/iot/conf/event");
    std::string str_rules = str_root + "/bench_log.conf";
    write_file(str_rules, "sdk_log_rules 100 file:/userdata/log/bench.log\n");
    sdk_log_init(str_rules.c_str());
    web_set_push_sink(push_sink);
    pid_t n_sim = sim_start(str_root, "", str_control, str_record);
    // The comma expression registers the report table first, and only the result of
    // sdk_transfer_init is compared with 0. The simulator is checked before either, as the link
    // connects to it.
    if (n_sim <= 0 || (sdk_set_report_table(g_report_func_table), sdk_transfer_init()) != 0 ||
        Control_Module::get_instance().init() != 0) {
        std::fprintf(stderr, "simulator or link did not start\n");
        return 1;
    }
    Threadpool::get_instance().start(30);
    Trigger &trigger = Trigger::get_instance();
    // Set before the timeline loops are submitted, so no action can run without being recorded.
    trigger.st_hooks.p_port_action = record_action;
    (void)Threadpool::get_instance().submit(&Trigger::timeline_event_process_thread);
    (void)Threadpool::get_instance().submit(&Trigger::trigger_timeline_thread);

    std::printf("idle CPU of the timeline loops (share of one core, 3 s)\n");
    double f_none = cpu_share(3000);
    // These have no time points and a cost far beyond the 3 s measurement, so they stay running
    // throughout and the figure is the price of keeping them.
    for (int n_i = 0; n_i < 20; ++n_i)
        add(trigger, R"({"cost":100000})");
    // Relies on a fresh engine numbering its timelines from 1.
    for (uint32_t n_id = 1; n_id <= 20; ++n_id)
        trigger.update_timeline_state(n_id, TIMELINE_CTL_START);
    double f_twenty = cpu_share(3000);
    stop_all(trigger);
    std::atomic<bool> b_run{true};
    auto poller = [&b_run] {
        while (b_run)
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
    };
    // The timeline loops still run while the pollers are measured, so the process's own share is
    // taken first and subtracted to leave the two pollers alone.
    double f_base_cpu = cpu_share(1000);
    std::thread st_a(poller), st_b(poller);
    double f_bare = cpu_share(3000) - f_base_cpu;
    // The pollers hold b_run by reference and leave their loop only when it is cleared, so this
    // has to precede the joins.
    b_run = false;
    st_a.join();
    st_b.join();
    std::printf("  no timeline:       %.2f %%\n", f_none);
    std::printf("  20 running:        %.2f %%\n", f_twenty);
    std::printf("  two bare 1 ms pollers: %.2f %% (ratios %.2f, %.2f)\n", f_bare, f_bare > 0 ? f_none / f_bare : 0,
                f_bare > 0 ? f_twenty / f_bare : 0);

    std::printf("delay of 200 ms between two actions, 10 runs\n");
    // Event 1 is a port action that the hook records; event 2 is the 200 ms delay. The list runs
    // them as 1, 2, 1, so two stamps are recorded with the delay between them.
    add_event(trigger, 1, R"({"type":0,"portId":256})");
    add_event(trigger, 2, R"({"type":4,"portMode":200})");
    add(trigger, R"({"cost":1,"startEvent":[{"eventSeq":0,"eventId":1},{"eventSeq":1,"eventId":2},{"eventSeq":2,"eventId":1}]})");
    std::vector<double> arr_late;
    for (int n_run = 0; n_run < 10; ++n_run) {
        {
            // Cleared for each run, so entries 0 and 1 are the actions before and after this run's
            // delay.
            std::lock_guard<std::mutex> guard(g_lock);
            g_action_ms.clear();
        }
        // The loop comes round as soon as the second action is seen, when the previous run may not
        // have ended yet, hence a restart. Id 1 is free again because stop_all emptied the list.
        trigger.update_timeline_state(1, TIMELINE_CTL_RESTART);
        for (int n_wait = 0; n_wait < 200; ++n_wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_action_ms.size() >= 2)
                break;
        }
        std::lock_guard<std::mutex> guard(g_lock);
        // A run without its second action within about a second adds no value. Stamps of 1000.0
        // and 1201.5 give a lateness of 1.5 ms.
        if (g_action_ms.size() >= 2)
            arr_late.push_back(g_action_ms[1] - g_action_ms[0] - 200.0);
    }
    std::vector<double> arr_sleep;
    for (int n_run = 0; n_run < 10; ++n_run) {
        double f_start = now_ms();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        arr_sleep.push_back(now_ms() - f_start - 200.0);
    }
    std::sort(arr_late.begin(), arr_late.end());
    std::sort(arr_sleep.begin(), arr_sleep.end());
    // back() on an empty vector is undefined, so nothing is printed if no run succeeded. arr_sleep
    // needs no such check, with its ten entries.
    if (!arr_late.empty())
        std::printf("  lateness median %.2f ms, max %.2f ms; plain sleep median %.2f ms, max %.2f ms\n",
                    arr_late[arr_late.size() / 2], arr_late.back(), arr_sleep[arr_sleep.size() / 2], arr_sleep.back());
    stop_all(trigger);

    std::printf("time points at 1, 2, 3 s (lateness of each action)\n");
    std::string str_points = R"({"cost":4,"timePoint":[{"time":1,"eventList":[{"eventSeq":0,"eventId":1}]},)"
                             R"({"time":2,"eventList":[{"eventSeq":0,"eventId":1}]},{"time":3,"eventList":[{"eventSeq":0,"eventId":1}]}]})";
    add(trigger, str_points);
    // The id is kept because the next add puts another timeline at the back of the list.
    uint32_t n_points = trigger.timeline_event.back().n_id;
    std::vector<double> arr_alone = point_lateness(trigger, n_points);
    // Stopped so that the second measurement begins a new run from its first second.
    trigger.update_timeline_state(n_points, TIMELINE_CTL_STOP);
    // From here the simulator leaves network sends unanswered. Event 3 is such a send, used as the
    // start event of a second timeline.
    sim_control(str_control, "rule " + std::to_string(SOCKET_NET_SEND) + " silent=1");
    add_event(trigger, 3, R"({"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.1","para2":"9"},"eventData":"AA=="})");
    add(trigger, R"({"cost":10,"startEvent":[{"eventSeq":0,"eventId":3}]})");
    // Started before the measured timeline, so that the send is already pending when the points
    // fall due.
    trigger.update_timeline_state(trigger.timeline_event.back().n_id, TIMELINE_CTL_START);
    std::vector<double> arr_behind = point_lateness(trigger, n_points);
    auto print = [](const char *p_what, const std::vector<double> &arr) {
        std::printf("  %-42s", p_what);
        for (double f_late : arr)
            std::printf(" %8.1f ms", f_late);
        std::printf("\n");
    };
    print("alone:", arr_alone);
    print("behind a send that waits 5 s on the SDK:", arr_behind);

    std::printf("create time per element, one element per request\n");
    // One row per kind of store: the create function, the request body it is given, how often to
    // send it, and the stored file relative to the board root.
    struct kind_stru_t {
        const char *p_name;
        int32_t (*p_create)(const std::string &, std::string *);
        const char *p_element;
        size_t n_max;
        const char *p_file;
    };
    // The timeline count is reduced by those still in the engine from the previous section, since
    // they take up places under the same limit. The events added above let the trigger refer to
    // event 1.
    const kind_stru_t arr_kinds[] = {
        {"trigger", Trigger::create_trigger, R"([{"triggerPara":{"triggerPortType":3,"triggerPortMode":0,"paraInfo":{"para1":"2025-01-01 08:00:00 1,2,3","para2":"2030-01-01"}},"eventInfo":{"eventIds":[{"eventId":1,"eventMode":0}]}}])",
         TRIGGER_MAX_NUM, "/userdata/iot/conf/trigger/trigger_list.json"},
        {"event", Trigger::create_event, R"([{"eventPara":{"type":2,"portMode":0,"paraInfo":{"para1":"10.0.0.1","para2":"9"},"eventData":"AQIDBAUGBwg="},"name":"n","desc":"d"}])",
         EVENT_MAX_NUM, "/userdata/iot/conf/event/event_list.json"},
        {"timeline", Trigger::create_timeline, R"([{"cost":60,"timePoint":[{"time":1,"eventList":[{"eventSeq":0,"eventId":1,"eventName":"a","eventDesc":"b"}]}]}])",
         TIMELINE_MAX_NUM - trigger.timeline_event.size(), "/userdata/iot/conf/trigger/timeline_list.json"},
    };
    for (const kind_stru_t &st_kind : arr_kinds) {
        std::vector<double> arr_ms;
        for (size_t n_i = 0; n_i < st_kind.n_max; ++n_i) {
            std::string str_answer;
            // Only the create call is timed. The store grows from one request to the next, so the
            // position in arr_ms follows the fill level.
            double f_start = now_ms();
            st_kind.p_create(st_kind.p_element, &str_answer);
            arr_ms.push_back(now_ms() - f_start);
        }
        // Averages the half-open range from n_from to n_to. The end is cut to the number of
        // samples, so 64 samples asked for 0 to 100 average those 64, and an empty range gives 0
        // instead of a division by zero.
        auto mean = [&arr_ms](size_t n_from, size_t n_to) {
            n_to = std::min(n_to, arr_ms.size());
            double f_sum = 0;
            for (size_t n_i = n_from; n_i < n_to; ++n_i)
                f_sum += arr_ms[n_i];
            return n_to > n_from ? f_sum / static_cast<double>(n_to - n_from) : 0.0;
        };
        std::string str_file = board_path(st_kind.p_file);
        // Read back after the last create, so the bare write handles the same content as the final
        // requests. It goes to a copy in the scratch tree and leaves the store's own file alone.
        mio_json *p_full = mio_json_fromfile(str_file.c_str());
        std::string str_copy = str_root + "/tmp/bench_copy.json";
        double f_start = now_ms();
        for (int n_i = 0; n_i < 10; ++n_i)
            Control_Module::get_instance().write_data_to_json(p_full, str_copy.c_str(), (str_copy + ".bak").c_str());
        double f_bare = (now_ms() - f_start) / 10;
        mio_json_delete(p_full);
        size_t n_last = arr_ms.size();
        std::printf("  %-8s first 100: %.2f ms, middle 100: %.2f ms, last 100: %.2f ms (%zu stored); bare write of "
                    "the full file %.2f ms (ratio %.2f)\n",
                    st_kind.p_name, mean(0, 100), mean(n_last / 2 - 50, n_last / 2 + 50),
                    mean(n_last > 100 ? n_last - 100 : 0, n_last), n_last, f_bare,
                    f_bare > 0 ? mean(n_last > 100 ? n_last - 100 : 0, n_last) / f_bare : 0.0);
    }

    std::printf("timeline steps: points at 1..%d s, one action each, beside a bare timer\n", DRIFT_STEPS);
    // Removes the earlier timelines, whose port actions would otherwise mix into the stamps of the
    // steps.
    stop_all(trigger);
    std::string str_steps = R"({"cost":)" + std::to_string(DRIFT_STEPS + 1) + R"(,"timePoint":[)";
    for (int n_k = 1; n_k <= DRIFT_STEPS; ++n_k)
        str_steps += std::string(n_k > 1 ? "," : "") + R"({"time":)" + std::to_string(n_k) +
                     R"(,"eventList":[{"eventSeq":0,"eventId":1}]})";
    add(trigger, str_steps + "]}");
    uint32_t n_steps = trigger.timeline_event.back().n_id;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_action_ms.clear();
    }
    // Common zero for both series. A run counts whole seconds of the clock, so the timeline's
    // lateness can contain a fixed part of a second; the drift subtracts it out again.
    double f_start = now_ms();
    trigger.update_timeline_state(n_steps, TIMELINE_CTL_START);
    std::vector<double> arr_timer;
    std::thread st_timer([&arr_timer, f_start] {
        auto t0 = std::chrono::steady_clock::now();
        for (int n_k = 1; n_k <= DRIFT_STEPS; ++n_k) {
            // Sleeps to absolute instants, so one late waking does not push back the next. This
            // makes the thread a reference without accumulated delay.
            std::this_thread::sleep_until(t0 + std::chrono::seconds(n_k));
            arr_timer.push_back(now_ms() - f_start - 1000.0 * n_k);
        }
    });
    // After the join arr_timer has no writer left, so it is read below without a lock.
    st_timer.join();
    // The timer is done after about 30 s; a timeline running behind gets up to 5 s more to finish
    // its steps.
    for (int n_wait = 0; n_wait < 500; ++n_wait) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_action_ms.size() >= static_cast<size_t>(DRIFT_STEPS))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> arr_steps;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (size_t n_i = 0; n_i < g_action_ms.size(); ++n_i)
            arr_steps.push_back(g_action_ms[n_i] - f_start - 1000.0 * static_cast<double>(n_i + 1));
    }
    // Prints one series and returns last minus first lateness: 12 ms at the first step and 15 ms
    // at the last give a drift of 3 ms. An empty series returns 0, so a zero in the summary has to
    // be read together with this line.
    auto drift_line = [](const char *p_what, const std::vector<double> &arr) {
        if (arr.empty()) {
            std::printf("  %-12s no step ran\n", p_what);
            return 0.0;
        }
        double f_drift = arr.back() - arr.front();
        std::printf("  %-12s %zu steps: first %7.2f ms late, last %7.2f ms late, drift %7.2f ms\n", p_what,
                    arr.size(), arr.front(), arr.back(), f_drift);
        return f_drift;
    };
    double f_step_drift = drift_line("timeline", arr_steps);
    double f_timer_drift = drift_line("bare timer", arr_timer);
    std::printf("\nSummary (figure, limit measured beside it in this run, ratio, goal)\n");
    std::printf("  timeline drift over %d steps %7.2f ms   limit (bare timer) %7.2f ms   difference %7.2f ms  "
                "goal no drift\n",
                DRIFT_STEPS, f_step_drift, f_timer_drift, f_step_drift - f_timer_drift);

    child_stop(&n_sim);
    std::filesystem::remove_all(str_root);
    // Ends the process without joining the pool threads or running static destructors, as the
    // timeline loops were not told to stop.
    std::_Exit(0);
}
