// fwguard as it runs at boot: the real binary against a scratch board tree
// with the stand-in boot-control tool (tools/rkboot-sim), the fixture
// variable tool behind a recorder, and the scriptable board HAL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using lines_t = std::vector<std::string>;

// ---- process and file helpers ------------------------------------------------

pid_t spawn(const lines_t &argv, const lines_t &extra_env) {
    // posix_spawn takes non-const char pointers, hence the casts. The pointers borrow the storage
    // of argv, which outlives the call.
    std::vector<char *> p_argv;
    for (const std::string &str_arg : argv)
        p_argv.push_back(const_cast<char *>(str_arg.c_str()));
    // Both pointer arrays must end in a null entry, as posix_spawn gets no length.
    p_argv.push_back(nullptr);
    // The child gets the inherited environment without BOARD_ROOT, then the extra entries. Were an
    // inherited BOARD_ROOT kept, the child would see two values and could work on the wrong tree.
    std::vector<std::string> env_store;
    for (char **p_env = environ; *p_env != nullptr; ++p_env) {
        std::string str_env(*p_env);
        // rfind from position 0 matches only at the start of the string, so a variable that merely
        // contains this text further on is kept.
        if (str_env.rfind("BOARD_ROOT=", 0) != 0)
            env_store.push_back(str_env);
    }
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> p_envp;
    // The pointers are taken only once env_store is complete. A later push_back could move the
    // strings and leave the earlier pointers dangling.
    for (std::string &str_env : env_store)
        p_envp.push_back(&str_env[0]);
    p_envp.push_back(nullptr);
    pid_t n_pid = -1;
    // The first argument is used as a path with no PATH search, so callers pass a full path. A
    // failure comes back as a nonzero return value and becomes -1 here.
    if (posix_spawn(&n_pid, p_argv[0], nullptr, nullptr, p_argv.data(), p_envp.data()) != 0)
        return -1;
    return n_pid;
}

// Exit status (0..255), or -1 when the process did not exit normally.
int wait_exit(pid_t n_pid) {
    int n_status = 0;
    // The negative check must come first: waitpid with -1 waits for any child, so a failed spawn
    // could otherwise reap a different process.
    if (n_pid < 0 || waitpid(n_pid, &n_status, 0) != n_pid)
        return -1;
    // Death by a signal gives -1, while a program that exits with -1 shows as 255, so the two stay
    // distinguishable.
    return WIFEXITED(n_status) ? WEXITSTATUS(n_status) : -1;
}

// Starts the program and blocks until it ends. A failed start and an abnormal end both give -1.
int run(const lines_t &argv, const lines_t &extra_env = {}) {
    return wait_exit(spawn(argv, extra_env));
}

// A file that is absent gives an empty list, so for the call files "never called" and "no file
// yet" read the same.
lines_t read_lines(const fs::path &path) {
    lines_t lines;
    std::ifstream in(path);
    std::string str_line;
    while (std::getline(in, str_line))
        lines.push_back(str_line);
    return lines;
}

// Replaces earlier content and creates the parent directories. An empty text still creates the
// file, which the lock test relies on for its hold file.
void write_file(const fs::path &path, const std::string &str_text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << str_text;
}

// Puts each record on its own indented line for failure messages.
std::string join(const lines_t &lines) {
    std::string str_out;
    for (const std::string &str_line : lines)
        str_out += "  " + str_line + "\n";
    return str_out;
}

// ---- the scratch board -----------------------------------------------------------

