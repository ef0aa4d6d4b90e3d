// The file routes of the real centrald over HTTP: the log archive packed,
// followed and downloaded in chunks (and a failed one reported), the object
// cache's download equal to the file the background writer left, and the
// temporary file's imports (what a path import may read, the names refused)
// and its backup set.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "service_harness.h"
#include "web_test_util.h"

namespace {

// Runs a service for each test and talks to it through curl, while the test reads and writes the
// service's board tree directly on disk. Paths in request bodies are the board's absolute ones,
// and path() turns them into the real location below the service's root. Long jobs answer at once,
// so the tests poll a progress route or wait for a file before they compare contents. Imports and
// exports of the temporary file are checked in pairs: after an import, the export and the folder
// listing show what is really stored.
class files_wire : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs requests against a
    // service that did not start.
    void SetUp() override { ASSERT_TRUE(m_svc.start()) << m_svc.str_error; }

    std::string get(const std::string &str_path) { return m_svc.curl({m_svc.url(str_path)}).str_body; }
    std::string send(const char *p_method, const std::string &str_path, const std::string &str_body) {
        return m_svc.curl({"-X", p_method, "-d", str_body, m_svc.url(str_path)}).str_body;
    }
    std::string path(const std::string &str_abs) const { return m_svc.str_root + str_abs; }

    // A temporary-file import: the "config" part, and the "file" part when
    // an upload is given.
    std::string tmp_import(const std::string &str_config, const std::string &str_upload = "") {
        // In a curl -F value a semicolon starts an attribute such as the type, so a configuration
        // text given here must not contain one.
        std::vector<std::string> arr_args = {"-F", "config=" + str_config + ";type=text/plain"};
        if (!str_upload.empty()) {
            web_write_file(path("/tmp/upload.bin"), str_upload);
            // The "@" makes curl send the contents of the file instead of the text after it.
            arr_args.insert(arr_args.end(), {"-F", "file=@" + path("/tmp/upload.bin")});
        }
        arr_args.push_back(m_svc.url("/olvan/v1/system/auxiliary/tempfile/import"));
        return m_svc.curl(arr_args).str_body;
    }
    std::string tmp_export(const std::string &str_body) {
        return send("POST", "/olvan/v1/system/auxiliary/tempfile/export", str_body);
    }
    std::vector<std::string> folder(const std::string &str_abs) const {
        std::vector<std::string> arr_names;
        std::error_code ec;
        // With the error code overload, a folder that cannot be opened gives an empty list instead
        // of an exception.
        for (const auto &st_entry : std::filesystem::directory_iterator(path(str_abs), ec))
            arr_names.push_back(st_entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted to let callers compare whole
        // lists.
        std::sort(arr_names.begin(), arr_names.end());
        return arr_names;
    }

    // gtest builds a new fixture object for every test, so this service is not shared between
    // tests.
    web_service m_svc;
};

const char *const IMPORTED = R"({"code":0,"message":""})";
const char *const REFUSED = R"({"code":-3,"message":""})";

// Follows one archive from request to download: the PUT merely starts the packing, the progress
// text tells when it is complete, and the downloaded bytes are compared with the file on disk
// before tar lists them.
TEST_F(files_wire, compressed_logs_download_as_a_plain_tar_of_the_log_folder) {
    web_run({"mkdir", "-p", path("/userdata/log/sub")});
    web_write_file(path("/userdata/log/a.log"), "alpha\n");
    web_write_file(path("/userdata/log/sub/b.log"), "beta\n");
    web_write_file(path("/userdata/log/.hidden"), "not packed\n");
    const std::string str_progress = "/olvan/v1/node/compresslog/progress";
    EXPECT_EQ(get(str_progress), R"({"data":{"nodeId":0,"status":0,"progress":0},"code":0,"message":""})");
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog", R"({"compressType":0,"isAllCompress":1})"),
              R"({"code":0,"message":""})");
    ASSERT_TRUE(wait_until(
        [&] { return get(str_progress) == R"({"data":{"nodeId":0,"status":2,"progress":100},"code":0,"message":""})"; },
        std::chrono::seconds(45)));

