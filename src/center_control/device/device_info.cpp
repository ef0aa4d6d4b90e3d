// The node information store (device.json, custom_file.json and the main
// board's attributes) and the start-up discovery of the network port and the
// sub-cards.
#include <chrono>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "json_answer.h"
#include "mio_file.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

// Start-up waits at most this long without progress for an upgrade that was
// running when the node rebooted.
constexpr int32_t UPGRADE_WAIT_PERIOD_S = 400;
// Pause get_device_info takes once wait_reboot_upgrade returns, whether the upgrade finished or
// the wait gave up, before it asks the main board for its attributes.
constexpr int32_t UPGRADE_SETTLE_S = 10;

// Index request for one card slot.
std::string card_index_request(uint32_t n_slot) {
    ApiInterfaceIndexPb st_index;
    // Used for the main board (get_device_info) and for each sub-card slot asked in get_sub_info.
    // The bytes are already serialized, which is why both callers go through sdk_request_raw
    // instead of sdk_request.
    st_index.set_slot(n_slot);
    st_index.set_connector(0);
    return st_index.SerializeAsString();
}

}  // namespace

// Turns the SDK's network answer into the record kept in st_ethinfo, reading just the first entry.
// The link state starts at 1 as an assumption that get_net_link_info later corrects, and id 0 is
// what that method searches for. An answer without entries still gives a record, with slot, id and
// link state set but no address.
net_info_stru_t device_port_record(const GetDeviceNetInfo &st_net) {
    net_info_stru_t st_port;
    st_port.n_slot = DEVICE_MAIN_SLOT;
    st_port.n_id = 0;
    st_port.n_link_state = 1;
    st_port.interfacetype = DEVICE_NET_INTERFACE_TYPE;
    if (st_net.arr_size() > 0) {
        const NetInfoPb &st_info = st_net.arr(0).netinfo();
        st_port.ip = st_info.ipaddr();
        st_port.netmask = st_info.netmask();
        st_port.arr_mac = st_info.mac();
        st_port.gateway = st_info.gateway();
        st_port.dhcp = st_info.dhcp() ? 1 : 0;
    }
    return st_port;
}

// ---- device.json ---------------------------------------------------------

