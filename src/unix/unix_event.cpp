/*
 * Holds the report tags and their handlers as constant data and hands that table, with an incoming
 * report, to the shared table walk, whose result goes back to the caller unchanged.
 */
#include "unix_event.h"

#include "device.h"
#include "interface.h"
#include "trigger.h"

// The REPORT_UNKNOW row must stay last, since it ends the walk; a row added without raising
// REPORT_FUNC_TABLE_ROWS does not compile.
const report_tbl_t g_report_func_table[REPORT_FUNC_TABLE_ROWS] = {
    {REPORT_DEVICE_CARD_ATTRIB, Device::deivce_subcard_state_change},
    {REPORT_DEVICE_NET, Device::deivce_net_change},
    {REPORT_DEVICE_NET_LINK, Device::deivce_net_link_change},
    {REPORT_DEVICE_UPGRADE, Device::device_upgd_rate},
    {REPORT_IO_STATE, Interface::io_state_change},
    {REPORT_CAN_DATA, Interface::can_data_received},
    {REPORT_UART_DATA, Interface::com_data_received},
    {REPORT_NET_DATA, Trigger::net_trigger_event},
    {REPORT_IR_DATA, Interface::ir_data_received},
    {REPORT_INTERFACE_CONNECTOR, Interface::video_state_change},
    {REPORT_DEVICE_ORDER_DATA, Device::order_report_process},
    {REPORT_DEVICE_KEY_DATA, Device::key_report_process},
    {REPORT_UNKNOW, nullptr},
};

int32_t report_event_manage(Report_tag e_tag, int8_t *p_buf, uint32_t n_len) {
    return report_event_dispatch(g_report_func_table, e_tag, p_buf, n_len);
}
