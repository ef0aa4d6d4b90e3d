// The code index lookup, the candidate decoding and the intelligent remote
// matching: handlers called in this process against a real SQLite index,
// real code files and the simulated SDK service recording every IR send.
#include <filesystem>

#include "board_paths.h"
#include "device.h"
#include "interface_port.h"
#include "ir_database.h"
#include "ir_test_util.h"
#include "test_board.h"

namespace {

// Category ids as the index column category_id and the request field of the same name hold them; a
// lookup takes rows where both category and brand agree.
const int TV = 2;
const int AC = 1;

// A start value of 1 begins a match; the malformed-request test passes 0 to end one. The series id
// goes in unescaped, so it must not contain a quote or backslash.
std::string start_body(const std::string &str_series, int n_category, int n_brand, int n_start = 1) {
    return R"([{"start":)" + std::to_string(n_start) + R"(,"series_id":")" + str_series +
           R"(","category_id":)" + std::to_string(n_category) + R"(,"brand_id":)" + std::to_string(n_brand) + "}]";
}

// The port number carries the slot in its high byte and the connector in its low byte: 0x0203,
// sent as 515, comes out as slot 2, connector 3.
std::string send_body(const std::string &str_series, int n_key, int n_port = 0x0203) {
    return R"([{"series_id":")" + str_series + R"(","ir_id":)" + std::to_string(n_port) + R"(,"key_id":)" +
           std::to_string(n_key) + "}]";
}

// The key_id stays 0 whichever key was sent, because the verdict applies to the key last sent.
// After a send of key 3 the answer still says 0, yet candidates are compared on key 3. A stable
// value of 1 means the appliance reacted, 0 that it did not. The device id is added only for air
// conditioners that need one.
std::string answer_body(const std::string &str_series, int n_stable, const std::string &str_ac_id = "") {
    std::string str_body = R"([{"series_id":")" + str_series + R"(","stable":)" + std::to_string(n_stable) +
                           R"(,"key_id":0)";
    if (!str_ac_id.empty())
        str_body += R"(,"ir_ac_device_id":")" + str_ac_id + R"(")";
    return str_body + "}]";
}

const std::string OK0 = R"({"code":0,"message":"ok"})";

std::string code_answer(int n_code) {
    return R"({"code":)" + std::to_string(n_code) + R"(,"message":"ok"})";
}

// The answer of a TV match that hands out no codes: result 0 while the match goes on, 2 once no
// candidate is left. A found remote (result 1) fills ir_data, so tests search that answer for
// parts instead of comparing it whole.
std::string result_answer(int n_result) {
    return R"({"data":{"ir_data":[],"result":)" + std::to_string(n_result) + R"(},"code":0,"message":"ok"})";
}

class IrMatch : public IrTest {
  protected:
    // Three TV remotes of brand 7 in priority order a, b, c: b differs from
    // a only on key 3, c from both on every key.
    void three_tv_remotes() {
        // tv_a takes the default second bytes 0x10 + k, so arr_b starts out equal to it and arr_c
        // shares nothing with either.
        std::vector<uint8_t> arr_b(24);
        std::vector<uint8_t> arr_c(24);
        for (uint8_t k = 0; k < 24; k++) {
            arr_b[k] = static_cast<uint8_t>(0x10 + k);
            arr_c[k] = static_cast<uint8_t>(0x60 + k);
        }
        // The default for key 3 would be 0x13. This one changed byte is what lets an answer on key
        // 3 tell a from b, while an answer on another key treats them alike.
        arr_b[3] = 0x43;
        write_tv_remote("tv_a", 0x04);
        write_tv_remote("tv_b", 0x04, arr_b);
        write_tv_remote("tv_c", 0x09, arr_c);
        // The rows go in as b, a, c, so a lookup that returned them in insertion order would put b
        // first and fail the tests.
        write_index({{TV, 7, "tv_b", "1", 2}, {TV, 7, "tv_a", "1", 1}, {TV, 7, "tv_c", "1", 3}});
        start_node();
    }

    // The reference points into the shared match state, so copy the text if it is needed after a
    // handler that may change that state.
    const std::string &code_of(uint32_t n_slot, uint32_t n_key) const {
        return g_st_ir_data.arr_ir_data[n_slot].arr_ir_data[n_key];
    }
};

}  // namespace

