// Branding and logo in this process: switching the branding off and back
// on, the company merge per language, the GET view, and logo uploads that
// the converter (the board tree's stand-in) accepts or refuses.
#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "test_board.h"

namespace {

constexpr uint32_t CUSTOM_CODE = 0xe0100;
const char *const LOGO = "/systemconf/logo/logo.bmp";
const char *const UPLOADED_LOGO = "/userdata/iot/conf/custom/logo.bmp";
const char *const UPLOAD = "/userdata/iot/file/file";
const char *const BRANDING = "/userdata/iot/conf/custom/custom_file.json";
const char *const OK = R"({"code":0,"message":""})";
const char *const REFUSED = R"({"code":-3,"message":""})";

// A 2 x 2 binary PPM image.
const std::string PPM_IMAGE = std::string("P6\n2 2\n255\n") + std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);

// The arguments go in unescaped, so a quote in a name would break the JSON. str_company has to be
// a complete JSON array, and str_switch, when given, has to start with its own comma because it
// lands right after that array.
std::string branding(int n_mode, const std::string &str_name, const std::string &str_company,
                     const std::string &str_switch = "") {
    return "{\"mode\":" + std::to_string(n_mode) + ",\"softwareName\":\"Suite\",\"customModel\":{\"customName\":\"" +
           str_name + "\"},\"company\":" + str_company + str_switch + "}";
}

// Takes a new copy on each call, so a check sees the state left by the route call before it.
std::string model() {
    return Device::get_instance().copy_device_info().model;
}

TEST_F(NodeTest, branding_switched_off_and_on_comes_back_with_its_files_and_logo) {
    start_node();
    // set_logo gets an empty body, so the image has to be at the upload path before the call.
    write_file(root_path(UPLOAD), PPM_IMAGE);
    ASSERT_EQ(node_route(&Device::set_logo, ""), OK);
    std::string str_logo = read_file(root_path(LOGO));
    // The upload starts with "P6", so a stored logo starting with "BM" shows it was converted and
    // not just copied.
    EXPECT_EQ(str_logo.substr(0, 2), "BM");
    EXPECT_TRUE(read_file(root_path(UPLOADED_LOGO)) == str_logo);

    ASSERT_EQ(node_route(&Device::set_custom, branding(3, "Acme Hall", R"([{"language":"en","name":"Acme"}])")), OK);
    EXPECT_EQ(model(), "Acme Hall");
    // Kept from before the switch-off, so that the file can be compared byte for byte once
    // branding is on again.
    std::string str_stored = read_file(root_path(BRANDING));

    const std::string str_off = R"(,"customSwitch":{"islcd":1,"state":0})";
    const std::string str_on = R"(,"customSwitch":{"islcd":1,"state":1})";
    ASSERT_EQ(node_route(&Device::set_custom, branding(3, "ignored", "[]", str_off)), OK);
    EXPECT_EQ(model(), "");
    EXPECT_TRUE(read_file(root_path(LOGO)) == read_file(root_path("/usr/process/etc/vrz4700/default/logo_none.bmp")));
    // The test owns the parsed tree. The checks on it are EXPECT, not ASSERT, so a failure still
    // reaches the delete.
    mio_json *p_file = mio_json_fromfile(root_path(BRANDING).c_str());
    // While off, the file holds mode 2 and custom_old holds the mode that was active before, here
    // 3.
    EXPECT_EQ(mio_json_getobjectitemint(p_file, "mode"), 2);
    EXPECT_EQ(mio_json_getobjectitemint(p_file, "custom_old"), 3);
    mio_json_delete(p_file);
    // Off again while off keeps the mode to return to.
    ASSERT_EQ(node_route(&Device::set_custom, branding(1, "ignored", "[]", str_off)), OK);
    EXPECT_EQ(Device::get_instance().copy_device_info().n_custom_close_state, 3u);

    // The request carries mode 1 and another name, yet the stored branding has to win: the name is
    // "Acme Hall" again and the file equals the earlier snapshot.
    ASSERT_EQ(node_route(&Device::set_custom, branding(1, "ignored", "[]", str_on)), OK);
    EXPECT_EQ(model(), "Acme Hall");
    EXPECT_TRUE(read_file(root_path(LOGO)) == str_logo);
    EXPECT_EQ(read_file(root_path(BRANDING)), str_stored);
    std::vector<std::string> arr_pushes = node_pushes_of(CUSTOM_CODE);
    // One push for each set_custom call: set, off, off again, on. ASSERT stops the test here on a
    // wrong count, as back() on an empty vector is undefined.
    ASSERT_EQ(arr_pushes.size(), 4u);
    EXPECT_NE(arr_pushes.back().find(R"("customModel":{"customName":"Acme Hall","name":"VRZ4700"})"),
              std::string::npos)
        << arr_pushes.back();
}

