// The cloud WebSocket client against the stand-in cloud over loopback: the
// connection URL, log-out, certificate check, cloud frames answered byte for
// byte, reconnect after a server close, the binding check, and the give-up
// after six unanswered pings. Every test is a process of its own.
#include <set>
#include <thread>

#include "cloud.h"
#include "sim_frame.h"
#include "cloud_fixture.h"
#include "cloud_ws.h"
#include "device.h"
#include "thread_process.h"

namespace {

using sim::request_t;

class CloudWs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.start()) << "stand-in cloud did not come up";
        // The pool is a singleton that outlives the fixture. The static flag keeps a second SetUp
        // in the same process from starting it again.
        static bool s_b_pool = false;
        if (!s_b_pool)
            Threadpool_process::get_instance().start(5);
        s_b_pool = true;
        {
            // The account fields are written under the account lock, and the status flags below
            // are set after it is released, once the account is complete.
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            cloud.arr_sn = TEST_SN;
            cloud.n_modelid = TEST_MODELID;
            cloud.str_httpurl = sim.base("https");
        }
        // Logged in and bound. Clearing the first flag is how log_out() ends the client, and with
        // the second at 0 the client makes no binding check between connection attempts.
        cloud.n_cloud_status = 1;
        cloud.n_cloud_register_status = 1;
    }
    void TearDown() override {
        log_out();
        sim.stop();
    }
    // Logged out, both threads end within about a second.
    void log_out() {
        // Nothing is joined here: the client's threads notice the cleared flag themselves, and
        // each reports its end through its own status variable, so both have to be polled.
        cloud.n_cloud_status = 0;
        EXPECT_TRUE(
            wait_until([this] { return cloud.n_ws_creat_status == 0 && cloud.n_ws_heartbeat_status == 0; },
                       std::chrono::seconds(30)));
    }
    // Starts the client on a listener and waits for the connection to open.
    void connect(const std::string &str_listener) {
        // The count is taken before the start, so an open recorded earlier on the same listener
        // cannot pass for the new one.
        size_t n_before = sim.records_of("ws_open", str_listener).size();
        Cloud::could_websocket_init(sim.base(str_listener));
        ASSERT_TRUE(wait_until([&] { return sim.records_of("ws_open", str_listener).size() > n_before; },
                               std::chrono::seconds(30)));
        // The ws_open record is the server's view of the handshake. The flag is the client's own
        // view and may follow a little later, so tests that use the link need both.
        ASSERT_TRUE(wait_until([this] { return cloud.n_communication_flag == 1; }, std::chrono::seconds(30)));
    }
    void send(const std::string &str_frame) {
        // Frames are binary and may hold zero bytes, so they travel inside the JSON command as
        // hex.
        ASSERT_TRUE(sim.ok("{\"cmd\":\"send\",\"hex\":\"" + sim::to_hex(str_frame) + "\"}"));
    }
    // Frames the node sent, by label.
    std::map<uint32_t, std::string> answers() {
        // Keyed by sequence number, so the order in which answers arrive does not matter. A
        // message that does not parse is left out, and a second answer with the same number
        // replaces the first.
        std::map<uint32_t, std::string> arr_out;
        for (const json_ptr &p_rec : sim.records("ws_message")) {
            std::string str_frame = sim::from_hex(jstr(p_rec.get(), "hex"));
            sim::frame_t st_frame;
            if (sim::parse(str_frame, &st_frame))
                arr_out[st_frame.n_seqid] = str_frame;
        }
        return arr_out;
    }
    CloudSim sim;
    Cloud &cloud = Cloud::get_instance();
};

