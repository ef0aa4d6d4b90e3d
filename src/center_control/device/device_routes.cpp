// Node information routes (list, detail, sub-cards, versions, Ethernet,
// link), the node network and name routes, and the builders and push of the
// node views they share with the reports.
#include <chrono>
#include <thread>

#include "device.h"
#include "device_node.h"
#include "http.h"
#include "http_auth.h"
#include "json_answer.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

// Number of sub-card slots that node/subcards and node/firmware/version list.
constexpr uint32_t LISTED_SUBCARD_SLOTS = 3;
// The area name get_device_detail reports next to area id 0. Both are fixed values, not read from
// the node's stored data.
constexpr const char *DEFAULT_AREA_NAME = "default";
// Packs a port into one number as slot * 256 + connector, so two ports get distinct numbers as
// long as connector ids stay below 256.
constexpr uint32_t NET_PORT_SLOT_MULTIPLIER = 256;
// How long set_device_ethernet waits, after queueing the SDK task, before it pushes the new
// settings. It must stay well below ETHERNET_SDK_DELAY_MS so that the push and the answer go out
// first.
constexpr int32_t ETHERNET_PUSH_DELAY_MS = 100;
// How long the pool task waits before it asks the SDK to change the network settings. Lowering it
// towards ETHERNET_PUSH_DELAY_MS would let the change overtake the answer to the client.
constexpr int32_t ETHERNET_SDK_DELAY_MS = 1000;

// Closes a "data"-first answer: its "code" (0, or n_fail_code when a member
// could not be built) and an empty "message"; the code is the result.
int32_t finish_data_answer(mio_json *p_data, bool b_ok, int32_t n_fail_code, std::string *r_data) {
    // A null p_data counts as a failure even when b_ok is true, so a caller may pass the result of
    // a builder without testing it first.
    int32_t n_ret = b_ok && p_data != nullptr ? 0 : n_fail_code;
    if (n_ret != 0)
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    // p_data is handed over on the failure path too, which is why the callers neither delete it
    // nor use it after this call.
    return json_data_answer(p_data, n_ret, "", r_data);
}

// Returns a pointer into arr_cards, valid only while that vector lives and is not resized. If two
// cards carry the same slot the first one wins; a slot without a card gives null, which callers
// turn into a placeholder entry.
const device_info_stru_t *find_card(const std::vector<device_info_stru_t> &arr_cards, uint32_t n_slot) {
    for (const device_info_stru_t &st_card : arr_cards) {
        if (st_card.n_slot == n_slot)
            return &st_card;
    }
    return nullptr;
}

// Builds the sub-card entry shared by the sub-card view and the node detail. The caller owns the
// result; when a member cannot be added the partial object is deleted and null is returned. The
// model id goes out under the key "modeId", while node/firmware/version spells it "modelId".
mio_json *subcard_object(uint32_t n_slot, uint32_t n_modelid, uint32_t n_board_id, uint32_t n_online) {
    mio_json *p_obj = mio_json_createobject();
    if (!json_add_number(p_obj, "slotId", n_slot) || !json_add_number(p_obj, "modeId", n_modelid) ||
        !json_add_number(p_obj, "boardId", n_board_id) || !json_add_number(p_obj, "online", n_online)) {
        mio_json_delete(p_obj);
        return nullptr;
    }
    return p_obj;
}

// Copies the list under its lock, so the JSON can be built afterwards without holding up whoever
// updates the cards. The lock is not recursive: a caller that already holds st_subcard_info_lock
// must not call this.
std::vector<device_info_stru_t> copy_subcards() {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    return dev.subcard_info;
}

}  // namespace

// ---- views shared with the pushes -------------------------------------------

mio_json *device_subcards_view(const std::vector<device_info_stru_t> &arr_cards) {
    mio_json *p_data = mio_json_createobject();
    mio_json *p_list = json_add_array(p_data, "subcards");
    bool b_ok = p_list != nullptr;
    // Walks the slots and not the cards, so slots 0, 1 and 2 each get an entry whatever order the
    // cards are stored in. With one card in slot 1, slots 0 and 2 appear with zeros for model,
    // board and online. A card in slot 3 or above is not listed here.
    for (uint32_t n_slot = 0; b_ok && n_slot < LISTED_SUBCARD_SLOTS; ++n_slot) {
        const device_info_stru_t *p_card = find_card(arr_cards, n_slot);
        b_ok = json_add_to_array(
            p_list, p_card != nullptr ? subcard_object(p_card->n_slot, p_card->n_modelid, p_card->n_board_id,
                                                       static_cast<uint32_t>(p_card->e_status))
                                      : subcard_object(n_slot, 0, 0, 0));
    }
    // The main board follows the sub-card slots as a fourth entry with fixed values: board id 0
    // and online 1.
    b_ok = b_ok && json_add_to_array(p_list, subcard_object(DEVICE_MAIN_SLOT, DEVICE_MAIN_MODELID, 0, 1));
    b_ok = b_ok && json_add_number(p_data, "nodeId", 0);
    // The entries already attached belong to p_data, so deleting the root is enough to release
    // them.
    if (!b_ok) {
        mio_json_delete(p_data);
        return nullptr;
    }
    return p_data;
}

