// Network and HTTP send (PUT centralctrl/net-send): a list of raw sends,
// UDP, TCP and Art-Net payloads put on the wire by the device-SDK service,
// and HTTP requests run as checked curl command lines. The HTTP sender also
// serves the rules' and the user-defined devices' HTTP actions.
#include <cstdlib>

#include "curl_command.h"
#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "device_node.h"
#include "http.h"
#include "json_answer.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

// Stored with a queued order, so that the order thread can replay the request through the same PUT
// route.
constexpr const char *NET_SEND_URL = "/olvan/v1/centralctrl/net-send";
constexpr uint32_t REPORT_CODE_NET_SEND = 0x063801;
// Items one request may carry (the size of its result table).
constexpr int32_t NET_SEND_MAX_ITEMS = 1024;
// Net types 0 to 2 go to the SDK service and 3 goes to curl; send_item refuses any other number.
constexpr uint32_t NET_TYPE_HTTP = 3;

// The member when it is present and of the wanted kind, else null (logged).
const mio_json *checked_member(const mio_json *p_item, const char *p_key, bool b_string, const char *p_log) {
    // A missing key and a value of the wrong kind end the same way: p_log is written and the
    // caller gets null, so callers need one test only.
    const mio_json *p_member = mio_json_getobjectitem(p_item, p_key);
    bool b_ok = p_member != nullptr && (b_string ? cJSON_IsString(p_member) && p_member->valuestring != nullptr
                                                 : cJSON_IsNumber(p_member));
    if (!b_ok) {
        LOG_ERROR("DEVICE", "%s", p_log);
        return nullptr;
    }
    return p_member;
}

// Sends one item that passed its key checks; its result.
int32_t send_item(const mio_json *p_item, int32_t n_net_type, const net_pack_data_t &st_read) {
    // The value comes straight from the request and may be negative, so it is compared as a signed
    // number. For example -1 and 4 both fall through to CC_ERR_EXISTS.
    if (n_net_type >= 0 && n_net_type < static_cast<int32_t>(NET_TYPE_HTTP)) {
        // send_sdk_net_pack takes a non-const reference, while the record here is const, hence the
        // copy.
        net_pack_data_t st_data = st_read;
        return Device::send_sdk_net_pack(st_data);
    }
    if (n_net_type == static_cast<int32_t>(NET_TYPE_HTTP)) {
        http_curl_data_t st_http;
        st_http.str_ip = st_read.strIp;
        // The curl path wants the port as text, but read_item has kept only the number, so the
        // text is fetched again. It can be used without a null test because read_item has already
        // checked this key.
        st_http.str_port = mio_json_getobjectitem(p_item, "port")->valuestring;
        st_http.str_curl_cmd = st_read.dataString;
        return Device::send_http_data_via_curl(st_http);
    }
    return CC_ERR_EXISTS;
}

// Reads and checks the keys of one item into st_data; false (logged) at the
// first key that is missing or of the wrong kind.
bool read_item(const mio_json *p_item, net_pack_data_t *p_data, int32_t *p_net_type) {
    // Each lookup runs only when the one before succeeded, so a bad item logs just its first
    // faulty key. A non-null p_kind therefore proves that p_type, p_ip and p_port are non-null
    // too.
    const mio_json *p_type = checked_member(p_item, "dataType", false, "p_dataType error");
    const mio_json *p_ip = p_type ? checked_member(p_item, "ip", true, "p_ip error") : nullptr;
    const mio_json *p_port = p_ip ? checked_member(p_item, "port", true, "p_port error") : nullptr;
    const mio_json *p_kind = p_port ? checked_member(p_item, "netType", false, "p_netType error") : nullptr;
    if (p_kind == nullptr)
        return false;
    *p_net_type = p_kind->valueint;
    // Art-Net items need three more text keys. They are copied before the payload checks below, so
    // after a false result p_data may be partly filled and must not be sent.
    if (*p_net_type == NET_MODE_ART_NET) {
        const mio_json *p_net = checked_member(p_item, "net", true, "p_net error");
        const mio_json *p_subnet = p_net ? checked_member(p_item, "subnet", true, "p_subnet error") : nullptr;
        const mio_json *p_universe = p_subnet ? checked_member(p_item, "universe", true, "p_universe error")
                                              : nullptr;
        if (p_universe == nullptr)
            return false;
        p_data->net = p_net->valuestring;
        p_data->subnet = p_subnet->valuestring;
        p_data->universe = p_universe->valuestring;
    }
    const mio_json *p_payload = checked_member(p_item, "dataString", true, "p_dataString error");
    const mio_json *p_wait = p_payload ? checked_member(p_item, "waitType", true, "p_waitType error") : nullptr;
    if (p_wait == nullptr)
        return false;
    p_data->n_dataMode = static_cast<uint32_t>(p_type->valueint);
    p_data->strIp = p_ip->valuestring;
    // The port and the wait type arrive as text: "7000" becomes 7000, and text that does not start
    // with a number becomes 0.
    p_data->n_port = static_cast<uint32_t>(std::atoi(p_port->valuestring));
    p_data->n_netType = static_cast<uint32_t>(*p_net_type);
    p_data->dataString = p_payload->valuestring;
    p_data->n_waitType = static_cast<uint32_t>(std::atoi(p_wait->valuestring));
    return true;
}

