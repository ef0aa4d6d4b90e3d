// The temporary file in this process: the names an import stores under,
// imports that fail keeping the stored file, the exports of the file and of
// the backup set with their progress pushes.
#include <dirent.h>

#include <regex>

#include "DAT_ProtocolTervik.h"
#include "device.h"
#include "mio_json.h"
#include "node_fixture.h"
#include "test_board.h"

namespace {

// Calls the temporary file handlers directly, with the request parts placed on disk where the
// handlers look for them. After a call the tests compare up to four things: the answer, the
// folder's contents, the vi_file_name variable and the progress pushes. Reading the pushes also
// clears them, so each check sees those since the previous reading, and a bare call of
// progress_pushes() discards what earlier steps produced. The fixture starts the node and creates
// the media folders first.
constexpr uint32_t PROGRESS_CODE = 0x40830;
const char *const CONFIG = "/userdata/iot/file/config";
const char *const UPLOAD = "/userdata/iot/file/file";
const char *const OK = R"({"code":0,"message":""})";
const char *const OK_EXPORT = R"({"code":0,"message":"ok"})";
const char *const REFUSED = R"({"code":-3,"message":""})";

// Every push of the progress code as "percent/mode/type/state".
std::vector<std::string> progress_pushes() {
    std::vector<std::string> arr_out;
    for (const std::string &str_push : node_pushes_of(PROGRESS_CODE)) {
        mio_json *p_json = mio_json_parse(str_push.c_str());
        arr_out.push_back(std::to_string(mio_json_getobjectitemint(p_json, "percent")) + "/" +
                          std::to_string(mio_json_getobjectitemint(p_json, "mode")) + "/" +
                          std::to_string(mio_json_getobjectitemint(p_json, "type")) + "/" +
                          std::to_string(mio_json_getobjectitemint(p_json, "state")));
        mio_json_delete(p_json);
    }
    // Clearing here keeps the steps of one request out of the next comparison.
    node_pushes_clear();
    return arr_out;
}

// Returns the sorted names, or an empty list when the folder cannot be opened.
std::vector<std::string> folder(const std::string &str_dir) {
    std::vector<std::string> arr_names;
    if (DIR *p_dir = ::opendir(str_dir.c_str())) {
        while (struct dirent *p_ent = ::readdir(p_dir)) {
            if (std::string(p_ent->d_name) != "." && std::string(p_ent->d_name) != "..")
                arr_names.emplace_back(p_ent->d_name);
        }
        ::closedir(p_dir);
    }
    std::sort(arr_names.begin(), arr_names.end());
    return arr_names;
}

// Tells a variable that cannot be read, "(unset)", from one that is set to an empty text.
std::string stored_name() {
    char arr_name[SYS_ENV_VALUE_MAX] = {};
    return get_sys_env("vi_file_name", arr_name) == 0 ? arr_name : "(unset)";
}

class TmpFileTest : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        start_node();
        ASSERT_EQ(::system(("mkdir -p " + root_path("/mnt/usb/ui") + " " + root_path("/mnt/usb/set")).c_str()), 0);
        // Drops the pushes caused by starting the node, so a test begins with an empty record.
        node_pushes_clear();
    }
    // Places just the configuration part. An import of type 1 takes its bytes from the UPLOAD
    // file, which the test has to write beforehand.
    std::string import(const std::string &str_config) {
        write_file(root_path(CONFIG), str_config);
        return node_route(&Device::set_tmp_file_in, "");
    }
    std::string tmp(const std::string &str_name = "") const { return root_path("/userdata/iot/tmpfile/") + str_name; }
};

TEST_F(TmpFileTest, an_import_stores_the_last_name_component_and_a_failed_one_keeps_the_file) {
    write_file(root_path("/mnt/usb/ui/project.zip"), "zip bytes");
    // This file must be gone after the import, which leaves a single file in the folder.
    write_file(tmp("older.bin"), "older");
    EXPECT_EQ(import(R"({"type":2,"path":"/mnt/usb/ui/project.zip"})"), OK);
    EXPECT_EQ(folder(tmp()), std::vector<std::string>{"project.zip"});
    EXPECT_EQ(read_file(tmp("project.zip")), "zip bytes");
    EXPECT_EQ(stored_name(), "project.zip");
    // Read "40/1/3/1" as 40 percent, mode 1 (import), type 3, state 1 (running); the last push has
    // 100 percent and state 2 (ended).
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"10/1/3/1", "20/1/3/1", "40/1/3/1", "100/1/3/2"}));

    struct row_t {
        const char *p_config;
        const char *p_stored;  // null: refused, the previous file kept
    } rows[] = {
        {R"({"type":1,"fileName":"a/b/c.bin"})", "c.bin"},
        {R"({"type":1,"fileName":".profile"})", "_profile"},
        {R"({"type":1,"fileName":"a/"})", nullptr},
        {R"({"type":1,"fileName":"x/.."})", nullptr},
        {R"({"type":1})", nullptr},
        {R"({"type":3,"fileName":"z.bin"})", nullptr},
        {"not json", nullptr},
        {R"({"type":2,"path":"/mnt/usb/missing.zip"})", nullptr},
        {R"({"type":2,"path":"relative.zip"})", nullptr},
    };
    // Name of the last file accepted. After a refused row both the folder and the variable must
    // still agree with it.
    std::string str_kept = "project.zip";
    for (const row_t &row : rows) {
        // The upload's text names its own row, so the contents read after the loop show which
        // import stored them.
        write_file(root_path(UPLOAD), std::string("upload for ") + row.p_config);
        EXPECT_EQ(import(row.p_config), row.p_stored ? OK : REFUSED) << row.p_config;
        if (row.p_stored != nullptr)
            str_kept = row.p_stored;
        EXPECT_EQ(folder(tmp()), std::vector<std::string>{str_kept}) << row.p_config;
        EXPECT_EQ(stored_name(), str_kept) << row.p_config;
    }
    EXPECT_EQ(read_file(tmp("_profile")), R"(upload for {"type":1,"fileName":".profile"})");
    progress_pushes();
    // A type-2 import without a path still closes its progress.
    EXPECT_EQ(import(R"({"type":2})"), REFUSED);
    // The 40 percent step of a successful import is missing, but the closing push is the same; the
    // refusal is visible in the answer and not in the state.
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"10/1/3/1", "20/1/3/1", "100/1/3/2"}));
    // An empty name is refused: the stored file and the variable stay.
    Device::get_instance().st_file_ctl_state.state = 1;
    EXPECT_EQ(import(R"({"type":1,"fileName":""})"), REFUSED);
    EXPECT_EQ(folder(tmp()), std::vector<std::string>{"_profile"});
    EXPECT_EQ(stored_name(), "_profile");
    // The state was set to 1 before the refused import, so the 2 found here was written by that
    // import.
    const device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    EXPECT_EQ(std::vector<int32_t>({st.percent, st.subpercent, st.mode, st.type, st.state}),
              std::vector<int32_t>({100, 100, 1, 3, 2}));
}

