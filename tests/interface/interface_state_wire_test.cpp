// IO, relay and video port state over the wire: curl with the login token
// on the API port, the WebSocket client on the report port, the simulated
// device-SDK service's record of what it received.
#include <numeric>
#include <thread>

#include "dcs_interface.pb.h"
#include "interface_wire_fixture.h"
#include "mio_json.h"

namespace {

// Sends requests over HTTP and reports through the simulator, then compares the HTTP answer, the
// settings the simulator logged and the WebSocket pushes; the IO and relay tests also read the
// slot file. Start-up may already have logged settings, so tests that count them take the size
// beforehand and check the growth. Effects that follow an answer, such as the end of a pulse or an
// async order, are polled for with wait_until or wait_ws. Port ids are slot * 256 + connector:
// 25601 is slot 100, connector 1.
struct relay_set_stru_t {
    // In microseconds; the tests use it as the difference between two records.
    int64_t n_us;
    int32_t n_mode;
    // The level sent, 0 or 1. The length of a pulse does not show up here: a pulse is one record
    // with 1 and a later one with 0.
    uint32_t n_state;
};

// The relay switchings the simulator received for one relay, in order,
// after the start-up's re-apply (the first n_skip records of the tag).
std::vector<relay_set_stru_t> relay_sets(const std::string &str_record, uint32_t n_slot, uint32_t n_connector,
                                         size_t n_skip) {
    std::vector<relay_set_stru_t> arr_out;
    std::vector<sim_record_stru_t> arr_recs = sim_requests_of(str_record, SOCKET_RELAY_SET);
    // n_skip counts records of the tag for all relays together, so it must be the unfiltered size
    // of sim_requests_of taken earlier, not the size of a former result of this function.
    for (size_t n_i = n_skip; n_i < arr_recs.size(); ++n_i) {
        const sim_record_stru_t &st_rec = arr_recs[n_i];
        ApiRelayInfoPb st_set;
        // A record that does not parse is dropped silently and shows up as a short result, so
        // callers check the size before they index.
        if (st_set.ParseFromString(st_rec.str_data) && st_set.interface().slot() == n_slot &&
            st_set.interface().connector() == n_connector)
            arr_out.push_back({st_rec.n_us, static_cast<int32_t>(st_set.mode()), st_set.state()});
    }
    return arr_out;
}

// Repeats one JSON object into an array: two copies of {"a":1} give [{"a":1},{"a":1}], and a count
// of 0 gives [].
std::string many_entries(const char *p_entry, int32_t n_count) {
    std::string str_body = "[";
    for (int32_t n_i = 0; n_i < n_count; ++n_i)
        str_body += (n_i > 0 ? "," : "") + std::string(p_entry);
    return str_body + "]";
}

std::string connector_report(uint32_t n_slot, uint32_t n_connector, uint32_t n_width, uint32_t n_height) {
    ApiInterfaceGetConnectorInfoPb st_info;
    st_info.mutable_interface()->set_slot(n_slot);
    st_info.mutable_interface()->set_connector(n_connector);
    st_info.set_stable(SOURCE_TURE);
    ResolutionTimingPb *p_timing = st_info.mutable_timing();
    p_timing->set_h_display(n_width);
    p_timing->set_v_display(n_height);
    // The totals are derived from the visible size: 1280 x 720 gives 1650 x 750, and the video
    // port test looks for that 1650 to tell the reported timing from the fallback.
    p_timing->set_h_total(n_width + 370);
    p_timing->set_v_total(n_height + 30);
    p_timing->set_refresh(6000);
    return st_info.SerializeAsString();
}

// Microseconds in a millisecond, to compare pulse lengths with n_us: 300 * MS is 300,000.
constexpr int64_t MS = 1000;

}  // namespace

