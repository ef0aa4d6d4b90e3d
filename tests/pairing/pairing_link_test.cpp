// The peer link against a fake peer over a veth pair: the frames on the
// wire, what the receive threads drop, the codes the peer may not run, the
// labels and the time-outs.
#include <atomic>
#include <chrono>
#include <thread>

#include "backup_link.h"
#include "device.h"
#include "device_backup_sync.h"
#include "pairing_fixture.h"
#include "public.h"
#include "unix.h"

namespace {

// Plays the far end of the link over real datagrams and checks both directions. Calls that wait
// for an answer run on a second thread through async_send_stru_t, while the test thread reads the
// request, takes its label with label_of and sends an answer under that label. The other way
// round, ask_node sends a request frame and returns whatever bytes come back. The tests work on
// the process-wide Device record, a global label counter and a log whose counts grow, so they set
// the fields they depend on and often compare a log count with an earlier one.
constexpr uint32_t CODE_HEARTBEAT = 0x000FFF05;
#define HEARTBEAT_URI "/olvan/v1/centralctrl/device_heartbeat"
#define RECOVER_URI "/olvan/v1/centralctrl/device_master_recover"
#define FILE_SYNC_URI "/olvan/v1/centralctrl/device_data_file_sync"

// A send run on a thread of its own, with its result and duration.
struct async_send_stru_t {
    std::thread st_thread;
    // Starts at 1, a value no test expects, and is stored as the thread's last step.
    std::atomic<int32_t> n_ret{1};
    // This and str_answer are plain fields that the thread writes, so read them after join(),
    // which orders those writes before the read.
    int64_t n_ms = 0;
    std::string str_answer;

