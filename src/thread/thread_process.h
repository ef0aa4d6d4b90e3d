// Threadpool_process: the pool (5 workers at start-up) that handles frames
// received from the cloud link.
#pragma once

#include "thread_pool_core.h"

using PoolMode_process = PoolMode;

class Threadpool_process;
using Thread_process = worker_handle<Threadpool_process>;

class Threadpool_process final : public pool_core<Threadpool_process> {
    friend class pool_core<Threadpool_process>;
    Threadpool_process() : pool_core("frame_pool") {}
};
