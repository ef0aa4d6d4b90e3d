// Infrared learning: the learn route and its SDK request, the time-out task,
// the state push and route, and the receiver of the ports' IR data reports,
// which keeps the last frame in the learn template and stores it under the
// key being learned.
//
// The route marks the learning busy (and names it by a new generation)
// before it asks the SDK service to listen, so a frame reported right after
// the answer finds it; a time-out task of an older learning sees the
// generation change and ends without a push.
#include <chrono>
#include <thread>

#include "dcs_central_ctrl.pb.h"
#include "interface.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

constexpr uint32_t REPORT_CODE_IR_LEARN_STATE = 0x63412;
// Most code records; a full list still takes a key that it holds.
constexpr size_t IR_FILE_MAX = 1000;
constexpr int32_t IR_LEARN_LOOK_MS = 10;

// The template keys the request's "irInfo" members fill.
struct learn_key_stru_t {
    const char *p_request;
    const char *p_template;
};
const learn_key_stru_t g_learn_keys[] = {
    {"devType", "devtype"}, {"devManufacturer", "devmanufacturer"}, {"devModel", "devmodel"},
    {"keyNum", "keynum"},   {"keyName", "keyname"},
};

// Sets a text member of the template, adding it when missing.
void template_set(mio_json *p_template, const char *p_key, const std::string &str_value) {
    if (p_template == nullptr)
        return;
    mio_json *p_text = mio_json_createstring(str_value.c_str());
    if (p_text == nullptr)
        return;
    if (mio_json_getobjectitem(p_template, p_key) == nullptr) {
        if (!json_add_item(p_template, p_key, p_text))
            LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
    } else if (mio_json_replaceiteminobjectcasesensitive(p_template, p_key, p_text) != 0) {
        mio_json_delete(p_text);
    }
}

// The state a stored frame is pushed with.
int32_t stored_state(size_t n_len, int32_t n_liststate) {
    if (n_len > 0)
        return n_liststate == 1 ? IR_LEARN_SUCESS_NEXT : IR_LEARN_SUCESS;
    return n_liststate == 1 ? IR_LEARN_ERR_NEXT : IR_LEARN_TIMEOUT;
}

// {"irId", "state", "irCalibrationState"} of a port.
mio_json *learn_state_item(uint32_t n_id, int32_t n_state) {
    int32_t n_calibration = Interface::get_instance().ir_learn_info.n_calibration_state.load();
    mio_json *p_item = mio_json_createobject();
    if (!json_add_number(p_item, "irId", n_id) || !json_add_number(p_item, "state", n_state) ||
        !json_add_number(p_item, "irCalibrationState", n_calibration)) {
        mio_json_delete(p_item);
        return nullptr;
    }
    return p_item;
}

mio_json *learn_state_view(uint32_t n_slot, const ir_info_t &st_ir) {
    uint32_t n_id = interface_port_id(n_slot, st_ir.n_connector_id);
    const ir_learn_info_t &st_learn = Interface::get_instance().ir_learn_info;
    int32_t n_state = st_learn.n_learn_state.load();
    LOG_INFO("CENTRAL_CTRL", "irId:%d state:%d", n_id, n_state);
    return learn_state_item(n_id, n_state);
}

// Stores the learned frame (the template) under the key: replaces a record
// with that key, which moves to the end, or appends one while the list has
// room. False when a new key found the list full. Lock held.
bool learn_store(Interface &intf, const std::string &str_key) {
    LOG_INFO("CENTRAL_CTRL", "st_find_file.n_file_id = %s", str_key.c_str());
    ir_file_t *p_old = intf.ir_file_find(str_key);
    if (p_old == nullptr && intf.ir_file_info.size() >= IR_FILE_MAX) {
        LOG_INFO("CENTRAL_CTRL", "over ir_file num");
        return false;
    }
    if (p_old != nullptr) {
        mio_json_delete(p_old->p_json);
        intf.ir_file_info.erase(intf.ir_file_info.begin() + (p_old - intf.ir_file_info.data()));
    }
    ir_file_t st_file;
    st_file.n_file_id = str_key;
    st_file.p_json = mio_json_copy(intf.ir_learn_info.ir_file.p_json);
    intf.ir_file_info.push_back(st_file);
    intf.sync_ir_file_to_json();
    return true;
}

}  // namespace

