// The device-SDK link against the simulated device-SDK service over the real
// unix socket: start-up, announcements, heartbeats, reconnection, answers,
// time-outs, framing on the stream, concurrency, backup drops and the peer
// check.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "dcs_central_ctrl.pb.h"
#include "link_fixture.h"
#include "sim_frame.h"
#include "test_board.h"
#include "unix.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// send_to_sdk_sync with a buffer of the size callers must pass. p_answer
// gets the first n_ret bytes of the answer buffer; after a failure, as many
// bytes as it held on entry (an error answer's data is copied too).
int32_t sync_request(Socket_Tag e_tag, const std::string &str_data, std::string *p_answer = nullptr) {
    std::vector<int8_t> arr_answer(65535);
    // The copy gives the call the writable pointer its signature wants, and &str_send[0] is valid
    // for an empty string too, so a request without data needs no branch.
    std::string str_send = str_data;
    int32_t n_ret = send_to_sdk_sync(reinterpret_cast<int8_t *>(&str_send[0]),
                                     static_cast<uint32_t>(str_send.size()), e_tag, arr_answer.data());
    if (p_answer != nullptr) {
        // A result of 5 takes five bytes and 0 empties the string. With -3 and a string of two
        // bytes on entry, two bytes are taken, so a caller that expects error data must size its
        // string beforehand.
        size_t n_len = n_ret > 0 ? static_cast<size_t>(n_ret) : (n_ret < 0 ? p_answer->size() : 0);
        p_answer->assign(reinterpret_cast<const char *>(arr_answer.data()), n_len);
    }
    return n_ret;
}

// The division cuts off the rest: 4,900,999 us counts as 4900 ms, so a lower bound passes only
// when that time has really gone by.
int64_t elapsed_ms(int64_t n_from_us) {
    return (monotonic_us() - n_from_us) / 1000;
}

std::string hex(const std::string &str_bytes) {
    return sim::to_hex(str_bytes);
}

std::string tag_text(uint32_t n_tag) {
    return std::to_string(n_tag);
}

// ---------------------------------------------------------------- start-up

TEST_F(LinkTest, AnnouncementsAreTheFirstFramesByteForByte) {
    start_sim();
    start_link();
    // Five connects and two frames make seven records. The eighth is of another kind and is passed
    // over by the loop below. Three seconds end well before the first heartbeat, which would add
    // frames.
    ASSERT_TRUE(wait_until([this] { return records().size() >= 8; }, seconds(3)));
    std::vector<sim_record_stru_t> arr_frames;
    std::vector<int32_t> arr_connects;
    for (const sim_record_stru_t &st_rec : records()) {
        if (st_rec.str_event == "frame")
            arr_frames.push_back(st_rec);
        if (st_rec.str_event == "connect")
            arr_connects.push_back(st_rec.n_channel);
    }
    // The exact list also fixes the order in which the channels are opened and rules out a second
    // connection at start-up.
    EXPECT_EQ(arr_connects, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(arr_frames.size(), 2u) << "nothing but the two announcements before the first heartbeat";
    EXPECT_EQ(arr_frames[0].n_channel, 0);
    // These 80 digits are the 40 bytes of a frame without data. Written out, they check the layout
    // independently of frame_build, on which the comparison for channel 1 relies.
    EXPECT_EQ(hex(arr_frames[0].str_frame),
              "51554f5200010000000100000000000012001ad2603a000000000100000000000300030000000000");
    EXPECT_EQ(arr_frames[1].n_channel, 1);
    EXPECT_EQ(hex(arr_frames[1].str_frame),
              hex(sim::frame_build(0x01000000, 0, 1, SOCKET_DEIVCE_SET_RETPORT, 0, "")));
    EXPECT_TRUE(arr_frames[1].b_checksums_ok);
    EXPECT_TRUE(log_has("end ret 0"));
}

TEST_F(LinkTest, HeartbeatEveryTenSecondsOnEveryChannel) {
    start_sim();
    start_link();
    // Reads the records anew at each call and keeps their order, so element 0 is the channel's
    // first heartbeat and element 1 the second.
    auto heartbeats = [this](int32_t n_ch) {
        std::vector<sim_record_stru_t> arr_out;
        for (const sim_record_stru_t &st_rec : records()) {
            if (st_rec.str_event == "frame" && st_rec.n_channel == n_ch &&
                st_rec.n_tag == SOCKET_DEVICE_HEARTBEAT) {
                arr_out.push_back(st_rec);
            }
        }
        return arr_out;
    };
    // Two heartbeats at about 10 s and 20 s fit into the 25 s. Waiting on the last channel is
    // enough here, as the loop asserts the count for every channel before it indexes.
    ASSERT_TRUE(wait_until([&] { return heartbeats(4).size() >= 2; }, seconds(25)));
    for (int32_t n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch) {
        std::vector<sim_record_stru_t> arr_hb = heartbeats(n_ch);
        ASSERT_GE(arr_hb.size(), 2u) << "channel " << n_ch;
        // The first heartbeat is timed from n_link_up_us and may be 1.5 s off the ten seconds. The
        // period is taken between two simulator records and may be 1 s off.
        int64_t n_first_ms = (arr_hb[0].n_us - n_link_up_us) / 1000;
        int64_t n_period_ms = (arr_hb[1].n_us - arr_hb[0].n_us) / 1000;
        EXPECT_GT(n_first_ms, 8500) << "channel " << n_ch;
        EXPECT_LT(n_first_ms, 11500) << "channel " << n_ch;
        EXPECT_GT(n_period_ms, 9000) << "channel " << n_ch;
        EXPECT_LT(n_period_ms, 11000) << "channel " << n_ch;
        EXPECT_EQ(arr_hb[0].n_dst, 0u);
        EXPECT_TRUE(arr_hb[0].str_data.empty());
        // The shift leaves the upper half of the id: 0x0000000A passes, 0x00010000 does not.
        EXPECT_EQ(arr_hb[0].n_seqid >> 16, 0u);
        EXPECT_TRUE(arr_hb[0].b_checksums_ok);
        // the simulator echoes every heartbeat
        EXPECT_TRUE(wait_until([&] { return st_unix_info[n_ch].n_report_heartbeat_state == 1; }, seconds(2)))
            << "channel " << n_ch;
    }
    // a heartbeat label is never taken for the expected label of a request
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), 0);
}

