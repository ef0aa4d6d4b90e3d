// Node state reports sent by the simulated device-SDK service on its report
// channel: the sub-card list, the network settings and the link state, with
// the pushes they make and the calls into the interface layer.
#include "device.h"
#include "node_fixture.h"

namespace {

struct card_stru_t {
    uint32_t n_slot;
    uint32_t n_modelid;
    CardStatusEnum e_status;
};

// The board id is derived from the model, so 29302 carries 2; card() applies the same rule to the
// expected text. Version and serial number are filled in although the expected views do not
// contain them. An empty list serialises to an empty body.
std::string card_report(const std::vector<card_stru_t> &arr_cards) {
    ApiCardGetAttribPb st_report;
    for (const card_stru_t &st_card : arr_cards) {
        CardAttribPb *p_card = st_report.add_arr();
        p_card->set_slot(st_card.n_slot);
        p_card->set_modelid(st_card.n_modelid);
        p_card->set_boardid(st_card.n_modelid % 100);
        p_card->set_version("V" + std::to_string(st_card.n_modelid));
        p_card->set_status(st_card.e_status);
        p_card->set_sn("not read");
    }
    return st_report.SerializeAsString();
}

// Expected text of one card, compared byte for byte, so the order of the keys matters. card(2,
// 29302, 1) gives {"slotId":2,"modeId":29302,"boardId":2,"online":1}.
std::string card(uint32_t n_slot, uint32_t n_modelid, uint32_t n_online) {
    return R"({"slotId":)" + std::to_string(n_slot) + R"(,"modeId":)" + std::to_string(n_modelid) +
           R"(,"boardId":)" + std::to_string(n_modelid % 100) + R"(,"online":)" + std::to_string(n_online) +
           "}";
}

std::string empty_slot(uint32_t n_slot) {
    return card(n_slot, 0, 0);
}

// The pushed view has a fixed shape: slots 0 to 2 in order, filled or not, then the main card in
// slot 100. A card in another slot does not show up in it.
std::string subcards(const std::string &str_0, const std::string &str_1, const std::string &str_2) {
    return R"({"subcards":[)" + str_0 + "," + str_1 + "," + str_2 +
           R"(,{"slotId":100,"modeId":29205,"boardId":0,"online":1}],"nodeId":0})";
}

struct report_step_stru_t {
    const char *p_what;
    std::string str_body;
    std::string str_push;              // the sub-card view pushed afterwards
    std::vector<std::string> arr_log;  // lines the step adds to the log (counted)
};

}  // namespace

