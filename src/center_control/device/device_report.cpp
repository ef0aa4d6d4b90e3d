// Node state reports of the device-SDK service: sub-cards that come and go,
// new network settings and link changes of the main port. Each updates the
// node records and pushes the matching node view.
#include "device.h"
#include "device_node.h"
#include "json_answer.h"
#include "interface.h"
#include "sdk_log.h"

// Applies a list of card states to subcard_info: a known slot that reports OFFLINE is removed, an
// unknown slot with a model id is added. The view is pushed at the end even when nothing changed,
// and the result is 0 in each case.
int32_t Device::deivce_subcard_state_change(int8_t *p_recv, uint32_t n_len) {
    ApiCardGetAttribPb st_report;
    // Read over the whole given length: the body may hold zero bytes.
    if (p_recv != nullptr)
        st_report.ParseFromArray(p_recv, static_cast<int>(n_len));
    LOG_DEBUG("DEVICE", "card num %d", st_report.arr_size());

    Device &dev = get_instance();
    // Held to the end of the function, because find_subcard_locked works on the live list and
    // device_push_subcards_locked expects its caller to hold this lock.
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    for (const CardAttribPb &st_card : st_report.arr()) {
        uint32_t n_slot = st_card.slot();
        LOG_DEBUG("DEVICE", "slot_id %d state %d modelid %d slot_id %d state %d", n_slot, st_card.status(),
                  st_card.modelid(), n_slot, st_card.status());
        device_info_stru_t *p_known = dev.find_subcard_locked(n_slot);
        if (p_known != nullptr) {
            LOG_DEBUG("DEVICE", "slot_id %d current online...", n_slot);
            if (st_card.status() == OFFLINE) {
                // Must come before the erase, which makes p_known invalid.
                Interface::get_instance().interface_offline(p_known->n_slot, p_known->n_modelid);
                // find_subcard_locked returns a pointer into the vector, and its distance from
                // data() is the index: a card at data() + 2 is erased at begin() + 2.
                dev.subcard_info.erase(dev.subcard_info.begin() + (p_known - dev.subcard_info.data()));
            }
            // A known card that is not OFFLINE keeps its record as it is; a new version or status
            // in the report is not copied.
            continue;
        }
        LOG_DEBUG("DEVICE", "slot_id %d online...", n_slot);
        // Without a model id the card is not recorded, so a later report for this slot is handled
        // as a new card again.
        if (st_card.modelid() == 0) {
            LOG_ERROR("DEVICE", "slot_id %d online err...", n_slot);
            continue;
        }
        device_info_stru_t st_record;
        st_record.n_slot = n_slot;
        st_record.n_modelid = st_card.modelid();
        st_record.n_board_id = st_card.boardid();
        st_record.arr_version = st_card.version();
        st_record.e_status = st_card.status();
        Interface::get_instance().interface_online(n_slot, st_card.modelid());
        dev.subcard_info.push_back(st_record);
    }
    device_push_subcards_locked();
    LOG_INFO("DEVICE", "end n_ret:%d", 0);
    return 0;
}

// Replaces the record of port 0 with the reported settings and pushes the ethernet view. An
// unknown port or an empty report is logged and pushes nothing; the result is still 0.
int32_t Device::deivce_net_change(int8_t *p_recv, uint32_t n_len) {
    LOG_INFO("DEVICE", "start");
    GetDeviceNetInfo st_report;
    if (p_recv != nullptr)
        st_report.ParseFromArray(p_recv, static_cast<int>(n_len));

    Device &dev = get_instance();
    net_info_stru_t st_port;
    bool b_found = false;
    {
        // The lock covers only the search and the update. It is released before the push, and the
        // log line below reads the copy in st_port.
        std::lock_guard<std::mutex> guard(dev.st_ethinfo_lock);
        for (net_info_stru_t &st_record : dev.st_ethinfo) {
            if (st_record.n_id != 0)
                continue;
            b_found = true;
            // A report without settings would blank the address: it changes nothing.
            if (st_report.arr_size() > 0) {
                // The whole record is overwritten by the next line, so the known link state is
                // saved and put back: a port that was up with state 1 stays at 1 after an address
                // change.
                uint32_t n_link_state = st_record.n_link_state;
                st_record = device_port_record(st_report);
                st_record.n_link_state = n_link_state;
            }
            st_port = st_record;
            break;
        }
    }
    if (!b_found) {
        LOG_ERROR("DEVICE", "UNKNOW ETH");
        return 0;
    }
    if (st_report.arr_size() == 0) {
        LOG_ERROR("DEVICE", "net report without settings");
        return 0;
    }
    LOG_INFO("DEVICE", "IP %s mac %s", st_port.ip.c_str(), st_port.arr_mac.c_str());
    json_push(device_ethernet_view(), REPORT_CODE_NODE_ETHERNET);
    return 0;
}

// Stores the link state of port 0 and pushes the link view once the lock is released.
int32_t Device::deivce_net_link_change(int8_t *p_recv, uint32_t n_len) {
    LOG_INFO("DEVICE", "start");
    ApiDeviceLinkInfoPb st_report;
    if (p_recv != nullptr)
        st_report.ParseFromArray(p_recv, static_cast<int>(n_len));

    Device &dev = get_instance();
    bool b_found = false;
    bool b_changed = false;
    uint32_t n_state = st_report.arr().state() ? 1 : 0;
    {
        std::lock_guard<std::mutex> guard(dev.st_ethinfo_lock);
        for (net_info_stru_t &st_record : dev.st_ethinfo) {
            if (st_record.n_id != 0)
                continue;
            b_found = true;
            // Only the record with id 0 gets this far, so just a report for connector 0 is taken
            // over. One for another connector changes nothing, and neither the error nor the push
            // below follows.
            if (st_report.arr().interface().connector() == st_record.n_id) {
                st_record.n_link_state = n_state;
                st_record.n_slot = DEVICE_MAIN_SLOT;
                st_record.n_id = 0;
                b_changed = true;
            }
            break;
        }
    }
    if (!b_found) {
        LOG_ERROR("DEVICE", "UNKNOW ETH");
    } else if (b_changed) {
        LOG_INFO("DEVICE", "Net Link %d", n_state);
        // Sent for each matching report, even when the state is the same as before.
        json_push(device_net_link_view(), REPORT_CODE_NODE_NET_LINK);
    }
    LOG_INFO("DEVICE", "end");
    return 0;
}
