// Stand-ins of the calls declared in placeholder_links.h and of the members
// of other subsystems the interfaces and the node manager call; each goes
// when the real one is built.
#include "placeholder_links.h"

#include <mutex>

#include "device.h"
#include "interface.h"
#include "order.h"
#include "sdk_log.h"
#include "trigger.h"

// automation: IO triggers
int32_t Trigger::io_trigger_event(uint32_t n_connector, io_type_e e_type) {
    LOG_DEBUG("TRIGGER", "io triggers not built: io %u event %d", n_connector, e_type);
    return 0;
}

// automation: serial triggers
int32_t Trigger::uart_trigger_event(uint32_t n_id, const uint8_t *p_data, uint32_t n_len) {
    (void)p_data;
    LOG_DEBUG("TRIGGER", "serial triggers not built: port %u, %u bytes", n_id, n_len);
    return 0;
}

// automation: CAN triggers
int32_t Trigger::can_trigger_event(uint32_t n_id, CanFrameFormatEnum e_format, CanFrameTypeEnum e_type,
                                   uint32_t n_can_id, const uint8_t *p_data, uint32_t n_len) {
    (void)p_data;
    LOG_DEBUG("TRIGGER", "CAN triggers not built: port %u format %d type %d id %u, %u bytes", n_id, e_format,
              e_type, n_can_id, n_len);
    return 0;
}
