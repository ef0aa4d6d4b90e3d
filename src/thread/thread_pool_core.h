// The fixed-size worker pool shared by Threadpool and Threadpool_process.
//
// A pool runs at most the workers given to start() for its whole life. They
// are started as the work needs them (a task queued while no worker is idle
// starts one, up to that size) and then kept, so that a pool that has seen
// little work holds few threads at rest. submit() queues a packaged call and returns its future; when the queue is
// at its limit for a whole second the call is dropped and the future yields
// the result type's default value at once. An exception thrown by a task
// stays in its future and the worker goes on.
//
// Workers are named "<pool name>_<id>" (the name given at construction).
//
// The pool's state lives in a shared block that every worker also holds, so
// destroying the pool at process exit never waits for workers that run
// endless tasks: idle workers leave, busy ones keep the block alive.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <algorithm>
#include <type_traits>
#include <utility>

#include "service_thread.h"

enum class PoolMode { MODE_FIXED = 0, MODE_CACHED = 1 };

// Worker handle: the worker function and an id from a counter per pool kind.
template <class Kind>
class worker_handle {
public:
    using ThreadFunc = std::function<void(int)>;

    explicit worker_handle(ThreadFunc func) : m_func(std::move(func)), m_threadId(m_generateId++) {}
    // Starts the worker on a detached thread named "<p_pool_name>_<id>";
    // false when it cannot be started.
    bool start(const char *p_pool_name) {
        std::string str_name = std::string(p_pool_name) + "_" + std::to_string(m_threadId);
        return service_thread_start(str_name.c_str(), m_func, m_threadId);
    }
    int getId() const { return m_threadId; }

private:
    ThreadFunc m_func;
    int m_threadId;
    static inline int m_generateId = 0;
};

template <class Kind>
class pool_core {
public:
    using Task = std::function<void()>;

    static Kind &get_instance() {
        static Kind s_pool;
        return s_pool;
    }

    pool_core(const pool_core &) = delete;
    pool_core &operator=(const pool_core &) = delete;

    void start(int initThreadSize) {
        std::shared_ptr<state_stru_t> p_st = m_state;
        std::lock_guard<std::mutex> guard(p_st->m_taskQueMtx);
        p_st->m_isPoolRunning = true;
        p_st->m_initThreadSize = initThreadSize;
        p_st->m_curThreadSize = initThreadSize;
        while (static_cast<int>(p_st->m_threads.size()) < initThreadSize &&
               p_st->m_threads.size() < p_st->m_taskque.size())
            worker_add(p_st);
    }

    template <typename Func, typename... Args>
    auto submit(Func &&func, Args &&...args) -> std::future<std::invoke_result_t<std::decay_t<Func>, std::decay_t<Args>...>> {
        using R = std::invoke_result_t<std::decay_t<Func>, std::decay_t<Args>...>;
        auto p_task = std::make_shared<std::packaged_task<R()>>(
            std::bind(std::forward<Func>(func), std::forward<Args>(args)...));
        std::future<R> result = p_task->get_future();

        state_stru_t &st = *m_state;
        std::unique_lock<std::mutex> lock(st.m_taskQueMtx);
        if (!st.m_notFull.wait_for(lock, std::chrono::seconds(1), [&st] {
                return st.m_taskque.size() < static_cast<size_t>(st.m_taskqueMaxThresHold);
            })) {
            std::cerr << "task queue is full, submit task failed." << std::endl;
            std::packaged_task<R()> dflt([]() -> R { return R(); });
            std::future<R> dflt_result = dflt.get_future();
            dflt();
            return dflt_result;
        }
        st.m_taskque.emplace([p_task]() { (*p_task)(); });
        st.m_taskSize++;
        if (st.m_isPoolRunning && st.m_taskque.size() > static_cast<size_t>(std::max(0, st.m_idleThreadSize.load())) &&
            static_cast<int>(st.m_threads.size()) < st.m_initThreadSize)
            worker_add(m_state);
        st.m_notEmpty.notify_all();
        return result;
    }

    bool checkRunningState() const { return m_state->m_isPoolRunning; }

