// The trigger, event and timeline routes over the wire: the real centrald
// with the simulated device-SDK service, curl with the API token on the API
// port; answers compared as text, the store files read with python3's json,
// the listener requests the simulator received decoded with protoc.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "interface_wire_fixture.h"
#include "trigger.h"

namespace {

// One request with the exact answer text expected for it. An empty str_answer stands for a request
// that must come back without a body.
struct route_row_stru_t {
    const char *p_method;
    const char *p_path;
    std::string str_body;
    std::string str_answer;
};

// The port goes in as a JSON string, not a number. Routes that create a trigger assign their own
// id, so n_id matters for edits alone.
std::string net_trigger(int n_id, const char *p_ip, const char *p_port, int n_mode = 0) {
    return R"({"triggerId":)" + std::to_string(n_id) + R"(,"triggerPara":{"triggerPortType":2,"triggerPortMode":)" +
           std::to_string(n_mode) + R"(,"paraInfo":{"para1":")" + p_ip + R"(","para2":")" + p_port +
           R"("},"eventInfo":{"eventIds":[]}}})";
}

class TriggerRoutesWire : public InterfaceWire {
  protected:
    // Rows run in order against one service and build on each other's stored state. A mismatch
    // does not stop the run, so one wrong answer can make later rows differ as well.
    void run_rows(const std::vector<route_row_stru_t> &arr_rows) {
        for (const route_row_stru_t &st_row : arr_rows)
            EXPECT_EQ(http(st_row.p_method, st_row.p_path, st_row.str_body), st_row.str_answer)
                << st_row.p_method << " " << st_row.p_path << " " << st_row.str_body;
    }
    std::string conf(const char *p_rel) const { return str_root + "/userdata/iot/conf/" + p_rel; }
    // The listener requests since n_from, decoded.
    std::vector<std::string> listener_sets(size_t n_from) const {
        // Requests before n_from are skipped, so a caller can pass an earlier sets() to see just
        // what came after it. If nothing came, the result is empty.
        std::vector<std::string> arr_out;
        std::vector<sim_record_stru_t> arr_sets = sim_requests_of(str_record, SOCKET_NET_SET);
        for (size_t n_i = n_from; n_i < arr_sets.size(); ++n_i) {
            std::string str_text = protoc_decode("ApiNetInfoPb", arr_sets[n_i].str_data);
            // One line per request: "open|close ip:port".
            bool b_open = str_text.find("enable: true") != std::string::npos;
            size_t n_ip = str_text.find("ipAddr: \"");
            size_t n_port = str_text.find("portNum: ");
            std::string str_ip = n_ip == std::string::npos ? "" : str_text.substr(n_ip + 9, str_text.find('"', n_ip + 9) - n_ip - 9);
            std::string str_port = n_port == std::string::npos ? "0" : str_text.substr(n_port + 9, str_text.find('\n', n_port) - n_port - 9);
            arr_out.push_back(std::string(b_open ? "open " : "close ") + str_ip + ":" + str_port);
        }
        return arr_out;
    }
    // Serves as a position in the simulator's record: the count now is the index of the next
    // request to come.
    size_t sets() const { return sim_requests_of(str_record, SOCKET_NET_SET).size(); }
    uint32_t file_mode(const std::string &str_path) const {
        struct stat st {};
        // A file that cannot be read by stat gives 0, which cannot be mistaken for an expected
        // mode such as 0600. The mask drops the file type bits.
        return ::stat(str_path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    // Ends the service at once, as a power loss would.
    void kill_service() {
        ::kill(n_service_pid, SIGKILL);
        ::waitpid(n_service_pid, nullptr, 0);
        // The child has been reaped, so the system may give its number to another process.
        // Clearing it keeps a later signal from going there.
        n_service_pid = -1;
    }
};

}  // namespace

// Walks the trigger routes and then the event routes through create, list, edit and delete, mixing
// in requests that fail part of the way. The store files are read at the end because the answers
// alone do not show what a failed request left behind.
TEST_F(TriggerRoutesWire, TriggerAndEventRoutesAnswerAsStated) {
    start();
    // The id 55 sent here is not kept: the service overwrites it in place, whereas the IO trigger,
    // sent without an id, gets the key appended. Answers are compared as text, so this key order
    // matters.
    const std::string str_uart = R"({"triggerId":55,"triggerPara":{"triggerPortType":0,"triggerPortId":256,"Data":"QQ=="},"name":"u"})";
    const std::string str_io = R"({"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2}})";
    // A request can fail and still have worked in part. The create with a type 6 element answers
    // -19 but stores its UART element as trigger 2. The edit of 0 and 9 answers -3, yet trigger 0
    // becomes type 5. The delete of 2 and 40 answers -3, yet trigger 2 is removed.
    run_rows({
        {"GET", "centralctrl/trigger-list", "", R"({"data":{"list":[]},"code":0,"message":"ok"})"},
        {"POST", "centralctrl/trigger-create", "[" + str_io + "," + str_uart + "]",
         R"({"data":{"list":[{"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2},"triggerId":0},)"
         R"({"triggerId":1,"triggerPara":{"triggerPortType":0,"triggerPortId":256,"Data":"QQ=="},"name":"u"}]},"code":0,"message":"ok"})"},
        // UART triggers list first.
        {"GET", "centralctrl/trigger-list", "",
         R"({"data":{"list":[{"triggerId":1,"triggerPara":{"triggerPortType":0,"triggerPortId":256,"Data":"QQ=="},"name":"u"},)"
         R"({"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2},"triggerId":0}]},"code":0,"message":"ok"})"},
        {"GET", "centralctrl/trigger-list?triggerId=0", "",
         R"({"data":{"list":[{"triggerPara":{"triggerPortType":1,"triggerPortId":512,"triggerPortMode":2},"triggerId":0}]},"code":0,"message":"ok"})"},
        {"GET", "centralctrl/trigger-list?triggerId=7", "", R"({"code":-3})"},
        {"POST", "centralctrl/trigger-create", "[" + str_uart + R"(,{"triggerPara":{"triggerPortType":6}}])", R"({"code":-19})"},
        {"POST", "centralctrl/trigger-create", R"({"triggerPara":{"triggerPortType":0}})", R"({"code":-19})"},
        {"POST", "centralctrl/trigger-create", "[]", R"({"code":-19})"},
        {"PUT", "centralctrl/trigger-edit", R"([{"triggerId":0,"triggerPara":{"triggerPortType":5}},{"triggerId":9,"triggerPara":{"triggerPortType":0}}])",
         R"({"code":-3})"},
        {"PUT", "centralctrl/trigger-edit", R"([{"triggerId":1,"triggerPara":{"triggerPortType":7}}])", R"({"code":-19})"},
        {"PUT", "centralctrl/trigger-edit", R"([{"triggerId":1,"triggerPara":{"triggerPortType":3}}])", R"({"code":0,"message":"ok"})"},
        {"DELETE", "centralctrl/trigger-delete", R"([{"triggerId":2},{"triggerId":40}])", R"({"code":-3})"},
        {"DELETE", "centralctrl/trigger-delete", "nope", R"({"code":-19})"},
        {"GET", "centralctrl/event-list", "", R"({"data":{"list":[]},"code":0,"message":"ok"})"},
        {"POST", "centralctrl/event-create", R"([{"eventId":8,"eventPara":{"type":4,"portMode":10},"name":"d"}])",
         R"({"data":{"list":[{"eventId":0,"eventPara":{"type":4,"portMode":10},"name":"d"}]},"code":0,"message":"ok"})"},
        {"PUT", "centralctrl/event-edit", R"([{"eventId":0,"eventPara":{"type":4,"portMode":20}}])", R"({"code":0,"message":"ok"})"},
        {"PUT", "centralctrl/event-edit", R"([{"eventId":3}])", R"({"code":-3})"},
        {"GET", "centralctrl/event-list?eventId=0", "", R"({"data":{"list":[{"eventId":0,"eventPara":{"type":4,"portMode":20}}]},"code":0,"message":"ok"})"},
        {"DELETE", "centralctrl/event-delete", R"([{"eventId":0}])", R"({"code":0,"message":"ok"})"},
        {"DELETE", "centralctrl/event-delete", R"([{"eventId":0}])", R"({"code":-3})"},
    });
    // The files as python reads them: the type-6 request kept its first element,
    // the edit moved trigger 1 into the TIME list, trigger 2 is gone.
    std::string str_file = conf("trigger/trigger_list.json");
    // Python tuples come back as JSON arrays. Trigger 1, now type 3, stands ahead of trigger 0,
    // now type 5, although its id is higher.
    EXPECT_EQ(py_json(str_file, "[(t['triggerId'], t['triggerPara']['triggerPortType']) for t in d]"),
              "[[1, 3], [0, 5]]");
    EXPECT_EQ(py_json(conf("event/event_list.json"), "d"), "[]");
}