// Builds the "ethernet" view from a private copy of the port list. With no ports "infos" is an
// empty array, which is still a success. The caller owns the result and gets null when building
// failed.
mio_json *device_ethernet_view() {
    std::vector<net_info_stru_t> arr_ports = Device::get_instance().copy_ethinfo();
    mio_json *p_data = mio_json_createobject();
    bool b_ok = json_add_number(p_data, "nodeId", 0);
    mio_json *p_eth = b_ok ? json_add_object(p_data, "ethernet") : nullptr;
    // This overwrites b_ok, so an earlier failure is carried on by p_eth being null: the chain
    // relies on json_add_number reporting false for a null parent. Keep that in mind when
    // inserting a step here.
    b_ok = json_add_number(p_eth, "mode", 1);
    mio_json *p_infos = b_ok ? json_add_array(p_eth, "infos") : nullptr;
    b_ok = p_infos != nullptr;
    for (size_t n_i = 0; b_ok && n_i < arr_ports.size(); ++n_i) {
        const net_info_stru_t &st_port = arr_ports[n_i];
        mio_json *p_info = mio_json_createobject();
        b_ok = json_add_number(p_info, "index", st_port.n_id) && json_add_text(p_info, "mac", st_port.arr_mac) &&
               json_add_number(p_info, "dhcp", st_port.dhcp) && json_add_text(p_info, "netmask", st_port.netmask) &&
               json_add_text(p_info, "ip", st_port.ip) && json_add_text(p_info, "gateway", st_port.gateway) &&
               json_add_number(p_info, "interfaceType", DEVICE_NET_INTERFACE_TYPE) &&
               json_add_number(p_info, "autoDNS", 0);
        // The entry is not attached to "infos" yet, so deleting p_data below would not reach it
        // and it has to be deleted on its own.
        if (!b_ok) {
            mio_json_delete(p_info);
            break;
        }
        b_ok = json_add_to_array(p_infos, p_info);
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        return nullptr;
    }
    return p_data;
}

// Returns a bare array with one element per port, each holding a packed port number, the link
// state and the same port spelled out as node, slot and connector. The caller owns the array.
mio_json *device_net_link_view() {
    mio_json *p_ports = mio_json_createarray();
    bool b_ok = p_ports != nullptr;
    // The copied vector is a temporary that the range-for keeps alive until the loop ends, so
    // st_port stays valid in the body.
    for (const net_info_stru_t &st_port : Device::get_instance().copy_ethinfo()) {
        if (!b_ok)
            break;
        mio_json *p_port = mio_json_createobject();
        mio_json *p_obj = mio_json_createobject();
        bool b_obj = json_add_number(p_obj, "nodeId", 0) && json_add_number(p_obj, "slotId", st_port.n_slot) &&
                     json_add_number(p_obj, "connectorId", st_port.n_id);
        // For example slot 1 with connector 2 gives networkportId 1 * 256 + 2 = 258, and slot 0
        // with connector 2 gives plain 2.
        bool b_port =
            json_add_number(p_port, "networkportId",
                            static_cast<uint32_t>(st_port.n_slot * NET_PORT_SLOT_MULTIPLIER + st_port.n_id)) &&
            json_add_number(p_port, "linkState", st_port.n_link_state);
        // p_obj changes owner here. Once it has been added, deleting p_port releases it as well;
        // if either object is incomplete it is still on its own and must be deleted separately.
        if (b_obj && b_port) {
            b_ok = json_add_item(p_port, "networkportIdObj", p_obj);
        } else {
            mio_json_delete(p_obj);
            b_ok = false;
        }
        if (!b_ok) {
            mio_json_delete(p_port);
            break;
        }
        b_ok = json_add_to_array(p_ports, p_port);
    }
    if (!b_ok) {
        mio_json_delete(p_ports);
        return nullptr;
    }
    return p_ports;
}

