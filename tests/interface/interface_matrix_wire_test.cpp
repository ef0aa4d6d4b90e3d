// Matrix routes and plans over the wire: curl with the login token on the
// API port, the simulated device-SDK service's record of the requests each
// route gives (decoded), the WebSocket client for the edit push, and the two
// files read with python3's json module.
#include <filesystem>

#include "interface.h"
#include "interface_wire_fixture.h"

namespace {

// Ports in this file are slot times 256 plus connector: 1025 is 4 * 256 + 1, slot 4 connector 1,
// while 513 falls in slot 2 and 1537 in slot 6. Changing the slot therefore means changing the
// port numbers in the tests and the slot written into the expected request texts.
constexpr uint32_t MATRIX_SLOT = 4;

const char *const ROUTE_FILE = "/userdata/iot/conf/interface/matrix_file.json";
const char *const PLAN_FILE = "/userdata/iot/conf/interface/matrix_plan_file.json";

// The simulator's board with a matrix card in slot 4 from the start.
std::string matrix_card_scenario() {
    // The rule answers the attribute query for slot 4 with an online matrix card, so the card is
    // already there when routes are first applied.
    return "rule " + std::to_string(SOCKET_DEVICE_GET_CARD_ATTRIB) + " slot=4 data=" +
           node_hex(card_report(MATRIX_SLOT, INTERFACE_MATRIX_MODELID, ONLINE));
}

// A route object without its id: input and output port, output type, "auxInfo".
std::string route(uint32_t n_in, uint32_t n_out, int32_t n_out_type, const std::string &str_aux = "[]") {
    return R"({"matrixIdInfo":{"inId":)" + std::to_string(n_in) + R"(,"inType":0,"outId":)" + std::to_string(n_out) +
           R"(,"outType":)" + std::to_string(n_out_type) + R"(},"auxInfo":)" + str_aux + "}";
}

// The same with its id first, as stored.
std::string route_with_id(uint32_t n_id, uint32_t n_in, uint32_t n_out, int32_t n_out_type,
                          const std::string &str_aux = "[]") {
    // substr(1) drops the opening brace of the route text so that the id can go in front of the
    // remaining keys. The order matters because answers are compared as whole strings.
    return R"({"matrixId":)" + std::to_string(n_id) + "," + route(n_in, n_out, n_out_type, str_aux).substr(1);
}

// Decoded request texts of the three matrix tags.
std::string info(uint32_t n_in_conn, uint32_t n_out_conn) {
    return R"(INFO {"inIntf":{"slot":4,"connector":)" + std::to_string(n_in_conn) +
           R"(},"outIntf":{"slot":4,"connector":)" + std::to_string(n_out_conn) + "}}";
}
// (The schema's JSON leaves out defaults: attr MATRIX_ATTR_VIDEO, enable false.)
std::string attr(uint32_t n_out_conn, bool b_enable) {
    return R"(ATTR {"interface":{"slot":4,"connector":)" + std::to_string(n_out_conn) + R"(},"outAttr":[)" +
           (b_enable ? R"({"enable":true})" : "{}") + "]}";
}
// Unlike the video attribute, enable is a number here. A value of 0 is a default and is left out,
// so "off" is the text without the key.
std::string audio(uint32_t n_in_conn, uint32_t n_out_conn, bool b_enable) {
    return R"(AUDIO {"inIntf":{"slot":4,"connector":)" + std::to_string(n_in_conn) +
           R"(},"outIntf":{"slot":4,"connector":)" + std::to_string(n_out_conn) + "}" + (b_enable ? R"(,"enable":1)" : "") +
           "}";
}

// Keeps the order in which the requests were recorded across all three tags, so a test can check
// that a route's INFO comes before its ATTR. Requests with other tags are dropped and do not shift
// the counts used as starting points.
std::vector<std::string> matrix_requests(const std::string &str_record) {
    std::vector<std::string> arr_out;
    for (const sim_record_stru_t &st_rec : sim_requests(str_record)) {
        if (st_rec.n_tag == SOCKET_MATRIX_INFO)
            arr_out.push_back("INFO " + st_rec.str_msg);
        else if (st_rec.n_tag == SOCKET_MATRIX_ATTR)
            arr_out.push_back("ATTR " + st_rec.str_msg);
        else if (st_rec.n_tag == SOCKET_AUDIO_OUT_INFO)
            arr_out.push_back("AUDIO " + st_rec.str_msg);
    }
    return arr_out;
}

// Tests take request_count() before an action and pass it to requests_since() afterwards, which
// separates the requests of that action from earlier ones in the same record.
class MatrixWire : public InterfaceWire {
  protected:
    // The matrix requests from the n_from-th on, once at least n_count of them came.
    std::vector<std::string> requests_since(size_t n_from, size_t n_count = 0) {
        // The requests can reach the record after the HTTP answer, hence the wait. Its result is
        // not checked here: after a timeout the shorter list is returned and the caller's
        // comparison shows what is absent.
        wait_until([&] { return matrix_requests(str_record).size() >= n_from + n_count; }, std::chrono::seconds(30));
        // Read afresh after the wait, so requests beyond n_count that are already recorded are
        // returned too and make an exact comparison fail.
        std::vector<std::string> arr_all = matrix_requests(str_record);
        // The clamp keeps the start iterator inside the vector when fewer than n_from requests
        // exist; the result is then empty.
        return std::vector<std::string>(arr_all.begin() + static_cast<std::ptrdiff_t>(std::min(n_from, arr_all.size())),
                                        arr_all.end());
    }
    size_t request_count() { return matrix_requests(str_record).size(); }
    std::string routes(const std::string &str_expr) { return py_json(str_root + ROUTE_FILE, str_expr); }
    std::string plans(const std::string &str_expr) { return py_json(str_root + PLAN_FILE, str_expr); }
    std::string route_ids() { return routes("[r['matrixId'] for r in d]"); }
    // Call this before start() when the routes are meant to be found at start-up. The folder is
    // created first because the program has not run yet; an existing one is no error.
    void store_routes(const std::string &str_routes) {
        std::filesystem::create_directories(str_root + "/userdata/iot/conf/interface");
        write_file(str_root + ROUTE_FILE, str_routes);
    }
};

// One row of the route table: the route as sent, without an id, and the exact requests expected in
// order. An empty list means that the route is stored but gives no matrix request.
struct route_case_stru_t {
    const char *p_name;
    std::string str_route;
    std::vector<std::string> arr_requests;
};

}  // namespace

