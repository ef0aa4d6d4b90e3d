// The HTTPS media player driver against a local TLS server (python3's ssl)
// whose certificates come from test CAs made with openssl in the scratch
// tree: requests as sent, answers as judged, certificate and address checks,
// the pushed result and the list a synchronous caller keeps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "board_paths.h"
#include "media_device.h"
#include "mio_json.h"
#include "order_fake.h"
#include "service_harness.h"
#include "test_board.h"

namespace {

// Every order in these tests uses this model; send_order looks up its registry row and passes that
// row to the driver.
constexpr uint32_t MODEL = 0xF00203;
// The three globals below are empty or zero until HttpsEnvironment::SetUp fills them, which
// happens before the first test; the helpers build all their file names from them.
std::string g_root;   // scratch board tree
std::string g_dir;    // certificates and server files
// The server gets this port as an argument, and the driver reaches the same port through the
// BOARD_PORT_OFFSET setting, so both must come from one value.
int g_port = 0;       // where the player listens (16674 moved by the offset)

// Runs one command to its end and expects exit status 0. The failed assertion only leaves this
// function, so the caller carries on with its next step. The message reads arr_args[1], so a
// command needs at least two words.
void run(const std::vector<std::string> &arr_args) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = arr_args;
    st_spec.str_out = g_dir + "/openssl.log";
    ASSERT_EQ(child_run(st_spec), 0) << arr_args[0] << " " << arr_args[1];
}

// Two CAs; a server key with certificates for the right name of each CA and
// for another name.
void make_certificates() {
    // Each pass makes a self-signed CA with its own key. The two differ in key and name, so a
    // certificate signed by one does not verify against the other.
    for (const char *p_ca : {"ca1", "ca2"})
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", g_dir + "/" + p_ca + ".key", "-out", g_dir + "/" + p_ca + ".pem", "-days", "2", "-subj",
             std::string("/CN=") + p_ca});
    // One key and one signing request serve all three certificates below. That lets a test change
    // the name or the CA while the server's public key stays the same, which the pinned key test
    // depends on.
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         g_dir + "/srv.key", "-out", g_dir + "/srv.csr", "-subj", "/CN=player"});
    struct {
        const char *p_name, *p_ca, *p_san;
    } arr_certs[] = {{"good", "ca1", "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost"},
                     {"othername", "ca1", "subjectAltName=DNS:other.example"},
                     {"otherca", "ca2", "subjectAltName=IP:127.0.0.1,DNS:localhost"}};
    for (const auto &st : arr_certs) {
        // The alternative names are given at signing time through an extension file, because the
        // shared request carries only the subject and would give all three certificates the same
        // content.
        write_file(g_dir + "/" + st.p_name + ".ext", std::string(st.p_san) + "\n");
        run({"openssl", "x509", "-req", "-in", g_dir + "/srv.csr", "-CA", g_dir + "/" + st.p_ca + ".pem", "-CAkey",
             g_dir + "/" + st.p_ca + ".key", "-CAcreateserial", "-out", g_dir + "/" + st.p_name + ".pem", "-days", "2",
             "-extfile", g_dir + "/" + st.p_name + ".ext"});
    }
}

// Stays -1 until the first server_start, which hands it to child_stop even then.
pid_t g_server = -1;

// Replaces the running server with one that presents the named certificate. The old process has to
// go first because both listen on g_port. The mode and request log paths stay the same, so tests
// can change the answer by rewriting the mode file without a restart.
void server_start(const std::string &str_cert) {
    child_stop(&g_server);
    // A ready file left by the previous server would end the wait below at once, before the new
    // one listens.
    std::filesystem::remove(g_dir + "/ready");
    child_spec_stru_t st_spec;
    st_spec.arr_args = {"python3", CC_SOURCE_DIR "/tests/drivers/media_https_server.py", std::to_string(g_port),
                        g_dir + "/" + str_cert + ".pem", g_dir + "/srv.key", g_dir + "/requests.log",
                        g_dir + "/mode", g_dir + "/ready"};
    st_spec.str_out = g_dir + "/server.log";
    g_server = child_start(st_spec);
    // Polls up to 500 times at 10 ms, so about 5 seconds, and then fails with the server's own
    // output as the message.
    for (int n_i = 0; n_i < 500 && !file_exists(g_dir + "/ready"); ++n_i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file_exists(g_dir + "/ready")) << read_file(g_dir + "/server.log");
}