// One board without sub-cards; each report of the table is sent in turn.
TEST_F(NodeTest, SubcardReportTable) {
    // Must come before start_node, which reads the device description; with no mix-card slots
    // described, the cards seen later come from the reports alone.
    use_mix_slots({});
    start_node();
    // Drops what start-up pushed, so that the counting below begins at zero.
    node_pushes_clear();
    // Placed before another serialised report, these bytes parse as one more list element, since
    // protobuf joins the repeated fields of concatenated messages. They are appended singly
    // because a std::string made from a C literal would stop at the zero byte.
    std::string str_zero_element;  // an element with every field 0 serialises to the bytes 0a 00
    str_zero_element.push_back('\x0a');
    str_zero_element.push_back('\0');

    // The steps build on each other, so their order matters and each expected view is the state
    // left by all steps so far. Slot 2 takes 29302 and keeps it when 29999 or an error is reported
    // for it; only after the offline step can it take 29320. When a slot appears twice in one
    // report the first entry wins, so slot 1 becomes 29301. A new slot with model 0 is not added,
    // while a new slot reported offline is added with online 0.
    const report_step_stru_t arr_steps[] = {
        {"new slot online",
         card_report({{2, 29302, ONLINE}}),
         subcards(empty_slot(0), empty_slot(1), card(2, 29302, 1)),
         {"interface online slot 2 modelid 29302"}},
        {"same slot again",
         card_report({{2, 29999, ONLINE}}),
         subcards(empty_slot(0), empty_slot(1), card(2, 29302, 1)),
         {"slot_id 2 current online..."}},
        {"known slot with an error",
         card_report({{2, 29302, ONLINE_ERROR}}),
         subcards(empty_slot(0), empty_slot(1), card(2, 29302, 1)),
         {}},
        {"new slot with model 0",
         card_report({{1, 0, ONLINE}}),
         subcards(empty_slot(0), empty_slot(1), card(2, 29302, 1)),
         {"slot_id 1 online err..."}},
        {"a slot twice in one report",
         card_report({{1, 29301, ONLINE}, {1, 29305, ONLINE}}),
         subcards(empty_slot(0), card(1, 29301, 1), card(2, 29302, 1)),
         {"interface online slot 1 modelid 29301"}},
        {"offline",
         card_report({{2, 29302, OFFLINE}}),
         subcards(empty_slot(0), card(1, 29301, 1), empty_slot(2)),
         {"interface offline slot 2 modelid 29302"}},
        {"zero bytes inside the body",
         str_zero_element + card_report({{2, 29320, ONLINE}}),
         subcards(empty_slot(0), card(1, 29301, 1), card(2, 29320, 1)),
         {"slot_id 0 online err...", "interface online slot 2 modelid 29320"}},
        {"new slot reported offline",
         card_report({{0, 29310, OFFLINE}}),
         subcards(card(0, 29310, 0), card(1, 29301, 1), card(2, 29320, 1)),
         {"interface online slot 0 modelid 29310"}},
        {"slot outside the listed ones",
         card_report({{7, 29307, ONLINE}}),
         subcards(card(0, 29310, 0), card(1, 29301, 1), card(2, 29320, 1)),
         {"interface online slot 7 modelid 29307"}},
        {"no element", "", subcards(card(0, 29310, 0), card(1, 29301, 1), card(2, 29320, 1)), {}},
    };
    // Every step makes exactly one sub-card push, including those that change nothing and the one
    // with an empty body.
    size_t n_pushes = 0;
    for (const report_step_stru_t &st_step : arr_steps) {
        // The log grows over the whole test, so each line is counted before the report is sent and
        // must then appear exactly once more.
        std::vector<int32_t> arr_before;
        for (const std::string &str_line : st_step.arr_log)
            arr_before.push_back(log_count(str_line));
        // The "ok" is the simulator's answer to the control line; the report reaches this process
        // on its own channel, so its effect has to be waited for.
        ASSERT_EQ(control("report 0x3a001 data=" + node_hex(st_step.str_body)), "ok") << st_step.p_what;
        ++n_pushes;
        ASSERT_TRUE(
            wait_until([&] { return node_pushes_of(0x5010a).size() == n_pushes; }, std::chrono::seconds(30)))
            << st_step.p_what;
        EXPECT_EQ(node_pushes_of(0x5010a).back(), st_step.str_push) << st_step.p_what;
        // The log is read without a wait, which relies on the service writing these lines before
        // it makes the push.
        for (size_t n_i = 0; n_i < st_step.arr_log.size(); ++n_i) {
            EXPECT_EQ(log_count(st_step.arr_log[n_i]), arr_before[n_i] + 1)
                << st_step.p_what << ": " << st_step.arr_log[n_i];
        }
    }
    // each slot was brought up once; only slot 2's first card went down
    EXPECT_EQ(log_count("interface online slot 1 "), 1);
    EXPECT_EQ(log_count("interface offline slot"), 1);
    // Beside the port levels that a card's ports push as they are loaded.
    size_t n_other = 0;
    // Pushes with the four port codes are left out. The loop above has already seen n_pushes
    // pushes of 0x5010a, so an equal total means that no further code was pushed.
    for (const node_push_stru_t &st_push : node_pushes()) {
        bool b_port_state = st_push.n_code == 0x63203 || st_push.n_code == 0x63302 || st_push.n_code == 0x63701 ||
                            st_push.n_code == 0x61115;
        n_other += b_port_state ? 0 : 1;
    }
    EXPECT_EQ(n_other, n_pushes);
    // Only the tail from "subcards" on is compared. The cards stand in the order in which they
    // were added: slot 1, slot 2 anew after its offline step, slot 0, then slot 7, which the
    // pushed view leaves out. The main card is not in this list.
    EXPECT_EQ(node_route(Device::get_device_detail, "")
                  .substr(node_route(Device::get_device_detail, "").find("\"subcards\"")),
              R"("subcards":[)" + card(1, 29301, 1) + "," + card(2, 29320, 1) + "," + card(0, 29310, 0) +
                  "," + card(7, 29307, 1) + "]}}");
}

