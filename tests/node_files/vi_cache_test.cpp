// The UI-state caches called in this process: the view limit and its
// numbering, the merge rule, bad elements, the reload order of a file, and
// the background writer of the object cache with its trimming.
#include <chrono>
#include <thread>

#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "test_board.h"
#include "thread_pool.h"

namespace {

constexpr uint32_t VI_CACHE_CODE = 0xf0501;
const char *const VIEW_FILE = "/userdata/iot/conf/device/vi_cache_file.json";
const char *const OBJECT_FILE = "/userdata/iot/conf/device/vi_cache_new_file.json";

std::string save_views(const std::string &str_body) {
    return node_route(&Device::vi_cache_info_save, str_body);
}

// The id goes into the JSON as it is, so it must hold no quote or backslash.
std::string get_view(const std::string &str_vid) {
    return node_route(&Device::get_vi_cache_info, "{\"vId\":\"" + str_vid + "\"}");
}

class ViCacheTest : public NodeTest {
  protected:
    std::string file(const char *p_path) { return json_compact(read_file(root_path(p_path))); }
    void make_conf_dir() { ASSERT_EQ(::system(("mkdir -p " + root_path("/userdata/iot/conf/device")).c_str()), 0); }
};

TEST_F(ViCacheTest, twenty_one_views_keep_the_newest_twenty_numbered_in_the_file) {
    for (int n_i = 0; n_i < 21; ++n_i) {
        std::string str_body = "[{\"vId\":\"v" + std::to_string(n_i) + "\",\"items\":[]}]";
        ASSERT_EQ(save_views(str_body), "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    }
    // An id that is not held answers -3 while the message still reads ok, so the code alone tells
    // success from failure.
    EXPECT_EQ(get_view("v0"), "{\"data\":[],\"code\":-3,\"message\":\"ok\"}");
    EXPECT_EQ(get_view("v1"), "{\"data\":[{\"vId\":\"v1\",\"items\":[]}],\"code\":0,\"message\":\"ok\"}");
    std::string str_expect = "[";
    for (int n_i = 1; n_i <= 20; ++n_i) {
        // The number is the view's place among those left, not its save count: v1 gets 0 and v20
        // gets 19. Only the file carries it; the answer for v1 above has no seqId.
        str_expect += std::string(n_i > 1 ? "," : "") + "{\"vId\":\"v" + std::to_string(n_i) +
                      "\",\"items\":[],\"seqId\":" + std::to_string(n_i - 1) + "}";
    }
    EXPECT_EQ(file(VIEW_FILE), str_expect + "]");
    // Each save pushes once, v0's included, and the last push is the body as sent, without the
    // number.
    std::vector<std::string> arr_pushes = node_pushes_of(VI_CACHE_CODE);
    ASSERT_EQ(arr_pushes.size(), 21u);
    EXPECT_EQ(arr_pushes.back(), "[{\"vId\":\"v20\",\"items\":[]}]");
}

TEST_F(ViCacheTest, a_saved_view_takes_type_and_state_of_known_items_and_appends_new_ones) {
    ASSERT_EQ(save_views(R"([{"vId":"a","title":"first","items":[{"id":"i1","type":1,"state":"on","label":"x"}]}])"),
              "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    // The second save meets a held view. Its title is ignored and i1 keeps label x; type turns
    // from 1 into an object and goes behind label, and state is gone because this request sends
    // none. i2 is new and is added whole, while the item without an id is dropped with no error.
    ASSERT_EQ(save_views(R"([{"vId":"a","title":"second","items":[{"id":"i1","type":{"k":2},"label":"y"},)"
                         R"({"id":"i2","type":3},{"noid":1}]}])"),
              "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    EXPECT_EQ(get_view("a"), R"({"data":[{"vId":"a","title":"first","items":[{"id":"i1","label":"x","type":{"k":2}},)"
                             R"({"id":"i2","type":3}]}],"code":0,"message":"ok"})");
    EXPECT_EQ(file(VIEW_FILE), R"([{"vId":"a","title":"first","items":[{"id":"i1","label":"x","type":{"k":2}},)"
                               R"({"id":"i2","type":3}],"seqId":0}])");
}

TEST_F(ViCacheTest, a_bad_element_stops_the_save_before_the_file_and_the_push) {
    ASSERT_EQ(save_views(R"([{"vId":"keep","items":[]}])"), "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    std::string str_file = file(VIEW_FILE);
    node_pushes_clear();
    // In these rows -5 stands for text that does not parse or a member that is absent, -3 for a
    // value of the wrong type. The third row has a good element before the bad one, so it leaves b
    // in memory; the last two name a view already held, which does not excuse missing or non-array
    // items.
    struct row_t {
        const char *p_body;
        int32_t n_code;
    } rows[] = {
        {"not json", -5},
        {R"({"vId":"x","items":[]})", -3},
        {R"([{"vId":"b","items":[]},{"items":[]}])", -5},
        {R"([{"vId":7,"items":[]}])", -3},
        {R"([{"vId":"keep"}])", -5},
        {R"([{"vId":"keep","items":{}}])", -3},
    };
    for (const row_t &row : rows) {
        EXPECT_EQ(save_views(row.p_body),
                  "{\"data\":[],\"code\":" + std::to_string(row.n_code) + ",\"message\":\"ok\"}")
            << row.p_body;
    }
    // b is in memory by now, so an unchanged file shows that writing waits until the whole body
    // has passed.
    EXPECT_EQ(file(VIEW_FILE), str_file);
    EXPECT_TRUE(node_pushes_of(VI_CACHE_CODE).empty());
    // What came before the bad element stays in memory.
    EXPECT_EQ(get_view("b"), "{\"data\":[{\"vId\":\"b\",\"items\":[]}],\"code\":0,\"message\":\"ok\"}");
    EXPECT_EQ(node_route(&Device::get_vi_cache_info, "{}"), "{\"data\":[],\"code\":-5,\"message\":\"ok\"}");
    EXPECT_EQ(node_route(&Device::get_vi_cache_info, "{\"vId\":1}"), "{\"data\":[],\"code\":-3,\"message\":\"ok\"}");
}

TEST_F(ViCacheTest, a_file_reloads_in_seq_order_so_the_oldest_view_is_trimmed_first) {
    make_conf_dir();
    // The elements stand out of order, and the two without a usable vId are skipped. Loaded are a,
    // b, c; 18 more make 21, so only a falls out and b, c, n0 become 0, 1, 2. In file order c
    // would have gone first.
    write_file(root_path(VIEW_FILE), R"([{"vId":"c","items":[],"seqId":2},{"vId":"a","items":[],"seqId":0},)"
                                     R"({"items":[],"seqId":3},7,{"vId":"b","items":[],"seqId":1}])");
    ASSERT_EQ(Device::get_instance().vi_cache_start_init(), 0);
    for (int n_i = 0; n_i < 18; ++n_i)
        save_views("[{\"vId\":\"n" + std::to_string(n_i) + "\",\"items\":[]}]");
    EXPECT_EQ(get_view("a"), "{\"data\":[],\"code\":-3,\"message\":\"ok\"}");
    mio_json *p_file = mio_json_fromfile(root_path(VIEW_FILE).c_str());
    ASSERT_EQ(mio_json_getarraysize(p_file), 20);
    const char *arr_first[] = {"b", "c", "n0"};
    for (int n_i = 0; n_i < 3; ++n_i) {
        const mio_json *p_elem = mio_json_getarrayitem(p_file, n_i);
        EXPECT_STREQ(mio_json_getobjectitem(p_elem, "vId")->valuestring, arr_first[n_i]);
        EXPECT_EQ(mio_json_getobjectitemint(p_elem, "seqId"), n_i);
    }
    mio_json_delete(p_file);
}

TEST_F(ViCacheTest, objects_replace_by_id_and_the_writer_trims_a_full_cache_to_its_limit) {
    make_conf_dir();
    std::string str_big = "[";
    for (int n_i = 0; n_i < 20000; ++n_i)
        str_big += std::string(n_i ? "," : "") + "{\"id\":\"x" + std::to_string(n_i) + "\",\"seqId\":" +
                   std::to_string(n_i) + "}";
    write_file(root_path(OBJECT_FILE), str_big + "]");
    Device &dev = Device::get_instance();
    ASSERT_EQ(dev.vi_cache_new_start_init(), 0);
    // A replaced object moves to the end: the first o1 and x7 are appended in turn, then the
    // second o1 goes behind x7. The order left is x7, o1, with v 2 for o1.
    std::string str_body = R"([{"id":"o1","v":1},{"id":"x7","v":7},{"id":"o1","v":2}])";
    EXPECT_EQ(node_route(&Device::vi_cache_file_info_save, str_body), "{\"data\":[],\"code\":0,\"message\":\"ok\"}");
    EXPECT_EQ(node_pushes_of(VI_CACHE_CODE), std::vector<std::string>{json_compact(str_body)});
    // Bad bodies: the save's flag and lock are released on every way out.
    for (const char *p_body : {"{", R"({"id":"o"})", R"([{"id":"o2"},{"v":1}])", R"([{"id":3}])"}) {
        std::string str_answer = node_route(&Device::vi_cache_file_info_save, p_body);
        EXPECT_NE(str_answer.find("\"code\":-"), std::string::npos) << p_body;
        EXPECT_EQ(dev.vi_add_flag, 0) << p_body;
        ASSERT_TRUE(dev.vi_cache_lock.try_lock()) << p_body;
        dev.vi_cache_lock.unlock();
    }
    Threadpool::get_instance().start(2);
    // Submitted after the saves, so o2 is already in memory when the writer first runs.
    Threadpool::get_instance().submit(&Device::sync_vi_cache_process);
    mio_json *p_file = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each round frees the tree of the round before; the last one stays for the checks
            // below and is freed at the end.
            mio_json_delete(p_file);
            p_file = mio_json_fromfile(root_path(OBJECT_FILE).c_str());
            const mio_json *p_last = mio_json_getarrayitem(p_file, mio_json_getarraysize(p_file) - 1);
            // The file laid at the start also has 20,000 elements, so the count alone would pass
            // at once; the last id must have become o2.
            return p_last != nullptr && mio_json_getobjectitem(p_last, "seqId") != nullptr &&
                   mio_json_getobjectitem(p_last, "v") == nullptr && mio_json_getarraysize(p_file) == 20000 &&
                   std::string(mio_json_getobjectitem(p_last, "id")->valuestring) == "o2";
        },
        std::chrono::seconds(45)));
    // 20,000 + o1 + o2 (the one before the bad element), x7 moved to the end:
    // the two lowest numbers (x0, x1) are gone.
    auto id_at = [&](int n_i) {
        return std::string(mio_json_getobjectitem(mio_json_getarrayitem(p_file, n_i), "id")->valuestring);
    };
    EXPECT_EQ(id_at(0), "x2");
    // x2 to x19999 without x7 are 19,997 objects, which fill places 0 to 19996.
    EXPECT_EQ(id_at(19996), "x19999");
    EXPECT_EQ(id_at(19997), "x7");
    EXPECT_EQ(id_at(19998), "o1");
    EXPECT_EQ(id_at(19999), "o2");
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_file, 19998), "v"), 2);
    // x19999 was loaded with 19999 and now stands at 19996, so o2 holding that number shows that
    // the writer numbers by place.
    EXPECT_EQ(mio_json_getobjectitemint(mio_json_getarrayitem(p_file, 19999), "seqId"), 19999);
    mio_json_delete(p_file);
}

}  // namespace
