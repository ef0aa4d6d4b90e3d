// Device order and key reports from the device-SDK service.
#include "dcs_central_ctrl.pb.h"
#include "order.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "virtual_device.h"

namespace {

// The reset key: its key id and its press code.
constexpr uint32_t RESET_KEY_ID = 17;
constexpr uint32_t RESET_KEY_PRESSED = 1;

}  // namespace

int32_t Device::order_report_process(int8_t *p_recv, uint32_t n_len) {
    ApiDeviceCtrlPb st_report;
    // A damaged payload names no device reliably: it is dropped.
    if (p_recv == nullptr || !st_report.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("DEVICE", "device data report of %u bytes does not parse, dropped", n_len);
        return 0;
    }
    LOG_DEBUG("DEVICE", "deviceId %d recv_data_len %d onlineState:%d", st_report.deviceid(),
              static_cast<int>(st_report.data().size()), st_report.online_state() ? 1 : 0);
    if (!st_report.online_state())
        return 0;
    // Offered to both pipelines; each takes the bytes only while a command
    // of the device waits there.
    order_net_data_received(st_report.deviceid(), st_report.data());
    if (virtual_recv_pack_in_list_check(st_report.deviceid())) {
        unpack_func_process_stru_t st_recv;
        st_recv.n_device_id = st_report.deviceid();
        st_recv.str_data_buf = st_report.data();
        st_recv.n_pack_len = static_cast<uint32_t>(st_report.data().size());
        virtual_recv_pack_insert(&st_recv);
    }
    return 0;
}

int32_t Device::key_report_process(int8_t *p_recv, uint32_t n_len) {
    LOG_INFO("DEVICE", "start");
    ApiDeviceKeyPb st_key;
    // A damaged key report could read as the reset key: it is dropped.
    if (p_recv == nullptr || !st_key.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("DEVICE", "key report of %u bytes does not parse, dropped", n_len);
        return 0;
    }
    LOG_DEBUG("DEVICE", "key:%d code:%d", st_key.keyid(), st_key.code());
    if (st_key.keyid() == RESET_KEY_ID && st_key.code() == RESET_KEY_PRESSED)
        Threadpool::get_instance().submit(Device::reset_key_process);
    LOG_INFO("DEVICE", "end %d", 0);
    return 0;
}