// Each step changes the triggers and names the listener requests it must cause. A listener is
// identified by address, port and mode together, and it is closed once the last trigger that uses
// it is deleted or moved elsewhere.
TEST_F(TriggerRoutesWire, ListenersFollowTheirNetTriggers) {
    start();
    // Taken after the start, so requests the service may send while starting up are not counted
    // against the first step.
    size_t n_from = sets();
    // arr_sets holds the requests of this step alone, in the order they must arrive. An empty list
    // demands that the step sends none.
    struct step_stru_t {
        const char *p_method;
        const char *p_path;
        std::string str_body;
        std::vector<std::string> arr_sets;
    };
    const std::string str_uart = R"({"triggerPara":{"triggerPortType":0,"triggerPortId":256}})";
    // The first two creates get ids 0 and 1 on one address, so deleting 0 sends nothing and
    // deleting 1 closes the listener. With both gone the numbering begins at 0 again, which is why
    // the UART trigger is then edited as 0. In the edit that moves trigger 0 to mode 1, the close
    // of the old listener comes before the opening of the new one.
    const step_stru_t arr_steps[] = {
        {"POST", "centralctrl/trigger-create", "[" + net_trigger(0, "10.0.0.5", "5000") + "]", {"open 10.0.0.5:5000"}},
        // A second trigger on the same address: the request is sent again.
        {"POST", "centralctrl/trigger-create", "[" + net_trigger(0, "10.0.0.5", "5000") + "]", {"open 10.0.0.5:5000"}},
        {"DELETE", "centralctrl/trigger-delete", R"([{"triggerId":0}])", {}},
        {"DELETE", "centralctrl/trigger-delete", R"([{"triggerId":1}])", {"close 10.0.0.5:5000"}},
        {"POST", "centralctrl/trigger-create", "[" + str_uart + "]", {}},
        {"PUT", "centralctrl/trigger-edit", "[" + net_trigger(0, "10.0.0.6", "6000") + "]", {"open 10.0.0.6:6000"}},
        {"POST", "centralctrl/trigger-create", "[" + net_trigger(0, "10.0.0.6", "6000") + "]", {"open 10.0.0.6:6000"}},
        // Editing a shared trigger leaves the shared listener open.
        {"PUT", "centralctrl/trigger-edit", "[" + net_trigger(0, "10.0.0.7", "7000") + "]", {"open 10.0.0.7:7000"}},
        // The same address in another mode is another listener.
        {"PUT", "centralctrl/trigger-edit", "[" + net_trigger(0, "10.0.0.6", "6000", 1) + "]",
         {"close 10.0.0.7:7000", "open 10.0.0.6:6000"}},
        {"DELETE", "centralctrl/trigger-delete", R"([{"triggerId":1}])", {"close 10.0.0.6:6000"}},
        {"DELETE", "centralctrl/trigger-delete", R"([{"triggerId":0}])", {"close 10.0.0.6:6000"}},
    };
    for (const step_stru_t &st_step : arr_steps) {
        std::string str_answer = http(st_step.p_method, st_step.p_path, st_step.str_body);
        EXPECT_NE(str_answer.find("\"code\":0"), std::string::npos) << str_answer;
        // The record is read right after the answer without waiting, so the service has to send
        // its listener requests before it answers the route.
        EXPECT_EQ(listener_sets(n_from), st_step.arr_sets) << st_step.p_method << " " << st_step.str_body;
        n_from = sets();
    }
    // The last request is the close for trigger 0, which was in mode 1 by then. It shows that a
    // close names its mode too, as address and port alone would not tell the two listeners apart.
    std::string str_last = protoc_decode("ApiNetInfoPb", sim_requests_of(str_record, SOCKET_NET_SET).back().str_data);
    EXPECT_NE(str_last.find("mode: NET_MODE_TCP"), std::string::npos) << str_last;
    EXPECT_NE(str_last.find("slot: 100"), std::string::npos) << str_last;
}

