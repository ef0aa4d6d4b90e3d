// The triggers' inputs and runner in-process: serial, IO, CAN and network
// data against the typed trigger lists, time triggers with local time fixed
// to UTC, and the fired-trigger runner over do_event with a recorder in
// place of the port actions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "interface_port.h"
#include "mio_json.h"
#include "order_fake.h"
#include "test_board.h"
#include "trigger.h"

namespace {

std::string b64(const std::string &str_hex) { return interface_base64_encode(hex_bytes(str_hex)); }

// Holds the "portId" texts in the order the steps ran. Access goes through g_actions_lock, in
// record_action(), actions() and SetUp() alike.
std::vector<std::string> g_actions;
std::mutex g_actions_lock;
// Takes the place of the port action through st_hooks. It keeps only "portId", which is enough to
// tell the steps apart, and answers 0.
int32_t record_action(mio_json *p_para) {
    std::lock_guard<std::mutex> guard(g_actions_lock);
    g_actions.push_back(std::to_string(mio_json_getobjectitemint(p_para, "portId")));
    return 0;
}
std::vector<std::string> actions() {
    std::lock_guard<std::mutex> guard(g_actions_lock);
    return g_actions;
}

// Trigger is a singleton, so its lists and queue outlive a test. The fixture empties them before
// and after each test, and the expected queues rely on that.
class TriggerInputs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The trigger texts are matched against local time while the tests build their times with
        // timegm(). The two agree only in UTC, and tzset() makes the C library take the new TZ
        // over.
        setenv("TZ", "UTC", 1);
        tzset();
        {
            std::lock_guard<std::mutex> guard(g_actions_lock);
            g_actions.clear();
        }
        trigger.st_hooks.p_port_action = record_action;
        clear();
    }
    void TearDown() override { clear(); }
    // One lock covers the typed lists, the event list and the queue. The entries hold parsed JSON
    // trees by pointer, so each tree is deleted before its list is cleared.
    void clear() {
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        for (int32_t n_type = 0; n_type < TRIGGER_TYPE_NUM; ++n_type) {
            for (list_stru_t &st : *trigger.typed_list(n_type))
                mio_json_delete(st.json);
            trigger.typed_list(n_type)->clear();
        }
        for (list_stru_t &st : trigger.event_list)
            mio_json_delete(st.json);
        trigger.event_list.clear();
        trigger.trigger_event.clear();
    }

    // A trigger of the kind with its "triggerPara" members (beside the kind
    // and the steps, event ids 1 to n).
    void add(uint32_t n_id, int32_t n_kind, const std::string &str_members, const std::string &str_steps = "[]") {
        // The comma before the members is written only when there are some, as a second one would
        // spoil the JSON. Steps given as "[]" make a trigger that can be queued but has nothing to
        // run.
        std::string str_json = R"({"triggerId":)" + std::to_string(n_id) + R"(,"triggerPara":{"triggerPortType":)" +
                               std::to_string(n_kind) + (str_members.empty() ? "" : ",") + str_members +
                               R"(,"eventInfo":{"eventIds":)" + str_steps + "}}}";
        mio_json *p_json = mio_json_parse(str_json.c_str());
        // A failed ASSERT leaves only this helper. The test itself goes on without the trigger and
        // its queue checks then fail too.
        ASSERT_NE(p_json, nullptr) << str_json;
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        // The list takes the tree over, and clear() deletes it. The kind picks the list here and
        // is also written as "triggerPortType", so the two always agree.
        trigger.typed_list(n_kind)->push_back({n_id, p_json});
    }
    void add_event(uint32_t n_id, const std::string &str_para) {
        std::string str_json = R"({"eventId":)" + std::to_string(n_id) + R"(,"eventPara":)" + str_para + "}";
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        trigger.event_list.push_back({n_id, mio_json_parse(str_json.c_str())});
    }
    // The queued entries as "id/type", emptying the queue.
    std::vector<std::string> take_queue() {
        // The second number is the trigger type's enum value: in the expectations below 0 is
        // serial, 1 IO, 2 network, 3 time and 4 CAN. Since the queue is emptied, each expectation
        // covers only the reports since the last call.
        std::vector<std::string> arr;
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        for (const trigger_event_stru_t &st : trigger.trigger_event)
            arr.push_back(std::to_string(st.n_trigger_id) + "/" + std::to_string(st.e_type));
        trigger.trigger_event.clear();
        return arr;
    }
    void uart(uint32_t n_port, const std::string &str_hex) {
        std::string str_bytes = hex_bytes(str_hex);
        trigger.uart_trigger_event(n_port, reinterpret_cast<const uint8_t *>(str_bytes.data()),
                                   static_cast<uint32_t>(str_bytes.size()));
    }
    // Packs the arguments into a serialized ApiNetDataPb, the form in which net_trigger_event()
    // takes its data, and passes its result on.
    int32_t net(const std::string &str_ip, uint32_t n_port, NetCommModeEnum e_mode, const std::string &str_data) {
        ApiNetDataPb st_msg;
        st_msg.set_ipaddr(str_ip);
        st_msg.set_portnum(n_port);
        st_msg.set_mode(e_mode);
        st_msg.set_data(str_data);
        std::string str_bytes = st_msg.SerializeAsString();
        return Trigger::net_trigger_event(reinterpret_cast<int8_t *>(&str_bytes[0]),
                                          static_cast<uint32_t>(str_bytes.size()));
    }

    Trigger &trigger = Trigger::get_instance();
};

