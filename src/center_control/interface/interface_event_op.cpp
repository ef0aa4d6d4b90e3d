// Port actions of the automation: the stored action objects that the rule,
// trigger, timeline and button runners hand over, and matrix plans.
//
// An action {"type", "portId", "portMode", "dataType", "eventData",
// "paraInfo": {"para1", "para2", ...}} becomes the request object of its
// port's own operation (the work object), which then runs as a PUT of that
// port would run it. Serial, IO, infrared, relay and CAN actions act here;
// the others (network, delay, HTTP, device orders) are the engines' own.
#include <climits>
#include <cstdio>

#include "interface.h"
#include "interface_port.h"
#include "json_answer.h"
#include "order_driver.h"
#include "sdk_log.h"

namespace {

// The infrared key text "$$$$": the action carries the code itself.
const char *const IR_KEY_RAW = "$$$$";
// Key texts up to this length name a stored code record by "para2".
constexpr size_t IR_KEY_SHORT_MAX = 4;

// The fields of a key text under their names in "irFileIdObj", in order.
const struct ir_key_field_row_stru_t {
    const char *p_key;
    std::string ir_key_fields_t::*p_field;
} g_ir_key_fields[] = {
    {"devType", &ir_key_fields_t::str_dev_type},
    {"devManufacturer", &ir_key_fields_t::str_manufacturer},
    {"devModel", &ir_key_fields_t::str_model},
    {"keyName", &ir_key_fields_t::str_key_name},
    {"keyNum", &ir_key_fields_t::str_key_num},
};

// One action as the rows read it: its port number, the object, and its
// parameter texts ("" when absent).
typedef struct port_action_stru_t {
    uint32_t n_port = 0;
    const mio_json *p_action = nullptr;
    std::string str_para1;
    std::string str_para2;
} port_action_t;

// Decimal value of a parameter text: optional blanks and sign, then the
// leading digits; anything after them is ignored, no digits give 0; held
// to the 32-bit range.
int32_t para_number(const std::string &str_text) {
    size_t n_i = 0;
    while (n_i < str_text.size() && (str_text[n_i] == ' ' || str_text[n_i] == '\t'))
        ++n_i;
    bool b_negative = false;
    if (n_i < str_text.size() && (str_text[n_i] == '+' || str_text[n_i] == '-'))
        b_negative = str_text[n_i++] == '-';
    int64_t n_value = 0;
    for (; n_i < str_text.size() && str_text[n_i] >= '0' && str_text[n_i] <= '9'; ++n_i) {
        n_value = n_value * 10 + (str_text[n_i] - '0');
        if (n_value > static_cast<int64_t>(INT_MAX) + 1)
            n_value = static_cast<int64_t>(INT_MAX) + 1;
    }
    n_value = b_negative ? -n_value : n_value;
    return n_value > INT_MAX ? INT_MAX : static_cast<int32_t>(n_value);
}

// Whether every member the rows read that the action holds has its type:
// numbers, "eventData" a text, "paraInfo" an object of texts.
bool action_well_typed(const mio_json *p_action) {
    static const struct {
        const char *p_key;
        cJSON_bool (*p_is)(const cJSON *);
    } arr_members[] = {
        {"portId", cJSON_IsNumber},     {"portMode", cJSON_IsNumber}, {"dataType", cJSON_IsNumber},
        {"eventData", cJSON_IsString}, {"paraInfo", cJSON_IsObject},
    };
    for (const auto &st_member : arr_members) {
        const mio_json *p_item = mio_json_getobjectitem(p_action, st_member.p_key);
        if (p_item != nullptr && !st_member.p_is(p_item))
            return false;
    }
    const mio_json *p_para = mio_json_getobjectitem(p_action, "paraInfo");
    for (const char *p_key : {"para1", "para2"}) {
        const mio_json *p_item = mio_json_getobjectitem(p_para, p_key);
        if (p_item != nullptr && !cJSON_IsString(p_item))
            return false;
    }
    return true;
}

// ---- one row per port type ----------------------------------------------------------
// Each fills the work object (members in the order of the port's request)
// and runs the port operation: its result, -5 when the object can't be built.

int32_t action_serial(Interface &intf, const port_action_t &st_action, mio_json *p_work) {
    const mio_json *p_action = st_action.p_action;
    if (!json_add_copy(p_work, "portMode", p_action, "portMode") || !json_add_number(p_work, "comId", st_action.n_port) ||
        !json_add_copy(p_work, "dataMode", p_action, "dataType") ||
        !json_add_copy(p_work, "dataString", p_action, "eventData")) {
        return CC_ERR_MALFORMED;
    }
    return intf.com_send_data(st_action.n_port, p_work);
}

// Sets the level only: without "workmode" the port keeps its mode.
int32_t action_io(Interface &intf, const port_action_t &st_action, mio_json *p_work) {
    if (!json_add_number(p_work, "ioId", st_action.n_port) || !json_add_copy(p_work, "state", st_action.p_action, "portMode"))
        return CC_ERR_MALFORMED;
    return intf.io_ctrl(st_action.n_port, p_work, 1);
}

int32_t action_relay(Interface &intf, const port_action_t &st_action, mio_json *p_work) {
    if (!json_add_number(p_work, "relayId", st_action.n_port) ||
        !json_add_copy(p_work, "mode", st_action.p_action, "portMode") ||
        !json_add_number(p_work, "state", para_number(st_action.str_para1))) {
        return CC_ERR_MALFORMED;
    }
    return intf.relay_ctrl(st_action.n_port, p_work, 1);
}

int32_t action_can(Interface &intf, const port_action_t &st_action, mio_json *p_work) {
    const mio_json *p_action = st_action.p_action;
    if (!json_add_number(p_work, "canId", st_action.n_port) ||
        !json_add_number(p_work, "frameType", para_number(st_action.str_para1)) ||
        !json_add_number(p_work, "dstId", para_number(st_action.str_para2)) ||
        !json_add_copy(p_work, "dataMode", p_action, "dataType") ||
        !json_add_copy(p_work, "dataString", p_action, "eventData")) {
        return CC_ERR_MALFORMED;
    }
    return intf.can_send_data(st_action.n_port, p_work);
}

// The key text ("para1") picks what is sent: "$$$$" the action's own code
// ("eventData"); a longer text the stored record its fields name (nothing
// when it holds fewer than four "$"); any other text the stored record
// "para2" names.
int32_t action_ir(Interface &intf, const port_action_t &st_action, mio_json *p_work) {
    mio_json *p_file_obj = nullptr;
    if (!json_add_number(p_work, "irId", st_action.n_port) ||
        !json_add_copy(p_work, "mode", st_action.p_action, "portMode") ||
        (p_file_obj = json_add_object(p_work, "irFileIdObj")) == nullptr) {
        return CC_ERR_MALFORMED;
    }
    const std::string &str_key = st_action.str_para1;
    bool b_raw = str_key == IR_KEY_RAW;
    if (!b_raw && str_key.size() <= IR_KEY_SHORT_MAX) {
        if (!json_add_text(p_work, "irFileId", st_action.str_para2))
            return CC_ERR_MALFORMED;
        return intf.ir_send_id(st_action.n_port, p_work);
    }
    ir_key_fields_t st_fields;
    if (!ir_key_text_split(str_key, &st_fields)) {
        LOG_INFO("CENTRAL_CTRL", "ir key text without its fields, nothing sent");
        return 0;
    }
    for (const ir_key_field_row_stru_t &st_row : g_ir_key_fields) {
        if (!json_add_text(p_file_obj, st_row.p_key, st_fields.*st_row.p_field))
            return CC_ERR_MALFORMED;
    }
    if (b_raw && !json_add_copy(p_work, "data", st_action.p_action, "eventData"))
        return CC_ERR_MALFORMED;
    return intf.ir_send_obj(st_action.n_port, p_work);
}

typedef int32_t (*port_action_func_t)(Interface &intf, const port_action_t &st_action, mio_json *p_work);

const struct port_action_row_stru_t {
    en_device_type_t e_type;
    port_action_func_t p_run;
} g_port_actions[] = {
    {EN_DEVICE_TYPE_UART, action_serial},
    {EN_DEVICE_TYPE_IO, action_io},
    {EN_DEVICE_TYPE_IR, action_ir},
    {EN_DEVICE_TYPE_RELAY, action_relay},
    {EN_DEVICE_TYPE_CAN, action_can},
};

port_action_func_t port_action_find(int32_t n_type) {
    for (const port_action_row_stru_t &st_row : g_port_actions) {
        if (st_row.e_type == n_type)
            return st_row.p_run;
    }
    return nullptr;
}

}  // namespace