// Fills each of the three stores to its maximum in one request, then tries one element more. The
// last part shows that a full timeline store can still be edited.
TEST_F(TriggerRoutesWire, AtEachLimitAFurtherCreateChangesNothing) {
    start();
    struct limit_stru_t {
        const char *p_path;
        const char *p_element;
        const char *p_file;
        size_t n_max;
    };
    const limit_stru_t arr_limits[] = {
        {"centralctrl/trigger-create", R"({"triggerPara":{"triggerPortType":3}})", "trigger/trigger_list.json", TRIGGER_MAX_NUM},
        {"centralctrl/event-create", R"({"eventPara":{"type":4,"portMode":1}})", "event/event_list.json", EVENT_MAX_NUM},
        {"centralctrl/timeline_create", R"({"cost":1})", "trigger/timeline_list.json", TIMELINE_MAX_NUM},
    };
    for (const limit_stru_t &st_limit : arr_limits) {
        std::string str_all = "[";
        // The elements carry no ids, so identical copies can be sent and the service numbers them
        // itself.
        for (size_t n_i = 0; n_i < st_limit.n_max; ++n_i)
            str_all += std::string(n_i == 0 ? "" : ",") + st_limit.p_element;
        EXPECT_NE(http("POST", st_limit.p_path, str_all + "]").find("\"code\":0"), std::string::npos) << st_limit.p_path;
        // The whole text is kept, not just the count, so that a reordering or rewriting of stored
        // elements by the refused create would show as well.
        std::string str_before = read_file(conf(st_limit.p_file));
        EXPECT_EQ(py_json(conf(st_limit.p_file), "len(d)"), std::to_string(st_limit.n_max));
        // A create beyond the limit comes back with an empty body, not with an error code as other
        // refused creates do.
        EXPECT_EQ(http("POST", st_limit.p_path, std::string("[") + st_limit.p_element + "]"), "") << st_limit.p_path;
        EXPECT_EQ(read_file(conf(st_limit.p_file)), str_before) << st_limit.p_path;
    }
    // At the limit an edit of a stored timeline is one out and one in.
    std::string str_edit = http("PUT", "centralctrl/timeline_edit", R"([{"timelineId":1,"cost":2}])");
    EXPECT_NE(str_edit.find("\"code\":0"), std::string::npos) << str_edit;
    // The edited timeline moves to the end of the list, hence d[-1]. The length must still be the
    // maximum, since a replacement that added before removing could be refused or leave one too
    // many.
    EXPECT_EQ(py_json(conf("trigger/timeline_list.json"), "[len(d), d[-1]['timelineId'], d[-1]['cost']]"),
              "[" + std::to_string(TIMELINE_MAX_NUM) + ", 1, 2]");
}

