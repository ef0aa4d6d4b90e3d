// The port-driving routes over the wire with an entry naming a port the node
// does not have: that entry answers -3 and nothing is sent or pushed for it,
// the other entries run, and a queued request pushes the -3 with its order.
// An id that is not exactly a port id (above 16 bits, a fraction, negative,
// a string) names no port either.
#include "interface_wire_fixture.h"
#include "mio_json.h"

namespace {

constexpr uint32_t REPORT_ORDER_RESULT = 0x6F000;
constexpr uint32_t MISSING_PORT = 9999;  // slot 39, connector 15: no card there

struct port_route_stru_t {
    const char *p_route;
    const char *p_key;
    uint32_t n_port;        // a port the simulated board has
    const char *p_members;  // the rest of an entry
    uint32_t n_tag;         // what the entry sends to the device-SDK service
    uint32_t n_push;        // the port's state push
};

const port_route_stru_t g_routes[] = {
    {"interface/com-send", "comId", 256, R"("dataString":"cGluZw==")", SOCKET_UART_SEND, 0x63104},
    {"interface/can-send", "canId", 768, R"("dataString":"AQ==")", SOCKET_CAN_SEND, 0x63504},
    {"interface/relay-ctrl", "relayId", 512, R"("state":1)", SOCKET_RELAY_SET, 0x63302},
    {"interface/io-ctrl", "ioId", 513, R"("state":1,"workmode":1)", SOCKET_IO_SET, 0x63203},
};

std::string entry_with_id(const port_route_stru_t &st, const std::string &str_id, const std::string &str_more = "") {
    return std::string("{\"") + st.p_key + "\":" + str_id + "," + st.p_members + str_more + "}";
}
std::string entry(const port_route_stru_t &st, uint32_t n_port, const std::string &str_more = "") {
    return entry_with_id(st, std::to_string(n_port), str_more);
}

// Ids that name no port although their low 16 bits or integer part would:
// each is written from the route's present port.
struct bad_id_stru_t {
    const char *p_name;
    std::string (*p_make)(uint32_t n_port);
};
const bad_id_stru_t g_bad_ids[] = {
    {"above 16 bits", [](uint32_t n_port) { return std::to_string(n_port + 0x10000u); }},
    {"a fraction", [](uint32_t n_port) { return std::to_string(n_port) + ".7"; }},
    {"negative", [](uint32_t) { return std::string("-1"); }},
    {"above 32 bits", [](uint32_t n_port) { return std::to_string(n_port + 0x100000000ull); }},
    {"a string", [](uint32_t n_port) { return "\"" + std::to_string(n_port) + "\""; }},
};

}  // namespace

class InterfaceMissingPortWire : public InterfaceWire {
  protected:
    // The route's sends since n_skip; none names the missing port's slot.
    size_t sends_since(const port_route_stru_t &st, size_t n_skip) {
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, st.n_tag);
        for (size_t n_i = n_skip; n_i < arr.size(); ++n_i)
            EXPECT_EQ(arr[n_i].str_msg.find("\"slot\":39"), std::string::npos) << st.p_route << arr[n_i].str_msg;
        return arr.size() - n_skip;
    }
    // Waits for the present port's state push; the entry before it pushed nothing.
    void expect_pushes_of_present_port_only(const port_route_stru_t &st) {
        const std::string str_present = std::string("\"") + st.p_key + "\":" + std::to_string(st.n_port);
        const std::string str_missing = std::string("\"") + st.p_key + "\":" + std::to_string(MISSING_PORT);
        EXPECT_TRUE(wait_until([&] {
            for (const std::string &str : ws_pushes(st.n_push))
                if (str.find(str_present) != std::string::npos)
                    return true;
            return false;
        }, std::chrono::seconds(10))) << st.p_route;
        for (const std::string &str : ws_pushes(st.n_push))
            EXPECT_EQ(str.find(str_missing), std::string::npos) << st.p_route << ": " << str;
    }
};

