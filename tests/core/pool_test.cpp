// Worker pools: fixed size, queueing when busy, exceptions, refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "thread_pool.h"
#include "thread_process.h"

namespace {

// A pool of the same kind as the service's, constructed per test.
class test_pool final : public pool_core<test_pool> {
public:
    test_pool() = default;
};

using namespace std::chrono_literals;

// Polls once a millisecond until the condition holds or the limit has passed. The condition is
// checked ahead of the clock, so it runs at least once even with a zero limit. A timeout comes
// back as false, which lets the caller fail an assertion instead of hanging.
bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds limit = 5000ms) {
    auto t_end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > t_end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(pool, the_31st_long_task_waits_for_a_free_worker) {
    test_pool pool;
    pool.start(30);
    std::atomic<int> n_started{0};
    std::promise<void> release_one;
    std::shared_future<void> released = release_one.get_future().share();
    std::promise<void> release_all;
    std::shared_future<void> all = release_all.get_future().share();

    // This task waits on a promise of its own while the other 29 share a second one, so the test
    // can free exactly one worker and keep the rest blocked.
    pool.submit([&, released] {
        n_started++;
        released.wait();
    });
    for (int n = 0; n < 29; ++n) {
        pool.submit([&, all] {
            n_started++;
            all.wait();
        });
    }
    std::atomic<bool> b_31st_ran{false};
    pool.submit([&] { b_31st_ran = true; });

    // All 30 tasks must be running before the negative check below. Otherwise the 31st could be
    // missing just because the workers had not got that far.
    ASSERT_TRUE(wait_until([&] { return n_started == 30; }));
    // Gives a wrongly available worker time to pick up the 31st task; without the pause the check
    // could pass too early.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(b_31st_ran) << "all 30 workers are busy";
    EXPECT_EQ(pool.worker_count(), 30u) << "the pool never grows";
    release_one.set_value();
    EXPECT_TRUE(wait_until([&] { return b_31st_ran.load(); }));
    // Lets the 29 tasks still blocked return, so their workers can finish.
    release_all.set_value();
}

TEST(pool, a_throwing_task_keeps_its_worker) {
    test_pool pool;
    pool.start(1);
    std::future<int> thrown = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    // With a single worker, this future can be fulfilled only if that worker survived the
    // exception of the task before it.
    std::future<int> next = pool.submit([] { return 7; });
    EXPECT_THROW(thrown.get(), std::runtime_error);
    EXPECT_EQ(next.get(), 7) << "the same single worker ran the next task";
    EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(pool, arguments_are_copied_at_submission) {
    test_pool pool;
    pool.start(2);
    std::string str_text = "before";
    std::future<size_t> len = pool.submit([](std::string s) { return s.size(); }, str_text);
    str_text = "changed after submission";
    // "before" has 6 characters, while the text assigned after submission has 24, so the size
    // shows which version the task received.
    EXPECT_EQ(len.get(), 6u);
    uint32_t n_value = 41;
    EXPECT_EQ(pool.submit([](uint32_t n) -> int { return static_cast<int>(n) + 1; }, n_value).get(), 42);
}

TEST(pool, a_refused_submission_yields_the_default_at_once) {
    test_pool pool;
    pool.setTaskQueMaxThrshHold(1);
    pool.start(1);
    std::promise<void> gate;
    std::shared_future<void> g = gate.get_future().share();
    pool.submit([g] { g.wait(); });  // occupies the worker
    // The worker must have taken the gated task off the queue first. If that task were still
    // queued, it would use up the limit of one and the empty task below would be the one refused.
    ASSERT_TRUE(wait_until([&] { return pool.idle_count() == 0; }));
    pool.submit([] {});  // fills the queue to its limit of one

    std::atomic<bool> b_ran{false};
    testing::internal::CaptureStderr();
    auto t_start = std::chrono::steady_clock::now();
    std::future<int> refused_int = pool.submit([&]() -> int {
        b_ran = true;
        return 5;
    });
    // The pointer is not dereferenced. It is non-null so that a null result can only be the
    // default value, not the argument handed back.
    std::future<void *> refused_ptr = pool.submit([](void *p) { return p; }, reinterpret_cast<void *>(0x1));
    auto t_spent = std::chrono::steady_clock::now() - t_start;
    std::string str_err = testing::internal::GetCapturedStderr();

    // Two refusals of about one second each add up to about 2000 ms; the bound leaves 100 ms of
    // slack for timing.
    EXPECT_GE(t_spent, 1900ms) << "each refusal waits one second for room";
    // A zero wait only asks for the state, so it proves the future was already fulfilled when
    // submit returned.
    ASSERT_EQ(refused_int.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(refused_int.get(), 0);
    EXPECT_EQ(refused_ptr.get(), nullptr);
    EXPECT_NE(str_err.find("task queue is full, submit task failed."), std::string::npos);
    // Opening the gate lets the worker empty its queue. A refused task that had been queued after
    // all would then run within the pause and set b_ran.
    gate.set_value();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(b_ran) << "a refused function never runs";
}

TEST(pool, shutdown_runs_queued_tasks_and_lets_idle_workers_leave) {
    // The counter lives outside the inner scope, so it outlives the pool whose tasks increment it
    // by reference.
    std::atomic<int> n_done{0};
    {
        test_pool pool;
        pool.start(2);
        // Twenty tasks on two workers leave a backlog when shutdown is called, so a final count of
        // 20 shows that queued work was run and not dropped.
        for (int n = 0; n < 20; ++n) pool.submit([&] { n_done++; });
        pool.shutdown(5000ms);
        EXPECT_EQ(pool.worker_count(), 0u);
    }
    EXPECT_EQ(n_done, 20);
}

TEST(pool, shutdown_does_not_wait_for_endless_tasks) {
    auto p_pool = std::make_unique<test_pool>();
    p_pool->start(3);
    // The flag is shared and captured by value, because the busy worker goes on reading it after
    // the pool object is gone and possibly after this test has returned.
    auto p_stop = std::make_shared<std::atomic<bool>>(false);
    p_pool->submit([p_stop] {
        while (!*p_stop) std::this_thread::sleep_for(1ms);
    });
    auto t_start = std::chrono::steady_clock::now();
    p_pool.reset();  // destruction returns although one worker is busy
    EXPECT_LT(std::chrono::steady_clock::now() - t_start, 3s);
    *p_stop = true;  // the left-behind worker finishes on the pool state it still holds
}