// ------------------------------------------------------------ reconnection

class ChannelClosedBySim : public LinkTest, public ::testing::WithParamInterface<int32_t> {};

// Makes the next synchronous request choose event channel n_ch.
void steer_to(int32_t n_ch) {
    // Requests take the lowest event channel that is not marked busy, so the ones below the wanted
    // channel are marked: 4 marks 2 and 3, while 2 marks none. Undo it with unsteer() after the
    // request.
    for (int32_t n_k = UNIX_EVENT_CHANNEL; n_k < n_ch; ++n_k)
        st_unix_info[n_k].n_channel_state = 1;
}
// Clears the mark on all event channels, whoever set it, so call it while no request is waiting
// for an answer.
void unsteer() {
    for (int32_t n_k = UNIX_EVENT_CHANNEL; n_k < UNIX_CHANNEL_MAX; ++n_k)
        st_unix_info[n_k].n_channel_state = 0;
}

// Channels 0 and 1 go through the announcement check, 1 also through a report, and 2 to 4 through
// a request, so each is tried in the role it has on the link.
TEST_P(ChannelClosedBySim, IsReconnectedAndWorksAgain) {
    const int32_t n_ch = GetParam();
    start_sim();
    start_link();
    ASSERT_EQ(control("close " + std::to_string(n_ch)), "ok");
    // The close must be seen first. Both conditions of the next wait already hold on the old
    // connection, so without this step the test could go on before anything was reconnected.
    ASSERT_TRUE(wait_until([&] { return log_has("close UNIX channel " + std::to_string(n_ch) + " fd"); },
                           seconds(3)));
    ASSERT_TRUE(wait_until(
        [&] { return control("status") == "ok 1 1 1 1 1" && st_unix_info[n_ch].n_unix_state == 1; },
        seconds(4)));
    std::vector<int32_t> arr_connects;
    for (const sim_record_stru_t &st_rec : records()) {
        if (st_rec.str_event == "connect")
            arr_connects.push_back(st_rec.n_channel);
    }
    // Five connects from start-up and exactly one more: the other channels kept their connections,
    // and the closed one was not opened twice.
    EXPECT_EQ(arr_connects, (std::vector<int32_t>{0, 1, 2, 3, 4, n_ch}));
    if (n_ch == UNIX_MAIN_CHANNEL || n_ch == UNIX_REPORT_CHANNEL) {
        // announced again on the new connection
        uint32_t n_code = n_ch == UNIX_MAIN_CHANNEL ? SOCKET_DEVICE_SET_MAIN : SOCKET_DEIVCE_SET_RETPORT;
        int32_t n_announced = 0;
        for (const sim_record_stru_t &st_rec : records()) {
            n_announced += st_rec.str_event == "frame" && st_rec.n_channel == n_ch && st_rec.n_tag == n_code;
        }
        // One announcement from start-up and one from the new connection.
        EXPECT_EQ(n_announced, 2);
    }
    if (n_ch == UNIX_REPORT_CHANNEL) {
        ASSERT_EQ(control("report 0x3a300 data=0102"), "ok");
        EXPECT_TRUE(wait_until(
            [&] { return log_has("recv channel 1 code 0x3a300 lable 0 err 0 len 2 ret 0"); }, seconds(3)));
    }
    if (n_ch >= UNIX_EVENT_CHANNEL) {
        ASSERT_EQ(control("rule " + tag_text(SOCKET_IO_READ) + " data=0a0b"), "ok");
        steer_to(n_ch);
        std::string str_answer;
        EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 2);
        // Undone before the ASSERT below, which can end the test early and would leave the lower
        // channels marked busy.
        unsteer();
        EXPECT_EQ(str_answer, "\x0a\x0b");
        ASSERT_FALSE(requests().empty());
        EXPECT_EQ(requests().back().n_channel, n_ch);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelClosedBySim, ::testing::Values(0, 1, 2, 3, 4));

