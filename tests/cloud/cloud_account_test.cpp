// The cloud account and its configuration file: reader, writer, file mode,
// the UI project file facts read with the account.
#include <sys/stat.h>

#include <filesystem>

#include "frame.h"
#include "board_paths.h"
#include "cloud.h"
#include "cloud_fixture.h"
#include "device.h"
#include "test_board.h"

namespace {

std::string conf_file() {
    return board_path(BP_CLOUD_CONF_FILE);
}
std::string conf_bak() {
    return board_path(BP_CLOUD_CONF_BAK);
}

// A stored account as the configuration file holds it.
std::string account_text(int n_state, bool b_labels = true) {
    // The labels text carries its own trailing comma, so leaving it out drops the whole key and
    // the rest is still valid JSON.
    std::string str_labels = b_labels ? "\"labels\":{\"en\":\"Home\",\"zh_cn\":\"Jia\"}," : "";
    return "{\"code\":0,\"massage\":\"\",\"data\":[{\"state\":" + std::to_string(n_state) +
           ",\"report_token_status\":1," + str_labels +
           "\"node\":\"dom\",\"bind_host\":\"wss://ws.example\",\"platform_host\":\"https://api.example\","
           "\"key\":\"k1\",\"icon\":\"i1\",\"username\":\"" +
           TEST_USER + "\",\"password\":\"" + TEST_PASSWORD + "\",\"token\":\"" + TEST_TOKEN + "\"}]}";
}

// Cloud and Device are singletons, so their values outlive a test. SetUp resets the device
// identity, both configuration files and the environment file, but not the account fields; a test
// that depends on those sets them itself or reads them from a file first.
class CloudAccount : public ::testing::Test {
  protected:
    void SetUp() override {
        Device::get_instance().st_device_info.arr_sn = TEST_SN;
        frame_set_source_sn(TEST_SN);
        Device::get_instance().st_device_info.n_modelid = TEST_MODELID;
        // Removing a file that does not exist is no error for std::filesystem::remove, so the
        // first test needs no special case.
        std::filesystem::remove(conf_file());
        std::filesystem::remove(conf_bak());
        write_file(test_root() + "/var/corvane/env", "");
    }
    Cloud &cloud = Cloud::get_instance();
};

// A file that cannot be examined gives 0, so a comparison with 0600 fails for a missing file as
// well as for a wrong mode. The mask 07777 keeps the setuid, setgid and sticky bits, so an
// unexpected one of these also shows.
uint32_t file_mode(const std::string &str_path) {
    struct stat st {};
    return ::stat(str_path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(CloudAccount, NoFileLeavesTheAccountEmpty) {
    // Stale values go in first: the empty strings and zeros expected below then prove that a
    // failed read clears the account, not merely that nothing was ever loaded.
    cloud.str_username = "stale";
    cloud.str_token = "stale";
    cloud.n_cloud_status = 1;
    EXPECT_EQ(Cloud::could_get_device_info(), -1);
    EXPECT_EQ(cloud.str_username, "");
    EXPECT_EQ(cloud.str_password, "");
    EXPECT_EQ(cloud.str_token, "");
    EXPECT_EQ(cloud.str_httpurl, "");
    EXPECT_EQ(cloud.str_websocketurl, "");
    EXPECT_EQ(cloud.n_cloud_status, 0);
    EXPECT_EQ(cloud.n_cloud_register_status, 0);
    // The serial and model are expected even though the read fails; they match what SetUp stored
    // in Device, not anything from a file.
    EXPECT_EQ(cloud.arr_sn, TEST_SN);
    EXPECT_EQ(cloud.n_modelid, TEST_MODELID);
}

// Only a stored 1 counts as registered. A stored -4, for example, is a valid file and returns 0,
// but both status fields read 0. The token flag is 1 in each case, so it does not follow the
// state.
TEST_F(CloudAccount, StoredStateReadsAsRegisteredOnlyWhenOne) {
    struct {
        int n_stored;
        int n_read;
    } arr_cases[] = {{1, 1}, {0, 0}, {-1, 0}, {-3, 0}, {-4, 0}};
    for (const auto &c : arr_cases) {
        // Each case overwrites the main file, and no backup exists here, so the values can only
        // come from the text just written.
        write_file(conf_file(), account_text(c.n_stored));
        EXPECT_EQ(Cloud::could_get_device_info(), 0) << c.n_stored;
        EXPECT_EQ(cloud.n_cloud_status, c.n_read) << c.n_stored;
        EXPECT_EQ(cloud.n_cloud_register_status, c.n_read) << c.n_stored;
        EXPECT_EQ(cloud.n_report_token_flag, 1) << c.n_stored;
        EXPECT_EQ(cloud.str_username, TEST_USER);
        EXPECT_EQ(cloud.str_password, TEST_PASSWORD);
        EXPECT_EQ(cloud.str_token, TEST_TOKEN);
        EXPECT_EQ(cloud.str_httpurl, "https://api.example");
        EXPECT_EQ(cloud.str_websocketurl, "wss://ws.example");
        EXPECT_EQ(cloud.str_node, "dom");
        EXPECT_EQ(cloud.str_en, "Home");
        EXPECT_EQ(cloud.str_zh_cn, "Jia");
        EXPECT_EQ(cloud.str_key, "k1");
        EXPECT_EQ(cloud.str_icon, "i1");
    }
}

TEST_F(CloudAccount, DamagedFileIsReadFromItsBackup) {
    // The text breaks off inside the first item, so it does not parse, although a state of 1 is
    // already visible in it. The username checked below exists only in the backup.
    write_file(conf_file(), "{\"code\":0,\"data\":[{\"state\":1,");
    write_file(conf_bak(), account_text(1));
    EXPECT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_cloud_status, 1);
    EXPECT_EQ(cloud.str_username, TEST_USER);
}

TEST_F(CloudAccount, FileWithoutLabelsKeepsStateButNoStrings) {
    write_file(conf_file(), account_text(1, false));
    // The result is -1 although the state and the token flag were taken over: a caller that sees a
    // failure can still find n_cloud_status at 1. The strings stay empty even though the file
    // holds a username and a token.
    EXPECT_EQ(Cloud::could_get_device_info(), -1);
    EXPECT_EQ(cloud.n_cloud_status, 1);
    EXPECT_EQ(cloud.n_report_token_flag, 1);
    EXPECT_EQ(cloud.str_username, "");
    EXPECT_EQ(cloud.str_token, "");
    EXPECT_EQ(cloud.str_node, "");

    // With no item in the array there is no state to take, and the 1 left by the read above must
    // not survive.
    write_file(conf_file(), "{\"code\":0,\"data\":[]}");
    EXPECT_EQ(Cloud::could_get_device_info(), -1);
    EXPECT_EQ(cloud.n_cloud_status, 0);
}

TEST_F(CloudAccount, WrittenAccountReadsBackWithItsKeyOrderAndMode0600) {
    {
        // The account strings are changed under st_account_lock; the block ends the lock before
        // the writer is called.
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        cloud.str_en = "en-label";
        cloud.str_zh_cn = "zh-label";
        cloud.str_node = "dom";
        cloud.str_websocketurl = "wss://ws.example";
        cloud.str_httpurl = "https://api.example";
        cloud.str_key = "key";
        cloud.str_icon = "icon";
        cloud.str_username = TEST_USER;
        cloud.str_password = TEST_PASSWORD;
        cloud.str_token = TEST_TOKEN;
    }
    // The two writes differ only in the state, -4 and then 1, so the end of the test can tell
    // which write a file came from.
    cloud.n_cloud_register_status = -4;
    cloud.n_report_token_flag = 1;
    ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
    EXPECT_EQ(file_mode(conf_file()), 0600u);
    cloud.n_cloud_register_status = 1;
    ASSERT_EQ(Cloud::sync_cluld_info_to_file(), 0);
    EXPECT_EQ(file_mode(conf_file()), 0600u);
    // Only after the second write is there a previous file to keep, so the backup is checked here
    // and not after the first.
    EXPECT_EQ(file_mode(conf_bak()), 0600u);

    // The deleter frees the whole parsed tree when p_root goes out of scope; p_item and the key
    // pointers belong to that tree.
    json_ptr p_root(mio_json_parse(read_file(conf_file()).c_str()), [](mio_json *p) { mio_json_delete(p); });
    ASSERT_NE(p_root, nullptr);
    std::vector<std::string> arr_top, arr_item;
    // Walking the sibling list gives the keys in file order, which a lookup by name would not
    // show.
    for (const mio_json *p = p_root->child; p != nullptr; p = p->next)
        arr_top.push_back(p->string);
    const mio_json *p_item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(p_root.get(), "data"), 0);
    ASSERT_NE(p_item, nullptr);
    for (const mio_json *p = p_item->child; p != nullptr; p = p->next)
        arr_item.push_back(p->string);
    // The spelling massage is part of the file format, and the order is compared as well as the
    // names.
    EXPECT_EQ(arr_top, (std::vector<std::string>{"code", "massage", "data"}));
    EXPECT_EQ(arr_item,
              (std::vector<std::string>{"state", "report_token_status", "labels", "node", "bind_host",
                                        "platform_host", "key", "icon", "username", "password", "token"}));

    {
        std::lock_guard<std::mutex> lock(cloud.st_account_lock);
        // Emptied first, so that the values checked after the read must come from the file and not
        // from the assignments above.
        cloud.str_username.clear();
        cloud.str_password.clear();
        cloud.str_token.clear();
    }
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_cloud_status, 1);
    EXPECT_EQ(cloud.str_en, "en-label");
    EXPECT_EQ(cloud.str_zh_cn, "zh-label");
    EXPECT_EQ(cloud.str_websocketurl, "wss://ws.example");
    EXPECT_EQ(cloud.str_httpurl, "https://api.example");
    EXPECT_EQ(cloud.str_username, TEST_USER);
    EXPECT_EQ(cloud.str_password, TEST_PASSWORD);
    EXPECT_EQ(cloud.str_token, TEST_TOKEN);
    // The backup holds the previous write, whose state was -4.
    std::filesystem::remove(conf_file());
    // With the main file gone the read falls back to the backup, and its -4 gives status 0 where
    // the main file gave 1.
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_cloud_status, 0);
}

