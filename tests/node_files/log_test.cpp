// Log export in this process: the refused requests, and a packing that
// fails (an empty log folder) leaving no archive behind.
#include <cstdio>

#include "device.h"
#include "node_fixture.h"
#include "test_board.h"
#include "thread_pool.h"

namespace {

// Drives the log routes of the Device singleton by direct handler calls, so no HTTP server takes
// part. The progress text is read before and after a series of refused requests to show that none
// of them changes the job state. One accepted request then runs in the background, and the test
// polls log_state until the job ends. The thread pool is started just before that request, after
// the refusals have been checked.
std::string log_progress() {
    return node_route(&Device::get_log_rate, "");
}

TEST_F(NodeTest, log_compression_refuses_bad_requests_and_removes_a_failed_archive) {
    ASSERT_EQ(log_progress(), R"({"data":{"nodeId":0,"status":0,"progress":0},"code":0,"message":""})");
    const char *arr_refused[] = {
        "not json",
        R"({"compressType":0,"isAllCompress":0})",
        R"({"compressType":0,"isAllCompress":2})",
        R"({"compressType":0})",
        R"({"compressType":1,"isAllCompress":1})",
        R"({"compressType":1,"isAllCompress":1,"compressPath":7})",
        R"({"compressType":2,"isAllCompress":1})",
        R"({"compressType":1,"isAllCompress":1,"compressPath":"/etc/logs.tar"})",
        R"({"compressType":1,"isAllCompress":1,"compressPath":"/userdata/../etc/logs.tar"})",
        R"({"compressType":1,"isAllCompress":1,"compressPath":"/userdata/log"})",
        R"({"compressType":1,"isAllCompress":1,"compressPath":"-cf"})",
    };
    // Valid JSON is not enough: a body with compressType 1 also needs a text compressPath that
    // names an allowed target, and "/userdata/log" is refused although it lies below /userdata.
    for (const char *p_body : arr_refused)
        EXPECT_EQ(node_route(&Device::compress_log, p_body), R"({"code":-3,"message":""})") << p_body;
    EXPECT_EQ(log_progress(), R"({"data":{"nodeId":0,"status":0,"progress":0},"code":0,"message":""})");

    // Nothing to pack: the service's own log moves out of the folder.
    std::string str_moved = root_path("/tmp/node.log");
    ASSERT_EQ(std::rename(str_log.c_str(), str_moved.c_str()), 0);
    str_log = str_moved;
    // The older archive makes the last check meaningful: a file that never existed would be
    // missing after the failed job too.
    write_file(root_path("/userdata/log.tar.gz"), "an older archive");
    Threadpool::get_instance().start(2);
    EXPECT_EQ(node_route(&Device::compress_log, R"({"compressType":0,"isAllCompress":0,"logTypes":[1,3]})"),
              R"({"code":0,"message":""})");
    // State 2 means the job has ended, whether it succeeded or failed, so the code in the progress
    // text must tell the two apart.
    ASSERT_TRUE(wait_until([] { return Device::get_instance().log_state == 2; }, std::chrono::seconds(30)));
    // Ended, with the failure's code beside.
    EXPECT_EQ(log_progress(), R"({"data":{"nodeId":0,"status":2,"progress":100},"code":-4007,"message":""})");
    EXPECT_FALSE(file_exists(root_path("/userdata/log.tar.gz")));
    EXPECT_TRUE(log_has("failed, tar status")) << log_text();
}

}  // namespace