// Covers timelines with and without a viTimelineId. The two kinds are numbered from one row of
// timeline ids, while the order number vid counts up for the vi kind and is -1 for the plain one.
TEST_F(TriggerRoutesWire, TimelineRoutesAnswerAsStated) {
    start();
    // The timelineId 9 and vid 4 sent here are both replaced, by 1 and -1, so a client cannot
    // choose them.
    const std::string str_plain = R"({"timelineId":9,"vid":4,"cost":5,"name":"p"})";
    const std::string str_vi = R"({"viTimelineId":"room","cost":3,"timePoint":[{"time":0,"eventList":[{"eventSeq":0,"eventName":"x","eventPara":{"type":4,"portMode":1}}]}]})";
    // The creates give ids 1, 2 and 3, and the two "room" timelines get vid 0 and 1. Editing by
    // that key replaces the first, which keeps id 2 but takes the next vid, 2. Timeline 1 answers
    // -65 to edit and delete while it runs and accepts them after the control of type 0. Deleting
    // 1 and 99 answers -3, yet 1 is gone, so the final state list holds 3 and 2.
    run_rows({
        {"GET", "centralctrl/timeline", "", R"({"data":[],"code":0,"message":"ok"})"},
        {"GET", "centralctrl/timeline_state", "", R"({"data":[],"code":0,"message":"ok"})"},
        {"POST", "centralctrl/timeline_create", "[" + str_plain + "," + str_vi + "]",
         R"({"data":[{"timelineId":1,"vid":-1,"cost":5,"name":"p"},{"viTimelineId":"room","cost":3,"timePoint":[{"time":0,"eventList":[{"eventSeq":0,"eventName":"x","eventPara":{"type":4,"portMode":1},"eventId":0}]}],"vid":0,"timelineId":2}],"code":0,"message":"ok"})"},
        // A second timeline under the same key: lookups find the first.
        {"POST", "centralctrl/timeline_create", R"([{"viTimelineId":"room","cost":1}])",
         R"({"data":[{"viTimelineId":"room","cost":1,"vid":1,"timelineId":3}],"code":0,"message":"ok"})"},
        {"GET", "centralctrl/timeline?viTimelineId=room", "",
         R"({"data":[{"viTimelineId":"room","cost":3,"timePoint":[{"time":0,"eventList":[{"eventSeq":0,"eventName":"x","eventPara":{"type":4,"portMode":1},"eventId":0}]}],"vid":0,"timelineId":2}],"code":0,"message":"ok"})"},
        {"GET", "centralctrl/timeline_state?viTimelineId=room", "", R"({"data":[{"nowTime":0,"state":0,"timelineId":2}],"code":0,"message":"ok"})"},
        {"GET", "centralctrl/timeline?timelineId=1", "", R"({"data":[{"timelineId":1,"vid":-1,"cost":5,"name":"p"}],"code":0,"message":"ok"})"},
        {"GET", "centralctrl/timeline?timelineId=44", "", R"({"data":[],"code":-2,"message":"ok"})"},
        {"GET", "centralctrl/timeline?viTimelineId=none", "", R"({"data":[],"code":-3,"message":"ok"})"},
        {"GET", "centralctrl/timeline?other=1", "", R"({"data":[],"code":-2,"message":"ok"})"},
        {"GET", "centralctrl/timeline_state?timelineId=44", "", R"({"data":[],"code":-3,"message":"ok"})"},
        {"GET", "centralctrl/timeline_state?other=1", "", R"({"data":[],"code":-3,"message":"ok"})"},
        {"POST", "centralctrl/timeline_create", R"({"cost":1})", ""},
        {"POST", "centralctrl/timeline_create", "[]", R"({"code":-19})"},
        {"POST", "centralctrl/timeline_create", "[{", R"({"code":-19})"},
        {"POST", "centralctrl/timeline_create", R"([{"viTimelineId":"bad","timePoint":[{"time":0,"eventList":[{"eventSeq":0}]}]}])", ""},
        // Edits: by vi key (the first of two), of several elements only the first.
        {"PUT", "centralctrl/timeline_edit", R"([{"viTimelineId":"room","cost":7},{"cost":8}])",
         R"({"data":[{"viTimelineId":"room","cost":7,"vid":2,"timelineId":2}],"code":0,"message":"ok"})"},
        // A definition the store would refuse is refused before the stored one changes.
        {"PUT", "centralctrl/timeline_edit", R"([{"timelineId":3,"viTimelineId":7,"cost":9}])", R"({"code":-3,"message":"ok"})"},
        {"GET", "centralctrl/timeline?timelineId=3", "",
         R"({"data":[{"viTimelineId":"room","cost":1,"vid":1,"timelineId":3}],"code":0,"message":"ok"})"},
        {"PUT", "centralctrl/timeline_edit", R"([{"timelineId":44,"cost":7}])", R"({"data":[],"code":-2,"message":"ok"})"},
        {"PUT", "centralctrl/timeline_edit", R"([{"cost":7}])", R"({"data":[],"code":-2,"message":"ok"})"},
        {"PUT", "centralctrl/timeline_edit", "[]", R"({"data":[],"code":-2,"message":"ok"})"},
        {"PUT", "centralctrl/timeline_edit", "{}", R"({"code":-3,"message":"ok"})"},
        {"POST", "centralctrl/timeline_ctl", R"([{"timelineId":1,"type":1}])", R"({"data":{},"code":0,"message":"ok"})"},
        {"PUT", "centralctrl/timeline_edit", R"([{"timelineId":1,"cost":2}])", R"({"data":[],"code":-65,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", R"([{"timelineId":1}])", R"({"data":{},"code":-65,"message":"ok"})"},
        {"POST", "centralctrl/timeline_ctl", R"([{"timelineId":1,"type":0}])", R"({"data":{},"code":0,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", R"([{"timelineId":1},{"timelineId":99}])", R"({"data":{},"code":-3,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", R"([{"viTimelineId":"none"}])", R"({"data":{},"code":-3,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", R"([{}])", R"({"data":{},"code":-3,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", "[]", R"({"code":-3,"message":"ok"})"},
        {"DELETE", "centralctrl/timeline_del", "x", R"({"code":-4004,"message":"ok"})"},
        {"GET", "centralctrl/timeline_state", "",
         R"({"data":[{"nowTime":0,"state":0,"timelineId":3},{"nowTime":0,"state":0,"timelineId":2}],"code":0,"message":"ok"})"},
    });
    // The edited vi timeline came last with the highest order number; its old
    // inline event went with the old definition.
    std::string str_file = conf("trigger/timeline_list.json");
    EXPECT_EQ(py_json(str_file, "[(t['timelineId'], t['vid']) for t in d]"), "[[3, 1], [2, 2]]");
    EXPECT_EQ(py_json(conf("event/event_list.json"), "d"), "[]");
    // Both stores hold HTTP actions' command lines: readable by the service only.
    for (const char *p_file : {"trigger/timeline_list.json", "trigger/timeline_list.json.bak", "event/event_list.json",
                               "event/event_list.json.bak"})
        EXPECT_EQ(file_mode(conf(p_file)), 0600u) << p_file;
}

