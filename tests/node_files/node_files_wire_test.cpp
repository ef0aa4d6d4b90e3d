// The file routes of the real centrald over HTTP: the log archive packed,
// followed and downloaded in chunks, and the object cache's download equal
// to the file the background writer left.
#include <gtest/gtest.h>

#include <chrono>

#include "service_harness.h"
#include "web_test_util.h"

namespace {

class files_wire : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_svc.start()) << m_svc.str_error; }

    std::string get(const std::string &str_path) { return m_svc.curl({m_svc.url(str_path)}).str_body; }
    std::string send(const char *p_method, const std::string &str_path, const std::string &str_body) {
        return m_svc.curl({"-X", p_method, "-d", str_body, m_svc.url(str_path)}).str_body;
    }
    std::string path(const std::string &str_abs) const { return m_svc.str_root + str_abs; }

    web_service m_svc;
};

TEST_F(files_wire, compressed_logs_download_as_a_plain_tar_of_the_log_folder) {
    web_run({"mkdir", "-p", path("/userdata/log/sub")});
    web_write_file(path("/userdata/log/a.log"), "alpha\n");
    web_write_file(path("/userdata/log/sub/b.log"), "beta\n");
    web_write_file(path("/userdata/log/.hidden"), "not packed\n");
    const std::string str_progress = "/olvan/v1/node/compresslog/progress";
    EXPECT_EQ(get(str_progress), R"({"data":{"nodeId":0,"status":0,"progress":0},"code":0,"message":""})");
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog", R"({"compressType":0,"isAllCompress":1})"),
              R"({"code":0,"message":""})");
    ASSERT_TRUE(wait_until(
        [&] { return get(str_progress) == R"({"data":{"nodeId":0,"status":2,"progress":100},"code":0,"message":""})"; },
        std::chrono::seconds(15)));

    web_answer_t ans = m_svc.curl({"--raw", m_svc.url("/olvan/v1/node/exportlog")});
    EXPECT_EQ(ans.headers["transfer-encoding"], "chunked");
    std::string str_archive;
    ASSERT_TRUE(web_dechunk(ans.str_body, &str_archive));
    EXPECT_TRUE(str_archive == web_read_file(path("/userdata/log.tar.gz")));
    ASSERT_GT(str_archive.size(), 2u);
    EXPECT_FALSE(str_archive[0] == '\x1f' && str_archive[1] == '\x8b');  // plain tar, not gzip
    web_write_file(path("/tmp/download.tar"), str_archive);
    web_run_result_t list = web_run({"tar", "-tf", path("/tmp/download.tar")});
    ASSERT_EQ(list.n_status, 0) << list.str_err;
    for (const char *p_member : {"userdata/log/a.log\n", "userdata/log/sub/\n", "userdata/log/sub/b.log\n"})
        EXPECT_NE(list.str_out.find(p_member), std::string::npos) << p_member << list.str_out;
    EXPECT_EQ(list.str_out.find(".hidden"), std::string::npos) << list.str_out;
    EXPECT_EQ(list.str_out.find("log.tar"), std::string::npos) << list.str_out;

    // An archive at a path of the request's, below the user data folder.
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog",
                   R"({"compressType":1,"compressPath":"/userdata/iot/logs.tar","isAllCompress":0,"logTypes":[3]})"),
              R"({"code":0,"message":""})");
    ASSERT_TRUE(wait_until(
        [&] { return get(str_progress) == R"({"data":{"nodeId":0,"status":2,"progress":100},"code":0,"message":""})"; },
        std::chrono::seconds(15)));
    list = web_run({"tar", "-tf", path("/userdata/iot/logs.tar")});
    EXPECT_NE(list.str_out.find("userdata/log/a.log\n"), std::string::npos) << list.str_out;
}

TEST_F(files_wire, the_object_cache_download_is_the_written_file) {
    const std::string str_body = R"([{"id":"w1","label":"one"},{"id":"w2","label":"two"}])";
    ASSERT_EQ(send("POST", "/olvan/v1/centralctrl/vi_cache_info", str_body), R"({"data":[],"code":0,"message":"ok"})");
    const std::string str_file = path("/userdata/iot/conf/device/vi_cache_new_file.json");
    ASSERT_TRUE(wait_until([&] { return web_file_exists(str_file); }, std::chrono::seconds(15)));
    std::string str_download = get("/olvan/v1/node/vi_cache_export");
    EXPECT_EQ(str_download, web_read_file(str_file));
    EXPECT_NE(str_download.find("\"w2\""), std::string::npos) << str_download;
}

}  // namespace
