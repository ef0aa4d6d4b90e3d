// System variables (through the board's variable tool), the network
// identity getters, and the layer-2 discovery protocol on eth0: raw frames
// of the ARP ethertype carrying the common frame with a JSON request,
// answered with model and serial number (search) or eth0's addresses
// (network information). It changes no setting.
#pragma once

#include <cstdint>

constexpr int32_t SYS_ENV_VALUE_MAX = 254;  // buffer size callers hand to get_sys_env

// Reads variable p_key into p_out (at least 254 bytes); 0, or -81.
int get_sys_env(const char *p_key, char *p_out);
// Stores variable p_key; 0 once the tool has run and succeeded, else -81.
int set_sys_env(const char *p_key, const char *p_value);
// Cuts the text at its last line feed, then at its last carriage return.
char *chomp(char *p_text);

// Identity getters: text into out (at least 254 bytes); always 0. The port
// list of the node is used when it holds a port, else the system variable.
int get_ip_data(char *out);
int get_netmask_data(char *out, uint32_t len);
int get_gateway_data(char *out, uint32_t len);
int get_mac_data(char *out, uint32_t len);
int get_sn_data(char *out);
int get_devtype_data(char *out, uint32_t *model_id);

constexpr int32_t TERVIK_TEXT_LEN = 50;
constexpr int32_t TERVIK_FRAME_LEN = 1024;
constexpr int32_t TERVIK_HEAD_LEN = 82;  // Ethernet/ARP part + common frame up to the data

typedef struct tervik_net_info_stru_t {
    int32_t devDHCP;
    char devGateWay[TERVIK_TEXT_LEN];
    char devIP[TERVIK_TEXT_LEN];
    char devMAC[TERVIK_TEXT_LEN];
    char devSubNetMask[TERVIK_TEXT_LEN];
} tervik_net_info_t;

// Complete an answer frame whose bytes 0..81 are laid out: JSON, lengths,
// checksums. false when the JSON cannot be built or does not fit the frame.
bool device_search_ack(uint8_t *frame, const char *sn);
bool device_get_netinfo_ack(uint8_t *frame, tervik_net_info_t info);

// Layer-2 discovery protocol on eth0, for the life of the process (runs on
// a worker of the main pool).
void *Mac_Connect_task(void *p_arg);