TEST_F(CloudAccount, UiProjectFileFactsComeWithTheAccount) {
    write_file(conf_file(), account_text(1));
    // The content is abc because its MD5 is a well-known test value, the one expected below.
    write_file(board_path(BP_TMPFILE_DIR) + "ui.proj", "abc");
    write_file(test_root() + "/var/corvane/env", "vi_file_name=ui.proj\n");
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_vi_conf_file_status, 1);
    EXPECT_EQ(cloud.str_md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(cloud.str_filename, "/userdata/iot/tmpfile/ui.proj");

    // A named file that is missing: no valid MD5, the old one kept.
    write_file(test_root() + "/var/corvane/env", "vi_file_name=gone.proj\n");
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_vi_conf_file_status, 0);
    EXPECT_EQ(cloud.str_md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(cloud.str_filename, "/userdata/iot/tmpfile/gone.proj");

    // A name that leaves the folder is not used as a path.
    write_file(test_root() + "/var/corvane/env", "vi_file_name=../conf/ui.proj\n");
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_vi_conf_file_status, 0);
    // The name is rejected as a whole: the file name becomes empty, not a shortened path, and the
    // account read still returns 0.
    EXPECT_EQ(cloud.str_filename, "");

    // No variable: the account is read all the same.
    write_file(test_root() + "/var/corvane/env", "");
    ASSERT_EQ(Cloud::could_get_device_info(), 0);
    EXPECT_EQ(cloud.n_vi_conf_file_status, 0);
    EXPECT_EQ(cloud.str_filename, "");
    EXPECT_EQ(cloud.str_username, TEST_USER);
}

TEST(CloudMd5, DigestOfAFileAndItsFailures) {
    std::string str_path = test_root() + "/tmp/md5-input";
    write_file(str_path, std::string(200000, 'x'));
    // The digest comes back as text, 32 hexadecimal digits and a terminating NUL, which is why it
    // can be compared as a C string.
    uint8_t arr_out[1024] = {};
    EXPECT_EQ(Cloud::get_md5sum_value(reinterpret_cast<uint8_t *>(&str_path[0]), arr_out), 0);
    // md5 of 200,000 'x', computed apart from the service
    EXPECT_STREQ(reinterpret_cast<char *>(arr_out), "4b98146705d4b0b98b758a78ff6fb73f");
    std::string str_missing = test_root() + "/tmp/none";
    // The two failures have their own codes: -18 for a file that does not exist, -5 for a null
    // pointer on either side.
    EXPECT_EQ(Cloud::get_md5sum_value(reinterpret_cast<uint8_t *>(&str_missing[0]), arr_out), -18);
    EXPECT_EQ(Cloud::get_md5sum_value(nullptr, arr_out), -5);
    EXPECT_EQ(Cloud::get_md5sum_value(reinterpret_cast<uint8_t *>(&str_path[0]), nullptr), -5);
}

}  // namespace