typedef std::vector<std::string> queue_t;

TEST_F(TriggerInputs, PortDataAgainstTheTypedLists) {
    // A range trigger whose bytes outside the range differ, before an exact one: the scan goes on.
    add(1, TRIGGER_UART, R"("triggerPortId":256,"Data":")" + b64("AA 00 00 BB CC") +
                             R"(","dataType":0,"threshold":{"isEnabled":1,"value":255,"type":2,"serialStart":2,"serialEnd":3})");
    add(2, TRIGGER_UART, R"("triggerPortId":256,"Data":")" + b64("AB 00 01 BB CC") + "\"");
    add(3, TRIGGER_UART, R"("triggerPortId":257,"Data":")" + b64("AB 00 01 BB CC") + "\"");
    // Port and bytes equal those of trigger 2, so only the comparison type keeps this one out of
    // the queue.
    add(4, TRIGGER_UART, R"("triggerPortId":256,"Data":")" + b64("AB 00 01 BB CC") +
                             R"(","dataType":0,"threshold":{"isEnabled":1,"value":0,"type":5,"serialStart":2,"serialEnd":3})");
    uart(256, "AB 00 01 BB CC");
    EXPECT_EQ(take_queue(), (queue_t{"2/0"}));  // "type" 5 is no trigger comparison
    // Starts with AA like trigger 1, where the first frame started with AB. Triggers 2 and 4 carry
    // AB and miss.
    uart(256, "AA 00 01 BB CC");
    EXPECT_EQ(take_queue(), (queue_t{"1/0"}));
    uart(256, "AA FF 00 BB CC");
    EXPECT_EQ(take_queue(), queue_t{});

    add(5, TRIGGER_IO, R"("triggerPortId":512,"triggerPortMode":2)");
    add(6, TRIGGER_IO, R"("triggerPortId":512,"triggerPortMode":1)");
    add(7, TRIGGER_IO, R"("triggerPortId":513,"triggerPortMode":2)");
    // Mode 2 answers to IO_RISE and mode 1 to IO_UP, so each call queues one entry. Trigger 7 has
    // the right mode but sits on port 513.
    trigger.io_trigger_event(512, IO_RISE);
    trigger.io_trigger_event(512, IO_UP);
    EXPECT_EQ(take_queue(), (queue_t{"5/1", "6/1"}));

    add(8, TRIGGER_CAN, R"("triggerPortId":768,"paraInfo":{"para1":"2","para2":"291"},"Data":")" + b64("01 02") + "\"");
    add(9, TRIGGER_CAN, R"("triggerPortId":768,"Data":")" + b64("01 02") + "\"");  // no "paraInfo": never
    std::string str_frame = hex_bytes("01 02");
    const uint8_t *p_frame = reinterpret_cast<const uint8_t *>(str_frame.data());
    // Only this frame fits trigger 8. The three after it each change one thing: the frame format,
    // the id 292 for 291, or the length 1 for 2.
    trigger.can_trigger_event(768, CAN_FRAME_EXPAND, CAN_FRAME_DATA, 291, p_frame, 2);
    trigger.can_trigger_event(768, CAN_FRAME_STANDARD, CAN_FRAME_DATA, 291, p_frame, 2);
    trigger.can_trigger_event(768, CAN_FRAME_EXPAND, CAN_FRAME_DATA, 292, p_frame, 2);
    trigger.can_trigger_event(768, CAN_FRAME_EXPAND, CAN_FRAME_DATA, 291, p_frame, 1);
    EXPECT_EQ(take_queue(), (queue_t{"8/4"}));

    // A NET trigger without "paraInfo" is left out; the one behind it matches by mode, port and address text.
    add(10, TRIGGER_NET, R"("triggerPortMode":1,"Data":")" + b64("50 49 4E 47") + "\"");
    add(11, TRIGGER_NET,
        R"("triggerPortMode":1,"paraInfo":{"para1":"10.0.0.7","para2":"9000"},"Data":")" + b64("50 49 4E 47") + "\"");
    add(12, TRIGGER_NET, R"("triggerPortMode":1,"paraInfo":{"para1":"10.0.0.7"},"Data":")" + b64("50 49 4E 47") + "\"");
    // The result is -3 although trigger 11 gets queued, so the return value does not tell whether
    // a trigger matched.
    EXPECT_EQ(net("10.0.0.7", 9000, NET_MODE_TCP, "PING"), -3);
    EXPECT_EQ(take_queue(), (queue_t{"11/2"}));
    net("10.0.0.70", 9000, NET_MODE_TCP, "PING");
    net("10.0.0.7", 9001, NET_MODE_TCP, "PING");
    net("10.0.0.7", 9000, NET_MODE_UDP, "PING");
    net("10.0.0.7", 9000, NET_MODE_TCP, "PONG");
    EXPECT_EQ(take_queue(), queue_t{});
    // Both bytes have the varint continuation bit set, so the message ends inside its first tag
    // and cannot be parsed.
    std::string str_junk = "\xff\xff";
    EXPECT_EQ(Trigger::net_trigger_event(reinterpret_cast<int8_t *>(&str_junk[0]), 2), -5);
}

