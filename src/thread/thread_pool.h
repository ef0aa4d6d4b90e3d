// Threadpool: the service's main pool (30 workers at start-up) for its
// long-running loops and short jobs.
#pragma once

#include "thread_pool_core.h"

class Threadpool;
using Thread = worker_handle<Threadpool>;

class Threadpool final : public pool_core<Threadpool> {
    friend class pool_core<Threadpool>;
    Threadpool() : pool_core("pool") {}
};