// The requests the server has seen, one JSON object each.
std::vector<cJSON *> requests() {
    std::vector<cJSON *> arr;
    // A log that does not exist counts as no requests. Tests delete it to start counting from
    // zero, and the result is then an empty list.
    std::istringstream in(file_exists(g_dir + "/requests.log") ? read_file(g_dir + "/requests.log") : "");
    // The parsed trees belong to the caller, who gives them back through requests_free.
    for (std::string str_line; std::getline(in, str_line);)
        arr.push_back(mio_json_parse(str_line.c_str()));
    return arr;
}
void requests_free(std::vector<cJSON *> &arr) {
    for (cJSON *p : arr)
        mio_json_delete(p);
    arr.clear();
}
// Returns "" both for an absent member and for one that is not a string, so a missing header shows
// up as a failed comparison and not as a crash.
std::string member(cJSON *p_obj, const char *p_key) {
    cJSON *p = mio_json_getobjectitem(p_obj, p_key);
    return p != nullptr && p->valuestring != nullptr ? p->valuestring : "";
}

struct order_result_stru_t {
    int32_t n_ret;
    std::string str_result;  // the list left on the pack, "" for none
};

// Builds an order for the player, calls the driver directly and returns its code with the result
// list as text. It also releases what is left on the pack, so tests never handle the pack
// themselves.
order_result_stru_t send_order(uint32_t n_type, uint32_t n_id, const char *p_text, const char *p_ip = "127.0.0.1",
                               uint8_t n_sync = 0) {
    uint32_t n_row = 0;
    EXPECT_NE(order_registry_find(MODEL, &n_row), nullptr);
    send_pack_data_stru_t st_pack;
    st_pack.n_device_model_id = MODEL;
    st_pack.str_vi_device_id = "player-1";
    st_pack.str_ip_info = p_ip;
    st_pack.str_port_info = "8080";  // never used: the players listen on 16674
    st_pack.n_cmd_type = n_type;
    st_pack.n_cmd_id = n_id;
    st_pack.n_order_id = 9;
    st_pack.str_seqId = "q-9";
    st_pack.n_sync_flag = n_sync;
    // The driver gets two separate lists: the parsed one as an argument, which is freed here after
    // the call, and a copy on the pack, which the driver may use up.
    cJSON *p_params = mio_json_parse(p_text);
    st_pack.p_param = mio_json_copy(p_params);
    order_result_stru_t st_out;
    st_out.n_ret = pack_send_data_media_func1_http(&st_pack, p_params, n_row);
    mio_json_delete(p_params);
    // 0 and -1 are the outcomes of an order that was carried through and reported, and there the
    // driver must have cleared the pack's list. Other codes, such as -3 or -18, are refusals and
    // leave it in place.
    if (st_out.n_ret == 0 || st_out.n_ret == -1) {
        EXPECT_EQ(st_pack.p_param, nullptr) << "a reported order keeps no parameter list";
    }
    // Does nothing after a reported order, whose pointer is null by now.
    mio_json_delete(st_pack.p_param);  // a refused order's stays with its issuer
    if (st_pack.p_result_data != nullptr) {
        char *p_text = mio_json_printunformatted(st_pack.p_result_data);
        st_out.str_result = p_text;
        free(p_text);
        mio_json_delete(st_pack.p_result_data);
    }
    return st_out;
}