int32_t Interface::ir_learn_send(uint32_t n_id, ir_learn_info_t &info) {
    ApiIrLearnPb st_learn;
    st_learn.mutable_interface()->set_slot(interface_port_slot(n_id));
    st_learn.mutable_interface()->set_connector(interface_port_connector(n_id));
    st_learn.set_learn_switch(info.n_enable != 0);
    if (info.n_enable == 1 || info.n_enable == 0) {
        int32_t n_state = info.n_enable == 1 ? IR_LEARN_ING : IR_LEARN_STOP;
        info.n_learn_state.store(n_state);
        LOG_INFO("CENTRAL_CTRL", "interface.ir_learn_info.e_state %d\n", info.e_state.load());
        ir_learn_state_change(n_id, static_cast<uint32_t>(n_state));
    }
    std::string str_answer;
    int32_t n_ret = sdk_request(st_learn, SOCKET_IR_SET, &str_answer);
    LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    return n_ret;
}

int32_t Interface::ir_learn_state_change(uint32_t n_id, uint32_t n_state) {
    mio_json *p_array = mio_json_createarray();
    if (!json_add_to_array(p_array, learn_state_item(n_id, static_cast<int32_t>(n_state)))) {
        mio_json_delete(p_array);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    std::string str_text;
    json_print(p_array, &str_text);
    LOG_INFO("CENTRAL_CTRL", "report :\n%s\n", str_text.c_str());
    json_push(p_array, REPORT_CODE_IR_LEARN_STATE);
    return 0;
}

int32_t Interface::ir_learn_state_process(uint32_t n_id, uint32_t n_gen) {
    ir_learn_info_t &st_learn = ir_learn_info;
    int32_t n_left = 0;
    {
        std::lock_guard<std::mutex> guard(interface_operation_lock);
        if (st_learn.n_gen.load() != n_gen)
            return 0;
        n_left = st_learn.n_timeout;
    }
    LOG_INFO("CENTRAL_CTRL", "interface.ir_learn_info.e_state %d\n", st_learn.e_state.load());
    for (; n_left > 0; n_left -= IR_LEARN_LOOK_MS) {
        if (st_learn.n_gen.load() != n_gen || st_learn.e_state.load() != CH_BUSY_STATE)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(IR_LEARN_LOOK_MS));
    }
    // A frame or a new request may come while the time runs out: the state
    // changes only for the learning this task belongs to.
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    if (st_learn.n_gen.load() != n_gen || st_learn.e_state.load() != CH_BUSY_STATE)
        return 0;
    st_learn.n_learn_state.store(IR_LEARN_TIMEOUT);
    st_learn.e_state.store(CH_TIMEOUT_STATE);
    LOG_INFO("CENTRAL_CTRL", "interface.ir_learn_info.e_state %d\n", CH_TIMEOUT_STATE);
    int32_t n_ret = ir_learn_state_change(n_id, IR_LEARN_TIMEOUT);
    LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    return n_ret;
}

int32_t Interface::post_ir_learn(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    ir_learn_info_t &st_learn = intf.ir_learn_info;
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    mio_json *p_body = mio_json_parse(w_data.c_str());
    if (p_body == nullptr || !cJSON_IsObject(p_body)) {
        mio_json_delete(p_body);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    uint32_t n_id = static_cast<uint32_t>(json_number(p_body, "irId", -1));
    LOG_INFO("CENTRAL_CTRL", "irId = %d", n_id);
    LOG_INFO("CENTRAL_CTRL", "st_find_slot.n_slot_id = %d", interface_port_slot(n_id));
    int32_t n_enable = json_number(p_body, "enable", 0);
    const mio_json *p_info = mio_json_getobjectitem(p_body, "irInfo");
    int32_t n_ret = 0;
    if (n_enable != 0 && intf.ir_file_info.size() >= IR_FILE_MAX &&
        intf.ir_file_find(json_text(p_info, "keyNum")) == nullptr) {
        LOG_INFO("CENTRAL_CTRL", "over ir_file num");
        n_ret = CC_ERR_NOT_FOUND;
    } else if (intf.find_ir(n_id) != nullptr) {
        // Stop the learning that waits, on its own port.
        if (st_learn.e_state.load() == CH_BUSY_STATE) {
            st_learn.n_enable = 0;
            int32_t n_stop = intf.ir_learn_send(st_learn.n_port_id, st_learn);
            LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_stop);
        }
        st_learn.e_state.store(CH_IDLE_STATE);
        uint32_t n_gen = st_learn.n_gen.fetch_add(1) + 1;
        st_learn.n_enable = static_cast<uint32_t>(n_enable);
        st_learn.n_timeout = json_number(p_body, "timeout", 0);
        st_learn.n_liststate = json_number(p_body, "liststate", 0);
        if (p_info == nullptr) {
            n_ret = CC_ERR_MALFORMED;
            LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
        } else {
            st_learn.ir_file.n_file_id = json_text(p_info, "keyNum");
            for (const learn_key_stru_t &st_key : g_learn_keys)
                template_set(st_learn.ir_file.p_json, st_key.p_template, json_text(p_info, st_key.p_request));
            if (n_enable != 0) {
                st_learn.n_port_id = n_id;
                st_learn.e_state.store(CH_BUSY_STATE);
            }
            n_ret = intf.ir_learn_send(n_id, st_learn);
            LOG_DEBUG("CENTRAL_CTRL", "interface.ir_learn_info.n_enable %d\n", st_learn.n_enable);
            if (n_ret < 0) {
                LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
                st_learn.e_state.store(CH_IDLE_STATE);
            } else {
                n_ret = 0;
                if (n_enable != 0) {
                    st_learn.n_learn_state.store(IR_LEARN_ING);
                    Threadpool::get_instance().submit(&Interface::ir_learn_state_process, &intf, n_id, n_gen);
                }
            }
        }
    }
    mio_json_delete(p_body);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return json_data_answer(mio_json_createobject(), n_ret, "ok", r_data);
}

