// Cloud commands sent by the stand-in cloud over the TLS link: removal of
// the binding, the MD5 report and answer, the end-of-upload report and the
// upload of the UI project file to object storage.
#include <filesystem>

#include "board_paths.h"
#include "cloud_cmd_fixture.h"
#include "test_board.h"

namespace {

using sim::request_t;

const char *const ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";

// Follows one removal from the command to its last effect: the files go, the state is pushed, the
// link closes, both threads end and no reconnect comes.
TEST_F(CloudCmd, RemoveBindingFromTheCloudEndsTheLinkForGood) {
    connect();
    // Written twice so that the backup exists as well as the file itself. The removal has to
    // delete both, and the later checks would prove nothing about a backup that was not there
    // before.
    ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
    ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);  // and its ".bak"
    ASSERT_TRUE(file_exists(board_path(BP_CLOUD_CONF_BAK)));

    send_request(1, 0xF0301, "");
    // The push of state 0 is the removal's last step.
    ASSERT_TRUE(
        wait_until([] { return !cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).empty(); }, std::chrono::seconds(30)));
    std::string str_push = cmd_pushes_of(CLOUD_LOGIN_REPORT_CODE).back();
    EXPECT_EQ(login_item_number(str_push, "state"), 0);
    EXPECT_EQ(login_item_text(str_push, "username"), "");
    // Searched as raw text, so the key has to be present with an empty value. A missing key would
    // not pass.
    EXPECT_NE(str_push.find("\"password\":\"\""), std::string::npos);
    // The files are checked without a further wait, which relies on the push being sent after both
    // have been deleted.
    EXPECT_FALSE(file_exists(board_path(BP_CLOUD_CONF_FILE)));
    EXPECT_FALSE(file_exists(board_path(BP_CLOUD_CONF_BAK)));
    ASSERT_TRUE(
        wait_until([this] { return !sim.records_of("ws_close", "wss").empty(); }, std::chrono::seconds(30)));
    json_ptr p_close = sim.records_of("ws_close", "wss")[0];
    EXPECT_EQ(jnum(p_close.get(), "code"), 1000);
    EXPECT_EQ(jstr(p_close.get(), "reason"), "Closing connection");
    // Both flags have to fall: the log-in flag ends the client threads, and the other one marks
    // the node as no longer bound.
    EXPECT_EQ(cloud.n_cloud_status, 0);
    EXPECT_EQ(cloud.n_cloud_register_status, 0);
    // Both client threads end and no new handshake follows.
    EXPECT_TRUE(
        wait_until([this] { return cloud.n_ws_creat_status == 0 && cloud.n_ws_heartbeat_status == 0; },
                   std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The one open is the connection made at the start of the test, so the client did not take the
    // close for a lost link and come back.
    EXPECT_EQ(sim.records_of("ws_open", "wss").size(), 1u);
    {
        // The client threads have ended, but other code may still use the account, so its strings
        // are read under the account lock.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        EXPECT_EQ(cloud.str_username, "");
        EXPECT_EQ(cloud.str_token, "");
    }
}

TEST_F(CloudCmd, Md5ReportAnswerAndEndOfUploadOverTheLink) {
    connect();
    // Set to 1 so that the check after the loop can see the commands bring it back to 0.
    cloud.n_vi_conf_file_status = 1;
    // The rows build on one another and must keep their order. The first stores the file and its
    // digest, which the second reads, and the row after the missing file expects that the failed
    // MD5 left nothing to report. A name that leads out of the folder gives the same -18 as a
    // missing file.
    struct {
        const char *p_name;
        std::function<void()> prepare;
        uint32_t n_code;
        const char *p_data;
        int16_t n_err;           // answer's error code
        std::string str_answer;  // answer's data
        std::string str_report;  // report frame under the command's code ("" none)
    } arr_steps[] = {
        {"MD5 report", [this] { set_vi_file("ui.proj", "abc"); }, 0xF0302, "", 0, "",
         std::string("{\"md5\":\"") + ABC_MD5 + "\",\"fileName\":\"ui.proj\"}"},
        // The answer carries the digest it computed.
        {"MD5 answer", [] {}, 0xF0303, "{}", 0,
         std::string("{\"md5\":\"") + ABC_MD5 + "\",\"fileName\":\"ui.proj\"}", ""},
        {"MD5 answer before registration", [this] { cloud.n_cloud_register_status = 0; }, 0xF0303, "{}", 0,
         "", ""},
        {"MD5 answer without a name",
         [this] {
             // Undoes the previous row, which had set the registration to 0. Without this the rows
             // that follow would be answered as if the node were not registered.
             cloud.n_cloud_register_status = 1;
             set_vi_name("");
         },
         0xF0303, "{}", 0, "{\"md5\":\"\",\"fileName\":\"\"}", ""},
        {"MD5 report of a missing file", [this] { set_vi_name("gone.proj"); }, 0xF0302, "", -18, "", ""},
        {"MD5 answer after a failed MD5", [] {}, 0xF0303, "{}", 0, "", ""},
        {"MD5 report of a name that leaves the folder", [this] { set_vi_name("../conf/ui.proj"); }, 0xF0302,
         "", -18, "", ""},
        {"end of upload sent by the cloud", [] {}, 0xF0305, "dir/obj-1", 0, "", "{\"key\":\"dir/obj-1\"}"},
        {"end of upload without data", [] {}, 0xF0305, "", -3, "", ""},
    };
    uint32_t n_seq = 10;
    for (const auto &step : arr_steps) {
        // Each change is made just before its own request. Making them while the table is built
        // would leave all steps with the state of the last one.
        step.prepare();
        size_t n_reports = reports_of(step.n_code).size();
        // The number is raised before use, so the first step sends 11. Each step has its own, and
        // a late answer to one step cannot be taken for that of another.
        send_request(++n_seq, step.n_code, step.p_data);
        request_t st_answer;
        ASSERT_TRUE(wait_answer(n_seq, &st_answer)) << step.p_name;
        EXPECT_EQ(st_answer.n_code, step.n_code) << step.p_name;
        EXPECT_EQ(st_answer.n_err, step.n_err) << step.p_name;
        EXPECT_EQ(st_answer.str_data, step.str_answer) << step.p_name;
        // Read as soon as the answer has arrived, with no wait, so the expected report must have
        // gone out before the answer did.
        std::vector<std::string> arr_reports = reports_of(step.n_code);
        if (step.str_report.empty()) {
            EXPECT_EQ(arr_reports.size(), n_reports) << step.p_name;
        } else {
            // A fatal check, because the line after it takes the last element and needs the vector
            // to have one.
            ASSERT_EQ(arr_reports.size(), n_reports + 1) << step.p_name;
            EXPECT_EQ(arr_reports.back(), step.str_report) << step.p_name;
        }
    }
    EXPECT_EQ(cloud.n_vi_conf_file_status, 0);
}

// An upload form for the stand-in's object-storage sink.
std::string upload_form(const CloudSim &sim, bool b_expire = true) {
    // The host is given without a scheme on purpose. The case table checks later that the post
    // then arrives at the https listener.
    return "{\"accessid\":\"AK-1\",\"host\":\"127.0.0.1:" + std::to_string(sim.port("https")) +
           "/oss\",\"policy\":\"POL\",\"signature\":\"SIG\"," +
           (b_expire ? "\"expire\":\"1700000000\"," : "") + "\"dir\":\"ui/\",\"key\":\"ui/SN0042TEST.proj\"}";
}

// The command is answered with 0 and no data in all four cases, even when the storage refuses the
// file. The outcome shows only in whether a post was made and whether the key was reported.
TEST_F(CloudCmd, UploadOfTheUiProjectFileToObjectStorage) {
    connect();
    // 300,003 bytes with an ending unlike the rest. The MD5 compared for each post would reveal a
    // file that was cut short or sent in the wrong order.
    std::string str_content(300000, 'u');
    str_content += "end";
    set_vi_file("ui.proj", str_content);
    // Only 204 counts as stored: 200 is a success in HTTP terms, yet no key is reported for it. A
    // form without "expire" is dropped before anything is posted.
    struct {
        const char *p_name;
        const char *p_sink;  // the sink's answer
        bool b_expire;
        bool b_post;
        bool b_report;
    } arr_cases[] = {
        {"stored (204)", "[{\"status\":204,\"body\":\"\"}]", true, true, true},
        {"answered 200", "[{\"status\":200,\"body\":\"\"}]", true, true, false},
        {"refused", "[{\"status\":403,\"body\":\"denied\"}]", true, true, false},
        {"form without expire", "[{\"status\":204,\"body\":\"\"}]", false, false, false},
    };
    uint32_t n_seq = 40;
    for (const auto &c : arr_cases) {
        script("/oss", c.p_sink);
        size_t n_posts = rest_of_path("/oss").size();
        size_t n_reports = reports_of(0xF0305).size();
        send_request(++n_seq, 0xF0304, upload_form(sim, c.b_expire));
        request_t st_answer;
        ASSERT_TRUE(wait_answer(n_seq, &st_answer)) << c.p_name;
        EXPECT_EQ(st_answer.n_err, 0) << c.p_name;
        EXPECT_EQ(st_answer.str_data, "") << c.p_name;
        auto arr_posts = rest_of_path("/oss");
        // The post is expected as soon as the answer is there, so the upload has to be finished
        // before the command is answered.
        ASSERT_EQ(arr_posts.size(), n_posts + (c.b_post ? 1 : 0)) << c.p_name;
        std::vector<std::string> arr_reports = reports_of(0xF0305);
        ASSERT_EQ(arr_reports.size(), n_reports + (c.b_report ? 1 : 0)) << c.p_name;
        if (c.b_report) {
            EXPECT_EQ(arr_reports.back(), "{\"key\":\"ui/SN0042TEST.proj\"}");
        }
        // Without a post in this round, the last record would belong to an earlier case and the
        // checks below would look at the wrong upload.
        if (!c.b_post)
            continue;
        const mio_json *p_post = arr_posts.back().get();
        EXPECT_EQ(jstr(p_post, "method"), "POST");
        EXPECT_EQ(jstr(p_post, "listener"), "https");  // no scheme: https
        // The permission for this upload lies in the form's policy and signature, so the account's
        // token must not be sent to the storage host.
        EXPECT_EQ(rest_header(p_post, "Authorization"), "");
        EXPECT_EQ(rest_header(p_post, "Action"), "");
        // The first 30 characters are the fixed part, up to and including "boundary=". The
        // boundary itself is chosen for each request and is not compared.
        EXPECT_EQ(rest_header(p_post, "Content-Type").compare(0, 30, "multipart/form-data; boundary="), 0);
        const mio_json *p_parts = cJSON_GetObjectItemCaseSensitive(p_post, "parts");
        ASSERT_EQ(cJSON_GetArraySize(p_parts), 5) << c.p_name;
        const char *arr_names[] = {"key", "OSSAccessKeyId", "policy", "signature", "file"};
        // The null value marks the file part, whose content is compared by its MD5 after the loop.
        const char *arr_values[] = {"ui/SN0042TEST.proj", "AK-1", "POL", "SIG", nullptr};
        for (int i = 0; i < 5; ++i) {
            const mio_json *p_part = cJSON_GetArrayItem(p_parts, i);
            EXPECT_EQ(jstr(p_part, "name"), arr_names[i]) << c.p_name;
            if (arr_values[i] != nullptr) {
                EXPECT_EQ(jstr(p_part, "value"), arr_values[i]) << c.p_name;
            }
        }
        const mio_json *p_file = cJSON_GetArrayItem(p_parts, 4);
        EXPECT_EQ(jstr(p_file, "filename"), "ui.proj");
        EXPECT_EQ(jstr(p_file, "md5"), test_md5(str_content));
    }
    // The signature and policy stay out of the log.
    EXPECT_EQ(service_log().find("SIG"), std::string::npos);
    EXPECT_EQ(service_log().find("AK-1"), std::string::npos);
}

}  // namespace
