// Frame execution: which row a code selects on each path, the request walk
// and its limits with handlers of the test's own, and the two peer
// dispatchers answering over real UDP sockets on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "board_paths.h"
#include "cloud.h"
#include "sim_frame.h"
#include "cloud_fixture.h"
#include "device.h"
#include "frame_dispatch.h"
#include "interface.h"
#include "unix.h"

namespace {

using sim::request_t;

// ---- row selection --------------------------------------------------------------

TEST(CloudDispatchRows, CloudTakesGetFirstAndThePeerTakesTheWrite) {
    frame_row_t st_row;
    // Code 0x00050106 belongs to a GET row and to a PUT row. The same code must read the clock
    // when it comes from the cloud and set it when it comes from the peer, so the two lookups may
    // not be exchanged.
    ASSERT_GE(cloud_frame_row_lookup(0x00050106, &st_row), 0);
    EXPECT_EQ(st_row.n_table, EVENT_TABLE_GET);
    EXPECT_EQ(st_row.p_route_func, &Device::get_device_clock);
    // The row is reset before each new lookup, so a field left over from the last one cannot
    // satisfy the checks.
    st_row = frame_row_t();
    ASSERT_GE(peer_frame_row_lookup(0x00050106, &st_row), 0);
    EXPECT_EQ(st_row.n_table, EVENT_TABLE_PUT);
    EXPECT_EQ(st_row.p_route_func, &Device::set_device_clock);

    // GET and POST vi_cache share a code, as do the two irfile POST routes.
    st_row = frame_row_t();
    ASSERT_GE(peer_frame_row_lookup(0x000F0501, &st_row), 0);
    EXPECT_EQ(st_row.n_table, EVENT_TABLE_POST);
    st_row = frame_row_t();
    // Two POST routes carry this code; the cloud path must settle on set_ir_file_in.
    ASSERT_GE(cloud_frame_row_lookup(0x00063424, &st_row), 0);
    EXPECT_EQ(st_row.p_route_func, &Interface::set_ir_file_in);

    st_row = frame_row_t();
    ASSERT_EQ(cloud_frame_row_lookup(0x000F0301, &st_row), 1);
    EXPECT_EQ(st_row.n_table, EVENT_TABLE_CLOUD);
    EXPECT_EQ(st_row.p_cloud_func, &Cloud::deivce_cloud_remove_bind);
    // The peer never runs cloud commands: a row without handler.
    for (uint32_t n_tag = 0xF0300; n_tag <= 0xF0308; ++n_tag) {
        if (n_tag == 0xF0306 || n_tag == 0xF0307)
            continue;
        st_row = frame_row_t();
        // A row is found, unlike for an unknown code, but both its handler pointers are null. The
        // difference matters to the walk: a row without handler is answered with -4007, whereas a
        // code without a row drops the whole frame.
        ASSERT_GE(peer_frame_row_lookup(n_tag, &st_row), 0) << std::hex << n_tag;
        EXPECT_EQ(st_row.n_table, EVENT_TABLE_CLOUD);
        EXPECT_EQ(st_row.p_cloud_func, nullptr);
        EXPECT_EQ(st_row.p_route_func, nullptr);
    }
    // A failed lookup has one result on both paths, and the walk hands it on as the result of the
    // frame.
    EXPECT_EQ(cloud_frame_row_lookup(0x00000001, &st_row), FRAME_ERR_NO_ROW);
    EXPECT_EQ(peer_frame_row_lookup(0x00000001, &st_row), FRAME_ERR_NO_ROW);
}

// ---- the request walk with the test's own rows -----------------------------------

constexpr uint32_t TAG_ECHO = 0x100;        // route: answers its body
constexpr uint32_t TAG_SIZED = 0x101;       // route: answers as many bytes as its body says
constexpr uint32_t TAG_FAIL = 0x200;        // cloud: -3
constexpr uint32_t TAG_CLOUD_ECHO = 0x201;  // cloud: answers "cloud:" and its data, or "none"
constexpr uint32_t TAG_NO_FUNC = 0x202;     // row without handler

int32_t echo_route(const std::string &w_data, std::string *r_data) {
    r_data->append(w_data);
    return 5;  // not used: the result is the answer's length
}

// The body is read as a decimal number, so a test picks the answer's length exactly: 61440 gives
// 61,440 letters, and an empty body gives none.
int32_t sized_route(const std::string &w_data, std::string *r_data) {
    r_data->append(std::strtoul(w_data.c_str(), nullptr, 10), 'a');
    return 0;
}

// Fails without touching the output pointer, so the caller may not expect an answer buffer after a
// negative result.
int32_t fail_cloud(uint8_t *, uint32_t, uint8_t **) {
    return -3;
}

// A request without data arrives as a null pointer, which is answered with none, so a test can
// tell that case from empty data. The answer is not NUL-terminated; its length is the return
// value. The buffer comes from malloc, is not freed here and passes to the caller through p_data.
int32_t echo_cloud(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data) {
    std::string str_answer =
        p_recv == nullptr ? "none" : "cloud:" + std::string(reinterpret_cast<char *>(p_recv), n_len);
    *p_data = static_cast<uint8_t *>(malloc(str_answer.size()));
    std::memcpy(*p_data, str_answer.data(), str_answer.size());
    return static_cast<int32_t>(str_answer.size());
}

// Stands in for the real row lookups. A found row gives a non-negative number and fills only the
// handler that fits its table, the route one or the cloud one. TAG_NO_FUNC sets neither and relies
// on the row's pointers being null already.
int32_t test_lookup(uint32_t n_tag, frame_row_t *p_row) {
    switch (n_tag) {
        case TAG_ECHO:
            p_row->n_table = EVENT_TABLE_PUT;
            p_row->p_route_func = echo_route;
            return 0;
        case TAG_SIZED:
            p_row->n_table = EVENT_TABLE_GET;
            p_row->p_route_func = sized_route;
            return 1;
        case TAG_FAIL:
            p_row->n_table = EVENT_TABLE_CLOUD;
            p_row->p_cloud_func = fail_cloud;
            return 2;
        case TAG_CLOUD_ECHO:
            p_row->n_table = EVENT_TABLE_CLOUD;
            p_row->p_cloud_func = echo_cloud;
            return 3;
        case TAG_NO_FUNC:
            p_row->n_table = EVENT_TABLE_DELETE;
            return 4;
        default:
            return FRAME_ERR_NO_ROW;
    }
}

// Runs one frame through the walk with the test's own rows and copies the response into a string.
// The copy is made whatever the result, so the string never keeps an answer from an earlier call.
int32_t execute(const std::string &str_frame, std::string *p_answer) {
    frame_dispatch_opt_t st_opt;
    st_opt.p_lookup = test_lookup;
    st_opt.b_dumps = true;
    std::vector<uint8_t> arr_resp;
    int32_t n_ret = frame_dispatch_execute(reinterpret_cast<const uint8_t *>(str_frame.data()),
                                           static_cast<int32_t>(str_frame.size()), st_opt, &arr_resp);
    p_answer->assign(arr_resp.begin(), arr_resp.end());
    return n_ret;
}

TEST(CloudDispatchWalk, AnsweredRequestsByteForByte) {
    // Each case gives the requests of one frame and the answers owed, in the same order. The body
    // with the NUL is built with an explicit length of 12, 7 bytes of JSON, the NUL and 4 more,
    // because a plain literal would end at the NUL. 61,440 bytes is the longest answer that
    // passes; one more gives -4006 and no data. 0x1E8480 is 2,000,000, the first code above the
    // limit. An error stays with its own request: the echo after three refused ones is still
    // answered.
    struct {
        const char *p_name;
        std::vector<request_t> arr_req;
        std::vector<request_t> arr_answer;
    } arr_cases[] = {
        {"route answer, body cut at its first NUL",
         {{TAG_ECHO, 0, std::string("{\"a\":1}\0tail", 12)}},
         {{TAG_ECHO, 0, "{\"a\":1}"}}},
        {"empty route answer", {{TAG_ECHO, 0, ""}}, {{TAG_ECHO, 0, ""}}},
        {"answer of exactly 61,440 bytes",
         {{TAG_SIZED, 0, "61440"}},
         {{TAG_SIZED, 0, std::string(61440, 'a')}}},
        {"answer one byte over the limit", {{TAG_SIZED, 0, "61441"}}, {{TAG_SIZED, -4006, ""}}},
        {"cloud handler failing with -3", {{TAG_FAIL, 0, "{}"}}, {{TAG_FAIL, -3, ""}}},
        {"cloud handler with and without data",
         {{TAG_CLOUD_ECHO, 0, "xy"}, {TAG_CLOUD_ECHO, 0, ""}},
         {{TAG_CLOUD_ECHO, 0, "cloud:xy"}, {TAG_CLOUD_ECHO, 0, "none"}}},
        {"row without handler, code above 1,999,999",
         {{TAG_NO_FUNC, 0, "{}"}, {0x1E8480, 0, ""}, {0xFFFFFFFF, 0, "{}"}, {TAG_ECHO, 0, "z"}},
         {{TAG_NO_FUNC, -4007, ""}, {0x1E8480, -4007, ""}, {0xFFFFFFFF, -4007, ""}, {TAG_ECHO, 0, "z"}}},
    };
    // Each case has its own label, so an answer from another case could not pass as the expected
    // one.
    uint32_t n_label = 40;
    for (const auto &c : arr_cases) {
        std::string str_frame = sim::frame(n_label, c.arr_req, 0x01000000, 0x00000009);
        std::string str_answer;
        // The frame's result is 0 even when requests in it failed; their errors are found only
        // inside the answer.
        ASSERT_EQ(execute(str_frame, &str_answer), 0) << c.p_name;
        // Compared as hexadecimal text because the frames contain NUL and other unprintable bytes.
        EXPECT_EQ(sim::to_hex(str_answer),
                  sim::to_hex(sim::answer(n_label, c.arr_answer, 0x01000000, 9)))
            << c.p_name;
        ++n_label;
    }
}

TEST(CloudDispatchWalk, PacketsAreJoinedIntoOneAnswer) {
    // Both packets carry label 7 and the count 2, with the indexes 0 and 1. The expected answer is
    // one packet with both echoes in request order.
    std::string str_frame =
        sim::packet(7, 0x01000000, 0, sim::requests_bytes({{TAG_ECHO, 0, "one"}}), 2, 0) +
        sim::packet(7, 0x01000000, 0, sim::requests_bytes({{TAG_ECHO, 0, "two"}}), 2, 1);
    std::string str_answer;
    ASSERT_EQ(execute(str_frame, &str_answer), 0);
    EXPECT_EQ(sim::to_hex(str_answer),
              sim::to_hex(sim::answer(7, {{TAG_ECHO, 0, "one"}, {TAG_ECHO, 0, "two"}})));
    // A request may also span the packets' boundary.
    std::string str_bytes = sim::requests_bytes({{TAG_ECHO, 0, "spanning"}});
    // Cut after 11 bytes, that is the 8-byte request head and the first 3 data bytes: the first
    // packet ends with spa and the second starts with nning. The request areas must be joined
    // before a request is read.
    str_frame = sim::packet(8, 0x01000000, 0, str_bytes.substr(0, 11), 2, 0) +
                sim::packet(8, 0x01000000, 0, str_bytes.substr(11), 2, 1);
    ASSERT_EQ(execute(str_frame, &str_answer), 0);
    EXPECT_EQ(sim::to_hex(str_answer), sim::to_hex(sim::answer(8, {{TAG_ECHO, 0, "spanning"}})));
}

TEST(CloudDispatchWalk, FramesThatGetNoAnswer) {
    std::string str_one = sim::frame(3, {{TAG_ECHO, 0, "x"}});
    // Each request has one data byte, so each packet is as long as str_one, 41 bytes. That lets
    // str_one.size() serve below as the start of the second packet.
    std::string str_two_packets =
        sim::packet(3, 0, 0, sim::requests_bytes({{TAG_ECHO, 0, "x"}}), 2, 0) +
        sim::packet(3, 0, 0, sim::requests_bytes({{TAG_ECHO, 0, "y"}}), 2, 1);
    std::string str_short_packet = str_two_packets;
    // The length's low byte is at offset 16 of a packet, here at 41 + 16 = 57. The fixed part of a
    // body is 10 bytes, so 9 cannot be right.
    str_short_packet[str_one.size() + 16] = 10 - 1;  // second packet's n_frame_len below the body
    std::string str_long_data = str_one;
    // Offset 38 is 32 bytes of header and fixed body plus the 6 bytes of code and error that come
    // before the data length.
    str_long_data[38] = 2;  // n_data_len 2, one data byte there
    // Here the whole frame goes unanswered, even if an earlier request in it was fine, as with the
    // echo before the unknown code. Two answers of 40,000 bytes each pass the limit for one
    // answer, but their 80,000 bytes exceed the 65,535 that the 16-bit frame length can express.
    // The cuts sit just inside a boundary: 31 is one byte short of header and fixed body, and 36
    // leaves half of a request head.
    struct {
        const char *p_name;
        std::string str_frame;
        int32_t n_ret;
    } arr_cases[] = {
        {"answer-typed frame", sim::frame(0x80000003u, {{TAG_ECHO, 0, "x"}}), FRAME_EXEC_IGNORED},
        {"a later request no row carries", sim::frame(3, {{TAG_ECHO, 0, "x"}, {0x00000001, 0, ""}}),
         FRAME_ERR_NO_ROW},
        {"answers above one frame", sim::frame(3, {{TAG_SIZED, 0, "40000"}, {TAG_SIZED, 0, "40000"}}),
         FRAME_ERR_ANSWER_LONG},
        {"shorter than header and body", str_one.substr(0, 31), CC_ERR_MALFORMED},
        {"request head cut short", str_one.substr(0, 36), CC_ERR_MALFORMED},
        {"data past the end of the frame", str_long_data, CC_ERR_MALFORMED},
        {"second packet cut short", str_two_packets.substr(0, str_two_packets.size() - 1), CC_ERR_MALFORMED},
        {"more packets announced than received", str_two_packets.substr(0, str_one.size()), CC_ERR_MALFORMED},
        {"packet length below its body", str_short_packet, CC_ERR_MALFORMED},
    };
    for (const auto &c : arr_cases) {
        std::string str_answer;
        EXPECT_EQ(execute(c.str_frame, &str_answer), c.n_ret) << c.p_name;
    }
    std::vector<uint8_t> arr_resp;
    // A null frame is refused even though the length says 40, and the code is the one also used
    // for a missing row.
    EXPECT_EQ(frame_dispatch_execute(nullptr, 40, frame_dispatch_opt_t(), &arr_resp), FRAME_ERR_NO_ROW);
}

// ---- the peer dispatchers over UDP -------------------------------------------------

int bind_udp(const char *p_ip, uint16_t n_port) {
    int n_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_port = htons(n_port);
    ::inet_pton(AF_INET, p_ip, &st_addr.sin_addr);
    if (::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) != 0) {
        ::close(n_fd);
        return -1;
    }
    return n_fd;
}

