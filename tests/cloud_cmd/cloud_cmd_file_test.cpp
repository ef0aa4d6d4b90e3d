// The UI files exchanged with the cloud: the update order 0xf0308 and the
// download of the cloud's UI project file, the upload of the UI-state cache
// file, and the cloud start-up with its file sync.
#include <filesystem>

#include "board_paths.h"
#include "cloud_cmd_fixture.h"
#include "device.h"
#include "test_board.h"

namespace {

using sim::request_t;

// The MD5 of this text is the value written out in the "EqualMd5" order, so changing the text
// means changing that row too.
const char *const OLD_DATA = "abc";
const char *const NEW_DATA = "new UI project, version 2";

// ---- the update order ------------------------------------------------------------------

struct order_case_t {
    const char *p_name;
    const char *p_current;  // name of the current file ("" none; a name without a file when p_have is false)
    bool b_have;            // the current file exists
    std::string str_order;  // with {https}, {http} for the listeners' bases and {md5} for NEW_DATA's MD5
    int n_serve_status;     // 0: nothing served
    long n_serve_length;    // declared length, -1: the real one
    int16_t n_err;          // answer's error code
    bool b_fetch;           // the file is fetched
    bool b_replaced;        // it becomes the UI project file
    const char *p_final;    // vi_file_name at the end
};

// Parameters print as their case name.
void PrintTo(const order_case_t &c, std::ostream *p_os) {
    *p_os << c.p_name;
}

// Fills in what is unknown when the case table is built, before main() runs: the listeners' ports,
// the test folder and the MD5 of the new data.
std::string expand(std::string str_text, const CloudSim &sim) {
    for (const auto &sub : {std::make_pair(std::string("{https}"), sim.base("https")),
                            std::make_pair(std::string("{http}"), sim.base("http")),
                            std::make_pair(std::string("{md5}"), test_md5(NEW_DATA)),
                            std::make_pair(std::string("{root}"), test_root())}) {
        // Each search starts from the beginning again and stops once the placeholder is gone, so a
        // replacement text must not contain its own placeholder.
        for (size_t n_pos = str_text.find(sub.first); n_pos != std::string::npos;
             n_pos = str_text.find(sub.first)) {
            str_text.replace(n_pos, sub.first.size(), sub.second);
        }
    }
    return str_text;
}

class CloudCmdUpdateOrder : public CloudCmd, public ::testing::WithParamInterface<order_case_t> {};

// Sends one update order and checks two separate results: the immediate answer and the state the
// download leaves behind. The folder must end with one complete file under the name the variable
// holds, whether the download worked or failed.
TEST_P(CloudCmdUpdateOrder, Download) {
    const order_case_t &c = GetParam();
    connect();
    if (*c.p_current != '\0') {
        if (c.b_have) {
            set_vi_file(c.p_current, OLD_DATA);
        } else {
            set_vi_name(c.p_current);
        }
    }
    if (c.n_serve_status != 0)
        serve_file("/dl/new.proj", NEW_DATA, c.n_serve_status, c.n_serve_length);
    write_file(test_root() + "/tmp/local.proj", NEW_DATA);

    send_request(7, 0xF0308, expand(c.str_order, sim));
    request_t st_answer;
    ASSERT_TRUE(wait_answer(7, &st_answer));
    // The answer does not wait for the download: a truncated, missing or wrong file is still
    // answered with 0. With -18, the code for a current file that cannot be read, the new file is
    // fetched all the same.
    EXPECT_EQ(st_answer.n_err, c.n_err);
    EXPECT_EQ(st_answer.str_data, "");

    if (c.b_replaced) {
        // Name, existence and content are polled together, because the file and the variable
        // change in separate steps and a look in between would see half an update.
        ASSERT_TRUE(wait_until(
            [&] {
                return vi_name() == c.p_final && file_exists(vi_path(c.p_final)) &&
                       read_file(vi_path(c.p_final)) == NEW_DATA;
            },
            std::chrono::seconds(30)));
    } else if (c.b_fetch) {
        // A failed download changes nothing that could be waited for, so the request itself is
        // awaited first and the pause below starts after it.
        ASSERT_TRUE(
            wait_until([this] { return !rest_of_path("/dl/new.proj").empty(); }, std::chrono::seconds(30)));
    }
    // Whatever the download did has ended by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(vi_name(), c.p_final);
    // Exactly one request when a fetch is due, so a failed download is not tried again within the
    // pause.
    EXPECT_EQ(rest_of_path("/dl/new.proj").size(), c.b_fetch ? 1u : 0u);
    // The temporary file has to be gone after success and failure alike.
    EXPECT_FALSE(file_exists(board_path(BP_VI_DOWNLOAD_TMP)));
    std::vector<std::string> arr_files;
    for (const auto &entry : std::filesystem::directory_iterator(board_path(BP_TMPFILE_DIR)))
        arr_files.push_back(entry.path().filename().string());
    // The folder holds the file that the variable names, and nothing else.
    if (c.b_replaced) {
        // The whole listing is compared, so an old file left beside the new one fails the test
        // too.
        EXPECT_EQ(arr_files, std::vector<std::string>{c.p_final});
    } else if (c.b_have) {
        EXPECT_EQ(arr_files, std::vector<std::string>{c.p_current});
        // After a failed or refused update the old content must be untouched. This matters most
        // for a truncated download under the current name, where writing straight to the target
        // would have destroyed it.
        EXPECT_EQ(read_file(vi_path(c.p_current)), OLD_DATA);
    } else {
        EXPECT_TRUE(arr_files.empty());
    }
    // The file that the order with "../conf/evil" would create if its name were joined to the
    // folder unchecked.
    EXPECT_FALSE(file_exists(test_root() + "/userdata/iot/conf/evil"));
}

// Joined from adjacent string literals at compile time, so the arguments must be literals
// themselves. Placeholders in them pass through unchanged and are filled in by expand().
#define ORDER(name, url, md5) "{\"filename\":\"" name "\",\"md5sum\":\"" md5 "\",\"url\":\"" url "\"}"

const order_case_t g_arr_order_cases[] = {
    {"EqualMd5", "ui.proj", true,
     ORDER("new.proj", "{https}/dl/new.proj", "900150983cd24fb0d6963f7d28e17f72"), 200, -1, 0, false, false,
     "ui.proj"},
    {"DifferentMd5", "ui.proj", true, ORDER("new.proj", "{https}/dl/new.proj", "{md5}"), 200, -1, 0, true,
     true, "new.proj"},
    {"PlainHttp", "ui.proj", true, ORDER("new.proj", "{http}/dl/new.proj", "{md5}"), 200, -1, 0, true, true,
     "new.proj"},
    {"SameName", "ui.proj", true, ORDER("ui.proj", "{https}/dl/new.proj", "{md5}"), 200, -1, 0, true, true,
     "ui.proj"},
    {"NoReadableFile", "ui.proj", false, ORDER("new.proj", "{https}/dl/new.proj", "{md5}"), 200, -1, -18,
     true, true, "new.proj"},
    {"NameWithSlash", "ui.proj", true, ORDER("../conf/evil", "{https}/dl/new.proj", "{md5}"), 200, -1, 0,
     false, false, "ui.proj"},
    {"NameDotDot", "ui.proj", true, ORDER("..", "{https}/dl/new.proj", "{md5}"), 200, -1, 0, false, false,
     "ui.proj"},
    {"Truncated", "ui.proj", true, ORDER("new.proj", "{https}/dl/new.proj", "{md5}"), 200, 4000, 0, true,
     false, "ui.proj"},
    {"TruncatedUnderTheCurrentName", "ui.proj", true, ORDER("ui.proj", "{https}/dl/new.proj", "{md5}"), 200,
     4000, 0, true, false, "ui.proj"},
    {"WrongMd5", "ui.proj", true,
     ORDER("new.proj", "{https}/dl/new.proj", "0123456789abcdef0123456789abcdef"), 200, -1, 0, true, false,
     "ui.proj"},
    {"NotFound", "ui.proj", true, ORDER("new.proj", "{https}/dl/new.proj", "{md5}"), 404, -1, 0, true, false,
     "ui.proj"},
    {"FileScheme", "ui.proj", true, ORDER("new.proj", "file://{root}/tmp/local.proj", "{md5}"), 0, -1, 0,
     false, false, "ui.proj"},
    {"NotJson", "ui.proj", true, "{\"filename\":", 0, -1, -5, false, false, "ui.proj"},
    {"NoUrl", "ui.proj", true, "{\"filename\":\"new.proj\",\"md5sum\":\"{md5}\"}", 0, -1, -1, false, false,
     "ui.proj"},
};

// The table has to stand above this line: both are set up before main() in the order they appear
// in the file.
INSTANTIATE_TEST_SUITE_P(Orders, CloudCmdUpdateOrder, ::testing::ValuesIn(g_arr_order_cases),
                         [](const ::testing::TestParamInfo<order_case_t> &info) {
                             // GoogleTest builds the test's name from this, so case names must be
                             // unique and hold only letters, digits and underscores.
                             return info.param.p_name;
                         });

// ---- the UI-state cache file ----------------------------------------------------------------

TEST_F(CloudCmd, CacheUploadPostsTheFormAndAnnouncesTheKeyOnlyAt200) {
    connect();
    std::string str_cache = "[{\"id\":1,\"value\":\"on\"}]";
    // The folder of the cache file need not exist in the test tree yet. If it does, this call
    // changes nothing.
    std::filesystem::create_directories(
        std::filesystem::path(board_path(BP_VI_CACHE_NEW_FILE)).parent_path());
    write_file(board_path(BP_VI_CACHE_NEW_FILE), str_cache);
    // The form is JSON text inside a JSON string, hence the quoting. Its host carries the https
    // scheme.
    script("v1/quillmoss-service/project-file/file-post-data",
           "[{\"status\":200,\"body\":" +
               json_quote("{\"accessid\":\"AK-2\",\"host\":\"" + sim.base("https") +
                          "/oss\",\"policy\":\"POL\",\"signature\":\"SIG\",\"expire\":\"1\",\"dir\":\"c/\","
                          "\"key\":\"c/cache.json\"}") +
               "}]");
    // The rule is the reverse of the project file's upload: here 200 announces the key and 204
    // does not. This fits the form, which asks the storage to answer with 200.
    struct {
        const char *p_sink;
        bool b_announced;
    } arr_rounds[] = {{"[{\"status\":200,\"body\":\"<ok/>\"}]", true},
                      {"[{\"status\":204,\"body\":\"\"}]", false}};
    for (const auto &round : arr_rounds) {
        script("/oss", round.p_sink);
        size_t n_posts = rest_of_path("/oss").size();
        size_t n_keys = cmd_pushes_of(CLOUD_VI_CACHE_REPORT_CODE).size();
        std::string str_answer;
        // The call reports success before the upload's outcome is known, and the second round gets
        // the same answer although no key follows. The post itself is therefore waited for below.
        EXPECT_EQ(Device::cloud_get_vi_cache_file("{}", &str_answer), 0);
        EXPECT_EQ(str_answer, "{\"code\":0,\"message\":\"ok\"}");
        EXPECT_EQ(cmd_pushes_of(0x50102).back(),
                  std::string("{\"nodeId\":0,\"general\":{\"name\":\"") + TEST_NODE_NAME + "\"}}");
        ASSERT_TRUE(
            wait_until([&] { return rest_of_path("/oss").size() == n_posts + 1; }, std::chrono::seconds(30)));
        if (round.b_announced) {
            ASSERT_TRUE(
                wait_until([&] { return cmd_pushes_of(CLOUD_VI_CACHE_REPORT_CODE).size() == n_keys + 1; },
                           std::chrono::seconds(30)));
            EXPECT_EQ(cmd_pushes_of(CLOUD_VI_CACHE_REPORT_CODE).back(), "{\"fileKey\":\"c/cache.json\"}");
            // The push reaches the cloud too while the link is up.
            std::string str_hex = sim::to_hex("{\"fileKey\":\"c/cache.json\"}");
            // The payload is looked for as hex inside each message, so the frame around it needs
            // no parsing and other traffic on the link does no harm.
            EXPECT_TRUE(wait_until(
                [&] {
                    for (const json_ptr &p_rec : sim.records("ws_message")) {
                        if (jstr(p_rec.get(), "hex").find(str_hex) != std::string::npos)
                            return true;
                    }
                    return false;
                },
                std::chrono::seconds(30)));
        } else {
            // A push that must not come can only be given time, and the count then has to be
            // unchanged.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(cmd_pushes_of(CLOUD_VI_CACHE_REPORT_CODE).size(), n_keys);
        }
        // The vector owns the parsed records, and the pointers taken below point into it, so it
        // has to stay alive until the checks are done.
        std::vector<json_ptr> arr_posts = rest_of_path("/oss");
        const mio_json *p_post = arr_posts.back().get();
        const mio_json *p_parts = cJSON_GetObjectItemCaseSensitive(p_post, "parts");
        // One part more than the project file's form has: "success_action_status", which comes
        // just before the file.
        ASSERT_EQ(cJSON_GetArraySize(p_parts), 6);
        const char *arr_names[] = {"key",       "OSSAccessKeyId",        "policy",
                                   "signature", "success_action_status", "file"};
        const char *arr_values[] = {"c/cache.json", "AK-2", "POL", "SIG", "200", nullptr};
        for (int i = 0; i < 6; ++i) {
            const mio_json *p_part = cJSON_GetArrayItem(p_parts, i);
            EXPECT_EQ(jstr(p_part, "name"), arr_names[i]);
            if (arr_values[i] != nullptr) {
                EXPECT_EQ(jstr(p_part, "value"), arr_values[i]);
            }
        }
        EXPECT_EQ(jstr(cJSON_GetArrayItem(p_parts, 5), "filename"), "vi_cache_new_file.json");
        EXPECT_EQ(jstr(cJSON_GetArrayItem(p_parts, 5), "md5"), test_md5(str_cache));
    }
    // The upload-form request: GET on "/apis" with the token.
    auto arr_forms = rest_of_path("/apis");
    // One form request for each round, so a form is not kept and used again for the next upload.
    ASSERT_EQ(arr_forms.size(), 2u);
    EXPECT_EQ(jstr(arr_forms[0].get(), "method"), "GET");
    EXPECT_EQ(jstr(arr_forms[0].get(), "zarvo"),
              std::string("v1/quillmoss-service/project-file/file-post-data?sn=") + TEST_SN);
    EXPECT_EQ(rest_header(arr_forms[0].get(), "Authorization"), TEST_TOKEN);
}

// ---- the cloud start-up ------------------------------------------------------------------------

struct init_case_t {
    const char *p_name;
    int n_stored_state;  // stored "state"; -100: no stored account
    bool b_reachable;    // the account's addresses reach the stand-in
    const char *p_bind;  // answers to the bind queries (null: the default, bound)
    bool b_link;         // the cloud link is started
    bool b_synced;       // the cloud's UI project file replaces the node's
    bool b_removed;      // the binding is removed
    bool b_confirmed;    // a log-in task confirms the binding
    bool b_five_tries;   // five failed bind queries with their pauses
};

// Parameters print as their case name.
void PrintTo(const init_case_t &c, std::ostream *p_os) {
    *p_os << c.p_name;
}

class CloudCmdInit : public CloudCmd, public ::testing::WithParamInterface<init_case_t> {};

// Runs the start-up once for each stored state and checks the parts that should happen as well as
// those that should not. The "should not" checks stand at the end, after a pause, so that late
// background work would still be caught.
TEST_P(CloudCmdInit, StartUp) {
    const init_case_t &c = GetParam();
    if (c.n_stored_state != -100) {
        bound_account();
        if (!c.b_reachable) {
            std::lock_guard<std::mutex> lock(cloud.st_account_lock);
            // Nothing is expected to listen on port 1 of the loopback address, so attempts fail at
            // once instead of running into a timeout. The time limits further down depend on that.
            cloud.str_httpurl = "https://127.0.0.1:1";
            cloud.str_websocketurl = "wss://127.0.0.1:1";
        }
        cloud.n_cloud_register_status = c.n_stored_state;
        // The changed addresses and state have to be in the file before the start-up runs, since
        // the account is meant to be a stored one. Without an account this block is skipped and no
        // file is written.
        ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
    }
    Cloud::could_get_device_info();
    // The node's file differs in name and MD5 from the one the cloud offers next, so a sync has
    // something to replace.
    set_vi_file("ui.proj", OLD_DATA);
    serve_file("/dl/new.proj", NEW_DATA);
    script("v1/quillmoss-service/project-file/device/",
           "[{\"status\":200,\"body\":" +
               json_quote("{\"md5\":\"" + test_md5(NEW_DATA) + "\",\"name\":\"new.proj\",\"url\":\"" +
                          sim.base("https") + "/dl/new.proj\"}") +
               "}]");
    if (c.p_bind != nullptr)
        script("v1/quillmoss-service/devices/", c.p_bind);

    double n_start = mono_s();
    // Returns 0 in all cases, including those without an account or a reachable cloud, so the
    // differences have to be read from the state it leaves behind.
    EXPECT_EQ(Cloud::deivce_cloud_init(), 0);
    double n_took = mono_s() - n_start;
    if (c.b_five_tries) {
        // Five attempts, each followed by its 1 s pause.
        EXPECT_GT(n_took, 4.8);
        // Five pauses of 1 s make at least 5 s, and the lower limit of 4.8 allows for timer
        // inaccuracy. The upper one leaves about 3 s for the attempts themselves.
        EXPECT_LT(n_took, 8.0);
    } else {
        EXPECT_LT(n_took, 4.0);
    }
    if (c.b_link) {
        // This is the run thread and not an open connection, so it is expected even when the cloud
        // cannot be reached: the client keeps trying.
        EXPECT_TRUE(wait_until([this] { return cloud.n_ws_creat_status == 1; }, std::chrono::seconds(30)));
        if (c.b_reachable) {
            EXPECT_TRUE(wait_until([this] { return !sim.records_of("ws_open", "wss").empty(); },
                                   std::chrono::seconds(30)));
        }
    }
    if (c.b_synced) {
        // The new file in place, the variable changed, the old file gone.
        EXPECT_TRUE(wait_until(
            [this] {
                return vi_name() == "new.proj" && read_file(vi_path("new.proj")) == NEW_DATA &&
                       !file_exists(vi_path("ui.proj"));
            },
            std::chrono::seconds(30)));
    }
    if (c.b_removed) {
        EXPECT_FALSE(file_exists(board_path(BP_CLOUD_CONF_FILE)));
        EXPECT_EQ(cloud.n_cloud_status, 0);
        // A fatal check, because taking the last push from an empty list would be undefined.
        ASSERT_FALSE(cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).empty());
        EXPECT_EQ(login_item_number(cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).back(), "state"), 0);
    }
    if (c.b_confirmed) {
        // The status and the file are read right after this wait, so the log-in task must have
        // settled both before it clears its flag.
        EXPECT_TRUE(
            wait_until([this] { return cloud.n_register_process_flag == 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(cloud.n_cloud_register_status, 1);
        // The file held -3 before the start. Finding 1 there shows that the confirmation was saved
        // and will survive a restart.
        EXPECT_EQ(login_item_number(read_file(board_path(BP_CLOUD_CONF_FILE)), "state"), 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!c.b_link) {
        EXPECT_TRUE(sim.records("ws_open").empty());
    }
    if (!c.b_synced) {
        // Also holds for the removed binding: losing the cloud account does not take the node's UI
        // project file away.
        EXPECT_EQ(vi_name(), "ui.proj");
    }
    if (!c.b_confirmed) {
        EXPECT_EQ(cloud.n_register_process_flag, 0);
    }
}

// An unreachable cloud and a missing account both cost five attempts, but only the stored account
// still gets its link afterwards. A binding the cloud knows but the node has not confirmed starts
// the link and a log-in task, without a file sync.
const init_case_t g_arr_init_cases[] = {
    {"BoundAndKnownToTheCloud", 1, true, nullptr, true, true, false, false, false},
    {"UnboundAtTheCloud", 1, true,
     "[{\"status\":200,\"body\":\"{\\\"binded\\\":false,\\\"sn\\\":\\\"SN0042TEST\\\"}\"}]", false, false,
     true, false, false},
    {"BoundAtTheCloudNotConfirmedHere", -3, true, nullptr, true, false, false, true, false},
    {"CloudUnreachableWhileBound", 1, false, nullptr, true, false, false, false, true},
    {"NoAccount", -100, true, nullptr, false, false, false, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CloudCmdInit, ::testing::ValuesIn(g_arr_init_cases),
                         [](const ::testing::TestParamInfo<init_case_t> &info) { return info.param.p_name; });

}  // namespace