TEST_F(TriggerInputs, TimeTriggers) {
    auto at = [](int n_mday, int n_hour, int n_min, int n_sec, int n_mon = 5, int n_year = 2024) {
        struct tm st {};
        // struct tm counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
        st.tm_year = n_year - 1900;
        st.tm_mon = n_mon - 1;
        st.tm_mday = n_mday;
        st.tm_hour = n_hour;
        st.tm_min = n_min;
        st.tm_sec = n_sec;
        return timegm(&st);
    };
    auto time_members = [](int n_mode, const std::string &str_p1, const std::string &str_p2) {
        return R"("triggerPortMode":)" + std::to_string(n_mode) + R"(,"paraInfo":{"para1":")" + str_p1 +
               R"(","para2":")" + str_p2 + R"("})";
    };
    // Mode 1 fires daily and mode 0 on its one date. "para1" holds the first day and the time,
    // "para2" the last day.
    add(1, TRIGGER_TIME, time_members(1, "20240101 083000", "20241231"));
    // The digits behind the time are weekdays. With 0 and 7 both listed, the trigger is queued
    // twice on the Sunday below and not at all on Monday the 6th.
    add(2, TRIGGER_TIME, time_members(2, "20240101 083000  07", "20241231"));
    add(3, TRIGGER_TIME, time_members(0, "20240505 083000", "20240505"));
    add(4, TRIGGER_TIME, time_members(1, "20240101 0830", "20241231"));    // too short
    add(5, TRIGGER_TIME, time_members(2, "20240101 083000", "20241231"));  // weekly without weekdays
    auto due = [&](time_t n_last, time_t n_now) {
        trigger.time_trigger_pass(n_last, n_now);
        return take_queue();
    };
    // 2024-05-05 is a Sunday.
    EXPECT_EQ(due(at(5, 8, 29, 59), at(5, 8, 30, 0)), (queue_t{"1/3", "2/3", "2/3", "3/3"}));
    // The pass covers the time after n_last up to and including n_now. 08:30:00 fired as the end
    // of the previous window and must not fire again as the start of this one.
    EXPECT_EQ(due(at(5, 8, 30, 0), at(5, 8, 30, 1)), queue_t{});
    // A window of two minutes still catches 08:30:00 inside it, and once only. Trigger 3 ended the
    // day before.
    EXPECT_EQ(due(at(6, 8, 29, 0), at(6, 8, 31, 0)), (queue_t{"1/3"}));
    // The first day after "20241231", so the daily trigger has run out.
    EXPECT_EQ(due(at(1, 8, 29, 59, 1, 2025), at(1, 8, 30, 0, 1, 2025)), queue_t{});
}