TEST_F(CloudWs, ConnectionUrlQueryKeysAndLogOut) {
    struct {
        const char *p_listener;
        int n_type;
    } arr_cases[] = {{"wss", CLIENT_WSS}};
    for (const auto &c : arr_cases) {
        // log_out() at the end of a round clears this flag, so each round has to log in again
        // before connecting.
        cloud.n_cloud_status = 1;
        connect(c.p_listener);
        EXPECT_EQ(cloud.n_ws_type, c.n_type);
        EXPECT_EQ(c.n_type == CLIENT_WSS ? get_connect_status_wss() : get_connect_status_ws(), 1);
        json_ptr p_open = sim.records_of("ws_open", c.p_listener).back();
        EXPECT_EQ(jstr(p_open.get(), "path"), "/generic");
        // The query is compared as one string, so the order and the spelling of its keys count as
        // well as their values.
        EXPECT_EQ(jstr(p_open.get(), "query"), std::string("appId=appId&secret=") + TEST_APP_SECRET +
                                                   "&identifier=" + TEST_SN + "&channel=1&modelId=29205");
        // A second start while the run thread exists starts nothing.
        Cloud::could_websocket_init(sim.base(c.p_listener));
        // A handshake that must not happen gives no event to wait for. Half a second is the time a
        // second client would have to show itself, and the count then still has to be 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(sim.records_of("ws_open", c.p_listener).size(), 1u);

        // Logged out once the heartbeat runs its ticks: both threads end within about a second.
        ASSERT_TRUE(wait_until([&] { return !sim.records_of("ws_ping", c.p_listener).empty(); },
                               std::chrono::seconds(30)));
        // The wait inside log_out() allows 30 s, so the time is measured here as well: the tighter
        // limit of 2.5 s is what shows that the threads react to the flag instead of sleeping
        // through a full ping interval.
        double n_out = mono_s();
        log_out();
        EXPECT_LT(mono_s() - n_out, 2.5);
        EXPECT_EQ(c.n_type == CLIENT_WSS ? get_connect_status_wss() : get_connect_status_ws(), 0);
        ASSERT_TRUE(wait_until([&] { return !sim.records_of("ws_close", c.p_listener).empty(); },
                               std::chrono::seconds(30)));
        json_ptr p_close = sim.records_of("ws_close", c.p_listener).back();
        // 1000 is the WebSocket code for a normal closure, so the client said goodbye properly and
        // did not just drop the socket.
        EXPECT_EQ(jnum(p_close.get(), "code"), 1000);
        EXPECT_EQ(jstr(p_close.get(), "reason"), "Closing connection");
    }
    // The URL is logged without the secret's value.
    std::string str_log = service_log();
    // In the expected text "secret=" is followed directly by "&identifier=": the key stays in the
    // log line and its value is cut out.
    EXPECT_NE(str_log.find(std::string("/generic?appId=appId&secret=&identifier=") + TEST_SN),
              std::string::npos);
    EXPECT_NE(str_log.find("ws heartbeat exit ###"), std::string::npos);
}