bool ir_key_text_split(const std::string &str_text, ir_key_fields_t *p_fields) {
    ir_key_fields_t st_fields;
    size_t n_from = 0;
    for (size_t n_i = 0; n_i + 1 < sizeof(g_ir_key_fields) / sizeof(g_ir_key_fields[0]); ++n_i) {
        size_t n_at = str_text.find('$', n_from);
        if (n_at == std::string::npos)
            return false;
        st_fields.*g_ir_key_fields[n_i].p_field = str_text.substr(n_from, n_at - n_from);
        n_from = n_at + 1;
    }
    st_fields.str_key_num = str_text.substr(n_from);
    *p_fields = std::move(st_fields);
    return true;
}

int32_t Interface::event_op(mio_json *p_json) {
    if (p_json == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    const mio_json *p_type = mio_json_getobjectitem(p_json, "type");
    if (p_type != nullptr && !cJSON_IsNumber(p_type)) {
        LOG_ERROR("CENTRAL_CTRL", "action type: error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    port_action_func_t p_run = port_action_find(json_number(p_json, "type", -1));
    if (p_run == nullptr) {
        LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
        return 0;
    }
    if (!action_well_typed(p_json)) {
        LOG_ERROR("CENTRAL_CTRL", "action members: error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    mio_json *p_work = mio_json_createobject();
    if (p_work == nullptr)
        return CC_ERR_MALFORMED;
    port_action_t st_action;
    st_action.n_port = static_cast<uint32_t>(json_number(p_json, "portId", 0));
    st_action.p_action = p_json;
    const mio_json *p_para = mio_json_getobjectitem(p_json, "paraInfo");
    st_action.str_para1 = json_text(p_para, "para1");
    st_action.str_para2 = json_text(p_para, "para2");

    int32_t n_ret = p_run(*this, st_action, p_work);
    if (n_ret < 0)
        LOG_ERROR("CENTRAL_CTRL", "error code %d", n_ret);
    mio_json_delete(p_work);
    mio_json_release_heap();
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::plan_op(uint32_t n_plan_id) {
    LOG_INFO("CENTRAL_CTRL", "start");
    char arr_request[32];
    std::snprintf(arr_request, sizeof(arr_request), "{\"planId\": %u}", n_plan_id);
    std::string str_answer;
    int32_t n_ret = post_matrix_plan_excu(arr_request, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}