// Each test starts with an empty request log, no CA, no pinned key, the "code0" answer and a fresh
// fake link. The server is shared by the whole suite, so a test that changes the certificate has
// to start "good" again before it ends.
class MediaHttps : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(g_dir + "/requests.log");
        std::filesystem::remove(g_root + BP_MEDIA_TLS_CA_FILE);
        std::filesystem::remove(g_root + BP_MEDIA_TLS_PINNED_KEY);
        write_file(g_dir + "/mode", "code0");
        fake_sdk_link::get().reset();
        fake_sdk_link::get().install();
    }
    // Runs after the global environment's SetUp, so the certificates and the port exist by now.
    static void SetUpTestSuite() { server_start("good"); }
    static void TearDownTestSuite() { child_stop(&g_server); }

    std::vector<fake_push_stru_t> pushes() { return fake_sdk_link::get().pushes(); }
};

struct request_case_stru_t {
    uint32_t n_id;
    const char *p_params;
    const char *p_method, *p_path, *p_body;
};

TEST_F(MediaHttps, EachCommandsMethodPathBodyAndHeaders) {
    // The values show the conversions: 37.9 is cut to 37, not rounded to 38; for the screen, 0
    // gives CLOSE and a nonzero value such as -1 gives OPEN; a page jump of 4 is sent as type 4,
    // while 5 leaves an empty object.
    const request_case_stru_t arr_cases[] = {
        {0, R"([{"val":37.9}])", "POST", "/terminal/core/v1/volume", R"({"ratio":37})"},
        {1, R"([{"val":"Lobby loop"}])", "PUT", "/terminal/core/v1/play/start/play/byname", R"({"name":"Lobby loop"})"},
        {2, "[]", "PUT", "/terminal/core/v1/play/player/pause", ""},
        {3, "[]", "PUT", "/terminal/core/v1/play/player/resume", ""},
        {4, "[]", "PUT", "/terminal/core/v1/play/player/stop", ""},
        {5, R"([{"val":0}])", "POST", "/terminal/core/v1/screen/power/state", R"({"state":"CLOSE"})"},
        {5, R"([{"val":-1}])", "POST", "/terminal/core/v1/screen/power/state", R"({"state":"OPEN"})"},
        {6, R"([{"val":4}])", "PUT", "/terminal/core/v1/play/ppt/page/jump", R"({"type":4})"},
        {6, R"([{"val":5}])", "PUT", "/terminal/core/v1/play/ppt/page/jump", "{}"},
    };
    for (const request_case_stru_t &st_case : arr_cases) {
        // Clearing the log for each case makes the single entry read below the one this case sent.
        std::filesystem::remove(g_dir + "/requests.log");
        EXPECT_EQ(send_order(0, st_case.n_id, st_case.p_params).n_ret, 0) << st_case.p_path;
        std::vector<cJSON *> arr = requests();
        ASSERT_EQ(arr.size(), 1u) << st_case.p_path;
        EXPECT_EQ(member(arr[0], "method"), st_case.p_method);
        EXPECT_EQ(member(arr[0], "path"), st_case.p_path);
        EXPECT_EQ(member(arr[0], "body"), st_case.p_body) << st_case.p_path;
        cJSON *p_headers = mio_json_getobjectitem(arr[0], "headers");
        // The port is the player's listening port, not the 8080 that send_order puts on the pack.
        EXPECT_EQ(member(p_headers, "Host"), "127.0.0.1:" + std::to_string(g_port));
        EXPECT_EQ(member(p_headers, "Content-Type"), "application/json");
        // 344 characters is the Base64 length of a 256-byte RSA block: 86 groups of three bytes,
        // the last one padded, at four characters each.
        EXPECT_EQ(member(p_headers, "X-Client").size(), 344u);
        requests_free(arr);
    }
}

