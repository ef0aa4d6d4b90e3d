// Port actions of the automation against the simulated device-SDK service:
// each action gives one decoded port request or none; the infrared key text
// split; plan execution through plan_op and the port records a matrix route
// writes to.
#include <mutex>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "interface_test_util.h"
#include "test_board.h"

namespace {

// The port requests among the simulator's record, as "TAG message".
std::vector<std::string> port_requests(const std::vector<node_request_stru_t> &arr_reqs, size_t n_from) {
    // Requests with other tags are skipped, so settings or queries sent meanwhile do not disturb a
    // comparison. IOREAD and IR are listed although no case expects them: if an action sent one,
    // the lists would differ.
    static const std::pair<uint32_t, const char *> arr_tags[] = {
        {SOCKET_UART_SEND, "UART"}, {SOCKET_IO_SET, "IO"},    {SOCKET_IO_READ, "IOREAD"},
        {SOCKET_RELAY_SET, "RELAY"}, {SOCKET_IR_SEND, "IR"}, {SOCKET_CAN_SEND, "CAN"},
    };
    std::vector<std::string> arr_out;
    for (size_t n_i = n_from; n_i < arr_reqs.size(); ++n_i) {
        for (const auto &st_tag : arr_tags) {
            if (arr_reqs[n_i].n_tag == st_tag.first)
                arr_out.push_back(std::string(st_tag.second) + " " + arr_reqs[n_i].str_msg);
        }
    }
    return arr_out;
}

class PortAction : public InterfaceTest {
  protected:
    // Runs the action as the engines do, holding interface_operation_lock;
    // checks that the action object comes back unchanged.
    int32_t run(const std::string &str_action) {
        // The action belongs to this function: event_op works on it and it is deleted here after
        // the second print. The check is an EXPECT, so a mismatch still reaches the delete and the
        // return.
        mio_json *p_action = mio_json_parse(str_action.c_str());
        std::string str_before;
        json_print(p_action, &str_before);
        Interface &intf = Interface::get_instance();
        int32_t n_ret = 0;
        {
            std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
            n_ret = intf.event_op(p_action);
        }
        std::string str_after;
        json_print(p_action, &str_after);
        EXPECT_EQ(str_after, str_before);
        mio_json_delete(p_action);
        return n_ret;
    }
    // IO port 513 set to output, as a configured output would be.
    void io_output() {
        // The port is looked up in the loaded slots, so start_interfaces has to run first. Only
        // the record in memory is changed; the mode reaches the file when the IO action saves.
        Interface &intf = Interface::get_instance();
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        json_replace_number(interface_port_find(intf.find_slot(2)->io_info, 1)->p_json, "workmode", 1);
    }
};

// The requests are compared as a whole, in order and in number, so an empty list means that the
// action must not reach the device at all.
struct action_case_stru_t {
    const char *p_name;
    std::string str_action;
    int32_t n_ret;
    std::vector<std::string> arr_requests;
};

}  // namespace

