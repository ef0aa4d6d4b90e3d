// Trigger inputs: network data received by the node, handed to the trigger
// lists' NET conditions.
#include "trigger.h"

#include "dcs_central_ctrl.pb.h"
#include "public.h"
#include "rule_peripheral.h"
#include "sdk_log.h"

int32_t Trigger::net_trigger_event(int8_t *p_recv, uint32_t n_len) {
    ApiNetDataPb st_msg;
    if (p_recv == nullptr || !st_msg.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("TRIGGER", "net data report of %u bytes does not parse: dropped", n_len);
        return CC_ERR_MALFORMED;
    }
    trigger_peripheral_data_stru_t st_data;
    st_data.n_trigger_type = TRIGGER_PORT_NET;
    st_data.str_net_recv_data = st_msg.data();
    st_data.str_ip_info = st_msg.ipaddr();
    st_data.n_net_type = static_cast<uint8_t>(st_msg.mode());
    st_data.n_port_info = st_msg.portnum();
    (void)peripheral_trigger_list_add(st_data);
    LOG_DEBUG("TRIGGER", "mode:%d portnum:%d ip:%s size:%d", st_msg.mode(), st_msg.portnum(), st_msg.ipaddr().c_str(),
              static_cast<int>(st_msg.data().size()));
    return CC_OK;
}
