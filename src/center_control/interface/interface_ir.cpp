// Infrared ports: sending a stored or a given code once or repeatedly, the
// send-state push, and the port list and state routes.
//
// A repeat runs as a pool task per port. Every send request bumps the
// port's channel generation under interface_operation_lock; the task sends
// each frame under that lock after checking its generation, so no frame of
// a superseded repeat follows a later request, and a new task waits on the
// channel's run lock until the old one has ended.
#include <chrono>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "device.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

constexpr uint32_t REPORT_CODE_IR_SEND_STATE = 0x63415;
constexpr const char *IRSEND_OBJ_URI = "/olvan/v1/interface/irsend-obj";
constexpr int32_t IR_MODE_ONCE = 0;
constexpr int32_t IR_MODE_REPEAT = 1;
// A repeat sends one frame every ten waits of (bytes x 15 / 100 + 5) ms.
constexpr uint32_t IR_REPEAT_TURNS = 10;
constexpr uint32_t IR_REPEAT_LOOK_MS = 10;

bool ir_port_enabled(const ir_info_t &st_ir) { return json_number(st_ir.p_json, "isEnable", 1) != 0; }

// The port of a send request; null with the words of the failure logged.
ir_info_t *ir_port_for_send(Interface &intf, uint32_t n_id) {
    interface_info_t *p_slot = intf.find_slot(interface_port_slot(n_id));
    if (p_slot == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "not find n_slot:%d", interface_port_slot(n_id));
        return nullptr;
    }
    ir_info_t *p_ir = interface_port_find(p_slot->ir_info, interface_port_connector(n_id));
    if (p_ir == nullptr)
        LOG_ERROR("CENTRAL_CTRL", "not find n_connector:%d", interface_port_connector(n_id));
    return p_ir;
}

// Ends any repeat on the port (also one not started yet): the generation
// that the port's next repeat runs under.
uint32_t ir_channel_next(ir_info_t *p_ir) {
    if (p_ir->p_channel == nullptr)
        p_ir->p_channel = std::make_shared<ir_channel_t>();
    p_ir->e_state = CH_IDLE_STATE;
    return p_ir->p_channel->n_gen.fetch_add(1) + 1;
}

// One frame of p_code with the send state pushed busy before and idle
// after: the SDK's negative result, else the idle push's.
int32_t ir_send_frame(Interface &intf, uint32_t n_id, ir_info_t *p_ir, mio_json *p_code) {
    p_ir->st_comm_state = {0, 1};
    intf.ir_state_change(n_id, p_ir->st_comm_state);
    int32_t n_sdk = intf.ir_send_data(n_id, p_code);
    LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_sdk);
    p_ir->st_comm_state = {0, 0};
    int32_t n_ret = intf.ir_state_change(n_id, p_ir->st_comm_state);
    return n_sdk < 0 ? n_sdk : n_ret;
}

// Sends p_code on the port as the mode asks: once (0), repeated until the
// next request (1), or only stops a repeat (any other mode). Lock held.
int32_t ir_send_code(Interface &intf, uint32_t n_id, ir_info_t *p_ir, mio_json *p_code, int32_t n_mode) {
    p_ir->n_mode = static_cast<uint32_t>(n_mode);
    LOG_DEBUG("CENTRAL_CTRL", "iter_temp->n_mode %d\n", n_mode);
    uint32_t n_gen = ir_channel_next(p_ir);
    if (n_mode == IR_MODE_REPEAT) {
        mio_json *p_copy = mio_json_copy(p_code);
        if (p_copy == nullptr) {
            LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
            return CC_ERR_MALFORMED;
        }
        Threadpool::get_instance().submit(&Interface::ir_keep_send_process, &intf, n_id, p_copy, p_ir->p_channel,
                                          n_gen);
        return 0;
    }
    if (n_mode == IR_MODE_ONCE)
        return ir_send_frame(intf, n_id, p_ir, p_code);
    p_ir->st_comm_state = {0, 0};
    return intf.ir_state_change(n_id, p_ir->st_comm_state);
}

// Runs the send operation on every entry under interface_operation_lock:
// the results in order and, through *p_code, the last negative one.
std::vector<int32_t> ir_send_entries(mio_json *p_body, int32_t (Interface::*p_send)(uint32_t, mio_json *),
                                     int32_t *p_code) {
    Interface &intf = Interface::get_instance();
    int32_t n_num = mio_json_getarraysize(p_body);
    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    *p_code = 0;
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        uint32_t n_id = static_cast<uint32_t>(json_number(p_entry, "irId", -1));
        LOG_INFO("CENTRAL_CTRL", "irId = %d", n_id);
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        int32_t n_ret = (intf.*p_send)(n_id, p_entry);
        arr_results[static_cast<size_t>(n_i)] = n_ret;
        if (n_ret < 0)
            *p_code = n_ret;
    }
    return arr_results;
}

