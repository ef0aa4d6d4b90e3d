// The infrared remote database over the wire: the real centrald with a code
// index and code files in its board tree, curl on the REST routes, the IR
// sends read from the simulator's record and decoded with protoc, and the
// pushes read by a WebSocket client.
#include <filesystem>

#include "dcs_central_ctrl.pb.h"
#include "interface_port.h"
#include "ir_decoder_fixture.h"
#include "public.h"
#include "service_wire.h"
#include "sim_harness.h"

namespace {

// Push codes used to pick the two kinds of message this test compares out of everything the
// WebSocket client received.
const uint32_t IR_STATE_PUSH = 0x63415;
const uint32_t AC_SEND_PUSH = 0xf0805;

class IrWire : public ServiceWire {
  protected:
    // Must run before start(), so that the server finds the index and code files in place. The
    // names tie the two together: remote_map tv_a belongs to irda_tv_a.bin. Each category and
    // brand has a single row, so every match here has one candidate.
    void lay_code_files() {
        std::string str_dir = root_path(BP_IRDB_BINARIES_DIR);
        std::filesystem::create_directories(str_dir);
        ir_fixture::bytes_t arr_tv = ir_fixture::build_keymap_binary(ir_fixture::sample_tv_keymap());
        write_file(str_dir + "irda_tv_a.bin", std::string(arr_tv.begin(), arr_tv.end()));
        ir_fixture::bytes_t arr_ac = ir_fixture::build_ac_binary(ir_fixture::sample_ac_tags());
        write_file(str_dir + "irda_ac_one.bin", std::string(arr_ac.begin(), arr_ac.end()));
        std::string str_db = root_path(BP_IRDB_DATABASE);
        ASSERT_EQ(proc_run({"/usr/bin/sqlite3", str_db,
                            "CREATE TABLE remote_index (category_id INTEGER, brand_id INTEGER, remote_map TEXT, "
                            "sub_cate INTEGER, priority INTEGER);"
                            "INSERT INTO remote_index VALUES (2, 7, 'tv_a', 1, 1);"
                            "INSERT INTO remote_index VALUES (1, 3, 'ac_one', 1, 1);"}),
                  0);
    }

    std::string post(const std::string &str_route, const std::string &str_body) {
        return http("POST", "centralctrl/" + str_route, str_body);
    }

    // Returns all IR sends recorded so far, not just the new ones, so expected counts add up over
    // a test.
    std::vector<sim_record_stru_t> ir_sends() const { return sim_requests_of(str_record, SOCKET_IR_SEND); }
};

}  // namespace

TEST_F(IrWire, TvMatchSendsTheCodesItAnswers) {
    lay_code_files();
    start();
    EXPECT_EQ(post("ir_intelligent_match_start", R"([{"start":1,"series_id":"w1","category_id":2,"brand_id":7}])"),
              R"({"code":0,"message":"ok"})");
    // 770 is 0x0302, that is 3 * 256 + 2, and must reach the service as slot 3, connector 2. Slot
    // and connector differ, so swapping them would show.
    EXPECT_EQ(post("ir_intelligent_match_send", R"([{"series_id":"w1","ir_id":770,"key_id":4}])"),
              R"({"code":0,"message":"ok"})");
    // With a single candidate the first positive answer settles the match, and the codes come back
    // at once.
    std::string str_answer = post("ir_result_match", R"([{"series_id":"w1","stable":1,"key_id":4}])");
    ASSERT_NE(str_answer.find(R"("result":1},"code":0,"message":"ok"})"), std::string::npos) << str_answer;

    // the frame sent for key 4 is the code the answer gives for key 4
    std::vector<sim_record_stru_t> arr_sends = ir_sends();
    ASSERT_EQ(arr_sends.size(), 1u);
    // The search text ends with the opening quote of the value, so after stepping over it n_at is
    // the first character of the code. The code runs to the next quote, which Base64 text cannot
    // contain.
    std::string str_key = R"({"key_id":4,"ir_data":")";
    size_t n_at = str_answer.find(str_key);
    ASSERT_NE(n_at, std::string::npos);
    n_at += str_key.size();
    std::string str_code = str_answer.substr(n_at, str_answer.find('"', n_at) - n_at);
    ApiIrDataPb st_send;
    ASSERT_TRUE(st_send.ParseFromString(arr_sends[0].str_data));
    // The answer carries the code as Base64 and the service receives raw bytes, so the text is
    // decoded before comparing.
    EXPECT_EQ(st_send.data(), interface_base64_decode(str_code));
    // Decoding the same bytes again with protoc checks the field names and values independently of
    // the generated class used above.
    std::string str_text = protoc_decode("ApiIrDataPb", arr_sends[0].str_data);
    EXPECT_NE(str_text.find("slot: 3"), std::string::npos) << str_text;
    EXPECT_NE(str_text.find("connector: 2"), std::string::npos) << str_text;
    // the match has ended
    EXPECT_EQ(post("ir_intelligent_match_send", R"([{"series_id":"w1","ir_id":770,"key_id":4}])"),
              R"({"code":-3,"message":"ok"})");
}

