// Large array bodies over the wire: a request of n items costs about n/1,025
// times the same route's 1,025-item form, not the square, and a GET sent
// while it runs is answered within the same bound. Each bound is a ratio to
// the small form measured in the same test: on a loaded machine only the
// ratio holds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service_wire.h"

namespace {

using steady = std::chrono::steady_clock;

// Generous factor over the linear ratio; the square is about 20 times it.
constexpr double LINEAR_FACTOR = 4.0;
// Timer and process start-up noise, whatever the sizes.
constexpr double FLOOR_S = 1.0;
// A request body just under the service's 4 MiB bound.
constexpr size_t BODY_4MIB = 4u * 1024u * 1024u - 4096u;

std::string array_of(int32_t n_items, const std::function<std::string(int32_t)> &fn_item) {
    std::string str = "[";
    for (int32_t n_i = 0; n_i < n_items; ++n_i) {
        if (n_i > 0)
            str += ",";
        str += fn_item(n_i);
    }
    return str + "]";
}

// One route: its request of n items (the top-level list, or the time points
// of one timeline).
struct large_row_stru_t {
    const char *p_name;
    const char *p_method;
    const char *p_path;
    std::function<std::string(int32_t n_items, int32_t n_round)> fn_body;  // n_round: keys of their own
    int32_t n_big = 20000;
    size_t n_big_bytes = 0;  // else: as many items as fit in these bytes
};

std::string command_item(int32_t n_i) {
    return R"({"deviceId":"dev-)" + std::to_string(n_i) + R"(","cmdId":1,"cmdType":1,"sync":0,"pad":"0123456789abcdef"})";
}

std::string net_item(int32_t n_i) {
    return R"({"dataType":0,"ip":"127.0.0.1","port":"9","netType":0,"dataString":"AA==","waitType":"0","seqId":"s)" +
           std::to_string(n_i) + R"("})";
}

// The smallest item net-send refuses in a list beyond its bound.
std::string net_item_short(int32_t n_i) { return R"({"netType":0,"seqId":")" + std::to_string(n_i) + R"("})"; }

std::string time_points(int32_t n_items) {
    std::string str = R"([{"timelineId":1,"cost":1,"timePoint":)";
    str += array_of(n_items, [](int32_t n_i) {
        return R"({"time":)" + std::to_string(n_i) + R"(,"timeSeq":)" + std::to_string(n_i) + R"(,"eventList":[]})";
    });
    return str + "}]";
}

std::string threshold_item(int32_t n_i, int32_t n_round) {
    return R"({"deviceId":"t)" + std::to_string(n_round) + "-" + std::to_string(n_i) +
           R"(","cmd_id":1,"cmd_type":2,"conditional_type":8,"conditional_data":5})";
}

std::string cache_object(int32_t n_i, int32_t n_round) {
    return R"({"id":"o)" + std::to_string(n_round) + "-" + std::to_string(n_i) + R"(","type":1,"state":0})";
}

class LargeArraysWire : public ServiceWire {
  protected:
    double timed_http(const large_row_stru_t &st_row, const std::string &str_body, std::string *p_answer,
                      int32_t n_timeout_s = 60) {
        steady::time_point t_start = steady::now();
        *p_answer = http(st_row.p_method, st_row.p_path, str_body, n_timeout_s);
        return std::chrono::duration<double>(steady::now() - t_start).count();
    }

    // Items of the big form: the row's count, or as many as fit the bytes.
    int32_t big_items(const large_row_stru_t &st_row, int32_t n_round) {
        if (st_row.n_big_bytes == 0)
            return st_row.n_big;
        size_t n_one = st_row.fn_body(2, n_round).size() - st_row.fn_body(1, n_round).size();
        int32_t n_items = static_cast<int32_t>(st_row.n_big_bytes / n_one);
        // Later items have longer numbers: fewer of them fit.
        while (n_items > 0 && st_row.fn_body(n_items, n_round).size() > st_row.n_big_bytes)
            n_items -= n_items / 100 + 1;
        return n_items;
    }