TEST_F(TmpFileTest, exports_hand_back_the_file_or_write_the_backup_set) {
    write_file(root_path(UPLOAD), "the client's state");
    ASSERT_EQ(import(R"({"type":1,"fileName":"ui/state.vi"})"), OK);
    progress_pushes();
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":1})"), "the client's state");
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"0/2/3/1", "30/2/3/1", "100/2/3/2"}));
    // For a folder the stored name is appended to the path; the next export names a file, and the
    // copy gets that name instead.
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":2,"path":"/mnt/usb"})"), OK_EXPORT);
    EXPECT_EQ(read_file(root_path("/mnt/usb/state.vi")), "the client's state");
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":2,"path":"/userdata/copy.vi"})"), OK_EXPORT);
    EXPECT_EQ(read_file(root_path("/userdata/copy.vi")), "the client's state");
    progress_pushes();
    for (const char *p_bad : {R"({"type":3})", R"({"type":2})", "x", R"({"type":2,"path":"/etc"})",
                              R"({"type":2,"path":"/userdata/../etc/x"})"}) {
        EXPECT_EQ(node_route(&Device::set_tmp_file_out, p_bad), REFUSED) << p_bad;
    }
    progress_pushes();

    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":2,"path":"/mnt/usb/set","content":[3]})"), OK_EXPORT);
    // The third number is 1 for the backup set, where the export of the single file has 3.
    EXPECT_EQ(progress_pushes(),
              (std::vector<std::string>{"0/2/1/1", "30/2/1/1", "40/2/1/1", "50/2/1/1", "60/2/1/1", "100/2/1/2"}));
    // Byte order puts digits before capitals and capitals before small letters, which fixes the
    // index of each of the three names.
    std::vector<std::string> arr_set = folder(root_path("/mnt/usb/set"));
    ASSERT_EQ(arr_set.size(), 3u);
    EXPECT_TRUE(std::regex_match(arr_set[0], std::regex(R"(192\.168\.0\.100_command\d{14}\.ir)"))) << arr_set[0];
    EXPECT_TRUE(std::regex_match(arr_set[1], std::regex(R"(VRZ4700_\d{14}\.tprj)"))) << arr_set[1];
    EXPECT_EQ(arr_set[2], "state.vi");
    EXPECT_EQ(arr_set[0].substr(21, 14), arr_set[1].substr(8, 14));  // one time stamp
    std::string str_archive = read_file(root_path("/mnt/usb/set/") + arr_set[1]);
    // Every gzip stream begins with these two bytes, so the project archive is compressed, unlike
    // the log archive.
    EXPECT_EQ(str_archive.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(read_file(root_path("/mnt/usb/set/") + arr_set[0]).find('['), 0u);

    // A set that cannot be written ends in state 4 with the percentage still at 0, not in the
    // usual 100 and state 2.
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":2,"path":"/mnt/usb/none","content":[3]})"), REFUSED);
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"0/2/1/1", "0/2/1/4"}));
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":1,"content":[3]})"), "");
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"100/2/1/2"}));

    // The export goes by the variable and not by the folder, which still holds state.vi. With an
    // empty name a type 1 export answers an empty body and type 2 still answers ok; both skip the
    // 30 percent step.
    ASSERT_EQ(set_sys_env("vi_file_name", ""), 0);
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":1})"), "");
    EXPECT_EQ(node_route(&Device::set_tmp_file_out, R"({"type":2,"path":"/mnt/usb"})"), OK_EXPORT);
    EXPECT_EQ(progress_pushes(), (std::vector<std::string>{"0/2/3/1", "100/2/3/2", "0/2/3/1", "100/2/3/2"}));
}

}  // namespace
