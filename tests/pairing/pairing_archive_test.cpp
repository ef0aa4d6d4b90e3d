// The configuration archive: the export's listing (tar -tzf), the export
// targets, and an import table judged by diff -r of the configuration
// before and after and by the reboot asked of the simulated SDK service.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "device.h"
#include "httpevent.h"
#include "pairing_fixture.h"
#include "public.h"
#include "test_board.h"

namespace fs = std::filesystem;

namespace {

// Selects the reboot requests among those the simulated service has recorded, by way of
// requests_of.
constexpr uint32_t TAG_SHUTDOWN = 0x3000A;
// Selects the progress reports among the node's pushes; rate_pushes turns each into a short text.
constexpr uint32_t CODE_RATE = 0x40830;

// Posts to the node's event handler and returns the body it filled in. The handler's own return
// value is dropped, so a test sees only the answer text.
std::string post(const std::string &str_uri, const std::string &str_body) {
    std::string str_answer;
    post_event(str_uri, str_body, &str_answer);
    return str_answer;
}

std::string get(const std::string &str_uri) {
    std::string str_answer;
    get_event(str_uri, "", &str_answer);
    return str_answer;
}

// Runs a command and returns its output as sorted lines, so a tar listing compares equal whatever
// order the members were packed in. The exit status is not looked at: a command that prints
// nothing gives an empty list, which then fails the comparison.
std::vector<std::string> run_lines(const std::vector<std::string> &arr_args) {
    std::string str_out;
    proc_run(arr_args, &str_out);
    std::vector<std::string> arr_lines;
    std::stringstream st_in(str_out);
    for (std::string str_line; std::getline(st_in, str_line);)
        arr_lines.push_back(str_line);
    std::sort(arr_lines.begin(), arr_lines.end());
    return arr_lines;
}

// Takes the error_code overload of fs::copy, so a file system error comes back as false and the
// caller's ASSERT can report it. Links are copied as links and not followed, which keeps the
// snapshot the same shape as the source.
bool copy_tree_for_test(const std::string &str_from, const std::string &str_to) {
    std::error_code ec;
    fs::copy(str_from, str_to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

// Whether two folders hold the same tree (diff -r finds nothing).
bool same_tree(const std::string &str_a, const std::string &str_b) {
    return proc_run({"/usr/bin/diff", "-r", str_a, str_b}) == 0;
}

// The pushes of the progress code as "percent/state" texts.
std::vector<std::string> rate_pushes() {
    std::vector<std::string> arr_out;
    // Each push becomes percent/mode/state, in the order sent. In the expectations below mode 2
    // goes with an export and mode 1 with an import; state 1 is a step under way, 2 the successful
    // end and 4 the failed end. So "100/2/2" is an export that finished well.
    for (const std::string &str_text : node_pushes_of(CODE_RATE)) {
        mio_json *p_json = mio_json_parse(str_text.c_str());
        arr_out.push_back(std::to_string(mio_json_getobjectitemint(p_json, "percent")) + "/" +
                          std::to_string(mio_json_getobjectitemint(p_json, "mode")) + "/" +
                          std::to_string(mio_json_getobjectitemint(p_json, "state")));
        // The parsed tree belongs to this loop and has to be released once per push.
        mio_json_delete(p_json);
    }
    return arr_out;
}

// Gives every archive test a node with a running simulated service and link, a small configuration
// of model 29205 and a scratch folder outside that configuration. The scratch folder holds the
// archives, the unpacked copies and the snapshot, so none of them can turn up in an export or a
// comparison.
class NodeArchive : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it has to be looked
        // for here before the simulator is started on a half-made fixture.
        if (HasFatalFailure())
            return;
        start_sim();
        start_link();
        str_conf = root_path("/userdata/iot/conf");
        write_conf(str_conf, 29205, "node");
        // The two custom files stand for the node's own branding: an export must not give them
        // away and an import must not replace them.
        write_file(str_conf + "/custom/custom_file.json", "{\"own\":1}");
        write_file(str_conf + "/custom/logo.png", "LOGO");
        // An upload staged inside the configuration folder. The export test expects the folder
        // conf/file/ in the listing but not this file.
        fs::create_directories(str_conf + "/file");
        write_file(str_conf + "/file/file", "staged upload");
        str_scratch = root_path("/tmp/archive");
        fs::create_directories(str_scratch);
    }
    // A configuration folder of the given model with a few state files.
    static void write_conf(const std::string &str_dir, int n_model, const std::string &str_name) {
        fs::create_directories(str_dir + "/device");
        fs::create_directories(str_dir + "/trigger");
        fs::create_directories(str_dir + "/custom");
        write_file(str_dir + "/device/device.json",
                   "{\"name\":\"" + str_name + "\",\"modelid\":" + std::to_string(n_model) + "}");
        write_file(str_dir + "/trigger/timeline_list.json", "[\"" + str_name + "\"]");
    }
    // Packs the folder <dir>/<top> as an archive; its path.
    std::string pack(const std::string &str_name, const std::string &str_dir, const std::string &str_top) {
        std::string str_out = str_scratch + "/" + str_name + ".iot";
        // With -C the member names start at the top folder, for example "conf/device/device.json",
        // and not with the scratch path. EXPECT is used because ASSERT cannot appear in a function
        // that returns a value.
        EXPECT_EQ(proc_run({"/bin/tar", "-czf", str_out, "-C", str_dir, str_top}), 0);
        return str_out;
    }
    std::string str_conf;
    std::string str_scratch;
};

// For type 1 the answer body is the archive itself, so it is written to a file and handed to tar.
TEST_F(NodeArchive, ExportOfTypeOneAnswersTheArchiveWithoutUploadOrOwnBranding) {
    std::string str_answer = post("/olvan/v1/project-file/export", "{\"type\":1}");
    std::string str_file = str_scratch + "/out.iot";
    write_file(str_file, str_answer);
    // Compares the full listing, so an extra member fails as surely as a missing one. Neither
    // conf/custom/logo.png nor conf/file/file may appear, although SetUp made both.
    EXPECT_EQ(run_lines({"/bin/tar", "-tzf", str_file}),
              (std::vector<std::string>{"conf/", "conf/.keep", "conf/custom/", "conf/custom/custom_file.json", "conf/device/",
                                        "conf/device/device.json", "conf/file/", "conf/trigger/",
                                        "conf/trigger/timeline_list.json"}));
    ASSERT_EQ(proc_run({"/bin/tar", "-xzf", str_file, "-C", str_scratch}), 0);
    // custom_file.json is in the archive, but with the contents of the default file and not the
    // {"own":1} written in SetUp.
    EXPECT_EQ(read_file(str_scratch + "/conf/custom/custom_file.json"),
              read_file(root_path("/usr/process/etc/iot/default/custom_file.json")));
    EXPECT_EQ(rate_pushes(), (std::vector<std::string>{"10/2/1", "40/2/1", "70/2/1", "100/2/2"}));
    // The folder iot_bf must not remain once the export has been answered.
    EXPECT_FALSE(file_exists(root_path("/userdata/iot_bf")));
}

// For type 2 the archive goes to a path on the node and the answer is a plain code. Each row gives
// the request, the expected code, the file left behind and the exact run of progress pushes.
TEST_F(NodeArchive, ExportTargetsAndFailures) {
    fs::create_directories(root_path("/userdata/usb"));
    fs::create_directories(root_path("/mnt/sda1"));
    fs::create_directories(root_path("/etc"));
    // The link dangles, because its target does not exist below the test root. An export that
    // wrote through it would create the target, which the last check of this test would notice.
    fs::create_symlink(root_path("/etc/passwd"), root_path("/userdata/link.iot"));
    struct {
        const char *p_name;
        std::string str_body;
        int n_code;
        std::string str_written;  // the file the export leaves ("" none)
        // The pushes show how far a request got. A bad path or type 3 ends after the 40 step,
        // while type -1 and a body that is not JSON end straight after the 10 step. A failure
        // closes with percent 100 too, so only the state, 4 instead of 2, tells it from success.
        std::vector<std::string> arr_pushes;
    } arr_cases[] = {
        {"folder under user data", "{\"type\":2,\"path\":\"/userdata/usb\"}", 0, "/userdata/usb/conf.iot",
         {"10/2/1", "40/2/1", "70/2/1", "100/2/2"}},
        {"file on a mount point", "{\"type\":2,\"path\":\"/mnt/sda1/mine.iot\"}", 0, "/mnt/sda1/mine.iot",
         {"10/2/1", "40/2/1", "70/2/1", "100/2/2"}},
        {"outside the roots", "{\"type\":2,\"path\":\"/etc/conf.iot\"}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"dot-dot", "{\"type\":2,\"path\":\"/userdata/../etc/conf.iot\"}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"relative", "{\"type\":2,\"path\":\"-rf\"}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"over a link", "{\"type\":2,\"path\":\"/userdata/link.iot\"}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"no path", "{\"type\":2}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"type 3", "{\"type\":3}", -3, "", {"10/2/1", "40/2/1", "100/2/4"}},
        {"type -1", "{\"type\":-1}", -3, "", {"10/2/1", "100/2/4"}},
        {"not JSON", "type=1", -3, "", {"10/2/1", "100/2/4"}},
    };
    for (const auto &c : arr_cases) {
        // Drops the pushes of the row before, since rate_pushes returns everything gathered since
        // the last clear.
        node_pushes_clear();
        EXPECT_EQ(post("/olvan/v1/project-file/export", c.str_body),
                  "{\"code\":" + std::to_string(c.n_code) + ",\"message\":\"\"}")
            << c.p_name;
        EXPECT_EQ(rate_pushes(), c.arr_pushes) << c.p_name;
        if (!c.str_written.empty()) {
            // Nine is the number of members in the type 1 listing above, so a type 2 export is
            // expected to hold as many.
            EXPECT_EQ(run_lines({"/bin/tar", "-tzf", root_path(c.str_written)}).size(), 9u) << c.p_name;
        }
        EXPECT_FALSE(file_exists(root_path("/userdata/iot_bf"))) << c.p_name;
    }
    // A refusal must leave no trace: nothing written outside the allowed folders, the link still a
    // link and its target not created.
    EXPECT_FALSE(file_exists(root_path("/etc/conf.iot")));
    EXPECT_TRUE(fs::is_symlink(root_path("/userdata/link.iot")));
    EXPECT_FALSE(file_exists(root_path("/etc/passwd")));
}

// Runs a table of bad archives and then a good one through the same import. Each refusal must
// leave the configuration as it was and ask for no reboot; the good archive must replace it.
TEST_F(NodeArchive, ImportTakesOnlyAWholeArchiveOfThisModel) {
    // Archives to import, built beside the node's own configuration.
    std::string str_src = str_scratch + "/src";
    write_conf(str_src + "/good/conf", 29205, "imported");
    // The good archive brings its own custom_file.json, so the later check can tell whether the
    // node's branding or the imported one won.
    write_file(str_src + "/good/conf/custom/custom_file.json", "{\"imported\":1}");
    write_conf(str_src + "/model/conf", 29206, "other model");
    write_conf(str_src + "/nodev/conf", 29205, "no device file");
    // Everything but the device file is in place, so the model number cannot be read from this
    // archive.
    fs::remove(str_src + "/nodev/conf/device/device.json");
    write_conf(str_src + "/outside/conf", 29205, "outside");
    fs::create_directories(str_src + "/outside/other");
    write_file(str_src + "/outside/other/x", "x");
    write_conf(str_src + "/link/conf", 29205, "link");
    fs::create_symlink("/etc/passwd", str_src + "/link/conf/device/evil");
    std::string str_good = pack("good", str_src + "/good", "conf");
    std::string str_outside = str_scratch + "/outside.iot";
    // Packed by hand because pack() takes a single top folder, and this archive needs a second one
    // beside conf.
    ASSERT_EQ(proc_run({"/bin/tar", "-czf", str_outside, "-C", str_src + "/outside", "conf", "other"}), 0);
    std::string str_truncated = str_scratch + "/truncated.iot";
    std::string str_good_bytes = read_file(str_good);
    // The first half of a good archive still begins as gzip data, so it gets past a look at the
    // first bytes and breaks only further on.
    write_file(str_truncated, str_good_bytes.substr(0, str_good_bytes.size() / 2));
    std::string str_plain = str_scratch + "/plain.iot";
    write_file(str_plain, "this is no archive\n");
    // Small archives that unpack to more than the bounds allow: a member of
    // 65 MiB (zeros, a sparse file here) and 10,001 members.
    write_conf(str_src + "/big/conf", 29205, "big");
    // 65 MiB is 68157440 bytes, just above the limit of 67108864 (64 MiB) named in the log text
    // below. As zeros it packs very small, so the size of the archive gives no hint of it.
    ASSERT_EQ(proc_run({"/usr/bin/truncate", "-s", "65M", str_src + "/big/conf/trigger/huge.json"}), 0);
    write_conf(str_src + "/many/conf", 29205, "many");
    fs::create_directories(str_src + "/many/conf/many");
    // The loop makes files 0 to 10000, which is 10001 and so already over the limit of 10000
    // before the folders are counted.
    for (int n_i = 0; n_i < 10001; ++n_i)
        write_file(str_src + "/many/conf/many/" + std::to_string(n_i), "");

    std::string str_before = str_scratch + "/before";
    // The snapshot must be taken before the first import, as every refusal is compared with it and
    // the good import's backup is too.
    ASSERT_TRUE(copy_tree_for_test(str_conf, str_before));
    // Counts the bound refusals expected so far. The log keeps its earlier lines, so the first
    // such row expects 1 and the second 2.
    int32_t n_bound_logs = 0;
    struct {
        const char *p_name;
        std::string str_archive;
        int n_code;
        bool b_bound = false;  // refused by the bounds: nothing copied, the log says so
    } arr_cases[] = {
        {"wrong model", pack("model", str_src + "/model", "conf"), -3},
        {"no device.json", pack("nodev", str_src + "/nodev", "conf"), -3},
        {"not gzip", str_plain, -3},
        {"member outside conf", str_outside, -3},
        {"link member", pack("link", str_src + "/link", "conf"), -3},
        {"truncated", str_truncated, -3},
        {"65 MiB unpacked", pack("big", str_src + "/big", "conf"), -3, true},
        {"10,001 members", pack("many", str_src + "/many", "conf"), -3, true},
        {"good", str_good, 0},
    };
    // The good archive has to stay the last row: it replaces the configuration, and a refusal
    // after it would no longer match the snapshot.
    for (const auto &c : arr_cases) {
        // Both staged files are written anew for each row, so no row depends on what the import
        // before it left in place.
        write_file(root_path("/userdata/iot/file/config"), "{\"type\":1}");
        write_file(root_path("/userdata/iot/file/file"), read_file(c.str_archive));
        Device::get_instance().st_file_ctl_state.state = 1;  // an upload being reported
        EXPECT_EQ(post("/olvan/v1/project-file/import", ""),
                  "{\"code\":" + std::to_string(c.n_code) + ",\"message\":\"\"}")
            << c.p_name;
        const device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
        // Success ends in state 2 at 100 percent; a refusal ends in state 4 with the percentage
        // held at 80.
        EXPECT_EQ(st.state, c.n_code == 0 ? 2 : 4) << c.p_name;
        EXPECT_EQ(st.percent, c.n_code == 0 ? 100 : 80) << c.p_name;
        if (c.n_code != 0) {
            EXPECT_TRUE(same_tree(str_conf, str_before)) << c.p_name;
            // This is where the second top folder of the "member outside conf" archive would land
            // if it were unpacked next to conf.
            EXPECT_FALSE(file_exists(root_path("/userdata/iot/other"))) << c.p_name;
            EXPECT_TRUE(requests_of(TAG_SHUTDOWN).empty()) << c.p_name;
        }
        if (c.b_bound) {
            // The bounds are checked before the archive is copied to conf.iot, so the contents
            // there must differ from this row's archive.
            EXPECT_NE(read_file(root_path("/userdata/iot/conf.iot")), read_file(c.str_archive)) << c.p_name;
            EXPECT_EQ(log_count("archive refused: more than 10000 members or 67108864 bytes"), ++n_bound_logs)
                << c.p_name;
        }
    }
    // The good one: the imported configuration with the node's own branding,
    // the replaced one kept, the archive kept, and a reboot asked for.
    EXPECT_EQ(read_file(str_conf + "/device/device.json"), read_file(str_src + "/good/conf/device/device.json"));
    // The archive carried {"imported":1}, so finding {"own":1} shows that the node's custom folder
    // was put back over the imported one.
    EXPECT_EQ(read_file(str_conf + "/custom/custom_file.json"), "{\"own\":1}");
    EXPECT_EQ(read_file(str_conf + "/custom/logo.png"), "LOGO");
    EXPECT_TRUE(same_tree(root_path("/userdata/iot/conf_bak"), str_before));
    EXPECT_EQ(read_file(root_path("/userdata/iot/conf.iot")), str_good_bytes);
    // The reboot request is sent without waiting for its answer.
    ASSERT_TRUE(wait_until([this] { return !requests_of(TAG_SHUTDOWN).empty(); }, std::chrono::seconds(2)));
    std::vector<node_request_stru_t> arr_reboot = requests_of(TAG_SHUTDOWN);
    ASSERT_EQ(arr_reboot.size(), 1u);
    std::string str_msg = protoc_decode("ApiDeviceSetShutdownPb", arr_reboot[0].str_data);
    EXPECT_NE(str_msg.find("time: 5"), std::string::npos) << str_msg;
    EXPECT_EQ(str_msg.find("SHUTDOWN"), std::string::npos) << str_msg;
}

// Type 2 takes the archive from a path named in the config file. Using one of another model lets
// the import run through its steps before it is refused, so the pushes climb from 0 to 60 and end
// as 80/1/4.
TEST_F(NodeArchive, ImportOfTypeTwoPushesItsProgressAndProgressQueries) {
    std::string str_src = str_scratch + "/src";
    write_conf(str_src + "/model/conf", 29206, "other");
    write_file(root_path("/userdata/usb.iot"), read_file(pack("model", str_src + "/model", "conf")));
    write_file(root_path("/userdata/iot/file/config"), "{\"type\":2,\"path\":\"/userdata/usb.iot\"}");
    EXPECT_EQ(post("/olvan/v1/project-file/import", ""), "{\"code\":-3,\"message\":\"\"}");
    EXPECT_EQ(rate_pushes(), (std::vector<std::string>{"0/1/1", "20/1/1", "40/1/1", "60/1/1", "80/1/4"}));
    // Type 2 without a path is refused with the same code.
    write_file(root_path("/userdata/iot/file/config"), "{\"type\":2}");
    EXPECT_EQ(post("/olvan/v1/project-file/import", ""), "{\"code\":-3,\"message\":\"\"}");

    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    // The imports above left their own result in this shared record, so it is cleared before known
    // values go in. The queries below only read it.
    st = device_file_ctl_state_stru_t{};
    st.percent = st.subpercent = 30;
    st.mode = 1;
    st.type = 1;
    st.state = 1;
    // While the record holds type 1, the project-file route answers with empty data and the
    // tempfile route reports the progress.
    EXPECT_EQ(get("/olvan/v1/project-file/process"), "{\"data\":{},\"code\":0,\"message\":\"ok\"}");
    EXPECT_EQ(get("/olvan/v1/system/auxiliary/tempfile/process"),
              "{\"data\":{\"percent\":30,\"subpercent\":30,\"mode\":1,\"type\":1,\"state\":1},\"code\":0,"
              "\"message\":\"ok\"}");
    // With type 2 the project-file route reports it. The "type" in its answer is 1 although
    // st.type is 2, so it is not that field passed on.
    st.type = 2;
    EXPECT_EQ(get("/olvan/v1/project-file/process"),
              "{\"data\":{\"percent\":30,\"type\":1,\"state\":1},\"code\":0,\"message\":\"ok\"}");
}

}  // namespace