TEST_F(PortAction, EachActionGivesItsPortRequestOrNone) {
    const std::string str_long(100 * 1024, 'k');
    // Return 0 covers both a sent request and an action that has none to send. Missing serial data
    // and wrong JSON types give -5, while -3 means that the port or its send refused. In the relay
    // cases "12abc" is read as 12 and "on" as 0, which the JSON form of the message leaves out as
    // a default. Port 514 is slot 2, connector 2.
    const action_case_stru_t arr_cases[] = {
        {"serial bytes", R"({"type":0,"portId":257,"portMode":0,"dataType":1,"eventData":"3q2+7w=="})", 0,
         {R"(UART {"interface":{"slot":1,"connector":1},"data":"3q2+7w=="})"}},
        // The level only: the port keeps its configured output mode.
        {"io level", R"({"type":1,"portId":513,"portMode":1})", 0,
         {R"(IO {"interface":{"slot":2,"connector":1},"workMode":"IO_MODE_OUTPUT","state":"IO_STATE_HIGH"})"}},
        {"relay state from leading digits", R"({"type":5,"portId":514,"portMode":0,"paraInfo":{"para1":"12abc"}})", 0,
         {R"(RELAY {"interface":{"slot":2,"connector":2},"state":12})"}},
        {"relay state without digits", R"({"type":5,"portId":514,"paraInfo":{"para1":"on"}})", 0,
         {R"(RELAY {"interface":{"slot":2,"connector":2}})"}},
        // "para1" the frame type, "para2" the identifier.
        {"can frame", R"({"type":6,"portId":769,"dataType":2,"eventData":"AQI=","paraInfo":{"para1":"1","para2":"291"}})",
         0,
         {R"(CAN {"interface":{"slot":3,"connector":1},"frameFormat":"CAN_FRAME_EXPAND","frameType":"CAN_FRAME_REMOTE",)"
          R"("stdId":291,"extId":291,"data":"AQI="})"}},
        {"network", R"({"type":2,"portId":257,"eventData":"AQI=","paraInfo":{"para1":"10.0.0.9","para2":"5000"}})", 0, {}},
        {"delay", R"({"type":4,"portId":257,"paraInfo":{"para1":"500"}})", 0, {}},
        {"usb", R"({"type":7,"portId":257,"eventData":"AQI="})", 0, {}},
        {"device order", R"({"type":8,"portId":257,"eventData":"AQI="})", 0, {}},
        {"no type", R"({"portId":257,"eventData":"AQI="})", 0, {}},
        {"serial without data", R"({"type":0,"portId":257})", -5, {}},
        // "portMode" 1 asks for DMX, which the port is not set to.
        {"serial dmx on a plain port", R"({"type":0,"portId":257,"portMode":1,"eventData":"AQI="})", -3, {}},
        // The CAN send's own code for a frame without data.
        {"can without data", R"({"type":6,"portId":769,"paraInfo":{"para1":"0","para2":"5"}})", -3, {}},
        {"port id as text", R"({"type":0,"portId":"257","eventData":"AQI="})", -5, {}},
        {"type as text", R"({"type":"0","portId":257,"eventData":"AQI="})", -5, {}},
        {"data as a number", R"({"type":0,"portId":257,"eventData":12})", -5, {}},
        {"relay state as a number", R"({"type":5,"portId":514,"paraInfo":{"para1":1}})", -5, {}},
        {"parameters as text", R"({"type":6,"portId":769,"eventData":"AQI=","paraInfo":"1,291"})", -5, {}},
        // Key texts longer than 4 characters without their four "$".
        {"ir key text of three fields", R"({"type":3,"portId":25600,"paraInfo":{"para1":"TV$Acme$X1","para2":"7"}})", 0, {}},
        {"ir key text of 100 kB", R"({"type":3,"portId":25600,"paraInfo":{"para1":")" + str_long + R"("}})", 0, {}},
    };
    start_interfaces();
    // The IO case gives a level but no mode, so its expected IO_MODE_OUTPUT comes from this
    // setting.
    io_output();
    for (const action_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        // The offset is taken anew for each case, so requests of earlier cases are not counted
        // again.
        size_t n_from = requests().size();
        EXPECT_EQ(run(st_case.str_action), st_case.n_ret);
        // Requests may be recorded after event_op has returned, hence the wait. When none are
        // expected the condition holds at once, and a request arriving late would fall into the
        // range of the next case.
        EXPECT_TRUE(wait_until([&] { return port_requests(requests(), n_from).size() >= st_case.arr_requests.size(); },
                               std::chrono::seconds(30)));
        EXPECT_EQ(port_requests(requests(), n_from), st_case.arr_requests);
    }
    // The IO and relay actions are saved like their PUT routes.
    EXPECT_EQ(jq(".io_info[1]|[.workmode,.state]", file(2, 29302)), "[1,1]");
    // The last relay action to get through was "on", read as 0, which replaced the 12 before it.
    // The later one with a numeric parameter was refused and must leave no trace here.
    EXPECT_EQ(jq(".relay_info[2].state", file(2, 29302)), "0");
    // A null action has its own code, distinct from the -5 and -3 of bad or refused actions.
    EXPECT_EQ(Interface::get_instance().event_op(nullptr), -1000);
}

namespace {

// With b_split false the fields stay empty, because the test does not compare them.
struct key_case_stru_t {
    std::string str_text;
    bool b_split;
    std::vector<std::string> arr_fields;  // type, make, model, key name, key number
};

}  // namespace