TEST_F(MatrixWire, EachRouteGivesItsRequestsAndIsStoredInOrder) {
    // Input 1025 and output 1026 give info(1, 2). In "video and audio", attribute 0 with enable 2
    // counts as on, and attribute 1 appears twice, so its later 0 wins and audio is off. A
    // negative enable gives no ATTR at all. Output type 1 gives an AUDIO request without INFO, and
    // to connector 8 for output 1024 as well as 1025.
    const route_case_stru_t arr_cases[] = {
        {"video without attributes", route(1025, 1026, 0), {info(1, 2)}},
        {"video switched off", route(1025, 1026, 0, R"([{"outAttribute":0,"enable":0}])"), {info(1, 2), attr(2, false)}},
        // The last item of an attribute counts; other attributes are ignored.
        {"video and audio",
         route(1027, 1029, 0,
               R"([{"outAttribute":1,"enable":1},{"outAttribute":0,"enable":2},{"outAttribute":1,"enable":0},{"outAttribute":5,"enable":1}])"),
         {info(3, 5), attr(5, true), audio(3, 5, false)}},
        {"video with a negative enable", route(1025, 1027, 0, R"([{"outAttribute":0,"enable":-4}])"), {info(1, 3)}},
        // The audio output is connector 8 at the service, on without an audio state.
        {"audio output", route(1025, 1024, 1), {audio(1, 8, true)}},
        {"audio output switched off", route(1026, 1025, 1, R"([{"outAttribute":1,"enable":0}])"), {audio(2, 8, false)}},
        {"output type not applied", route(1025, 1026, 2), {}},
        {"output on a card that is no matrix", route(1025, 513, 0), {}},
        {"output on an empty slot", route(1025, 1537, 0), {}},
    };
    start(matrix_card_scenario());
    uint32_t n_id = 0;
    for (const route_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        // The rows share one running program and nothing is deleted in between, so the ids count
        // up from 1 with the rows.
        ++n_id;
        size_t n_from = request_count();
        // The answer repeats the route as sent with the new id placed in front, including
        // attributes that are not applied.
        EXPECT_EQ(http("POST", "interface/matrix-create", "[" + st_case.str_route + "]"),
                  R"({"data":[{"matrixId":)" + std::to_string(n_id) + "," + st_case.str_route.substr(1) +
                      R"(],"code":0,"message":"ok"})");
        EXPECT_EQ(requests_since(n_from, st_case.arr_requests.size()), st_case.arr_requests);
    }
    // Routes 7 to 9 gave no request and are stored all the same.
    EXPECT_EQ(route_ids(), "[1, 2, 3, 4, 5, 6, 7, 8, 9]");
    // The third route keeps its attribute 5 in the file although applying the route ignores it.
    EXPECT_EQ(routes("d[2]['auxInfo'][3]"), R"({"outAttribute": 5, "enable": 1})");
    EXPECT_EQ(routes("sorted(d[0].keys())"), R"(["auxInfo", "matrixId", "matrixIdInfo"])");
    std::string str_list = http("GET", "interface/matrix-list");
    EXPECT_EQ(text_count(str_list, R"("matrixId":)"), 9);
    // The paging fields are 0 although nine routes are listed, so a client has to count the list
    // itself.
    EXPECT_NE(str_list.find(R"(,"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})"),
              std::string::npos)
        << str_list;
}

