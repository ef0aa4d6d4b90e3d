// Clock, time zone and NTP through the simulated device-SDK service; the
// set-time requests it received are decoded with protoc.
#include <chrono>
#include <ctime>

#include "dcs_device.pb.h"
#include "device.h"
#include "device_clock.h"
#include "httpevent.h"
#include "pairing_fixture.h"
#include "test_board.h"

namespace {

// Selects the set-time requests among those the simulated service recorded.
constexpr uint32_t TAG_SET_TIME = 0x3000F;

// Sends one request by method name and returns the answer body. Whatever is neither GET nor PUT
// goes out as a POST.
std::string route(const char *p_method, const std::string &str_uri, const std::string &str_body) {
    std::string str_answer;
    std::string str_method = p_method;
    if (str_method == "GET") {
        get_event(str_uri, str_body, &str_answer);
    } else if (str_method == "PUT") {
        put_event(str_uri, str_body, &str_answer);
    } else {
        post_event(str_uri, str_body, &str_answer);
    }
    return str_answer;
}

// Builds the nested form the clock routes take: the values sit inside "time", and one of the
// refused bodies below differs just in leaving that object out.
std::string clock_body(long long n_timestamp, int n_zone) {
    return "{\"time\":{\"timestamp\":" + std::to_string(n_timestamp) + ",\"timezone\":" + std::to_string(n_zone) +
           "},\"nodeId\":0}";
}

// Starts a full node for each test and offers two views of what it did: the requests that reached
// the service, and the device file written to disk.
class NodeClock : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (HasFatalFailure())
            return;
        start_node();
    }
    // Returns every set-time request since the start of the test, oldest first, as protoc text.
    // Tests compare counts, so a request sent by mistake shows up as well as a missing one.
    std::vector<std::string> set_time_requests() const {
        std::vector<std::string> arr_out;
        for (const node_request_stru_t &st_req : requests_of(TAG_SET_TIME))
            arr_out.push_back(protoc_decode("ApiDeviceSetTimePb", st_req.str_data));
        return arr_out;
    }
    std::string stored_device_json() const { return read_file(root_path("/userdata/iot/conf/device/device.json")); }
};

// The service gets broken-down local time, so the zone must already be added in. Timestamp
// 1700000000 is 22:13:20 UTC on 14 November 2023: zone -5 gives 17:13:20 the same day, and zone 12
// gives 10:13:20 on the 15th.
TEST_F(NodeClock, SettingTheClockSendsTheZonesWallClockTimeAndName) {
    struct {
        long long n_timestamp;
        int n_zone;
        const char *p_uri;
        // Matched as a piece of the message, so a row may stop after the hour. In the first row
        // minute and second are zero and protoc prints neither. The two leading spaces are the
        // indentation of a nested message.
        const char *p_date;  // year month day hour minute second as protoc prints them
        const char *p_name;
    } arr_cases[] = {
        {0, 8, "/olvan/v1/node/clock", "year: 1970\n  month: 1\n  day: 1\n  hour: 8\n", "Asia/Shanghai"},
        {1700000000, -5, "/olvan/v1/node/clock",
         "year: 2023\n  month: 11\n  day: 14\n  hour: 17\n  minute: 13\n  second: 20\n", "America/Chicago"},
        {1700000000, -11, "/olvan/v1/node/clock_sync", "year: 2023\n  month: 11\n  day: 14\n  hour: 11\n",
         "Pacific/Midway"},
        {1700000000, 12, "/olvan/v1/node/clock", "year: 2023\n  month: 11\n  day: 15\n  hour: 10\n",
         "Pacific/Majuro"},
        {1700000000, 0, "/olvan/v1/node/clock", "year: 2023\n  month: 11\n  day: 14\n  hour: 22\n", "Europe/London"},
    };
    size_t n_sent = 0;
    for (const auto &c : arr_cases) {
        // The two routes differ in method: clock is set by PUT, clock_sync by POST.
        const char *p_method = std::string(c.p_uri) == "/olvan/v1/node/clock" ? "PUT" : "POST";
        EXPECT_EQ(route(p_method, c.p_uri, clock_body(c.n_timestamp, c.n_zone)), "{\"code\":0,\"message\":\"\"}");
        std::vector<std::string> arr_sent = set_time_requests();
        // Each accepted call must add exactly one request. ASSERT guards the back() on the next
        // line, which must not run on an empty vector.
        ASSERT_EQ(arr_sent.size(), ++n_sent) << c.p_name;
        const std::string &str_msg = arr_sent.back();
        EXPECT_NE(str_msg.find("mode: SYNC_RTC"), std::string::npos) << str_msg;
        // A manual setting must not ask for automatic time; protoc omits the field when it is
        // false.
        EXPECT_EQ(str_msg.find("auto: true"), std::string::npos) << str_msg;
        EXPECT_NE(str_msg.find(c.p_date), std::string::npos) << str_msg;
        // protoc leaves a zero zone out, as the wire does.
        EXPECT_EQ(str_msg.find("timezone: " + std::to_string(c.n_zone) + "\n") != std::string::npos, c.n_zone != 0)
            << str_msg;
        EXPECT_NE(str_msg.find(std::string("timezone_str: \"") + c.p_name + "\""), std::string::npos) << str_msg;
        // The stored file is printed with a tab after each colon, so the search text needs it too.
        EXPECT_NE(stored_device_json().find("\"timezone\":\t" + std::to_string(c.n_zone)), std::string::npos);
    }
    // Refused before anything is sent.
    for (const std::string &str_body : {clock_body(-1, 0), clock_body(0, 13), clock_body(0, -12),
                                        std::string("{\"timestamp\":0}"), std::string("not json")}) {
        // Zones run from -11 to 12, so 13 and -12 are the first values beyond either end. The
        // other bodies have a negative timestamp, no "time" object, or are not JSON.
        EXPECT_EQ(route("PUT", "/olvan/v1/node/clock", str_body), "{\"code\":-3,\"message\":\"\"}") << str_body;
    }
    EXPECT_EQ(set_time_requests().size(), n_sent);
    // The last accepted row set zone 0, so anything else here would mean that a refused zone had
    // been stored.
    EXPECT_EQ(Device::get_instance().copy_device_info().timezone, 0);
}