class Board {
  public:
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. If it fails,
    // root_ stays empty and prepare() reports that as false.
    Board() {
        const char *p_tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the directory would land directly under "/".
        std::string str_tmpl = std::string(p_tmp && *p_tmp ? p_tmp : "/tmp") + "/fwguard_XXXXXX";
        char *p_dir = mkdtemp(&str_tmpl[0]);
        if (p_dir != nullptr)
            root_ = p_dir;
    }
    ~Board() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }

    // Lays out the tree, puts the stand-ins in and sets the variables
    // (a null value leaves the variable out).
    bool prepare(const char *p_mode, const char *p_system) {
        if (root_.empty())
            return false;
        // The script has to run first, since the copies below need usr/bin and an existing corvane
        // in it.
        if (run({"/bin/bash", SOURCE_ROOT "/scripts/make-board-root.sh", root_.string()}) != 0)
            return false;
        fs::path bin = root_ / "usr/bin";
        fs::copy_file(SOURCE_ROOT "/tools/rkboot-sim/rkboot_control", bin / "rkboot_control");
        // The rename frees the name before the recorder is copied in, because copy_file fails with
        // an exception when the target exists. The recorder then sits at the path fwguard calls,
        // with the fixture tool beside it.
        fs::rename(bin / "corvane", bin / "corvane.fixture");
        fs::copy_file(SOURCE_ROOT "/tests/fwguard/corvane_recorder", bin / "corvane");
        // Set in each prepared tree, which is why sync_file=0 appears in the expected variables of
        // all rows.
        std::string str_env = "sync_file=0\n";
        if (p_mode != nullptr)
            str_env += std::string("upgrade_mode=") + p_mode + "\n";
        if (p_system != nullptr)
            str_env += std::string("upgrade_system=") + p_system + "\n";
        write_file(root_ / "var/corvane/env", str_env);
        return true;
    }

    // Returns at once. The caller has to reap the process, as run_fwguard() does through
    // wait_exit().
    pid_t start() const { return spawn({FWGUARD_BIN}, {"BOARD_ROOT=" + root_.string()}); }
    int run_fwguard() const { return wait_exit(start()); }

    const fs::path &root() const { return root_; }

    lines_t hal_calls() const { return read_lines(root_ / "var/hal/calls"); }
    lines_t rkboot_calls() const { return read_lines(root_ / "var/rkboot/calls"); }
    lines_t corvane_calls() const { return read_lines(root_ / "var/corvane/calls"); }
    // Sorted so that a comparison does not depend on the order in which variables were rewritten
    // in the file.
    lines_t env() const {
        lines_t lines = read_lines(root_ / "var/corvane/env");
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Log records as "LEVEL TAG text".
    lines_t log() const {
        // Two leading fields are skipped, then level, bracketed tag and the text after the colon
        // are captured. For example, "d t INFO  [UPGRADE] p q: start" becomes "INFO UPGRADE
        // start". The regex is static so it is compiled once.
        static const std::regex re(R"(^\S+ \S+ (\w+)\s+\[([^\]]*)\] \S+ \S+: (.*)$)");
        lines_t records;
        for (const std::string &str_line : read_lines(root_ / "userdata/log/fwguard.log")) {
            std::smatch m;
            if (std::regex_match(str_line, m, re)) {
                records.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
            } else {
                // A line of another shape is kept under a marker, so it still shows in failure
                // output and still counts when the log must be empty.
                records.push_back("UNPARSED " + str_line);
            }
        }
        return records;
    }

  private:
    fs::path root_;
};

// Whether `wanted` appears in `records` in this order (other records between).
bool in_order(const lines_t &records, const lines_t &wanted, std::string *p_missing) {
    // Each search begins one past the previous match, so a text wanted twice needs two records.
    // With records a, b, a, wanting a, a matches positions 0 and 2, while wanting b, b fails and
    // reports b. *p_missing is written only on failure.
    size_t n_at = 0;
    for (const std::string &str_want : wanted) {
        auto it = std::find(records.begin() + n_at, records.end(), str_want);
        if (it == records.end()) {
            *p_missing = str_want;
            return false;
        }
        n_at = static_cast<size_t>(it - records.begin()) + 1;
    }
    return true;
}

// ---- boot-control reports ------------------------------------------------------

const char *const k_report_a =  // slot 0 has the higher priority: A runs
    "info.magic = 0x42414241\n"
    "info.slot[0]->priority = 15\n"
    "info.slot[0]->tries_remaining = 0\n"
    "info.slot[0]->successful_boot = 1\n"
    "info.slot[1]->priority = 14\n"
    "info.slot[1]->tries_remaining = 7\n"
    "info.slot[1]->successful_boot = 0\n";
// Only the two priority lines are given, which is enough for the running slot to be worked out.
const char *const k_report_b =  // slot 1 higher: B runs
    "info.slot[0]->priority = 14\n"
    "info.slot[1]->priority = 15\n";
const char *const k_report_tie =  // equal priorities: B runs
    "info.slot[0]->priority = 14\n"
    "info.slot[1]->priority = 14\n";