// The body of an irsend request; null (with the answer of a request over
// the result table already given) when nothing is to be sent.
mio_json *ir_send_body(const std::string &w_data, std::string *r_data, int32_t *p_status) {
    mio_json *p_body = interface_parse_entries(w_data);
    if (p_body == nullptr) {
        *p_status = CC_ERR_MALFORMED;
        return nullptr;
    }
    int32_t n_num = mio_json_getarraysize(p_body);
    LOG_INFO("CENTRAL_CTRL", "n_item_num = %d", n_num);
    if (n_num > INTERFACE_REQUEST_ENTRIES_MAX) {
        mio_json_delete(p_body);
        *p_status = interface_too_many_entries(n_num, r_data);
        return nullptr;
    }
    return p_body;
}

mio_json *ir_state_view(uint32_t n_slot, const ir_info_t &st_ir) {
    return interface_comm_state_item("irId", interface_port_id(n_slot, st_ir.n_connector_id), st_ir.st_comm_state);
}

mio_json *ir_list_entry(uint32_t n_slot, const ir_info_t &st_ir) {
    mio_json *p_item = mio_json_createobject();
    mio_json *p_info = nullptr;
    bool b_ok = json_add_port_id(p_item, "irId", "irIdObj", n_slot, st_ir.n_connector_id) &&
                (p_info = json_add_object(p_item, "info")) != nullptr &&
                json_add_copy(p_info, "workMode", st_ir.p_json, "workmode") &&
                json_add_copy(p_item, "name", st_ir.p_json, "name") && json_add_comm_state(p_item, st_ir.st_comm_state);
    if (!b_ok) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

// Adds the port's list entry unless its line is lent to IO: false when the
// entry cannot be built.
bool ir_list_add(mio_json *p_list, uint32_t n_slot, const ir_info_t &st_ir) {
    if (!ir_port_enabled(st_ir)) {
        LOG_INFO("CENTRAL_CTRL", "not ir_mode id:%d", interface_port_id(n_slot, st_ir.n_connector_id));
        return true;
    }
    return json_add_to_array(p_list, ir_list_entry(n_slot, st_ir));
}

}  // namespace

ir_info_t *Interface::find_ir(uint32_t n_id) {
    interface_info_t *p_slot = find_slot(interface_port_slot(n_id));
    return p_slot != nullptr ? interface_port_find(p_slot->ir_info, interface_port_connector(n_id)) : nullptr;
}

int32_t Interface::ir_send_id(uint32_t n_id, mio_json *p_json) {
    ir_info_t *p_ir = ir_port_for_send(*this, n_id);
    if (p_ir == nullptr)
        return CC_ERR_NOT_FOUND;
    if (!ir_port_enabled(*p_ir)) {
        LOG_ERROR("CENTRAL_CTRL", "error ir mode not enable...");
        return CC_ERR_NOT_FOUND;
    }
    ir_file_t *p_file = ir_file_find(json_text(p_json, "irFileId"));
    if (p_file == nullptr)
        return 0;
    LOG_DEBUG("CENTRAL_CTRL", "st_find_file.n_file_id =  %s\n", p_file->n_file_id.c_str());
    return ir_send_code(*this, n_id, p_ir, p_file->p_json, json_number(p_json, "mode", IR_MODE_ONCE));
}