int32_t Device::get_device_info() {
    // Loads the two JSON files first, then sits out an upgrade that spans the reboot, and asks the
    // main board for its attributes last. An early return at either error leaves the later steps
    // undone.
    std::string str_file = board_path(BP_DEVICE_JSON);
    std::string str_bak = board_path(BP_DEVICE_JSON_BAK);
    std::string str_default = board_path(BP_DEVICE_JSON_DEFAULT);
    // The store repairs the file from its backup or default; the folder must be there.
    mio_createdirectory(board_path(BP_DEVICE_CONF_DIR).c_str());
    mio_json *p_json = read_data_from_json(str_file.c_str(), str_bak.c_str(), str_default.c_str());
    if (p_json == nullptr) {
        LOG_ERROR("DEVICE", "p_json is null");
        return CC_ERR_NOT_FOUND;
    }

    {
        std::lock_guard<std::mutex> guard(st_device_info_lock);
        st_device_info.name = json_text(p_json, "name");
        st_device_info.timezone = json_int(p_json, "timezone");
        // The company fields are taken as a group that hangs on company_name: without that key all
        // four keep the values they had, even if the file holds an email or phone.
        if (!json_has(p_json, "company_name")) {
            LOG_ERROR("DEVICE", "get company_name error");
        } else {
            st_device_info.str_company_name = json_text(p_json, "company_name");
            st_device_info.str_company_email = json_text(p_json, "company_email");
            st_device_info.str_company_phone = json_text(p_json, "company_phone");
            st_device_info.str_company_address = json_text(p_json, "company_address");
        }
    }
    // upgd_flag is the state sync_device_info_to_file saved before the reboot: 1 makes this start
    // wait for the upgrade, 0 clears the progress, and another value skips both branches below.
    reboot_upgd_rate.state = json_int(p_json, "upgd_flag");

    // The second file is read between the two lock scopes, so st_device_info_lock is not held
    // during file access.
    mio_createdirectory(board_path(BP_CUSTOM_CONF_DIR).c_str());
    mio_json *p_custom =
        read_data_from_json(board_path(BP_CUSTOM_JSON).c_str(), board_path(BP_CUSTOM_JSON_BAK).c_str(),
                            board_path(BP_CUSTOM_JSON_DEFAULT).c_str());
    {
        std::lock_guard<std::mutex> guard(st_device_info_lock);
        if (p_custom != nullptr) {
            st_device_info.n_custom_mode = static_cast<uint32_t>(json_int(p_custom, "mode"));
            st_device_info.n_custom_close_state = static_cast<uint32_t>(json_int(p_custom, "custom_old"));
        }
        // These keys are optional: when one is absent the field keeps its present value, unlike
        // name and timezone above, which are assigned without a check.
        if (json_has(p_json, "model"))
            st_device_info.model = json_text(p_json, "model");
        if (json_has(p_json, "ntp_enable")) {
            st_device_info.st_ntp_info.n_enable = static_cast<uint32_t>(json_int(p_json, "ntp_enable"));
        }
        if (json_has(p_json, "ntp_addr"))
            st_device_info.st_ntp_info.ntp_addr = json_text(p_json, "ntp_addr");
    }
    mio_json_delete(st_selftest_info.p_json);
    // Cleared together with the delete, so nothing can reach or free the old self-test tree a
    // second time.
    st_selftest_info.p_json = nullptr;

    LOG_INFO("DEVICE", "reboot_upgd_rate.state:%d", reboot_upgd_rate.state);
    if (reboot_upgd_rate.state == 0) {
        mio_json_delete(reboot_upgd_rate.rate);
        reboot_upgd_rate.rate = nullptr;
        upgd_rate.nodeId = 0;
        upgd_rate.result = 0;
        upgd_rate.rate = 0;
    } else if (reboot_upgd_rate.state == 1) {
        mio_json_delete(reboot_upgd_rate.rate);
        // The snapshot has to be a copy of its own, because p_json is deleted below while
        // reboot_upgd_rate.rate lives on and is written back by sync_device_info_to_file.
        reboot_upgd_rate.rate = mio_json_copy(mio_json_getobjectitem(p_json, "reboot_rate"));
        // Must come after the fields above are loaded: when the wait gives up it rewrites
        // device.json from memory, and fields not yet read would be saved with their old contents.
        // It also runs outside the lock scopes, as it can last for minutes.
        wait_reboot_upgrade();
        std::this_thread::sleep_for(std::chrono::seconds(UPGRADE_SETTLE_S));
    }
    mio_json_delete(p_custom);
    mio_json_delete(p_json);
    mio_json_release_heap();

    std::string str_answer;
    int32_t n_ret = sdk_request_raw(card_index_request(DEVICE_MAIN_SLOT),
                                           SOCKET_DEVICE_GET_CARD_ATTRIB, &str_answer);
    LOG_DEBUG("DEVICE", "n_ret %d\n", n_ret);
    ApiCardGetAttribPb st_cards;
    if (n_ret > 0)
        st_cards.ParseFromString(str_answer);
    LOG_DEBUG("DEVICE", "recv arr size %d", st_cards.arr_size());
    // One check covers several failures: with n_ret at 0 or below nothing was parsed, so the size
    // is 0 and the method ends here just as it does for an answer with two cards.
    if (st_cards.arr_size() != 1) {
        LOG_ERROR("DEVICE", "get main device arr");
        return CC_ERR_ORDER_NOT_FOUND;
    }
    const CardAttribPb &st_main = st_cards.arr(0);
    LOG_DEBUG("DEVICE", "recv modelid %d", st_main.modelid());
    {
        std::lock_guard<std::mutex> guard(st_device_info_lock);
        st_device_info.n_slot = DEVICE_MAIN_SLOT;
        st_device_info.n_modelid = st_main.modelid();
        st_device_info.n_board_id = st_main.boardid();
        st_device_info.arr_sn = st_main.sn();
        st_device_info.arr_mac = st_main.mac();
        // The main board's version is this program's own DEVICE_VERSION, not one from the answer;
        // sub-cards in get_sub_info report theirs.
        st_device_info.arr_version = DEVICE_VERSION;
        st_device_info.e_status = ONLINE;
    }
    frame_set_source_sn(st_main.sn());
    // Success is a positive number here, since a result of 0 or less already ended above. Callers
    // have to test for a negative value, not for non-zero.
    return n_ret;
}

