// Factory tool protocol: 55 AA register frames on TCP (basic-information
// reads, serial-number and MAC writes) and the UDP discovery token.
//
// Frame: 18-byte head, DataLength data bytes, 16-bit checksum (sum of the
// bytes from ACK to the last data byte, plus 0x5555). Little-endian.
// The two identity writes are accepted only while the board is in its
// provisioning state (system variable "factory_provision" = "1").
#pragma once

#include <cstdint>

#include "MIO_TCPServer.h"
#include "MIO_UDPReceiver.h"

#pragma pack(push, 1)
typedef struct QuorProtocol3thHead_stru_t {
    uint8_t Head0;
    uint8_t Head1;
    uint8_t ACK;
    uint8_t Labels;
    uint8_t SourceAdd;
    uint8_t DestAdd;
    uint8_t DevType;
    uint8_t PortAdd;
    uint16_t BoardAdd;
    uint8_t Code;
    uint8_t PacketType;
    uint32_t RegAddress;
    uint16_t DataLength;
} QuorProtocol3thHead;
#pragma pack(pop)
static_assert(sizeof(QuorProtocol3thHead) == 18, "tool protocol head is 18 bytes");

typedef enum DeviceType_t : uint8_t { SENDERCARD = 0, SCANCARD = 1 } DeviceType_t;
typedef enum ProtocolType_t : uint8_t { DEAL_ALL = 0, DEAL_MIDDLEWARE = 1 } ProtocolType_t;

typedef enum ProtocalErrCode_TypeDef : uint8_t {
    ERR_F_ACKOK = 0,
    ERR_F_TIMEOUT = 1,
    ERR_F_VERIFYREQERROR = 2,
    ERR_F_VERIFYANSERROR = 3,
    ERR_F_NOTVALIDCMD = 4,
    ERR_F_LENGTHANSERROR = 5,
    ERR_F_PROGRAMCONFIGERROR = 6,
    ERR_F_INNERERROR = 7,
} ProtocalErrCode_TypeDef;

// Working record of one request, fresh for every frame.
typedef struct DAT_ProtocolQuor_stru_t {
    QuorProtocol3thHead Head3th;
    uint8_t *Buf;
    uint16_t buflen;
    uint8_t Ack;
    uint16_t AproDataLen;
    uint32_t AckLen;  // reply length built in Buf (up to 65,555); 0 = send nothing
    uint8_t WriteAckISJson;
} DAT_ProtocolQuor;

typedef int (*Protocol3rdFuncProcessor)(DAT_ProtocolQuor *p_quor);

typedef struct Protocol3rdProcessor_t {
    uint32_t protocol_cmd;
    uint32_t protocol_mask;
    Protocol3rdFuncProcessor func;
    uint8_t protocol_protype;
    uint8_t protocol_devtype;
} Protocol3rdProcessor_t;

constexpr int32_t QUOR_HEAD_LEN = 18;
constexpr int32_t QUOR_BASIC_INFO_LEN = 256;
constexpr int32_t QUOR_FIXED_INFO_LEN = 512;

// TCP callback: one complete frame at buf (room for the largest reply).
// 1 when nothing was sent, else the result of the server's SendData.
int DAT_ProtocolQuorProcess(MIO_TCPServer *server, int fd, uint8_t *buf, int len);
// UDP callback: answers the discovery token. Always 0.
int DAT_Protocol4UDPBroadcast(MIO_UDPSingleReceiver *receiver, uint32_t n_addr, uint16_t n_port, uint8_t *data,
                              int len);
// Checksum of a frame whose data is n_data_len bytes long.
uint16_t CounterChecksum(const uint8_t *buf, uint16_t n_data_len);
