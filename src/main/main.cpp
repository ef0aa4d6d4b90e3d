// centrald start-up: brings the service up in one fixed order, then sleeps.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BUS_BoxManage.h"
#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "cloud.h"
#include "control_manager.h"
#include "device.h"
#include "http.h"
#include "public.h"
#include "interface.h"
#include "sdk_log.h"
#include "snmp.h"
#include "thread_pool.h"
#include "thread_process.h"
#include "trigger.h"
#include "unix.h"

namespace {

// Signals are only counted in the handler; the main loop writes the record.
std::atomic<int32_t> g_n_sigpipe_count{0};
std::atomic<int32_t> g_n_other_signal{0};

void write_signal_records() {
    for (int32_t n = g_n_sigpipe_count.exchange(0); n > 0; --n) {
        LOG_INFO("DEVICE", "Process will not exit SIGPIPE");
    }
    int32_t n_other = g_n_other_signal.exchange(0);
    if (n_other != 0) LOG_INFO("DEVICE", "%d signal unregister", n_other);
}

// Ends start-up after a gating step failed. Once the pools run, some workers
// hold endless tasks, so the process ends without waiting for them.
int fail_startup(int32_t n_ret, bool b_pools_running) {
    LOG_ERROR("LOG_INIT", "error code %d", n_ret);
    if (b_pools_running) {
        std::fflush(nullptr);
        std::_Exit(static_cast<int>(n_ret));
    }
    return static_cast<int>(n_ret);
}

}  // namespace

void SignalHandler(int nSigno) {
    signal(nSigno, SignalHandler);
    if (nSigno == SIGPIPE) {
        g_n_sigpipe_count.fetch_add(1);
    } else {
        g_n_other_signal.store(nSigno);
    }
}

void InitSignalHandler() { signal(SIGPIPE, SignalHandler); }

int main() {
    Control_Module &control = Control_Module::get_instance();
    Device &device = Device::get_instance();
    Interface &interface = Interface::get_instance();
    Trigger &trigger = Trigger::get_instance();
    Cloud &cloud = Cloud::get_instance();
    Threadpool &pool = Threadpool::get_instance();
    Threadpool_process &pool_process = Threadpool_process::get_instance();
    int32_t n_ret = 0;

    InitSignalHandler();

    n_ret = sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str());
    if (n_ret < 0) {
        std::fprintf(stderr, "error code %d\n", n_ret);  // no logger to write to
        return n_ret;
    }

    // The sub-card lock and the HTTP locks are std::mutex members, ready once Device exists.
    sdk_set_report_table(g_report_func_table);
    n_ret = sdk_transfer_init();
    if (n_ret != 0) return fail_startup(n_ret, false);

    n_ret = control.init();
    if (n_ret < 0) return fail_startup(n_ret, false);

    pool.start(30);
    pool_process.start(5);

    n_ret = web_server_init();
    if (n_ret < 0) return fail_startup(n_ret, true);

    pool.submit(Mac_Connect_task, nullptr);

    n_ret = device.device_init();
    if (n_ret < 0) return fail_startup(n_ret, true);

    cloud.could_get_device_info();

    n_ret = interface.interface_init();
    if (n_ret < 0) return fail_startup(n_ret, true);

    Device::deive_mode_init();

    n_ret = trigger.init();
    if (n_ret < 0) return fail_startup(n_ret, true);

    if (__atomic_exchange_n(&device.n_upgrade_done_flag, 0, __ATOMIC_SEQ_CST) == 1) {
        device.upgd_rate.result = 2;
        device.upgd_rate.rate = 100;
        device.report_upgd_rate();
        LOG_DEBUG("TRANSFER", "upgrade done ...");
    }

    pool.submit(Device::device_monitor);
    pool.submit(Device::auto_ntp_time);

    Quor_protocol_Init();

    pool.submit(Device::sync_vi_cache_process);
    pool.submit(Device::device_order_thread);

    cloud.deivce_cloud_init();

    pool.submit(snmp_init);

    if (proc_spawn_detached({board_path(BP_MONITOR_SUBCARD_SH)}) != 0) {
        LOG_ERROR("TRANSFER", "Failed to execute script");
    }

    LOG_INFO("DEVICE", "start-up done");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        write_signal_records();
    }
}
