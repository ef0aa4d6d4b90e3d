// The reader of a trigger list's port and time conditions. A first form:
// it checks the members and fills the record; the present level of an IO
// input is not read yet (it starts at 0).
#include <cstdlib>

#include "public.h"
#include "rule_records.h"
#include "sdk_log.h"
#include "trigger.h"

#define TAG "DEVICE"

namespace {

// The member of the wanted JSON type: 0; -5 missing, -1 of another type.
int32_t member_of(const mio_json *p_obj, const char *p_key, int n_type, const mio_json **pp_out) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s missing", p_key);
        return CC_ERR_MALFORMED;
    }
    if ((p_item->type & 0xFF) != n_type) {
        LOG_ERROR(TAG, "%s of the wrong type", p_key);
        return CC_ERR_IO;
    }
    *pp_out = p_item;
    return CC_OK;
}

}  // namespace

int32_t peripheral_parameter_process(trigger_data_stru_t *p_record, mio_json *p_condition) {
    if (p_record == nullptr || p_condition == nullptr)
        return CC_ERR_MISSING_ARG;
    const mio_json *p_para = mio_json_getobjectitem(p_condition, "triggerPara");
    if (p_para == nullptr)
        return CC_ERR_MALFORMED;
    const mio_json *p_info = nullptr, *p_mode = nullptr, *p_port = nullptr, *p_data = nullptr, *p_substr = nullptr;
    int32_t n_ret = member_of(p_para, "paraInfo", cJSON_Object, &p_info);
    if (n_ret == CC_OK) n_ret = member_of(p_para, "triggerPortMode", cJSON_Number, &p_mode);
    if (n_ret == CC_OK) n_ret = member_of(p_para, "triggerPortId", cJSON_Number, &p_port);
    if (n_ret == CC_OK) n_ret = member_of(p_para, "Data", cJSON_String, &p_data);
    if (n_ret == CC_OK) n_ret = member_of(p_para, "isSubstr", cJSON_Number, &p_substr);
    const mio_json *p_ip = nullptr, *p_net_port = nullptr;
    if (n_ret == CC_OK && p_record->n_trigger_type == TRIGGER_PORT_NET) {
        n_ret = member_of(p_info, "para1", cJSON_String, &p_ip);
        if (n_ret == CC_OK) n_ret = member_of(p_info, "para2", cJSON_String, &p_net_port);
    }
    if (n_ret != CC_OK)
        return n_ret;

    trigger_peripheral_data_stru_t &st_info = p_record->st_peripheral_info;
    st_info.n_trigger_type = static_cast<int8_t>(p_record->n_trigger_type);
    st_info.p_trigger_json = mio_json_copy(p_condition);
    st_info.n_substr_flag = static_cast<uint8_t>(p_substr->valueint);
    st_info.str_id = p_record->str_id;
    switch (p_record->n_trigger_type) {
        case TRIGGER_PORT_UART:
            st_info.n_com_interface_id = static_cast<uint32_t>(p_port->valueint);
            st_info.str_com_trigger_data = p_data->valuestring;
            break;
        case TRIGGER_PORT_IO:
            st_info.n_io_interface_id = static_cast<uint16_t>(p_port->valueint);
            st_info.n_io_trigger_state = static_cast<uint8_t>(p_mode->valueint);
            break;
        case TRIGGER_PORT_NET:
            st_info.n_net_interface_id = static_cast<uint32_t>(p_port->valueint);
            st_info.n_net_type = static_cast<uint8_t>(p_mode->valueint);
            st_info.str_net_trigger_data = p_data->valuestring;
            st_info.str_ip_info = p_ip->valuestring;
            st_info.n_port_info = static_cast<uint32_t>(std::strtoul(p_net_port->valuestring, nullptr, 10));
            Trigger::get_instance().start_sdk_net(p_condition);
            break;
        case TRIGGER_PORT_TIMER:
            break;
        default:
            LOG_INFO(TAG, "triggerPortType:%u", p_record->n_trigger_type);
            break;
    }
    return CC_OK;
}
