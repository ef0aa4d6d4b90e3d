// splice_monitor_bench [passes]
//
// 1. Monitor pass time for S watched screens with L layers each against a
//    splicer that answers at once, beside the time of one bare query; and
//    one pass against a splicer that stays silent (every query runs into
//    its 2000 ms time-out).
// 2. Meanwhile: the latency of the device-data query (get_topological) and
//    of applying a monitor list (topological_monitor), which waits for a
//    running pass to end.
// 3. The size of the first report per configured command.
// A responder in this process answers the splicer's queries by their text.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "mio_json.h"
#include "order_fake.h"
#include "order_monitor.h"
#include "splice_device.h"

namespace {

constexpr uint32_t MODEL = 0x750A, NET_ID = 800;

double now_s() {
    struct timespec st_ts;
    clock_gettime(CLOCK_MONOTONIC, &st_ts);
    return st_ts.tv_sec + st_ts.tv_nsec / 1e9;
}

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<std::string> g_answers;
std::atomic<bool> g_silent{false};
std::atomic<size_t> g_push_bytes{0};

int push_count(const char *, uint32_t n_len, uint32_t n_code) {
    if (n_code == 0xF0606)
        g_push_bytes += n_len;
    return 0;
}

// Runs on the sender under its list lock: only queues the answer.
int32_t respond(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag, std::string *) {
    if (e_tag != SOCKET_NET_DEVICE_CTRL || g_silent)
        return 0;
    ApiDeviceCtrlPb st_ctrl;
    st_ctrl.ParseFromString(st_msg.SerializeAsString());
    const std::string &str = st_ctrl.data();
    std::string str_answer;
    if (str.find("R0401") != std::string::npos)
        str_answer = R"([{"ack":"Ok","cmd":"R0401","Freeze":{"enable":0},"Ftb":{"enable":1},"Bkg":{"enable":0},)"
                     R"("OsdImage":{"enable":0},"Osd":{"enable":0},"screen3D":{"enable":0},"screenHDR":{"hdrEn":0},)"
                     R"("brightness":50}])";
    else if (str.find("R0501") != std::string::npos)
        str_answer = R"([{"ack":"Ok","cmd":"R0501","source":{"sourceType":1,"interfaceType":0,"inputId":1,)"
                     R"("streamId":0,"slotId":1,"cropId":0,"templateId":0}}])";
    else if (str.find("R0400") != std::string::npos)
        str_answer = R"([{"ack":"Ok","cmd":"R0400"}])";
    std::lock_guard<std::mutex> lock(g_lock);
    g_answers.push_back(str_answer);
    g_wake.notify_all();
    return 0;
}

void answer_loop() {
    for (;;) {
        std::string str;
        {
            std::unique_lock<std::mutex> lock(g_lock);
            g_wake.wait(lock, [] { return !g_answers.empty(); });
            str = g_answers.front();
            g_answers.pop_front();
        }
        order_net_data_received(NET_ID, str);
    }
}

std::string watch(int n_type, int n_id, const std::string &str_vals) {
    return R"({"deviceId":"wall","cmdInfo":{"cmdType":)" + std::to_string(n_type) + R"(,"cmdId":)" +
           std::to_string(n_id) + R"(,"reqParaList":)" + str_vals + "}}";
}

// S screens with a freeze command each, L layer-source commands per screen.
std::string watch_list(int n_screens, int n_layers) {
    std::string str = "[";
    for (int n_s = 1; n_s <= n_screens; ++n_s) {
        str += std::string(str.size() > 1 ? "," : "") +
               watch(4, 1, "[{\"val\":0},{\"val\":" + std::to_string(n_s) + "},{\"val\":0}]");
        for (int n_l = 1; n_l <= n_layers; ++n_l)
            str += "," + watch(2, 0, "[{\"val\":0},{\"val\":" + std::to_string(n_s) + "},{\"val\":" +
                                         std::to_string(n_l) + "},{\"val\":2},{\"val\":0},{\"val\":0},{\"val\":0},"
                                         "{\"val\":0},{\"val\":0},{\"val\":0}]");
    }
    return str + "]";
}

void apply(const std::string &str_list) {
    cJSON *p_list = mio_json_parse(str_list.c_str());
    order_device_monitor_data_process(p_list);
    mio_json_delete(p_list);
}

double pass_ms(device_bind_iter_t it, int n_passes) {
    double f_start = now_s();
    for (int n_i = 0; n_i < n_passes; ++n_i)
        device_monitor_process_func_splice(it, 0);
    return (now_s() - f_start) * 1000.0 / n_passes;
}

}  // namespace

