// Infrared over the wire: code records and their file, import and export
// with their progress pushes and node paths, learning and sending, with
// curl on the API port, the WebSocket client on the report port and the
// simulated device-SDK service's record.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "interface_port.h"
#include "interface_wire_fixture.h"

namespace {

// The three codes select the WebSocket pushes a test looks at: import and export progress,
// learning states and send states. Each is compared as a separate sequence, so order between two
// codes is not tested.
constexpr uint32_t CODE_FILE_RATE = 0x40830;
constexpr uint32_t CODE_LEARN_STATE = 0x63412;
constexpr uint32_t CODE_SEND_STATE = 0x63415;
constexpr uint32_t IR_A = 25600;  // slot 100, connector 0
constexpr uint32_t IR_B = 25601;

// A value computed by python3 over the JSON file (d) at the path.
std::string py_file(const std::string &str_path, const std::string &str_expr) {
    // The expression is pasted into the Python program and sees the parsed file as d. The result
    // is printed by json.dumps, so expected texts need Python's spacing, a blank after each comma
    // and colon, unlike the compact JSON the API answers with.
    std::string str_out;
    proc_run({"/usr/bin/python3", "-c",
              "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(json.dumps(" + str_expr + "))", str_path},
             &str_out);
    // Python's print ends the output with a newline, which would break the exact comparisons.
    while (!str_out.empty() && str_out.back() == '\n')
        str_out.pop_back();
    return str_out;
}

// The key goes into keyNum, which the service then reports as the record's irFileId. The data is
// base64 text already, and nothing is escaped here, so an argument holding a quote or a backslash
// would break the JSON.
std::string record_item(const std::string &str_key, const std::string &str_name, const std::string &str_data) {
    return R"({"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme","devModel":"t1","keyNum":")" +
           str_key + R"(","keyName":")" + str_name + R"("},"data":")" + str_data + R"("}})";
}

// Durations are written as 16-bit values, low byte first, in the layout the classifier reads: 450
// is 0x01C2 and becomes C2 01.
std::string frame(const std::vector<uint32_t> &arr_units) {
    std::string str_out;
    for (uint32_t n_unit : arr_units) {
        str_out.push_back(static_cast<char>(n_unit & 0xFF));
        str_out.push_back(static_cast<char>((n_unit >> 8) & 0xFF));
    }
    return str_out;
}

// The port id is split back into slot and connector: 25601 >> 8 is 100 and 25601 & 0xFF is 1. The
// frame travels as raw bytes here, not as the base64 text used on the API.
std::string ir_data(uint32_t n_id, const std::string &str_bytes) {
    ApiIrDataPb st_data;
    st_data.mutable_interface()->set_slot(n_id >> 8);
    st_data.mutable_interface()->set_connector(n_id & 0xFF);
    st_data.set_data(str_bytes);
    return st_data.SerializeAsString();
}

// Builds the exact text of a progress push, with percent and subpercent equal. In these tests mode
// 1 is an import and 2 an export; state 1 means under way, 2 finished and 4 failed, so rate(50, 1,
// 4) is an import that failed at half way.
std::string rate(int32_t n_percent, int32_t n_mode, int32_t n_state) {
    std::string str_p = std::to_string(n_percent);
    return R"({"percent":)" + str_p + R"(,"subpercent":)" + str_p + R"(,"mode":)" + std::to_string(n_mode) +
           R"(,"type":1,"state":)" + std::to_string(n_state) + R"(,"code":0,"message":"ok"})";
}

// The states seen in these tests are 3 for a learning that began, 0 for a stored frame, 1 for a
// time-out, 5 for an empty frame in list learning and 6 for a learning stopped by a request for
// another port. A calibration state of 1 goes with a frame stored although its check failed.
std::string learn_push(uint32_t n_id, int32_t n_state, int32_t n_calibration = 0) {
    return R"([{"irId":)" + std::to_string(n_id) + R"(,"state":)" + std::to_string(n_state) +
           R"(,"irCalibrationState":)" + std::to_string(n_calibration) + "}]";
}

// State 1 is pushed when a frame goes out and 0 when the port is idle again, so each send adds a
// pair.
std::string send_push(uint32_t n_id, int32_t n_state) {
    return R"([{"irId":)" + std::to_string(n_id) + R"(,"commState":{"commDir":0,"commState":)" +
           std::to_string(n_state) + "}}]";
}

// Whether the texts of want appear in got in that order (other pushes of the
// code, such as an upload's own progress, may come between them).
bool in_order(const std::vector<std::string> &arr_got, const std::vector<std::string> &arr_want) {
    // One pass over the pushes is enough: n_next moves on only when the text now waited for turns
    // up. Wanting A, B matches A, X, B but not B, A, and an empty list of wanted texts always
    // matches.
    size_t n_next = 0;
    for (const std::string &str_got : arr_got)
        if (n_next < arr_want.size() && str_got == arr_want[n_next])
            ++n_next;
    return n_next == arr_want.size();
}

std::string join(const std::vector<std::string> &arr) {
    std::string str_out;
    for (const std::string &str : arr)
        str_out += str + "\n";
    return str_out;
}

class InterfaceIrWire : public InterfaceWire {
  protected:
    std::string ir_file() const { return str_root + "/userdata/iot/conf/interface/ir_file.json"; }