// The header decrypts with the players' private key to the time and "/4".
TEST_F(MediaHttps, XClientDecryptsToTheTimeNow) {
    // Taken before the order is sent, so the time inside the header cannot be earlier.
    int64_t n_before = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    ASSERT_EQ(send_order(0, 2, "[]").n_ret, 0);
    std::vector<cJSON *> arr = requests();
    ASSERT_EQ(arr.size(), 1u);
    write_file(g_dir + "/xclient.b64", member(mio_json_getobjectitem(arr[0], "headers"), "X-Client") + "\n");
    requests_free(arr);
    run({"openssl", "base64", "-d", "-A", "-in", g_dir + "/xclient.b64", "-out", g_dir + "/xclient.bin"});
    run({"openssl", "pkeyutl", "-decrypt", "-inkey", CC_SOURCE_DIR "/tests/drivers/media_client_key.pem", "-pkeyopt",
         "rsa_padding_mode:pkcs1", "-in", g_dir + "/xclient.bin", "-out", g_dir + "/xclient.txt"});
    std::string str_plain = read_file(g_dir + "/xclient.txt");
    // 13 digits of milliseconds plus the two characters "/4" make 15. Stopping here on another
    // length also keeps substr and stoll below from throwing on short text.
    ASSERT_EQ(str_plain.size(), 15u) << str_plain;
    EXPECT_EQ(str_plain.substr(13), "/4");
    int64_t n_ms = std::stoll(str_plain.substr(0, 13));
    EXPECT_GE(n_ms, n_before);
    EXPECT_LT(n_ms, n_before + 5000);
}

struct answer_case_stru_t {
    const char *p_mode;
    int32_t n_ret;
};

// Answers as judged: the pushed code and the result list only after a success.
TEST_F(MediaHttps, AnswersJudgedAndPushed) {
    // A missing code, a body that is not JSON and a large body all count as success. 65536 has to
    // fail like 3, although its low 16 bits are zero and a narrowed comparison would take it for
    // 0.
    const answer_case_stru_t arr_cases[] = {
        {"code0", 0},  {"nocode", 0},  {"notjson", 0},     {"big", 0},
        {"code3", -1}, {"code65536", -1}, {"html500", -1}, {"silent", -1},
        {"redirect", 0},  // not followed: a 302 without JSON, the order was taken
    };
    for (const answer_case_stru_t &st_case : arr_cases) {
        // Drops the push of the previous case, so that exactly one is expected each time.
        fake_sdk_link::get().reset();
        fake_sdk_link::get().install();
        write_file(g_dir + "/mode", st_case.p_mode);
        EXPECT_EQ(send_order(0, 0, R"([{"val":20}])").n_ret, st_case.n_ret) << st_case.p_mode;
        std::vector<fake_push_stru_t> arr_pushes = pushes();
        ASSERT_EQ(arr_pushes.size(), 1u) << st_case.p_mode;
        EXPECT_EQ(arr_pushes[0].n_code, 0xF0604u);
        // The whole text is compared, so member order matters too. Both forms echo the request
        // parameters; a failure carries -1 in code and cmdResult and has no respParaList at all.
        std::string str_expect =
            st_case.n_ret == 0
                ? R"({"orderId":9,"code":0,"cmdResult":0,"deviceId":"player-1","seqId":"q-9","cmdInfo":{"cmdType":0,)"
                  R"("cmdId":0,"reqParaList":[{"val":20}],"respParaList":[{"valType":5,"val":0,"valDesc":"success"}]}})"
                : R"({"orderId":9,"code":-1,"cmdResult":-1,"deviceId":"player-1","seqId":"q-9","cmdInfo":{)"
                  R"("cmdType":0,"cmdId":0,"reqParaList":[{"val":20}]}})";
        EXPECT_EQ(arr_pushes[0].str_text, str_expect) << st_case.p_mode;
    }
}

TEST_F(MediaHttps, SynchronousOrderKeepsItsResultList) {
    // With the synchronous flag set, a success leaves the list on the pack for the caller; the
    // same order after a failing answer leaves none.
    EXPECT_EQ(send_order(0, 4, "[]", "127.0.0.1", 1).str_result, R"([{"valType":5,"val":0,"valDesc":"success"}])");
    write_file(g_dir + "/mode", "code3");
    EXPECT_EQ(send_order(0, 4, "[]", "127.0.0.1", 1).str_result, "");
    EXPECT_EQ(send_order(0, 4, "[]", "127.0.0.1", 0).str_result, "");
}

