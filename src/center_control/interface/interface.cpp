#include "interface.h"

#include "sdk_log.h"

Interface &Interface::get_instance() {
    static Interface s_interface;
    return s_interface;
}

Interface::Interface() { p_device_xml_info = Control_Module::get_instance().get_device_xml_info(); }

int32_t Interface::interface_init() {
    LOG_INFO("INTERFACE", "start");
    LOG_INFO("INTERFACE", "end ret :%d", 0);
    return 0;
}

int32_t Interface::interface_online(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface online slot %u modelid %u: ports not available yet", n_slot, n_modelid);
    return 0;
}

int32_t Interface::interface_offline(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface offline slot %u modelid %u: ports not available yet", n_slot, n_modelid);
    return 0;
}
