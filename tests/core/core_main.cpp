// Every test process gets its own scratch board tree and log.
#include <gtest/gtest.h>

#include "board_paths.h"
#include "sdk_log.h"
#include "test_board.h"

int main(int argc, char **argv) {
    use_fresh_board_root();
    sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
