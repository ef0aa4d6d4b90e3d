// Unit tests of the web layer: a scratch board tree and the API account of
// its factory default for this process; the tree is removed at the end.
#include <gtest/gtest.h>

#include "board_paths.h"
#include "http_auth.h"
#include "test_board.h"
#include "web_test_util.h"

int main(int argc, char **argv) {
    std::string str_root = use_fresh_board_root();
    auth_init();
    ::testing::InitGoogleTest(&argc, argv);
    int n_ret = RUN_ALL_TESTS();
    web_run({"rm", "-rf", str_root});
    return n_ret;
}