// Reads subcard_info without taking st_subcard_info_lock, so the caller must already hold it.
// Using copy_subcards here would lock the same mutex a second time and hang.
void device_push_subcards_locked() {
    json_push(device_subcards_view(Device::get_instance().subcard_info), REPORT_CODE_NODE_SUBCARDS);
}

// ---- GET routes --------------------------------------------------------------

int32_t Device::get_node_list(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    // The list has exactly one node, this one, which is why the totals further down are constants.
    // Its address is that of the first port, or an empty text when no ports are known.
    LOG_DEBUG("DEVICE", "start");
    Device &dev = get_instance();
    std::string str_name = dev.copy_node_name();
    std::vector<net_info_stru_t> arr_ports = dev.copy_ethinfo();
    std::string str_ip = arr_ports.empty() ? std::string() : arr_ports[0].ip;

    mio_json *p_data = mio_json_createobject();
    mio_json *p_list = json_add_array(p_data, "list");
    mio_json *p_node = mio_json_createobject();
    bool b_ok = json_add_number(p_node, "nodeId", 0) && json_add_number(p_node, "modelId", DEVICE_MAIN_MODELID) &&
                json_add_text(p_node, "name", str_name) && json_add_number(p_node, "online", 1) &&
                json_add_text(p_node, "onlineDetail", "") && json_add_text(p_node, "ip", str_ip);
    // A partly filled node is not added to the list. Clearing the pointer after the delete keeps
    // the add below from touching freed memory.
    if (!b_ok) {
        mio_json_delete(p_node);
        p_node = nullptr;
    }
    // The add stands before b_ok in the condition so that it runs in either case, while the &&
    // still keeps an earlier failure from being lost.
    b_ok = json_add_to_array(p_list, p_node) && b_ok;
    b_ok = b_ok && json_add_number(p_data, "total", 1) && json_add_number(p_data, "onlineNum", 1) &&
           json_add_number(p_data, "offlineNum", 0) && json_add_number(p_data, "abnormalNum", 0);
    return finish_data_answer(p_data, b_ok, CC_ERR_NOT_FOUND, r_data);
}