// A timeline edit writes its records once, not one per time point: 20
// edits of 1,000 time points write at INFO or above what 20 edits of one
// point write (the points are read at DEBUG).
TEST_F(TriggerRoutesWire, TimelineEditsWriteNoRecordPerTimePoint) {
    frame_dumps_apart();
    start();
    ASSERT_NE(http("POST", "centralctrl/timeline_create", R"([{"cost":0}])").find("\"timelineId\":1"), std::string::npos);
    // Runs 20 edits with the given number of points and returns how many loud records they left,
    // so two sizes can be compared with the same number of requests.
    auto edit_records = [&](int32_t n_points) {
        std::string str_points;
        for (int32_t n_i = 0; n_i < n_points; ++n_i)
            str_points += std::string(n_i == 0 ? "" : ",") + R"({"time":)" + std::to_string(n_i) +
                          R"(,"timeSeq":0,"eventList":[]})";
        // The log's length now marks where the window begins, which keeps the records of startup,
        // of the create and of an earlier run out of the count.
        size_t n_from = log_text().size();
        for (int32_t n_edit = 0; n_edit < 20; ++n_edit) {
            std::string str_answer = http("PUT", "centralctrl/timeline_edit",
                                          R"([{"timelineId":1,"cost":)" + std::to_string(n_edit) +
                                              R"(,"timePoint":[)" + str_points + "]}]");
            EXPECT_NE(str_answer.find("\"code\":0"), std::string::npos) << str_answer;
        }
        std::string str_window = log_text().substr(n_from);
        // Without this the test could pass on a service that ignored the points. With 1,000 points
        // at least 20,000 readings must be in the log.
        EXPECT_GE(text_count(str_window, "n_trigger_time:"), 20 * n_points) << "the points were not read";
        return log_loud_records(str_window).size();
    };
    size_t n_one = edit_records(1);
    size_t n_many = edit_records(1000);
    std::printf("[records] 20 timeline edits: %zu records at INFO or above with one time point each, %zu with 1,000 "
                "(limit: as many)\n",
                n_one, n_many);
    // One loud record per point would make the larger run exceed the smaller by 20 * 999 = 19,980,
    // so equality leaves no room for it.
    EXPECT_EQ(n_many, n_one);
}

