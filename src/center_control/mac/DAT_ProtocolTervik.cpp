/*
 * Reads and writes system variables through an external tool, reports the node's network identity,
 * and answers layer-2 discovery requests through eth0. Mac_Connect_task reads the identity once
 * and then loops: a frame must pass the length, direction, marker and checksum tests,
 * lay_answer_head writes the fixed bytes, and an ack function adds JSON text, lengths and
 * checksums. Serial number and addresses in the JSON are read anew for each request, while the MAC
 * and the header's IP stay as read at start. Buffers given to the text getters must hold
 * SYS_ENV_VALUE_MAX bytes.
 */
#include "DAT_ProtocolTervik.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_paths.h"
#include "device.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "frame.h"

namespace {

const char *const g_not_found_text = "The variable was not found.";
constexpr size_t SYS_ENV_LINE_MAX = 253;

}  // namespace

// ---- system variables --------------------------------------------------------

char *chomp(char *p_text) {
    // Cuts at the last line feed, then at the last carriage return of what remains, so "abc\r\n"
    // becomes "abc". Whatever follows the cut is lost too.
    if (p_text == nullptr) return p_text;
    char *p_lf = std::strrchr(p_text, '\n');
    if (p_lf != nullptr) *p_lf = '\0';
    char *p_cr = std::strrchr(p_text, '\r');
    if (p_cr != nullptr) *p_cr = '\0';
    return p_text;
}

int get_sys_env(const char *p_key, char *p_out) {
    // p_out is left untouched when the tool cannot be run or prints nothing. Callers that need to
    // notice this clear the buffer first.
    if (p_key == nullptr || p_out == nullptr) return CC_ERR_SYSENV;
    std::string str_out;
    int32_t n_status = proc_run({board_path(BP_CORVANE), "get", p_key}, &str_out);
    if (n_status < 0) {
        LOG_ERROR("HAL", "popen write_device_info");
        return CC_ERR_SYSENV;
    }
    if (str_out.empty()) {
        LOG_ERROR("HAL", "popen read_device_info");
        return CC_ERR_SYSENV;
    }
    // First line, at most 253 characters, line end kept for chomp.
    size_t n_eol = str_out.find('\n');
    // For "abc\ndef\n" the line feed is at 3, so four characters are kept and chomp then leaves
    // "abc". Output without a line feed is taken whole.
    std::string str_line = str_out.substr(0, n_eol == std::string::npos ? str_out.size() : n_eol + 1);
    if (str_line.size() > SYS_ENV_LINE_MAX) str_line.resize(SYS_ENV_LINE_MAX);
    // The extra byte is the terminating NUL, so at most 254 bytes are written.
    std::memcpy(p_out, str_line.c_str(), str_line.size() + 1);
    chomp(p_out);
    // Has to follow chomp: the comparison is exact, and a line end left in place would keep it
    // from matching.
    if (std::strcmp(p_out, g_not_found_text) == 0) {
        LOG_ERROR("HAL", "NOT FOUND");
        return CC_ERR_SYSENV;
    }
    return 0;
}

int set_sys_env(const char *p_key, const char *p_value) {
    if (p_key == nullptr || p_value == nullptr) return CC_ERR_SYSENV;
    std::string str_tool = board_path(BP_CORVANE);
    LOG_INFO("DEVICE", "[cmd] : [%s]", (str_tool + " set " + p_key + " " + p_value).c_str());
    // Key and value go to the tool as separate arguments, so a value with spaces stays in one
    // piece. The joined string above serves the log only.
    int32_t n_status = proc_run({str_tool, "set", p_key, p_value});
    if (n_status < 0) {
        LOG_ERROR("HAL", "popen read_device_info");
        return CC_ERR_SYSENV;
    }
    // A value the tool refused is not stored: not a success.
    if (n_status != 0) {
        LOG_ERROR("HAL", "set %s: tool exit %d", p_key, n_status);
        return CC_ERR_SYSENV;
    }
    return 0;
}

// ---- network identity --------------------------------------------------------