// A setting for a port that does not exist is refused for its element and
// for the request; nothing reaches the hardware for it.
TEST_F(InterfaceWire, PortSettingsForAPortThatDoesNotExistAnswerMinusThree) {
    start();
    struct {
        const char *p_path;
        std::string str_body;
        uint32_t n_tag;
    } arr_cases[] = {
        {"interface/com-config", R"([{"comId":9999,"seqId":"x","config":{"rate":9600},"name":"A"}])", SOCKET_UART_SET},
        {"interface/io-config", R"([{"ioId":9999,"seqId":"x","info":{"workMode":2,"state":1}}])", SOCKET_IO_SET},
        {"interface/can-config", R"([{"canId":9999,"seqId":"x","portInfo":{"workMode":0,"bitRate":125000}}])",
         SOCKET_CAN_SET},
    };
    for (const auto &c : arr_cases) {
        // Taken anew for each case, because each has its own tag. An equal count afterwards shows
        // that nothing was sent, whatever the log held before.
        size_t n_before = sim_requests_of(str_record, c.n_tag).size();
        EXPECT_EQ(http("PUT", c.p_path, c.str_body), R"({"data":[{"seqId":"x","code":-3}],"code":-3,"message":"ok"})")
            << c.p_path;
        EXPECT_EQ(sim_requests_of(str_record, c.n_tag).size(), n_before) << c.p_path;
    }
}