// Four cuts give five fields, and whatever follows the fourth "$" is the key number, further "$"
// included: "TV$Acme$X1$Power$17$b" ends in "17$b". Empty fields are valid, so "$$$$" splits into
// five empty texts, while three "$" are refused however long the text is.
TEST(IrKeyText, SplitsAtTheFirstFourDollarSigns) {
    const std::string str_long(100 * 1024, 'k');
    const key_case_stru_t arr_cases[] = {
        {"$$$$", true, {"", "", "", "", ""}},
        {"TV$Acme$X1$Power$17", true, {"TV", "Acme", "X1", "Power", "17"}},
        {"TV$Acme$X1$Power$17$b", true, {"TV", "Acme", "X1", "Power", "17$b"}},
        {"$$$$$", true, {"", "", "", "", "$"}},
        {"TV$$X1$Power$", true, {"TV", "", "X1", "Power", ""}},
        {"a$b$c$d$" + str_long, true, {"a", "b", "c", "d", str_long}},
        {"TV$Acme$X1$Power", false, {}},
        {"$$$", false, {}},
        {"", false, {}},
        {str_long, false, {}},
    };
    for (const key_case_stru_t &st_case : arr_cases) {
        // The cut to 40 characters keeps the 100 kB texts out of the failure messages.
        SCOPED_TRACE(st_case.str_text.substr(0, 40));
        ir_key_fields_t st_fields;
        // The marker shows whether a refused text wrote to the key number: after a false return it
        // has to be still there.
        st_fields.str_key_num = "untouched";
        ASSERT_EQ(ir_key_text_split(st_case.str_text, &st_fields), st_case.b_split);
        if (!st_case.b_split) {
            EXPECT_EQ(st_fields.str_key_num, "untouched");
            continue;
        }
        EXPECT_EQ((std::vector<std::string>{st_fields.str_dev_type, st_fields.str_manufacturer, st_fields.str_model,
                                            st_fields.str_key_name, st_fields.str_key_num}),
                  st_case.arr_fields);
    }
}

TEST_F(InterfaceTest, PlanOpRunsThePlanExecutionAndRoutesMarkTheirOutputPorts) {
    start_interfaces();
    Interface &intf = Interface::get_instance();
    {
        // The sub-card lock is held while the card comes online and released with the block,
        // before the routes run.
        std::lock_guard<std::mutex> guard(Device::get_instance().st_subcard_info_lock);
        ASSERT_EQ(intf.interface_online(4, INTERFACE_MATRIX_MODELID), 0);
    }
    // All three routes start at input 1025, slot 4 connector 1. Output type 0 is a video port and
    // type 1 an audio port, so 1024 ends in audio_info at connector 0. In the third route
    // attribute 0 becomes "videoEnable" and attribute 1 "audioEnable".
    route(Interface::post_matrix_add,
          R"([{"matrixIdInfo":{"inId":1025,"inType":0,"outId":1026,"outType":0},"auxInfo":[]},)"
          R"({"matrixIdInfo":{"inId":1025,"inType":0,"outId":1024,"outType":1},"auxInfo":[]},)"
          R"({"matrixIdInfo":{"inId":1025,"inType":0,"outId":1027,"outType":0},)"
          R"("auxInfo":[{"outAttribute":0,"enable":1},{"outAttribute":1,"enable":0}]}])");
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        interface_info_t *p_slot = intf.find_slot(4);
        ASSERT_NE(p_slot, nullptr);
        std::string str_port;
        json_print(interface_port_find(p_slot->video_info, 2)->p_json, &str_port);
        // A route without auxiliary entries writes -1 to both marks.
        EXPECT_NE(str_port.find(R"("videoEnable":-1,"audioEnable":-1)"), std::string::npos) << str_port;
        json_print(interface_port_find(p_slot->video_info, 3)->p_json, &str_port);
        EXPECT_NE(str_port.find(R"("videoEnable":1,"audioEnable":0)"), std::string::npos) << str_port;
        // The audio state as given (none: -1), though the request switches it on.
        EXPECT_EQ(json_number(interface_port_find(p_slot->audio_info, 0)->p_json, "enable", 9), -1);
    }

    // No plan 3 exists yet. The three plans added next are numbered in order, so "C" becomes plan
    // 3 and the same call succeeds.
    EXPECT_EQ(intf.plan_op(3), -3);
    route(Interface::post_matrix_plan_add,
          R"([{"name":"A","planIdInfo":[]},{"name":"B","planIdInfo":[]},)"
          R"({"name":"C","planIdInfo":[{"matrixId":1,"matrixIdInfo":{"inId":1028,"inType":0,"outId":1026,"outType":0},"auxInfo":[]}]}])");
    // The matrix routes added above may have sent requests of this kind too, so only those behind
    // this count belong to the plan.
    size_t n_from = requests_of(SOCKET_MATRIX_INFO).size();
    EXPECT_EQ(intf.plan_op(3), 0);
    // The ids are taken apart again for the device: 1028 is 4 * 256 + 4 and 1026 is 4 * 256 + 2,
    // hence connectors 4 and 2 of slot 4.
    EXPECT_EQ(decoded(SOCKET_MATRIX_INFO, "ApiMatrixInfoPb", n_from),
              "inIntf {\n  slot: 4\n  connector: 4\n}\noutIntf {\n  slot: 4\n  connector: 2\n}\n");
    // Running a plan marks it with state 1 and saves the list; the two others stay at 0.
    EXPECT_EQ(jq("[.[].state]", root_path("/userdata/iot/conf/interface/matrix_plan_file.json")), "[0,0,1]");
    EXPECT_TRUE(log_has("excu matrix id = 3"));
}