TEST_F(NodeTest, company_entries_merge_per_language_and_the_view_wraps_them) {
    start_node();
    // The newest entry goes first and replaces an older one of the same language: en A, then zh B
    // + en A, then en C + zh B, then fr + en C + zh B.
    ASSERT_EQ(node_route(&Device::set_custom, branding(3, "A", R"([{"language":"en","name":"A"}])")), OK);
    ASSERT_EQ(node_route(&Device::set_custom, branding(3, "A", R"([{"language":"zh","name":"B"}])")), OK);
    ASSERT_EQ(node_route(&Device::set_custom, branding(3, "A", R"([{"language":"en","name":"C"}])")), OK);
    ASSERT_EQ(node_route(&Device::set_custom, branding(1, "x", R"([{"language":"fr"}])")), OK);
    EXPECT_EQ(model(), "VRZ4700");
    EXPECT_TRUE(read_file(root_path(LOGO)) == read_file(root_path("/usr/process/etc/vrz4700/default/logo_std.bmp")));
    EXPECT_EQ(node_route(&Device::get_custom, ""),
              R"({"data":{"mode":1,"softwareName":"Suite","customModel":{"customName":"VRZ4700","name":"VRZ4700"},)"
              R"("custom_old":1,"bkg":"","logo":"/systemconf/logo/logo.bmp","version":"V3.5.0",)"
              R"("customSwitch":{"islcd":1,"state":1},"company":{"name":"","email":"","phone":"","address":"",)"
              R"("customAttribute":[{"language":"fr"},{"language":"en","name":"C"},{"language":"zh","name":"B"}]}},)"
              R"("code":0,"message":""})");
    // The first body is not JSON, the second lacks softwareName, the third lacks customName, and
    // the fourth has a company entry without a language.
    for (const char *p_bad : {"nope", R"({"mode":1,"customModel":{"customName":"x"},"company":[]})",
                              R"({"mode":1,"softwareName":"","customModel":{},"company":[]})",
                              R"({"mode":3,"softwareName":"","customModel":{"customName":"x"},"company":[{}]})"}) {
        EXPECT_EQ(node_route(&Device::set_custom, p_bad), REFUSED) << p_bad;
    }
}

TEST_F(NodeTest, a_logo_the_converter_refuses_leaves_the_logo_in_use) {
    std::string str_logo = read_file(root_path(LOGO));
    // With an empty string here, the later comparisons could match without proving that a logo
    // survived.
    ASSERT_FALSE(str_logo.empty());
    EXPECT_EQ(node_route(&Device::set_logo, ""), REFUSED);  // no upload
    // The second text has the "BM" signature but no image behind it, so the signature alone must
    // not be enough. Both give -4007, unlike the -3 for a missing upload.
    for (const char *p_upload : {"plain text", "BM but no bitmap"}) {
        write_file(root_path(UPLOAD), p_upload);
        EXPECT_EQ(node_route(&Device::set_logo, ""), R"({"code":-4007,"message":""})") << p_upload;
        EXPECT_TRUE(read_file(root_path(LOGO)) == str_logo) << p_upload;
        EXPECT_FALSE(file_exists(root_path(UPLOADED_LOGO))) << p_upload;
    }

    // Type 1 answers with the image bytes themselves, not with a JSON result.
    EXPECT_TRUE(node_route(&Device::get_logo, R"({"type":1})") == str_logo);
    // The directory has to exist first: the export to it below then lands in a logo.bmp inside,
    // while a path ending in a file name is used as given.
    ASSERT_EQ(::system(("mkdir -p " + root_path("/mnt/usb")).c_str()), 0);
    EXPECT_EQ(node_route(&Device::get_logo, R"({"type":2,"path":"/mnt/usb"})"), OK);
    EXPECT_TRUE(read_file(root_path("/mnt/usb/logo.bmp")) == str_logo);
    EXPECT_EQ(node_route(&Device::get_logo, R"({"type":2,"path":"/userdata/brand.bmp"})"), OK);
    EXPECT_TRUE(read_file(root_path("/userdata/brand.bmp")) == str_logo);
    // Types outside 1 to 2 are refused, as are a type 2 without a path, a target under /etc, and a
    // path that starts in /mnt/usb but climbs out to /x.
    for (const char *p_bad : {R"({"type":0})", R"({"type":3})", R"({"type":-1})", R"({"type":2})",
                              R"({"type":2,"path":"/etc/logo.bmp"})", R"({"type":2,"path":"/mnt/usb/../../x"})", "x"}) {
        EXPECT_EQ(node_route(&Device::get_logo, p_bad), REFUSED) << p_bad;
    }
}

}  // namespace