TEST_F(MediaHttps, HostNamesAndIpv6Literals) {
    EXPECT_EQ(send_order(0, 2, "[]", "localhost").n_ret, 0);
    // The address is given bare, but the Host header must put it in brackets so that its colons
    // stay apart from the one before the port.
    EXPECT_EQ(send_order(0, 2, "[]", "::1").n_ret, 0);
    std::vector<cJSON *> arr = requests();
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(member(mio_json_getobjectitem(arr[1], "headers"), "Host"), "[::1]:" + std::to_string(g_port));
    requests_free(arr);
}

// Refused before any connection: nothing reaches the player, nothing is pushed.
TEST_F(MediaHttps, RefusalsMakeNoRequest) {
    // Malformed addresses give -18, an unknown type or command -3, command 0 without its value
    // -1000, and a number where command 1 takes a name -18.
    struct {
        const char *p_ip;
        uint32_t n_type, n_id;
        const char *p_params;
        int32_t n_ret;
    } arr_cases[] = {
        {"127.0.0.1/x", 0, 2, "[]", -18},  {"user@127.0.0.1", 0, 2, "[]", -18}, {"-host", 0, 2, "[]", -18},
        {"", 0, 2, "[]", -18},             {"a..b", 0, 2, "[]", -18},           {"127.0.0.1", 1, 2, "[]", -3},
        {"127.0.0.1", 0, 7, "[]", -3},     {"127.0.0.1", 0, 0, "[]", -1000},
        {"127.0.0.1", 0, 1, R"([{"val":3}])", -18},
    };
    for (const auto &st_case : arr_cases)
        EXPECT_EQ(send_order(st_case.n_type, st_case.n_id, st_case.p_params, st_case.p_ip).n_ret, st_case.n_ret)
            << st_case.p_ip << " " << st_case.n_id;
    std::vector<cJSON *> arr = requests();
    EXPECT_TRUE(arr.empty());
    requests_free(arr);
    EXPECT_TRUE(pushes().empty());
}

// With a CA set, a certificate of another CA or another name fails the order
// before any request; the right one passes.
TEST_F(MediaHttps, CertificateCheckedAgainstTheSetCa) {
    std::filesystem::create_directories(std::filesystem::path(g_root + BP_MEDIA_TLS_CA_FILE).parent_path());
    // copy_file throws if the target exists; SetUp has removed it, so a plain copy is enough here.
    std::filesystem::copy_file(g_dir + "/ca1.pem", g_root + BP_MEDIA_TLS_CA_FILE);
    EXPECT_EQ(send_order(0, 2, "[]").n_ret, 0);
    for (const char *p_cert : {"otherca", "othername"}) {
        server_start(p_cert);
        // The log still holds the accepted order from above; without this the check for no
        // requests would fail.
        std::filesystem::remove(g_dir + "/requests.log");
        EXPECT_EQ(send_order(0, 2, "[]").n_ret, -1) << p_cert;
        std::vector<cJSON *> arr = requests();
        EXPECT_TRUE(arr.empty()) << p_cert;
        requests_free(arr);
    }
    // Without a CA the self-signed link is taken.
    std::filesystem::remove(g_root + BP_MEDIA_TLS_CA_FILE);
    // The server still presents "othername" at this point, so the order passing also shows that
    // the name goes unchecked when neither a CA nor a pinned key is set.
    EXPECT_EQ(send_order(0, 2, "[]").n_ret, 0);
    server_start("good");
}