// Waits for one datagram. A timeout, an error and an empty datagram all give an empty string, so
// an empty result is how the tests check that nothing was sent.
std::string recv_udp(int n_fd, int n_timeout_ms) {
    struct pollfd st_poll = {n_fd, POLLIN, 0};
    if (::poll(&st_poll, 1, n_timeout_ms) != 1)
        return "";
    // Larger than any UDP datagram over IPv4, so an answer is not cut short unnoticed.
    std::string str_buf(70000, '\0');
    ssize_t n = ::recv(n_fd, &str_buf[0], str_buf.size(), 0);
    str_buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return str_buf;
}

// Receivers on 127.0.0.1 (master) and 127.0.0.2 (backup) at both channel
// ports, moved by an offset of this process's own.
class CloudPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The seed mixes the process id with the time, so test processes running side by side are
        // unlikely to try the same ports.
        std::mt19937 rng(static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(mono_s() * 1e6));
        for (int n_try = 0; n_try < 50 && n_offset < 0; ++n_try) {
            // Gives an even offset from 1,000 to 40,998.
            int n_off = 1000 + static_cast<int>(rng() % 20000) * 2;
            for (int i = 0; i < 2; ++i) {
                arr_hb[i] = bind_udp(arr_ip[i], static_cast<uint16_t>(PORT_BACKUP_HEARTBEAT + n_off));
                arr_sync[i] = bind_udp(arr_ip[i], static_cast<uint16_t>(PORT_BACKUP_SYNC + n_off));
            }
            // All four sockets must be bound with the same offset. If one fails, the others are
            // closed too, or they would leak on the next try.
            if (arr_hb[0] >= 0 && arr_hb[1] >= 0 && arr_sync[0] >= 0 && arr_sync[1] >= 0) {
                n_offset = n_off;
            } else {
                close_all();
            }
        }
        ASSERT_GE(n_offset, 0) << "no free port pair";
        ::setenv("BOARD_PORT_OFFSET", std::to_string(n_offset).c_str(), 1);
        // Checks that the service really applies this offset; otherwise it would send to ports on
        // which no receiver of this test listens.
        ASSERT_EQ(board_port(PORT_BACKUP_SYNC), PORT_BACKUP_SYNC + n_offset)
            << "offset read before the test set it";
        Device &device = Device::get_instance();
        device.st_mode_data.str_master_ip = arr_ip[0];
        device.st_mode_data.str_backup_ip = arr_ip[1];
        // The tests set the node's own address in entry 0, so that entry has to exist.
        device.st_ethinfo.resize(1);
    }
    // GoogleTest runs this even after a failed assertion in SetUp. That works because close_all
    // skips descriptors that are -1 and sets the closed ones to -1, so it may run at any stage and
    // more than once.
    void TearDown() override { close_all(); }
    void close_all() {
        // The loop goes over pointers, because the members themselves have to be reset and not
        // copies of them.
        for (int *p_fd : {&arr_hb[0], &arr_hb[1], &arr_sync[0], &arr_sync[1]}) {
            if (*p_fd >= 0)
                ::close(*p_fd);
            *p_fd = -1;
        }
    }
    const char *arr_ip[2] = {"127.0.0.1", "127.0.0.2"};
    int arr_hb[2] = {-1, -1};
    int arr_sync[2] = {-1, -1};
    // Negative until a free set of ports is found; this also ends the search loop in SetUp.
    int n_offset = -1;
};

