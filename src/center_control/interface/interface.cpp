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