    // Returns at once so that the caller can play the peer while the send waits. The arguments are
    // captured by value because they may be temporaries that are gone before the thread runs. The
    // struct can be used again, but only after join(): assigning to a std::thread that is still
    // joinable terminates the process.
    void start(backup_channel_e e_channel, const std::string &str_uri, const std::string &str_data,
               uint32_t n_cap = 4096) {
        st_thread = std::thread([this, e_channel, str_uri, str_data, n_cap] {
            // One byte more than the capacity handed to the send, all 0x55, so that a write past
            // n_cap shows. With n_cap 4 the buffer has 5 bytes and the fifth must still be 0x55
            // afterwards.
            std::vector<int8_t> arr_answer(n_cap + 1, 0x55);
            int64_t n_start = monotonic_us();
            // The send takes a non-const pointer, so it gets a copy of its own. With empty data
            // &str_copy[0] is still a valid address, that of the terminating null, and the size
            // passed is 0.
            std::string str_copy = str_data;
            int32_t n_result = e_channel == BACKUP_CHANNEL_HEARTBEAT
                                   ? Device::get_instance().backup_heartbeat_send(
                                         reinterpret_cast<int8_t *>(&str_copy[0]), str_copy.size(), str_uri,
                                         arr_answer.data(), n_cap)
                                   : Device::get_instance().backup_sync_send(reinterpret_cast<int8_t *>(&str_copy[0]),
                                                                             str_copy.size(), str_uri,
                                                                             arr_answer.data(), n_cap);
            n_ms = (monotonic_us() - n_start) / 1000;
            // Keeps the whole buffer with its guard byte, not just the bytes of the answer, so
            // tests compare a substr() of it.
            str_answer.assign(reinterpret_cast<const char *>(arr_answer.data()), arr_answer.size());
            n_ret = n_result;
        });
    }
    int32_t join() {
        st_thread.join();
        return n_ret;
    }
};

// The label is the four bytes right after the 22-byte frame header, so the frame must hold at
// least 26 bytes.
uint32_t label_of(const std::string &str_frame) {
    return sim::get32(str_frame, 22);
}

class PeerLink : public PairingNetTest {
  protected:
    void SetUp() override {
        PairingNetTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be tested here before the link is started.
        if (IsSkipped() || HasFatalFailure())
            return;
        node_as_master(1);
        // The channels' sockets are set up before the receivers that read from them.
        ASSERT_EQ(backup_transfer_init(), 0);
        ASSERT_EQ(backup_link_start_receivers(), 0);
        // Two threads, one receiver for each channel. A test that sent before they run could take
        // a slow start for a dropped datagram.
        ASSERT_TRUE(wait_until([] { return backup_link_running() == 2; }, std::chrono::seconds(2)));
    }
    // A request from the peer's sync socket; the answer it gets ("" none).
    std::string ask_node(int n_from_fd, const std::string &str_frame, uint16_t n_port = SYNC_PORT,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(150)) {
        peer_send_to_node(n_from_fd, str_frame, n_port);
        // Reads on the socket it sent from, because the node answers to the sender's port. A test
        // that expects silence spends the full wait here.
        return peer_recv(n_from_fd, wait).str_bytes;
    }
};

TEST_F(PeerLink, HeartbeatGoesOutExactlyAndTheAnswerIsCopiedUpToTheCallersCapacity) {
    // Sets the global counter so that the label on the wire is known and the frame can be compared
    // byte for byte.
    g_n_backup_heartbeat_lable = 41;
    async_send_stru_t st_send;
    st_send.start(BACKUP_CHANNEL_HEARTBEAT, HEARTBEAT_URI, "{\"modeCount\":0}", 4);
    peer_datagram_stru_t st_got = peer_recv(n_peer_hb, std::chrono::seconds(2));
    EXPECT_EQ(sim::to_hex(st_got.str_bytes),
              sim::to_hex(peer_frame(41, CODE_HEARTBEAT, "{\"modeCount\":0}")));
    // The fixed part of a frame with one request is 40 bytes, and the data {"modeCount":0} adds
    // 15.
    EXPECT_EQ(st_got.str_bytes.size(), 55u);
    // The length field counts what follows the 22-byte header: 55 - 22 = 33.
    EXPECT_EQ(sim::get16(st_got.str_bytes, 16), 33u);
    EXPECT_EQ(st_got.str_from_ip, NODE_IP);
    EXPECT_EQ(st_got.n_from_port, HB_PORT);
    peer_send_to_node(n_peer_hb, sim::answer(41, {{CODE_HEARTBEAT, 0, "{\"code\":0}"}}, 0, 0), HB_PORT);
    // The return value is the full length of {"code":0}, 10 bytes, although only 4 fit the
    // caller's buffer. A caller has to compare it with its capacity to notice the cut.
    EXPECT_EQ(st_send.join(), 10);
    EXPECT_EQ(st_send.str_answer.substr(0, 5), "{\"co\x55");

    // The label counter restarts at 0 past 2,147,483,646.
    g_n_backup_heartbeat_lable = 2147483647u;
    st_send.start(BACKUP_CHANNEL_SYNC, RECOVER_URI, "");
    st_got = peer_recv(n_peer_sync, std::chrono::seconds(2));
    EXPECT_EQ(st_got.n_from_port, SYNC_PORT);
    EXPECT_EQ(label_of(st_got.str_bytes), 0u);
    // A request without data is the bare 40 bytes.
    EXPECT_EQ(st_got.str_bytes.size(), 40u);
    // Nobody answers this one, so the join also waits out the sync time-out.
    EXPECT_EQ(st_send.join(), CC_ERR_SDK_TIMEOUT);
}

TEST_F(PeerLink, PeerRequestsAreAnsweredFromTheChannelsPort) {
    for (int n_channel = 0; n_channel < 2; ++n_channel) {
        int n_fd = n_channel == 0 ? n_peer_hb : n_peer_sync;
        uint16_t n_port = n_channel == 0 ? HB_PORT : SYNC_PORT;
        peer_send_to_node(n_fd, peer_frame(7, CODE_HEARTBEAT, "{\"modeCount\":3}"), n_port);
        peer_datagram_stru_t st_got = peer_recv(n_fd, std::chrono::seconds(2));
        // The heartbeat's own handler is the redundancy's; its answer text comes back whole.
        sim::frame_t st_frame;
        ASSERT_TRUE(sim::parse(st_got.str_bytes, &st_frame)) << n_channel;
        EXPECT_TRUE(st_frame.b_checksums_ok);
        // An answer carries the request's label with the top bit set: 7 becomes 0x80000007.
        EXPECT_EQ(st_frame.n_seqid, 0x80000007u);
        ASSERT_EQ(st_frame.arr_requests.size(), 1u);
        EXPECT_EQ(st_frame.arr_requests[0].n_code, CODE_HEARTBEAT);
        EXPECT_EQ(st_frame.arr_requests[0].n_err, 0);
        EXPECT_FALSE(st_frame.arr_requests[0].str_data.empty());
        EXPECT_EQ(st_got.str_from_ip, NODE_IP);
        EXPECT_EQ(st_got.n_from_port, n_port);
    }
}

TEST_F(PeerLink, DatagramsNotFromThePeerOrNotOneWholeRequestAreDropped) {
    std::string str_good = peer_frame(9, CODE_HEARTBEAT, "{}");
    // Lets a case change the bytes and still pass the length and checksum tests, so that it
    // reaches the later check it is meant for.
    auto with_lengths = [](std::string str_frame) {
        // Recomputes n_frame_len and both checksums for the bytes as they are.
        std::string str_body = str_frame.substr(22);
        std::string str_head = str_frame.substr(0, 16);
        sim::append16(&str_head, static_cast<uint16_t>(str_body.size()));
        sim::append16(&str_head, sim::crc16(str_body));
        // The head checksum comes last because it covers the 20 bytes before it, the length and
        // the body checksum among them.
        sim::append16(&str_head, sim::crc16(str_head));
        return str_head + str_body;
    };
    // The head checksum is left as it was and so no longer fits either, yet the length error is
    // the one expected in the log: the length is tested before the checksums.
    std::string str_short_len = str_good;
    str_short_len[16] = static_cast<char>(str_short_len[16] - 1);
    std::string str_bad_head = str_good;
    str_bad_head[20] = static_cast<char>(str_bad_head[20] ^ 1);
    std::string str_bad_body = str_good;
    str_bad_body[18] = static_cast<char>(str_bad_body[18] ^ 1);
    // The checksums are made to fit again, which leaves the first four bytes as the sole thing
    // wrong.
    std::string str_bad_magic = with_lengths("QUOX" + str_good.substr(4));
    // p_log is the text the drop must leave in the log, or null where none is checked. The 39
    // bytes are one less than the smallest frame. In the longer frame and the one with two
    // requests the header is consistent, and it is the request's own n_data_len that does not fill
    // the body.
    struct {
        const char *p_name;
        int n_from;
        std::string str_bytes;
        const char *p_log;
    } arr_cases[] = {
        {"another address", n_stranger_sync, str_good, "not the peer"},
        {"another port", n_peer_other, str_good, "not the peer"},
        {"39 bytes", n_peer_sync, str_good.substr(0, 39), nullptr},
        {"frame length one too small", n_peer_sync, str_short_len, "p_frame_header->n_frame_len error"},
        {"one byte too long", n_peer_sync, with_lengths(str_good + "x"), "n_data_len"},
        {"head checksum", n_peer_sync, str_bad_head, "frame checksum error"},
        {"body checksum", n_peer_sync, str_bad_body, "frame checksum error"},
        {"no magic", n_peer_sync, str_bad_magic, "p_frame_header->n_framedelimiter error"},
        {"two requests", n_peer_sync,
         sim::frame(9, {{CODE_HEARTBEAT, 0, "{}"}, {CODE_HEARTBEAT, 0, "{}"}}, 0, 0), "n_data_len"},
    };
    for (const auto &c : arr_cases) {
        // Taken before the send, because two cases share "not the peer" and two share the checksum
        // text; a plain "at least one" would pass on the earlier case's line.
        int32_t n_logged = c.p_log != nullptr ? log_count(c.p_log) : 0;
        peer_send_to_node(c.n_from, c.str_bytes, SYNC_PORT);
        EXPECT_EQ(peer_recv(c.n_from, std::chrono::milliseconds(150)).str_bytes, "") << c.p_name;
        if (c.p_log != nullptr) {
            EXPECT_TRUE(wait_until([&] { return log_count(c.p_log) > n_logged; }, std::chrono::seconds(1)))
                << c.p_name;
        }
    }
    // The receiver is still there for the peer.
    EXPECT_NE(ask_node(n_peer_sync, str_good, SYNC_PORT, std::chrono::seconds(2)), "");
}

TEST_F(PeerLink, ThePeerRunsOnlyThePairingAndTheMirroredWriteRoutes) {
    // Forgets earlier pushes, so that the check for 0x50102 at the end sees this test's alone.
    node_pushes_clear();
    // A refusal is still answered, with -4007 and no data, unlike the malformed datagrams that get
    // silence. The disable route is called with an empty array, which changes nothing, so the link
    // stays up.
    struct {
        const char *p_name;
        uint32_t n_code;
        std::string str_data;
        int16_t n_err;
    } arr_cases[] = {
        {"GET-only route", 0x000FF001, "", -4007},
        {"cloud command", 0x000F0301, "", -4007},
        {"never-mirrored write: node name", 0x00050102, "{\"nodeId\":0,\"general\":{\"name\":\"x\"}}", -4007},
        {"never-mirrored write: role switch", 0x000FF002, "{}", -4007},
        {"pairing route", CODE_HEARTBEAT, "{}", 0},
        {"pairing disable", 0x000FF000, "[]", 0},
    };
    uint32_t n_label = 100;
    for (const auto &c : arr_cases) {
        std::string str_answer = ask_node(n_peer_sync, peer_frame(n_label, c.n_code, c.str_data), SYNC_PORT,
                                          std::chrono::seconds(2));
        sim::frame_t st_frame;
        ASSERT_TRUE(sim::parse(str_answer, &st_frame)) << c.p_name;
        ASSERT_EQ(st_frame.arr_requests.size(), 1u) << c.p_name;
        EXPECT_EQ(st_frame.arr_requests[0].n_err, c.n_err) << c.p_name;
        // Data must be there exactly when the code is 0: a refused route may not leak any answer
        // text.
        EXPECT_EQ(st_frame.arr_requests[0].str_data.empty(), c.n_err != 0) << c.p_name;
        ++n_label;
    }
    // The refused name change did not run.
    EXPECT_TRUE(node_pushes_of(0x50102).empty());
    // One line for each of the four -4007 rows.
    EXPECT_GE(log_count("refused on the peer link"), 4);
}

// Which node stands by for a mirrored unbind, so that it answers without
// its settle second (within the peer's wait): the backup standing by, and
// the configured master in control once its backup (in control too: the
// master's hand-back wait) mirrors a write to it; the pairing's own
// requests do not count as such a write, and the hand-back ends it. A
// backup in control takes its settle.
TEST_F(PeerLink, AMirroredUnbindIsAnsweredInTimeOnTheNodeStandingBy) {
    constexpr uint32_t CODE_UNBIND = 0x000F0603;
    constexpr uint32_t CODE_RECOVER = 0x000FFF06;
    constexpr int64_t SETTLE_MS = 1000;
    const std::string str_unbind = R"([{"deviceId":"none"}])";
    device_mode_stru_t &st_mode = Device::get_instance().st_mode_data;
    // The node is made to look connected to its peer before the roles are tried.
    st_mode.n_connect_state = 1;
    uint32_t n_label = 300;
    // The answer's time in ms, -1 when none came within 3 s.
    auto answer_ms = [&](uint32_t n_code, const std::string &str_data) {
        int64_t n_from = monotonic_us();
        std::string str_answer = ask_node(n_peer_sync, peer_frame(n_label++, n_code, str_data), SYNC_PORT,
                                          std::chrono::seconds(3));
        return str_answer.empty() ? -1 : (monotonic_us() - n_from) / 1000;
    };
    // The master in control: the peer's hand-back request leaves it in control.
    EXPECT_GE(answer_ms(CODE_RECOVER, ""), 0);
    EXPECT_FALSE(pairing_stands_by());
    // Its backup mirrors an unbind: answered in time, and the master stands by.
    int64_t n_ms = answer_ms(CODE_UNBIND, str_unbind);
    // Needed beside the upper limit: a missing answer gives -1, which would pass as less than
    // 1000.
    EXPECT_GE(n_ms, 0);
    EXPECT_LT(n_ms, SETTLE_MS);
    EXPECT_TRUE(pairing_stands_by());
    EXPECT_LT(answer_ms(CODE_UNBIND, str_unbind), SETTLE_MS);
    // Two unbinds have come in by now but one line is logged: it marks the change to standing by,
    // not each mirrored write.
    EXPECT_EQ(log_count("the backup in control mirrors its writes here"), 1);
    // The backup hands control back: the master's unbinds take their settle again.
    EXPECT_GE(answer_ms(CODE_RECOVER, ""), 0);
    EXPECT_FALSE(pairing_stands_by());
    EXPECT_EQ(log_count("the hand-back wait ends"), 1);

    // n_set is the configured role and n_real the one in force, 1 for backup and 0 for master. A
    // node set as backup therefore stands by with 1, 1 and is in control with 1, 0.
    struct {
        const char *p_name;
        uint8_t n_set, n_real;
        bool b_stands_by;
    } arr_cases[] = {
        {"backup standing by", 1, 1, true},
        {"backup in control", 1, 0, false},
    };
    // The addresses are swapped so that this node is now the pair's backup and the peer its
    // master.
    st_mode.str_master_ip = PEER_IP;
    st_mode.str_backup_ip = NODE_IP;
    for (const auto &c : arr_cases) {
        st_mode.n_device_mode = c.n_set;
        st_mode.n_current_real_mode = c.n_real;
        n_ms = answer_ms(CODE_UNBIND, str_unbind);
        EXPECT_EQ(pairing_stands_by(), c.b_stands_by) << c.p_name;
        if (c.b_stands_by)
            EXPECT_LT(n_ms, SETTLE_MS) << c.p_name;
        else
            EXPECT_GE(n_ms, SETTLE_MS) << c.p_name;
    }
}

TEST_F(PeerLink, AnAnswerWithAnOldLabelDoesNotWakeTheSender) {
    async_send_stru_t st_send;
    st_send.start(BACKUP_CHANNEL_SYNC, RECOVER_URI, "");
    std::string str_request = peer_recv(n_peer_sync, std::chrono::seconds(2)).str_bytes;
    ASSERT_EQ(str_request.size(), 40u);
    uint32_t n_label = label_of(str_request);
    // One below the label being waited for, as if it belonged to the request before.
    peer_send_to_node(n_peer_sync, sim::answer(n_label - 1, {{0x000FFF06, 0, "{\"old\":1}"}}, 0, 0), SYNC_PORT);
    EXPECT_EQ(st_send.join(), CC_ERR_SDK_TIMEOUT);
    // The old answer came within a few milliseconds, so a duration of at least the 300 ms sync
    // time-out shows that it did not end the wait.
    EXPECT_GE(st_send.n_ms, 300);
    EXPECT_GE(log_count("n_seq_id error"), 1);

    // The next request is answered with its own label.
    st_send.start(BACKUP_CHANNEL_SYNC, RECOVER_URI, "");
    str_request = peer_recv(n_peer_sync, std::chrono::seconds(2)).str_bytes;
    peer_send_to_node(n_peer_sync, sim::answer(label_of(str_request), {{0x000FFF06, 0, "{\"new\":1}"}}, 0, 0),
                      SYNC_PORT);
    // The length of {"new":1}. The earlier {"old":1} is just as long, so the text has to be
    // compared as well.
    EXPECT_EQ(st_send.join(), 9);
    EXPECT_EQ(st_send.str_answer.substr(0, 9), "{\"new\":1}");
}

TEST_F(PeerLink, TimeOutsPerChannelAndRequestsThatNeverGoOut) {
    // The upper limits leave 150 ms for scheduling above the 100 ms and 300 ms time-outs. The last
    // two rows differ in the route alone: an answer after 600 ms is too late for the hand-back
    // request but in time for the configuration sync, which returns 2, the length of {}.
    struct {
        const char *p_name;
        backup_channel_e e_channel;
        const char *p_uri;
        int32_t n_answer_after_ms;  // -1: never
        int32_t n_expect;
        int64_t n_min_ms;
        int64_t n_max_ms;
    } arr_cases[] = {
        {"heartbeat, no answer", BACKUP_CHANNEL_HEARTBEAT, HEARTBEAT_URI, -1, CC_ERR_SDK_TIMEOUT, 100, 250},
        {"sync, no answer", BACKUP_CHANNEL_SYNC, RECOVER_URI, -1, CC_ERR_SDK_TIMEOUT, 300, 450},
        {"sync, answer after 600 ms", BACKUP_CHANNEL_SYNC, RECOVER_URI, 600, CC_ERR_SDK_TIMEOUT, 300, 450},
        {"configuration sync, answer after 600 ms", BACKUP_CHANNEL_SYNC, FILE_SYNC_URI, 600, 2, 600, 2000},
    };
    for (const auto &c : arr_cases) {
        async_send_stru_t st_send;
        st_send.start(c.e_channel, c.p_uri, "");
        int n_fd = c.e_channel == BACKUP_CHANNEL_HEARTBEAT ? n_peer_hb : n_peer_sync;
        std::string str_request = peer_recv(n_fd, std::chrono::seconds(2)).str_bytes;
        ASSERT_EQ(str_request.size(), 40u) << c.p_name;
        if (c.n_answer_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.n_answer_after_ms));
            // The answer carries code 0 instead of the route's, so the label is what pairs it with
            // the request. In the third row it arrives after the sender has given up, and the next
            // row must not take it for its own.
            peer_send_to_node(n_fd, sim::answer(label_of(str_request), {{0, 0, "{}"}}, 0, 0),
                              c.e_channel == BACKUP_CHANNEL_HEARTBEAT ? HB_PORT : SYNC_PORT);
        }
        EXPECT_EQ(st_send.join(), c.n_expect) << c.p_name;
        EXPECT_GE(st_send.n_ms, c.n_min_ms) << c.p_name;
        EXPECT_LE(st_send.n_ms, c.n_max_ms) << c.p_name;
    }
    // A GET-only route is not sent; nor is data that no datagram holds.
    std::string str_big(BACKUP_DATA_MAX + 1, 'x');
    // A route that is not for sending gives 0, not an error. The null buffers are never used
    // because no request goes out.
    EXPECT_EQ(Device::get_instance().backup_sync_send(nullptr, 0, "/olvan/v1/centralctrl/device_mode_get", nullptr, 0),
              0);
    EXPECT_EQ(Device::get_instance().backup_sync_send(reinterpret_cast<int8_t *>(&str_big[0]), str_big.size(),
                                                      RECOVER_URI, nullptr, 0),
              CC_ERR_SDK_SEND);
    // Looks at the wire as well, since the return values alone would not show a datagram that was
    // sent anyway.
    EXPECT_EQ(peer_recv(n_peer_sync, std::chrono::milliseconds(100)).str_bytes, "");
}