TEST_F(LinkTest, FailedReadMarksChannelDownAndItIsReconnected) {
    start_sim();
    start_link();
    // the simulator closes the channel with our frame unread: our next read fails
    ASSERT_EQ(control("reset 2"), "ok");
    std::string str_data = "x";
    ASSERT_EQ(send_to_sdk(reinterpret_cast<int8_t *>(&str_data[0]), 1, SOCKET_UART_SEND), 0);
    // 104 is ECONNRESET on Linux: when a unix stream socket is closed with unread bytes in it, the
    // other end's read fails with this instead of reporting end of file. That takes the link
    // through its read error path, not the one for an orderly close.
    ASSERT_TRUE(wait_until([&] { return log_has("channel 2 errno 104"); }, seconds(3))) << log_text();
    ASSERT_TRUE(
        wait_until([&] { return control("status") == "ok 1 1 1 1 1" && st_unix_info[2].n_unix_state == 1; },
                   seconds(4)));
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), 0);
}

TEST_F(LinkTest, RequestOnAChannelThatIsDownFailsAtOnce) {
    start_sim();
    start_link();
    // keep the monitor from reconnecting: the simulator is gone
    stop_sim();
    // The link notices the loss a little after the simulator has gone. A request sent before that
    // would find the channel still marked up.
    ASSERT_TRUE(wait_until([&] { return st_unix_info[UNIX_EVENT_CHANNEL].n_unix_state == 0; }, seconds(3)));
    int64_t n_start = monotonic_us();
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), SDK_ERR_SEND);
    // Far below the five seconds of an answer time-out, so the request did not wait for an answer.
    EXPECT_LT(elapsed_ms(n_start), 1000);
    EXPECT_TRUE(log_has("send data len error n_ret:-1"));
    // The failure path has to release the channel as well. If the mark stayed, later requests
    // would pass over this channel.
    EXPECT_EQ(st_unix_info[UNIX_EVENT_CHANNEL].n_channel_state, 0);
}

// ------------------------------------------------------------------ answers

struct answer_case_stru_t {
    const char *p_name;
    std::string str_rule;     // rule options
    std::string str_request;  // request data
    int32_t n_expected;
    // For a failure its size also tells how many bytes of the buffer are looked at.
    std::string str_answer;  // data expected in the caller's buffer
    const char *p_log;       // record expected, or null
};

TEST_F(LinkTest, AnswerResultsAndData) {
    // With the 40-byte head this makes a frame of 65,536 bytes, the largest that is accepted. The
    // refused request at the end of the test has 65,497 data bytes.
    const std::string str_big(65496, 'b');
    const std::vector<answer_case_stru_t> arr_cases = {
        {"data", "data=0102030405", "", 5, "\x01\x02\x03\x04\x05", nullptr},
        {"no data", "", "", 0, "", nullptr},
        {"negative error, data copied", "err=-3 data=abcd", "", -3, "\xab\xcd", nullptr},
        {"positive error is a failure", "err=7 data=01", "", -7, "\x01", "answer error code 7"},
        {"largest request echoed", "echo=1", str_big, 65496, str_big, nullptr},
    };
    start_sim();
    start_link();
    for (const answer_case_stru_t &st_case : arr_cases) {
        SCOPED_TRACE(st_case.p_name);
        ASSERT_EQ(control("rule " + tag_text(SOCKET_IO_READ) + " " + st_case.str_rule), "ok");
        // A failed call returns no length, so the expected one goes in as the string's size: the
        // case with -3 starts with two zero bytes, a successful one with an empty string.
        std::string str_answer(st_case.n_expected < 0 ? st_case.str_answer.size() : 0, '\0');
        EXPECT_EQ(sync_request(SOCKET_IO_READ, st_case.str_request, &str_answer), st_case.n_expected);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 65,496 bytes.
        EXPECT_TRUE(str_answer == st_case.str_answer);
        if (st_case.p_log != nullptr) {
            EXPECT_TRUE(log_has(st_case.p_log));
        }
    }
    // one byte more than the frame buffer takes is refused without sending
    size_t n_before = requests().size();
    EXPECT_EQ(sync_request(SOCKET_IO_READ, str_big + "b"), SDK_ERR_SEND);
    EXPECT_EQ(requests().size(), n_before);
}