// A user-interface timeline's inline items are read at its create, its edit
// and its delete (the events they made go with it); none of it writes a
// record per time point or item at INFO or above. Every other point holds
// an event, so both kinds of point are read.
TEST_F(TriggerRoutesWire, ViTimelinesWriteNoRecordPerItem) {
    frame_dumps_apart();
    start();
    // Points with an even index get an inline event, odd ones an empty list. A definition with one
    // point therefore holds one item, and one with 1,000 points holds 500.
    auto definition = [](const std::string &str_vid, int32_t n_cost, int32_t n_points) {
        std::string str_points;
        for (int32_t n_i = 0; n_i < n_points; ++n_i)
            str_points +=
                std::string(n_i == 0 ? "" : ",") + R"({"time":)" + std::to_string(n_i) +
                R"(,"timeSeq":0,"eventList":[)" +
                (n_i % 2 == 0 ? R"({"eventSeq":0,"eventName":"x","eventPara":{"type":4,"portMode":1}})"
                              : "") +
                "]}";
        return R"([{"viTimelineId":")" + str_vid + R"(","cost":)" + std::to_string(n_cost) +
               R"(,"timePoint":[)" + str_points + "]}]";
    };
    // The timeline's own records at INFO or above ([TRIGGER]: what the
    // service writes meanwhile on its own, such as a push client's
    // connection, is not the request's).
    auto loud = [](const std::string &str_window) {
        return static_cast<size_t>(log_loud_count(str_window, "[TRIGGER]"));
    };
    // Those of the create alone and of create, edit and delete.
    auto records = [&](const std::string &str_vid, int32_t n_points, size_t *p_create) {
        // The window opens before the create and is read twice: once after the create for
        // *p_create, and again after the delete for the total of all three requests.
        size_t n_from = log_text().size();
        std::string str_answer =
            http("POST", "centralctrl/timeline_create", definition(str_vid, 1, n_points));
        EXPECT_NE(str_answer.find("\"code\":0"), std::string::npos) << str_answer.substr(0, 200);
        *p_create = loud(log_text().substr(n_from));
        str_answer = http("PUT", "centralctrl/timeline_edit", definition(str_vid, 2, n_points));
        EXPECT_NE(str_answer.find("\"code\":0"), std::string::npos) << str_answer.substr(0, 200);
        // Deleting by the key removes the timeline this call made, so the next call does not find
        // it in the store.
        str_answer = http("DELETE", "centralctrl/timeline_del", R"([{"viTimelineId":")" + str_vid + R"("}])");
        EXPECT_NE(str_answer.find("\"code\":0"), std::string::npos) << str_answer;
        std::string str_window = log_text().substr(n_from);
        // Each item was read at the create, the edit and the delete, and its event made twice.
        int32_t n_items = (n_points + 1) / 2;
        // For 1,000 points this asks for at least 1,500 item readings and 1,000 events made.
        // Events are made at the create and the edit but not at the delete, hence the factor 2
        // below.
        EXPECT_GE(text_count(str_window, "p_even_data index:"), 3 * n_items) << "the items were not read";
        EXPECT_GE(text_count(str_window, "eventId : "), 2 * n_items) << "the events were not made";
        return loud(str_window);
    };
    size_t n_create_one = 0, n_create_many = 0;
    size_t n_one = records("one", 1, &n_create_one);
    size_t n_many = records("many", 1000, &n_create_many);
    std::printf(
        "[records] vi timeline create: %zu records at INFO or above with one time point, %zu with 1,000 "
        "(limit: as many); create, edit and delete: %zu and %zu (limit: as many)\n",
        n_create_one, n_create_many, n_one, n_many);
    // The create is compared on its own as well, so a difference can be pinned to it or to the
    // edit and delete.
    EXPECT_EQ(n_create_many, n_create_one);
    EXPECT_EQ(n_many, n_one);
}