// The node's own address decides the receiver. Only a node that has the backup's address sends to
// the master; the master, a node with an address that is neither, and one with no address send to
// the backup.
TEST_F(CloudPeer, AnswersGoToTheOtherControllerOnTheChannelsPort) {
    struct {
        const char *p_own_ip;
        int n_to;  // 0 master, 1 backup
    } arr_cases[] = {{"127.0.0.2", 0}, {"127.0.0.1", 1}, {"10.9.9.9", 1}, {"", 1}};
    // Bit 31 must stay clear, since it marks an answer. Eight frames are sent, so the last label
    // is 0x7FFFFF07 and its answer carries 0xFFFFFF07.
    uint32_t n_label = 0x7FFFFF00;
    for (const auto &c : arr_cases) {
        Device::get_instance().st_ethinfo[0].ip = c.p_own_ip;
        // Channel 0 is the heartbeat and channel 1 the sync; each has its own dispatcher and its
        // own port.
        for (int n_channel = 0; n_channel < 2; ++n_channel) {
            // The PUT of node/upgrade/config answers "ok"; the peer refuses cloud commands.
            std::string str_frame =
                sim::frame(n_label, {{0x00050302, 0, "{}"}, {0x000F0301, 0, ""}}, 0, 0x00000005);
            std::string str_expected =
                sim::answer(n_label, {{0x00050302, 0, "ok"}, {0x000F0301, -4007, ""}}, 0, 5);
            auto *p_buf = reinterpret_cast<uint8_t *>(&str_frame[0]);
            int32_t n_sent =
                n_channel == 0
                    ? backup_heartbeat_pack_protocol_process(p_buf, static_cast<int32_t>(str_frame.size()), 0)
                    : backup_sync_pack_protocol_process(p_buf, static_cast<int32_t>(str_frame.size()), 0);
            // On success the dispatcher returns the number of bytes sent, not 0.
            EXPECT_EQ(n_sent, static_cast<int32_t>(str_expected.size()))
                << c.p_own_ip << " channel " << n_channel;
            const int *p_rx = n_channel == 0 ? arr_hb : arr_sync;
            EXPECT_EQ(sim::to_hex(recv_udp(p_rx[c.n_to], 2000)), sim::to_hex(str_expected))
                << c.p_own_ip << " channel " << n_channel;
            // The other controller must hear nothing on this channel, and the chosen one nothing
            // on its other channel. The waits are short because the answer itself has already
            // arrived.
            EXPECT_EQ(recv_udp(p_rx[1 - c.n_to], 100), "") << c.p_own_ip << " channel " << n_channel;
            EXPECT_EQ(recv_udp(n_channel == 0 ? arr_sync[c.n_to] : arr_hb[c.n_to], 50), "");
            ++n_label;
        }
    }
}

