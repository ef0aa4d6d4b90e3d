// The engine's front door for commands (orders, polling commands, the rules'
// order events) and its door for received data (attribution of serial and
// network packets to the command or monitored device they belong to).
#include <cstring>

#include "mio_json.h"
#include "order.h"
#include "public.h"
#include "sdk_log.h"

// Turns a command into a call of the send hook of the device's model, and received bytes into a
// packet that names a device. Both send functions copy the binding, fill the pack from it and let
// send_through_driver pick the hook by model id; order_device_do_event feeds order_send_data from
// a JSON list. In the other direction serial data is matched by slot and connector, network data
// by device id, and what finds an owner goes to recv_pack_insert. The two directions meet in
// send_pack_list, which is read here under g_send_pack_operation_lock.
#define TAG "DEVICE"

namespace {

// Ends the pack's ownership of its parameter tree. The pointer is cleared so that a second release
// of the same pack does nothing.
void param_release(send_pack_data_stru_t *p_pack) {
    if (p_pack->p_param != nullptr) {
        mio_json_delete(p_pack->p_param);
        p_pack->p_param = nullptr;
        mio_json_release_heap();
    }
}

// The binding's transport and address into the packet, and the parameter
// list when the packet has none yet.
void pack_from_binding(send_pack_data_stru_t *p_pack, const device_bind_data_stru_t &st_bind, cJSON *p_params) {
    p_pack->n_device_id = static_cast<uint32_t>(st_bind.n_device_id);
    p_pack->n_device_model_id = st_bind.n_device_model_id;
    p_pack->e_type = st_bind.e_type;
    p_pack->n_slot = st_bind.n_slot;
    p_pack->n_connctor = st_bind.n_connctor;
    p_pack->n_cascadeId = st_bind.n_cascadeId;
    p_pack->str_ip_info = st_bind.str_ip_info;
    p_pack->str_port_info = st_bind.str_port_info;
    // Whether replies are judged is the device's own setting.
    p_pack->n_order_ack_state = st_bind.b_is_ack ? 1 : 0;
    p_pack->p_link = st_bind.p_link;
    // Overwritten without a delete, so a pack that is used again must have had its earlier result
    // freed by its owner.
    p_pack->p_result_data = nullptr;
    p_pack->n_ack_state = 1;
    // A list the caller already put in the pack wins over p_params. The copy gives the pack a tree
    // of its own, which param_release can delete while p_params stays with the caller.
    if (p_pack->p_param == nullptr)
        p_pack->p_param = mio_json_copy(p_params);
}

// Deadline, registry row and the row's send hook.
int32_t send_through_driver(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    // Needs a pack that pack_from_binding has filled, because the registry is searched by
    // n_device_model_id.
    get_pack_timeout_data(p_pack);
    uint32_t n_row = 0;
    const match_pack_process_stru_t *p_row = order_registry_find(p_pack->n_device_model_id, &n_row);
    if (p_row == nullptr) {
        LOG_ERROR(TAG, "no find get_function");
        return CC_ERR_NOT_FOUND;
    }
    if (p_row->send_data_process_func == nullptr) {
        LOG_ERROR(TAG, "function is null deviceId:%u device_model_id:%u", p_pack->n_device_id,
                  p_pack->n_device_model_id);
        return CC_ERR_NOT_FOUND;
    }
    LOG_DEBUG(TAG, "deviceID:%s n_ack_state:%d n_sync_flag:%d", p_pack->str_vi_device_id.c_str(), p_pack->n_ack_state,
             p_pack->n_sync_flag);
    return p_row->send_data_process_func(p_pack, p_params, n_row);
}

}  // namespace