// Waits for the upgrade report thread to finish an upgrade that was running
// across the reboot; gives up when the rate stood still for a whole period.
void Device::wait_reboot_upgrade() {
    // Polls once a second. The rate and the done flag are read atomically because the report
    // thread changes them meanwhile. Both finished exits, rate 100 and done flag 1, return without
    // touching reboot_upgd_rate or the file.
    int32_t n_count = 0;
    int32_t n_last_rate = __atomic_load_n(&upgd_rate.rate, __ATOMIC_SEQ_CST);
    for (;;) {
        int32_t n_rate = __atomic_load_n(&upgd_rate.rate, __ATOMIC_SEQ_CST);
        if (n_rate == 100)
            return;
        LOG_INFO("DEVICE", "wait upgrade done upgd_rate.rate:%d n_upgrade_done_flag:%d", n_rate,
                 __atomic_load_n(&n_upgrade_done_flag, __ATOMIC_SEQ_CST));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (__atomic_load_n(&n_upgrade_done_flag, __ATOMIC_SEQ_CST) == 1)
            return;
        n_rate = __atomic_load_n(&upgd_rate.rate, __ATOMIC_SEQ_CST);
        if (++n_count >= UPGRADE_WAIT_PERIOD_S) {
            if (n_rate == n_last_rate) {
                // The state goes to 0 before the file is written, so upgd_flag is saved as 0 and
                // the next start does not wait for the same upgrade again.
                reboot_upgd_rate.state = 0;
                upgd_rate.result = 0;
                upgd_rate.nodeId = 0;
                __atomic_store_n(&upgd_rate.rate, 0, __ATOMIC_SEQ_CST);
                sync_device_info_to_file();
                LOG_ERROR("DEVICE", "timeout");
                return;
            }
            n_count = 0;
        }
        n_last_rate = n_rate;
    }
}

int32_t Device::sync_device_info_to_file() {
    // Works on a copy, so the JSON can be built and written without keeping the node information
    // locked.
    device_info_stru_t st_info = copy_device_info();
    // The upgrade snapshot as it stands: the report thread replaces it under the lock.
    int32_t n_upgd_state = 0;
    mio_json *p_rate = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_upgd_lock);
        n_upgd_state = reboot_upgd_rate.state;
        // Only a running upgrade gets a reboot_rate key. If no snapshot exists yet, an empty
        // object stands in for it; in any other state p_rate stays null and the key is left out.
        if (n_upgd_state == 1)
            p_rate = reboot_upgd_rate.rate != nullptr ? mio_json_copy(reboot_upgd_rate.rate) : mio_json_createobject();
    }
    mio_json *p_json = mio_json_createobject();
    if (p_json == nullptr) {
        mio_json_delete(p_rate);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The key names are the ones get_device_info reads back at start, so a rename has to be made
    // in both places.
    mio_json_additemtoobject(p_json, "model", mio_json_createstring(st_info.model.c_str()));
    mio_json_additemtoobject(p_json, "name", mio_json_createstring(st_info.name.c_str()));
    mio_json_additemtoobject(p_json, "timezone", mio_json_createnumber(st_info.timezone));
    mio_json_additemtoobject(p_json, "upgd_flag", mio_json_createnumber(n_upgd_state));
    mio_json_additemtoobject(p_json, "ntp_enable", mio_json_createnumber(st_info.st_ntp_info.n_enable));
    mio_json_additemtoobject(p_json, "ntp_addr", mio_json_createstring(st_info.st_ntp_info.ntp_addr.c_str()));
    // Written from the constant, not from st_info, so the value is right even when
    // wait_reboot_upgrade saves the file before the main board has been asked for its model.
    mio_json_additemtoobject(p_json, "modelid", mio_json_createnumber(DEVICE_MAIN_MODELID));
    mio_json_additemtoobject(p_json, "company_name", mio_json_createstring(st_info.str_company_name.c_str()));
    mio_json_additemtoobject(p_json, "company_email",
                             mio_json_createstring(st_info.str_company_email.c_str()));
    mio_json_additemtoobject(p_json, "company_phone",
                             mio_json_createstring(st_info.str_company_phone.c_str()));
    mio_json_additemtoobject(p_json, "company_address",
                             mio_json_createstring(st_info.str_company_address.c_str()));
    // Once added, p_rate belongs to p_json and is freed with it. If adding fails it still belongs
    // to this method and is deleted here.
    if (p_rate != nullptr && mio_json_additemtoobject(p_json, "reboot_rate", p_rate) != 0)
        mio_json_delete(p_rate);

    int32_t n_ret = 0;
    {
        // A lock separate from the one for the data: it keeps two writers from interleaving on
        // device.json and its backup.
        std::lock_guard<std::mutex> guard(st_device_file_lock);
        mio_createdirectory(board_path(BP_DEVICE_CONF_DIR).c_str());
        n_ret = write_data_to_json(p_json, board_path(BP_DEVICE_JSON).c_str(),
                                   board_path(BP_DEVICE_JSON_BAK).c_str());
    }
    mio_json_delete(p_json);
    mio_json_release_heap();
    if (n_ret < 0)
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    return n_ret;
}