TEST_F(IrMatch, LookupKeepsPriorityOrderAndExcludesWhatCannotBeDecoded) {
    write_tv_remote("tv_a", 0x04);
    write_tv_remote("tv_b", 0x05);
    write_tv_remote("tv_zero", 0x06);
    // A name that would leave the code folder is never opened, even when
    // such a file exists.
    write_tv_remote("../escape", 0x07);
    // Each row tests one rule. The null map, the path with a folder in it and the null sub_cate
    // must stay in the list but be excluded, the last one although its code file exists. The brand
    // 8 row has the lowest priority number, so it would come first if the brand were ignored.
    write_index({{TV, 7, "tv_b", "1", 2},
                 {TV, 7, "tv_a", "1", 1},
                 {TV, 7, nullptr, "1", 3},
                 {TV, 7, "../escape", "1", 4},
                 {TV, 7, "tv_zero", nullptr, 5},
                 {TV, 8, "tv_a", "1", 0}});
    start_node();

    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), OK0);
    // Five rows, not two: undecodable rows still take a place and are only flagged. This must be
    // an ASSERT, since the loop below indexes up to 4.
    ASSERT_EQ(g_st_ir_data.n_item_num, 5u);
    // A null map appears as the text NULL, so the name alone does not show that a row is usable;
    // the flag does. Flag 0 is an open candidate, 1 an excluded one.
    const char *arr_names[] = {"tv_a", "tv_b", "NULL", "../escape", "tv_zero"};
    const uint8_t arr_flags[] = {0, 0, 1, 1, 1};
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(g_st_ir_data.arr_ir_data[i].str_path_name, arr_names[i]) << i;
        EXPECT_EQ(g_st_ir_data.arr_ir_data[i].n_model_match_flag, arr_flags[i]) << i;
    }
    for (uint32_t k = 0; k < IR_KEY_NUM; k++) {
        EXPECT_FALSE(code_of(0, k).empty()) << k;
        // The two remotes differ only in their first byte, 0x04 against 0x05, which every key
        // sends, so each pair of codes must differ.
        EXPECT_NE(code_of(0, k), code_of(1, k)) << k;
        EXPECT_TRUE(code_of(3, k).empty()) << k;
    }
    // the leader mark of 9,000 us is the unit 900
    std::vector<uint16_t> arr_units = ir_units(interface_base64_decode(code_of(0, 0)));
    ASSERT_FALSE(arr_units.empty());
    EXPECT_EQ(arr_units[0], 900);
    // In the same 10 us units, 450 is the 4,500 us that follow the leader mark.
    EXPECT_EQ(arr_units[1], 450);

    // no row for the brand; a second lookup leaves nothing of the first
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s2", TV, 99)), code_answer(-3));
    EXPECT_EQ(g_st_ir_data.n_item_num, 0u);
    EXPECT_TRUE(log_has("#### no find database info , n_item_num = 0"));
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s3", TV, 8)), OK0);
    EXPECT_EQ(g_st_ir_data.n_item_num, 1u);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].str_path_name, "tv_a");
}

TEST_F(IrMatch, LookupStopsAtOneHundredCandidates) {
    std::vector<ir_row_stru_t> arr_rows;
    // The priorities run from 200 down to 96, and tv_a with priority 0 is inserted last, as row
    // 106. It can only be candidate 0 if the rows are sorted before the list is cut at 100;
    // cutting first would lose it.
    for (int i = 0; i < 105; i++)
        arr_rows.push_back({TV, 7, "absent", "1", 200 - i});
    arr_rows.push_back({TV, 7, "tv_a", "1", 0});
    write_tv_remote("tv_a", 0x04);
    write_index(arr_rows);
    start_node();
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), OK0);
    EXPECT_EQ(g_st_ir_data.n_item_num, 100u);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].str_path_name, "tv_a");
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].n_model_match_flag, 0);
}

TEST_F(IrMatch, AnIndexWithoutItsTableFailsEveryLookup) {
    // The database file still exists and opens, holding only an unrelated table, so it is the
    // query that fails and not the opening.
    write_index({}, false);
    start_node();
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), code_answer(-3));
    EXPECT_TRUE(log_has("SQL error: "));
    // the match runs with no candidate: a send finds none
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 0)), code_answer(-3));
}