// The link carries the secret and the token: a plain address gets nothing,
// and a log-in that keeps asking logs the refusal once.
TEST_F(CloudWs, PlainAddressIsRefused) {
    // The second address points at the working wss port but spells the scheme in capitals. It is
    // refused too, so the scheme test is case-sensitive.
    for (const std::string &str_base : {sim.base("ws"), "WSS://127.0.0.1:" + std::to_string(sim.port("wss"))}) {
        for (int i = 0; i < 3; ++i)
            Cloud::could_websocket_init(str_base);
        // A refused address must not leave the run thread marked as existing, since that mark
        // would keep a later start with a good address from doing anything.
        EXPECT_EQ(cloud.n_ws_creat_status, 0) << str_base;
        std::string str_log = service_log();
        std::string str_record = "address [" + str_base + "] is not wss://";
        EXPECT_NE(str_log.find(str_record), std::string::npos) << str_base;
        // The first and the last place of the record are the same, so three calls with one address
        // wrote it once. The second address still gets a record of its own.
        EXPECT_EQ(str_log.find(str_record), str_log.rfind(str_record)) << str_base;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Both listeners are checked, because the capitalised address carries the port of the wss
    // listener and would show up there.
    EXPECT_TRUE(sim.records_of("ws_open", "ws").empty());
    EXPECT_TRUE(sim.records_of("ws_open", "wss").empty());
    EXPECT_EQ(cloud.n_ws_heartbeat_status, 0);
}

TEST_F(CloudWs, ServerThatFailsVerificationGetsNoConnection) {
    cloud.n_cloud_register_status = 0;  // no binding check between the attempts
    Cloud::could_websocket_init(sim.base("wss_bad"));
    // Three seconds leave time for the first attempt to fail, and the run thread must still be
    // there afterwards. The certificate is checked during the TLS handshake, before any WebSocket
    // upgrade, so a refused server has no ws_open record.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(sim.records_of("ws_open", "wss_bad").empty());
    EXPECT_EQ(cloud.n_communication_flag, 0);
    EXPECT_EQ(get_connect_status_wss(), 0);
    EXPECT_EQ(cloud.n_ws_creat_status, 1);  // still trying while logged in
}

// All frames go out on one connection before any answer is awaited, and answers are matched by
// sequence number. The last case is one that is due an answer, so its arrival also shows that the
// refused frames before it did not break the link.
TEST_F(CloudWs, CloudFramesAreAnsweredByteForByte) {
    connect("wss");
    // Each answer takes 10 bytes, 8 ahead of the data and 2 for "ok". The requests carry no data
    // and take 8 bytes each, 49,600 together, so the incoming message stays under 65,535 bytes and
    // it is the size of the answers that is refused.
    std::vector<request_t> arr_many(6200,
                                    request_t{0x00050302, 0, ""});  // 6,200 "ok": 62,000 bytes of answers
    std::string str_cut = sim::frame(107, {{0x00050302, 0, "{}"}});
    // A frame with one request has 40 bytes ahead of its data, and byte 38 belongs to the data
    // length at their end. Only the 2 bytes of "{}" follow, so the changed length points past the
    // end in either byte order.
    str_cut[38] = 100;  // data length past the end of the message
    // An unknown code gets -4007 in its own place while its neighbours are still answered, whereas
    // code 0x00000001 after a good request costs the whole frame its answer. 0x80000069 is 105
    // with the top bit set, which marks a frame as an answer, and answers are not answered.
    struct {
        const char *p_name;
        std::string str_frame;
        std::string str_answer;  // "" when none is due
    } arr_cases[] = {
        {"one route request", sim::frame(101, {{0x00050302, 0, "{}"}}, 0x01000000, 0x00000009),
         sim::answer(101, {{0x00050302, 0, "ok"}}, 0x01000000, 0x00000009)},
        {"several requests, an unknown code among them",
         sim::frame(102, {{0x00050302, 0, "{}"}, {0xFFFFFFFF, 0, "{}"}, {0x00050302, 0, ""}}),
         sim::answer(102, {{0x00050302, 0, "ok"}, {0xFFFFFFFF, -4007, ""}, {0x00050302, 0, "ok"}})},
        {"cloud command without its input", sim::frame(103, {{0x000F0305, 0, ""}}),
         sim::answer(103, {{0x000F0305, -3, ""}})},
        {"a bad later request", sim::frame(104, {{0x00050302, 0, "{}"}, {0x00000001, 0, "{}"}}), ""},
        {"answer-typed frame", sim::frame(0x80000069u, {{0x00050302, 0, "{}"}}), ""},
        {"answers above the cloud's limit", sim::frame(106, arr_many), ""},
        {"request data past the end", str_cut, ""},
        {"message above 65,535 bytes",
         sim::frame(108, {{0x00050302, 0, std::string(65000, ' ')}}) + std::string(1000, '\0'), ""},
        {"two packets",
         sim::packet(109, 0x01000000, 0, sim::requests_bytes({{0x00050302, 0, "{}"}}), 2, 0) +
             sim::packet(109, 0x01000000, 0, sim::requests_bytes({{0x00050302, 0, "{}"}}), 2, 1),
         sim::answer(109, {{0x00050302, 0, "ok"}, {0x00050302, 0, "ok"}})},
    };
    std::set<uint32_t> arr_due;
    for (const auto &c : arr_cases) {
        send(c.str_frame);
        // The sequence number sits at offset 22. It is read from the expected answer, not from the
        // request, so it has the form that answers() uses as its key.
        if (!c.str_answer.empty())
            arr_due.insert(sim::get32(c.str_answer, 22));
    }
    ASSERT_TRUE(wait_until(
        [&] {
            auto arr = answers();
            for (uint32_t n : arr_due) {
                if (arr.count(n) == 0)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(30)));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(1500));  // the frames owed nothing have had their time
    auto arr_got = answers();
    for (const auto &c : arr_cases) {
        if (c.str_answer.empty())
            continue;
        sim::frame_t st_frame;
        // Parsing again gives access to the checksum result, so a checksum fault is reported by
        // itself before the byte comparison fails on the same frame.
        ASSERT_TRUE(sim::parse(arr_got[sim::get32(c.str_answer, 22)], &st_frame));
        EXPECT_TRUE(st_frame.b_checksums_ok) << c.p_name;
        // Comparing the hex text keeps a failure message readable, which raw bytes would not.
        EXPECT_EQ(sim::to_hex(arr_got[sim::get32(c.str_answer, 22)]), sim::to_hex(c.str_answer))
            << c.p_name;
    }
    // Equal counts, together with the membership check below, make the two sets the same: the
    // frames numbered 101, 102, 103 and 109 are answered and no others.
    EXPECT_EQ(arr_got.size(), arr_due.size());
    for (const auto &entry : arr_got)
        EXPECT_EQ(arr_due.count(entry.first), 1u) << std::hex << entry.first;

    // A ping from the server is answered with the payload "pong".
    ASSERT_TRUE(sim.ok("{\"cmd\":\"send_ping\",\"data\":\"hello\"}"));
    ASSERT_TRUE(wait_until([&] { return !sim.records("ws_pong").empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(jstr(sim.records("ws_pong")[0].get(), "data"), "pong");
    // 66,040 is the 40 bytes ahead of the data, the 65,000 spaces and the 1,000 zero bytes
    // appended to the frame. The log thus names the full size of the message.
    EXPECT_NE(service_log().find("cloud message of 66040 bytes refused"), std::string::npos);
}

TEST_F(CloudWs, ServerCloseReconnectsWhileBoundAndEndsOnceUnbound) {
    connect("wss");
    // Counted before the close, so that a larger count afterwards means a REST call made because
    // of it.
    size_t n_binds = sim.records("rest").size();
    ASSERT_TRUE(sim.ok("{\"cmd\":\"close\",\"code\":1001,\"reason\":\"going away\"}"));
    ASSERT_TRUE(
        wait_until([&] { return sim.records_of("ws_open", "wss").size() == 2; }, std::chrono::seconds(30)));
    auto arr_rest = sim.records("rest");
    ASSERT_GT(arr_rest.size(), n_binds);
    // The most recent REST call is the binding query, so the client asked whether the node is
    // still bound before it opened the second connection.
    EXPECT_EQ(jstr(arr_rest.back().get(), "zarvo"), std::string("v1/quillmoss-service/devices/") + TEST_SN);
    // The client has to be up on the second link before the next close is sent, otherwise that
    // close would not test an established connection.
    ASSERT_TRUE(wait_until([this] { return cloud.n_communication_flag == 1; }, std::chrono::seconds(30)));

    // The cloud now answers that the node is not bound: no new connection.
    ASSERT_TRUE(
        sim.ok("{\"cmd\":\"rest\",\"match\":\"v1/quillmoss-service/devices/\",\"responses\":[{\"status\":200,"
               "\"body\":\"{\\\"binded\\\":false,\\\"sn\\\":\\\"SN0042TEST\\\"}\"}]}"));
    ASSERT_TRUE(sim.ok("{\"cmd\":\"close\",\"code\":1001,\"reason\":\"going away\"}"));
    // The test leaves the log-in flag alone here, so the run thread ends because of the cloud's
    // answer and not because of a log-out.
    EXPECT_TRUE(wait_until([this] { return cloud.n_ws_creat_status == 0; }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(sim.records_of("ws_open", "wss").size(), 2u);
    EXPECT_NE(service_log().find("device not bind"), std::string::npos);
}

TEST_F(CloudWs, SixUnansweredPingsGiveTheLinkUpThenItReconnects) {
    // The first three pings are answered (two counted ones have their pong),
    // none after them: the cloud stops answering at that ping, however late
    // the test process runs.
    ASSERT_TRUE(sim.ok("{\"cmd\":\"answer_pings\",\"on\":true,\"count\":3}"));
    // The limit on answered pings is set before connecting, because the first ping follows the
    // open by about 2 s.
    connect("wss");
    double n_open = jnum(sim.records_of("ws_open", "wss").back().get(), "t");
    ASSERT_TRUE(wait_until([&] { return sim.records("ws_ping").size() >= 3; }, std::chrono::seconds(60)));
    // Index 2 is the third ping, the last one that gets a pong. Pings counted as unanswered must
    // be later than this.
    double n_off = jnum(sim.records("ws_ping")[2].get(), "t");
    // Six pings 5 s apart take about 30 s after the last answered one, so 45 s leaves room for the
    // give-up itself.
    ASSERT_TRUE(
        wait_until([&] { return !sim.records_of("ws_close", "wss").empty(); }, std::chrono::seconds(45)));
    json_ptr p_close = sim.records_of("ws_close", "wss").back();
    EXPECT_EQ(jnum(p_close.get(), "code"), 1000);
    EXPECT_EQ(jstr(p_close.get(), "reason"), "Closing connection");
    double n_closed = jnum(p_close.get(), "t");

    std::vector<double> arr_ping;
    int n_unanswered = 0;
    for (const json_ptr &p_ping : sim.records("ws_ping")) {
        EXPECT_EQ(jstr(p_ping.get(), "data"), "PING");
        double n_t = jnum(p_ping.get(), "t");
        // The client reconnects by itself, so pings of the next connection may already be
        // recorded. Those after the close are left out.
        if (n_t <= n_closed)
            arr_ping.push_back(n_t - n_open);
        if (n_t > n_off && n_t <= n_closed)
            ++n_unanswered;
    }
    // Pings about 2 s and 3 s after the start, 4 s later, then every 5 s; the
    // credit came back with each pong, so the give-up needed six more.
    ASSERT_GE(arr_ping.size(), 8u);
    // The expected times after the open are about 2, 3, 7, 12, 17, 22, 27, 32 and 37 s. Gaps are
    // compared, not absolute times, so small delays do not add up along the row.
    EXPECT_NEAR(arr_ping[0], 2.0, 1.0);
    EXPECT_NEAR(arr_ping[1] - arr_ping[0], 1.0, 0.9);
    EXPECT_NEAR(arr_ping[2] - arr_ping[1], 4.0, 1.0);
    for (size_t i = 3; i < arr_ping.size(); ++i)
        EXPECT_NEAR(arr_ping[i] - arr_ping[i - 1], 5.0, 1.0) << i;
    // Three answered and six unanswered pings make the total of nine checked next. A seventh ping
    // before the close would mean that the credit was counted wrongly.
    EXPECT_EQ(n_unanswered, 6);
    EXPECT_EQ(arr_ping.size(), 9u);

    // Logged in and bound: the binding check, then a new connection.
    ASSERT_TRUE(sim.ok("{\"cmd\":\"answer_pings\",\"on\":true}"));
    ASSERT_TRUE(
        wait_until([&] { return sim.records_of("ws_open", "wss").size() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_until([this] { return cloud.n_communication_flag == 1; }, std::chrono::seconds(30)));
}

// Uses neither the fixture nor a connection: cloud_ws_mirror_target() is called directly and
// decides from the frame and the mode fields of the Device singleton.
TEST(CloudWsMirror, WriteRoutesAreMirroredOnlyWhileMasterWithPeer) {
    Device &device = Device::get_instance();
    // The two damaged frames are cut from good ones. Thirty bytes end before the 40 that precede
    // the data, and 41 of 42 bytes leave one byte where the length announces two. Both must be
    // turned down without reading past the end.
    struct {
        const char *p_name;
        std::string str_frame;
        bool b_master;
        const char *p_uri;  // "" when not mirrored
    } arr_cases[] = {
        {"PUT route as master", sim::frame(1, {{0x00050302, 0, "{}"}}), true,
         "/olvan/v1/node/upgrade/config"},
        {"same as lone node", sim::frame(1, {{0x00050302, 0, "{}"}}), false, ""},
        {"GET route", sim::frame(1, {{0x000F0200, 0, "{}"}}), true, ""},
        {"GET and PUT share the code: GET wins", sim::frame(1, {{0x00050106, 0, "{}"}}), true, ""},
        {"local-only write", sim::frame(1, {{0x00050102, 0, "{}"}}), true, ""},
        {"cloud command", sim::frame(1, {{0x000F0301, 0, ""}}), true, ""},
        {"shorter than 40 bytes", sim::frame(1, {{0x00050302, 0, ""}}).substr(0, 30), true, ""},
        {"data past the end", sim::frame(1, {{0x00050302, 0, "{}"}}).substr(0, 41), true, ""},
    };
    for (const auto &c : arr_cases) {
        // All three mode fields are set in each round, because the singleton keeps the values of
        // the round before. The peer stays connected throughout the table, so the mode flag alone
        // separates the master from the lone node.
        device.st_mode_data.n_mode_flag = c.b_master ? 1 : 0;
        device.st_mode_data.n_connect_state = 1;
        device.st_mode_data.n_device_mode = 0;
        std::string str_uri;
        EXPECT_EQ(cloud_ws_mirror_target(c.str_frame, &str_uri), std::string(c.p_uri) != "") << c.p_name;
        // The target is compared only when the frame is mirrored. What the function leaves in the
        // string otherwise is not part of the check.
        if (*c.p_uri != '\0') {
            EXPECT_EQ(str_uri, c.p_uri) << c.p_name;
        }
    }
    // A configured backup that acts as master mirrors too.
    device.st_mode_data.n_mode_flag = 1;
    device.st_mode_data.n_device_mode = 1;
    // The configured mode says backup and the real mode says master. The real one has to win,
    // since the acting master is the node that must pass writes on.
    device.st_mode_data.n_current_real_mode = 0;
    std::string str_uri;
    EXPECT_TRUE(cloud_ws_mirror_target(sim::frame(1, {{0x00063301, 0, "{}"}}), &str_uri));
    EXPECT_EQ(str_uri, "/olvan/v1/interface/relay-ctrl");
    // The peer's connection state is the one field changed since the successful call, so the
    // refusal can only come from that.
    device.st_mode_data.n_connect_state = 0;
    EXPECT_FALSE(cloud_ws_mirror_target(sim::frame(1, {{0x00063301, 0, "{}"}}), &str_uri));
}

}  // namespace