// ---- network port ----------------------------------------------------------

int32_t device_query_node_port(net_info_stru_t *p_port) {
    // The same message type serves as request and answer: the request is one entry naming just the
    // interface, and the answer returns it with the address data. On a negative result *p_port is
    // left as it was.
    GetDeviceNetInfo st_request;
    ApiInterfaceIndexPb *p_index = st_request.add_arr()->mutable_interface();
    p_index->set_slot(DEVICE_MAIN_SLOT);
    p_index->set_connector(0);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_request, SOCKET_DEVICE_GET_NET, &str_answer);
    LOG_DEBUG("DEVICE", "n_ret %d\n", n_ret);
    if (n_ret < 0)
        return n_ret;

    GetDeviceNetInfo st_answer;
    st_answer.ParseFromString(str_answer);
    *p_port = device_port_record(st_answer);
    LOG_INFO("DEVICE", "IP %s mac %s", p_port->ip.c_str(), p_port->arr_mac.c_str());
    return n_ret;
}

// Replaces the list with the one main port. The query runs before the lock is taken, and when it
// fails the old list stays and nothing is pushed. It has to succeed once before get_net_link_info
// finds a port to update.
int32_t Device::get_net_info() {
    LOG_INFO("DEVICE", "start");
    net_info_stru_t st_port;
    int32_t n_ret = device_query_node_port(&st_port);
    if (n_ret < 0)
        return n_ret;
    {
        std::lock_guard<std::mutex> guard(st_ethinfo_lock);
        st_ethinfo.clear();
        st_ethinfo.push_back(st_port);
    }
    json_push(device_ethernet_view(), REPORT_CODE_NODE_ETHERNET);
    return n_ret;
}

// Updates the link state of the port with id 0 and pushes it whenever the answer matches that
// port, even if the state is the same as before.
int32_t Device::get_net_link_info() {
    LOG_INFO("DEVICE", "start");
    ApiDeviceGetLinkInfoPb st_request;
    st_request.mutable_interface()->set_slot(DEVICE_MAIN_SLOT);
    st_request.mutable_interface()->set_connector(0);
    st_request.set_mode(DEVICE_NET);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_request, SOCKET_DEVICE_GET_LINK, &str_answer);
    LOG_DEBUG("DEVICE", "n_ret %d\n", n_ret);

    // A failed request counts as link down: the port is set to 0, no report is pushed, and the
    // caller gets 0, so the failure shows in the log alone.
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "sdk_ret %d", n_ret);
        std::lock_guard<std::mutex> guard(st_ethinfo_lock);
        for (net_info_stru_t &st_port : st_ethinfo) {
            if (st_port.n_id != 0)
                continue;
            st_port.n_link_state = 0;
            st_port.n_slot = DEVICE_MAIN_SLOT;
            break;
        }
        LOG_INFO("DEVICE", "end");
        return 0;
    }

    ApiDeviceLinkInfoPb st_link;
    st_link.ParseFromString(str_answer);
    bool b_found = false;
    bool b_changed = false;
    {
        std::lock_guard<std::mutex> guard(st_ethinfo_lock);
        for (net_info_stru_t &st_port : st_ethinfo) {
            if (st_port.n_id != 0)
                continue;
            b_found = true;
            // b_changed means the state was stored, not that it differs. With connector 0 in the
            // answer it is stored; with connector 1 the port is found but left alone, and the
            // method returns CC_ERR_PARAM_RANGE.
            if (st_link.arr().interface().connector() == st_port.n_id) {
                st_port.n_link_state = st_link.arr().state() ? 1 : 0;
                st_port.n_slot = DEVICE_MAIN_SLOT;
                b_changed = true;
            }
            break;
        }
    }
    // No port with id 0 is in the list, for instance because get_net_info has not succeeded yet.
    // This is logged, and the request's own result is returned.
    if (!b_found) {
        LOG_ERROR("DEVICE", "UNKNOW ETH");
    } else if (!b_changed) {
        LOG_ERROR("DEVICE", "UNKNOW ETH");
        n_ret = CC_ERR_PARAM_RANGE;
    } else {
        LOG_INFO("DEVICE", "Net Link %d", st_link.arr().state() ? 1 : 0);
        json_push(device_net_link_view(), REPORT_CODE_NODE_NET_LINK);
    }
    LOG_INFO("DEVICE", "end");
    return n_ret;
}

