// Round trip through the project's own schema text: messages serialised by
// the generated C++ code are decoded by `protoc --decode` (names) and
// `protoc --decode_raw` (bare field numbers) against the .proto files under
// proto/, and the output is compared with text written by hand. protoc runs as a child process with a fixed argument list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "dcs_interface.pb.h"
#include "dcs_public.pb.h"
#include "schema_c_side.h"

// POSIX leaves this declaration to the program. RunProtoc passes it to posix_spawn so that protoc
// inherits the test's environment.
extern char **environ;

namespace {

#ifndef SCHEMA_PROTOC
#error "SCHEMA_PROTOC (path of protoc) must be defined by the build"
#endif
#ifndef SCHEMA_PROTO_DIR
#error "SCHEMA_PROTO_DIR (the project's proto/ folder) must be defined by the build"
#endif

// Used both as the file to execute and as argv[0]. posix_spawn does not search PATH, so this has
// to be a usable path and not a bare program name.
const std::string kProtoc = SCHEMA_PROTOC;
const std::string kProtoDir = SCHEMA_PROTO_DIR;

// Outcome of one protoc run. exit_code stays -1 if the child could not be started or ended by a
// signal, so a check against 0 fails in those cases too. When the start itself fails, err holds a
// message from RunProtoc instead of the child's error output.
struct ProcResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Creates an empty, uniquely named file and returns its path, or an empty string on failure. The
// file is left on disk, and the caller has to unlink it.
std::string TempPath(const char *tag) {
    std::string dir = ::testing::TempDir();
    if (dir.empty())
        dir = "/tmp/";
    if (dir.back() != '/')
        dir += '/';
    // mkstemp replaces the six trailing X characters in place, so it needs a writable,
    // NUL-terminated copy and the X run must stay at the very end of the name.
    std::string tmpl = dir + "schema_" + tag + "_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return {};
    // Just the name is needed from here on: RunProtoc and the child open the file again by path.
    close(fd);
    return std::string(buf.data());
}

// Reads the whole file without newline translation. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs protoc with `args` (after argv[0]), feeding `input` on its standard
// input. No shell is involved.
ProcResult RunProtoc(const std::vector<std::string> &args, const std::string &input) {
    ProcResult r;
    const std::string in_path = TempPath("in");
    const std::string out_path = TempPath("out");
    const std::string err_path = TempPath("err");
    // The default exit_code of -1 goes back with this message, so Decode and DecodeRaw report it
    // as a failed run.
    if (in_path.empty() || out_path.empty() || err_path.empty()) {
        r.err = "mkstemp failed";
        return r;
    }
    {
        // The inner scope closes the stream, which flushes the payload to disk before the child
        // opens the file. Binary mode and an explicit size keep zero bytes and 0xff intact.
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in.write(input.data(), static_cast<std::streamsize>(input.size()));
    }

    // argv holds bare pointers into these strings. The vector must therefore be complete before
    // the first pointer is taken, because a later push_back could move the strings, and it must
    // outlive the posix_spawn call.
    std::vector<std::string> argv_text;
    argv_text.push_back(kProtoc);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child and replace its descriptors 0, 1 and 2. Using files instead
    // of pipes means neither side can block on a full pipe, however long the payload or the output
    // is. The last argument is a creation mode, which has no effect without O_CREAT: TempPath has
    // already created the files.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kProtoc.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        r.err = std::string("posix_spawn: ") + std::strerror(rc);
    } else {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so only EINTR leads to
        // another attempt.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // WEXITSTATUS has a meaning only after a normal exit. The output files are read after the
        // wait, when the child has finished writing them.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out_path);
        r.err = ReadFile(err_path);
    }
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

// Turns serialised bytes into text with field and enumeration names. The .proto file is given by
// its full path, which must lie below --proto_path for protoc to accept it. A failed run is
// recorded with protoc's error output, and the text is still returned, so the caller's comparison
// usually fails as well.
std::string Decode(const std::string &file, const std::string &message, const std::string &bytes) {
    ProcResult r =
        RunProtoc({"--proto_path=" + kProtoDir, "--decode=" + message, kProtoDir + "/" + file}, bytes);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// Needs no .proto file: the output shows what is on the wire, with field numbers for names and
// plain integers for enumerations and booleans. It therefore catches a renumbered field, which
// Decode would miss if the schema and the generated code changed together.
std::string DecodeRaw(const std::string &bytes) {
    ProcResult r = RunProtoc({"--decode_raw"}, bytes);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

// ------------------------------------------------------------- central control

TEST(RoundTrip, UartSettings) {
    // Each field gets a non-zero value, since a proto3 field at its default is left out of the
    // bytes and would go unchecked.
    ApiUartInfoPb m;
    m.mutable_interface()->set_slot(1);
    m.mutable_interface()->set_connector(3);
    m.set_boundrate(115200);
    m.set_databit(UART_DATA_8_BIT);
    m.set_stopbit(UART_STOP_2_BIT);
    m.set_paritybit(UART_PARITY_EVEN);
    m.set_isslave(true);
    m.set_timeout(150);
    m.set_uartmode(UART_MODE_MODBUS);
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_central_ctrl.proto", "ApiUartInfoPb", bytes),
              "interface {\n"
              "  slot: 1\n"
              "  connector: 3\n"
              "}\n"
              "boundRate: 115200\n"
              "dataBit: UART_DATA_8_BIT\n"
              "stopBit: UART_STOP_2_BIT\n"
              "parityBit: UART_PARITY_EVEN\n"
              "isSlave: true\n"
              "timeout: 150\n"
              "uartMode: UART_MODE_MODBUS\n");
    // The same bytes without names pin the numbers: UART_DATA_8_BIT is 3 in field 3,
    // UART_PARITY_EVEN is 2 in field 5, and true is 1 in field 6.
    EXPECT_EQ(DecodeRaw(bytes),
              "1 {\n"
              "  1: 1\n"
              "  2: 3\n"
              "}\n"
              "2: 115200\n"
              "3: 3\n"
              "4: 2\n"
              "5: 2\n"
              "6: 1\n"
              "7: 150\n"
              "8: 2\n");
}

TEST(RoundTrip, NetDataWithBinaryPayload) {
    ApiNetDataPb m;
    // The connector is left at 0, so the expected text has a slot line and no connector line.
    m.mutable_interface()->set_slot(100);
    m.set_mode(NET_MODE_ART_NET);
    m.set_ipaddr("10.0.0.7");
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and A and B are such digits. Length 4 counts 0x01, A, B and 0xff. The text format prints the
    // two unprintable bytes in octal, as \001 and \377.
    m.set_data(
        std::string("\x01"
                    "AB\xff",
                    4));
    m.set_net(1);
    m.set_subnet(2);
    m.set_universe(3);
    m.set_waitmode(WAIT_MODE_YES);
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_central_ctrl.proto", "ApiNetDataPb", bytes),
              "interface {\n"
              "  slot: 100\n"
              "}\n"
              "mode: NET_MODE_ART_NET\n"
              "ipAddr: \"10.0.0.7\"\n"
              "data: \"\\001AB\\377\"\n"
              "net: 1\n"
              "subnet: 2\n"
              "universe: 3\n"
              "waitMode: WAIT_MODE_YES\n");
}

TEST(RoundTrip, DeviceCtrlAndKey) {
    ApiDeviceCtrlPb ctrl;
    ctrl.set_deviceid(42);
    // With no schema, protoc first tries to read a length-delimited field as a nested message.
    // Here P and W parse as field 10 with value 0x57, but R then announces a field whose length is
    // the space, 0x20 or 32, with three bytes left. The attempt fails and the field is printed as
    // a string.
    ctrl.set_data("PWR ON\r");
    ctrl.set_online_state(true);
    std::string bytes;
    ASSERT_TRUE(ctrl.SerializeToString(&bytes));
    EXPECT_EQ(DecodeRaw(bytes),
              "1: 42\n"
              "2: \"PWR ON\\r\"\n"
              "3: 1\n");

    ApiDeviceKeyPb key;
    key.set_keyid(17);
    key.set_code(1);
    // SerializeToString replaces the previous content of the string, so the buffer can be used
    // again without clearing it.
    ASSERT_TRUE(key.SerializeToString(&bytes));
    EXPECT_EQ(Decode("dcs_central_ctrl.proto", "ApiDeviceKeyPb", bytes), "keyId: 17\ncode: 1\n");
}

// ---------------------------------------------------------------------- device

TEST(RoundTrip, SetTimeWithKeywordFieldAndNegativeZone) {
    ApiDeviceSetTimePb m;
    m.set_mode(SYNC_RTC);
    // auto is a C++ keyword, so the generated accessor carries a trailing underscore. The schema
    // name has none, and the decoded text shows plain auto.
    m.set_auto_(true);
    // mutable_time creates the nested message on first use and keeps ownership; the pointer is
    // valid only while m holds it.
    TimePb *t = m.mutable_time();
    t->set_year(2024);
    t->set_month(2);
    t->set_day(29);
    t->set_hour(23);
    t->set_minute(59);
    t->set_second(58);
    m.set_timezone(-8);
    m.set_ntp_addr("ntp.example.org");
    m.set_timezone_str("UTC-08:00");
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_device.proto", "ApiDeviceSetTimePb", bytes),
              "mode: SYNC_RTC\n"
              "auto: true\n"
              "time {\n"
              "  year: 2024\n"
              "  month: 2\n"
              "  day: 29\n"
              "  hour: 23\n"
              "  minute: 59\n"
              "  second: 58\n"
              "}\n"
              "timezone: -8\n"
              "ntp_addr: \"ntp.example.org\"\n"
              "timezone_str: \"UTC-08:00\"\n");
}

