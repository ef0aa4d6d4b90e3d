/*
 * Maps each request tag to a protobuf message type, so that a request can be decoded to JSON, and
 * builds fixed answers for a simulated board. Two paths meet here: the name table drives the
 * reflection-based decoding and the check for slot-carrying requests, while board_answer picks its
 * reply in a switch that never consults the table. A tag can therefore be answered without being
 * decodable, as SOCKET_DEVICE_GET_TIME is, or be decodable and get only an empty answer. The board
 * keeps no state between calls: set requests change nothing that a later get would return.
 */
#include "sim_board.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <ctime>
#include <memory>

#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "dcs_interface.pb.h"
#include "dcs_public.pb.h"

namespace sim {

namespace {

struct tag_message_stru_t {
    uint32_t n_tag;
    const char *p_name;
};

// The names are looked up at run time, so a misspelt one still builds and merely makes
// request_json return "null". They have no package prefix, which the lookup by full name needs to
// match exactly. Several tags may share a message, but each tag should have one row, because the
// scan stops at the first match.
const tag_message_stru_t g_request_messages[] = {
    {SOCKET_DEVICE_GET_CARD_ATTRIB, "ApiInterfaceIndexPb"},
    {SOCKET_DEVICE_GET_NET, "GetDeviceNetInfo"},
    {SOCKET_DEVICE_SET_NET, "SetDeviceNetInfo"},
    {SOCKET_DEVICE_GET_LINK, "ApiDeviceGetLinkInfoPb"},
    {SOCKET_DEVICE_SHUDTOWN, "ApiDeviceSetShutdownPb"},
    {SOCKET_DEVICE_SET_UPGD, "ApiUpgradeSetFilePb"},
    {SOCKET_DEVICE_SET_TIME, "ApiDeviceSetTimePb"},
    {SOCKET_DEVICE_GET_SELF_TEST, "ApiInterfaceIndexPb"},
    {SOCKET_DEVICE_GET_DEVICE_TEMP, "ApiInterfaceIndexPb"},
    {SOCKET_DEVICE_GET_FAN_SPEED, "ApiInterfaceIndexPb"},
    {SOCKET_UART_SET, "ApiUartInfoPb"},
    {SOCKET_UART_SEND, "ApiUartDataPb"},
    {SOCKET_CAN_SET, "ApiCanInfoPb"},
    {SOCKET_CAN_SEND, "ApiCanDataPb"},
    {SOCKET_IO_SET, "ApiIoInfoPb"},
    {SOCKET_IO_READ, "ApiIoReadPb"},
    {SOCKET_RELAY_SET, "ApiRelayInfoPb"},
    {SOCKET_IR_SET, "ApiIrLearnPb"},
    {SOCKET_IR_SEND, "ApiIrDataPb"},
    {SOCKET_NET_SET, "ApiNetInfoPb"},
    {SOCKET_NET_SEND, "ApiNetDataPb"},
    {SOCKET_MATRIX_INFO, "ApiMatrixInfoPb"},
    {SOCKET_MATRIX_ATTR, "ApiMatrixAttrPb"},
    {SOCKET_AUDIO_OUT_INFO, "ApiAudioOutInfoPb"},
    {SOCKET_NET_DEVICE_CONNECT, "ApiDeviceConnectInfoPb"},
    {SOCKET_NET_DEVICE_CTRL, "ApiDeviceCtrlPb"},
    {SOCKET_INTERFACE_GET_CONNECTOR_INFO, "ApiInterfaceIndexPb"},
    {SOCKET_INTERFACE_SET_RESOLUTION_PRESET, "ApiInterfaceSetResolutionPresetPb"},
    {SOCKET_INTERFACE_SET_RESOLUTION_TIMING, "ApiInterfaceSetResolutionTimingPb"},
    {SOCKET_INTERFACE_SET_EDID, "ApiInterfaceSetEDIDPb"},
    {SOCKET_INTERFACE_GET_EDID, "ApiInterfaceIndexPb"},
    {SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT, "ThumbTimingEvaluationPb"},
    {SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT, "TimingEvaluationPb"},
};

const char *request_message_name(uint32_t n_tag) {
    for (const tag_message_stru_t &st_row : g_request_messages) {
        if (st_row.n_tag == n_tag)
            return st_row.p_name;
    }
    // Callers must test for this before using the name; it means only that the tag has no row, not
    // that the request is invalid.
    return nullptr;
}

// The board: the node in slot 100, cards in the mix-card slots 1 to 3 (slot
// 4 empty) and the back card in slot 5.
struct board_card_stru_t {
    uint32_t n_slot;
    uint32_t n_modelid;
    uint32_t n_boardid;
    const char *p_version;
    CardStatusEnum e_status;
};

// A slot with no row here is reported as OFFLINE by card_attrib, so leaving out slot 4 is what
// makes it empty.
const board_card_stru_t g_cards[] = {
    {1, 29301, 0x31, "V1.2.0", ONLINE},
    {2, 29302, 0x32, "V1.1.4", ONLINE},
    {3, 29303, 0x33, "V1.0.9", ONLINE},
    {5, 29401, 0x41, "V2.0.1", ONLINE},
};

const char *g_node_sn = "QV2920524A0017";
// Used in both the card attributes and the network answer, so the two report the same address for
// the node.
const char *g_node_mac = "0c:1e:33:52:0a:17";

// Data that carries no slot yields the field's default value, so callers still build an answer
// instead of failing.
uint32_t request_slot(const std::string &str_request) {
    ApiInterfaceIndexPb st_index;
    st_index.ParseFromString(str_request);
    return st_index.slot();
}

// Appends exactly one entry whatever the slot, with the asked slot echoed in it. Slot 2 gives
// model 29302 and ONLINE; slot 4 matches no row and gives just the slot and OFFLINE. Only the
// node's entry has a mac and sn.
void card_attrib(uint32_t n_slot, ApiCardGetAttribPb *p_out) {
    CardAttribPb *p_card = p_out->add_arr();
    p_card->set_slot(n_slot);
    if (n_slot == 100) {
        p_card->set_modelid(29205);
        p_card->set_boardid(0x20);
        p_card->set_mac(g_node_mac);
        p_card->set_sn(g_node_sn);
        p_card->set_version("V3.5.0");
        p_card->set_status(ONLINE);
        return;
    }
    for (const board_card_stru_t &st_card : g_cards) {
        if (st_card.n_slot != n_slot)
            continue;
        p_card->set_modelid(st_card.n_modelid);
        p_card->set_boardid(st_card.n_boardid);
        p_card->set_version(st_card.p_version);
        p_card->set_status(st_card.e_status);
        return;
    }
    p_card->set_status(OFFLINE);
}

// struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become year
// 2024, month 1.
void time_fill(const struct tm &st_tm, TimePb *p_time) {
    p_time->set_year(static_cast<uint32_t>(st_tm.tm_year + 1900));
    p_time->set_month(static_cast<uint32_t>(st_tm.tm_mon + 1));
    p_time->set_day(static_cast<uint32_t>(st_tm.tm_mday));
    p_time->set_hour(static_cast<uint32_t>(st_tm.tm_hour));
    p_time->set_minute(static_cast<uint32_t>(st_tm.tm_min));
    p_time->set_second(static_cast<uint32_t>(st_tm.tm_sec));
}

// Builds a minimal 128-byte EDID base block: the fixed 8-byte header, the version and a valid
// checksum, with all other bytes zero.
std::string edid_image() {
    std::string str_edid(128, '\0');
    const unsigned char arr_head[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int n_i = 0; n_i < 8; ++n_i)
        str_edid[n_i] = static_cast<char>(arr_head[n_i]);
    str_edid[18] = 1;  // version 1.3
    str_edid[19] = 3;
    unsigned n_sum = 0;
    for (int n_i = 0; n_i < 127; ++n_i)
        n_sum += static_cast<unsigned char>(str_edid[n_i]);
    // The last byte makes the whole block sum to 0 modulo 256. Here the sum is 6 * 255 + 1 + 3 =
    // 1534, whose low byte is 254, so the checksum is 2. The outer mask turns 256 into 0 when the
    // sum is already a multiple of 256. Any change to the bytes above must come before this step.
    str_edid[127] = static_cast<char>((256 - (n_sum & 0xFF)) & 0xFF);
    return str_edid;
}

}  // namespace

// Decodes through reflection, so a new request type needs only a table row. "null" alone does not
// signal bad data: p_ok stays true for an unknown tag or a failed JSON conversion, and turns false
// only when parsing fails.
std::string request_json(uint32_t n_tag, const std::string &str_data, bool *p_ok) {
    *p_ok = true;
    const char *p_name = request_message_name(n_tag);
    if (p_name == nullptr)
        return "null";
    const google::protobuf::Descriptor *p_desc =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(p_name);
    if (p_desc == nullptr)
        return "null";
    // The factory owns the prototype, but New() hands a fresh message to the caller, hence the
    // unique_ptr.
    std::unique_ptr<google::protobuf::Message> p_msg(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(p_desc)->New());
    if (!p_msg->ParseFromString(str_data)) {
        *p_ok = false;
        return "null";
    }
    std::string str_json;
    google::protobuf::util::JsonPrintOptions st_opts;
    // Without this the JSON printer would rename fields to lowerCamelCase instead of keeping the
    // schema's spelling.
    st_opts.preserve_proto_field_names = true;
    if (!google::protobuf::util::MessageToJsonString(*p_msg, &str_json, st_opts).ok())
        return "null";
    return str_json;
}

// Uses the table's message name as the type test, so a request that merely contains an index
// inside a larger message is refused. p_slot is left untouched on false.
bool request_index_slot(uint32_t n_tag, const std::string &str_request, uint32_t *p_slot) {
    const char *p_name = request_message_name(n_tag);
    ApiInterfaceIndexPb st_index;
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (p_name == nullptr || std::string(p_name) != "ApiInterfaceIndexPb" || !st_index.ParseFromString(str_request))
        return false;
    *p_slot = st_index.slot();
    return true;
}

// p_answer must not be the request string itself, because it is cleared before the request is
// read. The error code is 0 in every case; the return value is false only if serialising fails.
bool board_answer(uint32_t n_tag, const std::string &str_request, std::string *p_answer, int16_t *p_err) {
    *p_err = 0;
    p_answer->clear();
    switch (n_tag) {
        case SOCKET_DEVICE_GET_CARD_ATTRIB: {
            ApiCardGetAttribPb st_out;
            card_attrib(request_slot(str_request), &st_out);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_NET: {
            GetDeviceNetInfo st_out;
            ApiDeviceGetNetInfoPb *p_net = st_out.add_arr();
            p_net->mutable_interface()->set_slot(100);
            p_net->mutable_netinfo()->set_dhcp(false);
            p_net->mutable_netinfo()->set_ipaddr("192.168.0.100");
            p_net->mutable_netinfo()->set_netmask("255.255.255.0");
            p_net->mutable_netinfo()->set_gateway("192.168.0.1");
            p_net->mutable_netinfo()->set_mac(g_node_mac);
            p_net->set_mode(ALONE);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_LINK: {
            ApiDeviceLinkInfoPb st_out;
            st_out.mutable_arr()->mutable_interface()->set_slot(100);
            st_out.mutable_arr()->set_state(true);
            st_out.mutable_arr()->set_mode(DEVICE_NET);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_TIME: {
            ApiDeviceGetTimePb st_out;
            // One clock reading fills both times, so the RTC and system time in an answer always
            // agree.
            time_t n_now = time(nullptr);
            struct tm st_tm {};
            localtime_r(&n_now, &st_tm);
            time_fill(st_tm, st_out.mutable_rtc_time());
            time_fill(st_tm, st_out.mutable_sys_time());
            st_out.set_timezone(0);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_DEVICE_TEMP: {
            ApiCardGetTemperaturePb st_out;
            st_out.mutable_interface()->set_slot(100);
            st_out.add_arr()->set_temperature(41);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_FAN_SPEED: {
            ApiDeviceGetFancardInfoPb st_out;
            DeviceFancardInfoPb *p_fan = st_out.add_arr();
            p_fan->mutable_interface()->set_slot(100);
            p_fan->set_state(ONLINE);
            p_fan->set_fan_speed(2400);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_DEVICE_GET_SELF_TEST: {
            ApiDeviceGetAutoTestnfoPb st_out;
            // The asked slot is echoed without checking it against the card list, so an empty slot
            // also gets four "ok" items.
            st_out.mutable_interface()->set_slot(request_slot(str_request));
            const ItemModeEnum arr_items[] = {ITEM_NETCONNECTOR, ITEM_CLOCK, ITEM_FLASH, ITEM_FAN};
            for (ItemModeEnum e_item : arr_items) {
                DeviceGetAutoTestnfoPb *p_item = st_out.add_arr();
                p_item->set_mode(e_item);
                p_item->set_id(0);
                p_item->set_data("ok");
            }
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_IO_READ: {
            ApiIoReadPb st_in;
            st_in.ParseFromString(str_request);
            ApiIoStatePb st_out;
            // Echoes the port from the request, so the caller can tell which one the low level
            // belongs to.
            st_out.mutable_interface()->CopyFrom(st_in.interface());
            st_out.set_state(IO_STATE_LOW);
            return st_out.SerializeToString(p_answer);
        }
        // The request bytes go back unparsed, so the caller sees exactly the relay setting it
        // sent.
        case SOCKET_RELAY_SET:
            *p_answer = str_request;
            return true;
        case SOCKET_INTERFACE_GET_CONNECTOR_INFO: {
            ApiInterfaceGetConnectorInfoPb st_out;
            // The request is itself an index message, so its bytes can be parsed straight into the
            // answer's interface field.
            st_out.mutable_interface()->ParseFromString(str_request);
            st_out.set_stable(SOURCE_TURE);
            ResolutionTimingPb *p_timing = st_out.mutable_timing();
            // 1080p at 60 Hz. The back porch is what remains of each total: 2200 - 1920 - 88 - 44
            // = 148 pixels and 1125 - 1080 - 4 - 5 = 36 lines. Totals and refresh must stay
            // consistent: 2200 * 1125 * 60 gives a 148.5 MHz pixel clock.
            p_timing->set_h_total(2200);
            p_timing->set_h_display(1920);
            p_timing->set_h_front(88);
            p_timing->set_h_sync(44);
            p_timing->set_h_polarity(1);
            p_timing->set_v_total(1125);
            p_timing->set_v_display(1080);
            p_timing->set_v_front(4);
            p_timing->set_v_sync(5);
            p_timing->set_v_polarity(1);
            p_timing->set_refresh(60);
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_INTERFACE_GET_EDID: {
            ApiInterfaceGetEDIDPb st_out;
            st_out.set_edid(edid_image());
            return st_out.SerializeToString(p_answer);
        }
        case SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT:
        // The two requests carry different messages, but neither is read, so one fixed range of 1
        // to 4096 serves both.
        case SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT: {
            EvaluationRespPb st_out;
            EvaluationResp *p_range = st_out.add_arr();
            p_range->set_tagvaluemin(1);
            p_range->set_tagvaluemax(4096);
            return st_out.SerializeToString(p_answer);
        }
        // Set and send requests without a case land here, as do unknown tags: they succeed with
        // the empty answer and zero error set at the top.
        default:
            return true;  // done, nothing to tell
    }
}

}  // namespace sim
