// Races of the pairing's shared records, run again under ThreadSanitizer by
// tsan.sh: the peer addresses reconfigured while the link and the routes read
// them, and device.json saved while the upgrade report replaces its snapshot.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup_link.h"
#include "board_paths.h"
#include "device.h"
#include "device_backup_sync.h"
#include "frame_dispatch.h"
#include "httpevent.h"
#include "service_harness.h"
#include "test_board.h"
#include "thread_pool.h"

namespace {

std::string enable_body(const std::string &str_master, const std::string &str_backup) {
    return "[{\"isEnable\":1,\"mode\":0,\"masterIp\":\"" + str_master + "\",\"backupIp\":\"" + str_backup + "\"}]";
}

TEST(PairingRace, PeerAddressesReconfiguredWhileTheyAreRead) {
    use_fresh_board_root();
    Threadpool::get_instance().start(4);
    backup_transfer_init();  // no eth0 here: the channels have no socket
    std::atomic<bool> b_done{false};
    std::vector<std::thread> arr_readers;
    std::atomic<int32_t> n_reads{0};
    for (int n_r = 0; n_r < 2; ++n_r) {
        arr_readers.emplace_back([&] {
            while (!b_done.load()) {
                std::string str_answer;
                get_event("/olvan/v1/centralctrl/device_mode_get", "", &str_answer);
                std::string str_peer = frame_peer_address();
                EXPECT_TRUE(str_peer.empty() || str_peer.compare(0, 7, "10.9.0.") == 0) << str_peer;
                n_reads.fetch_add(1);
            }
        });
    }
    for (int n_i = 0; n_i < 20; ++n_i) {
        std::string str_answer;
        post_event("/olvan/v1/centralctrl/device_mode_set",
                   enable_body("10.9.0." + std::to_string(n_i + 1), "10.9.0." + std::to_string(n_i + 100)),
                   &str_answer);
        EXPECT_EQ(str_answer, "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    }
    b_done.store(true);
    for (std::thread &st_reader : arr_readers)
        st_reader.join();
    EXPECT_GT(n_reads.load(), 0);
    std::string str_answer;
    post_event("/olvan/v1/centralctrl/device_mode_set", "[{\"isEnable\":0}]", &str_answer);
    EXPECT_TRUE(wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(10)));
}

TEST(PairingRace, DeviceFileSavedWhileTheUpgradeSnapshotIsReplaced) {
    use_fresh_board_root();
    Device &dev = Device::get_instance();
    dev.reboot_upgd_rate.state = 1;
    std::atomic<bool> b_done{false};
    std::thread st_report([&] {
        while (!b_done.load())
            dev.sync_rate_to_json();
    });
    for (int n_i = 0; n_i < 200; ++n_i)
        dev.sync_device_info_to_file();
    b_done.store(true);
    st_report.join();
    EXPECT_NE(read_file(board_path("/userdata/iot/conf/device/device.json")).find("\"reboot_rate\""),
              std::string::npos);
}

// Writes the peer lacks, noted from the API thread and the cloud workers,
// while the peer packs this node's configuration and heartbeats bring the
// peer's count: the count moves by whole steps and ends above the peer's.
TEST(PairingRace, WritesNotedWhileThePeerPacksAndCountsArrive) {
    use_fresh_board_root();
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    __atomic_store_n(&st_mode.n_device_mode, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st_mode.n_current_real_mode, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st_mode.n_mode_flag, 1, __ATOMIC_SEQ_CST);
    std::atomic<bool> b_done{false};
    std::vector<std::thread> arr_writers;
    for (int n_w = 0; n_w < 3; ++n_w) {
        arr_writers.emplace_back([&] {
            while (!b_done.load())
                Device::pairing_write_done(false);
        });
    }
    std::thread st_peer([&] {
        for (int n_i = 0; n_i < 200; ++n_i) {
            std::string str_answer;
            post_event("/olvan/v1/centralctrl/device_heartbeat", "{\"modeCount\":" + std::to_string(n_i % 4) + "}",
                       &str_answer);
        }
    });
    for (int n_i = 0; n_i < 200; ++n_i)
        pairing_peer_packed();
    st_peer.join();
    b_done.store(true);
    for (std::thread &st_writer : arr_writers)
        st_writer.join();
    uint64_t n_other = __atomic_load_n(&st_mode.n_other_count, __ATOMIC_SEQ_CST);
    Device::pairing_write_done(false);
    EXPECT_GT(__atomic_load_n(&st_mode.n_self_count, __ATOMIC_SEQ_CST), n_other);
    __atomic_store_n(&st_mode.n_mode_flag, 0, __ATOMIC_SEQ_CST);
}

}  // namespace