TEST(RoundTrip, NetSettingsAndUpgradeProgress) {
    SetDeviceNetInfo set;
    // The new element belongs to set, so nothing is freed here.
    ApiDeviceSetNetInfoPb *e = set.add_arr();
    e->mutable_interface()->set_slot(100);
    e->mutable_netinfo()->set_ipaddr("192.168.0.10");
    e->mutable_netinfo()->set_netmask("255.255.255.0");
    e->mutable_netinfo()->set_gateway("192.168.0.1");
    e->set_mode(ALONE);
    std::string bytes;
    ASSERT_TRUE(set.SerializeToString(&bytes));
    EXPECT_EQ(Decode("dcs_device.proto", "SetDeviceNetInfo", bytes),
              "arr {\n"
              "  interface {\n"
              "    slot: 100\n"
              "  }\n"
              "  netinfo {\n"
              "    ipaddr: \"192.168.0.10\"\n"
              "    netmask: \"255.255.255.0\"\n"
              "    gateway: \"192.168.0.1\"\n"
              "  }\n"
              "  mode: ALONE\n"
              "}\n");

    ApiUpgradeGetRatePb rate;
    rate.mutable_unpackrate()->set_status(UPGRADE_STATUS_ING);
    rate.mutable_unpackrate()->set_rate(40);
    UpgradeSubRatePb *sub = rate.add_arr();
    sub->mutable_interface()->set_slot(4);
    UpgradePartRateParaPb *part = sub->add_arr();
    part->set_status(UPGRADE_STATUS_ERR);
    part->set_type(UPGRADE_TYPE_FPGA);
    part->set_id(2);
    part->set_rate(99);
    ASSERT_TRUE(rate.SerializeToString(&bytes));
    // Only fields 2 and 4 were filled, so the outer numbers jump from 2 to 4. UPGRADE_STATUS_ERR
    // travels as 255, and UPGRADE_TYPE_FPGA as 2 in field 2 of the innermost message.
    EXPECT_EQ(DecodeRaw(bytes),
              "2 {\n"
              "  1: 1\n"
              "  2: 40\n"
              "}\n"
              "4 {\n"
              "  1 {\n"
              "    1: 4\n"
              "  }\n"
              "  2 {\n"
              "    1: 255\n"
              "    2: 2\n"
              "    3: 2\n"
              "    4: 99\n"
              "  }\n"
              "}\n");
}