TEST_F(PeerLink, AMirroredWriteReachesThePeerOnTheSyncChannel) {
    // The web server's and the cloud client's call, with their 65,535-byte buffer.
    std::string str_body = "{\"time\":{\"timestamp\":0,\"timezone\":8}}";
    // The send blocks until the answer comes, so it runs beside the test thread. It uses str_body
    // by reference, which is why the thread is joined before the test ends.
    std::thread st_send([&] {
        std::vector<int8_t> arr_answer(PEER_ANSWER_BUF_SIZE);
        // Called without a capacity, so the default applies and the buffer must be of the size
        // that goes with it. The 23 expected is the length of {"code":0,"message":""}.
        EXPECT_EQ(Device::get_instance().backup_sync_send(reinterpret_cast<int8_t *>(&str_body[0]), str_body.size(),
                                                          "/olvan/v1/node/clock", arr_answer.data()),
                  23);
    });
    std::string str_request = peer_recv(n_peer_sync, std::chrono::seconds(2)).str_bytes;
    sim::frame_t st_frame;
    ASSERT_TRUE(sim::parse(str_request, &st_frame));
    ASSERT_EQ(st_frame.arr_requests.size(), 1u);
    EXPECT_EQ(st_frame.arr_requests[0].n_code, 0x00050106u);
    EXPECT_EQ(st_frame.arr_requests[0].str_data, str_body);
    peer_send_to_node(n_peer_sync,
                      sim::answer(st_frame.n_seqid, {{0x00050106, 0, "{\"code\":0,\"message\":\"\"}"}}, 0, 0),
                      SYNC_PORT);
    st_send.join();
}