TEST_F(LinkTest, RequestCarriesTheSerialisedMessage) {
    start_sim();
    start_link();
    ApiUartDataPb st_msg;
    st_msg.mutable_interface()->set_slot(1);
    st_msg.mutable_interface()->set_connector(3);
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end and leave the string empty.
    st_msg.set_data(std::string("\x00\xff\x10", 3));
    std::string str_data;
    ASSERT_TRUE(st_msg.SerializeToString(&str_data));
    EXPECT_EQ(sync_request(SOCKET_UART_SEND, str_data), 0);
    // One entry, although start-up has already sent two announcements: requests() leaves those
    // out, so the counts in these tests are of the test's own requests.
    ASSERT_EQ(requests().size(), 1u);
    const sim_record_stru_t st_rec = requests()[0];
    EXPECT_EQ(st_rec.n_tag, static_cast<uint32_t>(SOCKET_UART_SEND));
    EXPECT_EQ(st_rec.n_dst, 0x01000000u);
    EXPECT_EQ(st_rec.n_err, 0);
    EXPECT_EQ(st_rec.n_channel, UNIX_EVENT_CHANNEL);
    EXPECT_TRUE(st_rec.b_checksums_ok);
    ApiUartDataPb st_got;
    ASSERT_TRUE(st_got.ParseFromString(st_rec.str_data));
    EXPECT_EQ(st_got.interface().connector(), 3u);
    EXPECT_EQ(st_got.data(), std::string("\x00\xff\x10", 3));
}

TEST_F(LinkTest, SendWithoutWaitGoesOnTheFirstEventChannel) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " data=77\n");
    start_link();
    std::string str_data = "\x08\x05";
    EXPECT_EQ(send_to_sdk(reinterpret_cast<int8_t *>(&str_data[0]), 2, SOCKET_DEVICE_SHUDTOWN), 0);
    // its answer lands where nobody waits; the next request gets its own
    std::string str_answer;
    // The request goes out on the same channel right behind the first frame, so both answers come
    // in on one stream. The result 1 and the byte 0x77 show that the label picked the right one.
    EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 1);
    EXPECT_EQ(str_answer, "\x77");
    std::vector<sim_record_stru_t> arr_req = requests();
    ASSERT_EQ(arr_req.size(), 2u);
    EXPECT_EQ(arr_req[0].n_tag, static_cast<uint32_t>(SOCKET_DEVICE_SHUDTOWN));
    EXPECT_EQ(arr_req[0].n_channel, UNIX_EVENT_CHANNEL);
    EXPECT_EQ(arr_req[0].str_data, str_data);
}

// ---------------------------------------------------------------- time-outs

TEST_F(LinkTest, SilentAnswerTimesOutAfterFiveSeconds) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " silent=1\nrule " + tag_text(SOCKET_CAN_SEND) +
              " data=01\n");
    start_link();
    int64_t n_start = monotonic_us();
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), SDK_ERR_TIMEOUT);
    int64_t n_waited = elapsed_ms(n_start);
    // The lower bound gives 100 ms for timer differences, the upper one 1.5 s for a loaded
    // machine.
    EXPECT_GE(n_waited, 4900);
    EXPECT_LT(n_waited, 6500);
    // 110 is ETIMEDOUT on Linux.
    EXPECT_TRUE(log_has("timeout error n_ret:110"));
    EXPECT_EQ(st_unix_info[UNIX_EVENT_CHANNEL].n_channel_state, 0);
    // The timed-out request must leave its channel usable: the next one runs on the same channel
    // and gets its one byte.
    EXPECT_EQ(sync_request(SOCKET_CAN_SEND, ""), 1);
    EXPECT_EQ(requests().back().n_channel, UNIX_EVENT_CHANNEL);
}

TEST_F(LinkTest, SettingTheClockWaitsLongerThanFiveSeconds) {
    start_sim("rule " + tag_text(SOCKET_DEVICE_SET_TIME) + " delay=7000 data=2a\n");
    start_link();
    int64_t n_start = monotonic_us();
    std::string str_answer;
    EXPECT_EQ(sync_request(SOCKET_DEVICE_SET_TIME, "", &str_answer), 1);
    // The answer comes after 7 s, when an ordinary request would have given up two seconds before.
    // The bound shows that the call really waited for it.
    EXPECT_GE(elapsed_ms(n_start), 6900);
    EXPECT_EQ(str_answer, "\x2a");
}