// ------------------------------------------------------------------- interface

TEST(RoundTrip, ConnectorInfo) {
    ApiInterfaceGetConnectorInfoPb m;
    m.mutable_interface()->set_slot(2);
    m.mutable_interface()->set_connector(1);
    // The enumerator's spelling is part of the schema. The decoded text below has to match it
    // letter for letter, so a corrected spelling would break this test.
    m.set_stable(SOURCE_TURE);
    m.set_interlaced(true);
    ResolutionTimingPb *t = m.mutable_timing();
    t->set_h_total(2200);
    t->set_h_display(1920);
    t->set_h_front(88);
    t->set_h_sync(44);
    t->set_h_polarity(1);
    t->set_v_total(1125);
    t->set_v_display(1080);
    t->set_v_front(4);
    t->set_v_sync(5);
    t->set_v_polarity(1);
    t->set_refresh(60);
    m.mutable_colour()->set_depth(DEPTH_10);
    m.mutable_colour()->set_gamut(GAMUT_BT2020);
    m.mutable_audio()->set_valid(true);
    m.mutable_audio()->set_mode(AUDIO_SIMULATE);
    // C++ accessors are lower case whatever the schema uses; the decoded text brings back
    // Maximum_Frame_average_Light_Level in its own case.
    m.mutable_metadata()->set_maximum_frame_average_light_level(400);
    m.set_capacitymode(CAPACITY_MODE_UNVALID);
    m.set_source_jitter(true);
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_interface.proto", "ApiInterfaceGetConnectorInfoPb", bytes),
              "interface {\n"
              "  slot: 2\n"
              "  connector: 1\n"
              "}\n"
              "stable: SOURCE_TURE\n"
              "interlaced: true\n"
              "timing {\n"
              "  h_total: 2200\n"
              "  h_display: 1920\n"
              "  h_front: 88\n"
              "  h_sync: 44\n"
              "  h_polarity: 1\n"
              "  v_total: 1125\n"
              "  v_display: 1080\n"
              "  v_front: 4\n"
              "  v_sync: 5\n"
              "  v_polarity: 1\n"
              "  refresh: 60\n"
              "}\n"
              "colour {\n"
              "  depth: DEPTH_10\n"
              "  gamut: GAMUT_BT2020\n"
              "}\n"
              "audio {\n"
              "  valid: true\n"
              "  mode: AUDIO_SIMULATE\n"
              "}\n"
              "metadata {\n"
              "  Maximum_Frame_average_Light_Level: 400\n"
              "}\n"
              "capacityMode: CAPACITY_MODE_UNVALID\n"
              "source_jitter: true\n");

    // and the C form reads the same bytes
    uint32_t c_values[4] = {0, 0, 0, 0};
    // ASSERT stops the test when unpacking fails, so the four values are compared only if they
    // were filled. They come from different depths of the message: the total width, the displayed
    // height and the refresh rate from timing, then the light level from metadata.
    ASSERT_EQ(
        schema_c_unpack_connector(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), c_values),
        0);
    EXPECT_EQ(c_values[0], 2200u);
    EXPECT_EQ(c_values[1], 1080u);
    EXPECT_EQ(c_values[2], 60u);
    EXPECT_EQ(c_values[3], 400u);
}