    // The median of three 1,025-item requests; then the big one with GETs
    // sent one after another while it runs. Both held to the ratio.
    void expect_linear(const large_row_stru_t &st_row, int32_t n_round_base) {
        SCOPED_TRACE(st_row.p_name);
        std::vector<double> arr_small;
        std::string str_small;
        for (int32_t n_round = 0; n_round < 3; ++n_round)
            arr_small.push_back(timed_http(st_row, st_row.fn_body(1025, n_round_base + n_round), &str_small));
        std::sort(arr_small.begin(), arr_small.end());
        int32_t n_big = big_items(st_row, n_round_base + 3);
        std::string str_big_body = st_row.fn_body(n_big, n_round_base + 3);
        if (st_row.n_big_bytes != 0) {
            ASSERT_LE(str_big_body.size(), st_row.n_big_bytes);
        }
        double f_limit = LINEAR_FACTOR * (n_big / 1025.0) * arr_small[1] + FLOOR_S;
        // A request past its limit has failed already: it is not waited for much longer.
        int32_t n_timeout_s = static_cast<int32_t>(std::min(120.0, f_limit + 5));

        std::atomic<bool> b_done{false};
        std::string str_big;
        double f_big = 0;
        std::thread th_big([&] {
            f_big = timed_http(st_row, str_big_body, &str_big, n_timeout_s);
            b_done = true;
        });
        double f_get = 0;
        std::string str_get;
        int32_t n_gets = 0;
        while (!b_done) {
            steady::time_point t_start = steady::now();
            str_get = http("GET", "centralctrl/topological_list", "", 60);
            f_get = std::max(f_get, std::chrono::duration<double>(steady::now() - t_start).count());
            ++n_gets;
        }
        th_big.join();
        std::printf("%s: 1,025 items %.3f s, %d items %.3f s (limit %.3f s), slowest of %d GETs beside it %.3f s\n",
                    st_row.p_name, arr_small[1], n_big, f_big, f_limit, n_gets, f_get);
        EXPECT_LE(f_big, f_limit) << n_big << " items";
        EXPECT_LE(f_get, f_limit) << "GET beside " << n_big << " items";
        EXPECT_NE(str_get.find("\"code\":0"), std::string::npos) << str_get;
        check_answers(st_row, str_small, str_big);
    }

    // The big form answers as its small form does (a refusal alike, a
    // success alike).
    static void check_answers(const large_row_stru_t &st_row, const std::string &str_small,
                              const std::string &str_big) {
        if (std::string(st_row.p_path) == "centralctrl/timeline_edit") {
            EXPECT_NE(str_big.find(R"("code":0,"message":"ok"})"), std::string::npos) << str_big.substr(0, 200);
            EXPECT_NE(str_small.find(R"("code":0,"message":"ok"})"), std::string::npos) << str_small.substr(0, 200);
            return;
        }
        EXPECT_EQ(str_big, str_small);
    }
};

}  // namespace

TEST_F(LargeArraysWire, BigListsCostLinearlyAndLeaveGetsAnswered) {
    start();
    const std::string TOO_MANY = R"({"data":[],"code":-3,"message":"too many items"})";
    ASSERT_EQ(http("POST", "centralctrl/timeline_create", R"([{"cost":1}])").find("\"code\":0") != std::string::npos,
              true);
    const large_row_stru_t arr_rows[] = {
        {"ctl_topological", "POST", "centralctrl/ctl_topological",
         [](int32_t n, int32_t) { return array_of(n, command_item); }},
        {"ctl_topological 4 MiB", "POST", "centralctrl/ctl_topological",
         [](int32_t n, int32_t) { return array_of(n, command_item); }, 0, BODY_4MIB},
        {"net-send", "PUT", "centralctrl/net-send", [](int32_t n, int32_t) { return array_of(n, net_item); }},
        {"net-send 4 MiB", "PUT", "centralctrl/net-send",
         [](int32_t n, int32_t) { return array_of(n, net_item_short); }, 0, BODY_4MIB},
        {"timeline_edit", "PUT", "centralctrl/timeline_edit", [](int32_t n, int32_t) { return time_points(n); }},
        {"sync_order_threshold_data", "POST", "centralctrl/sync_order_threshold_data",
         [](int32_t n, int32_t n_round) {
             return array_of(n, [n_round](int32_t n_i) { return threshold_item(n_i, n_round); });
         }},
        {"sync_order_threshold_data 4 MiB", "POST", "centralctrl/sync_order_threshold_data",
         [](int32_t n, int32_t n_round) {
             return array_of(n, [n_round](int32_t n_i) { return threshold_item(n_i, n_round); });
         }, 0, BODY_4MIB},
        {"vi_cache_info", "POST", "centralctrl/vi_cache_info",
         [](int32_t n, int32_t n_round) {
             return array_of(n, [n_round](int32_t n_i) { return cache_object(n_i, n_round); });
         }},
    };
    int32_t n_round_base = 0;
    for (const large_row_stru_t &st_row : arr_rows) {
        expect_linear(st_row, n_round_base);
        n_round_base += 10;
    }
    // A list over the bound whose first item asks to wait gets the same refusal.
    EXPECT_EQ(http("POST", "centralctrl/ctl_topological",
                   R"([{"deviceId":"dev-s","cmdId":1,"cmdType":1,"sync":1},)" + array_of(1025, command_item).substr(1)),
              TOO_MANY);
}
