/*
 * Answers framed read and write requests from the TCP server and a discovery datagram over UDP.
 * DAT_ProtocolQuorProcess copies the head into a zeroed context and branches on its code; the read
 * and write paths try a handler table by masked register address and device type, then a switch.
 * The reply is built in the receive buffer itself, and an AckLen still at 0 means that nothing is
 * sent. Serial number and MAC are read from system variables and written through an external tool.
 */
#include "DAT_ProtocolQuor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "public.h"
#include "sdk_log.h"

namespace {

// Not the wire layout: the blocks sent carry huge_packet_support as one byte, so packet_max_len
// starts at the odd offset 7 and each field is placed singly.
typedef struct _basic_info_hw_stru_t {
    uint16_t vendor_id;
    uint16_t model_id;
    uint16_t protocol_ver;
    uint16_t huge_packet_support;
    uint16_t packet_max_len;
    uint16_t lang_hw_support;
    uint8_t sn_controller[8];
    uint8_t boot_app_mode;
    uint8_t refresh_mode;
    uint8_t ethernet_mac_sign;
    uint8_t ethernet_mac[6];
} _basic_info_hw_t;

const _basic_info_hw_t _sys_basic_info_hw = {0x3609, 0x7215, 0, 0x00A8, 0x0800, 0, {0}, 0x66, 0x55, 0, {0}};

// Positions in the basic-information blocks.
constexpr int32_t INFO_SN_OFFSET = 22;
constexpr int32_t INFO_SN_LEN = 8;
constexpr int32_t INFO_BOOT_MODE_OFFSET = 30;
constexpr int32_t INFO_REFRESH_OFFSET = 31;
constexpr int32_t INFO_MAC_SIGN_OFFSET = 61;
// The MAC ends at byte 67, so QUOR_BASIC_INFO_LEN must be at least 68.
constexpr int32_t INFO_MAC_OFFSET = 62;
constexpr int32_t MAC_LEN = 6;
constexpr uint8_t MAC_SIGN = 0xA8;

constexpr uint8_t CODE_READ = 0;
constexpr uint8_t CODE_WRITE = 1;

const char UDP_REQUEST_TOKEN[] = "ngWxmdn:";
const uint8_t UDPArr[16] = {'a', 'n', 'B', 'p', 'r', 'i', 'm', ':', 'W', 'x', 's', ',', '1', '3', '3', '5'};

// Low byte first: 0x7215 goes out as 15 72.
void put_le16(uint8_t *p, uint16_t n) {
    p[0] = static_cast<uint8_t>(n & 0xFF);
    p[1] = static_cast<uint8_t>(n >> 8);
}

int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two hexadecimal characters as one byte; 0 where they are not hexadecimal.
uint8_t hex_byte(const char *p) {
    int32_t n_hi = hex_digit(p[0]);
    // After a bad first digit the second is not read. "3f" gives 3 * 16 + 15 = 63, while "g1" and
    // "1g" both give 0.
    int32_t n_lo = n_hi < 0 ? -1 : hex_digit(p[1]);
    return n_lo < 0 ? 0 : static_cast<uint8_t>(n_hi * 16 + n_lo);
}

// A system variable read as n_count hexadecimal pairs, one every n_stride
// characters ("sn": 16 digits; "mac_eth0": "aa:bb:..."); zero where it
// cannot be read or is too short.
void read_hex_variable(const char *p_key, uint8_t *p_out, int32_t n_count, int32_t n_stride) {
    char arr_text[SYS_ENV_VALUE_MAX] = {0};
    std::memset(p_out, 0, static_cast<size_t>(n_count));
    if (get_sys_env(p_key, arr_text) != 0) return;
    size_t n_len = std::strlen(arr_text);
    // A pair counts only when its second character lies inside the text. "aa:bb" with stride 3 has
    // length 5: pairs 0 and 1 end at 1 and 4, pair 2 would end at 7, so the rest stays zero.
    for (int32_t n = 0; n < n_count && static_cast<size_t>(n_stride * n + 1) < n_len; ++n) {
        p_out[n] = hex_byte(arr_text + n_stride * n);
    }
}

void read_sn_bytes(uint8_t *p_out) { read_hex_variable("sn", p_out, INFO_SN_LEN, 2); }

void read_mac_bytes(uint8_t *p_out) { read_hex_variable("mac_eth0", p_out, MAC_LEN, 3); }

// Bytes 0..9 shared by both information blocks.
void fill_info_common(uint8_t *p_block) {
    put_le16(p_block + 0, _sys_basic_info_hw.vendor_id);
    put_le16(p_block + 2, _sys_basic_info_hw.model_id);
    put_le16(p_block + 4, _sys_basic_info_hw.protocol_ver);
    p_block[6] = static_cast<uint8_t>(_sys_basic_info_hw.huge_packet_support & 0xFF);
    put_le16(p_block + 7, _sys_basic_info_hw.packet_max_len);
    p_block[9] = static_cast<uint8_t>(_sys_basic_info_hw.lang_hw_support & 0xFF);
}

// Block for FuncBasicInfoRead, with the serial number and MAC of the system variables. The caller
// supplies QUOR_BASIC_INFO_LEN bytes; what is not filled in stays zero.
void ReadCtrlHWBasicCfgInfo(uint8_t *p_block) {
    std::memset(p_block, 0, QUOR_BASIC_INFO_LEN);
    fill_info_common(p_block);
    read_sn_bytes(p_block + INFO_SN_OFFSET);
    p_block[INFO_BOOT_MODE_OFFSET] = 0;
    p_block[INFO_REFRESH_OFFSET] = _sys_basic_info_hw.refresh_mode;
    p_block[INFO_MAC_SIGN_OFFSET] = MAC_SIGN;
    read_mac_bytes(p_block + INFO_MAC_OFFSET);
}

// Block with a fixed serial number of eight ASCII digits, not the board's, and no MAC.
// QUOR_FIXED_INFO_LEN must reach past byte 31, the last one set here.
void ReadHWBasicCfgInfo(uint8_t *p_block) {
    std::memset(p_block, 0, QUOR_FIXED_INFO_LEN);
    fill_info_common(p_block);
    std::memcpy(p_block + INFO_SN_OFFSET, "00000001", INFO_SN_LEN);
    p_block[INFO_BOOT_MODE_OFFSET] = _sys_basic_info_hw.boot_app_mode;
    p_block[INFO_REFRESH_OFFSET] = _sys_basic_info_hw.refresh_mode;
}

void ReadHWModelId(uint8_t *p_data) { put_le16(p_data, _sys_basic_info_hw.model_id); }

void ReadHWSn(uint8_t *p_data) { read_sn_bytes(p_data); }

// Seven bytes: the sign, then a MAC of zeros; the board's own MAC goes out only in the block of
// ReadCtrlHWBasicCfgInfo.
void ReadHWMac(uint8_t *p_data) {
    p_data[0] = MAC_SIGN;
    std::memset(p_data + 1, 0, MAC_LEN);
}

// Lays the reply head over Buf, sets AckLen and the checksum.
void parserReturnResponsePacket(DAT_ProtocolQuor *p_quor) {
    // ACK, DataLength and the reply data must be set before the call, because head and checksum
    // are taken from them. A second call for one request would swap the addresses back.
    QuorProtocol3thHead &st_head = p_quor->Head3th;
    st_head.Head0 = 0xAA;
    st_head.Head1 = 0x55;
    uint8_t n_src = st_head.SourceAdd;
    st_head.SourceAdd = st_head.DestAdd;
    st_head.DestAdd = n_src;
    std::memcpy(p_quor->Buf, &st_head, QUOR_HEAD_LEN);
    // This covers the checksum as long as MIO_TCP_FRAME_MIN_LEN is QUOR_HEAD_LEN plus its 2 bytes.
    p_quor->AckLen = static_cast<uint32_t>(st_head.DataLength) + MIO_TCP_FRAME_MIN_LEN;
    uint16_t n_sum = CounterChecksum(p_quor->Buf, st_head.DataLength);
    put_le16(p_quor->Buf + QUOR_HEAD_LEN + st_head.DataLength, n_sum);
}

// A reply without data.
void answer_empty(DAT_ProtocolQuor *p_quor, uint8_t n_ack) {
    p_quor->Head3th.ACK = n_ack;
    p_quor->Head3th.DataLength = 0;
    parserReturnResponsePacket(p_quor);
}

// Clears the data area a read reply announces, before it is filled.
uint8_t *clear_reply_data(DAT_ProtocolQuor *p_quor) {
    uint8_t *p_data = p_quor->Buf + QUOR_HEAD_LEN;
    // The length is the one the request asks for, so Buf needs room for that many bytes after the
    // head, plus the checksum.
    std::memset(p_data, 0, p_quor->Head3th.DataLength);
    return p_data;
}

// The serial-number and MAC writes rewrite the board's identity: only on
// the production line, while "factory_provision" reads "1".
bool provisioning_open() {
    char arr_value[SYS_ENV_VALUE_MAX] = {0};
    // An unreadable variable or a text such as "01" keeps the writes closed.
    return get_sys_env("factory_provision", arr_value) == 0 && std::strcmp(arr_value, "1") == 0;
}

int FuncBasicInfoRead(DAT_ProtocolQuor *p_quor) {
    if (p_quor->Head3th.DestAdd != 0) {
        answer_empty(p_quor, ERR_F_NOTVALIDCMD);
        return 0;
    }
    uint8_t arr_block[QUOR_BASIC_INFO_LEN];
    ReadCtrlHWBasicCfgInfo(arr_block);
    uint8_t *p_data = clear_reply_data(p_quor);
    // A request longer than the block is still answered at its own length, with zeros.
    if (p_quor->Head3th.DataLength > QUOR_BASIC_INFO_LEN) {
        LOG_INFO("DEVICE", "cfg_info == NULL\n");
    } else {
        std::memcpy(p_data, arr_block, p_quor->Head3th.DataLength);
    }
    parserReturnResponsePacket(p_quor);
    return 0;
}

// Copies the write data into a zeroed block; false (logged) on a bad length.
bool copy_write_block(const DAT_ProtocolQuor *p_quor, uint8_t *p_block) {
    uint16_t n_len = p_quor->Head3th.DataLength;
    if (n_len == 0 || n_len > QUOR_BASIC_INFO_LEN) {
        LOG_INFO("DEVICE", "3rd protocol length invalid");
        return false;
    }
    // A short write leaves the tail zero: 10 bytes do not reach the serial number at 22, which
    // then counts as empty in FuncBasicInfoWrite.
    std::memset(p_block, 0, QUOR_BASIC_INFO_LEN);
    std::memcpy(p_block, p_quor->Buf + QUOR_HEAD_LEN, n_len);
    return true;
}

bool all_zero(const uint8_t *p, int32_t n_len) {
    for (int32_t n = 0; n < n_len; ++n)
        if (p[n] != 0) return false;
    return true;
}

int FuncBasicInfoWrite(DAT_ProtocolQuor *p_quor) {
    if (!provisioning_open()) {
        LOG_INFO("DEVICE", "SN write refused: not in provisioning state");
        answer_empty(p_quor, ERR_F_NOTVALIDCMD);
        return 0;
    }
    uint8_t arr_block[QUOR_BASIC_INFO_LEN];
    // A bad length or, below, an empty serial number ends without a reply, as AckLen stays 0.
    if (!copy_write_block(p_quor, arr_block)) return 0;
    const uint8_t *p_sn = arr_block + INFO_SN_OFFSET;
    LOG_INFO("DEVICE", "SN: %02x%02x%02x%02x%02x%02x%02x%02x\n", p_sn[0], p_sn[1], p_sn[2], p_sn[3], p_sn[4],
             p_sn[5], p_sn[6], p_sn[7]);
    if (all_zero(p_sn, INFO_SN_LEN)) {
        LOG_INFO("DEVICE", "SN is null");
        return 0;
    }
    LOG_INFO("DEVICE", "fw_setenv SN");
    char arr_hex[2 * INFO_SN_LEN + 1];
    // Each turn writes two digits and a terminator that the next turn overwrites; 8 bytes need 16
    // characters plus one.
    for (int32_t n = 0; n < INFO_SN_LEN; ++n) std::snprintf(arr_hex + 2 * n, 3, "%02x", p_sn[n]);
    std::string str_tool = board_path(BP_HALVIN);
    LOG_INFO("DEVICE", "cmd str: %s", (str_tool + " set_sn 100 " + arr_hex).c_str());
    // Blocks until the tool ends, bounded by PROC_TIMEOUT_MS. The joined text above serves the
    // log; the tool gets separate arguments and no shell.
    proc_run({str_tool, "set_sn", "100", arr_hex});
    // This only lays the reply in Buf; it is sent after the sync, once the handler has returned.
    answer_empty(p_quor, ERR_F_ACKOK);
    ::sync();
    return 0;
}

int FuncBasicMacWrite(DAT_ProtocolQuor *p_quor) {
    if (!provisioning_open()) {
        LOG_INFO("DEVICE", "MAC write refused: not in provisioning state");
        answer_empty(p_quor, ERR_F_NOTVALIDCMD);
        return 0;
    }
    uint8_t arr_block[QUOR_BASIC_INFO_LEN];
    if (!copy_write_block(p_quor, arr_block)) return 0;
    // The data starts at register 0x3D, so byte 0 is the sign and the address follows, in the
    // layout ReadHWMac answers. The sign is not compared.
    const uint8_t *p_mac = arr_block + 1;
    LOG_INFO("DEVICE", "MAC: %02x:%02x:%02x:%02x:%02x:%02x\n", p_mac[0], p_mac[1], p_mac[2], p_mac[3], p_mac[4],
             p_mac[5]);
    if (all_zero(p_mac, MAC_LEN)) {
        LOG_INFO("DEVICE", "mac is null");
        return 0;
    }
    LOG_INFO("DEVICE", "fw_setenv mac");
    char arr_text[18];
    std::snprintf(arr_text, sizeof(arr_text), "%02x:%02x:%02x:%02x:%02x:%02x", p_mac[0], p_mac[1], p_mac[2],
                  p_mac[3], p_mac[4], p_mac[5]);
    std::string str_tool = board_path(BP_HALVIN);
    LOG_INFO("DEVICE", "cmd str: %s", (str_tool + " set_mac 100 0 " + arr_text).c_str());
    proc_run({str_tool, "set_mac", "100", "0", arr_text});
    answer_empty(p_quor, ERR_F_ACKOK);
    ::sync();
    return 0;
}

// Hook for the 0x01xxxxxx write area; nothing is sorted on this board.
int Deal_3thSort(uint8_t *p_buf, uint16_t n_len) {
    (void)p_buf;
    (void)n_len;
    return 0;
}

// The mask drops the top address byte, so a SENDERCARD read at 0x01000000 lands here as well as
// one at 0.
const Protocol3rdProcessor_t protocol3rdprocessor_read[] = {
    {0x00000000, 0x00FFFFFF, FuncBasicInfoRead, DEAL_MIDDLEWARE, SENDERCARD},
};

const Protocol3rdProcessor_t protocol3rdprocessor_write[] = {
    {0x00000000, 0xFFFFFFFF, FuncBasicInfoWrite, DEAL_MIDDLEWARE, SENDERCARD},
    {0x0000003D, 0xFFFFFFFF, FuncBasicMacWrite, DEAL_MIDDLEWARE, SENDERCARD},
};

// Runs the first matching row; true when that row alone answers.
template <size_t N>
bool run_table(const Protocol3rdProcessor_t (&arr_table)[N], DAT_ProtocolQuor *p_quor, bool b_write) {
    const QuorProtocol3thHead &st_head = p_quor->Head3th;
    for (const Protocol3rdProcessor_t &st_row : arr_table) {
        if ((st_head.RegAddress & st_row.protocol_mask) != st_row.protocol_cmd ||
            st_head.DevType != st_row.protocol_devtype)
            continue;
        if (b_write) {
            LOG_INFO("DEVICE", "writecmd 0x%.8x, len:%x, senderid:%x, have function", st_head.RegAddress,
                     st_head.DataLength, st_head.DestAdd);
        }
        if (st_row.func == nullptr) {
            LOG_INFO("DEVICE", b_write ? "Err:writecmd 0x%.8x have no function" : "Err:readcmd 0x%.8x have no function",
                     st_head.RegAddress);
        } else {
            st_row.func(p_quor);
        }
        // A row of another type would have its function run and then let the caller's own switch
        // run too.
        return st_row.protocol_protype == DEAL_MIDDLEWARE;
    }
    return false;
}

void ReadReqCommandAnalysis3rd(DAT_ProtocolQuor *p_quor) {
    if (run_table(protocol3rdprocessor_read, p_quor, false)) return;
    QuorProtocol3thHead &st_head = p_quor->Head3th;
    // Reached when no table row has answered, such as register 0 of another device type. A read of
    // no bytes gets no reply.
    if (st_head.DataLength == 0) return;
    // Refused at the requested length with zeros, where answer_empty would cut the length to 0.
    if ((st_head.RegAddress & 0xFF000000u) != 0) {
        clear_reply_data(p_quor);
        st_head.ACK = ERR_F_NOTVALIDCMD;
        parserReturnResponsePacket(p_quor);
        return;
    }
    uint8_t arr_value[QUOR_FIXED_INFO_LEN] = {0};
    size_t n_value_len = 0;
    // Registers match byte offsets in the information block: 0x16 is 22, the serial number, and
    // 0x3D is 61, the MAC sign.
    switch (st_head.RegAddress & 0x00FFFFFFu) {
        case 0x000000:
            ReadHWBasicCfgInfo(arr_value);
            n_value_len = QUOR_FIXED_INFO_LEN;
            break;
        case 0x000002:
            ReadHWModelId(arr_value);
            n_value_len = 2;
            break;
        case 0x000006:
            arr_value[0] = MAC_SIGN;
            n_value_len = 1;
            break;
        case 0x000007:
            put_le16(arr_value, _sys_basic_info_hw.packet_max_len);
            n_value_len = 2;
            break;
        case 0x000016:
            ReadHWSn(arr_value);
            n_value_len = INFO_SN_LEN;
            break;
        case 0x00003D:
            ReadHWMac(arr_value);
            n_value_len = 1 + MAC_LEN;
            break;
        // AckLen is still 0, so an unknown register stays unanswered.
        default:
            return;
    }
    uint8_t *p_data = clear_reply_data(p_quor);
    // The reply keeps the requested length: a model read of 4 bytes gives 15 72 00 00, one of 1
    // byte gives 15.
    std::memcpy(p_data, arr_value, std::min<size_t>(n_value_len, st_head.DataLength));
    st_head.ACK = ERR_F_ACKOK;
    parserReturnResponsePacket(p_quor);
}

void WriteReqCommandAnalysis3rd(DAT_ProtocolQuor *p_quor) {
    if (run_table(protocol3rdprocessor_write, p_quor, true)) return;
    const QuorProtocol3thHead &st_head = p_quor->Head3th;
    // For device type SENDERCARD the table has already handled the two identity addresses, so the
    // calls below serve the other types.
    switch (st_head.RegAddress >> 16) {
        case 0x0000:
            if (st_head.RegAddress == 0x0000) {
                FuncBasicInfoWrite(p_quor);
            } else if (st_head.RegAddress == 0x003D) {
                FuncBasicMacWrite(p_quor);
            } else {
                LOG_INFO("DEVICE", "sendto data len %d\n", p_quor->buflen);
                answer_empty(p_quor, ERR_F_NOTVALIDCMD);
            }
            break;
        case 0x0100:
            if ((st_head.RegAddress & 0xFFFF) == 0 && st_head.DataLength == 1) {
                LOG_INFO("DEVICE", "sendto data len %d\n", p_quor->buflen);
            }
            Deal_3thSort(p_quor->Buf, p_quor->buflen);
            answer_empty(p_quor, ERR_F_ACKOK);
            break;
        default:
            LOG_INFO("DEVICE", "sendto data len %d\n", p_quor->buflen);
            answer_empty(p_quor, ERR_F_ACKOK);
            break;
    }
}

// Copies and checks the head; false (logged) for a short frame or bad head.
bool Handle3thHead(DAT_ProtocolQuor *p_quor, const uint8_t *buf, int len) {
    if (len < MIO_TCP_FRAME_MIN_LEN) {
        LOG_INFO("DEVICE", "length is small:%d", len);
        return false;
    }
    // The struct takes the wire bytes as they are, so wider fields follow the host's byte order.
    // The length test above must come first, as the copy reads QUOR_HEAD_LEN bytes.
    std::memcpy(&p_quor->Head3th, buf, QUOR_HEAD_LEN);
    if (p_quor->Head3th.Head0 != 0x55 || p_quor->Head3th.Head1 != 0xAA) {
        LOG_INFO("DEVICE", "cmd data head error.");
        return false;
    }
    return true;
}

}  // namespace

