// Device order and key reports from the device-SDK service.
#include "order.h"
#include "placeholder.h"

int32_t Device::order_report_process(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("CENTRAL_CTRL", n_len);
    return 0;
}

int32_t Device::key_report_process(int8_t *p_recv, uint32_t n_len) {
    (void)p_recv;
    REPORT_NOT_AVAILABLE("DEVICE", n_len);
    return 0;
}