    // POST irfile-import with the two parts, as a browser form sends them.
    std::string import(const std::string &str_config, const std::string &str_source) {
        std::string str_cfg = str_root + "/tmp/config.json";
        std::string str_src = str_root + "/tmp/source.json";
        write_file(str_cfg, str_config);
        write_file(str_src, str_source);
        std::string str_out;
        proc_run({"/usr/bin/curl", "-s", "-m", "10", "-H", "Authorization: Bearer " + str_token, "-F",
                  "config=@" + str_cfg, "-F", "file=@" + str_src,
                  "http://127.0.0.1:" + std::to_string(PORT_HTTP_API + n_offset) + "/olvan/v1/interface/irfile-import"},
                 &str_out);
        return str_out;
    }

    // The pushes of a code from the n-th on.
    std::vector<std::string> pushes_from(uint32_t n_code, size_t n_from) const {
        std::vector<std::string> arr = ws_pushes(n_code);
        // Asking for more pushes than have come gives an empty list; without the test the begin
        // iterator would run past the end.
        return arr.size() > n_from ? std::vector<std::string>(arr.begin() + static_cast<long>(n_from), arr.end())
                                   : std::vector<std::string>();
    }

    // Waits for the text among the pushes of the code from the n-th on.
    bool wait_push(uint32_t n_code, const std::string &str_text, size_t n_from = 0) {
        // Pushes arrive on their own connection, so one may come after the HTTP answer. The caller
        // passes the count taken before its request as n_from, or an equal text from an earlier
        // step would end the wait at once.
        return wait_until([&] { return in_order(pushes_from(n_code, n_from), {str_text}); },
                          std::chrono::seconds(30));
    }

    // The data bytes of the SOCKET_IR_SEND requests after the first n_skip.
    std::vector<std::pair<int64_t, std::string>> ir_sends(size_t n_skip = 0) const {
        std::vector<std::pair<int64_t, std::string>> arr_out;
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, SOCKET_IR_SEND);
        for (size_t n_i = n_skip; n_i < arr.size(); ++n_i) {
            ApiIrDataPb st_data;
            st_data.ParseFromString(arr[n_i].str_data);
            arr_out.emplace_back(arr[n_i].n_us, st_data.data());
        }
        return arr_out;
    }
};

}  // namespace