TEST_F(LinkTest, ClosedInsteadOfAnsweredTimesOutAndReconnects) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " close=1\n");
    start_link();
    // The close does not wake the waiting request: it runs its full time and reports a time-out,
    // not a send error. By then the close has been logged, so the next line needs no wait.
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), SDK_ERR_TIMEOUT);
    EXPECT_TRUE(log_has("close UNIX channel 2 fd"));
    ASSERT_TRUE(wait_until([&] { return st_unix_info[UNIX_EVENT_CHANNEL].n_unix_state == 1; }, seconds(3)));
    // Without this the rule would close the channel again at the next request.
    ASSERT_EQ(control("clear"), "ok");
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), 0);
}

// A late answer to a request that timed out is never taken for the answer of
// the next request: neither when it arrives while the next one waits, nor
// when it arrives before the next one starts.
struct late_case_stru_t {
    const char *p_name;
    // Counted by the simulator from the first request, in milliseconds. It must exceed 5000, or
    // the first request would be answered in time.
    int64_t n_late_ms;     // when the first answer comes
    // Counted from the start of the first request, whose time-out already uses up about 5000 of
    // it.
    int64_t n_next_at_ms;  // when the second request starts
    const char *p_next_rule;
    int32_t n_next_expected;
};

class LateAnswer : public LinkTest, public ::testing::WithParamInterface<late_case_stru_t> {};

// In the first case the old answer comes at 6 s, while the second request waits from 5 s to 7 s
// for its own. In the second it comes at 5.3 s, before the request at 5.8 s, which gets no answer
// and must time out instead of returning the old three bytes.
TEST_P(LateAnswer, IsNotTakenForTheNextAnswer) {
    const late_case_stru_t &st_case = GetParam();
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " delay=" + std::to_string(st_case.n_late_ms) +
              " data=6f6c64\n" + "rule " + tag_text(SOCKET_CAN_SEND) + " " + st_case.p_next_rule + "\n");
    start_link();
    int64_t n_start = monotonic_us();
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), SDK_ERR_TIMEOUT);
    // The loop measures from the first request, so it sleeps just for what the time-out left over:
    // next to nothing for 5000, about 800 ms for 5800.
    while (elapsed_ms(n_start) < st_case.n_next_at_ms)
        std::this_thread::sleep_for(milliseconds(10));
    std::string str_answer;
    EXPECT_EQ(sync_request(SOCKET_CAN_SEND, "", &str_answer), st_case.n_next_expected);
    // Old and new data are both three bytes long, so the return value alone would not tell them
    // apart.
    if (st_case.n_next_expected > 0) {
        EXPECT_EQ(str_answer, "new");
    }
    std::vector<sim_record_stru_t> arr_req = requests();
    // On different channels the late answer could not meet the second request, and the test would
    // prove nothing.
    ASSERT_EQ(arr_req.size(), 2u);
    EXPECT_EQ(arr_req[0].n_channel, arr_req[1].n_channel) << "both on the same channel";
}

// GoogleTest finds this by its name in the type's namespace. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const late_case_stru_t &st_case, std::ostream *p_out) {
    *p_out << st_case.p_name;
}

// GoogleTest accepts letters, digits and underscores in these names, and each must be unique, so
// the case names have no spaces.
std::string late_name(const ::testing::TestParamInfo<late_case_stru_t> &info) {
    return info.param.p_name;
}

INSTANTIATE_TEST_SUITE_P(
    Timing, LateAnswer,
    ::testing::Values(late_case_stru_t{"WhileTheNextWaits", 6000, 5000, "delay=2000 data=6e6577", 3},
                      late_case_stru_t{"BeforeTheNextStarts", 5300, 5800, "silent=1", SDK_ERR_TIMEOUT}),
    late_name);

// --------------------------------------------------------- stream framing

TEST_F(LinkTest, AnswerAfterAStaleFrameInOneWrite) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " stale=1 data=0102\n");
    start_link();
    std::string str_answer;
    // One read can hold both frames. The reader has to drop the first for its label and go on with
    // the bytes behind it. If it threw the rest away, this request would end in a time-out.
    EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 2);
    EXPECT_EQ(str_answer, "\x01\x02");
    EXPECT_TRUE(log_has("error recv data :5 recv lable"));
}