    // With --raw curl leaves the chunk framing in the body, so web_dechunk can check the framing
    // itself and rebuild the archive.
    web_answer_t ans = m_svc.curl({"--raw", m_svc.url("/olvan/v1/node/exportlog")});
    EXPECT_EQ(ans.headers["transfer-encoding"], "chunked");
    std::string str_archive;
    ASSERT_TRUE(web_dechunk(ans.str_body, &str_archive));
    EXPECT_TRUE(str_archive == web_read_file(path("/userdata/log.tar.gz")));
    ASSERT_GT(str_archive.size(), 2u);
    EXPECT_FALSE(str_archive[0] == '\x1f' && str_archive[1] == '\x8b');  // plain tar, not gzip
    web_write_file(path("/tmp/download.tar"), str_archive);
    web_run_result_t list = web_run({"tar", "-tf", path("/tmp/download.tar")});
    ASSERT_EQ(list.n_status, 0) << list.str_err;
    // Member names are relative to the board root and have no leading slash. The newline ends the
    // match at the end of a listing line, so "userdata/log/sub/" must have an entry of its own and
    // is not satisfied by the line of b.log.
    for (const char *p_member : {"userdata/log/a.log\n", "userdata/log/sub/\n", "userdata/log/sub/b.log\n"})
        EXPECT_NE(list.str_out.find(p_member), std::string::npos) << p_member << list.str_out;
    EXPECT_EQ(list.str_out.find(".hidden"), std::string::npos) << list.str_out;
    EXPECT_EQ(list.str_out.find("log.tar"), std::string::npos) << list.str_out;

    // An archive at a path of the request's, below the user data folder.
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog",
                   R"({"compressType":1,"compressPath":"/userdata/iot/logs.tar","isAllCompress":0,"logTypes":[3]})"),
              R"({"code":0,"message":""})");
    ASSERT_TRUE(wait_until(
        [&] { return get(str_progress) == R"({"data":{"nodeId":0,"status":2,"progress":100},"code":0,"message":""})"; },
        std::chrono::seconds(45)));
    // compressType 1 writes to the compressPath of the request, whereas type 0 above wrote to
    // /userdata/log.tar.gz.
    list = web_run({"tar", "-tf", path("/userdata/iot/logs.tar")});
    EXPECT_NE(list.str_out.find("userdata/log/a.log\n"), std::string::npos) << list.str_out;
}

// The target's name has 250 + 4 = 254 characters, within the usual Linux limit of 255, so the
// request itself is accepted with code 0. The failure shows up later, through the progress route.
TEST_F(files_wire, a_failed_log_archive_ends_with_its_code) {
    // No temporary name fits beside an archive whose name has the longest a
    // file name may have: the job fails and leaves no archive.
    std::string str_target = "/userdata/" + std::string(250, 'a') + ".tar";
    const std::string str_progress = "/olvan/v1/node/compresslog/progress";
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog",
                   R"({"compressType":1,"compressPath":")" + str_target + R"(","isAllCompress":1})"),
              R"({"code":0,"message":""})");
    std::string str_last;
    // Waits for the end state alone and keeps the last text, so that an unexpected code is
    // reported by the comparison below and not as a time-out.
    EXPECT_TRUE(wait_until([&] { return (str_last = get(str_progress)).find(R"("status":2)") != std::string::npos; },
                           std::chrono::seconds(45)));
    // A failed job also ends with status 2 and progress 100; the code is the one member that
    // differs from a success.
    EXPECT_EQ(str_last, R"({"data":{"nodeId":0,"status":2,"progress":100},"code":-4007,"message":""})");
    EXPECT_FALSE(web_file_exists(path(str_target)));
    // The next job that succeeds answers 0 again.
    ASSERT_EQ(send("PUT", "/olvan/v1/node/compresslog", R"({"compressType":0,"isAllCompress":1})"),
              R"({"code":0,"message":""})");
    // The failed job left -4007 in this text, so a match with code 0 shows that the new job's
    // result has replaced it.
    EXPECT_TRUE(wait_until(
        [&] { return get(str_progress) == R"({"data":{"nodeId":0,"status":2,"progress":100},"code":0,"message":""})"; },
        std::chrono::seconds(45)));
}