TEST_F(InterfaceIrWire, CodeRecordsAreListedEditedDeletedAndMirroredToTheFile) {
    start();
    // All three items are echoed in the answer, including the first "1" that the third one
    // replaces; only the file shows the final list.
    EXPECT_EQ(http("POST", "interface/irfile-create",
                   "[" + record_item("1", "power", "AQID") + "," + record_item("2", "mute", "BAU=") + "," +
                       record_item("1", "power2", "Bw==") + "]"),
              R"({"data":[{"irFileId":"1","irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme",)"
              R"("devModel":"t1","keyNum":"1","keyName":"power"},"data":"AQID"}},)"
              R"({"irFileId":"2","irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme",)"
              R"("devModel":"t1","keyNum":"2","keyName":"mute"},"data":"BAU="}},)"
              R"({"irFileId":"1","irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme",)"
              R"("devModel":"t1","keyNum":"1","keyName":"power2"},"data":"Bw=="}}],"code":0,"message":"ok"})");
    // The second "1" replaced the first and went to the end.
    EXPECT_EQ(py_file(ir_file(), "d"),
              R"([{"devtype": "tv", "devmanufacturer": "acme", "devmodel": "t1", "keynum": "2", "keyname": "mute", )"
              R"("data": "BAU="}, {"devtype": "tv", "devmanufacturer": "acme", "devmodel": "t1", "keynum": "1", )"
              R"("keyname": "power2", "data": "Bw=="}])");
    EXPECT_EQ(http("GET", "interface/irfile-list?irFileId=2"),
              R"({"data":{"list":[{"irFileId":"2","irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":)"
              R"("acme","devModel":"t1","keyNum":"2","keyName":"mute"},"data":"BAU="}}],"count":0,"page":0,)"
              R"("totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    EXPECT_NE(http("GET", "interface/irfile-list?irFileId=3").find(R"("list":[])"), std::string::npos);

    // An edit keeps the record's id and place; a missing id ends the request.
    EXPECT_EQ(http("PUT", "interface/irfile-edit",
                   R"([{"irFileId":"2","irFileIdInfo":{"auxInfo":{"keyNum":"9","keyName":"off"},"data":"CQ=="}},)"
                   R"({"irFileId":"404","irFileIdInfo":{"auxInfo":{}}}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(py_file(ir_file(), "[[r['keynum'], r['keyname'], r['data'], r['devtype']] for r in d]"),
              R"([["9", "off", "CQ==", "tv"], ["1", "power2", "Bw==", "tv"]])");
    EXPECT_NE(http("GET", "interface/irfile-list?irFileId=2").find(R"("keyNum":"9")"), std::string::npos);

    // The first item deletes the record and the second no longer finds it, so the request ends
    // with -3 while the deletion stands.
    EXPECT_EQ(http("DELETE", "interface/irfile-delete", R"([{"irFileId":"1"},{"irFileId":"1"}])"),
              R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["9"])");
    // A body that is not JSON is answered without a data field; a JSON item with a keyNum of the
    // wrong type, as in the last check, fails with the same code but with an empty list.
    for (const char *p_route : {"interface/irfile-create", "interface/irfile-delete"}) {
        EXPECT_EQ(http(p_route == std::string("interface/irfile-create") ? "POST" : "DELETE", p_route, "not json"),
                  R"({"code":-5,"message":"ok"})");
    }
    // The number 5 is not accepted in place of the text "5".
    EXPECT_EQ(http("POST", "interface/irfile-create", R"([{"irFileIdInfo":{"auxInfo":{"keyNum":5}}}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
}

TEST_F(InterfaceIrWire, AFullListTakesExistingKeysOnly) {
    start();
    std::string str_body = "[";
    // The keys run from "0" to "999", so a record's index equals its key until one of them is
    // replaced.
    for (int n_i = 0; n_i < 1000; ++n_i)
        str_body += (n_i ? "," : "") + std::string(R"({"irFileIdInfo":{"auxInfo":{"keyNum":")") +
                    std::to_string(n_i) + R"("},"data":"AQ=="}})";
    str_body += "]";
    EXPECT_NE(http("POST", "interface/irfile-create", str_body).find(R"("code":0,"message":"ok"})"), std::string::npos);
    EXPECT_EQ(py_file(ir_file(), "len(d)"), "1000");

    EXPECT_EQ(http("POST", "interface/irfile-create", "[" + record_item("new", "x", "AQ==") + "]"),
              R"({"data":[],"code":-3,"message":"ok"})");
    // Replacing "500" takes the old record out before the new one is appended, so the length stays
    // 1000. Index 499 still holds "499" and the last place now holds "500".
    EXPECT_NE(http("POST", "interface/irfile-create", "[" + record_item("500", "again", "Ag==") + "]")
                  .find(R"("code":0,"message":"ok"})"),
              std::string::npos);
    EXPECT_EQ(py_file(ir_file(), "[len(d), d[-1]['keynum'], d[-1]['keyname'], d[499]['keynum']]"),
              R"([1000, "500", "again", "499"])");

    // Learning a new key is refused, an existing one and a stop are not.
    const std::string str_learn = R"({"irId":25600,"enable":1,"timeout":5000,"irInfo":{"keyNum":")";
    // The refusal comes before the device is asked: the record below holds no SOCKET_IR_SET for
    // this request.
    EXPECT_EQ(http("POST", "interface/ir-learn", str_learn + R"(new"}})"), R"({"data":{},"code":-3,"message":"ok"})");
    EXPECT_EQ(http("POST", "interface/ir-learn", str_learn + R"(7"}})"), R"({"data":{},"code":0,"message":"ok"})");
    EXPECT_EQ(http("POST", "interface/ir-learn", R"({"irId":25600,"enable":0,"irInfo":{"keyNum":"new"}})"),
              R"({"data":{},"code":0,"message":"ok"})");
    std::vector<sim_record_stru_t> arr_sets = sim_requests_of(str_record, SOCKET_IR_SET);
    ASSERT_EQ(arr_sets.size(), 3u);  // start, then the stop of the waiting one and the request's own stop
    EXPECT_EQ(arr_sets[0].str_msg, R"({"interface":{"slot":100},"learn_switch":true})");
    // A false learn_switch and a connector of 0 are protobuf default values and are left out of
    // the text, so a stop shows the slot alone.
    EXPECT_EQ(arr_sets[2].str_msg, R"({"interface":{"slot":100}})");
}