int32_t Device::get_device_detail(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    // Both the node's data and the card list are copied before building starts, so no lock is held
    // while the tree grows. On failure r_data is left untouched and the caller gets just the code,
    // unlike the routes that end in finish_data_answer.
    LOG_DEBUG("DEVICE", "start");
    device_info_stru_t st_info = get_instance().copy_device_info();
    std::vector<device_info_stru_t> arr_cards = copy_subcards();

    mio_json *p_data = mio_json_createobject();
    bool b_ok = json_add_number(p_data, "nodeId", 0) && json_add_number(p_data, "modeId", st_info.n_modelid) &&
                json_add_number(p_data, "status", 1) && json_add_text(p_data, "sn", st_info.arr_sn) &&
                json_add_text(p_data, "version", st_info.arr_version);
    b_ok = b_ok && json_add_text(json_add_object(p_data, "general"), "name", st_info.name);
    mio_json *p_area = b_ok ? json_add_object(p_data, "area") : nullptr;
    // From here on b_ok is often assigned afresh instead of combined. A failed step shows up as a
    // null p_area, p_mode, p_time or p_monitor, and the add on that null parent has to fail for
    // the error to carry through.
    b_ok = json_add_number(p_area, "areaId", 0) && json_add_text(p_area, "areaName", DEFAULT_AREA_NAME);
    mio_json *p_mode = b_ok ? json_add_object(p_data, "mode") : nullptr;
    b_ok = json_add_number(p_mode, "workMode", 1) && json_add_number(p_mode, "masterSlave", 1);
    b_ok = b_ok && json_add_number(json_add_object(p_data, "location"), "enable", 0);
    mio_json *p_time = b_ok ? json_add_object(p_data, "time") : nullptr;
    b_ok = json_add_number(p_time, "timestamp", 0) && json_add_number(p_time, "timezone", 0);
    mio_json *p_monitor = b_ok ? json_add_object(p_data, "monitorStatus") : nullptr;
    // The three monitoring lists are created empty and stay empty; the check just confirms that
    // each array exists in the answer.
    b_ok = json_add_array(p_monitor, "powers") != nullptr && json_add_array(p_monitor, "fans") != nullptr &&
           json_add_array(p_monitor, "temperatures") != nullptr;
    b_ok = b_ok && json_add_number(json_add_object(p_data, "syncTime"), "timeMode", 0);
    b_ok = b_ok && json_add_number(p_data, "networkType", 1);
    mio_json *p_cards = b_ok ? json_add_array(p_data, "subcards") : nullptr;
    b_ok = p_cards != nullptr;
    // Lists the cards as they are stored, with no placeholders for empty slots and no entry for
    // the main board. With one card known this array has one element, whereas node/subcards would
    // list four.
    for (size_t n_i = 0; b_ok && n_i < arr_cards.size(); ++n_i) {
        const device_info_stru_t &st_card = arr_cards[n_i];
        b_ok = json_add_to_array(p_cards, subcard_object(st_card.n_slot, st_card.n_modelid, st_card.n_board_id,
                                                         static_cast<uint32_t>(st_card.e_status)));
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    return json_code_data_answer(0, "ok", p_data, r_data);
}

int32_t Device::get_device_subcards(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    // The view may be null. finish_data_answer then answers with CC_ERR_MALFORMED, so the result
    // needs no separate branch here.
    mio_json *p_data = device_subcards_view(copy_subcards());
    return finish_data_answer(p_data, p_data != nullptr, CC_ERR_MALFORMED, r_data);
}

int32_t Device::get_device_version(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    std::vector<device_info_stru_t> arr_cards = copy_subcards();
    mio_json *p_data = mio_json_createobject();
    mio_json *p_version = json_add_object(p_data, "nodeVersion");
    mio_json *p_parts = json_add_array(p_version, "parts");
    // Testing p_parts alone covers the three creations above, because each one uses the result of
    // the one before.
    bool b_ok = p_parts != nullptr;
    for (uint32_t n_slot = 0; b_ok && n_slot < LISTED_SUBCARD_SLOTS; ++n_slot) {
        const device_info_stru_t *p_card = find_card(arr_cards, n_slot);
        mio_json *p_part = mio_json_createobject();
        // A slot without a card still gets a part, with its own slot number, zeros for model and
        // board and an empty version text.
        b_ok = json_add_number(p_part, "slotId", p_card ? p_card->n_slot : n_slot) &&
               json_add_number(p_part, "modelId", p_card ? p_card->n_modelid : 0) &&
               json_add_number(p_part, "boardId", p_card ? p_card->n_board_id : 0) &&
               json_add_text(p_part, "version", p_card ? p_card->arr_version : std::string()) &&
               json_add_text(p_part, "brief", "") && json_add_array(p_part, "section") != nullptr;
        if (!b_ok) {
            mio_json_delete(p_part);
            break;
        }
        b_ok = json_add_to_array(p_parts, p_part);
    }
    // The version beside "parts" is the node software's own DEVICE_VERSION; the cards' versions
    // stand inside their parts.
    b_ok = b_ok && json_add_text(p_version, "version", DEVICE_VERSION) && json_add_text(p_version, "brief", "") &&
           json_add_number(p_data, "nodeId", 0);
    return finish_data_answer(p_data, b_ok, CC_ERR_MALFORMED, r_data);
}

int32_t Device::get_device_ethernet(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    // The null check must come before the answer is built: on failure the route returns the code
    // and leaves r_data as it was.
    mio_json *p_data = device_ethernet_view();
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    return json_code_data_answer(0, "ok", p_data, r_data);
}

int32_t Device::get_net_link(const std::string &w_data, std::string *r_data) {
    LOG_DEBUG("DEVICE", "start");
    int32_t n_ret = 0;
    mio_json *p_request = mio_json_parse(w_data.c_str());
    mio_json *p_ports = nullptr;
    // Three outcomes are told apart: a body that does not parse, a node id other than 0, and a
    // view that could not be built. The wrong node id is refused without an error line in the log.
    if (p_request == nullptr) {
        n_ret = CC_ERR_MALFORMED;
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    } else if (mio_json_getobjectitemint(p_request, "nodeId") != 0) {
        n_ret = DEVICE_ERR_NODE_ID;
    } else {
        p_ports = device_net_link_view();
        if (p_ports == nullptr) {
            n_ret = CC_ERR_MALFORMED;
            LOG_ERROR("DEVICE", "error code %d", n_ret);
        }
    }
    mio_json_delete(p_request);
    // On a refusal p_ports is still null and the text is still "ok", so a client has to go by the
    // code. What the route returns is the code that json_data_answer gives back, not n_ret as set
    // above.
    n_ret = json_data_answer(p_ports, n_ret, "ok", r_data);
    LOG_DEBUG("DEVICE", "end");
    return n_ret;
}

// ---- PUT node/ethernet -----------------------------------------------------

namespace {

// The SetDeviceNetInfo of a PUT node/ethernet body: 0, or -3 (with *p_log
// set when the refusal is logged).
int32_t ethernet_request(const std::string &w_data, std::string *p_request, bool *p_log) {
    *p_log = true;
    // p_ip, p_mask and p_gateway further down point into this tree, so it must not be deleted
    // before the request has been serialised.
    mio_json *p_body = mio_json_parse(w_data.c_str());
    const mio_json *p_eth = mio_json_getobjectitem(p_body, "ethernet");
    const mio_json *p_infos = mio_json_getobjectitem(p_eth, "infos");
    // Refusal is the starting value; only a completely filled and serialised request changes it to
    // 0, so each check that fails can simply fall through to the cleanup.
    int32_t n_ret = CC_ERR_NOT_FOUND;
    if (p_body != nullptr && p_eth != nullptr && p_infos != nullptr && cJSON_IsArray(p_infos)) {
        const mio_json *p_info = mio_json_getarrayitem(p_infos, 0);
        // A list of another length, or another port, is refused without a log line.
        *p_log = mio_json_getarraysize(p_infos) == 1 && !cJSON_IsObject(p_info);
        // Only a list with exactly one entry, for port index 0, is accepted. The index also
        // decides the target: the request below is fixed to connector 0 of the main slot.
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
                // The switch has to be a JSON number: 0 turns DHCP off and any other number turns
                // it on. A JSON true or false does not pass the cJSON_IsNumber check above.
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

// Answers before the change is made. The task queued here sleeps 1000 ms before it calls the SDK,
// while this route sleeps 100 ms, pushes and answers, so the client hears back while the old
// address still works. The answer therefore says that the request was accepted, not that the
// settings were applied.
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
        // Pushes the client's own body rather than device_ethernet_view, because the port list
        // cannot show the new settings yet.
        web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_NODE_ETHERNET);
        LOG_INFO("CENTRAL_CTRL", "report :\n%s\n", w_data.c_str());
    }
    n_ret = json_code_answer(n_ret, "", r_data);
    LOG_INFO("CENTRAL_CTRL", "end:%d", n_ret);
    return n_ret;
}

// Runs on a pool thread and occupies it for the whole delay. The text is taken by value, so the
// running task does not depend on the route's local string. The SDK's answer is dropped, so a
// failed change is not reported from here.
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
    // Covers a body that does not parse, a "general" that is missing or no object, and a "name"
    // that json_string_member does not deliver. Nothing has been stored at this point.
    if (p_name == nullptr) {
        mio_json_delete(p_body);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    Device &dev = get_instance();
    // p_name points into p_body, so the name has to be stored before the tree is deleted.
    dev.store_node_name(p_name);
    mio_json_delete(p_body);
    mio_json_release_heap();
    // Must follow store_node_name, otherwise the file would be written from the old name. The push
    // comes last, so listeners hear of the name after it has been stored.
    dev.sync_device_info_to_file();
    web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_NODE_GENERAL);
    return json_code_answer(0, "", r_data);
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
    // This code stands when the user name or the password is missing; auth_check_login is then not
    // called at all.
    int32_t n_ret = CC_ERR_MALFORMED;
    if (p_user != nullptr && p_password != nullptr)
        n_ret = auth_check_login(p_user, p_password, &str_token);
    // The check has to be finished by now, as p_user and p_password point into this tree.
    mio_json_delete(p_body);
    mio_json_release_heap();
    // Anything but 0 is a refusal. Negative codes go out unchanged, while a positive one is
    // replaced: a result of 5, for example, is answered as CC_ERR_MISSING_ARG, so the client sees
    // an error code from the usual set.
    if (n_ret != 0) {
        LOG_INFO("DEVICE", "login refused %d", n_ret);
        return json_code_answer(n_ret < 0 ? n_ret : CC_ERR_MISSING_ARG, "", r_data);
    }

    // The answer is built by hand in the order "data", "code", "message", with the token inside
    // "data".
    mio_json *p_root = mio_json_createobject();
    mio_json *p_data = json_add_object(p_root, "data");
    if (!json_add_text(p_data, "token", str_token) || !json_add_number(p_root, "code", 0) ||
        !json_add_text(p_root, "message", "")) {
        // The root owns "data", so one delete releases both. The fixed error_data text is appended
        // because no answer tree is left to print.
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    json_finish_answer(p_root, r_data);
    return 0;
}