// Each 99 or 98 would outrank 15 if taken for the priority of slot 1 and would flip the result to
// B. The carriage returns check that a trailing \r does not spoil the number.
const char *const k_report_noise =  // A runs; the other lines must not count as priorities
    "slot suffix: info.slot_suffix = _a\n"
    "info.slot[2]->priority = 99\n"
    "info.slot[-1]->priority = 99\n"
    "info.slot[1]->tries_remaining = 99\n"
    "info.slot[1]->successful_boot = 98\n"
    "info.slot[0]->priority = 15\r\n"
    "info.slot[1]->priority = 14\r\n";
// Names both slots but gives no priority for either, so the running slot is expected to be -1.
const char *const k_report_no_priority =
    "info.slot[0]->tries_remaining = 7\n"
    "info.slot[1]->successful_boot = 1\n";

// Calls as the HAL records them. A scenario line has the same function and partition but ends in
// the value to return, so "boot -5" makes the boot copy fail with -5.
const char *const k_boot = "quor_partition_backup_withdelay boot 500";
const char *const k_system = "quor_partition_backup_withdelay system 500";
// The bare call that fetches the slot report.
const char *const k_run = "rkboot_control";
// Expected only where both copies succeeded and no upgrade marker was set; the confirmed and
// failed upgrade rows do without it.
const char *const k_otherretry = "rkboot_control otherretry";

// ---- the decision table ------------------------------------------------------------

struct fwguard_row_stru_t {
    // Also becomes the gtest parameter name, so it must be unique and use only letters, digits and
    // underscores.
    const char *p_name;
    // An empty string differs from null: the tool then runs and prints nothing, so a call is still
    // recorded.
    const char *p_report;  // null: no boot-control tool in the tree
    const char *p_mode;    // upgrade_mode, null: absent
    const char *p_system;  // upgrade_system, null: absent
    // An empty text means no scripted failure.
    const char *p_hal;     // HAL scenario file
    bool b_no_log_conf;    // remove the log rules file
    // Compared as a whole list, so an extra call fails the row just as a missing one does.
    lines_t hal_calls;     // in order
    lines_t rkboot_calls;  // in order
    lines_t env_after;     // sorted key=value lines
    // Other records may lie between these, but each text must match a full record.
    lines_t log_in_order;  // "LEVEL TAG text"; $ROOT is the board root
    // Compared with the whole record text, not as a substring: "start" here does not forbid
    // "get_upgrade_env start...".
    lines_t log_absent;    // texts that must not be logged (any level, tag)
    // The low byte of the return value: -81 shows as 256 - 81 = 175 and -1 as 255. A failed copy
    // or an unknown slot is only logged, and the process still exits with 0.
    int n_exit;
};

