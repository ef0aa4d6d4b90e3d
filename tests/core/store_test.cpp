// The JSON state-file store: fallback order, repair, backups, modes and
// durability under SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "board_paths.h"
#include "control_manager.h"
#include "mio_json.h"
#include "test_board.h"

namespace {

// The three conditions a copy on disk can be in: it parses, it does not exist, or it is there but
// is not valid JSON. The numeric values 0, 1 and 2 are what the trace message of the fallback test
// prints.
enum copy_state_e { GOOD, MISSING, CORRUPT };

struct store_paths_stru_t {
    std::string str_file, str_bak, str_default;
};

// The file and its backup share one directory, while the default has the same name in the defaults
// directory. A distinct name per case is therefore enough to keep the three copies of one case
// apart from those of another.
store_paths_stru_t make_paths(const std::string &str_name) {
    std::string str_dir = board_path("/userdata/iot/conf/");
    return {str_dir + str_name, str_dir + str_name + ".bak", board_path(BP_DEFAULT_DIR) + str_name};
}

// Removes what is there first, so MISSING needs no branch of its own. CORRUPT writes an object
// that breaks off after its key, as a half-finished write would leave it. The name in p_who is
// used for GOOD alone and later tells which copy was read.
void put(const std::string &str_path, copy_state_e e_state, const char *p_who) {
    ::unlink(str_path.c_str());
    if (e_state == GOOD) write_file(str_path, std::string("{\"who\":\"") + p_who + "\"}");
    if (e_state == CORRUPT) write_file(str_path, "{\"who\": ");
}

// Gives an empty string when the member is absent or holds no string, so callers can compare
// without checking for null.
std::string who(const mio_json *p_json) {
    mio_json *p_item = mio_json_getobjectitem(p_json, "who");
    return p_item && p_item->valuestring ? p_item->valuestring : "";
}

// Keeps just the permission bits, so a regular file with mode 0100600 gives 0600. A file that
// cannot be examined gives 0, which differs from the modes expected here.
mode_t mode_of(const std::string &str_path) {
    struct stat st;
    return ::stat(str_path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(store_read, falls_back_file_then_backup_then_default_and_repairs_the_file) {
    Control_Module &store = Control_Module::get_instance();
    const copy_state_e states[] = {GOOD, MISSING, CORRUPT};
    // Three states for three copies make 27 cases, and the counter gives them the names case0 to
    // case26, so a repair made in one case cannot affect the next.
    int n_case = 0;
    for (copy_state_e e_file : states) {
        for (copy_state_e e_bak : states) {
            for (copy_state_e e_def : states) {
                store_paths_stru_t p = make_paths("case" + std::to_string(n_case++) + ".json");
                put(p.str_file, e_file, "file");
                put(p.str_bak, e_bak, "bak");
                put(p.str_default, e_def, "default");
                // Taken before the read, because the read itself may rewrite the file.
                std::string str_file_before = read_file(p.str_file);

                mio_json *p_json = store.read_data_from_json(p.str_file.c_str(), p.str_bak.c_str(), p.str_default.c_str());

                // The first good copy in the order file, backup, default wins. For example, a
                // corrupt file, a missing backup and a good default give "default"; with no good
                // copy the expectation is empty and the read must return null.
                std::string str_expect = e_file == GOOD  ? "file"
                                         : e_bak == GOOD ? "bak"
                                         : e_def == GOOD ? "default"
                                                         : "";
                SCOPED_TRACE("file " + std::to_string(e_file) + " bak " + std::to_string(e_bak) + " default " +
                             std::to_string(e_def));
                if (str_expect.empty()) {
                    EXPECT_EQ(p_json, nullptr);
                    EXPECT_EQ(read_file(p.str_file), str_file_before) << "nothing to repair from";
                    // Existence is checked apart from the content, so a read that created an empty
                    // file where there was none would show up too.
                    EXPECT_EQ(file_exists(p.str_file), e_file != MISSING);
                } else {
                    ASSERT_NE(p_json, nullptr);
                    EXPECT_EQ(who(p_json), str_expect);
                    // The copies carry different "who" values, so equal bytes prove that the file
                    // was restored from the very copy the data came from. When the file itself was
                    // good there is nothing to compare.
                    if (str_expect == "bak") {
                        EXPECT_EQ(read_file(p.str_file), read_file(p.str_bak));
                    } else if (str_expect == "default") {
                        EXPECT_EQ(read_file(p.str_file), read_file(p.str_default));
                    }
                }
                EXPECT_EQ(file_exists(p.str_bak), e_bak != MISSING) << "a read never writes the backup";
                mio_json_delete(p_json);
            }
        }
    }
}

TEST(store_read, null_copies_are_no_copies) {
    store_paths_stru_t p = make_paths("nulls.json");
    EXPECT_EQ(Control_Module::get_instance().read_data_from_json(p.str_file.c_str(), nullptr, nullptr), nullptr);
    // With no copy to fall back on, the failed read must not create the file either.
    EXPECT_FALSE(file_exists(p.str_file));
    put(p.str_file, GOOD, "file");
    // The same call with null paths succeeds once the file is good, so null for backup and default
    // is a valid argument and not an error in itself.
    mio_json *p_json = Control_Module::get_instance().read_data_from_json(p.str_file.c_str(), nullptr, nullptr);
    EXPECT_EQ(who(p_json), "file");
    mio_json_delete(p_json);
}

TEST(store_read, credentials_are_masked_in_the_log) {
    store_paths_stru_t p = make_paths("cloud.json");
    write_file(p.str_file, R"({"user":"alice","password":"hunter2-secret","nested":{"token":"tok-XYZ-123"}})");
    mio_json *p_json = Control_Module::get_instance().read_data_from_json(p.str_file.c_str(), nullptr, nullptr);
    ASSERT_NE(p_json, nullptr);
    // Masking applies to the logged text alone; the caller still gets the real value.
    EXPECT_STREQ(mio_json_getobjectitem(p_json, "password")->valuestring, "hunter2-secret") << "the tree is not masked";
    mio_json_delete(p_json);
    std::string str_log = read_file(board_path("/userdata/log/centrald.log"));
    // This positive match gives the two checks below their meaning: if nothing had been logged,
    // the secrets would be absent as well.
    EXPECT_NE(str_log.find("alice"), std::string::npos) << "the tree is logged";
    EXPECT_EQ(str_log.find("hunter2-secret"), std::string::npos);
    // The token sits inside a nested object, so this shows that masking goes deeper than the top
    // level.
    EXPECT_EQ(str_log.find("tok-XYZ-123"), std::string::npos);
}

TEST(store_write, keeps_the_previous_version_as_backup) {
    Control_Module &store = Control_Module::get_instance();
    store_paths_stru_t p = make_paths("writes.json");
    mio_json *p_a = mio_json_parse(R"({"who":"first"})");
    mio_json *p_b = mio_json_parse(R"({"who":"second"})");

    EXPECT_EQ(store.write_data_to_json(p_a, p.str_file.c_str(), p.str_bak.c_str()), 0);
    EXPECT_FALSE(file_exists(p.str_bak)) << "no backup of a file that did not exist";
    // The second write is the first one that finds an existing file, so it is the one that has to
    // produce a backup.
    EXPECT_EQ(store.write_data_to_json(p_b, p.str_file.c_str(), p.str_bak.c_str()), 0);

    mio_json *p_file = mio_json_fromfile(p.str_file.c_str());
    mio_json *p_bak = mio_json_fromfile(p.str_bak.c_str());
    EXPECT_EQ(who(p_file), "second");
    EXPECT_EQ(who(p_bak), "first");
    // The test frees the two trees it wrote as well as the two it read back, since writing a tree
    // leaves it with the caller.
    for (mio_json *p_json : {p_a, p_b, p_file, p_bak}) mio_json_delete(p_json);
}

TEST(store_write, secret_files_and_their_backup_are_private) {
    Control_Module &store = Control_Module::get_instance();
    store_paths_stru_t p = make_paths("secret.json");
    mio_json *p_json = mio_json_parse(R"({"password":"x"})");
    ASSERT_EQ(store.write_data_to_json(p_json, p.str_file.c_str(), p.str_bak.c_str(), SECRET_FILE_MODE), 0);
    EXPECT_EQ(mode_of(p.str_file), 0600u);
    // The first write had no earlier file to save, so the backup and its mode can be checked only
    // after a second one.
    ASSERT_EQ(store.write_data_to_json(p_json, p.str_file.c_str(), p.str_bak.c_str(), SECRET_FILE_MODE), 0);
    EXPECT_EQ(mode_of(p.str_bak), 0600u);
    mio_json_delete(p_json);
}

TEST(store_write, failure_is_reported_and_leaves_no_partial_file) {
    mio_json *p_json = mio_json_parse(R"({"who":"x"})");
    // The parent directory does not exist, so the file cannot be created. The null backup path
    // keeps the backup step out of this case.
    std::string str_missing_dir = board_path("/userdata/no/such/dir/file.json");
    EXPECT_LT(Control_Module::get_instance().write_data_to_json(p_json, str_missing_dir.c_str(), nullptr), 0);
    EXPECT_FALSE(file_exists(str_missing_dir));
    mio_json_delete(p_json);
}

// A child rewrites one state file in a loop and is killed at random moments:
// the file (and its backup) always parse as one of the two trees.
TEST(store_write, survives_sigkill_at_any_moment) {
    store_paths_stru_t p = make_paths("crash.json");
    // The padding makes each version more than 20,000 bytes long, which gives a kill more chance
    // to land in the middle of a write.
    std::string str_big(20000, 'x');
    const std::string str_a = "{\"who\":\"A\",\"pad\":\"" + str_big + "\"}";
    const std::string str_b = "{\"who\":\"B\",\"pad\":\"" + str_big + "\"}";
    // Written twice, so that the backup exists before the first kill: a
    // child killed before its first write must still find both files.
    mio_json *p_seed = mio_json_parse(str_a.c_str());
    // The first pass creates the file and the second turns that version into the backup. Both hold
    // tree A, so "A" is a valid answer even if a child is killed before it writes.
    for (int n_seed = 0; n_seed < 2; ++n_seed)
        ASSERT_EQ(Control_Module::get_instance().write_data_to_json(p_seed, p.str_file.c_str(), p.str_bak.c_str()),
                  0);
    mio_json_delete(p_seed);

    // The fixed seed repeats the same series of delays in every run, though the point a child has
    // reached when it is killed still depends on scheduling.
    std::mt19937 rng(12345);
    for (int n_round = 0; n_round < 25; ++n_round) {
        pid_t n_pid = ::fork();
        ASSERT_GE(n_pid, 0);
        // The child never leaves the loop below and ends only by the signal, so it cannot run on
        // into the parent's checks or the remaining tests.
        if (n_pid == 0) {
            mio_json *p_a = mio_json_parse(str_a.c_str());
            mio_json *p_b = mio_json_parse(str_b.c_str());
            // Even passes write A and odd passes write B, so the file and its backup normally hold
            // different trees, and a mix of the two would not go unnoticed.
            for (unsigned n = 0;; ++n) {
                Control_Module::get_instance().write_data_to_json(n % 2 ? p_b : p_a, p.str_file.c_str(),
                                                                  p.str_bak.c_str());
            }
        }
        // The delay runs from 200 to 20199 microseconds, so kills are spread from the child's
        // start to well into its loop.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 20000));
        ::kill(n_pid, SIGKILL);
        ::waitpid(n_pid, nullptr, 0);
        // The child has been reaped by now, so nothing writes while the two files are read. Each
        // must parse and name one of the two trees; which one depends on the moment of the kill.
        for (const std::string &str_path : {p.str_file, p.str_bak}) {
            mio_json *p_json = mio_json_fromfile(str_path.c_str());
            ASSERT_NE(p_json, nullptr) << str_path << " round " << n_round;
            std::string str_who = who(p_json);
            EXPECT_TRUE(str_who == "A" || str_who == "B") << str_who;
            mio_json_delete(p_json);
        }
    }
}