// With a pinned public key set (and no CA), the server's key must be that
// key and its certificate name the address: the matching key passes, another
// key or a certificate for another name fails the order before any request.
TEST_F(MediaHttps, CertificateCheckedAgainstThePinnedKey) {
    std::filesystem::create_directories(std::filesystem::path(g_root + BP_MEDIA_TLS_PINNED_KEY).parent_path());
    run({"openssl", "pkey", "-in", g_dir + "/srv.key", "-pubout", "-out", g_dir + "/srv.pub"});
    // Any key other than the server's would do as the wrong pin; the second CA's is already at
    // hand.
    run({"openssl", "pkey", "-in", g_dir + "/ca2.key", "-pubout", "-out", g_dir + "/other.pub"});
    std::filesystem::copy_file(g_dir + "/srv.pub", g_root + BP_MEDIA_TLS_PINNED_KEY);
    EXPECT_EQ(send_order(0, 2, "[]").n_ret, 0);
    std::vector<cJSON *> arr = requests();
    EXPECT_EQ(arr.size(), 1u);
    requests_free(arr);

    struct {
        // Each case breaks one condition only. The first has a fitting name but the wrong key; the
        // second has the right key, since all certificates share srv.key, but the wrong name.
        const char *p_pin, *p_cert;
    } arr_cases[] = {{"other.pub", "good"}, {"srv.pub", "othername"}};
    for (const auto &st_case : arr_cases) {
        // The matching key from the first part is already in place, so the copy must be allowed to
        // replace it.
        std::filesystem::copy_file(g_dir + "/" + st_case.p_pin, g_root + BP_MEDIA_TLS_PINNED_KEY,
                                   std::filesystem::copy_options::overwrite_existing);
        server_start(st_case.p_cert);
        std::filesystem::remove(g_dir + "/requests.log");
        fake_sdk_link::get().reset();
        fake_sdk_link::get().install();
        EXPECT_EQ(send_order(0, 2, "[]").n_ret, -1) << st_case.p_pin << " " << st_case.p_cert;
        arr = requests();
        EXPECT_TRUE(arr.empty()) << st_case.p_pin << " " << st_case.p_cert;
        requests_free(arr);
        std::vector<fake_push_stru_t> arr_pushes = pushes();
        ASSERT_EQ(arr_pushes.size(), 1u);
        // Unlike a refused address, a failed certificate check happens once the order is under
        // way, so it is reported with a push.
        EXPECT_NE(arr_pushes[0].str_text.find(R"("code":-1,"cmdResult":-1)"), std::string::npos);
    }
    std::filesystem::remove(g_root + BP_MEDIA_TLS_PINNED_KEY);
    server_start("good");
}

// A free port above 16674 for the player: the port offset moves 16674 there.
int free_port() {
    // Binding with port 0 lets the system choose a free port, and getsockname reads back which
    // one. The socket is closed again so that the server can bind that port.
    int n_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in st_addr{};
    st_addr.sin_family = AF_INET;
    socklen_t n_len = sizeof(st_addr);
    bind(n_fd, reinterpret_cast<sockaddr *>(&st_addr), sizeof(st_addr));
    getsockname(n_fd, reinterpret_cast<sockaddr *>(&st_addr), &n_len);
    int n_port = ntohs(st_addr.sin_port);
    close(n_fd);
    return n_port;
}

}  // namespace

// Certificates and the port before any test; not while tests are listed.
class HttpsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int n_port = 0;
        // Asks again until the port lies above the fixed one, which keeps the offset positive. A
        // port of 40000, for example, gives 40000 - 16674 = 23326.
        while ((n_port = free_port()) <= PORT_MEDIA_HTTPS) {
        }
        g_port = n_port;
        // Has to be set before the first order, since the driver finds the server through this
        // offset.
        setenv("BOARD_PORT_OFFSET", std::to_string(n_port - PORT_MEDIA_HTTPS).c_str(), 1);
        g_root = use_fresh_board_root();
        g_dir = g_root + "/https";
        // The directory must exist before the certificates are made, because the keys and the
        // openssl log are written into it.
        std::filesystem::create_directories(g_dir);
        make_certificates();
    }
    void TearDown() override { child_stop(&g_server); }
};

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new HttpsEnvironment);
    // Environments are set up inside this call, so the registration has to come before it; the
    // framework owns the object and deletes it.
    return RUN_ALL_TESTS();
}
