// URI dispatch, do_put_order and the three code/URI look-ups.
#include <gtest/gtest.h>

#include <iterator>

#include "route_list.h"

namespace {

typedef int32_t (*dispatch_func_t)(const std::string &, const std::string &, std::string *);

// Picks the dispatch function under test. Any string other than GET, POST or PUT falls through to
// delete_event, so a misspelt method in a case would run as DELETE.
dispatch_func_t dispatcher(const std::string &method) {
    if (method == "GET")
        return &get_event;
    if (method == "POST")
        return &post_event;
    if (method == "PUT")
        return &put_event;
    return &delete_event;
}

// The text the dispatchers append when no row matches. They return 0 in that case too, so the
// tests recognise a miss by this text.
const std::string k_not_found = "{\"code\":-3}";

// ---- URI dispatch ----------------------------------------------------------

struct dispatch_case {
    const char *p_name;
    const char *p_method;
    // A std::string and not a C string because the EmbeddedNul case needs a zero byte inside: 28
    // characters of URI, the zero byte and "x" make the length of 30 given there.
    std::string str_uri;
    std::string str_before;  // response text handed in
    std::string str_after;   // response text expected back
};

void PrintTo(const dispatch_case &c, std::ostream *os) {
    *os << c.p_method;
}

class UriDispatch : public ::testing::TestWithParam<dispatch_case> {};

// The routes that end in "ok" make the answer a count of the rows that ran: "okok" for the logo
// URI means two rows matched and the dispatch went on after the first. A start text of "x" tells
// appending ("xok") from replacing ("ok").
TEST_P(UriDispatch, AnswersAsExpected) {
    const dispatch_case &c = GetParam();
    std::string str_answer = c.str_before;
    EXPECT_EQ(dispatcher(c.p_method)(c.str_uri, "{}", &str_answer), 0);
    EXPECT_EQ(str_answer, c.str_after);
}

// The routes served by post_test make the rows that ran visible.
INSTANTIATE_TEST_SUITE_P(
    Routes, UriDispatch,
    ::testing::Values(
        dispatch_case{"GetCustomization", "GET", "/olvan/v1/system/customization", "", "ok"},
        dispatch_case{"PostCustomInfo", "POST", "/olvan/v1/system/custom/info", "", "ok"},
        dispatch_case{"PutUpgradeConfig", "PUT", "/olvan/v1/node/upgrade/config", "", "ok"},
        dispatch_case{"BothEqualRowsRun", "POST", "/olvan/v1/system/setting/logo", "", "okok"},
        dispatch_case{"HandlerAppends", "POST", "/olvan/v1/system/custom/info", "x", "xok"},
        dispatch_case{"NoMatchAppends", "POST", "/olvan/v1/nothing", "x", "x" + k_not_found},
        dispatch_case{"TrailingSlash", "POST", "/olvan/v1/system/setting/logo/", "", k_not_found},
        dispatch_case{"LetterCase", "POST", "/olvan/v1/system/Setting/logo", "", k_not_found},
        dispatch_case{"QueryString", "POST", "/olvan/v1/system/setting/logo?a=1", "", k_not_found},
        dispatch_case{"PutQueryString", "PUT", "/olvan/v1/node/upgrade/config?a=1", "", k_not_found},
        dispatch_case{"Prefix", "POST", "/olvan/v1/system/setting", "", k_not_found},
        dispatch_case{"Longer", "POST", "/olvan/v1/system/setting/logos", "", k_not_found},
        dispatch_case{"EmbeddedNul", "POST", std::string("/olvan/v1/system/custom/info\0x", 30), "",
                      k_not_found},
        dispatch_case{"Empty", "GET", "", "", k_not_found},
        dispatch_case{"EndRowUriGet", "GET", "\xFF", "", k_not_found},
        dispatch_case{"EndRowUriDelete", "DELETE", "\xFF", "", k_not_found},
        dispatch_case{"GetOfPostRoute", "GET", "/olvan/v1/system/custom/info", "", k_not_found},
        dispatch_case{"DeleteOfPutRoute", "DELETE", "/olvan/v1/node/upgrade/config", "", k_not_found},
        dispatch_case{"PostOfGetRoute", "POST", "/olvan/v1/system/customization", "", k_not_found},
        dispatch_case{"PutOfGetOnlyRoute", "PUT", "/olvan/v1/node/list", "", k_not_found}),
    [](const ::testing::TestParamInfo<dispatch_case> &info) { return std::string(info.param.p_name); });

// ---- do_put_order ----------------------------------------------------------

TEST(DoPutOrder, ReturnsStatusOfTheRouteThatRan) {
    EXPECT_EQ(do_put_order("/olvan/v1/node/upgrade/config", "{}"), 0);
}

// The URIs are an unknown path, a GET route, a POST route, a PUT route with an added slash, the
// first byte of the end row and an empty string. put_event returns 0 for a miss and reports it in
// the answer text; do_put_order has no answer text and returns -1.
TEST(DoPutOrder, NoPutRouteReturnsMinusOne) {
    for (const std::string &str_uri :
         {std::string("/olvan/v1/nothing"), std::string("/olvan/v1/system/customization"),
          std::string("/olvan/v1/system/setting/logo"), std::string("/olvan/v1/node/upgrade/config/"),
          std::string("\xFF"), std::string()}) {
        EXPECT_EQ(do_put_order(str_uri, "{}"), -1) << str_uri;
    }
}

// ---- get_table_id ----------------------------------------------------------

struct table_id_case {
    uint32_t n_tag;
    int32_t n_index;
    uint32_t n_type;
};

// A code can stand in several tables, and the result is the first hit, with the cloud table
// searched first. The index is a row position, not the low digit of the code: in the cloud table
// 0x000F0305 is followed directly by 0x000F0308, which therefore has index 6.
TEST(GetTableId, FirstRowCarryingTheCode) {
    const table_id_case cases[] = {
        {0x000F0300, 0, EVENT_TABLE_CLOUD},    // cloud table comes first
        {0x000F0308, 6, EVENT_TABLE_CLOUD},    // last cloud row
        {0x00050106, 11, EVENT_TABLE_GET},     // shared by GET and PUT "/olvan/v1/node/clock"
        {0x000F0501, 50, EVENT_TABLE_GET},     // shared by GET and POST "/olvan/v1/centralctrl/vi_cache"
        {0xFFFFFFFF, 9, EVENT_TABLE_GET},      // "/olvan/v1/node/monitor-status"
        {0x00063424, 2, EVENT_TABLE_POST},     // irfile-import before irfile-export
        {0x00040105, 1, EVENT_TABLE_PUT},      // "/olvan/v1/system/restore-factory"
        {0x000F0909, 10, EVENT_TABLE_DELETE},  // last DELETE row
    };
    for (const table_id_case &c : cases) {
        uint32_t n_type = 99;
        EXPECT_EQ(get_table_id(c.n_tag, &n_type), c.n_index) << std::hex << c.n_tag;
        EXPECT_EQ(n_type, c.n_type) << std::hex << c.n_tag;
    }
}

// 0x000F0306 lies in the gap between two cloud codes. Codes of end rows must not count as hits. On
// -4002 the type keeps its old value, so a caller has to test the result before using it.
TEST(GetTableId, UnknownCodeStoresNothing) {
    // 0xFFFFFFFE and 0xF0309 are the codes of the end rows.
    for (uint32_t n_tag : {0x00000001u, 0x000F0306u, 0xFFFFFFFEu, 0x000F0309u}) {
        uint32_t n_type = 99;
        EXPECT_EQ(get_table_id(n_tag, &n_type), -4002) << std::hex << n_tag;
        EXPECT_EQ(n_type, 99u) << std::hex << n_tag;
    }
}

// Takes the expected result from the list and compares it for each row. A code used twice expects
// the earlier place for both rows: 0x00050106 stands under GET and PUT, so its PUT row also
// expects index 11 in the GET table.
TEST(GetTableId, AgreesWithRouteListForEveryCode) {
    std::vector<route_list_row_t> rows = load_route_list();
    // The order has to follow the search order of get_table_id, since the first method with a hit
    // decides the expected table and ends the search.
    const char *methods[] = {"GET", "POST", "PUT", "DELETE"};
    for (const route_list_row_t &st_row : rows) {
        // Expected: the cloud table when it has the code, else the first listed row by method order.
        int32_t n_index = -1;
        uint32_t n_expected_type = 0;
        for (uint32_t t = 0; t < 4 && n_index < 0; t++) {
            std::vector<route_list_row_t> method_rows = route_list_rows(rows, methods[t]);
            for (size_t i = 0; i < method_rows.size(); i++) {
                if (method_rows[i].n_tag == st_row.n_tag) {
                    n_index = static_cast<int32_t>(i);
                    // Route tables are numbered from 1 in this order, so a hit at t = 1 (POST)
                    // expects type 2.
                    n_expected_type = t + 1;
                    break;
                }
            }
        }
        uint32_t n_type = 99;
        EXPECT_EQ(get_table_id(st_row.n_tag, &n_type), n_index) << "route_table.txt:" << st_row.n_line;
        EXPECT_EQ(n_type, n_expected_type) << "route_table.txt:" << st_row.n_line;
    }
}

// ---- get_table_tag ---------------------------------------------------------

TEST(GetTableTag, WriteRoutesOnly) {
    struct tag_case {
        const char *p_uri;
        uint32_t n_tag;
    };
    const tag_case cases[] = {
        {"/olvan/v1/node/clock", 0x00050106},      // PUT row
        {"/olvan/v1/node/selfcheck", 0x00050409},  // POST row, not GET's 0x0005040A
        {"/olvan/v1/centralctrl/vi_cache", 0x000F0501},
        {"/olvan/v1/interface/irfile-export", 0x00063424},
        {"/olvan/v1/system/setting/logo", 0xFFFFFFFF},
        {"/olvan/v1/centralctrl/delete_button_trigger", 0x000F0909},  // last DELETE row
    };
    for (const tag_case &c : cases) {
        uint32_t n_tag = 0;
        EXPECT_EQ(get_table_tag(c.p_uri, &n_tag), 0) << c.p_uri;
        // For the logo URI 0xFFFFFFFF is a stored code that comes with a result of 0, so that
        // value is no sign of a miss.
        EXPECT_EQ(n_tag, c.n_tag) << c.p_uri;
    }
}

// A URI known just to GET counts as a miss, as do an added slash and another letter case. The
// preset 7 must survive the call.
TEST(GetTableTag, NoWriteRouteLeavesTagUnchanged) {
    for (const char *p_uri : {"/olvan/v1/node/list", "/olvan/v1/system/customization",
                              "/olvan/v1/node/clock/", "/olvan/v1/NODE/clock", "\xFF", ""}) {
        uint32_t n_tag = 7;
        EXPECT_EQ(get_table_tag(p_uri, &n_tag), -1) << p_uri;
        EXPECT_EQ(n_tag, 7u) << p_uri;
    }
}

// ---- get_table_url ---------------------------------------------------------

TEST(GetTableUrl, FirstRouteCarryingTheCode) {
    struct url_case {
        uint32_t n_tag;
        const char *p_uri;
        // In these cases 1 goes with routes found under GET and 0 with the write routes. It is not
        // the table number that get_table_id stores.
        uint8_t n_type;
    };
    const url_case cases[] = {
        {0x00063424, "/olvan/v1/interface/irfile-import", 0},
        {0x000F0200, "/olvan/v1/centralctrl/event-list", 1},
        {0xFFFFFFFF, "/olvan/v1/node/monitor-status", 1},
        {0x00050106, "/olvan/v1/node/clock", 1},
        {0x00040105, "/olvan/v1/system/restore-factory", 0},
        {0x000F0909, "/olvan/v1/centralctrl/delete_button_trigger", 0},
    };
    for (const url_case &c : cases) {
        std::string str_url = "previous";
        uint8_t n_type = 7;
        EXPECT_EQ(get_table_url(str_url, c.n_tag, n_type), 0) << std::hex << c.n_tag;
        EXPECT_EQ(str_url, c.p_uri);
        EXPECT_EQ(n_type, c.n_type) << std::hex << c.n_tag;
    }
}

// On a miss the type becomes 0, which is also the value of a write route, so the result of -1 is
// the sign to go by. get_table_id finds 0x000F0300 in the cloud table, yet it is a miss here.
TEST(GetTableUrl, UnknownCodeClearsTypeAndKeepsUrl) {
    // Cloud-table codes are not routes.
    for (uint32_t n_tag : {0x000F0300u, 0x00000001u, 0xFFFFFFFEu}) {
        std::string str_url = "previous";
        uint8_t n_type = 7;
        EXPECT_EQ(get_table_url(str_url, n_tag, n_type), -1) << std::hex << n_tag;
        EXPECT_EQ(str_url, "previous");
        EXPECT_EQ(n_type, 0) << std::hex << n_tag;
    }
}

}  // namespace