TEST_F(InterfaceIrWire, ImportStopsAtAFailingItemAndNodePathsAreChecked) {
    start();
    // The third item has no auxInfo and therefore no key. Items 1 and 2 are stored by the time it
    // fails with -5, and they stay; item 4 is not reached.
    std::string str_src = "[" + record_item("1", "a", "AQ==") + "," + record_item("2", "b", "Ag==") +
                          R"(,{"irFileIdInfo":{"data":"Aw=="}},)" + record_item("4", "d", "BA==") + "]";
    std::string str_answer = import(R"({"type":1})", str_src);
    EXPECT_NE(str_answer.find(R"("code":-5,"message":"ok"})"), std::string::npos) << str_answer;
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["1", "2"])");
    EXPECT_EQ(import(R"({"type":1})", "[]"), R"({"data":[],"code":-1,"message":"ok"})");
    EXPECT_EQ(import(R"({"type":3})", str_src), R"({"code":-3,"message":"ok"})");
    EXPECT_EQ(import("not json", str_src), R"({"code":-3,"message":"ok"})");
    // Uploaded text that is not UTF-8 is refused as text that is not JSON;
    // nothing of it is stored.
    std::string str_not_json = import(R"({"type":1})", "not json");
    EXPECT_EQ(import(R"({"type":1})", "[" + record_item("5", "e\xff", "BQ==") + "]"), str_not_json);
    // The byte C0 cannot occur in valid UTF-8. Here it stands in the config part, so the request
    // is refused with the config's own code, -3, although the source list could be read.
    EXPECT_EQ(import("{\"type\":1,\"x\":\"\xc0\xaf\"}", str_src), R"({"code":-3,"message":"ok"})");
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["1", "2"])");

    // Type 2 reads a regular file under the export roots only.
    std::string str_user = str_root + "/userdata";
    write_file(str_user + "/codes.json", "[" + record_item("7", "g", "Bw==") + "]");
    write_file(str_root + "/tmp/outside.json", "[" + record_item("8", "h", "CA==") + "]");
    // The first link makes a folder under userdata lead to tmp, the second does the same for a
    // single file. Together they cover a link in the middle of a path and one at its end.
    ASSERT_EQ(::symlink((str_root + "/tmp").c_str(), (str_user + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((str_root + "/tmp/outside.json").c_str(), (str_user + "/link.json").c_str()), 0);
    ASSERT_EQ(::mkfifo((str_user + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((str_user + "/dir.json").c_str(), 0700), 0);
    write_file(str_user + "/-codes.json", read_file(str_user + "/codes.json"));
    // Every source exists; only the path check turns them away.
    for (const char *p_path : {"userdata/codes.json", "/userdata/../tmp/outside.json", "/userdata/-codes.json",
                               "/tmp/outside.json", "/userdata/out/outside.json", "/userdata/link.json",
                               "/userdata/fifo", "/userdata/dir.json"}) {
        size_t n_rates = ws_pushes(CODE_FILE_RATE).size();
        // For type 2 the list comes from the path, so the file part is only an empty list.
        EXPECT_EQ(import(std::string(R"({"type":2,"path":")") + p_path + R"("})", "[]"),
                  R"({"code":-3,"message":"ok"})")
            << p_path;
        // The failing push is the last one, so once it is there the whole sequence can be checked
        // without a further wait.
        ASSERT_TRUE(wait_push(CODE_FILE_RATE, rate(50, 1, 4), n_rates)) << p_path;
        EXPECT_TRUE(in_order(pushes_from(CODE_FILE_RATE, n_rates), {rate(0, 1, 1), rate(30, 1, 1), rate(50, 1, 4)}))
            << p_path;
    }
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["1", "2"])");
    size_t n_rates = ws_pushes(CODE_FILE_RATE).size();
    EXPECT_NE(import(R"({"type":2,"path":"/userdata/codes.json"})", "[]").find(R"("code":0,"message":"ok"})"),
              std::string::npos);
    ASSERT_TRUE(wait_push(CODE_FILE_RATE, rate(100, 1, 2), n_rates));
    std::vector<std::string> arr_rates = pushes_from(CODE_FILE_RATE, n_rates);
    EXPECT_TRUE(in_order(arr_rates, {rate(0, 1, 1), rate(30, 1, 1), rate(50, 1, 1), rate(100, 1, 2)}));
    // The success path also passes 50 percent, but with state 1; this makes sure that no failing
    // push was mixed in.
    EXPECT_FALSE(in_order(arr_rates, {rate(50, 1, 4)}));
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["1", "2", "7"])");
}

TEST_F(InterfaceIrWire, ExportAnswersTheListOrWritesACheckedNodePath) {
    start();
    http("POST", "interface/irfile-create", "[" + record_item("1", "a", "AQ==") + "," + record_item("x", "b", "Ag==") + "]");
    // An archive already lying in userdata must survive an export of type 1; its content is
    // compared after the request.
    std::string str_archive = str_root + "/userdata/iot/conf.iot";
    write_file(str_archive, "archive bytes");

    size_t n_rates = ws_pushes(CODE_FILE_RATE).size();
    std::string str_body = http("POST", "interface/irfile-export", R"({"type":1})");
    std::string str_list = http("GET", "interface/irfile-list");
    // The export answers with the bare list, without the usual wrapper. The expected text is cut
    // from the irfile-list answer, from behind the opening {"data":{"list": up to ,"count"; the
    // second substr argument is a length, so the prefix size is subtracted from the position
    // found.
    EXPECT_EQ(str_body, str_list.substr(std::string(R"({"data":{"list":)").size(),
                                        str_list.find(R"(,"count")") - std::string(R"({"data":{"list":)").size()));
    EXPECT_EQ(read_file(str_archive), "archive bytes");
    ASSERT_TRUE(wait_ws(CODE_FILE_RATE, n_rates + 4));
    EXPECT_EQ(pushes_from(CODE_FILE_RATE, n_rates),
              (std::vector<std::string>{rate(10, 2, 1), rate(40, 2, 1), rate(70, 2, 1), rate(100, 2, 2)}));

    std::string str_user = str_root + "/userdata";
    ASSERT_EQ(::symlink((str_root + "/tmp").c_str(), (str_user + "/out").c_str()), 0);
    // The target of this link does not exist, so an export that followed the link would create
    // tmp/target.json, which is looked for after the loop.
    ASSERT_EQ(::symlink((str_root + "/tmp/target.json").c_str(), (str_user + "/link.json").c_str()), 0);
    ASSERT_EQ(::mkfifo((str_user + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((str_user + "/dir.json").c_str(), 0700), 0);
    // The same kinds of path as for the import, with one more at the end: a file in a folder that
    // does not exist, which the export does not create.
    for (const char *p_path : {"userdata/e.json", "/userdata/../tmp/e.json", "/userdata/-e.json", "/tmp/e.json",
                               "/userdata/out/e.json", "/userdata/link.json", "/userdata/fifo", "/userdata/dir.json",
                               "/userdata/nofolder/e.json"}) {
        n_rates = ws_pushes(CODE_FILE_RATE).size();
        EXPECT_EQ(http("POST", "interface/irfile-export", std::string(R"({"type":2,"path":")") + p_path + R"("})"),
                  R"({"code":-3,"message":""})")
            << p_path;
        ASSERT_TRUE(wait_ws(CODE_FILE_RATE, n_rates + 3));
        // A refused path skips the 70 percent step and ends at 100 with state 4. The sequence is
        // compared whole here, so an extra push would fail as well.
        EXPECT_EQ(pushes_from(CODE_FILE_RATE, n_rates),
                  (std::vector<std::string>{rate(10, 2, 1), rate(40, 2, 1), rate(100, 2, 4)}))
            << p_path;
    }
    EXPECT_FALSE(file_exists(str_root + "/tmp/e.json"));
    EXPECT_FALSE(file_exists(str_root + "/tmp/target.json"));
    // lstat looks at the entry itself rather than through a link, so the two checks show that the
    // FIFO and the folder were not replaced by a file.
    struct stat st {};
    EXPECT_TRUE(::lstat((str_user + "/fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::lstat((str_user + "/dir.json").c_str(), &st) == 0 && S_ISDIR(st.st_mode));

    // The old content is longer than the new list, so a write that did not cut the file first
    // would leave a tail behind the list and fail the comparison.
    write_file(str_user + "/good.json", "old content that is longer than the list itself, by a good margin " +
                                            std::string(400, '.'));
    EXPECT_EQ(http("POST", "interface/irfile-export", R"({"type":2,"path":"/userdata/good.json"})"),
              R"({"code":0,"message":""})");
    EXPECT_EQ(read_file(str_user + "/good.json"), str_body);
    EXPECT_EQ(py_file(str_user + "/good.json", "[r['irFileId'] for r in d]"), R"(["1", "x"])");
    // n_rates still dates from before the last refused path: its three pushes and the four of the
    // successful export make seven. Waiting for them keeps late ones out of the next count.
    ASSERT_TRUE(wait_ws(CODE_FILE_RATE, n_rates + 7));
    n_rates = ws_pushes(CODE_FILE_RATE).size();
    // Refused before the path (two pushes) or at it (three), each ending failed.
    for (const char *p_bad : {"nope", R"({"type":-1})", R"({"type":7})", R"({"type":2})"})
        EXPECT_EQ(http("POST", "interface/irfile-export", p_bad), R"({"code":-3,"message":""})") << p_bad;
    // Two bodies with two pushes and two with three make ten.
    ASSERT_TRUE(wait_ws(CODE_FILE_RATE, n_rates + 10));
    // Each refused request ends with the failed push, so the joined texts must hold it four times.
    EXPECT_EQ(text_count(join(pushes_from(CODE_FILE_RATE, n_rates)), rate(100, 2, 4)), 4);
}

TEST_F(InterfaceIrWire, LearningStoresTheFirstFrameEvenRightAfterTheAnswer) {
    start();
    // The frame comes on the report channel right behind the SDK's answer.
    std::string str_raw = frame({905, 450, 58, 170, 58, 4000});
    std::string str_clean = frame({900, 450, 56, 169, 56, 4000});
    // The rule makes the simulated service send the frame as soon as it has answered
    // SOCKET_IR_SET. The learning therefore has to be ready to take a frame before the HTTP
    // request returns, or this one would be lost.
    ASSERT_EQ(sim_control(str_control, "rule " + std::to_string(SOCKET_IR_SET) + " then=" +
                                           std::to_string(REPORT_IR_DATA) + " then_data=" +
                                           node_hex(ir_data(IR_A, str_raw))),
              "ok");
    EXPECT_EQ(http("POST", "interface/ir-learn",
                   R"({"irId":25600,"enable":1,"timeout":5000,"liststate":0,"irInfo":{"devType":"tv",)"
                   R"("devManufacturer":"acme","devModel":"t1","keyNum":"77","keyName":"power"}})"),
              R"({"data":{},"code":0,"message":"ok"})");
    // State 3 has to come before 0 even though the frame follows at once; the exact list also
    // rules out a repeated push.
    ASSERT_TRUE(wait_ws(CODE_LEARN_STATE, 2));
    EXPECT_EQ(ws_pushes(CODE_LEARN_STATE), (std::vector<std::string>{learn_push(IR_A, 3), learn_push(IR_A, 0)}));
    EXPECT_EQ(sim_requests_of(str_record, SOCKET_IR_SET).at(0).str_msg,
              R"({"interface":{"slot":100},"learn_switch":true})");
    // The stored frame is the normalised one: 905 became 900, 58 became 56 and 170 became 169, and
    // the names come from the learn request's irInfo.
    EXPECT_EQ(py_file(ir_file(), "d"),
              R"([{"devtype": "tv", "devmanufacturer": "acme", "devmodel": "t1", "keynum": "77", )"
              R"("keyname": "power", "data": ")" + interface_base64_encode(str_clean) + R"("}])");
    // An irId of -1 asks for every port. A port that has not learned anything reports 0 too, the
    // same value as a finished learning.
    EXPECT_EQ(http("GET", "interface/irlearn-state?irId=-1"),
              R"({"data":[{"irId":25600,"state":0,"irCalibrationState":0},)"
              R"({"irId":25601,"state":0,"irCalibrationState":0}],"code":0,"message":"ok"})");
    // Without this the rule would answer the next learn request with the old frame before the test
    // could send its own.
    ASSERT_EQ(sim_control(str_control, "clear"), "ok");

    // A later frame finds nobody learning: nothing stored, nothing pushed.
    report(REPORT_IR_DATA, ir_data(IR_B, frame({240, 60, 61})));
    std::string str_file = read_file(ir_file());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ws_pushes(CODE_LEARN_STATE).size(), 2u);
    EXPECT_EQ(read_file(ir_file()), str_file);

    // A recognised frame that fails its check is stored as received.
    std::string str_bad = frame({905, 450, 58, 5});
    http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1,"timeout":5000,"irInfo":{"keyNum":"78"}})");
    report(REPORT_IR_DATA, ir_data(IR_A, str_bad));
    ASSERT_TRUE(wait_push(CODE_LEARN_STATE, learn_push(IR_A, 0, 1)));
    EXPECT_EQ(py_file(ir_file(), "[d[-1]['keynum'], d[-1]['data'], d[-1]['devtype']]"),
              R"(["78", ")" + interface_base64_encode(str_bad) + R"(", ""])");

    // List learning: an empty frame answers 5.
    http("POST", "interface/ir-learn", R"({"irId":25601,"enable":1,"timeout":5000,"liststate":1,"irInfo":{"keyNum":"79"}})");
    report(REPORT_IR_DATA, ir_data(IR_B, ""));
    ASSERT_TRUE(wait_push(CODE_LEARN_STATE, learn_push(IR_B, 5)));
    // The empty frame still makes a record, with no data in it.
    EXPECT_EQ(py_file(ir_file(), "[d[-1]['keynum'], d[-1]['data']]"), R"(["79", ""])");
}

TEST_F(InterfaceIrWire, ARequestForAnotherPortStopsTheLearningOneAndTimeOutsEnd) {
    start();
    http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1,"timeout":400,"irInfo":{"keyNum":"1"}})");
    EXPECT_EQ(http("POST", "interface/ir-learn", R"({"irId":25601,"enable":1,"timeout":5000,"irInfo":{"keyNum":"2"}})"),
              R"({"data":{},"code":0,"message":"ok"})");
    std::vector<sim_record_stru_t> arr_sets = sim_requests_of(str_record, SOCKET_IR_SET);
    // The second request causes two device calls, the stop on the old port and the start on the
    // new one, in that order.
    ASSERT_EQ(arr_sets.size(), 3u);
    EXPECT_EQ(arr_sets[1].str_msg, R"({"interface":{"slot":100}})");  // the stop, on the learning port
    EXPECT_EQ(arr_sets[2].str_msg, R"({"interface":{"slot":100,"connector":1},"learn_switch":true})");
    ASSERT_TRUE(wait_ws(CODE_LEARN_STATE, 3));
    // The first learning's time-out passes without a push of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(ws_pushes(CODE_LEARN_STATE),
              (std::vector<std::string>{learn_push(IR_A, 3), learn_push(IR_A, 6), learn_push(IR_B, 3)}));
    report(REPORT_IR_DATA, ir_data(IR_B, frame({240, 60, 61})));
    ASSERT_TRUE(wait_push(CODE_LEARN_STATE, learn_push(IR_B, 0)));
    // Only the second key is in the file: the stopped learning left no record.
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["2"])");

    // A time-out: state 1, and a late frame is not stored.
    size_t n_pushes = ws_pushes(CODE_LEARN_STATE).size();
    http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1,"timeout":150,"irInfo":{"keyNum":"3"}})");
    ASSERT_TRUE(wait_push(CODE_LEARN_STATE, learn_push(IR_A, 1), n_pushes));
    // The exact list shows that the time-out is reported once and directly after the start.
    EXPECT_EQ(pushes_from(CODE_LEARN_STATE, n_pushes),
              (std::vector<std::string>{learn_push(IR_A, 3), learn_push(IR_A, 1)}));
    report(REPORT_IR_DATA, ir_data(IR_A, frame({240, 60, 61})));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(py_file(ir_file(), "[r['keynum'] for r in d]"), R"(["2"])");
    EXPECT_EQ(ws_pushes(CODE_LEARN_STATE).size(), n_pushes + 2);

    // A refused SOCKET_IR_SET is the answer and starts no time-out.
    ASSERT_EQ(sim_control(str_control, "rule " + std::to_string(SOCKET_IR_SET) + " err=-9"), "ok");
    EXPECT_EQ(http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1,"timeout":50,"irInfo":{"keyNum":"4"}})"),
              R"({"data":{},"code":-9,"message":"ok"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // State 3 is pushed before the device refuses, and nothing follows it. The 300 ms wait covers
    // the requested 50 ms several times over, so a time-out that had been started would show as
    // state 1.
    EXPECT_EQ(pushes_from(CODE_LEARN_STATE, n_pushes + 2), (std::vector<std::string>{learn_push(IR_A, 3)}));
    // A body that is not JSON gets an empty answer here, unlike the code-record routes, which
    // answer -5.
    EXPECT_EQ(http("POST", "interface/ir-learn", "nope"), "");
    EXPECT_EQ(http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1})"),
              R"({"data":{},"code":-5,"message":"ok"})");
}