// A timeline edited under kill -9: after each kill the file holds the
// timeline with the definition last acknowledged, or a later one.
TEST_F(TriggerRoutesWire, TimelineEditsSurviveKills) {
    start();
    ASSERT_NE(http("POST", "centralctrl/timeline_create", R"([{"cost":0}])").find("\"timelineId\":1"), std::string::npos);
    // Yields the costs of every stored record with id 1 as a list, so a lost timeline shows as an
    // empty list and a doubled one as two values.
    const std::string str_costs = "[t['cost'] for t in d if t['timelineId'] == 1]";
    constexpr int32_t KILLS = 8;
    int32_t n_next = 1;
    for (int32_t n_kill = 0; n_kill < KILLS; ++n_kill) {
        // Starts one below the first cost to be sent, which is the value known to be stored
        // already.
        std::atomic<int32_t> n_acked{n_next - 1};
        // The writer sends rising costs without pause and ends at the first answer without code 0,
        // which the kill brings about. It uses locals of this round by reference and so has to be
        // joined inside the round.
        std::thread th_writer([&] {
            for (int32_t n_cost = n_next;; ++n_cost) {
                std::string str_answer = http("PUT", "centralctrl/timeline_edit",
                                              R"([{"timelineId":1,"cost":)" + std::to_string(n_cost) + "}]");
                if (str_answer.find("\"code\":0") == std::string::npos)
                    return;
                // Set after the answer has arrived, so n_acked never runs ahead of what the
                // service has confirmed.
                n_acked = n_cost;
            }
        });
        // The remainder varies the moment of the kill: rounds 0, 1 and 2 wait for the first,
        // second and third confirmed edit, then the cycle repeats. Further edits may be under way
        // when the signal arrives.
        bool b_acked = wait_until([&] { return n_acked >= n_next + n_kill % 3; }, std::chrono::seconds(30));
        kill_service();
        th_writer.join();
        // Checked after the join on purpose: a failed ASSERT leaves the function, and destroying a
        // thread that is still joinable would terminate the whole test program.
        ASSERT_TRUE(b_acked) << log_text();
        std::string str_stored = py_json(conf("trigger/timeline_list.json"), str_costs);
        ASSERT_EQ(text_count(str_stored, ","), 0) << str_stored;
        // The offset skips the opening bracket, so "[7]" reads as 7. More than n_acked is allowed,
        // because an edit may reach the file before its answer gets out. An empty list reads as 0
        // and fails, since at least cost 1 was confirmed.
        ASSERT_GE(std::atoi(str_stored.c_str() + 1), n_acked.load()) << "kill " << n_kill << ": " << str_stored;
        // The next round goes on from the stored cost, not from the confirmed one, so costs keep
        // rising across kills and a larger number means a later edit.
        n_next = std::atoi(str_stored.c_str() + 1) + 1;
        std::filesystem::remove(str_root + "/userdata/log/centrald.log");
        start_service();
    }
    // After the last restart the service must answer with the very cost found in the file, which
    // is n_next - 1.
    EXPECT_EQ(http("GET", "centralctrl/timeline?timelineId=1", ""),
              R"({"data":[{"timelineId":1,"cost":)" + std::to_string(n_next - 1) + R"(,"vid":-1}],"code":0,"message":"ok"})");
}