TEST_F(IrMatch, SendTheFirstCandidateUntilAnAnswerExcludesIt) {
    three_tv_remotes();
    ASSERT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), OK0);
    ASSERT_EQ(g_st_ir_data.n_item_num, 3u);

    // Sending twice must give the same frame: a send does not move on to the next candidate, only
    // an answer does.
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 3)), OK0);
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 3)), OK0);
    std::vector<ApiIrDataPb> arr_sends = ir_sends();
    ASSERT_EQ(arr_sends.size(), 2u);
    EXPECT_EQ(arr_sends[0].interface().slot(), 2u);
    EXPECT_EQ(arr_sends[0].interface().connector(), 3u);
    EXPECT_EQ(arr_sends[0].data(), interface_base64_decode(code_of(0, 3)));
    EXPECT_EQ(arr_sends[1].data(), arr_sends[0].data());

    // not seen: a is out; b's key-3 code differs from a's, so b stays
    EXPECT_EQ(call(Device::ir_result_data_match_process, answer_body("s1", 0)), result_answer(0));
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].n_model_match_flag, 1);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[1].n_model_match_flag, 0);
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 3)), OK0);
    EXPECT_EQ(ir_sends().back().data(), interface_base64_decode(code_of(1, 3)));

    // seen: b's key-3 code is unique, so b is the remote
    std::string str_answer = call(Device::ir_result_data_match_process, answer_body("s1", 1));
    // Only the end of the answer is compared, because the codes before it vary; the loop then
    // looks for an entry for each key.
    EXPECT_NE(str_answer.find(R"("result":1},"code":0,"message":"ok"})"), std::string::npos) << str_answer;
    for (int k = 0; k < IR_KEY_NUM; k++) {
        EXPECT_NE(str_answer.find(R"({"key_id":)" + std::to_string(k) + R"(,"ir_data":")"), std::string::npos) << k;
    }
    // the match has ended
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 3)), code_answer(-3));
    EXPECT_TRUE(g_st_ir_data.str_series_id.empty());
}

TEST_F(IrMatch, SharedCodesConfirmTogetherAndFallTogether) {
    three_tv_remotes();
    ASSERT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), OK0);
    // a and b share key 5: seen, c is out, both are confirmed on key 5
    ASSERT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 5)), OK0);
    // The result stays 0 because two candidates remain and key 5 cannot separate them. Flag 2
    // marks a confirmed candidate, and the per-key flags use the same values: 2 for a key that
    // matched, 1 for one that did not.
    EXPECT_EQ(call(Device::ir_result_data_match_process, answer_body("s1", 1)), result_answer(0));
    EXPECT_EQ(g_st_ir_data.arr_ir_data[0].n_model_match_flag, 2);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[1].n_model_match_flag, 2);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[1].arr_key_match_flag[5], 2);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[2].n_model_match_flag, 1);
    EXPECT_EQ(g_st_ir_data.arr_ir_data[2].arr_key_match_flag[5], 1);
    // key 0 too, then not seen: both confirmed candidates fall at once
    ASSERT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 0)), OK0);
    // On key 0 both a and b send 0x04, 0x10, so one negative answer removes both although they
    // were confirmed before. With c already out nobody is left, which gives result 2 and ends the
    // match.
    EXPECT_EQ(call(Device::ir_result_data_match_process, answer_body("s1", 0)), result_answer(2));
    EXPECT_TRUE(g_st_ir_data.str_series_id.empty());
    // An answer without a running match gets -3, yet it keeps the data object with an empty list
    // and result 0.
    EXPECT_EQ(call(Device::ir_result_data_match_process, answer_body("s1", 0)),
              R"({"data":{"ir_data":[],"result":0},"code":-3,"message":"ok"})");
}