TEST_F(InterfaceIrWire, SingleSendsAndTheirSendState) {
    start();
    std::string str_code(136, '\x11');
    std::string str_b64 = interface_base64_encode(str_code);
    http("POST", "interface/irfile-create", "[" + record_item("5", "vol", str_b64) + "]");
    // Only items with a seqId appear in the answer, so the second one leaves no trace. An unknown
    // record gives code 0 but sends nothing, as "b" shows, while the unknown port 9999 gives -3,
    // which also becomes the code of the whole request. One frame goes out for the four items.
    EXPECT_EQ(http("PUT", "interface/irsend-id",
                   R"([{"irId":25600,"irFileId":"5","mode":0,"seqId":"a"},{"irId":25600,"irFileId":"none","mode":0},)"
                   R"({"irId":25600,"irFileId":"none","seqId":"b"},{"irId":9999,"irFileId":"5","seqId":"c"}])"),
              R"({"data":[{"seqId":"a","code":0},{"seqId":"b","code":0},{"seqId":"c","code":-3}],"code":-3,"message":"ok"})");
    ASSERT_EQ(ir_sends().size(), 1u);
    EXPECT_EQ(ir_sends()[0].second, str_code);
    ASSERT_TRUE(wait_ws(CODE_SEND_STATE, 2));
    EXPECT_EQ(ws_pushes(CODE_SEND_STATE), (std::vector<std::string>{send_push(IR_A, 1), send_push(IR_A, 0)}));

    // irsend-obj: the given frame, else the record its key names.
    EXPECT_EQ(http("PUT", "interface/irsend-obj",
                   R"([{"irId":25601,"mode":0,"irFileIdObj":{"keyNum":"5"},"data":"AQI=","seqId":"x"},)"
                   R"({"irId":25601,"mode":0,"irFileIdObj":{"keyNum":"5"}},{"irId":25601,"data":"AQI="}])"),
              R"({"data":[{"code":0,"seqId":"x"},{"code":0},{"code":-5}],"code":-5,"message":"ok"})");
    // The frame sent by irsend-id is skipped, which leaves the two of this request.
    std::vector<std::pair<int64_t, std::string>> arr_sends = ir_sends(1);
    ASSERT_EQ(arr_sends.size(), 2u);
    EXPECT_EQ(arr_sends[0].second, "\x01\x02");
    EXPECT_EQ(arr_sends[1].second, str_code);
    ASSERT_EQ(sim_requests_of(str_record, SOCKET_IR_SEND).back().str_msg.find(R"("connector":1)") != std::string::npos,
              true);

    // A refused send is the item's answer; the idle state is pushed all the same.
    ASSERT_EQ(sim_control(str_control, "rule " + std::to_string(SOCKET_IR_SEND) + " err=-7"), "ok");
    // Three frames have gone out so far, each with two pushes. All six must be in before the count
    // is taken, or a late one would be counted for the refused send.
    ASSERT_TRUE(wait_ws(CODE_SEND_STATE, 6));
    size_t n_pushes = ws_pushes(CODE_SEND_STATE).size();
    EXPECT_EQ(http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"5","mode":0,"seqId":"e"}])"),
              R"({"data":[{"seqId":"e","code":-7}],"code":-7,"message":"ok"})");
    ASSERT_TRUE(wait_ws(CODE_SEND_STATE, n_pushes + 2));
    EXPECT_EQ(pushes_from(CODE_SEND_STATE, n_pushes),
              (std::vector<std::string>{send_push(IR_A, 1), send_push(IR_A, 0)}));
    ASSERT_EQ(sim_control(str_control, "clear"), "ok");

    // A line given back to IO disables its infrared port.
    http("PUT", "interface/io-config", R"([{"ioId":25601,"info":{"workMode":2,"state":0}}])");
    http("PUT", "interface/io-config", R"([{"ioId":25601,"info":{"workMode":0,"state":0}}])");
    size_t n_sent = ir_sends().size();
    EXPECT_EQ(http("PUT", "interface/irsend-id", R"([{"irId":25601,"irFileId":"5","seqId":"d"}])"),
              R"({"data":[{"seqId":"d","code":-3}],"code":-3,"message":"ok"})");
    EXPECT_EQ(http("PUT", "interface/irsend-obj", R"([{"irId":25601,"irFileIdObj":{"keyNum":"5"}}])"),
              R"({"data":[{"code":-5000}],"code":-5000,"message":"ok"})");
    EXPECT_EQ(ir_sends().size(), n_sent);
    std::string str_list = http("GET", "interface/ir-list");
    // The disabled port is gone from the list, while irsend-state further down still reports it as
    // idle. The count fields stay 0 although the list holds an entry.
    EXPECT_EQ(str_list, R"({"data":{"list":[{"irId":25600,"irIdObj":{"nodeId":0,"slotId":100,"index":0},)"
                        R"("info":{"workMode":0},"name":"IR1","commState":{"commDir":0,"commState":0}}],)"
                        R"("count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    EXPECT_NE(http("GET", "interface/ir-list?irId=25601").find(R"("list":[])"), std::string::npos);
    EXPECT_EQ(http("GET", "interface/irsend-state"),
              R"({"data":[{"irId":25600,"commState":{"commDir":0,"commState":0}},)"
              R"({"irId":25601,"commState":{"commDir":0,"commState":0}}],"code":0,"message":"ok"})");

    // More items than the result table holds: nothing is sent.
    std::string str_many = "[";
    // The items name a valid port and an existing record, so only their number can cause the
    // refusal. The count of sends afterwards shows that the request was turned down before its
    // first item.
    for (int n_i = 0; n_i < 1025; ++n_i)
        str_many += (n_i ? "," : "") + std::string(R"({"irId":25600,"irFileId":"5"})");
    str_many += "]";
    EXPECT_EQ(http("PUT", "interface/irsend-id", str_many), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(http("PUT", "interface/irsend-obj", str_many), R"({"data":[],"code":-3,"message":"ok"})");
    EXPECT_EQ(ir_sends().size(), n_sent);
    EXPECT_EQ(http("PUT", "interface/irsend-id", "nope"), "");
}

TEST_F(InterfaceIrWire, RepeatsKeepTheirSpacingAndNeverInterleave) {
    start();
    // The frame's length sets the pace: the period is ten times the wait, so 136 bytes give 250 ms
    // and 4 bytes give 50 ms. The different fill bytes let the test tell the two repeats apart in
    // the record.
    std::string str_long(136, '\x22');  // wait 25 ms: a frame every 250 ms
    std::string str_short(4, '\x33');   // wait 5 ms: a frame every 50 ms
    http("POST", "interface/irfile-create",
         "[" + record_item("L", "l", interface_base64_encode(str_long)) + "," +
             record_item("S", "s", interface_base64_encode(str_short)) + "]");
    EXPECT_EQ(http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"L","mode":1}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    // Four sends give at least three gaps to measure.
    ASSERT_TRUE(wait_until([&] { return ir_sends().size() >= 4; }, std::chrono::seconds(30)));
    size_t n_pushes = ws_pushes(CODE_SEND_STATE).size();
    EXPECT_EQ(http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"L","mode":2}])"),
              R"({"data":[],"code":0,"message":"ok"})");
    // Counted after the stop was answered: from that moment no further frame may go out, and 400
    // ms is more than one full period of the long code.
    size_t n_stopped = ir_sends().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<std::pair<int64_t, std::string>> arr_sends = ir_sends();
    EXPECT_EQ(arr_sends.size(), n_stopped);
    for (size_t n_i = 1; n_i < arr_sends.size(); ++n_i) {
        // The record's times are in microseconds and the division rounds down, so a gap of 249.9
        // ms counts as 249 and fails. The upper limit is wide to allow for a loaded machine.
        int64_t n_gap_ms = (arr_sends[n_i].first - arr_sends[n_i - 1].first) / 1000;
        EXPECT_GE(n_gap_ms, 250) << n_i;
        EXPECT_LT(n_gap_ms, 1500) << n_i;
    }
    EXPECT_TRUE(in_order(pushes_from(CODE_SEND_STATE, n_pushes), {send_push(IR_A, 0)}));

    // Two repeats in a row on one port: the second takes over, the first
    // sends nothing after it.
    size_t n_before = ir_sends().size();
    http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"L","mode":1}])");
    http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"S","mode":1}])");
    ASSERT_TRUE(wait_until([&] { return ir_sends().size() >= n_before + 6; }, std::chrono::seconds(30)));
    http("PUT", "interface/irsend-id", R"([{"irId":25600,"irFileId":"S","mode":2}])");
    arr_sends = ir_sends(n_before);
    // Counts the long frames at the head of the list. One is allowed, since the first repeat may
    // send before the second request arrives; the loop after it then accepts short frames only.
    size_t n_first_short = 0;
    while (n_first_short < arr_sends.size() && arr_sends[n_first_short].second == str_long)
        ++n_first_short;
    EXPECT_LE(n_first_short, 1u);
    for (size_t n_i = n_first_short; n_i < arr_sends.size(); ++n_i) {
        EXPECT_EQ(arr_sends[n_i].second, str_short) << n_i;
        // The first short frame follows either nothing or a long frame, so its distance is not
        // held to the 50 ms of the short code.
        if (n_i > n_first_short) {
            EXPECT_GE((arr_sends[n_i].first - arr_sends[n_i - 1].first) / 1000, 50) << n_i;
        }
    }
    // The send pushes pair up: never two frames under way at once.
    std::vector<std::string> arr_states = ws_pushes(CODE_SEND_STATE);
    // Looks at the send pushes of the whole test: two state 1 pushes in a row would mean that a
    // second frame began before the first had ended.
    for (size_t n_i = 1; n_i < arr_states.size(); ++n_i)
        EXPECT_FALSE(arr_states[n_i] == send_push(IR_A, 1) && arr_states[n_i - 1] == send_push(IR_A, 1)) << n_i;

    // A line given back to IO ends the repeat on its infrared port.
    http("PUT", "interface/io-config", R"([{"ioId":25601,"info":{"workMode":2,"state":0}}])");
    http("PUT", "interface/irsend-id", R"([{"irId":25601,"irFileId":"S","mode":1}])");
    // A connector of 0 is left out of the message text, so this text appears only once the second
    // port has sent its first frame.
    ASSERT_TRUE(wait_until([&] { return text_count(sim_requests_of(str_record, SOCKET_IR_SEND).back().str_msg,
                                                   R"("connector":1)") == 1; },
                           std::chrono::seconds(30)));
    http("PUT", "interface/io-config", R"([{"ioId":25601,"info":{"workMode":0,"state":0}}])");
    // A send already under way may still land; a repeat that goes on never
    // leaves the port quiet this long.
    ASSERT_TRUE(wait_quiet([&] { return ir_sends().size(); }, std::chrono::milliseconds(300), std::chrono::seconds(30)));
    size_t n_after = ir_sends().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes
    EXPECT_EQ(ir_sends().size(), n_after);
}