int32_t Interface::get_ir_learn_state(const std::string &w_data, std::string *r_data) {
    return interface_ports_answer(w_data, "irId", &interface_info_t::ir_info, learn_state_view, false, false,
                                  r_data);
}

int32_t Interface::ir_data_received(int8_t *p_recv, uint32_t n_len) {
    LOG_DEBUG("CENTRAL_CTRL", "start ");
    ApiIrDataPb st_report;
    if (p_recv == nullptr || !st_report.ParseFromArray(p_recv, static_cast<int>(n_len))) {
        LOG_ERROR("CENTRAL_CTRL", "ir data report of %u bytes does not parse: dropped", n_len);
        return 0;
    }
    std::string str_data = st_report.data();
    LOG_DEBUG("CENTRAL_CTRL", "recv_pack_len %d", n_len);
    LOG_DEBUG("CENTRAL_CTRL", "ir_data_len %d", static_cast<int32_t>(str_data.size()));
    Interface &intf = get_instance();
    ir_learn_info_t &st_learn = intf.ir_learn_info;
    int32_t n_calibration = 0;
    if (!str_data.empty()) {
        // The work buffer is the report's own size: every duration counts.
        std::string str_work = str_data;
        if (ir_data_process_func(reinterpret_cast<uint8_t *>(&str_work[0]), static_cast<uint32_t>(str_work.size())) ==
            0)
            str_data.swap(str_work);
        else
            n_calibration = 1;
    }
    st_learn.n_calibration_state.store(n_calibration);

    uint32_t n_slot = st_report.interface().slot();
    uint32_t n_connector = st_report.interface().connector();
    std::lock_guard<std::mutex> trigger_guard(intf.sperate_interface_trigger_lock);
    std::lock_guard<std::mutex> guard(intf.interface_operation_lock);
    if (n_slot > 0xFF || n_connector > 0xFF || intf.find_ir(interface_port_id(n_slot, n_connector)) == nullptr)
        return 0;
    std::string str_text = interface_base64_encode(str_data);
    template_set(st_learn.ir_file.p_json, "data", str_text);
    LOG_DEBUG("CENTRAL_CTRL", "get ir data %s", str_text.c_str());
    LOG_INFO("CENTRAL_CTRL", "interface.ir_learn_info.e_state %d\n", st_learn.e_state.load());
    int32_t n_ret = 0;
    if (st_learn.e_state.load() == CH_BUSY_STATE) {
        int32_t n_state = learn_store(intf, st_learn.ir_file.n_file_id)
                              ? stored_state(str_data.size(), st_learn.n_liststate)
                              : IR_LEARN_MEM_ERR;
        st_learn.n_learn_state.store(n_state);
        n_ret = intf.ir_learn_state_change(interface_port_id(n_slot, n_connector), static_cast<uint32_t>(n_state));
        LOG_DEBUG("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    }
    st_learn.e_state.store(CH_IDLE_STATE);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}
