// Lcd against the real service: centrald with the simulated device-SDK
// service in a scratch board tree; the panel's factory login is accepted and
// the framework is told to take live reports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <string>
#include <thread>

#include "lcd_test_util.h"
#include "test_board.h"

namespace {

bool port_free(uint16_t n_port) {
    int n_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    st_addr.sin_port = htons(n_port);
    bool b_free = ::bind(n_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr)) == 0;
    ::close(n_fd);
    return b_free;
}

// An offset that leaves the service's two web ports free on loopback.
int free_port_offset() {
    for (int n_try = 0; n_try < 200; ++n_try) {
        int n_offset = 2000 + static_cast<int>((::getpid() * 7 + n_try * 13) % 40000);
        if (port_free(static_cast<uint16_t>(18102 + n_offset)) && port_free(static_cast<uint16_t>(18103 + n_offset))) {
            return n_offset;
        }
    }
    return -1;
}

pid_t spawn(const std::vector<std::string> &args, const std::string &str_root, int n_offset, const std::string &str_out) {
    pid_t n_pid = ::fork();
    if (n_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        FILE *p_out = std::freopen(str_out.c_str(), "w", stdout);
        (void)p_out;
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::setenv("BOARD_ROOT", str_root.c_str(), 1);
        ::setenv("BOARD_PORT_OFFSET", std::to_string(n_offset).c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &str_arg : args) argv.push_back(const_cast<char *>(str_arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return n_pid;
}

void stop(pid_t n_pid) {
    if (n_pid <= 0) return;
    ::kill(n_pid, SIGTERM);
    ::waitpid(n_pid, nullptr, 0);
}

bool wait_for_text(const std::string &str_path, const std::string &str_text, std::chrono::seconds limit) {
    auto t_end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < t_end) {
        if (read_file(str_path).find(str_text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

TEST(Service, FactoryLoginIsAcceptedByTheRealService) {
    std::string str_root = make_board_root();
    int n_offset = free_port_offset();
    ASSERT_GE(n_offset, 0);
    pid_t n_sim = spawn({SDK_SIM_BIN, "--builtin-board"}, str_root, n_offset, str_root + "/tmp/sim.out");
    pid_t n_svc = spawn({CENTRALD_BIN}, str_root, n_offset, str_root + "/tmp/centrald.out");
    bool b_up = wait_for_text(str_root + "/userdata/log/centrald.log", "start-up done", std::chrono::seconds(60));

    lcdtest::Scratch st_scratch;
    lcdtest::LcdProcess st_lcd(st_scratch);
    uint16_t n_port = static_cast<uint16_t>(18102 + n_offset);
    if (b_up) {
        st_lcd.setEnv(QStringLiteral("KRP_SCRIPT"), QStringLiteral("quit"));
        EXPECT_TRUE(st_lcd.start({QStringLiteral("-p"), QString::number(n_port)}));
        EXPECT_TRUE(st_lcd.waitFinished());
    }
    stop(n_svc);
    stop(n_sim);
    ASSERT_TRUE(b_up) << read_file(str_root + "/tmp/centrald.out");

    EXPECT_EQ(st_lcd.exitCode(), 0) << st_lcd.errors().constData();
    // Logged in: the framework is given the report address, not "not connected".
    QString str_ws = QStringLiteral("ws://127.0.0.1:%1/olvan/v1/ws").arg(n_port);
    EXPECT_TRUE(st_lcd.record().contains(QStringLiteral("post ff000000 \"%1\\x00\"").arg(str_ws)))
        << st_lcd.record().join('\n').toStdString();
    EXPECT_FALSE(st_lcd.record().contains(QStringLiteral("post fc0c0c0e \"\"")));
    std::string str_log = read_file(str_root + "/userdata/log/centrald.log");
    EXPECT_EQ(str_log.find("T2xtZWd4"), std::string::npos) << "the panel's password is never logged";
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
