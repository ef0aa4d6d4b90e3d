// Lcd against the real service: centrald with the simulated device-SDK
// service in a scratch board tree; the panel's factory login is accepted and
// the framework is told to take live reports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <string>

#include "lcd_test_util.h"
#include "service_harness.h"
#include "test_board.h"

TEST(Service, FactoryLoginIsAcceptedByTheRealService) {
    std::string str_root = make_board_root();
    int32_t n_offset = port_offset_pick(g_centrald_ports);
    ASSERT_GT(n_offset, 0);
    child_spec_stru_t st_sim;
    st_sim.arr_args = {SDK_SIM_BIN, "--builtin-board"};
    st_sim.arr_env = {{"BOARD_ROOT", str_root}};
    st_sim.str_out = str_root + "/tmp/sim.out";
    pid_t n_sim = child_start(st_sim);
    pid_t n_svc = service_start(CENTRALD_BIN, str_root, n_offset);
    bool b_up = service_wait_up(str_root, 0, std::chrono::seconds(60));

    lcdtest::Scratch st_scratch;
    lcdtest::LcdProcess st_lcd(st_scratch);
    uint16_t n_port = static_cast<uint16_t>(18102 + n_offset);
    if (b_up) {
        st_lcd.setEnv(QStringLiteral("KRP_SCRIPT"), QStringLiteral("quit"));
        EXPECT_TRUE(st_lcd.start({QStringLiteral("-p"), QString::number(n_port)}));
        EXPECT_TRUE(st_lcd.waitFinished());
    }
    child_stop(&n_svc);
    child_stop(&n_sim);
    port_offset_release(n_offset);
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