// Each row tries one path and then exports the stored file, which shows both the answer and its
// effect. The refused rows cover the account file reached directly, through ".." and through
// links, paths not in plain form, a file outside the roots, folders and a relative path.
TEST_F(files_wire, a_path_import_reads_only_media_and_user_files) {
    web_run({"mkdir", "-p", path("/mnt/usb/ui"), path("/media/card"), path("/userdata/notes"), path("/etc")});
    web_write_file(path("/mnt/usb/ui/project.zip"), "zip bytes");
    web_write_file(path("/media/card/b.bin"), "card bytes");
    web_write_file(path("/userdata/notes/n.txt"), "note bytes");
    web_write_file(path("/etc/board.conf"), "board secret");
    // The link targets are real paths inside the test tree, so both links resolve. A dangling link
    // would be refused merely because its file is missing and would prove nothing about where it
    // leads.
    ASSERT_EQ(::symlink(path("/userdata/iot/api_account.json").c_str(), path("/mnt/usb/account.json").c_str()), 0);
    ASSERT_EQ(::symlink(path("/userdata/iot").c_str(), path("/mnt/usb/iot").c_str()), 0);
    const std::string str_account = web_read_file(path("/userdata/iot/api_account.json"));
    // Makes sure the account file exists and has content; otherwise its rows could be refused just
    // because there is nothing to read.
    ASSERT_NE(str_account.find("token"), std::string::npos);

    struct row_t {
        const char *p_path;
        const char *p_bytes;  // null: refused, the previous file kept
    } rows[] = {
        {"/mnt/usb/ui/project.zip", "zip bytes"},
        {"/userdata/iot/api_account.json", nullptr},
        {"/userdata/iot/conf/../api_account.json", nullptr},
        {"/mnt/usb/../../userdata/iot/api_account.json", nullptr},
        {"/mnt/usb/account.json", nullptr},
        {"/mnt/usb/iot/api_account.json", nullptr},
        {"/mnt/usb/./ui/project.zip", nullptr},
        {"/mnt//usb/ui/project.zip", nullptr},
        {"/etc/board.conf", nullptr},
        {"/mnt/usb/ui", nullptr},
        {"/mnt/", nullptr},
        {"mnt/usb/ui/project.zip", nullptr},
        {"/media/card/b.bin", "card bytes"},
        {"/userdata/notes/n.txt", "note bytes"},
    };
    // Holds the bytes of the last accepted import. The first row has to be an accepted one, since
    // the eleven refused rows after it are all checked against its "zip bytes".
    std::string str_kept;
    for (const row_t &row : rows) {
        EXPECT_EQ(tmp_import(std::string(R"({"type":2,"path":")") + row.p_path + R"("})"),
                  row.p_bytes ? IMPORTED : REFUSED)
            << row.p_path;
        if (row.p_bytes != nullptr)
            str_kept = row.p_bytes;
        EXPECT_EQ(tmp_export(R"({"type":1})"), str_kept) << row.p_path;
        // An accepted import replaces the stored file instead of adding a second one, and a
        // refused one leaves no partial file beside it.
        EXPECT_EQ(folder("/userdata/iot/tmpfile").size(), 1u) << row.p_path;
    }
    EXPECT_EQ(folder("/userdata/iot/tmpfile"), std::vector<std::string>{"n.txt"});
}

// The first import puts a known file in place, so that the refusals have something to damage. That
// same file and a stored code are later expected in the backup set.
TEST_F(files_wire, names_without_a_base_are_refused_and_the_backup_set_holds_the_stored_codes) {
    ASSERT_EQ(tmp_import(R"({"type":1,"fileName":"ui/state.vi"})", "the client's state"), IMPORTED);
    // In each of these names the part after the last slash is empty, "." or "..", so there is no
    // usable file name to store under.
    for (const char *p_name : {"", ".", "..", "ui/", "ui/..", "ui/."}) {
        // The upload differs from the stored contents, so an import that replaced them in spite of
        // its answer would show in the export below.
        EXPECT_EQ(tmp_import(std::string(R"({"type":1,"fileName":")") + p_name + R"("})", "other bytes"), REFUSED)
            << p_name;
        EXPECT_EQ(folder("/userdata/iot/tmpfile"), std::vector<std::string>{"state.vi"}) << p_name;
        EXPECT_EQ(tmp_export(R"({"type":1})"), "the client's state") << p_name;
    }

    const std::string str_code =
        R"({"irFileIdInfo":{"auxInfo":{"devType":"tv","devManufacturer":"acme","devModel":"t1","keyNum":"1",)"
        R"("keyName":"power"},"data":"AQID"}})";
    // The code must be stored before the export, as the checks below look for its key name and
    // data in the .ir file.
    ASSERT_NE(send("POST", "/olvan/v1/interface/irfile-create", "[" + str_code + "]").find(R"("code":0)"),
              std::string::npos);
    web_run({"mkdir", "-p", path("/mnt/usb/set")});
    // The "content" member selects the backup set, written into the folder given by "path"; the
    // temporary file is one of its three files.
    ASSERT_EQ(tmp_export(R"({"type":2,"path":"/mnt/usb/set","content":[3]})"), R"({"code":0,"message":"ok"})");
    std::vector<std::string> arr_set = folder("/mnt/usb/set");
    ASSERT_EQ(arr_set.size(), 3u);
    EXPECT_EQ(web_read_file(path("/mnt/usb/set/state.vi")), "the client's state");
    // The .ir file is found by its ending because the rest of its name varies. The length test
    // comes first: for a shorter name size() - 3 would wrap around and compare would throw
    // std::out_of_range.
    auto it_ir = std::find_if(arr_set.begin(), arr_set.end(), [](const std::string &str_name) {
        return str_name.size() > 3 && str_name.compare(str_name.size() - 3, 3, ".ir") == 0;
    });
    ASSERT_NE(it_ir, arr_set.end());
    std::string str_codes = web_read_file(path("/mnt/usb/set/" + *it_ir));
    EXPECT_NE(str_codes.find("power"), std::string::npos) << str_codes;
    EXPECT_NE(str_codes.find("AQID"), std::string::npos) << str_codes;
}

// The POST answers before the background writer has produced the file, so the test waits for the
// file and only then compares the download with it.
TEST_F(files_wire, the_object_cache_download_is_the_written_file) {
    const std::string str_body = R"([{"id":"w1","label":"one"},{"id":"w2","label":"two"}])";
    ASSERT_EQ(send("POST", "/olvan/v1/centralctrl/vi_cache_info", str_body), R"({"data":[],"code":0,"message":"ok"})");
    const std::string str_file = path("/userdata/iot/conf/device/vi_cache_new_file.json");
    ASSERT_TRUE(wait_until([&] { return web_file_exists(str_file); }, std::chrono::seconds(45)));
    std::string str_download = get("/olvan/v1/node/vi_cache_export");
    EXPECT_EQ(str_download, web_read_file(str_file));
    // Equality alone would also hold for two empty texts; finding the second object shows that the
    // posted data arrived.
    EXPECT_NE(str_download.find("\"w2\""), std::string::npos) << str_download;
}

// A configuration import of type 2 naming a FIFO without writer, or a
// socket, is refused at once with -3: nothing opens the path for reading,
// the API keeps answering meanwhile and the configuration stays.
TEST_F(files_wire, a_configuration_import_of_a_fifo_or_socket_is_refused_at_once) {
    // An import that replaced the configuration would lose or change this marker, which is read
    // back at the end.
    web_write_file(path("/userdata/iot/conf/marker.json"), "{\"kept\":1}");
    ASSERT_EQ(::mkfifo(path("/userdata/in.fifo").c_str(), 0600), 0);
    std::string str_socket = path("/userdata/in.sock");
    int n_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(n_socket, 0);
    struct sockaddr_un st_addr {};
    st_addr.sun_family = AF_UNIX;
    // sun_path has a fixed size. The strict comparison leaves room for the terminating null that
    // the copy below includes, so a board root with a very long path fails here instead of
    // overrunning the field.
    ASSERT_LT(str_socket.size(), sizeof(st_addr.sun_path));
    std::memcpy(st_addr.sun_path, str_socket.c_str(), str_socket.size() + 1);
    // Binding creates the socket's entry in the file system. Nothing has to listen on it, as the
    // test needs just a path of that file type.
    ASSERT_EQ(::bind(n_socket, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)), 0);
    for (const char *p_path : {"/userdata/in.fifo", "/userdata/in.sock"}) {
        std::atomic<bool> b_done{false};
        std::string str_answer;
        // The import runs in its own thread so that this one can query the API meanwhile. The 60
        // second limit of curl ends the thread even if the service never answers, so the join
        // below returns.
        std::thread th_import([&] {
            str_answer = m_svc.curl({"-m", "60", "-F", std::string(R"(config={"type":2,"path":")") + p_path +
                                                       R"("};type=text/plain)",
                                     m_svc.url("/olvan/v1/project-file/import")})
                             .str_body;
            b_done = true;
        });
        int32_t n_lists = 0;
        bool b_listed = true;
        // The second condition forces at least one list request, even when the import is refused
        // before the loop begins.
        while (!b_done || n_lists == 0) {
            // Once a list request has failed the flag stays false, and later successes cannot hide
            // the failure.
            b_listed = b_listed && m_svc.curl({"-m", "10", m_svc.url("/olvan/v1/node/list")}).str_body.find("\"code\":0") !=
                                       std::string::npos;
            ++n_lists;
        }
        // The join comes before str_answer is read, because the thread writes that string.
        th_import.join();
        EXPECT_EQ(str_answer, REFUSED) << p_path;
        EXPECT_TRUE(b_listed) << p_path << ": node/list unanswered during the import";
    }
    ::close(n_socket);
    // The path must still be a FIFO: the refused import has neither removed it nor put a regular
    // file in its place.
    struct stat st {};
    ASSERT_EQ(::stat(path("/userdata/in.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(web_read_file(path("/userdata/iot/conf/marker.json")), "{\"kept\":1}");
    // This text in the log would mean that the import had gone on to treat the path as an archive.
    EXPECT_EQ(m_svc.log().find("archive cannot be listed"), std::string::npos);
}

}  // namespace