// A daily time trigger created a few seconds ahead runs its event at its
// second, from a loop that sleeps until then: no sooner than the second, and
// once; a second trigger created after the loop went to sleep is seen too.
TEST_F(TriggerRoutesWire, TimeTriggersRunAtTheirSecond) {
    start();
    // The first event in an empty store gets id 0, the id the triggers below name in their
    // eventIds.
    ASSERT_NE(http("POST", "centralctrl/event-create", R"([{"eventPara":{"type":4,"portMode":1}}])").find("\"code\":0"),
              std::string::npos);
    // Builds the request for a trigger due at n_due. The time is written in local time, with the
    // date and clock fields filled in and the rest of the format copied as it stands. The text is
    // 24 characters long, which fits the buffer of 32 with its ending null.
    auto time_trigger = [](time_t n_due) {
        struct tm st_due {};
        localtime_r(&n_due, &st_due);
        char arr_p1[32];
        std::strftime(arr_p1, sizeof arr_p1, "%Y%m%dT%H%M%SZ+1234567", &st_due);
        return R"([{"triggerPara":{"triggerPortType":3,"triggerPortMode":1,"paraInfo":{"para1":")" +
               std::string(arr_p1) + R"(","para2":"20991231"},"eventInfo":{"eventIds":[{"eventId":0}]}}}])";
    };
    // Counts runs by the log line that carries the event list, and both triggers share that list,
    // so the count is the total over the two.
    auto runs = [this] { return text_count(log_text(), "do event [{\"eventId\":0}]"); };
    for (int32_t n_round = 1; n_round <= 2; ++n_round) {
        // Since time() drops the fraction, the lead is between two and three seconds. The create
        // has to be finished within it, or the trigger's second has already passed when the
        // trigger is stored.
        time_t n_due = time(nullptr) + 3;
        ASSERT_NE(http("POST", "centralctrl/trigger-create", time_trigger(n_due)).find("\"code\":0"), std::string::npos);
        // Waits for the total, so round 2 needs a second run on top of the one from round 1.
        ASSERT_TRUE(wait_until([&] { return runs() >= n_round; }, std::chrono::seconds(60))) << log_text();
        struct timespec st_now {};
        // The clock is read after the run was seen in the log, so a value below n_due can mean
        // nothing but a run that came too early.
        clock_gettime(CLOCK_REALTIME, &st_now);
        EXPECT_GE(st_now.tv_sec, n_due) << "round " << n_round;
    }
    // Each trigger ran once: the passes after their seconds add nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(runs(), 2);
}