TEST_F(MatrixWire, EditsMoveRoutesLastAndTheHighestFreedIdIsReused) {
    start(matrix_card_scenario());
    std::string str_created = http("POST", "interface/matrix-create",
                                   "[" + route(1025, 1025, 0) + "," + route(1025, 1026, 0) + "," + route(1025, 1027, 0) + "]");
    EXPECT_EQ(text_count(str_created, R"("matrixId":)"), 3);
    EXPECT_EQ(route_ids(), "[1, 2, 3]");

    // Stored as sent (all its keys), applied, listed last, pushed unchanged.
    size_t n_from = request_count();
    // The extra key "label" shows that an edit replaces the stored object with the one sent
    // instead of picking out known keys.
    const std::string str_edit = R"([{"matrixId":1,"label":"kept",)" + route(1027, 1025, 0).substr(1) + "]";
    EXPECT_EQ(http("PUT", "interface/matrix-edit", str_edit), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(requests_since(n_from, 1), std::vector<std::string>{info(3, 1)});
    EXPECT_EQ(route_ids(), "[2, 3, 1]");
    EXPECT_EQ(routes("d[2]['label']"), "\"kept\"");
    ASSERT_TRUE(wait_ws(0x63612, 1));
    EXPECT_EQ(ws_pushes(0x63612), std::vector<std::string>{str_edit});

    // The first item stays edited and applied; nothing is pushed.
    n_from = request_count();
    // Items are handled one after the other without rollback: route 2 is changed and moved last,
    // then the unknown id 99 ends the call with -3.
    EXPECT_EQ(http("PUT", "interface/matrix-edit", "[" + route_with_id(2, 1028, 1026, 0) + R"(,{"matrixId":99}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(requests_since(n_from, 1), std::vector<std::string>{info(4, 2)});
    EXPECT_EQ(route_ids(), "[3, 1, 2]");
    EXPECT_EQ(http("PUT", "interface/matrix-edit", "[]"), R"({"data":[],"code":0,"message":"ok"})");
    // The count covers the whole test: the first edit gave push 1 and this empty edit gives push
    // 2.
    ASSERT_TRUE(wait_ws(0x63612, 2));
    EXPECT_EQ(ws_pushes(0x63612).back(), "[]");

    // Deleting sends nothing to the card; the highest id freed is given again.
    n_from = request_count();
    EXPECT_EQ(http("DELETE", "interface/matrix-delete", R"([{"matrixId":3}])"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_EQ(route_ids(), "[1, 2]");
    // A new id is the highest stored id plus one. With 1 and 2 left, the next is 3 again.
    EXPECT_NE(http("POST", "interface/matrix-create", "[" + route(1025, 1027, 0) + "]").find(R"("matrixId":3,)"),
              std::string::npos);
    // The first item deletes route 1 and the repeated one no longer finds it, which gives -3. The
    // deletion stands.
    EXPECT_EQ(http("DELETE", "interface/matrix-delete", R"([{"matrixId":1},{"matrixId":1}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    // Id 1 is free, but 3 is still stored, so the new route gets 4 and the gap stays.
    EXPECT_NE(http("POST", "interface/matrix-create", "[" + route(1025, 1025, 0) + "]").find(R"("matrixId":4,)"),
              std::string::npos);
    EXPECT_EQ(route_ids(), "[2, 3, 4]");
    // Two requests for the two creates; the deletions between them add none.
    EXPECT_EQ(requests_since(n_from, 2), (std::vector<std::string>{info(1, 3), info(1, 1)}));

    // A filter that matches nothing is no error: the list is empty and the code is 0.
    EXPECT_EQ(http("GET", "interface/matrix-list?matrixId=99"),
              R"({"data":{"list":[],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    EXPECT_EQ(http("GET", "interface/matrix-list?matrixId=3"),
              R"({"data":{"list":[)" + route_with_id(3, 1025, 1027, 0) +
                  R"(],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    // Bad bodies change nothing, and the file is still written.
    for (const char *p_body : {"{oops", R"({"matrixId":2})"}) {
        // One body is not JSON, the other is an object where an array is expected. Both are
        // refused as a whole, and the answer has no "data" key.
        EXPECT_EQ(http("POST", "interface/matrix-create", p_body), R"({"code":-5,"message":"ok"})");
        EXPECT_EQ(http("PUT", "interface/matrix-edit", p_body), R"({"code":-5,"message":"ok"})");
        EXPECT_EQ(http("DELETE", "interface/matrix-delete", p_body), R"({"code":-5,"message":"ok"})");
    }
    // Here the array itself is valid but its item lacks keys of a route, so the code is the same
    // -5 while the answer does carry an empty "data".
    EXPECT_EQ(http("POST", "interface/matrix-create", R"([{"matrixIdInfo":{"outId":1025}}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(route_ids(), "[2, 3, 4]");
}

TEST_F(MatrixWire, ExecutingAPlanMarksItAloneAndTakesItsRoutesOver) {
    start(matrix_card_scenario());
    http("POST", "interface/matrix-create",
         "[" + route(1025, 1025, 0) + "," + route(1025, 1026, 0) + "," + route(1025, 1027, 0) + "]");
    // Route 2 stands before route 1 on purpose, so that plan order and id order give different
    // results.
    const std::string str_day = "[" + route_with_id(2, 1028, 1026, 0) + "," + route_with_id(1, 1027, 1025, 0) + "]";
    // Route 9 does not exist: executing the plan skips it.
    const std::string str_night = "[" + route_with_id(9, 1026, 1029, 0) + "," +
                                  route_with_id(3, 1026, 1027, 0, R"([{"outAttribute":0,"enable":1}])") + "]";
    EXPECT_EQ(http("POST", "interface/matrixplan-create",
                   R"([{"name":"Day","planIdInfo":)" + str_day + R"(},{"name":"Night","planIdInfo":)" + str_night + "}]"),
              R"({"data":[{"planId":1,"planIdInfo":)" + str_day + R"(,"name":"Day","state":0},{"planId":2,"planIdInfo":)" +
                  str_night + R"(,"name":"Night","state":0}],"code":0,"message":"ok"})");

    size_t n_from = request_count();
    EXPECT_EQ(http("POST", "interface/matrixplan-excu", R"({"planId":1})"), R"({"data":[],"code":0,"message":"ok"})");
    // Requests follow the plan's order: route 2 first, then route 1.
    EXPECT_EQ(requests_since(n_from, 2), (std::vector<std::string>{info(4, 2), info(3, 1)}));
    // Each route taken over moves to the end in turn: [1, 2, 3] becomes [1, 3, 2] and then [3, 2,
    // 1].
    EXPECT_EQ(route_ids(), "[3, 2, 1]");
    EXPECT_EQ(routes("d[1]['matrixIdInfo']['inId']"), "1028");
    EXPECT_EQ(plans("[p['state'] for p in d]"), "[1, 0]");

    n_from = request_count();
    EXPECT_EQ(http("POST", "interface/matrixplan-excu", R"({"planId":2})"), R"({"data":[],"code":0,"message":"ok"})");
    // Only route 3 of the plan exists, so its INFO and ATTR are the whole result, and the code is
    // still 0.
    EXPECT_EQ(requests_since(n_from, 2), (std::vector<std::string>{info(2, 3), attr(3, true)}));
    EXPECT_EQ(route_ids(), "[2, 1, 3]");
    EXPECT_EQ(plans("[p['state'] for p in d]"), "[0, 1]");

    // An unknown plan: -3, every plan inactive, no route changed.
    n_from = request_count();
    EXPECT_EQ(http("POST", "interface/matrixplan-excu", R"({"planId":77})"), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(plans("[p['state'] for p in d]"), "[0, 0]");
    EXPECT_EQ(http("POST", "interface/matrixplan-excu", "nope"), R"({"code":-5,"message":"ok"})");

    // A deleted route's id goes to the next route created, and the plan that
    // named the old one now sets the new one.
    EXPECT_EQ(http("DELETE", "interface/matrix-delete", R"([{"matrixId":3}])"), R"({"data":[],"code":0,"message":"ok"})");
    // Routes 2 and 1 are left, so the new route gets id 3, the id that plan 2 refers to.
    http("POST", "interface/matrix-create", "[" + route(1029, 1030, 0) + "]");
    EXPECT_EQ(route_ids(), "[2, 1, 3]");
    EXPECT_EQ(http("POST", "interface/matrixplan-excu", R"({"planId":2})"), R"({"data":[],"code":0,"message":"ok"})");
    // The plan's own copy of the route replaces the stored one: output 1030 from the create
    // becomes 1027.
    EXPECT_EQ(routes("d[2]['matrixIdInfo']['outId']"), "1027");
    // n_from dates from before the unknown plan and the bad body, so this also shows that neither
    // of them sent a matrix request.
    EXPECT_EQ(requests_since(n_from, 3), (std::vector<std::string>{info(5, 6), info(2, 3), attr(3, true)}));

    // Editing stores what is sent, moves the plan last and touches no card.
    n_from = request_count();
    EXPECT_EQ(http("PUT", "interface/matrixplan-edit", R"([{"planId":1,"name":"Morning","planIdInfo":[],"state":1}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    // Both plans now have state 1. Executing a plan clears the others, but an edit stores the
    // state it is given and leaves the other plans alone.
    EXPECT_EQ(plans("[[p['planId'], p['name'], p['state']] for p in d]"), R"([[2, "Night", 1], [1, "Morning", 1]])");
    EXPECT_EQ(http("PUT", "interface/matrixplan-edit", R"([{"planId":5}])"), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(http("GET", "interface/matrixplan-list?planId=1"),
              R"({"data":{"list":[{"planId":1,"name":"Morning","planIdInfo":[],"state":1}],"count":0,"page":0,)"
              R"("totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    // As with routes, the first item takes effect and the repeated id gives -3, leaving plan 1
    // alone in the file.
    EXPECT_EQ(http("DELETE", "interface/matrixplan-delete", R"([{"planId":2},{"planId":2}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(plans("[p['planId'] for p in d]"), "[1]");
    EXPECT_EQ(request_count(), n_from);
}

TEST_F(MatrixWire, AThousandPlansAreStoredAndTheNextIsRefused) {
    start();
    std::string str_body = "[";
    // One plan more than the limit, all in one request, so that the refusal falls on the last
    // item.
    for (int32_t n_i = 0; n_i < 1001; ++n_i)
        str_body += std::string(n_i > 0 ? "," : "") + R"({"name":"P","planIdInfo":[]})";
    str_body += "]";
    std::string str_answer = http("POST", "interface/matrixplan-create", str_body);
    // The first 1000 plans are kept and returned with their ids, even though the answer as a whole
    // has code -3.
    EXPECT_EQ(text_count(str_answer, R"("planId":)"), 1000);
    EXPECT_NE(str_answer.find(R"("planId":1000,"planIdInfo":[],"name":"P","state":0}],"code":-3,"message":"ok"})"),
              std::string::npos);
    EXPECT_EQ(plans("len(d)"), "1000");
    EXPECT_EQ(http("DELETE", "interface/matrixplan-delete", R"([{"planId":500}])"), R"({"data":[],"code":0,"message":"ok"})");
    // The limit is on the number of stored plans, not on the id: deleting 500 leaves 999, and the
    // new plan gets 1001, one above the highest id.
    EXPECT_EQ(http("POST", "interface/matrixplan-create", R"([{"name":"Last","planIdInfo":[]}])"),
              R"({"data":[{"planId":1001,"planIdInfo":[],"name":"Last","state":0}],"code":0,"message":"ok"})");
    EXPECT_EQ(http("POST", "interface/matrixplan-create", R"([{"name":"Over","planIdInfo":[]}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    // The store is full again here, yet the code is -5 and not -3: an item without "planIdInfo" is
    // refused before the limit matters.
    EXPECT_EQ(http("POST", "interface/matrixplan-create", R"([{"name":"No routes"}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(plans("len(d)"), "1000");
}

namespace {

// Two stored routes (the one stored first has the higher id) and what they give.
const std::string STORED_ROUTES = "[" + route_with_id(5, 1025, 1026, 0) + "," +
                                  route_with_id(2, 1027, 1025, 0, R"([{"outAttribute":0,"enable":1}])") + "]";
// Route 5 gives one INFO; route 2 gives an INFO and, for its attribute 0 with enable 1, an ATTR.
// Sorting by id would put route 2 first and fail the comparison.
const std::vector<std::string> STORED_REQUESTS = {info(1, 2), info(3, 1), attr(1, true)};

}  // namespace

TEST_F(MatrixWire, StartUpAppliesTheStoredRoutesInListOrder) {
    // The file has to be in place before start(), since the routes are read from it at start-up.
    store_routes(STORED_ROUTES);
    start(matrix_card_scenario());
    EXPECT_EQ(requests_since(0, STORED_REQUESTS.size()), STORED_REQUESTS);
    // The next id comes from the highest stored id, 5, and not from the last entry, 2, so the new
    // route gets 6.
    EXPECT_NE(http("POST", "interface/matrix-create", "[" + route(1025, 1027, 0) + "]").find(R"("matrixId":6,)"),
              std::string::npos);
}

TEST_F(MatrixWire, AMatrixCardComingOnlineGetsTheStoredRoutes) {
    store_routes(STORED_ROUTES);
    // Started without the matrix scenario, so the card first appears through the report below.
    start();
    // No matrix card yet: nothing to apply.
    EXPECT_EQ(http("GET", "interface/matrix-list").find(R"("matrixId":2)") != std::string::npos, true);
    // Checked after the list answer, which shows that the stored routes are already loaded and
    // simply have not been applied.
    EXPECT_EQ(request_count(), 0u);
    // The report that the card is online sets off the applying; no HTTP call is involved.
    report(REPORT_DEVICE_CARD_ATTRIB, card_report(MATRIX_SLOT, INTERFACE_MATRIX_MODELID, ONLINE));
    // Same requests in the same order as at start-up, counted from 0 because none were sent
    // before.
    EXPECT_EQ(requests_since(0, STORED_REQUESTS.size()), STORED_REQUESTS);
}