TEST_F(NodeTest, NetworkReports) {
    start_node();
    node_pushes_clear();
    GetDeviceNetInfo st_net;
    NetInfoPb *p_info = st_net.add_arr()->mutable_netinfo();
    p_info->set_dhcp(true);
    p_info->set_ipaddr("10.9.8.7");
    p_info->set_netmask("255.255.255.128");
    p_info->set_gateway("10.9.8.1");
    p_info->set_mac("0c:1e:33:52:0a:18");
    st_net.add_arr()->mutable_netinfo()->set_ipaddr("10.0.0.99");  // further elements are not read
    // dhcp true is expected as the number 1. The index, interfaceType and autoDNS values have no
    // counterpart in the message built above.
    const std::string str_data =
        R"({"nodeId":0,"ethernet":{"mode":1,"infos":[{"index":0,"mac":"0c:1e:33:52:0a:18","dhcp":1,)"
        R"("netmask":"255.255.255.128","ip":"10.9.8.7","gateway":"10.9.8.1","interfaceType":25,"autoDNS":0}]}})";

    ASSERT_EQ(control("report 0x3a003 data=" + node_hex(st_net.SerializeAsString())), "ok");
    ASSERT_TRUE(wait_until([] { return node_pushes_of(0x50231).size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(node_pushes_of(0x50231)[0], str_data);
    // The route wraps the very object that was pushed, so a client that asks and one that listens
    // get the same data.
    EXPECT_EQ(node_route(Device::get_device_ethernet, ""),
              R"({"code":0,"message":"ok","data":)" + str_data + "}");
    EXPECT_NE(node_route(Device::get_node_list, "").find(R"("ip":"10.9.8.7")"), std::string::npos);
    EXPECT_EQ(Device::get_instance().copy_ethinfo()[0].n_link_state,
              1u);  // the link state is not the report's

    // a report without settings leaves the address alone
    ASSERT_EQ(control("report 0x3a003 data="), "ok");
    // No push marks the end of this report, so the log line is awaited instead; only then does an
    // unchanged push count prove anything.
    ASSERT_TRUE(
        wait_until([this] { return log_has("net report without settings"); }, std::chrono::seconds(30)));
    EXPECT_EQ(node_pushes_of(0x50231).size(), 1u);
    EXPECT_EQ(Device::get_instance().copy_ethinfo()[0].ip, "10.9.8.7");

    // link reports: another connector changes nothing; connector 0 of any slot is the main port
    auto link_report = [](uint32_t n_slot, uint32_t n_connector, bool b_state) {
        ApiDeviceLinkInfoPb st_link;
        st_link.mutable_arr()->mutable_interface()->set_slot(n_slot);
        st_link.mutable_arr()->mutable_interface()->set_connector(n_connector);
        st_link.mutable_arr()->set_state(b_state);
        return node_hex(st_link.SerializeAsString());
    };
    // The slot is always 100 here, whichever slot the report named, because the push describes the
    // node's own main port.
    auto link_data = [](int n_state) {
        return R"([{"networkportId":25600,"linkState":)" + std::to_string(n_state) +
               R"(,"networkportIdObj":{"nodeId":0,"slotId":100,"connectorId":0}}])";
    };
    // Start-up may have logged this line already, so the wait counts from here. For a report that
    // pushes nothing, it is the sign that the handler has finished.
    int32_t n_ends = log_count("deivce_net_link_change: end");
    ASSERT_EQ(control("report 0x3a005 data=" + link_report(100, 1, false)), "ok");
    ASSERT_TRUE(wait_until([&] { return log_count("deivce_net_link_change: end") == n_ends + 1; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(node_pushes_of(0x50232).empty());
    EXPECT_EQ(Device::get_instance().copy_ethinfo()[0].n_link_state, 1u);

    // Slot 7 with connector 0 still takes the main port down, and the push names slot 100.
    ASSERT_EQ(control("report 0x3a005 data=" + link_report(7, 0, false)), "ok");
    ASSERT_TRUE(wait_until([] { return node_pushes_of(0x50232).size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(node_pushes_of(0x50232)[0], link_data(0));
    ASSERT_EQ(control("report 0x3a005 data=" + link_report(100, 0, true)), "ok");
    ASSERT_TRUE(wait_until([] { return node_pushes_of(0x50232).size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(node_pushes_of(0x50232)[1], link_data(1));
    // a report without its element reads as connector 0, link down
    ASSERT_EQ(control("report 0x3a005 data="), "ok");
    ASSERT_TRUE(wait_until([] { return node_pushes_of(0x50232).size() == 3; }, std::chrono::seconds(30)));
    EXPECT_EQ(node_pushes_of(0x50232)[2], link_data(0));
    // The route has to agree with the last push, which came from the empty report.
    EXPECT_NE(node_route(Device::get_net_link, R"({"nodeId":0})").find(R"("linkState":0)"),
              std::string::npos);
}

// Before the node knows its port, network reports change and push nothing.
TEST_F(NodeTest, NetworkReportsWithoutPort) {
    // Calls the two start steps without device_init, which start_node would run as well, so the
    // node holds no port when the reports arrive.
    start_sim();
    start_link();
    GetDeviceNetInfo st_net;
    st_net.add_arr()->mutable_netinfo()->set_ipaddr("10.9.8.7");
    ASSERT_EQ(control("report 0x3a003 data=" + node_hex(st_net.SerializeAsString())), "ok");
    ASSERT_EQ(control("report 0x3a005 data="), "ok");
    // Each of the two reports logs this once. Waiting for both makes sure they have been handled
    // before the checks that nothing changed.
    ASSERT_TRUE(wait_until([this] { return log_count("UNKNOW ETH") == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(Device::get_instance().copy_ethinfo().empty());
    EXPECT_TRUE(node_pushes().empty());
    // Without a port the routes still answer with code 0 and an empty list, not with an error.
    EXPECT_EQ(node_route(Device::get_device_ethernet, ""),
              R"({"code":0,"message":"ok","data":{"nodeId":0,"ethernet":{"mode":1,"infos":[]}}})");
    EXPECT_EQ(node_route(Device::get_net_link, R"({"nodeId":0})"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_NE(node_route(Device::get_node_list, "").find(R"("ip":"")"), std::string::npos);
}
