// Threads of their own for the service's loops: a loop that runs for the
// life of the service (or of a pairing, or of a monitored model) never takes
// a worker of Threadpool or Threadpool_process, whose workers serve short
// jobs only. Every thread the service starts is started here and named, so
// that /proc/PID/task/*/comm tells what each one is for.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// Starts fn(args...) on a thread named p_name (at most 15 characters are
// kept) that the caller joins. A thread that is not joinable, and a line on
// standard error, when it cannot be created.
template <typename Func, typename... Args>
std::thread service_thread_start_joinable(const char *p_name, Func &&func, Args &&...args) {
    std::function<void()> fn_body = std::bind(std::forward<Func>(func), std::forward<Args>(args)...);
    std::string str_name = p_name != nullptr ? std::string(p_name).substr(0, 15) : std::string();
    try {
        return std::thread([fn_body, str_name]() {
            if (!str_name.empty())
                pthread_setname_np(pthread_self(), str_name.c_str());
            fn_body();
        });
    } catch (const std::system_error &) {
        std::fprintf(stderr, "thread %s could not be started\n", str_name.c_str());
        return std::thread();
    }
}

// Starts fn(args...) on a detached thread named p_name (at most 15
// characters are kept). false, and a line on standard error, when the
// thread cannot be created.
template <typename Func, typename... Args>
bool service_thread_start(const char *p_name, Func &&func, Args &&...args) {
    std::thread t = service_thread_start_joinable(p_name, std::forward<Func>(func), std::forward<Args>(args)...);
    if (!t.joinable())
        return false;
    t.detach();
    return true;
}