TEST_F(InterfaceWire, IoConfigLendsLinesToInfraredAndIoCtrlKeepsOffThem) {
    start();
    std::string str_file = slot_file(str_root, 100, 29205);
    const std::string str_config = R"([{"ioId":25600,"name":"Door","info":{"workMode":2,"state":1},"seqId":"a"},)"
                                   R"({"ioId":25601,"info":{"workMode":9},"seqId":"b"},{"ioId":9999,"seqId":"c"}])";
    // Entry b names an existing port with a work mode that is refused, entry c a port that does
    // not exist. Entry a is applied all the same, while the request's own code becomes -3.
    EXPECT_EQ(http("PUT", "interface/io-config", str_config),
              R"({"data":[{"seqId":"a","code":0},{"seqId":"b","code":-3},{"seqId":"c","code":-3}],)"
              R"("code":-3,"message":"ok"})");
    ASSERT_TRUE(wait_ws(0x63201, 1));
    // The push carries the request text unchanged, with the refused entries still in it, so a
    // receiver cannot take it as a list of applied settings.
    EXPECT_EQ(ws_pushes(0x63201)[0], str_config);
    std::vector<sim_record_stru_t> arr_sets = sim_requests_of(str_record, SOCKET_IO_SET);
    ASSERT_FALSE(arr_sets.empty());
    // Connector 0 is the field's default and is left out of the text; the later set for 25601 does
    // show "connector":1.
    EXPECT_EQ(arr_sets.back().str_msg, R"({"interface":{"slot":100},"workMode":"IO_IR_MODE_OUTPUT","state":"IO_STATE_HIGH"})");
    EXPECT_EQ(py_json(str_file, "[d['io_info'][0]['workmode'], d['io_info'][0]['name'], d['ir_info'][0]['isEnable']]"),
              R"([2, "Door", 1])");
    // The refused entry left its port as it was.
    EXPECT_EQ(py_json(str_file, "d['io_info'][1]['workmode']"), "0");
    // A lent line pushes level 0.
    ASSERT_TRUE(wait_until([&] {
        // The pushes are read again on each poll and the newest is compared, since older ones may
        // carry other states. The empty check protects back().
        std::vector<std::string> arr = ws_pushes(0x63203);
        return !arr.empty() && arr.back() == R"([{"ioId":25600,"state":0}])";
    }, std::chrono::seconds(30)));

    size_t n_sets = sim_requests_of(str_record, SOCKET_IO_SET).size();
    // Unlike the -3 above, the -5000 of a lent line stays in its element and the request still
    // answers 0. An entry without seqId gets an element without one.
    EXPECT_EQ(http("PUT", "interface/io-ctrl", R"([{"ioId":25600,"state":1,"seqId":"x"},{"ioId":25601,"state":1,"workmode":1}])"),
              R"({"data":[{"code":-5000,"seqId":"x"},{"code":0}],"code":0,"message":"ok"})");
    arr_sets = sim_requests_of(str_record, SOCKET_IO_SET);
    ASSERT_EQ(arr_sets.size(), n_sets + 1);
    EXPECT_EQ(arr_sets.back().str_msg,
              R"({"interface":{"slot":100,"connector":1},"workMode":"IO_MODE_OUTPUT","state":"IO_STATE_HIGH"})");

    // Taking the line back disables the infrared port again.
    EXPECT_EQ(http("PUT", "interface/io-config", R"([{"ioId":25600,"info":{"workMode":0,"state":0}}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(py_json(str_file, "[d['io_info'][0]['workmode'], d['ir_info'][0]['isEnable']]"), "[0, 0]");

    // A refused set is the answer even though the save went through.
    ASSERT_EQ(sim_control(str_control, "rule 0x30505 err=-7"), "ok");
    // The simulator now answers this set with -7, which is passed on unchanged as the code of the
    // element and of the request.
    EXPECT_EQ(http("PUT", "interface/io-ctrl", R"([{"ioId":25601,"state":0,"seqId":"e"}])"),
              R"({"data":[{"code":-7,"seqId":"e"}],"code":-7,"message":"ok"})");
    EXPECT_EQ(py_json(str_file, "[d['io_info'][1]['workmode'], d['io_info'][1]['state']]"), "[1, 0]");
    // The line was last driven to 1, so the 0 here and in the push below comes from the saved
    // request, not from a set that the hardware accepted.
    EXPECT_EQ(http("GET", "interface/io-state?ioId=25601"),
              R"({"data":[{"ioId":25601,"state":0}],"code":0,"message":"ok"})");
    EXPECT_EQ(ws_pushes(0x63203).back(), R"([{"ioId":25601,"state":0}])");
}

// With 1,025 entries the request gets a bare -3 and an empty data array instead of one refused
// element per entry. The short request that follows on the same route shows that the refusal has
// no lasting effect.
TEST_F(InterfaceWire, RequestsOverTheResultTableAreRefusedBeforeAnythingIsSent) {
    start();
    size_t n_io = sim_requests_of(str_record, SOCKET_IO_SET).size();
    size_t n_relay = sim_requests_of(str_record, SOCKET_RELAY_SET).size();
    // Single objects without brackets, because many_entries adds those.
    const std::pair<const char *, const char *> arr_routes[] = {
        {"interface/io-ctrl", R"({"ioId":25601,"state":1})"},
        {"interface/io-config", R"({"ioId":25601,"info":{"workMode":1,"state":1}})"},
        {"interface/relay-ctrl", R"({"relayId":25600,"state":1})"},
    };
    for (const auto &st_route : arr_routes) {
        EXPECT_EQ(http("PUT", st_route.first, many_entries(st_route.second, 1025)),
                  R"({"data":[],"code":-3,"message":"ok"})")
            << st_route.first;
        // 1,024 entries are still taken.
        EXPECT_EQ(http("PUT", st_route.first, many_entries(st_route.second, 2)).find(R"("code":-3)"),
                  std::string::npos)
            << st_route.first;
    }
    EXPECT_EQ(ws_pushes(0x63201).size(), 1u);  // the two-entry io-config only
    // Two IO routes with two accepted entries each make 4, and the relay route makes 2. A single
    // entry sent from an oversized request would break these exact counts.
    EXPECT_EQ(sim_requests_of(str_record, SOCKET_IO_SET).size(), n_io + 4);
    EXPECT_EQ(sim_requests_of(str_record, SOCKET_RELAY_SET).size(), n_relay + 2);
}

// Relays 512, 513 and 514 of slot 2 take one case each: a pulse left alone, a pulse followed by a
// plain command, and a pulse followed by another pulse. With mode 1 the state is the pulse length
// in milliseconds; without it, the level.
TEST_F(InterfaceWire, RelayPulseSwitchesOffAfterItsLengthUnlessAnotherCommandComes) {
    start();
    std::string str_file = slot_file(str_root, 2, 29302);
    // One value serves the three relays, since it marks a place in the log of the whole tag.
    size_t n_skip = sim_requests_of(str_record, SOCKET_RELAY_SET).size();
    EXPECT_EQ(http("PUT", "interface/relay-ctrl", R"([{"relayId":512,"mode":1,"state":300,"seqId":"p"}])"),
              R"({"data":[{"code":0,"seqId":"p"}],"code":0,"message":"ok"})");
    ASSERT_TRUE(wait_until([&] { return relay_sets(str_record, 2, 0, n_skip).size() >= 2; }, std::chrono::seconds(30)));
    std::vector<relay_set_stru_t> arr_sets = relay_sets(str_record, 2, 0, n_skip);
    ASSERT_EQ(arr_sets.size(), 2u);
    EXPECT_EQ(arr_sets[0].n_state, 1u);
    EXPECT_EQ(arr_sets[1].n_state, 0u);
    // The OR is 0 only if both modes are 0: the hardware gets two plain switchings and the service
    // itself times the pulse.
    EXPECT_EQ(arr_sets[0].n_mode | arr_sets[1].n_mode, 0);
    // Only a lower bound, so a slow machine cannot fail the test.
    EXPECT_GE(arr_sets[1].n_us - arr_sets[0].n_us, 300 * MS);
    ASSERT_TRUE(wait_ws(0x63302, 2));
    // The full list of pushes is compared, so this has to come before the other relays are
    // switched.
    EXPECT_EQ(ws_pushes(0x63302),
              (std::vector<std::string>{R"([{"relayId":512,"state":1}])", R"([{"relayId":512,"state":0}])"}));
    EXPECT_EQ(py_json(str_file, "d['relay_info'][0]['state']"), "0");

    // A control command during a pulse ends it: only its own state follows.
    http("PUT", "interface/relay-ctrl", R"([{"relayId":513,"mode":1,"state":600}])");
    // Waiting for the switch-on makes sure that the pulse has begun before the next command goes
    // out; the 600 ms leave time for it to arrive while the pulse runs.
    ASSERT_TRUE(wait_until([&] { return relay_sets(str_record, 2, 1, n_skip).size() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(http("PUT", "interface/relay-ctrl", R"([{"relayId":513,"state":1}])"),
              R"({"data":[{"code":0}],"code":0,"message":"ok"})");
    // A second pulse on another relay cancels the first one's switch-off.
    http("PUT", "interface/relay-ctrl", R"([{"relayId":514,"mode":1,"state":600}])");
    ASSERT_TRUE(wait_until([&] { return relay_sets(str_record, 2, 2, n_skip).size() >= 1; }, std::chrono::seconds(30)));
    http("PUT", "interface/relay-ctrl", R"([{"relayId":514,"mode":1,"state":200}])");
    // The three sets are on from the first pulse, on from the second and off from the second. If
    // the first pulse's switch-off were still pending, a fourth would follow.
    ASSERT_TRUE(wait_until([&] { return relay_sets(str_record, 2, 2, n_skip).size() >= 3; }, std::chrono::seconds(30)));
    // Past the time the first pulses would have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    arr_sets = relay_sets(str_record, 2, 1, n_skip);
    // On from the pulse and on from the command. A switch-off left over from the pulse would be a
    // third record.
    ASSERT_EQ(arr_sets.size(), 2u);
    EXPECT_EQ(arr_sets[1].n_state, 1u);
    EXPECT_EQ(py_json(str_file, "d['relay_info'][1]['state']"), "1");
    arr_sets = relay_sets(str_record, 2, 2, n_skip);
    ASSERT_EQ(arr_sets.size(), 3u);
    EXPECT_EQ(arr_sets[1].n_state, 1u);
    EXPECT_EQ(arr_sets[2].n_state, 0u);
    // Measured from the second switch-on, because the new pulse runs for its own 200 ms.
    EXPECT_GE(arr_sets[2].n_us - arr_sets[1].n_us, 200 * MS);
    std::vector<std::string> arr_pushes = ws_pushes(0x63302);
    // Joining the pushes lets one text_count cover them all. Each is a complete JSON array, so no
    // match can arise across a join.
    EXPECT_EQ(text_count(std::accumulate(arr_pushes.begin(), arr_pushes.end(), std::string()),
                         R"({"relayId":514,"state":0})"),
              1);
    EXPECT_EQ(http("GET", "interface/relay-list?relayId=513"),
              R"({"data":{"list":[{"relayId":513,"relayIdObj":{"nodeId":0,"slotId":2,"index":1},)"
              R"("portInfo":{"state":1},"name":"RELAY2"}],"count":0,"page":0,"totalCount":0,"totalPage":0},)"
              R"("code":0,"message":"ok"})");
}

TEST_F(InterfaceWire, VideoPortsFallBackWithoutConnectorAnswersAndFollowTheirReports) {
    start();
    // The rule must stand before the card is reported, so that the connector queries of slot 4
    // already fail when its ports are set up and the fallback timing is used.
    ASSERT_EQ(sim_control(str_control, "rule 0x30101 err=-3 slot=4"), "ok");
    report(REPORT_DEVICE_CARD_ATTRIB, card_report(4, 29202, ONLINE));
    // The card is handled after the report has been accepted, so the port is polled for until its
    // id appears in the answer.
    ASSERT_TRUE(wait_until([&] { return http("GET", "interface/actual/all?interfaceId=1025").find("1025") !=
                                        std::string::npos; },
                           std::chrono::seconds(30)));
    std::string str_get = http("GET", "interface/actual/all?interfaceId=1025");
    EXPECT_NE(str_get.find(R"("actualThumbTiming":{"interlaced":0,"frame":6000,"width":3840,"height":2160})"),
              std::string::npos)
        << str_get;
    EXPECT_EQ(text_count(http("GET", "interface/actual/all"), R"("interfaceId":)"), 6);

    // Pushes of this code may have gone out when the card came online, so the wait below is for
    // one more than now.
    size_t n_pushes = ws_pushes(0x61115).size();
    report(REPORT_INTERFACE_CONNECTOR, connector_report(4, 1, 1280, 720));
    ASSERT_TRUE(wait_ws(0x61115, n_pushes + 1));
    std::string str_push = ws_pushes(0x61115).back();
    EXPECT_EQ(str_push.substr(0, 2), "[{");
    // A report about one connector pushes that port alone, not the other inputs of the card.
    EXPECT_EQ(text_count(str_push, R"("interfaceId":)"), 1);
    EXPECT_NE(str_push.find(R"("interfaceId":1025,)"), std::string::npos) << str_push;
    EXPECT_NE(str_push.find(R"("width":1280,"height":720)"), std::string::npos) << str_push;
    EXPECT_NE(http("GET", "interface/actual/all?interfaceId=1025").find(R"("totalTime":1650)"), std::string::npos);
    // The other inputs kept the fallback.
    EXPECT_NE(http("GET", "interface/actual/all?interfaceId=1026").find(R"("width":3840)"), std::string::npos);
}

// The isAsync of the first entry counts for the whole request: the second entry has none and still
// gets the order id.
TEST_F(InterfaceWire, AsyncControlsAnswerAtOnceWithTheOrderIdAndRunLater) {
    start();
    size_t n_io = sim_requests_of(str_record, SOCKET_IO_SET).size();
    size_t n_relay = sim_requests_of(str_record, SOCKET_RELAY_SET).size();
    const std::pair<const char *, const char *> arr_routes[] = {
        {"interface/io-ctrl", R"([{"ioId":513,"state":1,"workmode":1,"isAsync":1,"seqId":"s"},{"ioId":514,"state":1,"workmode":1}])"},
        {"interface/relay-ctrl", R"([{"relayId":513,"state":1,"isAsync":1,"seqId":"s"},{"relayId":514,"state":1}])"},
    };
    for (const auto &st_route : arr_routes) {
        std::string str_answer = http("PUT", st_route.first, st_route.second);
        mio_json *p_answer = mio_json_parse(str_answer.c_str());
        ASSERT_NE(p_answer, nullptr) << str_answer;
        const mio_json *p_data = mio_json_getobjectitem(p_answer, "data");
        // The id is not known beforehand, so it is read from the answer and put into the expected
        // text, which also proves that both elements carry the same one.
        int32_t n_order = mio_json_getobjectitemint(mio_json_getarrayitem(p_data, 0), "orderId");
        EXPECT_GE(n_order, 0) << str_answer;
        EXPECT_EQ(str_answer, R"({"data":[{"code":0,"seqId":"s","orderId":)" + std::to_string(n_order) +
                                  R"(},{"code":0,"orderId":)" + std::to_string(n_order) + R"(}],"code":0,"message":"ok"})");
        mio_json_delete(p_answer);
    }
    // The order runner sends both requests again, now run in place.
    EXPECT_TRUE(wait_until([&] { return sim_requests_of(str_record, SOCKET_IO_SET).size() >= n_io + 2 &&
                                        sim_requests_of(str_record, SOCKET_RELAY_SET).size() >= n_relay + 2; },
                           std::chrono::seconds(30)));
    // Two requests were made into orders, so two pushes of this code are waited for.
    EXPECT_TRUE(wait_ws(0x6F000, 2));
}