TEST_F(InterfaceMissingPortWire, AnEntryNamingAMissingPortAnswersMinus3AndSendsNothing) {
    start();
    for (const port_route_stru_t &st : g_routes) {
        size_t n_skip = sim_requests_of(str_record, st.n_tag).size();
        EXPECT_EQ(http("PUT", st.p_route, "[" + entry(st, MISSING_PORT, R"(,"seqId":"a")") + "," + entry(st, st.n_port) + "]"),
                  R"({"data":[{"code":-3,"seqId":"a"},{"code":0}],"code":-3,"message":"ok"})")
            << st.p_route;
        EXPECT_EQ(sends_since(st, n_skip), 1u) << st.p_route;
        expect_pushes_of_present_port_only(st);
        // The missing port alone, last in the request.
        EXPECT_EQ(http("PUT", st.p_route, "[" + entry(st, MISSING_PORT) + "]"),
                  R"({"data":[{"code":-3}],"code":-3,"message":"ok"})")
            << st.p_route;
        EXPECT_EQ(sends_since(st, n_skip), 1u) << st.p_route;
    }
}

TEST_F(InterfaceMissingPortWire, AQueuedRequestPushesTheMissingPortsMinus3WithItsOrder) {
    start();
    for (const port_route_stru_t &st : g_routes) {
        size_t n_skip = sim_requests_of(str_record, st.n_tag).size();
        size_t n_results = ws_pushes(REPORT_ORDER_RESULT).size();
        std::string str_answer = http(
            "PUT", st.p_route, "[" + entry(st, MISSING_PORT, R"(,"isAsync":1,"seqId":"b")") + "," + entry(st, st.n_port) + "]");
        mio_json *p_answer = mio_json_parse(str_answer.c_str());
        ASSERT_NE(p_answer, nullptr) << str_answer;
        int32_t n_order =
            mio_json_getobjectitemint(mio_json_getarrayitem(mio_json_getobjectitem(p_answer, "data"), 0), "orderId");
        mio_json_delete(p_answer);
        const std::string str_order = std::to_string(n_order);
        ASSERT_EQ(str_answer, R"({"data":[{"code":0,"seqId":"b","orderId":)" + str_order + R"(},{"code":0,"orderId":)" +
                                  str_order + R"(}],"code":0,"message":"ok"})")
            << st.p_route;
        ASSERT_TRUE(wait_ws(REPORT_ORDER_RESULT, n_results + 1)) << st.p_route;
        EXPECT_EQ(ws_pushes(REPORT_ORDER_RESULT)[n_results], R"({"orderId":)" + str_order + R"(,"code":-3})")
            << st.p_route;
        EXPECT_EQ(sends_since(st, n_skip), 1u) << st.p_route;
        expect_pushes_of_present_port_only(st);
    }
}

TEST_F(InterfaceMissingPortWire, AnIdThatIsNotExactlyAPortIdAnswersMinus3AndSendsNothing) {
    start();
    for (const port_route_stru_t &st : g_routes) {
        for (const bad_id_stru_t &st_id : g_bad_ids) {
            size_t n_skip = sim_requests_of(str_record, st.n_tag).size();
            EXPECT_EQ(http("PUT", st.p_route, "[" + entry_with_id(st, st_id.p_make(st.n_port), R"(,"seqId":"s")") + "]"),
                      R"({"data":[{"code":-3,"seqId":"s"}],"code":-3,"message":"ok"})")
                << st.p_route << " " << st_id.p_name;
            EXPECT_EQ(sim_requests_of(str_record, st.n_tag).size(), n_skip) << st.p_route << " " << st_id.p_name;
        }
        // The present port itself still sends.
        size_t n_skip = sim_requests_of(str_record, st.n_tag).size();
        EXPECT_EQ(http("PUT", st.p_route, "[" + entry(st, st.n_port, R"(,"seqId":"s")") + "]"),
                  R"({"data":[{"code":0,"seqId":"s"}],"code":0,"message":"ok"})")
            << st.p_route;
        EXPECT_TRUE(wait_until([&] { return sim_requests_of(str_record, st.n_tag).size() > n_skip; },
                               std::chrono::seconds(30)))
            << st.p_route;
    }
}
