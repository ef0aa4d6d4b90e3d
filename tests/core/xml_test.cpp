// Device description and self-test descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board_paths.h"
#include "control_manager.h"
#include "test_board.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &str_text, const std::string &str_what) {
    size_t n_count = 0;
    for (size_t n_pos = str_text.find(str_what); n_pos != std::string::npos; n_pos = str_text.find(str_what, n_pos + 1)) {
        ++n_count;
    }
    return n_count;
}

// Installs the given text as the board's device description and makes the singleton read it. The
// result code goes out through p_ret, so a test can check failures as well. The returned reference
// points into the singleton's own record and not to a copy, so a later read can change what it
// shows.
const device_specification_t &read_description(const std::string &str_xml, int32_t *p_ret) {
    write_file(board_path(BP_DEVICE_XML), str_xml);
    *p_ret = Control_Module::get_instance().get_xml_info();
    return Control_Module::get_instance().get_device_xml_info()->st_device_specification;
}

}  // namespace

TEST(xml_description, committed_board_description_is_read) {
    int32_t n_ret = Control_Module::get_instance().init();
    ASSERT_EQ(n_ret, 0);
    const device_specification_t &st = Control_Module::get_instance().get_device_xml_info()->st_device_specification;
    EXPECT_EQ(st.st_slot_map.st_mix.n_num, 4u);
    EXPECT_EQ(st.st_slot_map.st_maincard.n_slot[0], 100u);
    EXPECT_EQ(st.n_card_num_max, 6u);
}

TEST(xml_description, only_mix_cards_with_a_slot_lacking_its_index) {
    // The log may already hold lines from earlier reads. Its length is remembered here so that the
    // counts below cover just what this read appends.
    std::string str_log_before = read_file(board_path("/userdata/log/centrald.log"));
    int32_t n_ret = -1;
    const device_specification_t &st = read_description(
        "<?xml version=\"1.0\"?><Device><MixCardSlots>"
        "<Slot Index=\"1\"/><Slot Index=\"2\"/><Slot/><Slot Index=\"3\"/>"
        "<Subcards><Subcard ModelId=\"29301\"/><Subcard/><Subcard ModelId=\"29302\"/></Subcards>"
        "</MixCardSlots></Device>",
        &n_ret);
    ASSERT_EQ(n_ret, 0);
    const subcard_map &mix = st.st_slot_map.st_mix;
    // Four slots are given, but the one without an Index is skipped and leaves no gap: the slot
    // with Index 3 moves up to position 2.
    ASSERT_EQ(mix.n_num, 3u);
    EXPECT_EQ(mix.n_slot[0], 1u);
    EXPECT_EQ(mix.n_slot[1], 2u);
    EXPECT_EQ(mix.n_slot[2], 3u);
    // Subcards follow the same rule. The entry without a ModelId is dropped, so 29302 is found at
    // position 1.
    ASSERT_EQ(mix.n_subcard_num, 2u);
    EXPECT_EQ(mix.n_subcard[1], 29302u);
    // With the other two groups absent, the totals come from the mix group alone: 3 slots and 2
    // subcard types.
    EXPECT_EQ(st.n_card_num_max, 3u);
    EXPECT_EQ(st.n_card_type_max, 2u);
    // Groups that the description leaves out are reported with zero entries, and the read as a
    // whole still succeeds.
    EXPECT_EQ(st.st_slot_map.st_backcard.n_num, 0u);
    EXPECT_EQ(st.st_slot_map.st_maincard.n_subcard_num, 0u);
    std::string str_log = read_file(board_path("/userdata/log/centrald.log")).substr(str_log_before.size());
    EXPECT_EQ(count_of(str_log, "BackCardSlots is null"), 2u);
    EXPECT_EQ(count_of(str_log, "MainControlCardSlots is null"), 2u);
    EXPECT_NE(str_log.find("card max 3  card type num 2"), std::string::npos);
}

TEST(xml_description, more_slots_than_the_record_holds_are_dropped) {
    std::string str_xml = "<Device><MixCardSlots>";
    // Twelve slots are more than the record can take. The surplus is dropped without an error
    // code, and those kept stay in document order, so the tenth slot, at position 9, has Index 10.
    for (int n = 1; n <= 12; ++n) str_xml += "<Slot Index=\"" + std::to_string(n) + "\"/>";
    str_xml += "</MixCardSlots></Device>";
    int32_t n_ret = -1;
    const device_specification_t &st = read_description(str_xml, &n_ret);
    EXPECT_EQ(n_ret, 0);
    EXPECT_EQ(st.st_slot_map.st_mix.n_num, XML_GROUP_MAX);
    EXPECT_EQ(st.st_slot_map.st_mix.n_slot[9], 10u);
}