TEST_F(TriggerInputs, RunnerWaitsOutDelaysAndDropsGoneTriggers) {
    add_event(1, R"({"type":1,"portId":1})");
    // Type 4 is a delay and its "portMode" the wait in milliseconds, here 150.
    add_event(2, R"({"type":4,"portMode":150})");
    add_event(3, R"({"type":1,"portId":3})");
    add(20, TRIGGER_IO, R"("triggerPortId":512,"triggerPortMode":1)",
        R"([{"eventId":1,"eventMode":0},{"eventId":2,"eventMode":0},{"eventId":3,"eventMode":0}])");
    add(21, TRIGGER_IO, R"("triggerPortId":513,"triggerPortMode":1)", R"([{"eventId":1,"eventMode":0}])");
    // Two reports of one trigger queue two entries; another trigger runs meanwhile.
    trigger.io_trigger_event(512, IO_UP);
    trigger.io_trigger_event(512, IO_UP);
    // One pass takes both entries through step 1 up to their delays. It answers true because
    // entries are still queued.
    EXPECT_TRUE(trigger.trigger_event_pass());
    EXPECT_EQ(actions(), (queue_t{"1", "1"}));
    trigger.io_trigger_event(513, IO_UP);
    trigger.trigger_event_pass();
    EXPECT_EQ(actions(), (queue_t{"1", "1", "1"}));
    // A queued entry whose trigger is gone leaves without running.
    {
        std::lock_guard<std::mutex> guard(trigger.trigger_store_lock);
        trigger.trigger_event.push_back({99, TRIGGER_IO});
    }
    auto t0 = std::chrono::steady_clock::now();
    // Five actions are reached once both waiting entries have run step 3. The limit of 5 seconds
    // keeps a broken runner from hanging the test.
    while (actions().size() < 5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        trigger.trigger_event_pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The 150 ms delays began in an earlier pass, before t0 was taken, so the bound is set lower
    // and leaves 50 ms for that gap.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(actions(), (queue_t{"1", "1", "1", "3", "3"}));
    EXPECT_FALSE(trigger.trigger_event_pass());
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before RUN_ALL_TESTS(), because building the fixture already calls
    // Trigger::get_instance().
    use_fresh_board_root();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