TEST_F(PeerLink, WithThePairingOffNothingIsAnsweredButTheSocketsStayBound) {
    // Clearing the flag is all it takes: the receive threads see it and end by themselves.
    Device::get_instance().st_mode_data.n_mode_flag = 0;
    ASSERT_TRUE(wait_until([] { return backup_link_running() == 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(Device::get_instance().st_mode_data.n_recv_create_flag, 0);
    // This request is left queued in the still bound socket and is the one datagram counted for
    // sync below.
    EXPECT_EQ(ask_node(n_peer_sync, peer_frame(5, CODE_HEARTBEAT, "{}"), SYNC_PORT, std::chrono::milliseconds(200)),
              "");
    EXPECT_GE(backup_channel_fd(BACKUP_CHANNEL_HEARTBEAT), 0);
    EXPECT_GE(backup_channel_fd(BACKUP_CHANNEL_SYNC), 0);

    // What the peer sent meanwhile is dropped when the pairing starts again,
    // never run late: the first answer on each channel is the new request's.
    peer_send_to_node(n_peer_hb, peer_frame(4, CODE_HEARTBEAT, "{\"modeCount\":9}"), HB_PORT);
    EXPECT_EQ(peer_recv(n_peer_hb, std::chrono::milliseconds(200)).str_bytes, "");
    // Set again before the receivers start, because they end when they find it 0.
    Device::get_instance().st_mode_data.n_mode_flag = 1;
    backup_link_stop_wait();
    ASSERT_EQ(backup_link_start_receivers(), 0);
    EXPECT_EQ(log_count("heartbeat: 1 datagrams queued while the link was off dropped"), 1);
    EXPECT_EQ(log_count("sync: 1 datagrams queued while the link was off dropped"), 1);
    for (int n_channel = 0; n_channel < 2; ++n_channel) {
        int n_fd = n_channel == 0 ? n_peer_hb : n_peer_sync;
        uint16_t n_port = n_channel == 0 ? HB_PORT : SYNC_PORT;
        peer_send_to_node(n_fd, peer_frame(6, CODE_HEARTBEAT, "{\"modeCount\":1}"), n_port);
        sim::frame_t st_frame;
        ASSERT_TRUE(sim::parse(peer_recv(n_fd, std::chrono::seconds(2)).str_bytes, &st_frame)) << n_channel;
        // Label 6 with the top bit set. An answer to the queued requests would show 0x80000004 or
        // 0x80000005.
        EXPECT_EQ(st_frame.n_seqid, 0x80000006u) << n_channel;
    }
    // From the new requests' modeCount of 1.
    EXPECT_EQ(Device::get_instance().st_mode_data.n_other_count, 1u);
}

}  // namespace
