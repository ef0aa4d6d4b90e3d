// Node information routes (list, detail, sub-cards, versions, Ethernet,
// link), the node network and name routes, and the builders and push of the
// node views they share with the reports.
#include <chrono>
#include <thread>

#include "device.h"
#include "device_node.h"
#include "http.h"
#include "http_auth.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

// Number of sub-card slots that node/subcards and node/firmware/version list.
constexpr uint32_t LISTED_SUBCARD_SLOTS = 3;
constexpr const char *DEFAULT_AREA_NAME = "default";
constexpr uint32_t NET_PORT_SLOT_MULTIPLIER = 256;
constexpr int32_t ETHERNET_PUSH_DELAY_MS = 100;
constexpr int32_t ETHERNET_SDK_DELAY_MS = 1000;

// ---- small JSON builders: false when an item could not be created ----------

bool add_item(mio_json *p_obj, const char *p_key, mio_json *p_item) {
    if (p_obj == nullptr || p_item == nullptr || mio_json_additemtoobject(p_obj, p_key, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

bool add_number(mio_json *p_obj, const char *p_key, double n_value) {
    return add_item(p_obj, p_key, mio_json_createnumber(n_value));
}

bool add_text(mio_json *p_obj, const char *p_key, const std::string &str_value) {
    return add_item(p_obj, p_key, mio_json_createstring(str_value.c_str()));
}

bool add_to_array(mio_json *p_array, mio_json *p_item) {
    if (p_array == nullptr || p_item == nullptr || mio_json_additemtoarray(p_array, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

// Adds a new object (or array) under the key and returns it, null on failure.
mio_json *add_object(mio_json *p_obj, const char *p_key) {
    mio_json *p_item = mio_json_createobject();
    return add_item(p_obj, p_key, p_item) ? p_item : nullptr;
}

mio_json *add_array(mio_json *p_obj, const char *p_key) {
    mio_json *p_item = mio_json_createarray();
    return add_item(p_obj, p_key, p_item) ? p_item : nullptr;
}

void append_printed(const mio_json *p_json, std::string *r_data) {
    char *p_text = mio_json_printunformatted(p_json);
    if (p_text != nullptr) {
        r_data->append(p_text);
        free(p_text);
    }
}

// Prints the tree into the answer and releases it.
void finish_answer(mio_json *p_root, std::string *r_data) {
    append_printed(p_root, r_data);
    mio_json_delete(p_root);
    mio_json_release_heap();
}

// Closes a "data"-first answer: its "code" (0, or n_fail_code when a member
// could not be built) and an empty "message"; the code is the result.
int32_t finish_data_answer(mio_json *p_root, bool b_ok, int32_t n_fail_code, std::string *r_data) {
    int32_t n_ret = b_ok ? 0 : n_fail_code;
    if (!b_ok)
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    add_number(p_root, "code", n_ret);
    add_text(p_root, "message", "");
    finish_answer(p_root, r_data);
    return n_ret;
}

// {"code": n_code, "message": p_message}, or the shared error text.
int32_t code_answer(int32_t n_code, const char *p_message, std::string *r_data) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr || !add_number(p_root, "code", n_code) || !add_text(p_root, "message", p_message)) {
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    finish_answer(p_root, r_data);
    return n_code;
}

const device_info_stru_t *find_card(const std::vector<device_info_stru_t> &arr_cards, uint32_t n_slot) {
    for (const device_info_stru_t &st_card : arr_cards) {
        if (st_card.n_slot == n_slot)
            return &st_card;
    }
    return nullptr;
}

mio_json *subcard_object(uint32_t n_slot, uint32_t n_modelid, uint32_t n_board_id, uint32_t n_online) {
    mio_json *p_obj = mio_json_createobject();
    if (!add_number(p_obj, "slotId", n_slot) || !add_number(p_obj, "modeId", n_modelid) ||
        !add_number(p_obj, "boardId", n_board_id) || !add_number(p_obj, "online", n_online)) {
        mio_json_delete(p_obj);
        return nullptr;
    }
    return p_obj;
}

std::vector<device_info_stru_t> copy_subcards() {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    return dev.subcard_info;
}

// The body member as a string, or null when absent or not a string.
const char *json_string_member(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : nullptr;
}

}  // namespace

// ---- views shared with the pushes -------------------------------------------

int32_t device_subcards_answer(const std::vector<device_info_stru_t> &arr_cards, std::string *r_data) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    mio_json *p_data = add_object(p_root, "data");
    mio_json *p_list = add_array(p_data, "subcards");
    bool b_ok = p_list != nullptr;
    for (uint32_t n_slot = 0; b_ok && n_slot < LISTED_SUBCARD_SLOTS; ++n_slot) {
        const device_info_stru_t *p_card = find_card(arr_cards, n_slot);
        b_ok = add_to_array(
            p_list, p_card != nullptr ? subcard_object(p_card->n_slot, p_card->n_modelid, p_card->n_board_id,
                                                       static_cast<uint32_t>(p_card->e_status))
                                      : subcard_object(n_slot, 0, 0, 0));
    }
    b_ok = b_ok && add_to_array(p_list, subcard_object(DEVICE_MAIN_SLOT, DEVICE_MAIN_MODELID, 0, 1));
    b_ok = b_ok && add_number(p_data, "nodeId", 0);
    return finish_data_answer(p_root, b_ok, CC_ERR_MALFORMED, r_data);
}

namespace {

// Pushes the "data" member of a route answer under the report code.
void push_answer_data(const std::string &str_answer, uint32_t n_code) {
    mio_json *p_answer = mio_json_parse(str_answer.c_str());
    const mio_json *p_data = mio_json_getobjectitem(p_answer, "data");
    if (p_data != nullptr) {
        char *p_text = mio_json_printunformatted(p_data);
        if (p_text != nullptr) {
            web_socket_send(p_text, static_cast<uint32_t>(strlen(p_text)), n_code);
            free(p_text);
        }
    }
    mio_json_delete(p_answer);
    mio_json_release_heap();
}

}  // namespace

void device_push_view(event_func_t p_getter, const std::string &str_request, uint32_t n_code) {
    std::string str_answer;
    p_getter(str_request, &str_answer);
    push_answer_data(str_answer, n_code);
}

void device_push_subcards_locked() {
    std::string str_answer;
    device_subcards_answer(Device::get_instance().subcard_info, &str_answer);
    push_answer_data(str_answer, REPORT_CODE_NODE_SUBCARDS);
}

// ---- GET routes --------------------------------------------------------------

int32_t Device::get_node_list(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    Device &dev = get_instance();
    std::string str_name = dev.copy_node_name();
    std::vector<net_info_stru_t> arr_ports = dev.copy_ethinfo();
    std::string str_ip = arr_ports.empty() ? std::string() : arr_ports[0].ip;

    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    mio_json *p_data = add_object(p_root, "data");
    mio_json *p_list = add_array(p_data, "list");
    mio_json *p_node = mio_json_createobject();
    bool b_ok = add_number(p_node, "nodeId", 0) && add_number(p_node, "modelId", DEVICE_MAIN_MODELID) &&
                add_text(p_node, "name", str_name) && add_number(p_node, "online", 1) &&
                add_text(p_node, "onlineDetail", "") && add_text(p_node, "ip", str_ip);
    if (!b_ok) {
        mio_json_delete(p_node);
        p_node = nullptr;
    }
    b_ok = add_to_array(p_list, p_node) && b_ok;
    b_ok = b_ok && add_number(p_data, "total", 1) && add_number(p_data, "onlineNum", 1) &&
           add_number(p_data, "offlineNum", 0) && add_number(p_data, "abnormalNum", 0);
    return finish_data_answer(p_root, b_ok, CC_ERR_NOT_FOUND, r_data);
}

int32_t Device::get_device_detail(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    device_info_stru_t st_info = get_instance().copy_device_info();
    std::vector<device_info_stru_t> arr_cards = copy_subcards();

    mio_json *p_root = mio_json_createobject();
    bool b_ok = add_number(p_root, "code", 0) && add_text(p_root, "message", "ok");
    mio_json *p_data = b_ok ? add_object(p_root, "data") : nullptr;
    b_ok = add_number(p_data, "nodeId", 0) && add_number(p_data, "modeId", st_info.n_modelid) &&
           add_number(p_data, "status", 1) && add_text(p_data, "sn", st_info.arr_sn) &&
           add_text(p_data, "version", st_info.arr_version);
    b_ok = b_ok && add_text(add_object(p_data, "general"), "name", st_info.name);
    mio_json *p_area = b_ok ? add_object(p_data, "area") : nullptr;
    b_ok = add_number(p_area, "areaId", 0) && add_text(p_area, "areaName", DEFAULT_AREA_NAME);
    mio_json *p_mode = b_ok ? add_object(p_data, "mode") : nullptr;
    b_ok = add_number(p_mode, "workMode", 1) && add_number(p_mode, "masterSlave", 1);
    b_ok = b_ok && add_number(add_object(p_data, "location"), "enable", 0);
    mio_json *p_time = b_ok ? add_object(p_data, "time") : nullptr;
    b_ok = add_number(p_time, "timestamp", 0) && add_number(p_time, "timezone", 0);
    mio_json *p_monitor = b_ok ? add_object(p_data, "monitorStatus") : nullptr;
    b_ok = add_array(p_monitor, "powers") != nullptr && add_array(p_monitor, "fans") != nullptr &&
           add_array(p_monitor, "temperatures") != nullptr;
    b_ok = b_ok && add_number(add_object(p_data, "syncTime"), "timeMode", 0);
    b_ok = b_ok && add_number(p_data, "networkType", 1);
    mio_json *p_cards = b_ok ? add_array(p_data, "subcards") : nullptr;
    b_ok = p_cards != nullptr;
    for (size_t n_i = 0; b_ok && n_i < arr_cards.size(); ++n_i) {
        const device_info_stru_t &st_card = arr_cards[n_i];
        b_ok = add_to_array(p_cards, subcard_object(st_card.n_slot, st_card.n_modelid, st_card.n_board_id,
                                                    static_cast<uint32_t>(st_card.e_status)));
    }
    if (!b_ok) {
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    finish_answer(p_root, r_data);
    return 0;
}

int32_t Device::get_device_subcards(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    return device_subcards_answer(copy_subcards(), r_data);
}

int32_t Device::get_device_version(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    std::vector<device_info_stru_t> arr_cards = copy_subcards();
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    mio_json *p_data = add_object(p_root, "data");
    mio_json *p_version = add_object(p_data, "nodeVersion");
    mio_json *p_parts = add_array(p_version, "parts");
    bool b_ok = p_parts != nullptr;
    for (uint32_t n_slot = 0; b_ok && n_slot < LISTED_SUBCARD_SLOTS; ++n_slot) {
        const device_info_stru_t *p_card = find_card(arr_cards, n_slot);
        mio_json *p_part = mio_json_createobject();
        b_ok = add_number(p_part, "slotId", p_card ? p_card->n_slot : n_slot) &&
               add_number(p_part, "modelId", p_card ? p_card->n_modelid : 0) &&
               add_number(p_part, "boardId", p_card ? p_card->n_board_id : 0) &&
               add_text(p_part, "version", p_card ? p_card->arr_version : std::string()) &&
               add_text(p_part, "brief", "") && add_array(p_part, "section") != nullptr;
        if (!b_ok) {
            mio_json_delete(p_part);
            break;
        }
        b_ok = add_to_array(p_parts, p_part);
    }
    b_ok = b_ok && add_text(p_version, "version", DEVICE_VERSION) && add_text(p_version, "brief", "") &&
           add_number(p_data, "nodeId", 0);
    return finish_data_answer(p_root, b_ok, CC_ERR_MALFORMED, r_data);
}

int32_t Device::get_device_ethernet(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    std::vector<net_info_stru_t> arr_ports = get_instance().copy_ethinfo();
    mio_json *p_root = mio_json_createobject();
    bool b_ok = add_number(p_root, "code", 0) && add_text(p_root, "message", "ok");
    mio_json *p_data = b_ok ? add_object(p_root, "data") : nullptr;
    b_ok = add_number(p_data, "nodeId", 0);
    mio_json *p_eth = b_ok ? add_object(p_data, "ethernet") : nullptr;
    b_ok = add_number(p_eth, "mode", 1);
    mio_json *p_infos = b_ok ? add_array(p_eth, "infos") : nullptr;
    b_ok = p_infos != nullptr;
    for (size_t n_i = 0; b_ok && n_i < arr_ports.size(); ++n_i) {
        const net_info_stru_t &st_port = arr_ports[n_i];
        mio_json *p_info = mio_json_createobject();
        b_ok = add_number(p_info, "index", st_port.n_id) && add_text(p_info, "mac", st_port.arr_mac) &&
               add_number(p_info, "dhcp", st_port.dhcp) && add_text(p_info, "netmask", st_port.netmask) &&
               add_text(p_info, "ip", st_port.ip) && add_text(p_info, "gateway", st_port.gateway) &&
               add_number(p_info, "interfaceType", DEVICE_NET_INTERFACE_TYPE) &&
               add_number(p_info, "autoDNS", 0);
        if (!b_ok) {
            mio_json_delete(p_info);
            break;
        }
        b_ok = add_to_array(p_infos, p_info);
    }
    if (!b_ok) {
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    finish_answer(p_root, r_data);
    return 0;
}

int32_t Device::get_net_link(const std::string &w_data, std::string *r_data) {
    LOG_DEBUG("DEVICE", "start");
    int32_t n_ret = 0;
    mio_json *p_request = mio_json_parse(w_data.c_str());
    mio_json *p_ports = nullptr;
    if (p_request == nullptr) {
        n_ret = CC_ERR_MALFORMED;
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    } else if (mio_json_getobjectitemint(p_request, "nodeId") != 0) {
        n_ret = DEVICE_ERR_NODE_ID;
    } else {
        p_ports = mio_json_createarray();
        bool b_ok = p_ports != nullptr;
        for (const net_info_stru_t &st_port : get_instance().copy_ethinfo()) {
            if (!b_ok)
                break;
            mio_json *p_port = mio_json_createobject();
            mio_json *p_obj = mio_json_createobject();
            bool b_obj = add_number(p_obj, "nodeId", 0) && add_number(p_obj, "slotId", st_port.n_slot) &&
                         add_number(p_obj, "connectorId", st_port.n_id);
            bool b_port =
                add_number(p_port, "networkportId",
                           static_cast<uint32_t>(st_port.n_slot * NET_PORT_SLOT_MULTIPLIER + st_port.n_id)) &&
                add_number(p_port, "linkState", st_port.n_link_state);
            if (b_obj && b_port) {
                b_ok = add_item(p_port, "networkportIdObj", p_obj);
            } else {
                mio_json_delete(p_obj);
                b_ok = false;
            }
            if (!b_ok) {
                mio_json_delete(p_port);
                break;
            }
            b_ok = add_to_array(p_ports, p_port);
        }
        if (!b_ok) {
            mio_json_delete(p_ports);
            p_ports = nullptr;
            n_ret = CC_ERR_MALFORMED;
            LOG_ERROR("DEVICE", "error code %d", n_ret);
        }
    }
    mio_json_delete(p_request);

    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        mio_json_delete(p_ports);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    if (p_ports != nullptr && !add_item(p_root, "data", p_ports))
        n_ret = CC_ERR_MALFORMED;
    add_number(p_root, "code", n_ret);
    add_text(p_root, "message", "ok");
    finish_answer(p_root, r_data);
    LOG_DEBUG("DEVICE", "end");
    return n_ret;
}

// ---- PUT node/ethernet -----------------------------------------------------

namespace {

// The SetDeviceNetInfo of a PUT node/ethernet body: 0, or -3 (with *p_log
// set when the refusal is logged).
int32_t ethernet_request(const std::string &w_data, std::string *p_request, bool *p_log) {
    *p_log = true;
    mio_json *p_body = mio_json_parse(w_data.c_str());
    const mio_json *p_eth = mio_json_getobjectitem(p_body, "ethernet");
    const mio_json *p_infos = mio_json_getobjectitem(p_eth, "infos");
    int32_t n_ret = CC_ERR_NOT_FOUND;
    if (p_body != nullptr && p_eth != nullptr && p_infos != nullptr && cJSON_IsArray(p_infos)) {
        const mio_json *p_info = mio_json_getarrayitem(p_infos, 0);
        // A list of another length, or another port, is refused without a log line.
        *p_log = mio_json_getarraysize(p_infos) == 1 && !cJSON_IsObject(p_info);
        if (mio_json_getarraysize(p_infos) == 1 && cJSON_IsObject(p_info) &&
            mio_json_getobjectitemint(p_info, "index") == 0) {
            const mio_json *p_dhcp = mio_json_getobjectitem(p_info, "dhcp");
            const char *p_ip = json_string_member(p_info, "ip");
            const char *p_mask = json_string_member(p_info, "netmask");
            const char *p_gateway = json_string_member(p_info, "gateway");
            // An element without its addresses or DHCP switch cannot be read.
            if (p_dhcp == nullptr || !cJSON_IsNumber(p_dhcp) || p_ip == nullptr || p_mask == nullptr ||
                p_gateway == nullptr) {
                *p_log = true;
            } else {
                SetDeviceNetInfo st_set;
                ApiDeviceSetNetInfoPb *p_entry = st_set.add_arr();
                p_entry->mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
                p_entry->mutable_interface()->set_connector(0);
                p_entry->mutable_netinfo()->set_dhcp(p_dhcp->valuedouble != 0);
                p_entry->mutable_netinfo()->set_ipaddr(p_ip);
                p_entry->mutable_netinfo()->set_netmask(p_mask);
                p_entry->mutable_netinfo()->set_gateway(p_gateway);
                p_entry->set_mode(ALONE);
                if (st_set.SerializeToString(p_request))
                    n_ret = 0;
            }
        }
    }
    mio_json_delete(p_body);
    mio_json_release_heap();
    return n_ret;
}

}  // namespace

int32_t Device::set_device_ethernet(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    std::string str_request;
    bool b_log = false;
    int32_t n_ret = ethernet_request(w_data, &str_request, &b_log);
    if (n_ret < 0) {
        if (b_log)
            LOG_ERROR("DEVICE", "error code %d", n_ret);
    } else {
        Threadpool::get_instance().submit(Device::set_ip_send_sdk, str_request);
        std::this_thread::sleep_for(std::chrono::milliseconds(ETHERNET_PUSH_DELAY_MS));
        web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_NODE_ETHERNET);
        LOG_INFO("CENTRAL_CTRL", "report :\n%s\n", w_data.c_str());
    }
    n_ret = code_answer(n_ret, "", r_data);
    LOG_INFO("CENTRAL_CTRL", "end:%d", n_ret);
    return n_ret;
}

void Device::set_ip_send_sdk(std::string str_request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ETHERNET_SDK_DELAY_MS));
    std::string str_answer;
    sdk_request_raw(str_request, SOCKET_DEVICE_SET_NET, &str_answer);
}

// ---- PUT node/general ------------------------------------------------------

int32_t Device::set_device_name(const std::string &w_data, std::string *r_data) {
    mio_json *p_body = mio_json_parse(w_data.c_str());
    const mio_json *p_general = mio_json_getobjectitem(p_body, "general");
    const char *p_name = cJSON_IsObject(p_general) ? json_string_member(p_general, "name") : nullptr;
    if (p_name == nullptr) {
        mio_json_delete(p_body);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    Device &dev = get_instance();
    dev.store_node_name(p_name);
    mio_json_delete(p_body);
    mio_json_release_heap();
    dev.sync_device_info_to_file();
    web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_NODE_GENERAL);
    return code_answer(0, "", r_data);
}

// ---- POST system/auth/login ------------------------------------------------

// Hands out the node's token for the configured account. Neither the
// password nor the token is ever logged.
int32_t Device::device_login(const std::string &w_data, std::string *r_data) {
    LOG_DEBUG("DEVICE", "start");
    mio_json *p_body = mio_json_parse(w_data.c_str());
    const char *p_user = json_string_member(p_body, "username");
    const char *p_password = json_string_member(p_body, "password");
    std::string str_token;
    int32_t n_ret = CC_ERR_MALFORMED;
    if (p_user != nullptr && p_password != nullptr)
        n_ret = auth_check_login(p_user, p_password, &str_token);
    mio_json_delete(p_body);
    mio_json_release_heap();
    if (n_ret != 0) {
        LOG_INFO("DEVICE", "login refused %d", n_ret);
        return code_answer(n_ret < 0 ? n_ret : CC_ERR_MISSING_ARG, "", r_data);
    }

    mio_json *p_root = mio_json_createobject();
    mio_json *p_data = add_object(p_root, "data");
    if (!add_text(p_data, "token", str_token) || !add_number(p_root, "code", 0) ||
        !add_text(p_root, "message", "")) {
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    finish_answer(p_root, r_data);
    return 0;
}