TEST(xml_description, missing_or_not_xml_gives_minus_1001) {
    int32_t n_ret = 0;
    // The text exists but does not parse; further down the file is removed altogether. Both causes
    // give the same code, so a caller cannot tell them apart by it.
    read_description("this is not <xml", &n_ret);
    EXPECT_EQ(n_ret, -1001);
    ::unlink(board_path(BP_DEVICE_XML).c_str());
    // init also reads the description and passes the failure code on to its caller.
    EXPECT_EQ(Control_Module::get_instance().init(), -1001);
    EXPECT_NE(read_file(board_path("/userdata/log/centrald.log")).find("ERROR [LOG_INIT]"), std::string::npos);
}

TEST(xml_selftest, items_ids_and_keys_are_read_into_the_record) {
    // The number in the file name is the one passed to selftest_item_from_xml below, which is how
    // the reader finds the description of a model.
    write_file(board_path(BP_SELFTEST_DIR) + "/dcs_29205_autotest.xml",
               "<Root><SelfTestLists>"
               "<ITEM itemId=\"1\"><id Id=\"10\">"
               "<Item keyType=\"0\" keyLevel=\"2\" keyId=\"5\" key=\"temp\" ShowBrief=\"board temperature\" type=\"3\" "
               "Max=\"80\" Min=\"5\"/>"
               "<Item keyType=\"1\" keyLevel=\"1\" keyId=\"6\" key=\"fan\" ShowBrief=\"fan\" type=\"1\" Normal=\"ok\"/>"
               "</id><id Id=\"11\"/></ITEM>"
               "<ITEM itemId=\"2\"/>"
               "</SelfTestLists></Root>");
    auto p_rec = std::make_unique<device_selftest_arr_num_t>();
    ASSERT_EQ(Control_Module::get_instance().selftest_item_from_xml(29205, p_rec.get()), 0);
    ASSERT_EQ(p_rec->length, 2u);
    const device_selftest_item_arr_t &item = p_rec->p_data[0];
    EXPECT_EQ(item.n_item_id, 1u);
    // The id element without any keys still counts, so this item has two ids.
    ASSERT_EQ(item.id_length, 2u);
    EXPECT_EQ(item.id_arr[1].n_id, 11u);
    ASSERT_EQ(item.id_arr[0].keyid_length, 2u);
    // The first key carries Max and Min while the second carries a Normal text, so the pair covers
    // numeric limits as well as a textual expectation.
    const device_selftest_keyid_arr_t &num = item.id_arr[0].key_arr[0];
    EXPECT_EQ(num.n_keyid, 5u);
    EXPECT_STREQ(num.n_keyname, "temp");
    EXPECT_STREQ(num.arr_brief, "board temperature");
    EXPECT_EQ(num.n_max, 80u);
    EXPECT_EQ(num.n_min, 5u);
    const device_selftest_keyid_arr_t &text = item.id_arr[0].key_arr[1];
    EXPECT_STREQ(text.arr_normal, "ok");
    // The second key has no Max attribute, and a missing number reads as zero.
    EXPECT_EQ(text.n_max, 0u);
    // An ITEM without children still gets its own entry, which keeps the positions in the record
    // in line with the document.
    EXPECT_EQ(p_rec->p_data[1].n_item_id, 2u);
}

TEST(xml_selftest, errors) {
    // A null record is reported with a code of its own, distinct from the one for a description
    // that is not there.
    EXPECT_EQ(Control_Module::get_instance().selftest_item_from_xml(29205, nullptr), -1);
    auto p_rec = std::make_unique<device_selftest_arr_num_t>();
    EXPECT_EQ(Control_Module::get_instance().selftest_item_from_xml(12345, p_rec.get()), -1001);
    write_file(board_path(BP_SELFTEST_DIR) + "/dcs_7_autotest.xml", "<Root><Other/></Root>");
    // Well-formed XML without a SelfTestLists element is not an error: the call succeeds and the
    // record has no items.
    EXPECT_EQ(Control_Module::get_instance().selftest_item_from_xml(7, p_rec.get()), 0);
    EXPECT_EQ(p_rec->length, 0u);
}
