// The compact JSON printer against Debian's cJSON_PrintUnformatted: the same
// bytes for every kind of value, and null where cJSON fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "mio_json.h"

namespace {

// A failed print becomes "<null>", so failures can be compared as text and no std::string is built
// from a null pointer. The text is released with free, the one in theirs with cJSON_free, each
// matching its printer.
std::string ours(const cJSON *p_item) {
    char *p_text = mio_json_printunformatted(p_item);
    std::string str_text = p_text != nullptr ? p_text : "<null>";
    std::free(p_text);
    return str_text;
}

std::string theirs(const cJSON *p_item) {
    char *p_text = cJSON_PrintUnformatted(p_item);
    std::string str_text = p_text != nullptr ? p_text : "<null>";
    cJSON_free(p_text);
    return str_text;
}

}  // namespace

TEST(json_print, numbers_print_as_cjson_prints_them) {
    // The values sit on both sides of the int range and of the 15 digits cJSON tries first:
    // 999999999999999 prints in full, 1e15 in exponent form. Values such as 1.0 / 3 need 17 digits
    // to read back unchanged. NaN and the infinities have no JSON number and print as null.
    const double arr_numbers[] = {0.0,
                                  -0.0,
                                  1,
                                  -1,
                                  29205,
                                  2147483647.0,
                                  2147483648.0,
                                  -2147483649.0,
                                  999999999999999.0,
                                  1e15,
                                  -1e15,
                                  123456789012345678.0,
                                  0.1,
                                  -0.5,
                                  1.0 / 3,
                                  3.14159,
                                  1e-300,
                                  1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::nan(""),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    for (double d : arr_numbers) {
        cJSON *p_item = cJSON_CreateNumber(d);
        // The expected text comes from the linked library and not from a literal, so the test
        // follows the cJSON it is built with.
        EXPECT_EQ(ours(p_item), theirs(p_item)) << d;
        cJSON_Delete(p_item);
    }
}

TEST(json_print, trees_and_texts_print_as_cjson_prints_them) {
    const char *const arr_texts[] = {
        "{}",
        "[]",
        "{\"a\":{},\"b\":[],\"c\":[[],{}]}",
        "{\"data\":{\"list\":[{\"nodeId\":0,\"name\":\"VRZ\",\"online\":1,\"ip\":\"192.168.0.100\"}],\"total\":1},"
        "\"code\":0,\"message\":\"\"}",
        "[true,false,null,1,-2.5,\"x\"]",
        "{\"q\\\"uote\":\"back\\\\slash\",\"ctl\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\",\"utf8\":\"\\u00e9\\u4e2d\"}",
        "{\"dup\":1,\"dup\":2,\"DUP\":3}",
        "\"\\u007f and / solidus\"",
    };
    for (const char *p_text : arr_texts) {
        cJSON *p_tree = cJSON_Parse(p_text);
        // A text that does not parse would make both sides "<null>" and compare as equal, so it
        // has to stop the test here.
        ASSERT_NE(p_tree, nullptr) << p_text;
        EXPECT_EQ(ours(p_tree), theirs(p_tree)) << p_text;
        cJSON_Delete(p_tree);
    }
}

TEST(json_print, raw_items_and_missing_texts) {
    cJSON *p_root = cJSON_CreateObject();
    // A raw item is copied into the output as it stands, without quotes or escapes.
    cJSON_AddItemToObject(p_root, "raw", cJSON_CreateRaw("{\"as\":\"is\"}"));
    cJSON *p_text = cJSON_CreateString("x");
    // cJSON allocated the text, so cJSON_free releases it. The pointer is cleared afterwards
    // because deleting the tree would otherwise free it a second time.
    cJSON_free(p_text->valuestring);
    p_text->valuestring = nullptr;  // a string item without its text prints ""
    cJSON_AddItemToObject(p_root, "none", p_text);
    // Has to come before the broken item is added, since one unprintable member makes the whole
    // tree fail.
    EXPECT_EQ(ours(p_root), theirs(p_root));

    cJSON *p_raw = cJSON_CreateRaw("1");
    cJSON_free(p_raw->valuestring);
    p_raw->valuestring = nullptr;  // cJSON cannot print it: neither do we
    cJSON_AddItemToObject(p_root, "broken", p_raw);
    // Both sides are held against the literal, which proves that each fails; comparing them with
    // each other would only show that they agree.
    EXPECT_EQ(ours(p_root), "<null>");
    EXPECT_EQ(theirs(p_root), "<null>");
    // The root owns the items added to it, so this also deletes the two altered ones.
    cJSON_Delete(p_root);
    // Callers may pass the result of a failed lookup straight to the printer and get null back.
    EXPECT_EQ(mio_json_printunformatted(nullptr), nullptr);
}