// {"data": [...], "code", "message": "ok"} with one entry per result.
void net_send_answer(const std::vector<int32_t> &arr_codes, const std::vector<std::string> &arr_seq,
                     const std::vector<bool> &arr_has_seq, bool b_queued, uint32_t n_order_id, int32_t n_code,
                     std::string *r_data) {
    mio_json *p_data = mio_json_createarray();
    for (size_t n_i = 0; p_data != nullptr && n_i < arr_codes.size(); ++n_i) {
        mio_json *p_entry = mio_json_createobject();
        // The && chain stops at the first member that fails. seqId appears only for items that
        // brought one, and orderId only for queued requests. A half-built entry is deleted rather
        // than answered.
        if (!json_add_number(p_entry, "code", arr_codes[n_i]) ||
            (arr_has_seq[n_i] && !json_add_text(p_entry, "seqId", arr_seq[n_i])) ||
            (b_queued && !json_add_number(p_entry, "orderId", n_order_id))) {
            mio_json_delete(p_entry);
            p_entry = nullptr;
        }
        if (!json_add_to_array(p_data, p_entry))
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
    }
    json_data_answer(p_data, n_code, "ok", r_data);
}

}  // namespace

// Parses the request, collects the seqIds, then either hands the whole request to the order queue
// or sends the items one after another. From the parse on, each way out has to delete p_request
// and fill r_data through net_send_answer.
int32_t Device::net_pack_data_send(const std::string &w_data, std::string *r_data) {
    mio_json *p_request = mio_json_parse(w_data.c_str());
    if (p_request == nullptr) {
        net_send_answer({}, {}, {}, false, 0, CC_ERR_MALFORMED, r_data);
        return CC_ERR_MALFORMED;
    }
    int32_t n_item_num = mio_json_getarraysize(p_request);
    // Checked before the tables are sized from this count: 1024 items pass, 1025 are refused as a
    // whole and none is sent.
    if (n_item_num > NET_SEND_MAX_ITEMS) {
        LOG_ERROR("DEVICE", "%d items, at most %d", n_item_num, NET_SEND_MAX_ITEMS);
        mio_json_delete(p_request);
        net_send_answer({}, {}, {}, false, 0, CC_ERR_NOT_FOUND, r_data);
        return CC_ERR_NOT_FOUND;
    }

    // Sized from the same children that both loops walk, so n_pos stays inside the tables. The
    // initial 0 is also the code that each entry shows when the request is queued.
    std::vector<int32_t> arr_codes(static_cast<size_t>(n_item_num), 0);
    std::vector<std::string> arr_seq(arr_codes.size());
    std::vector<bool> arr_has_seq(arr_codes.size(), false);
    // The items are walked by their links, once per pass.
    const mio_json *p_item = nullptr;
    size_t n_pos = 0;
    cJSON_ArrayForEach(p_item, p_request) {
        const mio_json *p_seq = mio_json_getobjectitem(p_item, "seqId");
        // A seqId that is not text counts as absent; it does not make the item fail.
        if (p_seq != nullptr && cJSON_IsString(p_seq) && p_seq->valuestring != nullptr) {
            arr_seq[n_pos] = p_seq->valuestring;
            arr_has_seq[n_pos] = true;
        }
        ++n_pos;
    }

    uint8_t n_queued = 0;
    uint32_t n_order_id = 0;
    // The return value is not used, only n_queued decides. A first item without isAsync is an
    // error in there, yet it leaves n_queued at 0 and the items are sent directly below. A stored
    // order has isAsync set to 0, so its replay takes this direct way too.
    add_order_process(w_data, NET_SEND_URL, &n_queued, &n_order_id);
    if (n_queued == 1) {
        mio_json_delete(p_request);
        // Nothing has been sent yet: the entries carry code 0 and the order id, and the real
        // result follows as a push from the order thread.
        net_send_answer(arr_codes, arr_seq, arr_has_seq, true, n_order_id, 0, r_data);
        return 0;
    }
    // A JSON object also has children that can be counted and walked, so it gets through the steps
    // above and is turned away only here, before any item is sent.
    if (!cJSON_IsArray(p_request)) {
        LOG_ERROR("DEVICE", "p_in_data->type != cJSON_Array");
        mio_json_delete(p_request);
        net_send_answer(arr_codes, arr_seq, arr_has_seq, false, 0, CC_ERR_NOT_FOUND, r_data);
        return CC_ERR_NOT_FOUND;
    }

    int32_t n_ret = 0;
    n_pos = 0;
    cJSON_ArrayForEach(p_item, p_request) {
        // The position moves on before the item is checked, so a refused item still uses up its
        // place. If item 1 is refused, item 2 still writes arr_codes[2].
        size_t n_i = n_pos++;
        net_pack_data_t st_data;
        int32_t n_net_type = 0;
        if (!read_item(p_item, &st_data, &n_net_type)) {
            arr_codes[n_i] = CC_ERR_EXISTS;
            continue;
        }
        arr_codes[n_i] = send_item(p_item, n_net_type, st_data);
        // The overall code is that of the last item that reached send_item. Refused items show
        // only in their own entry: results 5, 0 and then a refused item give 0 overall.
        n_ret = arr_codes[n_i];
    }
    mio_json_delete(p_request);

    // Clients get the request text as it came in, whatever the single items returned. A queued
    // request has left earlier, so its report goes out when the order is run.
    web_socket_send(w_data.c_str(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_NET_SEND);
    // Only its size: HTTP items carry curl lines that may hold a user's password.
    LOG_DEBUG("DEVICE", "report : %u bytes", static_cast<unsigned>(w_data.size()));
    net_send_answer(arr_codes, arr_seq, arr_has_seq, false, 0, n_ret, r_data);
    return n_ret;
}

// Turns one checked item into a protobuf request for the main slot and returns the result of
// sdk_request; the answer text is dropped.
int32_t Device::send_sdk_net_pack(net_pack_data_t &st_data) {
    LOG_DEBUG("DEVICE", "ip:%s port:%d net_type:%d data_len:%d", st_data.strIp.c_str(), st_data.n_port,
              st_data.n_netType, static_cast<int32_t>(st_data.dataString.size()));
    ApiNetDataPb st_request;
    st_request.mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
    st_request.mutable_interface()->set_connector(0);
    st_request.set_ipaddr(st_data.strIp);
    st_request.set_mode(static_cast<NetCommModeEnum>(st_data.n_netType));
    st_request.set_waitmode(static_cast<NetWaitModeEnum>(st_data.n_waitType));
    // Art-Net is addressed by net, subnet and universe, so the port is left out of the request
    // although read_item insists on the key.
    if (st_data.n_netType == NET_MODE_ART_NET) {
        st_request.set_net(static_cast<uint32_t>(std::atoi(st_data.net.c_str())));
        st_request.set_subnet(static_cast<uint32_t>(std::atoi(st_data.subnet.c_str())));
        st_request.set_universe(static_cast<uint32_t>(std::atoi(st_data.universe.c_str())));
    } else {
        st_request.set_portnum(st_data.n_port);
    }
    // Decoded into a std::string, which keeps its length, so payloads with zero bytes go out
    // whole. Text that cannot be decoded ends here, before anything is sent.
    std::string str_payload;
    if (!curl_base64_decode(st_data.dataString, &str_payload)) {
        LOG_ERROR("DEVICE", "dataString is no Base64");
        return CC_ERR_EXISTS;
    }
    st_request.set_data(str_payload);
    std::string str_answer;
    return sdk_request(st_request, SOCKET_NET_SEND, &str_answer);
}

// Decodes the Base64 command, has curl_command_retarget apply the item's address and port, and
// runs what comes out. The result is CURL_CMD_REFUSED for text that cannot be decoded, otherwise
// the code of the last step that ran.
int32_t Device::send_http_data_via_curl(http_curl_data_t &st_data) {
    std::string str_cmd;
    if (!curl_base64_decode(st_data.str_curl_cmd, &str_cmd)) {
        LOG_ERROR("DEVICE", "curl command is no Base64");
        return CURL_CMD_REFUSED;
    }
    std::string str_target;
    int32_t n_ret = curl_command_retarget(str_cmd, st_data.str_ip, st_data.str_port, &str_target);
    // The command runs only after a successful retarget; any other code is returned as it is.
    if (n_ret == CURL_CMD_OK)
        n_ret = curl_command_run(str_target);
    LOG_DEBUG("DEVICE", "end:%d", n_ret);
    return n_ret;
}