// Setting the clock a day ahead must move the recorded start time by the same day. The time since
// start, taken as their difference, then stays what it was; the 3 second slack covers the run of
// the test.
TEST_F(NodeClock, SettingTheClockKeepsTheRunningTime) {
    Device &dev = Device::get_instance();
    time_t n_start = dev.deivce_monitor_info.n_start_time;
    time_t n_ahead = time(nullptr) + 86400;
    EXPECT_EQ(route("PUT", "/olvan/v1/node/clock", clock_body(n_ahead, 0)), "{\"code\":0,\"message\":\"\"}");
    long long n_shift = static_cast<long long>(dev.deivce_monitor_info.n_start_time - n_start);
    EXPECT_NEAR(static_cast<double>(n_shift), 86400.0, 3.0);
}

TEST_F(NodeClock, ReadingTheClockUsesTheServicesSystemTimeAndTheStoredZone) {
    // The simulated answer holds decoys: a hardware clock in 1999 and zone 7. Neither may reach
    // the caller, who must get the system time and the stored zone 3.
    ApiDeviceGetTimePb st_time;
    TimePb *p_sys = st_time.mutable_sys_time();
    p_sys->set_year(2024);
    p_sys->set_month(3);
    p_sys->set_day(1);
    p_sys->set_hour(12);
    p_sys->set_minute(30);
    p_sys->set_second(5);
    st_time.mutable_rtc_time()->set_year(1999);
    st_time.set_timezone(7);
    ASSERT_EQ(control("rule 0x30010 data=" + node_hex(st_time.SerializeAsString())).substr(0, 2), "ok");
    ASSERT_EQ(route("PUT", "/olvan/v1/node/clock/timezone", "{\"timezone\":3}"), "{\"code\":0,\"message\":\"\"}");
    struct tm st_tm {};
    // struct tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. The
    // expected timestamp comes from mktime and so from the time zone of the test process; the
    // stored zone 3 does not shift it.
    st_tm.tm_year = 124;
    st_tm.tm_mon = 2;
    st_tm.tm_mday = 1;
    st_tm.tm_hour = 12;
    st_tm.tm_min = 30;
    st_tm.tm_sec = 5;
    // -1 leaves it to mktime to work out whether summer time applies.
    st_tm.tm_isdst = -1;
    EXPECT_EQ(route("GET", "/olvan/v1/node/clock", ""),
              "{\"data\":{\"time\":{\"timezone\":3,\"timestamp\":" + std::to_string(mktime(&st_tm)) +
                  "},\"nodeid\":0},\"code\":0,\"message\":\"\"}");
    // No answer: the link's code after its 5 s and no data.
    ASSERT_EQ(control("rule 0x30010 silent=1").substr(0, 2), "ok");
    EXPECT_EQ(route("GET", "/olvan/v1/node/clock", ""), "{\"code\":-4001,\"message\":\"\"}");
}

