// The asynchronous order queue in this process: the id allocation and which
// requests are queued, with the text that is stored for the later run.
#include <gtest/gtest.h>

#include "device.h"

// The id must be unused but need not be the lowest free one: {1, 3, 5} gives 4 although 2 is free,
// and {1, 2, 4, 5, 7} gives 6 although 3 is. {3, 1, 2} gives 4 just like {1, 2, 3}.
TEST(OrderQueue, IdAllocation) {
    struct {
        std::vector<uint32_t> arr_queued;
        int32_t n_next;
    } arr_cases[] = {
        {{}, 1}, {{2, 3}, 1}, {{1}, 2}, {{1, 2, 3}, 4}, {{1, 3, 5}, 4}, {{1, 2, 4, 5, 7}, 6}, {{3, 1, 2}, 4},
    };
    Device &dev = Device::get_instance();
    for (const auto &st_case : arr_cases) {
        dev.order_id = st_case.arr_queued;
        EXPECT_EQ(dev.get_order_id(), st_case.n_next) << ::testing::PrintToString(st_case.arr_queued);
    }
    // The device is shared by the whole process, so ids left here would shift those of later
    // tests.
    dev.order_id.clear();
}

// Only the first element decides. Its isAsync is stored as 0, a value that does not queue, so the
// later run is not queued again; the second element keeps its 1.
TEST(OrderQueue, WhichRequestsAreQueued) {
    struct {
        const char *p_what;
        std::string str_request;
        int32_t n_ret;
        bool b_queued;
        std::string str_stored;
    } arr_cases[] = {
        {"isAsync 1", R"([{"isAsync":1,"a":"x"},{"isAsync":1}])", 0, true, R"([{"isAsync":0,"a":"x"},{"isAsync":1}])"},
        {"isAsync 0", R"([{"isAsync":0}])", 0, false, ""},
        {"isAsync as text", R"([{"isAsync":"1"}])", 0, false, ""},
        {"isAsync true", R"([{"isAsync":true}])", 0, false, ""},
        {"isAsync 1.5 counts as 1", R"([{"isAsync":1.5}])", 0, true, R"([{"isAsync":0}])"},
        {"no isAsync", R"([{"a":1}])", -5, false, ""},
        {"isAsync in other letter case", R"([{"IsAsync":1}])", -5, false, ""},
        {"only a later element asks", R"([{"a":1},{"isAsync":1}])", -5, false, ""},
        {"empty array", "[]", 0, false, ""},
        {"no JSON", "[{", -5, false, ""},
    };
    Device &dev = Device::get_instance();
    for (const auto &st_case : arr_cases) {
        dev.st_order_info.clear();
        dev.order_id.clear();
        // Start values that give away a missing or stray write: the flag must become 0 or 1 even
        // when the call fails, while the id must stay 77 unless something is queued.
        uint8_t n_flag = 7;
        uint32_t n_id = 77;
        EXPECT_EQ(Device::add_order_process(st_case.str_request, "/olvan/v1/x", &n_flag, &n_id), st_case.n_ret)
            << st_case.p_what;
        EXPECT_EQ(n_flag, st_case.b_queued ? 1 : 0) << st_case.p_what;
        if (!st_case.b_queued) {
            EXPECT_EQ(n_id, 77u) << st_case.p_what;
            EXPECT_TRUE(dev.st_order_info.empty()) << st_case.p_what;
            continue;
        }
        EXPECT_EQ(n_id, 1u) << st_case.p_what;
        ASSERT_EQ(dev.st_order_info.size(), 1u) << st_case.p_what;
        EXPECT_EQ(dev.st_order_info[0].str_url, "/olvan/v1/x");
        EXPECT_EQ(dev.st_order_info[0].str_order_arg, st_case.str_stored) << st_case.p_what;
        EXPECT_EQ(dev.order_id, std::vector<uint32_t>{1});
    }
    uint8_t n_flag = 0;
    // A request that asks for queuing still fails when there is nowhere to put the id or the flag.
    EXPECT_EQ(Device::add_order_process(R"([{"isAsync":1}])", "/x", &n_flag, nullptr), -5);
    EXPECT_EQ(Device::add_order_process(R"([{"isAsync":1}])", "/x", nullptr, nullptr), -5);
}