int main(int argc, char **argv) {
    int n_passes = argc > 1 ? std::atoi(argv[1]) : 20;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    order_loops_start();
    g_n_device_operation_flag = 1;  // the engine's state loop stays out of the way
    g_order_links.sdk_request = respond;
    g_order_links.push = push_count;
    std::thread(answer_loop).detach();
    fake_bind({"wall", static_cast<int32_t>(NET_ID), MODEL, PACK_NET_TCP, 0, 0, true, true});
    device_bind_iter_t it = device_monitor_list.begin();

    // One bare query (no pass around it) as the reference.
    double f_start = now_s();
    for (int n_i = 0; n_i < n_passes; ++n_i) {
        cJSON *p_params = mio_json_parse(R"([{"val":0},{"val":1}])");
        driver_monitor_query(*it, 5, 0, p_params, 2000, nullptr);
        mio_json_delete(p_params);
    }
    double f_query = (now_s() - f_start) * 1000.0 / n_passes;
    std::printf("one bare screen query, answered at once: %8.1f ms (includes the 50 ms pause)\n", f_query);
    std::printf("pass over S screens, L layers each (splicer answering at once, %d passes)\n", n_passes);
    for (int n_s : {1, 4, 8}) {
        for (int n_l : {0, 2}) {
            apply(watch_list(n_s, n_l));
            double f_ms = pass_ms(it, n_passes);
            int n_queries = n_s * (1 + n_l);
            std::printf("  S=%d L=%d  %8.1f ms   %2d queries x bare query = %8.1f ms\n", n_s, n_l, f_ms, n_queries,
                        n_queries * f_query);
        }
    }

    // Latencies while passes run against a silent splicer.
    apply(watch_list(1, 0));
    g_silent = true;
    std::atomic<bool> b_stop{false};
    std::thread th_pass([&] {
        while (!b_stop)
            device_monitor_process_func_splice(it, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double f_max_read = 0, f_sum_read = 0;
    std::string str_answer;
    for (int n_i = 0; n_i < 50; ++n_i) {
        double f_t = now_s();
        Device::get_instance().get_order_device_init_data("", &str_answer);
        double f_ms = (now_s() - f_t) * 1000.0;
        f_sum_read += f_ms;
        f_max_read = std::max(f_max_read, f_ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    f_start = now_s();
    apply(watch_list(1, 0));
    double f_apply = (now_s() - f_start) * 1000.0;
    b_stop = true;
    th_pass.join();
    f_start = now_s();
    device_monitor_process_func_splice(it, 0);
    double f_silent = (now_s() - f_start) * 1000.0;
    std::printf("silent splicer, one screen: pass %8.1f ms (query time-out 2000 ms)\n", f_silent);
    std::printf("  get_topological meanwhile: mean %6.3f ms, max %6.3f ms\n", f_sum_read / 50, f_max_read);
    std::printf("  topological_monitor meanwhile: %8.1f ms (waits for the running pass)\n", f_apply);
    g_silent = false;

    // First report size per configured command.
    for (int n_s : {1, 8}) {
        std::string str_list = watch_list(n_s, 2);
        apply(str_list);
        g_push_bytes = 0;
        device_monitor_process_func_splice(it, 0);
        int n_cmds = n_s * 3;
        std::printf("first report: %d commands, %zu bytes, %.0f bytes per command (push frame limit %u)\n", n_cmds,
                    g_push_bytes.load(), static_cast<double>(g_push_bytes.load()) / n_cmds, SPLICE_PUSH_MAX);
    }
    // The responder and the engine's loops never end: leave without joining them.
    std::fflush(stdout);
    std::_Exit(0);
}
