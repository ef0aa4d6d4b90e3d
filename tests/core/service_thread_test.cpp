// Named threads: the name the kernel shows for a service thread and for the
// workers of each pool, in the joinable and the detached form.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "service_thread.h"
#include "thread_pool.h"
#include "thread_process.h"

namespace {

// The calling thread's name as /proc shows it.
std::string own_comm() {
    std::ifstream in("/proc/thread-self/comm");
    std::string str_name;
    std::getline(in, str_name);
    return str_name;
}

}  // namespace

TEST(service_thread, joinable_and_detached_threads_carry_their_names) {
    const struct {
        const char *p_name;
        const char *p_shown;
    } arr_cases[] = {
        {"snmp_agent", "snmp_agent"},
        {"a_name_longer_than_fifteen", "a_name_longer_t"},  // the kernel keeps 15 characters
    };
    for (const auto &st_case : arr_cases) {
        std::string str_seen;
        int n_arg = 0;
        std::thread t = service_thread_start_joinable(
            st_case.p_name,
            [&](int n) {
                str_seen = own_comm();
                n_arg = n;
            },
            7);
        ASSERT_TRUE(t.joinable()) << st_case.p_name;
        t.join();
        EXPECT_EQ(str_seen, st_case.p_shown);
        EXPECT_EQ(n_arg, 7) << "the arguments reach the body";

        std::promise<std::string> seen;
        std::future<std::string> f_seen = seen.get_future();
        ASSERT_TRUE(service_thread_start(st_case.p_name, [&seen] { seen.set_value(own_comm()); }));
        EXPECT_EQ(f_seen.get(), st_case.p_shown);
    }
}

TEST(service_thread, pool_workers_are_named_after_their_pool) {
    Threadpool_process &frames = Threadpool_process::get_instance();
    frames.start(1);
    std::string str_frames = frames.submit(own_comm).get();
    EXPECT_EQ(str_frames.rfind("frame_pool_", 0), 0u) << str_frames;

    Threadpool &main_pool = Threadpool::get_instance();
    main_pool.start(1);
    std::string str_main = main_pool.submit(own_comm).get();
    EXPECT_EQ(str_main.rfind("pool_", 0), 0u) << str_main;
}