TEST_F(NodeClock, TimeZoneAndTimeModeRoutes) {
    // One step beyond either end of the range is refused; -7 is then accepted and is the zone the
    // NTP update further down carries.
    EXPECT_EQ(route("PUT", "/olvan/v1/node/clock/timezone", "{\"timezone\":13}"), "{\"code\":-3,\"message\":\"\"}");
    EXPECT_EQ(route("PUT", "/olvan/v1/node/clock/timezone", "{\"timezone\":-12}"), "{\"code\":-3,\"message\":\"\"}");
    EXPECT_EQ(route("PUT", "/olvan/v1/node/clock/timezone", "{\"timezone\":-7}"), "{\"code\":0,\"message\":\"\"}");
    EXPECT_EQ(route("GET", "/olvan/v1/node/clock/timezone", ""),
              "{\"data\":{\"nodeid\":0,\"timezone\":-7},\"code\":0,\"message\":\"\"}");
    // NTP off: stored and saved, nothing sent.
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":0,\"config\":[{\"type\":0,\"para\":\"ntp.example\",\"oder\":2}]}}"),
              "{\"code\":0,\"message\":\"\"}");
    EXPECT_TRUE(requests_of(TAG_SET_TIME).empty());
    EXPECT_NE(stored_device_json().find("\"ntp_addr\":\t\"ntp.example\""), std::string::npos);
    // Two entries: refused, but the new enable flag is already taken.
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":1,\"config\":[{\"type\":0,\"para\":\"a\",\"oder\":1},"
                    "{\"type\":0,\"para\":\"b\",\"oder\":1}]}}"),
              "{\"code\":-3,\"message\":\"\"}");
    // The enable flag is now 1 from the refused request, while the server entry is still the one
    // saved earlier.
    EXPECT_EQ(route("GET", "/olvan/v1/node/time-mode", ""),
              "{\"data\":{\"nodeid\":0,\"syncTime\":{\"enable\":1,\"config\":[{\"type\":0,\"para\":\"ntp.example\","
              "\"oder\":2}]}},\"code\":0,\"message\":\"\"}");
    // An entry of type 1 is refused, and so is one without "para" just after it.
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":1,\"config\":[{\"type\":1,\"para\":\"a\",\"oder\":1}]}}"),
              "{\"code\":-3,\"message\":\"\"}");
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":1,\"config\":[{\"type\":0,\"oder\":1}]}}"),
              "{\"code\":-3,\"message\":\"\"}");
    // NTP has been enabled by now, yet no refused request may have caused an update.
    EXPECT_TRUE(requests_of(TAG_SET_TIME).empty());
    // NTP on: the update goes out at once with the settings and the zone.
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":1,\"config\":[{\"type\":0,\"para\":\"10.9.8.7\",\"oder\":1}]}}"),
              "{\"code\":0,\"message\":\"\"}");
    std::vector<node_request_stru_t> arr_sent = requests_of(TAG_SET_TIME);
    ASSERT_EQ(arr_sent.size(), 1u);
    std::string str_msg = protoc_decode("ApiDeviceSetTimePb", arr_sent[0].str_data);
    EXPECT_NE(str_msg.find("auto: true"), std::string::npos) << str_msg;
    EXPECT_NE(str_msg.find("ntp_addr: \"10.9.8.7\""), std::string::npos) << str_msg;
    // The name belongs to zone -7, set at the start of this test, which shows that the update
    // reads the stored zone.
    EXPECT_NE(str_msg.find("timezone_str: \"America/Phoenix\""), std::string::npos) << str_msg;
    // A stored zone out of range makes every update fail, settings saved all the same.
    {
        // Written straight into the record under its lock, because the route refuses a zone of 20.
        std::lock_guard<std::mutex> guard(Device::get_instance().st_device_info_lock);
        Device::get_instance().st_device_info.timezone = 20;
    }
    EXPECT_EQ(route("PUT", "/olvan/v1/node/time-mode",
                    "{\"syncTime\":{\"enable\":1,\"config\":[{\"type\":0,\"para\":\"10.9.8.6\",\"oder\":1}]}}"),
              "{\"code\":-3,\"message\":\"\"}");
    // The new address is on disk although the answer was an error, and the request count below has
    // not moved.
    EXPECT_NE(stored_device_json().find("10.9.8.6"), std::string::npos);
    EXPECT_EQ(requests_of(TAG_SET_TIME).size(), 1u);
}

TEST_F(NodeClock, TheNtpTaskUpdatesAtOnceAndThenEverySixthWakeUp) {
    {
        // NTP is enabled directly in the record, because the time-mode route would send an update
        // of its own and spoil the count.
        std::lock_guard<std::mutex> guard(Device::get_instance().st_device_info_lock);
        Device::get_instance().st_device_info.st_ntp_info.n_enable = 1;
        Device::get_instance().st_device_info.st_ntp_info.ntp_addr = "ntp.example";
    }
    const int64_t n_wake_ms = 60;
    int64_t n_start = monotonic_us();
    // Runs the task loop for seven rounds with a 60 ms wake-up in place of the real one. That
    // covers the update at once and the one six wake-ups later; a third would need twelve.
    ntp_task_run(std::chrono::milliseconds(n_wake_ms), 7);
    std::vector<node_request_stru_t> arr_sent = requests_of(TAG_SET_TIME);
    ASSERT_EQ(arr_sent.size(), 2u);
    // Times are in microseconds. The first update must come within one wake-up, under 60000, and
    // the second at least 6 * 60000 - 20000 = 340000 after it, the 20 ms being slack for timing.
    EXPECT_LT(arr_sent[0].n_us - n_start, n_wake_ms * 1000);
    EXPECT_GE(arr_sent[1].n_us - arr_sent[0].n_us, 6 * n_wake_ms * 1000 - 20000);
    EXPECT_NE(protoc_decode("ApiDeviceSetTimePb", arr_sent[1].str_data).find("ntp_addr: \"ntp.example\""),
              std::string::npos);
    // With the real wake-up of ten minutes, every sixth one makes an update once an hour.
    EXPECT_EQ(NTP_TASK_WAKE, std::chrono::minutes(10));
}

}  // namespace
