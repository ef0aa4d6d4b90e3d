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
#include "heap_settings.h"
#include "http.h"
#include "public.h"
#include "interface.h"
#include "sdk_log.h"
#include "snmp.h"
#include "service_thread.h"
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

// Exit status of a failed start-up. A supervisor sees only the low 8 bits,
// and a code such as -32768 has none set: that would read as success.
int startup_exit_status(int32_t n_ret) {
    int n_status = static_cast<int>(static_cast<uint32_t>(n_ret) & 0xFFu);
    return n_status != 0 ? n_status : 1;
}

// Ends start-up after a gating step failed; the record keeps the real code.
// From the SDK link on, threads run (its receive and monitor loops, then
// pool workers holding endless tasks) that use the singletons: the process
// ends without waiting for them and without destroying what they use.
[[noreturn]] void fail_startup(int32_t n_ret) {
    LOG_ERROR("LOG_INIT", "error code %d", n_ret);
    std::fflush(nullptr);
    std::_Exit(startup_exit_status(n_ret));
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
    heap_settings_apply();

    n_ret = sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str());
    if (n_ret < 0) {
        std::fprintf(stderr, "error code %d\n", n_ret);  // no logger to write to
        return startup_exit_status(n_ret);
    }

    // Writes cut short by a kill or a power loss leave temporary files beside
    // the state files; nothing writes yet, so they can all go.
    control.remove_stale_temp_files();

    // The sub-card lock and the HTTP locks are std::mutex members, ready once Device exists.
    sdk_set_report_table(g_report_func_table);
    n_ret = sdk_transfer_init();
    if (n_ret != 0) fail_startup(n_ret);

    n_ret = control.init();
    if (n_ret < 0) fail_startup(n_ret);

    pool.start(30);
    pool_process.start(5);

    n_ret = web_server_init();
    if (n_ret < 0) fail_startup(n_ret);

    service_thread_start("l2_tool", Mac_Connect_task, nullptr);

    n_ret = device.device_init();
    if (n_ret < 0) fail_startup(n_ret);

    cloud.could_get_device_info();

    n_ret = interface.interface_init();
    if (n_ret < 0) fail_startup(n_ret);

    // A stored pairing that cannot be used leaves the node standalone (-5);
    // a live-data thread that cannot be created ends start-up.
    n_ret = Device::deive_mode_init();
    if (n_ret > 0) fail_startup(n_ret);

    n_ret = trigger.init();
    if (n_ret < 0) fail_startup(n_ret);
    // The automation's stores are loaded: writes are taken from now on.
    device.startup_hold_end();
    LOG_INFO("DEVICE", "start-up hold ends");

    if (__atomic_exchange_n(&device.n_upgrade_done_flag, 0, __ATOMIC_SEQ_CST) == 1) {
        device.upgd_rate.result = 2;
        device.upgd_rate.rate = 100;
        device.report_upgd_rate();
        LOG_DEBUG("TRANSFER", "upgrade done ...");
    }

    service_thread_start("node_monitor", Device::device_monitor);
    service_thread_start("ntp", Device::auto_ntp_time);

    Quor_protocol_Init();

    service_thread_start("ui_cache", Device::sync_vi_cache_process);
    service_thread_start("order_queue", Device::device_order_thread);

    cloud.deivce_cloud_init();

    service_thread_start("snmp", snmp_init);

    if (proc_spawn_detached({board_path(BP_MONITOR_SUBCARD_SH)}) != 0) {
        LOG_ERROR("TRANSFER", "Failed to execute script");
    }

    LOG_INFO("DEVICE", "start-up done");
    heap_trim_after_start();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        write_signal_records();
    }
}