// Identical remotes never fall apart: the match ends on the confirmed-key
// threshold of the category, and category 4 answers 11 keys.
TEST_F(IrMatch, ThresholdOfConfirmedKeysEndsAMatchOfLookalikes) {
    struct threshold_case_stru_t {
        int n_category;
        int n_keys_to_match;
        int n_keys_answered;
    };
    // For a TV, keys 0 to 12 answer result 0 and key 13 ends the match. For category 4, keys 0 to
    // 9 answer 0 and key 10 ends it.
    const threshold_case_stru_t arr_cases[] = {{TV, 14, 14}, {4, 11, 11}};
    write_tv_remote("tv_a", 0x04);
    // The same first byte and the default second bytes make the two files equal, so no answer can
    // exclude just one of them.
    write_tv_remote("tv_twin", 0x04);
    write_index({{TV, 7, "tv_a", "1", 1}, {TV, 7, "tv_twin", "1", 2}, {4, 7, "tv_a", "1", 1}, {4, 7, "tv_twin", "1", 2}});
    start_node();
    for (const threshold_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.n_category);
        ASSERT_EQ(call(Device::ir_intelligent_match, start_body("s", st_case.n_category, 7)), OK0);
        std::string str_answer;
        // Each round sends a new key, as the threshold counts confirmed keys; the first candidate
        // wins only when the last of them is confirmed.
        for (int k = 0; k < st_case.n_keys_to_match; k++) {
            ASSERT_EQ(call(Device::ir_intelligent_data_send, send_body("s", k)), OK0);
            str_answer = call(Device::ir_result_data_match_process, answer_body("s", 1));
            if (k + 1 < st_case.n_keys_to_match) {
                ASSERT_EQ(str_answer, result_answer(0)) << k;
            }
        }
        EXPECT_NE(str_answer.find(R"("result":1)"), std::string::npos) << str_answer;
        // The highest key answered must be present and the next one absent: 13 and 14 for a TV, 10
        // and 11 for category 4. The comma after the number makes the search match the whole id.
        EXPECT_NE(str_answer.find(R"({"key_id":)" + std::to_string(st_case.n_keys_answered - 1) + ","),
                  std::string::npos);
        EXPECT_EQ(str_answer.find(R"({"key_id":)" + std::to_string(st_case.n_keys_answered) + ","),
                  std::string::npos);
    }
}

TEST_F(IrMatch, MalformedRequestsChangeNothing) {
    three_tv_remotes();
    ASSERT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7)), OK0);
    struct bad_case_stru_t {
        int32_t (*p_handler)(const std::string &, std::string *);
        std::string str_body;
        std::string str_answer;
    };
    const std::string TV_FAIL = R"({"data":{"ir_data":[],"result":0},"code":-5,"message":"ok"})";
    // Bodies that do not parse, an empty array and missing, mistyped or empty fields give -5; an
    // object in place of the array gives -18. A well-formed request gets -3 when its series is not
    // the running one or its key is outside 0 to 13. The failures of the answer handlers also
    // carry their usual data object.
    const bad_case_stru_t arr_cases[] = {
        {Device::ir_intelligent_match, "{", code_answer(-5)},
        {Device::ir_intelligent_match, R"({"start":1})", code_answer(-18)},
        {Device::ir_intelligent_match, "[]", code_answer(-5)},
        {Device::ir_intelligent_match, R"([{"start":1,"series_id":"x","category_id":2}])", code_answer(-5)},
        {Device::ir_intelligent_match, R"([{"start":1,"series_id":7,"category_id":2,"brand_id":7}])", code_answer(-5)},
        {Device::ir_intelligent_match, R"([{"start":1,"series_id":"","category_id":2,"brand_id":7}])", code_answer(-5)},
        {Device::ir_intelligent_data_send, send_body("other", 3), code_answer(-3)},
        {Device::ir_intelligent_data_send, send_body("s1", 14), code_answer(-3)},
        {Device::ir_intelligent_data_send, send_body("s1", -1), code_answer(-3)},
        {Device::ir_intelligent_data_send, R"([{"series_id":"s1","key_id":3}])", code_answer(-5)},
        {Device::ir_result_data_match_process, "[]", TV_FAIL},
        {Device::ir_result_data_match_process, R"([{"series_id":"s1","stable":1}])", TV_FAIL},
        {Device::ir_result_data_match_process, answer_body("other", 1),
         R"({"data":{"ir_data":[],"result":0},"code":-3,"message":"ok"})"},
        {Device::ir_ac_result_data_match_process, answer_body("s1", 1),
         R"({"data":{"result":0},"code":-5,"message":"ok"})"},
    };
    for (const bad_case_stru_t &st_case : arr_cases) {
        // The state is checked after every case, so a request that damages the running match is
        // reported with its own body.
        EXPECT_EQ(call(st_case.p_handler, st_case.str_body), st_case.str_answer) << st_case.str_body;
        EXPECT_EQ(g_st_ir_data.str_series_id, "s1") << st_case.str_body;
        EXPECT_EQ(g_st_ir_data.n_item_num, 3u);
        EXPECT_EQ(g_st_ir_data.arr_ir_data[0].n_model_match_flag, 0);
    }
    // This also covers the sends with keys 14 and -1: they must be refused before anything reaches
    // the port.
    EXPECT_TRUE(ir_sends().empty());
    // another start value ends the match; ending nothing is fine too
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7, 0)), OK0);
    EXPECT_TRUE(g_st_ir_data.str_series_id.empty());
    EXPECT_EQ(call(Device::ir_intelligent_match, start_body("s1", TV, 7, 0)), OK0);
    // with no match running an empty id finds nothing
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("", 3)), code_answer(-3));
    EXPECT_EQ(call(Device::ir_result_data_match_process, answer_body("", 1)),
              R"({"data":{"ir_data":[],"result":0},"code":-3,"message":"ok"})");
}