    void setMode(PoolMode e_mode) {
        if (!checkRunningState()) m_state->m_poolMode = e_mode;
    }
    void setTaskQueMaxThrshHold(int n_threshold) {
        if (!checkRunningState()) m_state->m_taskqueMaxThresHold = n_threshold;
    }
    void setThreadSizeThreshHold(int n_threshold) {
        if (!checkRunningState() && m_state->m_poolMode == PoolMode::MODE_CACHED) {
            m_state->m_threadSizeThreshHold = n_threshold;
        }
    }

    // Workers the pool runs at most (the size given to start; 0 before).
    size_t worker_count() const {
        std::lock_guard<std::mutex> guard(m_state->m_taskQueMtx);
        return static_cast<size_t>(m_state->m_isPoolRunning ? m_state->m_initThreadSize : 0);
    }
    // Workers started so far.
    size_t started_count() const {
        std::lock_guard<std::mutex> guard(m_state->m_taskQueMtx);
        return m_state->m_threads.size();
    }
    int idle_count() const { return m_state->m_idleThreadSize; }

    // Lets idle workers leave and gives busy ones up to `wait` to finish;
    // a worker still running a task after that is left behind.
    void shutdown(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
        state_stru_t &st = *m_state;
        st.m_isPoolRunning = false;
        std::unique_lock<std::mutex> lock(st.m_taskQueMtx);
        st.m_notEmpty.notify_all();
        st.m_exitCond.wait_for(lock, wait, [&st] { return st.m_threads.empty(); });
    }

protected:
    explicit pool_core(const char *p_worker_name = "pool") : m_state(std::make_shared<state_stru_t>()) {
        m_state->p_worker_name = p_worker_name;
    }
    ~pool_core() { shutdown(); }

private:
    struct state_stru_t {
        std::map<int, std::unique_ptr<worker_handle<Kind>>> m_threads;
        std::queue<Task> m_taskque;
        int m_taskqueMaxThresHold = INT_MAX;
        int m_threadSizeThreshHold = 1024;
        PoolMode m_poolMode = PoolMode::MODE_FIXED;
        int m_initThreadSize = 0;
        std::atomic<int> m_curThreadSize{0};
        std::atomic<int> m_idleThreadSize{0};
        std::atomic<int> m_taskSize{0};
        mutable std::mutex m_taskQueMtx;
        std::condition_variable m_notFull;
        std::condition_variable m_notEmpty;
        std::condition_variable m_exitCond;
        std::atomic<bool> m_isPoolRunning{false};
        const char *p_worker_name = "pool";
    };

    // Starts one more worker (task queue lock held); it counts as idle until
    // it takes a task.
    static void worker_add(const std::shared_ptr<state_stru_t> &p_st) {
        auto p_worker = std::make_unique<worker_handle<Kind>>([p_st](int n_id) { thread_func(p_st, n_id); });
        int n_id = p_worker->getId();
        if (!p_worker->start(p_st->p_worker_name))
            return;
        p_st->m_threads.emplace(n_id, std::move(p_worker));
        p_st->m_idleThreadSize++;
    }

    static void thread_func(std::shared_ptr<state_stru_t> p_st, int n_thread_id) {
        state_stru_t &st = *p_st;
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(st.m_taskQueMtx);
                while (st.m_taskque.empty()) {
                    if (!st.m_isPoolRunning) {
                        st.m_threads.erase(n_thread_id);
                        st.m_curThreadSize--;
                        st.m_idleThreadSize--;
                        st.m_exitCond.notify_all();
                        return;
                    }
                    st.m_notEmpty.wait(lock);
                }
                st.m_idleThreadSize--;
                task = std::move(st.m_taskque.front());
                st.m_taskque.pop();
                st.m_taskSize--;
                if (!st.m_taskque.empty()) st.m_notEmpty.notify_all();
                st.m_notFull.notify_all();
            }
            task();  // a packaged_task keeps any exception in its future
            st.m_idleThreadSize++;
        }
    }

    std::shared_ptr<state_stru_t> m_state;
};