// The rows follow one rule: upgrade_mode is compared with the running slot, 0 for A and 1 for B.
// If equal and without a marker, the start is normal; if different, the running slot is copied
// over the other and upgrade_mode is set to the running slot. With a marker in upgrade_system,
// equality means the upgrade is confirmed, both partitions are copied and the marker is removed,
// while a difference means it failed and the marker stays. A marker of -1 counts as none.
const fwguard_row_stru_t k_rows[] = {
    {"normal_start",
     k_report_b,
     "1",
     nullptr,
     "",
     false,
     {},
     {k_run},
     {"sync_file=0", "upgrade_mode=1"},
     {"INFO UPGRADE 分区校验启动", "INFO UPGRADE get_upgrade_env start...",
      "INFO UPGRADE g_now_partition : 1", "DEBUG HAL upgrade_mode 1", "INFO UPGRADE n_ret : 0",
      "INFO UPGRADE g_upgread_partition : 1", "ERROR HAL NOT FOUND, memset p_result to 0",
      "INFO UPGRADE g_upgread_flag : -1", "INFO UPGRADE get_upgrade_env end...", "INFO UPGRADE start",
      "INFO UPGRADE normal start", "INFO UPGRADE end"},
     {"Partition backup A->B", "Partition backup B->A"},
     0},
    {"backup_a_to_b",
     k_report_a,
     "1",
     nullptr,
     "",
     false,
     {k_boot, k_system},
     {k_run, k_otherretry},
     {"sync_file=0", "upgrade_mode=0"},
     {"INFO UPGRADE g_now_partition : 0", "INFO UPGRADE start", "INFO UPGRADE Partition backup A->B",
      "INFO DEVICE [cmd] : [$ROOT/usr/bin/corvane set upgrade_mode 0]", "INFO UPGRADE end"},
     {"normal start", "The system upgrade fails"},
     0},
    {"backup_b_to_a_on_equal_priorities",
     k_report_tie,
     "0",
     nullptr,
     "",
     false,
     {k_boot, k_system},
     {k_run, k_otherretry},
     {"sync_file=0", "upgrade_mode=1"},
     {"INFO UPGRADE g_now_partition : 1", "INFO UPGRADE Partition backup B->A", "INFO UPGRADE end"},
     {},
     0},
    {"upgrade_confirmed",
     k_report_a,
     "0",
     "1",
     "",
     false,
     {k_boot, k_system},
     {k_run},
     {"sync_file=0", "upgrade_mode=0"},
     {"INFO UPGRADE g_upgread_flag : 1", "INFO UPGRADE start", "INFO UPGRADE system is upgraded successfully",
      "INFO UPGRADE end"},
     {"Partition backup A->B", "Partition backup B->A", "normal start"},
     0},
    {"upgrade_failed_repairs_other_slot",
     k_report_b,
     "0",
     "0",
     "",
     false,
     {k_boot, k_system},
     {k_run},
     {"sync_file=0", "upgrade_mode=1", "upgrade_system=0"},
     {"INFO UPGRADE g_upgread_flag : 0", "INFO UPGRADE The system upgrade fails",
      "INFO UPGRADE Partition backup B->A", "INFO DEVICE [cmd] : [$ROOT/usr/bin/corvane set upgrade_mode 1]",
      "INFO UPGRADE end"},
     {"system is upgraded successfully"},
     0},
    {"marker_minus_one_counts_as_absent",
     k_report_b,
     "0",
     "-1",
     "",
     false,
     {k_boot, k_system},
     {k_run, k_otherretry},
     {"sync_file=0", "upgrade_mode=1", "upgrade_system=-1"},
     {"INFO UPGRADE g_upgread_flag : -1", "INFO UPGRADE Partition backup B->A"},
     {"The system upgrade fails"},
     0},
    {"boot_backup_fails",
     k_report_a,
     "1",
     nullptr,
     "quor_partition_backup_withdelay boot -5\n",
     false,
     {k_boot},
     {k_run},
     {"sync_file=0", "upgrade_mode=1"},
     {"INFO UPGRADE Partition backup A->B", "ERROR UPGRADE error code -5", "INFO UPGRADE end"},
     {"[cmd] : [$ROOT/usr/bin/corvane set upgrade_mode 0]"},
     0},
    {"system_backup_fails_keeps_marker",
     k_report_a,
     "0",
     "3",
     "quor_partition_backup_withdelay system -7\n",
     false,
     {k_boot, k_system},
     {k_run},
     {"sync_file=0", "upgrade_mode=0", "upgrade_system=3"},
     {"ERROR UPGRADE error code -7", "INFO UPGRADE end"},
     {"system is upgraded successfully"},
     0},
    {"report_lines_parsed_by_form",
     k_report_noise,
     "0",
     nullptr,
     "",
     false,
     {},
     {k_run},
     {"sync_file=0", "upgrade_mode=0"},
     {"INFO UPGRADE g_now_partition : 0", "INFO UPGRADE normal start"},
     {},
     0},
    // Without a priority line the running slot is unknown: nothing is copied.
    {"no_priority_line_changes_nothing",
     k_report_no_priority,
     "0",
     nullptr,
     "",
     false,
     {},
     {k_run},
     {"sync_file=0", "upgrade_mode=0"},
     {"ERROR UPGRADE rkboot_control reports no slot priority", "INFO UPGRADE g_now_partition : -1",
      "INFO UPGRADE start", "ERROR UPGRADE error code -3", "INFO UPGRADE end"},
     {"Partition backup A->B", "Partition backup B->A", "system is upgraded successfully", "normal start"},
     0},
    {"empty_report_changes_nothing",
     "",
     "1",
     "1",
     "",
     false,
     {},
     {k_run},
     {"sync_file=0", "upgrade_mode=1", "upgrade_system=1"},
     {"ERROR UPGRADE rkboot_control reports no slot priority", "ERROR UPGRADE error code -3"},
     {"system is upgraded successfully"},
     0},
    {"missing_boot_control_tool_changes_nothing",
     nullptr,
     "0",
     nullptr,
     "",
     false,
     {},
     {},
     {"sync_file=0", "upgrade_mode=0"},
     {"ERROR UPGRADE rkboot_control reports no slot priority", "ERROR UPGRADE error code -3"},
     {"Partition backup B->A"},
     0},
    {"missing_upgrade_mode_exits_81",
     k_report_a,
     nullptr,
     "1",
     "",
     false,
     {},
     {k_run},
     {"sync_file=0", "upgrade_system=1"},
     {"ERROR HAL NOT FOUND, memset p_result to 0", "INFO UPGRADE n_ret : -81",
      "ERROR UPGRADE get_sys_env err", "ERROR UPGRADE error code -81"},
     {"get_upgrade_env end...", "start"},
     256 - 81},
    {"missing_log_rules_exits_before_work",
     k_report_a,
     "1",
     nullptr,
     "",
     true,
     {},
     {},
     {"sync_file=0", "upgrade_mode=1"},
     {},
     {},
     255},
};