int32_t Interface::ir_send_obj(uint32_t n_id, mio_json *p_json) {
    ir_info_t *p_ir = ir_port_for_send(*this, n_id);
    if (p_ir == nullptr)
        return CC_ERR_NOT_FOUND;
    const mio_json *p_obj = mio_json_getobjectitem(p_json, "irFileIdObj");
    if (p_obj == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    if (!ir_port_enabled(*p_ir)) {
        LOG_ERROR("CENTRAL_CTRL", "error ir mode not enable...");
        return INTERFACE_ERR_PORT_LENT;
    }
    int32_t n_mode = json_number(p_json, "mode", IR_MODE_ONCE);
    if (json_has(p_json, "data")) {
        LOG_DEBUG("CENTRAL_CTRL", "ir_send_obj  with data\n");
        return ir_send_code(*this, n_id, p_ir, p_json, n_mode);
    }
    ir_file_t *p_file = ir_file_find(json_text(p_obj, "keyNum"));
    if (p_file == nullptr)
        return 0;
    LOG_DEBUG("CENTRAL_CTRL", "st_find_file.n_file_id =  %s\n", p_file->n_file_id.c_str());
    return ir_send_code(*this, n_id, p_ir, p_file->p_json, n_mode);
}

int32_t Interface::ir_send_data(uint32_t n_id, mio_json *p_json) {
    ApiIrDataPb st_data;
    st_data.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_data.mutable_interface()->set_connector(interface_port_connector(n_id));
    st_data.set_data(interface_base64_decode(json_text(p_json, "data")));
    std::string str_answer;
    int32_t n_ret = sdk_request(st_data, SOCKET_IR_SEND, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::ir_state_change(uint32_t n_id, comm_state_t st_state) {
    int32_t n_ret = interface_push_comm_state("irId", n_id, st_state, REPORT_CODE_IR_SEND_STATE);
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    return n_ret;
}

int32_t Interface::ir_keep_send_process(uint32_t n_id, mio_json *p_json, std::shared_ptr<ir_channel_t> p_channel,
                                        uint32_t n_gen) {
    std::lock_guard<std::mutex> run(p_channel->run_lock);
    uint32_t n_bytes = static_cast<uint32_t>(interface_base64_decode(json_text(p_json, "data")).size());
    uint32_t n_wait_ms = n_bytes * 15 / 100 + 5;
    uint32_t n_look_ms = n_wait_ms < IR_REPEAT_LOOK_MS ? n_wait_ms : IR_REPEAT_LOOK_MS;
    int32_t n_ret = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(interface_operation_lock);
            // Gone with its card, superseded, or its line lent back to IO.
            ir_info_t *p_ir = find_ir(n_id);
            if (p_ir == nullptr || p_ir->p_channel != p_channel || p_channel->n_gen.load() != n_gen ||
                !ir_port_enabled(*p_ir)) {
                if (p_ir != nullptr && p_ir->p_channel == p_channel && p_channel->n_gen.load() == n_gen)
                    p_ir->e_state = CH_IDLE_STATE;
                break;
            }
            p_ir->e_state = CH_BUSY_STATE;
            n_ret = ir_send_frame(*this, n_id, p_ir, p_json);
        }
        // The next frame after ten waits; a later request ends the task at
        // the next look.
        for (uint32_t n_slept = 0; n_slept < IR_REPEAT_TURNS * n_wait_ms && p_channel->n_gen.load() == n_gen;
             n_slept += n_look_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(n_look_ms));
    }
    mio_json_delete(p_json);
    mio_json_release_heap();
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::put_ir_ctrl_id(const std::string &w_data, std::string *r_data) {
    int32_t n_status = 0;
    mio_json *p_body = ir_send_body(w_data, r_data, &n_status);
    if (p_body == nullptr)
        return n_status;
    int32_t n_code = 0;
    std::vector<int32_t> arr_results = ir_send_entries(p_body, &Interface::ir_send_id, &n_code);
    interface_config_answer(p_body, arr_results, n_code, r_data);
    return 0;
}

int32_t Interface::put_ir_ctrl_obj(const std::string &w_data, std::string *r_data) {
    int32_t n_status = 0;
    mio_json *p_body = ir_send_body(w_data, r_data, &n_status);
    if (p_body == nullptr)
        return n_status;
    uint8_t n_async = 0;
    uint32_t n_order_id = 0;
    Device::add_order_process(w_data, IRSEND_OBJ_URI, &n_async, &n_order_id);
    int32_t n_num = mio_json_getarraysize(p_body);
    int32_t n_code = 0;
    std::vector<int32_t> arr_results(static_cast<size_t>(n_num), 0);
    if (n_async != 1)
        arr_results = ir_send_entries(p_body, &Interface::ir_send_obj, &n_code);

    mio_json *p_data = mio_json_createarray();
    bool b_ok = p_data != nullptr;
    for (int32_t n_i = 0; n_i < n_num && b_ok; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_body, n_i);
        const char *p_seq = json_string_member(p_entry, "seqId");
        mio_json *p_item = mio_json_createobject();
        bool b_built = json_add_number(p_item, "code", arr_results[static_cast<size_t>(n_i)]) &&
                       (p_seq == nullptr || json_add_text(p_item, "seqId", p_seq)) &&
                       (n_async != 1 || json_add_number(p_item, "orderId", n_order_id));
        if (!b_built)
            mio_json_delete(p_item);
        b_ok = b_built && json_add_to_array(p_data, p_item);
    }
    mio_json_delete(p_body);
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    json_data_answer(p_data, n_code, "ok", r_data);
    return arr_results.empty() ? 0 : arr_results.back();
}

int32_t Interface::get_ir_state(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "irId", &interface_info_t::ir_info, ir_state_view, false, false, r_data);
}

int32_t Interface::get_ir_list(const std::string &w_data, std::string *r_data) {
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, "irId", &b_query);
    std::vector<std::pair<uint32_t, int32_t>> arr_states = interface_subcard_states();
    mio_json *p_list = nullptr;
    mio_json *p_data = interface_list_data(&p_list);
    bool b_ok = p_data != nullptr;
    Interface &intf = get_instance();
    {
        std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
        if (b_query) {
            uint32_t n_id = static_cast<uint32_t>(n_want);
            LOG_INFO("CENTRAL_CTRL", "irId = %d", n_id);
            ir_info_t *p_ir = intf.find_ir(n_id);
            if (b_ok && p_ir != nullptr && interface_slot_listed(arr_states, interface_port_slot(n_id)))
                b_ok = ir_list_add(p_list, interface_port_slot(n_id), *p_ir);
        } else {
            for (const interface_info_t &st_slot : intf.interface_info) {
                if (!interface_slot_listed(arr_states, st_slot.n_slot_id))
                    continue;
                for (const ir_info_t &st_ir : st_slot.ir_info)
                    b_ok = b_ok && ir_list_add(p_list, st_slot.n_slot_id, st_ir);
            }
        }
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    return json_data_answer(p_data, 0, "ok", r_data);
}
