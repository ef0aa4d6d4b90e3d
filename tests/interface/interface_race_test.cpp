// IO reports racing io-ctrl, relay pulses, the listings and a card going
// offline and coming back, in this process against the simulated device-SDK
// service. Run in the ThreadSanitizer build too (tsan.sh): a data race or a
// lock-order inversion fails it there.
#include <atomic>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "dcs_interface.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

constexpr uint32_t IO_CARD_SLOT = 2;
constexpr uint32_t IO_CARD_MODEL = 29302;
constexpr uint32_t MATRIX_SLOT = 4;

std::string connector_report(uint32_t n_slot, uint32_t n_connector) {
    ApiInterfaceGetConnectorInfoPb st_info;
    st_info.mutable_interface()->set_slot(n_slot);
    st_info.mutable_interface()->set_connector(n_connector);
    st_info.mutable_timing()->set_h_display(1920);
    st_info.mutable_timing()->set_v_display(1080);
    return st_info.SerializeAsString();
}

// What the sub-card handling does: the card's change under st_subcard_info_lock.
void card_step(bool b_online) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    Interface &intf = Interface::get_instance();
    if (b_online)
        intf.interface_online(IO_CARD_SLOT, IO_CARD_MODEL);
    else
        intf.interface_offline(IO_CARD_SLOT, IO_CARD_MODEL);
}

}  // namespace

TEST_F(InterfaceTest, IoReportsRaceControlsPulsesListingsAndACardGoingOffline) {
    start_interfaces();
    {
        Device &dev = Device::get_instance();
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        ASSERT_EQ(Interface::get_instance().interface_online(MATRIX_SLOT, INTERFACE_MATRIX_MODELID), 0);
    }
    std::atomic<bool> b_stop{false};
    std::thread routes([&] {
        for (int32_t n_i = 0; !b_stop.load(); ++n_i) {
            std::string str_id = std::to_string(IO_CARD_SLOT << 8 | (n_i & 3));
            node_route(Interface::put_io_ctrl, "[{\"ioId\":" + str_id + ",\"state\":" + std::to_string(n_i & 1) + "}]");
            node_route(Interface::put_relay_ctrl, "[{\"relayId\":" + str_id + ",\"mode\":1,\"state\":20}]");
            node_route(Interface::get_io_list, "");
            node_route(Interface::get_video_actual_intf_list, "");
            node_route(Interface::get_audio_intf_state, "");
        }
    });
    std::thread cards([&] {
        for (int32_t n_i = 0; !b_stop.load(); ++n_i) {
            card_step(n_i % 2 == 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    for (int32_t n_round = 0; n_round < 12; ++n_round) {
        report(REPORT_IO_STATE, io_state_bytes(IO_CARD_SLOT, n_round & 3, n_round & 1));
        control("report " + std::to_string(REPORT_IO_STATE) +
                " count=20 data=" + node_hex(io_state_bytes(IO_CARD_SLOT, 1, (n_round + 1) & 1)));
        report(REPORT_IO_STATE, io_state_bytes(MATRIX_SLOT, 8, n_round & 1));
        report(REPORT_INTERFACE_CONNECTOR, connector_report(MATRIX_SLOT, n_round % 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    b_stop.store(true);
    routes.join();
    cards.join();
    card_step(false);
    card_step(true);
    // The last reports are handled and the lists still answer.
    report(REPORT_IO_STATE, io_state_bytes(MATRIX_SLOT, 8, 1));
    EXPECT_TRUE(wait_until([&] {
        return route(Interface::get_audio_intf_state, R"({"audioId":1024})").find(R"("state":1)") != std::string::npos;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(text_count(route(Interface::get_io_sate, ""), R"("ioId":)"), 6);
    // Let the last pulses end, and order the report thread's last work
    // before the process's exit (which destroys the port model).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> guard(Interface::get_instance().interface_operation_lock);
}