TEST(RoundTrip, ThumbTimingLimitRequest) {
    ThumbTimingEvaluationPb m;
    ThumbTimingEvaluation *e = m.add_thumbtimingevaluations();
    e->set_tagname(THUMB_HEIGHT);
    e->mutable_thumbtiming()->set_frame(60);
    e->mutable_thumbtiming()->set_width(3840);
    e->mutable_thumbtiming()->set_height(2160);
    e->set_colorspace(COLOR_RGB444);
    e->set_colordepth(COLOR_DEPTH8);
    e->set_thumbminbandwidth(25000000);
    e->set_thumbmaxbandwidth(594000000);
    e->set_ignorecolordepth(1);
    // This value is above 4294967295, the largest 32-bit unsigned number, so it comes back whole
    // only if the field is 64 bits wide.
    e->set_thumbmaxbandwidth_bps(12000000000ULL);
    e->set_interface_type(HDMI_2_1);
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_interface.proto", "ThumbTimingEvaluationPb", bytes),
              "thumbTimingEvaluations {\n"
              "  tagName: THUMB_HEIGHT\n"
              "  thumbTiming {\n"
              "    frame: 60\n"
              "    width: 3840\n"
              "    height: 2160\n"
              "  }\n"
              "  ColorSpace: COLOR_RGB444\n"
              "  ColorDepth: COLOR_DEPTH8\n"
              "  thumbMinBandWidth: 25000000\n"
              "  thumbMaxBandWidth: 594000000\n"
              "  ignoreColorDepth: 1\n"
              "  thumbMaxBandWidth_bps: 12000000000\n"
              "  interface_type: HDMI_2_1\n"
              "}\n");
}