TEST_F(LinkTest, AnswerSplitOverManyWrites) {
    // 40 + 8 bytes in 16 writes, the head itself cut in pieces
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " data=0001020304050607 split=16 gap=20\n");
    start_link();
    std::string str_answer;
    // The reader must keep what it has until the frame is whole. Fifteen gaps of 20 ms add about
    // 300 ms, far from the time-out.
    EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 8);
    EXPECT_EQ(str_answer, std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
}

TEST_F(LinkTest, IncompleteFrameDoesNotHoldUpTheOtherChannels) {
    // the first answer's second half comes 3 s after its first half
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " data=0a split=2 gap=3000\nrule " +
              tag_text(SOCKET_CAN_SEND) + " data=0b\n");
    start_link();
    // 0 stands for not finished, which the main thread reads while the slow request is still
    // running.
    std::atomic<int64_t> n_slow_done_us{0};
    std::thread slow([&] {
        std::string str_answer;
        EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 1);
        EXPECT_EQ(str_answer, "\x0a");
        n_slow_done_us = monotonic_us();
    });
    // Once the simulator has the first request, channel 2 is known to be taken, so the second
    // request must go to the next event channel.
    ASSERT_TRUE(wait_until([&] { return requests().size() == 1; }, seconds(2)));
    std::this_thread::sleep_for(milliseconds(200));  // the first half is held now
    std::string str_answer;
    EXPECT_EQ(sync_request(SOCKET_CAN_SEND, "", &str_answer), 1);
    EXPECT_EQ(str_answer, "\x0b");
    // The fast request starts about 0.2 s in and the slow answer is complete at about 3 s. A
    // reader that blocked on the half frame would have let the slow one finish first.
    EXPECT_EQ(n_slow_done_us.load(), 0) << "the fast answer waited for the slow one";
    EXPECT_EQ(requests().back().n_channel, UNIX_EVENT_CHANNEL_1);
    slow.join();
}

TEST_F(LinkTest, MalformedBytesAreDroppedAndTheLinkGoesOn) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " silent=1\n");
    start_link();
    std::atomic<int32_t> n_ret{1};
    std::string str_answer;
    // The simulator stays silent on this request, so the test can answer it by hand with the id
    // taken from the record.
    std::thread waiter([&] { n_ret = sync_request(SOCKET_IO_READ, "", &str_answer); });
    ASSERT_TRUE(wait_until([&] { return requests().size() == 1; }, seconds(2)));
    const sim_record_stru_t st_req = requests()[0];
    // garbage, a frame whose two length fields disagree, then the answer
    std::string str_bad =
        sim::frame_build(0, 0x01000000, st_req.n_seqid | sim::ANSWER_FLAG, st_req.n_tag, 0, "zz");
    // Byte 16 is the low byte of the frame length, which is 18 in the empty announcement checked
    // above. 48 cannot go with a data length of 2, and the log record below names both numbers.
    str_bad[16] = 0x30;
    // A valid answer repeats the request's id with ANSWER_FLAG set, and its first two arguments
    // are swapped against those of the announcement.
    std::string str_good =
        sim::frame_build(0, 0x01000000, st_req.n_seqid | sim::ANSWER_FLAG, st_req.n_tag, 0, "ok");
    // The 45 bytes of garbage are longer than a head, so the reader has a whole one to judge: its
    // two length bytes read 0x5A5A, the 23130 in the log. The good frame must then be found behind
    // both bad pieces.
    ASSERT_EQ(control("raw 2 " + hex(std::string(45, '\x5a') + str_bad + str_good)), "ok");
    waiter.join();
    EXPECT_EQ(n_ret.load(), 2);
    EXPECT_EQ(str_answer, "ok");
    EXPECT_TRUE(log_has("bad frame channel 2 frame_len 23130"));
    EXPECT_TRUE(log_has("bad frame channel 2 frame_len 48 data_len 2"));
}

// ------------------------------------------------------------- concurrency