// Test names and failure messages show the row by its name.
void PrintTo(const fwguard_row_stru_t &row, std::ostream *p_os) {
    *p_os << row.p_name;
}

// Holds no state: each row builds its own Board in the test body, so rows cannot affect one
// another.
class FwguardTable : public ::testing::TestWithParam<fwguard_row_stru_t> {};

TEST_P(FwguardTable, Run) {
    const fwguard_row_stru_t &row = GetParam();
    Board board;
    // Without a complete tree none of the later checks would mean anything, so the test stops
    // here.
    ASSERT_TRUE(board.prepare(row.p_mode, row.p_system));
    const fs::path &root = board.root();
    // Both this and an empty report leave the priorities unknown; the recorded tool calls tell
    // them apart, none here against one there.
    if (row.p_report == nullptr) {
        fs::remove(root / "usr/bin/rkboot_control");
    } else {
        write_file(root / "var/rkboot/report", row.p_report);
    }
    // Inputs go in after prepare() has built the tree and before the process starts.
    write_file(root / "var/hal/scenario", row.p_hal);
    if (row.b_no_log_conf)
        fs::remove(root / "usr/process/etc/sdk_log.conf");

    EXPECT_EQ(board.run_fwguard(), row.n_exit);

    EXPECT_EQ(board.hal_calls(), row.hal_calls);
    EXPECT_EQ(board.rkboot_calls(), row.rkboot_calls);
    EXPECT_EQ(board.env(), row.env_after);

    lines_t records = board.log();
    // Takes a copy, since the rows are shared constants, and replaces the first $ROOT only; no row
    // text holds more than one. The real path is known only once the Board exists.
    auto with_root = [&](std::string str_text) {
        size_t n_at = str_text.find("$ROOT");
        if (n_at != std::string::npos)
            str_text.replace(n_at, 5, root.string());
        return str_text;
    };
    lines_t wanted;
    for (const std::string &str_want : row.log_in_order)
        wanted.push_back(with_root(str_want));
    std::string str_missing;
    EXPECT_TRUE(in_order(records, wanted, &str_missing))
        << "missing or out of order: " << str_missing << "\nlog:\n"
        << join(records);
    for (const std::string &str_absent : row.log_absent) {
        std::string str_text = with_root(str_absent);
        for (const std::string &str_rec : records) {
            // Finds the second space to cut off level and tag. In "ERROR UPGRADE error code -5"
            // the spaces are at 5 and 13, so the text starts at 14.
            size_t n_space = str_rec.find(' ', str_rec.find(' ') + 1);
            EXPECT_NE(str_rec.substr(n_space + 1), str_text) << "unexpected record: " << str_rec;
        }
    }
    // Such a row lists no wanted or unwanted texts, so the loops above prove nothing for it and
    // the empty log has to be checked here.
    if (row.b_no_log_conf) {
        EXPECT_TRUE(records.empty()) << join(records);
    }

    // The lock file exists after every run, readable and writable by its owner only.
    struct stat st_lock;
    // This also runs for the row without log rules, so the lock file has to be created before that
    // early exit.
    ASSERT_EQ(stat((root / "userdata/fwguard_lock").c_str(), &st_lock), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear too.
    EXPECT_EQ(st_lock.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Decision, FwguardTable, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<fwguard_row_stru_t> &info) {
                             // Without this generator the tests would be numbered instead of
                             // named.
                             return std::string(info.param.p_name);
                         });

// A failed upgrade leaves the marker; the next boot backs up again and confirms.
TEST(FwguardSequence, FailedUpgradeIsConfirmedOnNextBoot) {
    Board board;
    ASSERT_TRUE(board.prepare("0", "0"));
    // The report stays the same for both runs: B is the running slot throughout.
    write_file(board.root() / "var/rkboot/report", k_report_b);

    ASSERT_EQ(board.run_fwguard(), 0);
    // Slot 1 differed from upgrade_mode 0, so the first run copies B over A and sets the mode to
    // 1. The marker has to survive, as it is what makes the second run confirm.
    EXPECT_EQ(board.env(), (lines_t{"sync_file=0", "upgrade_mode=1", "upgrade_system=0"}));
    ASSERT_EQ(board.run_fwguard(), 0);
    // Mode and running slot now agree while the marker is still set, so the second run confirms
    // and removes it.
    EXPECT_EQ(board.env(), (lines_t{"sync_file=0", "upgrade_mode=1"}));
    EXPECT_EQ(board.hal_calls(), (lines_t{k_boot, k_system, k_boot, k_system}));
    EXPECT_EQ(board.rkboot_calls(), (lines_t{k_run, k_run}));
    lines_t corvane = board.corvane_calls();
    // Setting the name without a value is how the marker gets deleted.
    EXPECT_NE(std::find(corvane.begin(), corvane.end(), "corvane set upgrade_system"), corvane.end())
        << join(corvane);
    std::string str_missing;
    // Both runs append to one log, so the failure and the later confirmation are looked for in a
    // single pass.
    EXPECT_TRUE(
        in_order(board.log(),
                 {"INFO UPGRADE The system upgrade fails", "INFO UPGRADE system is upgraded successfully"},
                 &str_missing))
        << str_missing;
}

// While one instance runs (held inside the boot-control tool), a second one
// exits with -1 and does nothing.
TEST(FwguardLock, SecondInstanceExitsWhileFirstRuns) {
    Board board;
    ASSERT_TRUE(board.prepare("1", nullptr));
    const fs::path &root = board.root();
    write_file(root / "var/rkboot/report", k_report_a);
    // Must exist before the first start, or the tool would not wait. Its presence is what counts,
    // not its content.
    write_file(root / "var/rkboot/hold", "");

    pid_t n_first = board.start();
    ASSERT_GT(n_first, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A recorded call shows that the first instance is in the tool and therefore past the lock.
    // The deadline keeps the test from hanging if that never happens.
    while (board.rkboot_calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read once more, so a call recorded just before the deadline still counts.
    bool b_first_inside = !board.rkboot_calls().empty();

    // A second instance that wrongly gets past the lock would wait in the
    // tool too: give it a few seconds, then let everything finish.
    pid_t n_second_pid = b_first_inside ? board.start() : -1;
    // Stays -1 if the second instance never exits in time, which cannot be confused with the
    // expected 255.
    int n_second = -1;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n_status = 0;
    while (n_second_pid > 0 && std::chrono::steady_clock::now() < deadline) {
        // WNOHANG makes waitpid return 0 while the process still runs, so the loop can watch its
        // deadline.
        if (waitpid(n_second_pid, &n_status, WNOHANG) == n_second_pid) {
            n_second = WIFEXITED(n_status) ? WEXITSTATUS(n_status) : -1;
            // Marks the process as reaped, so it is not waited for again below.
            n_second_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Has to be read before the hold is lifted, because the first instance then goes on to call
    // the tool again with otherretry.
    lines_t calls_while_held = board.rkboot_calls();
    // Lifting the hold must precede the waits, or the first instance would never finish.
    fs::remove(root / "var/rkboot/hold");
    if (n_second_pid > 0)
        wait_exit(n_second_pid);
    int n_first_exit = wait_exit(n_first);

    // The assertions come only after both processes are reaped. An earlier return would destroy
    // the Board while they still worked in its tree.
    ASSERT_TRUE(b_first_inside) << "first instance never ran the boot-control tool";
    EXPECT_EQ(n_second, 255);
    EXPECT_EQ(calls_while_held, (lines_t{k_run}));
    EXPECT_EQ(n_first_exit, 0);
    // Only the first instance worked: one start record, one backup, one mode change.
    lines_t records = board.log();
    // Counted rather than searched, since a second start record is what would show that the other
    // instance got through.
    EXPECT_EQ(std::count(records.begin(), records.end(), "INFO UPGRADE 分区校验启动"), 1) << join(records);
    EXPECT_EQ(board.hal_calls(), (lines_t{k_boot, k_system}));
    EXPECT_EQ(board.env(), (lines_t{"sync_file=0", "upgrade_mode=0"}));
}

}  // namespace