TEST_F(IrWire, AirConditionerMatchThenCommandsAndState) {
    lay_code_files();
    start();
    ASSERT_EQ(post("ir_intelligent_match_start", R"([{"start":1,"series_id":"a1","category_id":1,"brand_id":3}])"),
              R"({"code":0,"message":"ok"})");
    ASSERT_EQ(post("ir_intelligent_match_send", R"([{"series_id":"a1","ir_id":770,"key_id":0}])"),
              R"({"code":0,"message":"ok"})");
    // This answer creates the device hall, which the command below refers to; without it there
    // would be no remote to build the frame from.
    std::string str_answer =
        post("ir_ac_result_match", R"([{"series_id":"a1","stable":1,"key_id":0,"ir_ac_device_id":"hall"}])");
    ASSERT_NE(str_answer.find(R"("result":1},"code":0,"message":"ok"})"), std::string::npos) << str_answer;

    // Kept in a variable because the push to the clients must repeat the request text exactly.
    std::string str_body =
        R"([{"ir_ac_device_id":"hall","ir_order_device_id":"u1","ac_mode":1,"ac_power":1,"ac_temperature":22,)"
        R"("ac_swing_switch":1,"ac_wind_speed":3,"ir_id":770}])";
    EXPECT_EQ(post("ir_ac_send", str_body), R"({"code":0,"message":"ok"})");
    // One frame is the match's test frame, the other the command just sent.
    EXPECT_EQ(ir_sends().size(), 2u);
    // the port reports sending, then the request goes to every client
    ASSERT_TRUE(wait_ws(AC_SEND_PUSH, 1));
    std::vector<std::string> arr_order;
    // Other pushes may come in between, so only these two codes are kept, in order of arrival.
    for (const wire_push_stru_t &st_push : wire_push_list(str_ws_out)) {
        if (st_push.n_code == IR_STATE_PUSH || st_push.n_code == AC_SEND_PUSH)
            arr_order.push_back(st_push.str_text);
    }
    EXPECT_EQ(arr_order, (std::vector<std::string>{R"([{"irId":770,"commState":{"commDir":0,"commState":1}}])",
                                                   str_body}));

    // Asking for one unit returns its state without the ids, with the values of the last command.
    // The id is passed in quotes.
    EXPECT_EQ(http("GET", R"(centralctrl/ir_ac_state?ir_order_device_id="u1")"),
              R"({"data":{"ir_ac_data":[{"ac_mode":1,"ac_power":1,"ac_temperature":22,"ac_swing_switch":1,)"
              R"("ac_wind_speed":3}]},"code":0,"message":"ok"})");
    // Without an id the answer lists the units, and each entry names its device and its unit so
    // that they can be told apart.
    std::string str_list = http("GET", "centralctrl/ir_ac_state");
    EXPECT_NE(str_list.find(R"({"ir_ac_device_id":"hall","ir_order_device_id":"u1","ac_mode":1,)"), std::string::npos)
        << str_list;
}
