// Infrared repeats, single sends, learning, code-record changes and IR data
// reports racing each other and a card with infrared ports going offline
// and coming back, in this process against the simulated device-SDK
// service. Run in the ThreadSanitizer build too (tsan.sh).
#include <atomic>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_test_util.h"
#include "mio_json.h"
#include "test_board.h"

namespace {

constexpr uint32_t CARD_SLOT = 2;
constexpr uint32_t CARD_MODEL = 29302;
// A port id is slot * 256 + connector: 2 << 8 is 512, the irId written out in the JSON bodies
// below, and 513 is connector 1 of the same card. 25600 is slot 100, connector 0.
constexpr uint32_t CARD_IR = CARD_SLOT << 8;  // connector 0 of the card
constexpr uint32_t NODE_IR = 25600;

std::string ir_report(uint32_t n_id, const std::string &str_bytes) {
    ApiIrDataPb st_data;
    st_data.mutable_interface()->set_slot(n_id >> 8);
    st_data.mutable_interface()->set_connector(n_id & 0xFF);
    st_data.set_data(str_bytes);
    return st_data.SerializeAsString();
}

void card_step(bool b_online) {
    Device &dev = Device::get_instance();
    // The lock is held for the whole transition, so two card steps cannot overlap.
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    Interface &intf = Interface::get_instance();
    if (b_online)
        intf.interface_online(CARD_SLOT, CARD_MODEL);
    else
        intf.interface_offline(CARD_SLOT, CARD_MODEL);
}

}  // namespace

TEST_F(InterfaceTest, InfraredSendsLearningAndReportsRaceACardGoingOffline) {
    // The card carries two infrared ports here.
    mio_json *p_card = mio_json_parse(read_file(root_path("/usr/process/etc/vrz4700/default/29302.json")).c_str());
    ASSERT_NE(p_card, nullptr);
    mio_json_replaceiteminobjectcasesensitive(
        p_card, "ir_info", mio_json_parse(R"([{"connector":0,"workmode":0,"name":"A"},{"connector":1,"workmode":0}])"));
    char *p_text = mio_json_printunformatted(p_card);
    // The changed model file has to be in place before start_interfaces; the four irId entries
    // expected at the end include both of the card's ports.
    write_file(file(CARD_SLOT, CARD_MODEL), p_text);
    free(p_text);
    mio_json_delete(p_card);
    start_interfaces();
    route(Interface::post_ir_file_add, R"([{"irFileIdInfo":{"auxInfo":{"keyNum":"k"},"data":"AQIDBA=="}}])");

    std::atomic<bool> b_stop{false};
    std::thread routes([&] {
        for (int32_t n_i = 0; !b_stop.load(); ++n_i) {
            // Rounds 0 and 1 start the repeats with mode 1 and round 2 stops them with mode 2, so
            // that starting, taking over and stopping all get to meet the card changes.
            std::string str_mode = std::to_string(n_i % 3 == 2 ? 2 : 1);
            route(Interface::put_ir_ctrl_id, R"([{"irId":512,"irFileId":"k","mode":)" + str_mode +
                                                 R"(},{"irId":25600,"irFileId":"k","mode":)" + str_mode + "}]");
            route(Interface::put_ir_ctrl_obj, R"([{"irId":513,"mode":0,"irFileIdObj":{},"data":"AQI="}])");
            // Even rounds learn on the node's port and odd ones on the card's; the 20 ms time-out
            // lets learnings expire while other requests run.
            route(Interface::post_ir_learn, "{\"irId\":" + std::to_string(n_i % 2 ? CARD_IR : NODE_IR) +
                                                R"(,"enable":1,"timeout":20,"irInfo":{"keyNum":"L"}})");
            route(Interface::get_ir_list, "");
            route(Interface::get_ir_state, "");
            route(Interface::get_ir_learn_state, R"({"irId":-1})");
            route(Interface::post_ir_file_add, R"([{"irFileIdInfo":{"auxInfo":{"keyNum":"x"},"data":"BQ=="}}])");
            route(Interface::post_ir_file_delete, R"([{"irFileId":"x"}])");
        }
    });
    std::thread cards([&] {
        for (int32_t n_i = 0; !b_stop.load(); ++n_i) {
            // Even steps take the card offline and odd ones bring it back, at least 15 ms apart,
            // so a change can fall between the reports of one 40 ms round.
            card_step(n_i % 2 == 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    // These are the little-endian durations 905, 450, 58 and 170, a NEC head and one bit. The
    // explicit length of 8 is needed: the bytes contain zeros, and a plain C string would end at
    // the first one.
    std::string str_frame("\x89\x03\xc2\x01\x3a\x00\xaa\x00", 8);
    for (int32_t n_round = 0; n_round < 12; ++n_round) {
        control("report " + std::to_string(REPORT_IR_DATA) + " count=5 data=" + node_hex(ir_report(CARD_IR, str_frame)));
        report(REPORT_IR_DATA, ir_report(NODE_IR, str_frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The flag has to be set before the joins, as both loops run until they see it.
    b_stop.store(true);
    routes.join();
    cards.join();
    // The card thread may have stopped in either state; going offline and then online leaves the
    // card present whatever came last, which the count of four ports below needs.
    card_step(false);
    card_step(true);
    route(Interface::put_ir_ctrl_id, R"([{"irId":512,"irFileId":"k","mode":2},{"irId":25600,"irFileId":"k","mode":2}])");

    // A frame still lands in a learning that waits, and the lists answer.
    route(Interface::post_ir_learn, R"({"irId":25600,"enable":1,"timeout":5000,"irInfo":{"keyNum":"L"}})");
    report(REPORT_IR_DATA, ir_report(NODE_IR, str_frame));
    EXPECT_TRUE(wait_until([&] {
        return route(Interface::get_ir_learn_state, R"({"irId":25600})").find(R"("state":0)") != std::string::npos;
    }, std::chrono::seconds(30)));
    EXPECT_NE(route(Interface::get_ir_file_list, "").find(R"("irFileId":"L")"), std::string::npos);
    EXPECT_EQ(text_count(route(Interface::get_ir_state, ""), R"("irId":)"), 4);
    // Let the last repeat tasks end before the process's exit destroys the
    // port model.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taking the operation lock waits for whoever still holds it; the guard lets go when the test
    // body returns.
    std::lock_guard<std::mutex> guard(Interface::get_instance().interface_operation_lock);
}