uint16_t CounterChecksum(const uint8_t *buf, uint16_t n_data_len) {
    uint32_t n_sum = 0;
    // Starts at 2 to leave out the two marker bytes. The result wraps at 16 bits: a sum of 0xB000
    // plus 0x5555 is 0x10555 and gives 0x0555.
    for (int32_t n = 2; n < QUOR_HEAD_LEN + n_data_len; ++n) n_sum += buf[n];
    return static_cast<uint16_t>(n_sum + 0x5555);
}

int DAT_ProtocolQuorProcess(MIO_TCPServer *server, int fd, uint8_t *buf, int len) {
    if (server == nullptr) return 1;
    DAT_ProtocolQuor st_quor;
    std::memset(&st_quor, 0, sizeof(st_quor));
    if (!Handle3thHead(&st_quor, buf, len)) return 1;
    // The reply overwrites the request in this buffer, so handlers must copy write data out before
    // they answer.
    st_quor.Buf = buf;
    st_quor.buflen = static_cast<uint16_t>(len);
    if (st_quor.Head3th.Code == CODE_WRITE) {
        WriteReqCommandAnalysis3rd(&st_quor);
    } else if (st_quor.Head3th.Code == CODE_READ) {
        ReadReqCommandAnalysis3rd(&st_quor);
    }
    // Another code, an unanswered register or a bad write length ends here with 1; otherwise the
    // result is that of SendData.
    if (st_quor.AckLen == 0) return 1;
    return server->SendData(server, fd, st_quor.Buf, static_cast<int>(st_quor.AckLen));
}

int DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver *receiver, uint32_t n_addr, uint16_t n_port, uint8_t *data,
                              int len) {
    (void)n_addr;
    (void)n_port;
    if (receiver == nullptr || data == nullptr) return 0;
    const size_t n_token = sizeof(UDP_REQUEST_TOKEN) - 1;
    // A prefix test: bytes after the token are ignored, and other datagrams get no reply.
    if (len >= static_cast<int>(n_token) && std::memcmp(data, UDP_REQUEST_TOKEN, n_token) == 0) {
        receiver->Response(receiver, UDPArr, sizeof(UDPArr));
    }
    return 0;
}