TEST_F(LinkTest, FourConcurrentRequestsUseThreeChannels) {
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " echo=1 delay=800\n");
    start_link();
    std::vector<std::thread> arr_threads;
    // Sized before the threads start, so the elements do not move, and each thread writes just its
    // own, which needs no lock.
    std::vector<std::string> arr_answers(4);
    std::vector<int32_t> arr_rets(4, 1);
    for (int32_t n_i = 0; n_i < 4; ++n_i) {
        // The index is captured by value, as the loop changes it while the thread runs.
        arr_threads.emplace_back([&, n_i] {
            arr_answers[n_i] = "request " + std::to_string(n_i);
            std::string str_answer;
            arr_rets[n_i] = sync_request(SOCKET_IO_READ, arr_answers[n_i], &str_answer);
            // The element held the request's text until here and now takes the verdict, which is
            // checked after the join. With echo=1 an answer that went to the wrong thread would
            // carry another number.
            arr_answers[n_i] = str_answer == arr_answers[n_i] ? "own answer" : "other answer: " + str_answer;
        });
        // The pause fixes the order of the requests. They start at about 0, 100, 200 and 300 ms,
        // all before the first answer at 800 ms, so the fourth finds the three event channels
        // busy.
        std::this_thread::sleep_for(milliseconds(100));
    }
    for (std::thread &t : arr_threads)
        t.join();
    for (int32_t n_i = 0; n_i < 4; ++n_i) {
        // The text "request 0" has nine bytes.
        EXPECT_EQ(arr_rets[n_i], 9) << n_i;
        EXPECT_EQ(arr_answers[n_i], "own answer") << n_i;
    }
    std::vector<sim_record_stru_t> arr_req = requests();
    ASSERT_EQ(arr_req.size(), 4u);
    EXPECT_EQ(arr_req[0].n_channel, UNIX_EVENT_CHANNEL);
    EXPECT_EQ(arr_req[1].n_channel, UNIX_EVENT_CHANNEL_1);
    EXPECT_EQ(arr_req[2].n_channel, UNIX_EVENT_CHANNEL_2);
    // the fourth waits for channel 2 and is sent when the first is answered
    EXPECT_EQ(arr_req[3].n_channel, UNIX_EVENT_CHANNEL);
    // 20 ms below the delay of 800 ms. A fourth request sent without waiting would lie only about
    // 300 ms behind the first.
    EXPECT_GE((arr_req[3].n_us - arr_req[0].n_us) / 1000, 780);
}

// ------------------------------------------------------------------ backup

TEST_F(LinkTest, BackupDropsPortDrivingRequestsOnly) {
    start_sim();
    start_link();
    sdk_set_acting_backup(true);  // as the node sets it when it acts as backup
    const Socket_Tag arr_dropped[] = {SOCKET_IO_SET,   SOCKET_RELAY_SET,       SOCKET_IR_SEND,
                                      SOCKET_NET_SEND, SOCKET_NET_DEVICE_CTRL, SOCKET_UART_SEND};
    for (Socket_Tag e_tag : arr_dropped)
        EXPECT_EQ(sync_request(e_tag, "abc"), 0) << e_tag;
    EXPECT_TRUE(log_has("send start send_tag 197890 - no send"));
    EXPECT_EQ(sync_request(SOCKET_CAN_SEND, "abc"), 0);
    std::string str_data = "d";
    // The drop applies to the synchronous call: the same tag goes out when it is sent without
    // waiting.
    EXPECT_EQ(send_to_sdk(reinterpret_cast<int8_t *>(&str_data[0]), 1, SOCKET_UART_SEND), 0);
    ASSERT_TRUE(wait_until([&] { return requests().size() == 2; }, seconds(2)));
    // Leaves time for a frame that should have been dropped to arrive late and spoil the count.
    std::this_thread::sleep_for(milliseconds(200));
    std::vector<sim_record_stru_t> arr_req = requests();
    ASSERT_EQ(arr_req.size(), 2u);
    EXPECT_EQ(arr_req[0].n_tag, static_cast<uint32_t>(SOCKET_CAN_SEND));
    EXPECT_EQ(arr_req[1].n_tag, static_cast<uint32_t>(SOCKET_UART_SEND));
    // the node no longer acts as backup
    sdk_set_acting_backup(false);
    EXPECT_EQ(sync_request(SOCKET_UART_SEND, "abc"), 0);
    ASSERT_TRUE(wait_until([&] { return requests().size() == 3; }, seconds(2)));
}

// ---------------------------------------------------------- blocking points

// select cannot watch a descriptor at or above FD_SETSIZE: with 1,100 files
// open first, the link's sockets lie above it and must still be read.
TEST_F(LinkTest, DescriptorsAboveTheSelectLimitAreRead) {
    struct rlimit st_lim {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &st_lim), 0);
    // Room for the 1,100 files and for what the test program, the link and its sockets open
    // besides.
    const rlim_t n_want = 1400;
    if (st_lim.rlim_cur < n_want) {
        if (st_lim.rlim_max < n_want)
            GTEST_SKIP() << "descriptor limit below " << n_want;
        // Raises the soft limit and keeps the hard one, which needs no privilege. The new limit
        // stays for the rest of the process.
        struct rlimit st_raised = {n_want, st_lim.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &st_raised), 0);
    }
    std::vector<int> arr_fds;
    // A new descriptor gets the lowest free number, so these files must be opened before the link
    // starts. They fill the numbers up to FD_SETSIZE, which is 1024 on Linux, and push the sockets
    // above it.
    for (int i = 0; i < 1100; ++i) {
        int n_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(n_fd, 0);
        arr_fds.push_back(n_fd);
    }
    start_sim("rule " + tag_text(SOCKET_IO_READ) + " data=55\n");
    start_link();
    for (uint8_t n_ch = 0; n_ch < UNIX_CHANNEL_MAX; ++n_ch)
        EXPECT_GE(st_unix_info[n_ch].n_unix_fd, FD_SETSIZE) << static_cast<int>(n_ch);
    std::string str_answer;
    EXPECT_EQ(sync_request(SOCKET_IO_READ, "", &str_answer), 1);
    EXPECT_EQ(str_answer, "\x55");
    for (int n_fd : arr_fds)
        ::close(n_fd);
}