TEST_F(CloudPeer, FramesWithoutAnswerSendNothing) {
    // The node is the backup here, so an answer sent by mistake would reach the master's
    // receivers, index 0, which are the ones polled below.
    Device::get_instance().st_ethinfo[0].ip = "127.0.0.2";
    std::string str_answer_typed = sim::frame(0x80000001u, {{0x00050302, 0, "{}"}});
    std::string str_no_row = sim::frame(2, {{0x00050302, 0, "{}"}, {0x00000001, 0, ""}});
    // The first 39 bytes end one byte before the request head is complete: 32 bytes of header and
    // fixed body plus 8 would be 40.
    std::string str_cut = sim::frame(3, {{0x00050302, 0, "{}"}}).substr(0, 39);
    // An answer that arrives is no error: the result is 0, and it is not answered again, so two
    // controllers cannot keep answering each other.
    EXPECT_EQ(backup_sync_pack_protocol_process(reinterpret_cast<uint8_t *>(&str_answer_typed[0]),
                                                static_cast<int32_t>(str_answer_typed.size()), 0),
              0);
    EXPECT_EQ(backup_sync_pack_protocol_process(reinterpret_cast<uint8_t *>(&str_no_row[0]),
                                                static_cast<int32_t>(str_no_row.size()), 0),
              FRAME_ERR_NO_ROW);
    EXPECT_EQ(backup_heartbeat_pack_protocol_process(reinterpret_cast<uint8_t *>(&str_cut[0]),
                                                     static_cast<int32_t>(str_cut.size()), 0),
              CC_ERR_MALFORMED);
    EXPECT_EQ(recv_udp(arr_sync[0], 300), "");
    EXPECT_EQ(recv_udp(arr_hb[0], 50), "");
    // No peer address configured: the send fails and is reported.
    Device::get_instance().st_mode_data.str_master_ip.clear();
    std::string str_frame = sim::frame(4, {{0x00050302, 0, "{}"}});
    // The row exists, so FRAME_ERR_NO_ROW stands for the failed send here; a caller cannot tell
    // the two causes apart by the code.
    EXPECT_EQ(backup_sync_pack_protocol_process(reinterpret_cast<uint8_t *>(&str_frame[0]),
                                                static_cast<int32_t>(str_frame.size()), 0),
              FRAME_ERR_NO_ROW);
}

TEST(CloudCodec, ChecksumAgreesWithTheFrameDefinition) {
    // 0x906E is the published check value of CRC-16/X-25 for 123456789. It is held against the
    // tests' own checksum and, below, against the service's, so the two cannot agree on a shared
    // mistake.
    EXPECT_EQ(sim::crc16("123456789"), 0x906E);
    EXPECT_EQ(sim::crc16("abc"), 0x9E25);
    EXPECT_EQ(sim::crc16(""), 0x0000);
    std::string str_text = "123456789";
    EXPECT_EQ(calculateCRC16(reinterpret_cast<const uint8_t *>(str_text.data()), 9), 0x906E);
}

}  // namespace