namespace {

// Longer text is cut to SYS_ENV_VALUE_MAX - 1 characters, which leaves room for the NUL.
void copy_text(char *p_out, const std::string &str_text) {
    size_t n_len = std::min(str_text.size(), static_cast<size_t>(SYS_ENV_VALUE_MAX - 1));
    std::memcpy(p_out, str_text.data(), n_len);
    p_out[n_len] = '\0';
}

// The field of the node's first port, or the system variable while the
// port list is empty.
void port_or_variable(char *p_out, const char *p_key, std::string net_info_stru_t::*p_field) {
    // Works on its own copy of the port list. The member pointer picks the field, so one function
    // serves address, netmask and gateway.
    std::vector<net_info_stru_t> arr_ports = Device::get_instance().copy_ethinfo();
    if (arr_ports.empty()) {
        get_sys_env(p_key, p_out);
        return;
    }
    copy_text(p_out, arr_ports.front().*p_field);
}

}  // namespace

// Returns 0 even when nothing could be read, so a caller has to look at the text. read_identity
// does so and retries while it is empty.
int get_ip_data(char *out) {
    port_or_variable(out, "ipaddr_eth0", &net_info_stru_t::ip);
    return 0;
}

int get_netmask_data(char *out, uint32_t len) {
    (void)len;
    port_or_variable(out, "netmask_eth0", &net_info_stru_t::netmask);
    return 0;
}

int get_gateway_data(char *out, uint32_t len) {
    (void)len;
    port_or_variable(out, "gateway_eth0", &net_info_stru_t::gateway);
    return 0;
}

int get_mac_data(char *out, uint32_t len) {
    (void)len;
    // Unlike the addresses, the MAC does not come from the port list.
    get_sys_env("mac_eth0", out);
    return 0;
}

int get_sn_data(char *out) {
    get_sys_env("sn", out);
    return 0;
}

int get_devtype_data(char *out, uint32_t *model_id) {
    (void)out;
    // 0x7215 is 29205, the same number as MODEL_ID in the search answer, so both must change
    // together.
    if (model_id != nullptr) *model_id = 0x7215;
    return 0;
}

// ---- layer-2 discovery ------------------------------------------------------