// Sends a command to a bound device that is online. Past the null test each outcome runs through
// param_release, so a p_param supplied by the caller is gone on return, even when nothing was
// sent.
int32_t order_send_data(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    if (p_pack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    int32_t n_ret = CC_ERR_MISSING_ARG;
    device_bind_data_stru_t st_bind;
    if (p_params == nullptr) {
        LOG_ERROR(TAG, "error code %d", n_ret);
    } else if (!order_bind_device_copy(static_cast<int32_t>(p_pack->n_device_id), p_pack->str_vi_device_id,
                                       &st_bind)) {
        LOG_ERROR(TAG, "Not bind deviceID:%s", p_pack->str_vi_device_id.c_str());
        n_ret = CC_ERR_NOT_FOUND;
    } else {
        pack_from_binding(p_pack, st_bind, p_params);
        p_pack->str_sn = st_bind.str_sn;
        // The pack is filled before this test, so a command refused here still carries the
        // binding's ids and address back to the caller.
        if (!st_bind.b_online_state) {
            LOG_ERROR(TAG, "offline deviceID:%s", p_pack->str_vi_device_id.c_str());
            n_ret = CC_ERR_OFFLINE;
        } else {
            n_ret = send_through_driver(p_pack, p_params);
        }
    }
    param_release(p_pack);
    return n_ret;
}

// Sends a polling command, giving way when the line is in use. An unbound device yields the same
// ORDER_CHANNEL_BUSY as an occupied channel, so the return value alone does not tell them apart.
int32_t order_monitor_data_send_data(send_pack_data_stru_t *p_pack, cJSON *p_params) {
    if (p_pack == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    device_bind_data_stru_t st_bind;
    if (!order_bind_device_copy(-1, p_pack->str_vi_device_id, &st_bind)) {
        LOG_DEBUG(TAG, "Not bind deviceID:%s", p_pack->str_vi_device_id.c_str());
        return ORDER_CHANNEL_BUSY;
    }
    if (!st_bind.p_link->b_channel_free) {
        LOG_DEBUG(TAG, "Channel occupied deviceId:%s", p_pack->str_vi_device_id.c_str());
        return ORDER_CHANNEL_BUSY;
    }
    int32_t n_ret = CC_ERR_NOT_FOUND;
    // The flag above speaks for the link of this device; this test covers the serial port, which
    // other devices may be using. Bindings that are not serial skip it.
    if (order_pack_is_uart(st_bind.e_type) && order_serial_port_held(st_bind.n_slot, st_bind.n_connctor)) {
        // Its time-out would run out in the queue behind another device's exchange.
        LOG_DEBUG(TAG, "Port occupied deviceId:%s", p_pack->str_vi_device_id.c_str());
        n_ret = ORDER_CHANNEL_BUSY;
    } else {
        // Polling goes on while the device is offline.
        pack_from_binding(p_pack, st_bind, p_params);
        n_ret = send_through_driver(p_pack, p_params);
    }
    param_release(p_pack);
    return n_ret;
}

// Looks for the owner in three steps: the command holding the channel, a command with n_ack_state
// 0, a monitored device on the port. A command match sets n_device_id alone; a monitor match adds
// the model id and the monitor info.
bool recv_uart_pack_check(uint32_t n_slot, uint32_t n_connctor, unpack_func_process_stru_t *p_recv) {
    if (p_recv == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MISSING_ARG);
        return false;
    }
    {
        // The port carries one exchange at a time: data belongs to the
        // command that awaits its reply there; else to a command of the port
        // that awaits none (its driver is shown the frame).
        std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
        const send_pack_data_stru_t *p_unacked = nullptr;
        for (const send_pack_data_stru_t &st_pack : send_pack_list) {
            if (st_pack.n_slot != n_slot || st_pack.n_connctor != n_connctor || !order_pack_is_uart(st_pack.e_type))
                continue;
            // The holder wins even from behind a command remembered earlier: with A (n_ack_state
            // 0) first and B holding the channel second, the data goes to B. Among several with
            // n_ack_state 0 the earliest is kept.
            if (st_pack.b_holds_channel) {
                p_recv->n_device_id = st_pack.n_device_id;
                return true;
            }
            if (p_unacked == nullptr && st_pack.n_ack_state == 0)
                p_unacked = &st_pack;
        }
        // Must stay inside the lock's scope, since p_unacked points into send_pack_list. The lock
        // ends before g_device_record_lock is taken, so this function does not hold the two
        // together.
        if (p_unacked != nullptr) {
            p_recv->n_device_id = p_unacked->n_device_id;
            return true;
        }
    }
    // While the flag is 1, bytes that no command claims are dropped instead of going to a
    // monitored device.
    uint8_t n_flag = g_n_device_operation_flag.load();
    if (n_flag == 1) {
        LOG_INFO(TAG, "tigger device g_n_device_operation_flag:%d", n_flag);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_device_record_lock);
    for (const device_bind_data_stru_t &st_bind : device_monitor_list) {
        if (st_bind.n_slot == n_slot && st_bind.n_connctor == n_connctor && order_pack_is_uart(st_bind.e_type)) {
            p_recv->n_device_id = static_cast<uint32_t>(st_bind.n_device_id);
            p_recv->n_device_model_id = st_bind.n_device_model_id;
            p_recv->p_monitor_info = st_bind.p_monitor_info;
            return true;
        }
    }
    return false;
}

// Network data needs a listed command of its device; unlike serial data it has no fallback to the
// monitored devices.
bool recv_pack_in_list_check(uint32_t n_device_id) {
    std::lock_guard<std::mutex> lock(g_send_pack_operation_lock);
    if (send_pack_list.empty()) {
        LOG_ERROR(TAG, "send_pack_list.size() is 0");
        return false;
    }
    for (const send_pack_data_stru_t &st_pack : send_pack_list)
        if (st_pack.n_device_id == n_device_id)
            return true;
    LOG_ERROR(TAG, "send_pack_list no find deviceId:%u", n_device_id);
    return false;
}

bool order_uart_data_received(uint32_t n_slot, uint32_t n_connctor, const std::string &str_bytes,
                              unpack_func_process_stru_t *p_filed) {
    unpack_func_process_stru_t st_local;
    unpack_func_process_stru_t &st_recv = p_filed != nullptr ? *p_filed : st_local;
    // Clears what the caller's struct held, so that fields a command match leaves unset, such as
    // the model id, do not carry over from an earlier packet.
    st_recv = unpack_func_process_stru_t();
    st_recv.e_type = PACK_UART_485;
    st_recv.n_slot = n_slot;
    st_recv.n_connctor = n_connctor;
    st_recv.str_data_buf = str_bytes;
    st_recv.n_pack_len = static_cast<uint32_t>(str_bytes.size());
    st_recv.n_pack_process_id = 0;
    if (!recv_uart_pack_check(n_slot, n_connctor, &st_recv))
        return false;
    order_device_heard(st_recv.n_device_id);
    return recv_pack_insert(&st_recv) == 0;
}

bool order_net_data_received(uint32_t n_device_id, const std::string &str_bytes) {
    if (!recv_pack_in_list_check(n_device_id))
        return false;
    order_device_heard(n_device_id);
    unpack_func_process_stru_t st_recv;
    st_recv.n_device_id = n_device_id;
    st_recv.e_type = PACK_NET_TCP;
    data_convert_str_process(&st_recv.str_data_buf, reinterpret_cast<const uint8_t *>(str_bytes.data()),
                             static_cast<uint32_t>(str_bytes.size()));
    // The length counts the raw bytes received, not the characters of the converted buffer.
    st_recv.n_pack_len = static_cast<uint32_t>(str_bytes.size());
    return recv_pack_insert(&st_recv) == 0;
}

// Takes ownership of p_list, which is deleted on each path past the null test. An empty array
// leaves the initial CC_ERR_MALFORMED as the result.
int32_t order_device_do_event(cJSON *p_list) {
    if (p_list == nullptr)
        return CC_ERR_MALFORMED;
    int32_t n_ret = CC_ERR_MALFORMED;
    if (!driver_json_is(p_list, cJSON_Array)) {
        LOG_ERROR(TAG, "p_in_data not cJSON_Array");
        n_ret = CC_ERR_PARAM_RANGE;
    } else {
        int32_t n_items = mio_json_getarraysize(p_list);
        LOG_INFO(TAG, "n_item_num = %d", n_items);
        for (int32_t n_i = 0; n_i < n_items; ++n_i) {
            cJSON *p_item = mio_json_getarrayitem(p_list, n_i);
            cJSON *p_dev_id = mio_json_getobjectitem(p_item, "deviceId");
            cJSON *p_seq_id = mio_json_getobjectitem(p_item, "seqId");
            cJSON *p_cmd_info = mio_json_getobjectitem(p_item, "cmdInfo");
            cJSON *p_cmd_type = mio_json_getobjectitem(p_cmd_info, "cmdType");
            cJSON *p_cmd_id = mio_json_getobjectitem(p_cmd_info, "cmdId");
            cJSON *p_para = mio_json_getobjectitem(p_cmd_info, "reqParaList");
            // One test covers the item, its members and those nested in cmdInfo. A gap ends the
            // loop, whereas a wrong type below moves on to the next item.
            if (p_item == nullptr || p_dev_id == nullptr || p_seq_id == nullptr || p_cmd_info == nullptr ||
                p_cmd_type == nullptr || p_cmd_id == nullptr || p_para == nullptr) {
                n_ret = CC_ERR_MALFORMED;
                LOG_ERROR(TAG, "error code %d", n_ret);
                break;
            }
            const char *p_type_err = !driver_json_is(p_dev_id, cJSON_String)    ? "p_dev_id not cJSON_String"
                                     : !driver_json_is(p_seq_id, cJSON_String)   ? "p_seqId not cJSON_String"
                                     : !driver_json_is(p_cmd_type, cJSON_Number) ? "p_cmd_type not cJSON_Number"
                                     : !driver_json_is(p_cmd_id, cJSON_Number)   ? "p_cmd_id not cJSON_Number"
                                                                          : nullptr;
            if (p_type_err != nullptr) {
                LOG_ERROR(TAG, "%s", p_type_err);
                n_ret = CC_ERR_IO;
                continue;
            }
            send_pack_data_stru_t st_pack;
            st_pack.str_vi_device_id = p_dev_id->valuestring;
            // Cast back to int32_t in order_send_data this is -1, the same value the polling path
            // passes when it has just the device's text id. A match then puts the binding's number
            // here.
            st_pack.n_device_id = static_cast<uint32_t>(-1);
            st_pack.str_seqId = p_seq_id->valuestring;
            st_pack.n_cmd_type = static_cast<uint32_t>(p_cmd_type->valueint);
            st_pack.n_cmd_id = static_cast<uint32_t>(p_cmd_id->valueint);
            st_pack.n_timeout_ms = 1000;
            st_pack.n_sync_flag = 1;
            st_pack.n_ack_state = 1;
            st_pack.n_order_id = 0;
            // The first item that passes the type checks is the one sent, and the loop ends with
            // its result. p_para still belongs to p_list, so it must not be used after the list is
            // deleted below.
            n_ret = order_send_data(&st_pack, p_para);
            if (st_pack.p_result_data != nullptr)
                mio_json_delete(st_pack.p_result_data);
            break;
        }
    }
    mio_json_delete(p_list);
    mio_json_release_heap();
    return n_ret;
}