// ---- sub-cards -------------------------------------------------------------

int32_t Device::get_sub_info() {
    // Held for the whole pass, SDK requests included, because the lookups, the append and the
    // final push all rely on it. Other users of this lock wait until every slot has been asked.
    std::lock_guard<std::mutex> guard(st_subcard_info_lock);
    const subcard_map &st_mix = p_device_xml_info->st_device_specification.st_slot_map.st_mix;
    // The count comes from the board description, so it is capped to keep the index into n_slot
    // below XML_GROUP_MAX.
    uint32_t n_num = st_mix.n_num < XML_GROUP_MAX ? st_mix.n_num : XML_GROUP_MAX;
    for (uint32_t n_i = 0; n_i < n_num; ++n_i) {
        uint32_t n_slot = st_mix.n_slot[n_i];
        // A slot already listed is not asked again, so calling this repeatedly adds new cards but
        // does not refresh known ones. A slot that fails below is skipped and gets another try at
        // the next call.
        if (find_subcard_locked(n_slot) != nullptr) {
            LOG_DEBUG("DEVICE", "slot %d is online state", n_slot);
            continue;
        }
        LOG_DEBUG("DEVICE", "slot id %d", n_slot);
        std::string str_answer;
        int32_t n_ret =
            sdk_request_raw(card_index_request(n_slot), SOCKET_DEVICE_GET_CARD_ATTRIB, &str_answer);
        LOG_DEBUG("DEVICE", "n_ret %d\n", n_ret);
        if (n_ret < 0) {
            LOG_ERROR("DEVICE", "get subcard arr");
            continue;
        }
        ApiCardGetAttribPb st_cards;
        st_cards.ParseFromString(str_answer);
        LOG_DEBUG("DEVICE", "recv arr size %d", st_cards.arr_size());
        if (st_cards.arr_size() != 1) {
            LOG_ERROR("DEVICE", "get subcard arr");
            continue;
        }
        const CardAttribPb &st_card = st_cards.arr(0);
        // Model id 0 is also what protobuf gives for an unset field. Such an answer adds no record
        // and logs no error.
        if (st_card.modelid() == 0)
            continue;
        // An answer for another slot than the one asked is kept under its own
        // slot, but never twice.
        if (find_subcard_locked(st_card.slot()) != nullptr) {
            LOG_DEBUG("DEVICE", "slot %d is online state", st_card.slot());
            continue;
        }
        device_info_stru_t st_record;
        // Example: slot 2 is asked and the answer says slot 5. The card is listed under 5, so slot
        // 5 is skipped if it comes later in the loop, while slot 2 stays unlisted and is asked
        // again next time.
        st_record.n_slot = st_card.slot();
        st_record.n_modelid = st_card.modelid();
        st_record.n_board_id = st_card.boardid();
        st_record.arr_version = st_card.version();
        st_record.e_status = st_card.status();
        LOG_INFO("DEVICE", "slot %d modelid %d", st_record.n_slot, st_record.n_modelid);
        subcard_info.push_back(st_record);
    }
    // Pushed even when this pass added nothing, and still under the lock, as the name of the call
    // demands.
    device_push_subcards_locked();
    return 0;
}

// The caller must hold st_subcard_info_lock. The pointer leads into subcard_info itself, so it
// must not be used after the lock is released or the list has changed; null means the slot is not
// listed.
device_info_stru_t *Device::find_subcard_locked(uint32_t n_slot) {
    for (device_info_stru_t &st_card : subcard_info) {
        if (st_card.n_slot == n_slot)
            return &st_card;
    }
    return nullptr;
}