namespace {

// This is the number of ARP, so ordinary ARP frames reach the socket too. The receive loop tells
// them apart by the "QUOR" marker.
constexpr uint16_t ETHERTYPE_TERVIK = 0x0806;
constexpr int32_t SN_TEXT_LEN = 20;
constexpr int32_t JSON_TEXT_MAX = 511;  // printed into a 512-byte text
constexpr int32_t IDENTITY_TRIES = 3;

// Offsets in the Ethernet frame.
constexpr int32_t OFF_DST_MAC = 0;
constexpr int32_t OFF_SRC_MAC = 6;
// 42 is the 14-byte Ethernet header plus the 28 bytes of an IPv4 ARP packet; the protocol's own
// head starts right behind them.
constexpr int32_t OFF_QUOR = 42;
constexpr int32_t OFF_FRAME_TYPE = 47;
constexpr int32_t OFF_FRAME_LEN = 58;
constexpr int32_t OFF_BODY_CRC = 60;
constexpr int32_t OFF_HEAD_CRC = 62;
constexpr int32_t OFF_BODY = 64;
constexpr int32_t OFF_BODY_TYPE = 72;
constexpr int32_t OFF_COMMAND = 74;
constexpr int32_t OFF_DATA_LEN = 80;
// 42 + 20 = 62, so the head checksum covers everything up to its own field, including the body
// checksum at 60.
constexpr int32_t HEAD_CRC_LEN = 20;
constexpr int32_t BODY_FIXED_LEN = 18;  // frame body + request head

constexpr uint32_t CMD_SEARCH = 0x00010001;
constexpr uint32_t CMD_NETINFO = 0x00010002;
constexpr uint32_t MODEL_ID = 29205;
constexpr uint32_t CUSTOM_MODE_BRANDED = 3;

#define L2_LOG(...) LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "", __VA_ARGS__)

// Low byte first: 0x1234 is stored as 34 12. get_le16 reverses it.
void put_le16(uint8_t *p, uint16_t n) {
    p[0] = static_cast<uint8_t>(n & 0xFF);
    p[1] = static_cast<uint8_t>(n >> 8);
}

uint16_t get_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Groups of a text split at any run of the separator.
std::vector<std::string> split_groups(const char *p_text, const char *p_sep) {
    std::vector<std::string> arr_parts;
    std::string str_text(p_text);
    // Separators at the ends would otherwise yield empty groups: ":00:1A" would start with an
    // empty one and shift each byte by one place.
    boost::algorithm::trim_if(str_text, boost::algorithm::is_any_of(p_sep));
    // Splitting an empty text would give one empty group instead of none.
    if (str_text.empty()) return arr_parts;
    boost::algorithm::split(arr_parts, str_text, boost::algorithm::is_any_of(p_sep),
                            boost::algorithm::token_compress_on);
    return arr_parts;
}

// Writes six bytes whatever the text holds: missing groups become 0 and extra ones are ignored.
// "00:1A:2B" gives 00 1A 2B 00 00 00.
void mac_bytes(const char *p_text, uint8_t *p_out) {
    std::vector<std::string> arr_parts = split_groups(p_text, ":");
    for (size_t n = 0; n < 6; ++n) {
        p_out[n] = n < arr_parts.size() ? static_cast<uint8_t>(std::strtoul(arr_parts[n].c_str(), nullptr, 16)) : 0;
    }
}

void ipv4_bytes(const char *p_text, uint8_t *p_out) {
    std::vector<std::string> arr_parts = split_groups(p_text, ".");
    for (size_t n = 0; n < 4; ++n) {
        p_out[n] = n < arr_parts.size() ? static_cast<uint8_t>(std::strtoul(arr_parts[n].c_str(), nullptr, 10) & 0xFF)
                                        : 0;
    }
}

// Identity read at task start.
typedef struct tervik_identity_stru_t {
    char arr_mac[TERVIK_TEXT_LEN];
    char arr_ip[TERVIK_TEXT_LEN];
    char arr_netmask[TERVIK_TEXT_LEN];
    char arr_gateway[TERVIK_TEXT_LEN];
    char arr_sn[SN_TEXT_LEN];
} tervik_identity_t;

// Reads one value (up to three tries while it is empty) cut to its field.
template <typename F>
void read_identity(char *p_field, size_t n_size, const char *p_what, F get) {
    // The tries follow each other without a pause and stop at the first non-empty value. If all of
    // them fail, the field becomes an empty text.
    char arr_value[SYS_ENV_VALUE_MAX];
    arr_value[0] = '\0';
    for (int32_t n_try = 1; n_try <= IDENTITY_TRIES && arr_value[0] == '\0'; ++n_try) {
        get(arr_value);
        L2_LOG("----------%s: %s \n", p_what, arr_value);
        L2_LOG("get %s count:%d \n", p_what, n_try);
    }
    std::strncpy(p_field, arr_value, n_size - 1);
    // strncpy writes no NUL when the value fills the space, so it is set by hand.
    p_field[n_size - 1] = '\0';
}

// Bytes 0..81 of an answer, command code still zero.
void lay_answer_head(uint8_t *p_frame, const uint8_t *p_request, const tervik_identity_t &st_id) {
    // Clears the whole frame, so this must run before the command code and the JSON are written.
    // Bytes that nobody sets, such as the rest behind the text, go out as zero.
    std::memset(p_frame, 0, TERVIK_FRAME_LEN);
    uint8_t arr_mac[6];
    uint8_t arr_ip[4];
    mac_bytes(st_id.arr_mac, arr_mac);
    ipv4_bytes(st_id.arr_ip, arr_ip);
    // The sender of the request becomes the receiver of the answer. The send address is later
    // taken from here as well.
    std::memcpy(p_frame + OFF_DST_MAC, p_request + OFF_SRC_MAC, 6);
    std::memcpy(p_frame + OFF_SRC_MAC, arr_mac, 6);
    static const uint8_t arr_arp[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02};
    // These ten bytes fill offsets 12 to 21, directly before the node's MAC at 22 and its IP at
    // 28.
    std::memcpy(p_frame + 12, arr_arp, sizeof(arr_arp));
    std::memcpy(p_frame + 22, arr_mac, 6);
    std::memcpy(p_frame + 28, arr_ip, 4);
    std::memcpy(p_frame + OFF_QUOR, "QUOR", 4);
    p_frame[46] = 0x00;
    p_frame[OFF_FRAME_TYPE] = 0x01;
    static const uint8_t arr_src[] = {0x00, 0x00, 0x08, 0x06};
    std::memcpy(p_frame + 52, arr_src, sizeof(arr_src));
    p_frame[68] = 0x00;
    p_frame[69] = 0x01;
}

// JSON text at offset 82, its lengths, the body then the head checksum.
bool finish_answer(uint8_t *p_frame, const char *p_text) {
    size_t n_len = std::strlen(p_text);
    if (n_len > static_cast<size_t>(JSON_TEXT_MAX)) return false;
    // The NUL is not copied; the length field marks the end of the text.
    std::memcpy(p_frame + TERVIK_HEAD_LEN, p_text, n_len);
    // For a text of 100 bytes this field gets 100 and the frame length 118, and the body checksum
    // covers offsets 64 to 181.
    put_le16(p_frame + OFF_DATA_LEN, static_cast<uint16_t>(n_len));
    put_le16(p_frame + OFF_FRAME_LEN, static_cast<uint16_t>(n_len + BODY_FIXED_LEN));
    // The order matters. The data length at 80 lies inside the body sum, and both the frame length
    // at 58 and this checksum lie inside the head sum, so the head comes last.
    put_le16(p_frame + OFF_BODY_CRC,
             calculateCRC16(p_frame + OFF_BODY, static_cast<uint16_t>(BODY_FIXED_LEN + n_len)));
    put_le16(p_frame + OFF_HEAD_CRC, calculateCRC16(p_frame + OFF_QUOR, HEAD_CRC_LEN));
    return true;
}

// Prints the tree and finishes the frame with it; the tree is deleted.
bool print_into_frame(uint8_t *p_frame, mio_json *p_root) {
    char *p_text = mio_json_printunformatted(p_root);
    // The text has its own buffer, so the tree can go before the text is used.
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (p_text == nullptr) {
        L2_LOG("MIO_JSON_PrintPreallocated ERROR!!!");
        return false;
    }
    bool b_ok = finish_answer(p_frame, p_text);
    if (!b_ok) L2_LOG("MIO_JSON_PrintPreallocated ERROR!!!");
    std::free(p_text);
    return b_ok;
}

// Deletes the item when it cannot be added, so callers only have the parent to release. p_obj is
// not checked and must exist.
bool add_item(mio_json *p_obj, const char *p_key, mio_json *p_item) {
    if (p_item == nullptr) return false;
    if (mio_json_additemtoobject(p_obj, p_key, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

std::string search_model_name() {
    // Only custom mode 3 shows the configured model; other modes answer with the fixed name.
    device_info_stru_t st_info = Device::get_instance().copy_device_info();
    return st_info.n_custom_mode == CUSTOM_MODE_BRANDED ? st_info.model : std::string("VRZ4700");
}

}  // namespace

// The frame must already hold the head and the command code, because the code at offset 74 is part
// of the body checksum computed here. After false the frame is incomplete and must not be sent.
bool device_search_ack(uint8_t *frame, const char *sn) {
    if (frame == nullptr || sn == nullptr) return false;
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) return false;
    std::string str_model = search_model_name();
    bool b_ok = add_item(p_root, "devStatus", mio_json_createnumber(0)) &&
                add_item(p_root, "modelName", mio_json_createstring(str_model.c_str())) &&
                add_item(p_root, "modelId", mio_json_createnumber(MODEL_ID)) &&
                add_item(p_root, "nodeType", mio_json_createnumber(4)) &&
                add_item(p_root, "SN", mio_json_createstring(sn));
    if (!b_ok) {
        mio_json_delete(p_root);
        return false;
    }
    return print_into_frame(frame, p_root);
}

// Has the same preconditions as device_search_ack. The texts in info must be NUL-terminated.
bool device_get_netinfo_ack(uint8_t *frame, tervik_net_info_t info) {
    if (frame == nullptr) return false;
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        L2_LOG("MIO_JSON_CreateObject ERROR!!!");
        return false;
    }
    // Array and port object are separate trees until they are linked, so each needs its own
    // release if a step in between fails.
    mio_json *p_networks = mio_json_createarray();
    mio_json *p_port = mio_json_createobject();
    bool b_ok = p_networks != nullptr && p_port != nullptr;
    b_ok = b_ok && add_item(p_port, "index", mio_json_createnumber(0)) &&
           add_item(p_port, "MAC", mio_json_createstring(info.devMAC)) &&
           add_item(p_port, "dhcp", mio_json_createnumber(info.devDHCP)) &&
           add_item(p_port, "ip", mio_json_createstring(info.devIP)) &&
           add_item(p_port, "subnetMask", mio_json_createstring(info.devSubNetMask)) &&
           add_item(p_port, "gateway", mio_json_createstring(info.devGateWay));
    if (b_ok && mio_json_additemtoarray(p_networks, p_port) == 0) {
        // The array owns the port now; the null keeps the cleanup below from deleting it twice.
        p_port = nullptr;
        b_ok = add_item(p_root, "networks", p_networks);
        // add_item has consumed the array, whether it succeeded or not.
        p_networks = nullptr;
    } else {
        b_ok = false;
    }
    // Deletes only what was never handed over. On the success path both pointers are null.
    mio_json_delete(p_port);
    mio_json_delete(p_networks);
    if (!b_ok) {
        mio_json_delete(p_root);
        return false;
    }
    return print_into_frame(frame, p_root);
}

void *Mac_Connect_task(void *p_arg) {
    (void)p_arg;
    tervik_identity_t st_id;
    std::memset(&st_id, 0, sizeof(st_id));
    // The lambdas give getters with different parameter lists the one shape that read_identity
    // calls.
    read_identity(st_id.arr_ip, sizeof(st_id.arr_ip), "Ip0", [](char *p) { get_ip_data(p); });
    read_identity(st_id.arr_mac, sizeof(st_id.arr_mac), "Mac0", [](char *p) { get_mac_data(p, SYS_ENV_VALUE_MAX); });
    read_identity(st_id.arr_netmask, sizeof(st_id.arr_netmask), "Netmask0",
                  [](char *p) { get_netmask_data(p, SYS_ENV_VALUE_MAX); });
    read_identity(st_id.arr_gateway, sizeof(st_id.arr_gateway), "Gateway0",
                  [](char *p) { get_gateway_data(p, SYS_ENV_VALUE_MAX); });
    for (int32_t n_try = 1; n_try <= IDENTITY_TRIES; ++n_try) {
        uint32_t n_model = 0;
        get_devtype_data(nullptr, &n_model);
        L2_LOG("----------devtype: %u \n", n_model);
    }
    read_identity(st_id.arr_sn, sizeof(st_id.arr_sn), "Sn", [](char *p) { get_sn_data(p); });

    unsigned int n_ifindex = ::if_nametoindex("eth0");
    // The interface is looked up once. If it does not exist at this moment the task ends and
    // discovery is not answered.
    if (n_ifindex == 0) {
        L2_LOG("============================== if_nametoindex() failed to obtain interface index  !!!\n");
        return nullptr;
    }
    // The protocol number has to be in network byte order, hence htons.
    int n_sock = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_TERVIK));
    if (n_sock < 0) {
        L2_LOG("============================== Create Raw Socket Error !!! \n");
        return nullptr;
    }
    L2_LOG("============================== Create Raw Socket Success, socketRaw = %d \n", n_sock);
    struct sockaddr_ll st_to {};
    st_to.sll_family = AF_PACKET;
    st_to.sll_ifindex = static_cast<int>(n_ifindex);
    st_to.sll_halen = 6;

    uint8_t arr_recv[TERVIK_FRAME_LEN];
    uint8_t arr_send[TERVIK_FRAME_LEN];
    for (;;) {
        std::memset(arr_recv, 0, sizeof(arr_recv));
        struct sockaddr_ll st_from {};
        socklen_t n_from_len = sizeof(st_from);
        ssize_t n_len = ::recvfrom(n_sock, arr_recv, sizeof(arr_recv), 0, reinterpret_cast<sockaddr *>(&st_from),
                                   &n_from_len);
        // From here on the fixed offsets lie within the received bytes, and the length of the body
        // sum below is positive.
        if (n_len < TERVIK_HEAD_LEN) continue;
        // The socket also sees the frames this host sends, its own answers among them.
        if (st_from.sll_pkttype == PACKET_OUTGOING) continue;
        if (std::memcmp(arr_recv + OFF_QUOR, "QUOR", 4) != 0) continue;
        uint16_t n_head_crc = calculateCRC16(arr_recv + OFF_QUOR, HEAD_CRC_LEN);
        if (n_head_crc != get_le16(arr_recv + OFF_HEAD_CRC)) {
            L2_LOG("Frame Head CheckSum Error : crc16 = %02x, recv = %02x", n_head_crc,
                   get_le16(arr_recv + OFF_HEAD_CRC));
            continue;
        }
        // Covers all received bytes from offset 64 on, so trailing bytes count as well: a frame of
        // 100 bytes is summed over 36.
        uint16_t n_body_crc = calculateCRC16(arr_recv + OFF_BODY, static_cast<uint16_t>(n_len - OFF_BODY));
        if (n_body_crc != get_le16(arr_recv + OFF_BODY_CRC)) {
            L2_LOG("Frame Body CheckSum Error : crc16 = %02x, recv = %02x", n_body_crc,
                   get_le16(arr_recv + OFF_BODY_CRC));
            continue;
        }
        if (arr_recv[OFF_FRAME_TYPE] != 1 || arr_recv[OFF_BODY_TYPE] != 0) continue;

        // Comes before the command is handled because it clears the buffer that the ack functions
        // write into.
        lay_answer_head(arr_send, arr_recv, st_id);
        // The code is little-endian: the bytes 02 00 01 00 give 0x00010002, which is CMD_NETINFO.
        uint32_t n_command = static_cast<uint32_t>(arr_recv[OFF_COMMAND]) | (arr_recv[OFF_COMMAND + 1] << 8) |
                             (arr_recv[OFF_COMMAND + 2] << 16) | (static_cast<uint32_t>(arr_recv[OFF_COMMAND + 3]) << 24);
        // Stays true for a command that matches neither branch, which is then answered with the
        // bare head and a zero command code.
        bool b_send = true;
        if (n_command == CMD_SEARCH) {
            char arr_value[SYS_ENV_VALUE_MAX] = {0};
            get_sn_data(arr_value);
            char arr_sn[SN_TEXT_LEN];
            std::strncpy(arr_sn, arr_value, sizeof(arr_sn) - 1);
            arr_sn[sizeof(arr_sn) - 1] = '\0';
            // Must be copied before the ack call, which computes the checksum over it.
            std::memcpy(arr_send + OFF_COMMAND, arr_recv + OFF_COMMAND, 4);
            b_send = device_search_ack(arr_send, arr_sn);
        } else if (n_command == CMD_NETINFO) {
            tervik_net_info_t st_info;
            // With the struct zeroed and at most TERVIK_TEXT_LEN - 1 characters copied, each
            // address text keeps a NUL at its end.
            std::memset(&st_info, 0, sizeof(st_info));
            char arr_value[SYS_ENV_VALUE_MAX];
            arr_value[0] = '\0';
            get_ip_data(arr_value);
            std::strncpy(st_info.devIP, arr_value, TERVIK_TEXT_LEN - 1);
            // A getter may leave the buffer as it is. Without this reset the IP address would then
            // be reported as the netmask.
            arr_value[0] = '\0';
            get_netmask_data(arr_value, SYS_ENV_VALUE_MAX);
            std::strncpy(st_info.devSubNetMask, arr_value, TERVIK_TEXT_LEN - 1);
            arr_value[0] = '\0';
            get_gateway_data(arr_value, SYS_ENV_VALUE_MAX);
            std::strncpy(st_info.devGateWay, arr_value, TERVIK_TEXT_LEN - 1);
            std::memcpy(st_info.devMAC, st_id.arr_mac, TERVIK_TEXT_LEN);
            std::memcpy(arr_send + OFF_COMMAND, arr_recv + OFF_COMMAND, 4);
            b_send = device_get_netinfo_ack(arr_send, st_info);
        }
        // An answer that could not be completed is not sent half-written.
        if (b_send) {
            std::memcpy(st_to.sll_addr, arr_send + OFF_DST_MAC, 6);
            // The full buffer is sent whatever the length of the JSON; the length fields tell the
            // receiver where the content ends.
            ssize_t n_sent = ::sendto(n_sock, arr_send, sizeof(arr_send), 0, reinterpret_cast<sockaddr *>(&st_to),
                                      sizeof(st_to));
            if (n_sent < 0) L2_LOG("============================== sendto() error !!!  len = %d\n", static_cast<int>(n_sent));
        }
        // Frames dropped above skip this pause through continue. It only spaces out handled
        // requests, to at most about 100 a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}
