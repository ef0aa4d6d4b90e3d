// The web servers of this test process: a scratch board tree, a free port
// offset, the servers started as centrald starts them. The process ends with
// _exit, as the servers' threads never stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_paths.h"
#include "http.h"
#include "sdk_log.h"
#include "test_board.h"
#include "thread_pool.h"
#include "web_test_util.h"

uint16_t g_web_test_http_port = 0;
uint16_t g_web_test_ws_port = 0;

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    std::string str_root = use_fresh_board_root();
    int32_t n_offset = web_pick_port_offset();
    ::setenv("BOARD_PORT_OFFSET", std::to_string(n_offset).c_str(), 1);
    g_web_test_http_port = board_port(PORT_HTTP_API);
    g_web_test_ws_port = board_port(PORT_WS_REPORT);
    sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str());
    Threadpool::get_instance().start(4);
    web_server_init();
    if (!web_wait_port(g_web_test_http_port, 20000) || !web_wait_port(g_web_test_ws_port, 20000)) {
        std::fprintf(stderr, "web servers did not start\n");
        ::_exit(1);
    }
    int n_ret = RUN_ALL_TESTS();
    web_run({"rm", "-rf", str_root});
    std::fflush(nullptr);
    ::_exit(n_ret);
}