TEST(RoundTrip, TimingLimitAnswerWithErrorAtField100) {
    EvaluationRespPb m;
    // add_arr appends a new element on each call, so further fields of the same element go through
    // mutable_arr with its index. Element 0 carries the two limits, and element 1 just an error.
    m.add_arr()->set_tagvaluemax(4096);
    m.mutable_arr(0)->set_tagvaluemin(640);
    m.add_arr()->mutable_err()->set_code(3);
    m.mutable_arr(1)->mutable_err()->set_msg("bad");
    std::string bytes;
    ASSERT_TRUE(m.SerializeToString(&bytes));

    EXPECT_EQ(Decode("dcs_interface.proto", "EvaluationRespPb", bytes),
              "arr {\n"
              "  tagValueMax: 4096\n"
              "  tagValueMin: 640\n"
              "}\n"
              "arr {\n"
              "  err {\n"
              "    code: 3\n"
              "    msg: \"bad\"\n"
              "  }\n"
              "}\n");
    // Field 100 needs a two-byte key, unlike fields 1 to 15: 100 * 8 + 2 is 802, written as 0xA2
    // 0x06. The raw output shows that the number survives.
    EXPECT_EQ(DecodeRaw(bytes),
              "1 {\n"
              "  1: 4096\n"
              "  2: 640\n"
              "}\n"
              "1 {\n"
              "  100 {\n"
              "    1: 3\n"
              "    2: \"bad\"\n"
              "  }\n"
              "}\n");
}

// ------------------------------------------------------------ protoc-c bytes

TEST(RoundTrip, BytesPackedByTheCFormDecodeWithTheSchemaText) {
    uint8_t buf[256];
    // A length of 0 counts as failure here; otherwise n is the number of bytes of buf that are
    // used.
    size_t n = schema_c_pack_uart_data(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    // The string is built from pointer and length because the payload contains a zero byte, which
    // would end a C string early. It is printed as \000, and the A after it is the fifth data
    // byte.
    EXPECT_EQ(
        Decode("dcs_central_ctrl.proto", "ApiUartDataPb", std::string(reinterpret_cast<char *>(buf), n)),
        "interface {\n"
        "  slot: 2\n"
        "  connector: 5\n"
        "}\n"
        "data: \"\\001\\002\\377\\000A\"\n"
        "pollingTime: 200\n"
        "uartMode: UART_MODE_DMX\n");
}

// ----------------------------------------------------------------- edge cases

TEST(RoundTrip, EmptyPayloadParsesToDefaults) {
    ApiInterfaceGetConnectorInfoPb m;
    // Zero bytes form a valid message in which no field is present, so parsing succeeds.
    ASSERT_TRUE(m.ParseFromString(std::string()));
    EXPECT_EQ(m.interface().slot(), 0u);
    EXPECT_EQ(m.interface().connector(), 0u);
    // Reading timing() on the next line returns a shared default object and does not create the
    // field; mutable_timing() would make it present.
    EXPECT_FALSE(m.has_timing());
    EXPECT_EQ(m.timing().h_total(), 0u);  // an absent timing reads as all zeros
    EXPECT_EQ(m.stable(), SOURCE_FALSE);

    ApiCardGetAttribPb cards;
    ASSERT_TRUE(cards.ParseFromString(std::string()));
    EXPECT_EQ(cards.arr_size(), 0);

    // and a message at its defaults serialises to nothing
    std::string bytes;
    ASSERT_TRUE(ApiDeviceKeyPb().SerializeToString(&bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(RoundTrip, UnknownEnumNumberIsKept) {
    // wire: field 2 (state) = 7, a number IoStateEnum does not name
    const std::string bytes("\x10\x07", 2);
    ApiIoStatePb m;
    ASSERT_TRUE(m.ParseFromString(bytes));
    // Proto3 enumerations are open: the parser stores 7 in the field although no enumerator has
    // that number, so the comparison is made on the integer.
    EXPECT_EQ(static_cast<int>(m.state()), 7);
    std::string again;
    ASSERT_TRUE(m.SerializeToString(&again));
    // The key 0x10 is field 2 with wire type 0, and 0x07 is its value. Getting both bytes back
    // shows that a number unknown to this build can be passed on unchanged.
    EXPECT_EQ(again, bytes);
}

}  // namespace