// A peer that stops reading: the send that no longer fits gives up after
// five seconds with -4000, and the channel goes down and is reconnected.
TEST_F(LinkTest, PeerThatStopsReadingFailsTheSendAndTheChannelIsReconnected) {
    start_sim();
    start_link();
    ASSERT_EQ(control("stall 2"), "ok");
    std::string str_big(65496, 's');
    int32_t n_ret = 0;
    int64_t n_took_ms = 0;
    int32_t n_sent = 0;
    // 64 frames of 65,536 bytes are 4 MiB. The limit ends the loop with n_ret still 0, and the
    // check below then fails, should the socket take in everything.
    while (n_ret == 0 && n_sent < 64) {
        int64_t n_start = monotonic_us();
        n_ret = send_to_sdk(reinterpret_cast<int8_t *>(&str_big[0]), static_cast<uint32_t>(str_big.size()),
                            SOCKET_UART_SEND);
        // Overwritten at each turn, so after the loop it holds the time of the send that failed.
        n_took_ms = elapsed_ms(n_start);
        if (n_ret == 0)
            ++n_sent;
    }
    EXPECT_EQ(n_ret, SDK_ERR_SEND) << n_sent << " frames went out";
    EXPECT_GE(n_took_ms, 4900);
    EXPECT_LT(n_took_ms, 7000);
    EXPECT_TRUE(log_has("channel 2 frame not sent whole, channel down"));
    // closed on both sides, then a new connection for the channel
    auto connects_of_2 = [this] {
        int32_t n_count = 0;
        for (const sim_record_stru_t &st_rec : records())
            n_count += st_rec.str_event == "connect" && st_rec.n_channel == 2 ? 1 : 0;
        return n_count;
    };
    auto reconnected = [&] {
        // The count comes first because the status and the state could still describe the old
        // connection: one connect is from start-up, the second proves the new one.
        return connects_of_2() == 2 && control("status") == "ok 1 1 1 1 1" && st_unix_info[2].n_unix_state == 1;
    };
    ASSERT_TRUE(wait_until(reconnected, seconds(4))) << log_text();
    EXPECT_EQ(sync_request(SOCKET_IO_READ, ""), 0);
    EXPECT_EQ(requests().back().n_channel, UNIX_EVENT_CHANNEL);
}

// ----------------------------------------------------------- peer check

TEST_F(LinkTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run the simulator as another user";
    }
    // let the user nobody reach its socket folder
    ASSERT_EQ(::chmod(str_root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((str_root + "/tmp").c_str(), 0777), 0);
    start_sim("", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    std::atomic<bool> b_done{false};
    std::atomic<int32_t> n_ret{-1};
    // The call keeps retrying until a peer is accepted, so it needs a thread of its own while the
    // test changes the peer.
    std::thread link([&] {
        n_ret = sdk_transfer_init();
        b_done = true;
    });
    // A second retry shows that the link goes on refusing the peer and does not accept it after
    // one failure.
    EXPECT_TRUE(wait_until([&] { return log_count("unix transfer err retry") >= 2; }, seconds(5)));
    EXPECT_TRUE(log_has("channel 0 peer uid 65534 pid"));
    EXPECT_FALSE(b_done.load());
    // The user is checked before anything is sent, so the refused simulator may have recorded
    // connects but no announcement.
    for (const sim_record_stru_t &st_rec : records()) {
        EXPECT_NE(st_rec.str_event, "frame") << "a frame went to a refused peer";
    }
    // a peer of our own user is taken on the next attempt
    stop_sim();
    start_sim();
    ASSERT_TRUE(wait_until([&] { return b_done.load(); }, seconds(5)));
    // Joined once b_done is set, so this cannot hang on a link that is still retrying.
    link.join();
    EXPECT_EQ(n_ret.load(), 0);
    EXPECT_TRUE(wait_until([this] { return control("status") == "ok 1 1 1 1 1"; }, seconds(3)));
}

}  // namespace