TEST_F(IrMatch, AirConditionerMatchCreatesItsDevice) {
    // The two remotes differ in the first frame byte, which makes their test frames
    // distinguishable below.
    write_ac_remote("ac_one", 0xC3);
    write_ac_remote("ac_two", 0xC4);
    write_index({{AC, 3, "ac_one", "1", 1}, {AC, 3, "ac_two", "1", 2}});
    start_node();
    ASSERT_EQ(call(Device::ir_intelligent_match, start_body("s1", AC, 3)), OK0);
    ASSERT_EQ(g_st_ir_data.n_item_num, 2u);
    // An air conditioner's candidate is decoded to a single test frame, stored under key 0; the
    // other keys stay empty.
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(g_st_ir_data.arr_ir_data[i].n_model_match_flag, 0);
        EXPECT_FALSE(code_of(i, 0).empty());
        EXPECT_TRUE(code_of(i, 1).empty());
    }
    EXPECT_NE(code_of(0, 0), code_of(1, 0));

    // any key sends the test frame (key 0)
    ASSERT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 7)), OK0);
    EXPECT_EQ(ir_sends().back().data(), interface_base64_decode(code_of(0, 0)));
    // A negative answer excludes ac_one but creates no device, even though it names one; the next
    // send therefore comes from ac_two.
    EXPECT_EQ(call(Device::ir_ac_result_data_match_process, answer_body("s1", 0, "hall")),
              R"({"data":{"result":0},"code":0,"message":"ok"})");
    ASSERT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 0)), OK0);
    EXPECT_EQ(ir_sends().back().data(), interface_base64_decode(code_of(1, 0)));

    std::string str_answer = call(Device::ir_ac_result_data_match_process, answer_body("s1", 1, "hall"));
    // The new device starts with mode 0, power on, 26 degrees, swing on and wind speed 0; the
    // stored entry is checked for the same temperature and swing.
    EXPECT_NE(str_answer.find(R"("ir_ac_state":{"ac_mode":0,"ac_power":1,"ac_temperature":26,"ac_swing_switch":1,)"
                              R"("ac_wind_speed":0})"),
              std::string::npos)
        << str_answer;
    EXPECT_NE(str_answer.find(R"("ac_mode_list":[)"), std::string::npos);
    EXPECT_NE(str_answer.find(R"("ir_ac_data":[{"ac_mode":)"), std::string::npos);
    EXPECT_NE(str_answer.find(R"("ac_power":[0,1],"ac_temperature_min":)"), std::string::npos);
    EXPECT_NE(str_answer.find(R"("result":1},"code":0,"message":"ok"})"), std::string::npos);

    // One entry after two answers naming hall, and its file is ac_two: only the positive answer
    // created it, from the candidate sent last.
    ASSERT_EQ(g_ir_data_list.size(), 1u);
    EXPECT_EQ(g_ir_data_list[0].str_device_id, "hall");
    EXPECT_EQ(g_ir_data_list[0].str_ir_file_name, "ac_two");
    EXPECT_EQ(g_ir_data_list[0].n_temp, 26);
    EXPECT_EQ(g_ir_data_list[0].n_swing_mode, 1);
    // The device must reach the file as well as memory. The saved entry has no order device id,
    // since it describes the remote and not a unit commanded with it.
    std::string str_file = read_json(root_path(BP_CONF_DIR "device/ir_ac_device_list.json"));
    EXPECT_NE(str_file.find(R"("str_device_id":"hall")"), std::string::npos) << str_file;
    EXPECT_EQ(str_file.find("str_order_device_id"), std::string::npos);
    EXPECT_EQ(call(Device::ir_intelligent_data_send, send_body("s1", 0)), code_answer(-3));
}
