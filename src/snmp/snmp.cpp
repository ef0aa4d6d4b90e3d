/*
 * Runs the node's SNMP agent on net-snmp. One table of rows feeds both the object map and the
 * library's registrations, so each registered OID has an entry behind it. The library hands a
 * request to handle_request, which picks a handler by mode; the handler finds the object by the
 * varbind's OID and reaches its value function through MIBData. A SET passes through several of
 * these calls: checking, then saving the old value and writing the new one, then undoing if that
 * failed. snmp_init must configure the library, fill the map and register before it starts the
 * agent and trap threads.
 */
#include "snmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "board_paths.h"
#include "device.h"
// syslog.h (through net-snmp) has its own LOG_DEBUG and LOG_INFO.
#undef LOG_DEBUG
#undef LOG_INFO
#include "sdk_log.h"
#include "service_thread.h"
#include "snmp_func.h"

// Filled by init_mib_data before the agent thread starts and cleared after it is joined, so the
// handlers read it without a lock and may hold pointers into it.
std::map<mib_oid_t, MIBData> mibStorage;

namespace {

// Also the stem of the configuration file name, snmp_config.conf; start-up and snmp_shutdown must
// be given the same name.
const char *const SNMP_APP_NAME = "snmp_config";
const char *const SAVED_VALUE_KEY = "old_value";

// ---- value functions of the node objects ----------------------------------

bool out_ready(void *p_out, size_t *p_out_len) { return p_out != nullptr && p_out_len != nullptr; }

void put_text(const std::string &str_text, void *p_out, size_t *p_out_len) {
    // Longer text is cut to the work buffer, and no terminator is written: the length alone marks
    // the end. p_out must have room for SNMP_WORK_BUF_LEN bytes, as the buffers of handle_get and
    // saved_value_t have.
    size_t n_len = std::min(str_text.size(), SNMP_WORK_BUF_LEN);
    std::memcpy(p_out, str_text.data(), n_len);
    *p_out_len = n_len;
}

void put_int(int32_t n_value, void *p_out, size_t *p_out_len) {
    // An INTEGER is handed over as its four bytes in host order.
    std::memcpy(p_out, &n_value, sizeof(n_value));
    *p_out_len = sizeof(n_value);
}

int snmp_controller_version(const void *, size_t, void *p_out, size_t *p_out_len) {
    // A write call comes with null outputs, so a read-only object does nothing and reports
    // success; the read-only registration is what refuses the SET.
    if (out_ready(p_out, p_out_len)) put_text("V1.0.0", p_out, p_out_len);
    return 0;
}

int snmp_controller_time(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (!out_ready(p_out, p_out_len)) return 0;
    char arr_time[64] = {0};
    time_t n_now = ::time(nullptr);
    // localtime_r fills this local struct, so a conversion in another thread cannot overwrite it
    // before strftime reads it.
    struct tm st_tm {};
    ::localtime_r(&n_now, &st_tm);
    std::strftime(arr_time, sizeof(arr_time), "%Y-%m-%d %H:%M:%S", &st_tm);
    put_text(arr_time, p_out, p_out_len);
    return 0;
}

int snmp_controller_model(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (out_ready(p_out, p_out_len)) put_text("VRZ4700", p_out, p_out_len);
    return 0;
}

int snmp_controller_firmware(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (out_ready(p_out, p_out_len)) put_text(Device::get_instance().copy_device_info().arr_version, p_out, p_out_len);
    return 0;
}

int snmp_controller_snnumber(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (out_ready(p_out, p_out_len)) put_text(Device::get_instance().copy_device_info().arr_sn, p_out, p_out_len);
    return 0;
}

int snmp_controller_mac(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (!out_ready(p_out, p_out_len)) return 0;
    std::vector<net_info_stru_t> arr_ports = Device::get_instance().copy_ethinfo();
    // With no port listed the answer is an empty string, not an error; otherwise the first port
    // stands for the node, as in snmp_controller_ip.
    put_text(arr_ports.empty() ? std::string() : arr_ports.front().arr_mac, p_out, p_out_len);
    return 0;
}

int snmp_controller_ip(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (!out_ready(p_out, p_out_len)) return 0;
    std::vector<net_info_stru_t> arr_ports = Device::get_instance().copy_ethinfo();
    put_text(arr_ports.empty() ? std::string() : arr_ports.front().ip, p_out, p_out_len);
    return 0;
}

int snmp_controller_temperature(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (!out_ready(p_out, p_out_len)) return 0;
    int32_t n_value = static_cast<int32_t>(Device::get_instance().copy_device_info().st_temp_info.n_value);
    LOG_DEBUG("DEVICE", "outdata:%d\n", n_value);
    put_int(n_value, p_out, p_out_len);
    return 0;
}

int snmp_controller_fannumber(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (out_ready(p_out, p_out_len)) put_int(1, p_out, p_out_len);
    return 0;
}

int snmp_controller_cpustatus(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (!out_ready(p_out, p_out_len)) return 0;
    // Written by the node monitor; one aligned int, read atomically.
    int32_t n_value = __atomic_load_n(&Device::get_instance().deivce_monitor_info.cpu_rate, __ATOMIC_RELAXED);
    LOG_DEBUG("DEVICE", "outdata:%d\n", n_value);
    put_int(n_value, p_out, p_out_len);
    return 0;
}

int snmp_subcard_slotnumber(const void *, size_t, void *p_out, size_t *p_out_len) {
    if (out_ready(p_out, p_out_len)) put_int(3, p_out, p_out_len);
    return 0;
}

// ---- the MIB table ------------------------------------------------------------

typedef struct mib_row_stru_t {
    mib_oid_t st_oid;  // below 1.3.6.1.4.1.319.10
    int32_t n_type;
    // One function serves both directions, told apart by which pointers are null; init_mib_data
    // also recognises the trap rows by this pointer.
    fnptr p_func;
    bool b_writable;
    // Null means that a value of the right type and length is accepted without a further check.
    checkptr p_check;
    const char *p_name;
} mib_row_t;

const mib_oid_t MIB_PREFIX = {1, 3, 6, 1, 4, 1, 319, 10};

// In table order; init_mib_data sets the trap settings between the rows.
const mib_row_t g_mib_rows[] = {
    {{1}, ASN_OCTET_STR, snmp_controller_version, false, nullptr, "oid101"},
    {{10, 1, 1}, ASN_OCTET_STR, snmp_controller_time, false, nullptr, "oid101011"},
    {{10, 1, 2}, ASN_OCTET_STR, snmp_controller_model, false, nullptr, "oid101012"},
    {{10, 1, 3}, ASN_OCTET_STR, snmp_controller_firmware, false, nullptr, "oid101013"},
    {{10, 1, 4}, ASN_OCTET_STR, snmp_controller_snnumber, false, nullptr, "oid101014"},
    {{10, 1, 5}, ASN_OCTET_STR, snmp_controller_mac, false, nullptr, "oid101015"},
    {{10, 1, 6}, ASN_OCTET_STR, snmp_controller_ip, false, nullptr, "oid101016"},
    {{10, 1, 8}, ASN_INTEGER, snmp_controller_temperature, false, nullptr, "oid101018"},
    {{10, 1, 9}, ASN_INTEGER, snmp_controller_fannumber, false, nullptr, "oid101019"},
    {{10, 1, 12}, ASN_INTEGER, snmp_controller_cpustatus, false, nullptr, "oid1010112"},
    {{10, 20, 1}, ASN_INTEGER, snmp_subcard_slotnumber, false, nullptr, "oid1010201"},
    {{100, 3}, ASN_OCTET_STR, snmp_trap_startime, false, nullptr, "oid10101003"},
    {{200, 1}, ASN_OCTET_STR, snmp_trap_ip, true, snmp_trap_ip_check, "oid102001"},
    {{200, 2}, ASN_INTEGER, snmp_trap_period, true, nullptr, "oid102002"},
    {{200, 3}, ASN_INTEGER, snmp_trap_enable, true, nullptr, "oid102003"},
};

mib_oid_t full_oid(const mib_oid_t &st_suffix) {
    // Suffix {200, 2} gives 1.3.6.1.4.1.319.10.200.2. This is registered as the instance itself,
    // with no trailing .0 added.
    mib_oid_t st_oid = MIB_PREFIX;
    st_oid.insert(st_oid.end(), st_suffix.begin(), st_suffix.end());
    return st_oid;
}

void add_row(const mib_row_t &st_row) {
    mibStorage[full_oid(st_row.st_oid)] =
        MIBData(st_row.n_type, st_row.p_func, nullptr, nullptr, 0, st_row.b_writable, st_row.p_check);
}

mib_oid_t request_key(const netsnmp_variable_list *p_var) {
    return mib_oid_t(p_var->name, p_var->name + p_var->name_length);
}

const MIBData *find_object(const netsnmp_variable_list *p_var) {
    auto it = mibStorage.find(request_key(p_var));
    return it == mibStorage.end() ? nullptr : &it->second;
}

// A varbind's value in the write form of the value functions.
typedef struct write_input_stru_t {
    uint8_t arr_buf[SNMP_WORK_BUF_LEN];
    size_t n_len;
} write_input_t;

// false when a string does not fit the work buffer.
bool write_input(const netsnmp_variable_list *p_var, int32_t n_type, write_input_t *p_in) {
    // The zero fill puts a terminator after an accepted string, because the length test below
    // keeps at least the last byte free.
    std::memset(p_in, 0, sizeof(*p_in));
    if (n_type == ASN_INTEGER) {
        // n_type is the object's type, not the varbind's, so the two must have been compared
        // before val is read as an integer; handle_set_reserve1 does that.
        int32_t n_value = static_cast<int32_t>(*p_var->val.integer);
        std::memcpy(p_in->arr_buf, &n_value, sizeof(n_value));
        // The buffer holds all four bytes even though the length says 1; handle_set_undo passes
        // the same form.
        p_in->n_len = 1;
        return true;
    }
    if (p_var->val_len >= SNMP_WORK_BUF_LEN) return false;
    if (p_var->val_len > 0) std::memcpy(p_in->arr_buf, p_var->val.string, p_var->val_len);
    p_in->n_len = p_var->val_len;
    return true;
}

int handle_get(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    for (netsnmp_request_info *p_req = requests; p_req != nullptr; p_req = p_req->next) {
        if (p_req->processed) continue;
        const MIBData *p_obj = find_object(p_req->requestvb);
        if (p_obj == nullptr) {
            // The error belongs to this one request; the loop goes on with the rest.
            netsnmp_set_request_error(reqinfo, p_req, SNMP_NOSUCHOBJECT);
            continue;
        }
        uint8_t arr_buf[SNMP_WORK_BUF_LEN] = {0};
        size_t n_len = 0;
        if (p_obj->get_value(arr_buf, &n_len) != 0) {
            netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_GENERR);
            continue;
        }
        // The library copies the value into the varbind, so the local buffer may go out of scope.
        // It takes an integer of four bytes and widens it itself.
        snmp_set_var_typed_value(p_req->requestvb, static_cast<u_char>(p_obj->back_type), arr_buf, n_len);
    }
    return 0;
}

// The instance helper turns GETNEXT/GETBULK into a GET of the next
// instance before this handler runs; nothing is left to do here.
int handle_getnext(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    (void)reqinfo;
    (void)requests;
    return 0;
}

// Nothing is changed in this phase. An error on one object makes the library go to SET_FREE
// instead of SET_ACTION, so a SET with a bad value applies none of its objects.
int handle_set_reserve1(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    for (netsnmp_request_info *p_req = requests; p_req != nullptr; p_req = p_req->next) {
        const MIBData *p_obj = find_object(p_req->requestvb);
        if (p_obj == nullptr) {
            LOG_ERROR("DEVICE", "not find the oid \n");
            netsnmp_set_request_error(reqinfo, p_req, SNMP_NOSUCHOBJECT);
            continue;
        }
        if (p_req->requestvb->type != p_obj->back_type) {
            LOG_ERROR("DEVICE", "the type is wrong\n");
            netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_WRONGTYPE);
            continue;
        }
        write_input_t st_in;
        if (!write_input(p_req->requestvb, p_obj->back_type, &st_in)) {
            netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_WRONGLENGTH);
            continue;
        }
        // A checker's nonzero result is sent on as the SNMP error, so it must be an SNMP error
        // code.
        int n_err = p_obj->check_value(st_in.arr_buf, st_in.n_len);
        if (n_err != 0) netsnmp_set_request_error(reqinfo, p_req, n_err);
    }
    return 0;
}

// Old value of an object, kept beside the request for UNDO.
typedef struct saved_value_stru_t {
    uint8_t arr_buf[SNMP_WORK_BUF_LEN];
    size_t n_len;
} saved_value_t;

// The library calls this when it frees the request's data, so the value must have been made with
// new.
void saved_value_free(void *p_data) { delete static_cast<saved_value_t *>(p_data); }

// The varbind's object identifier in dotted numbers.
std::string oid_text(const netsnmp_variable_list *p_var) {
    std::string str_oid;
    for (size_t n_i = 0; n_i < p_var->name_length; ++n_i)
        str_oid += "." + std::to_string(p_var->name[n_i]);
    return str_oid;
}

int handle_set_action(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    std::string str_applied;  // one INFO record for the objects of this handler
    for (netsnmp_request_info *p_req = requests; p_req != nullptr; p_req = p_req->next) {
        const MIBData *p_obj = find_object(p_req->requestvb);
        if (p_obj == nullptr) {
            LOG_ERROR("DEVICE", "not find the oid\n");
            netsnmp_set_request_error(reqinfo, p_req, SNMP_NOSUCHOBJECT);
            continue;
        }
        write_input_t st_in;
        if (!write_input(p_req->requestvb, p_obj->back_type, &st_in)) {
            netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_GENERR);
            continue;
        }
        std::string str_item = " " + oid_text(p_req->requestvb) + "=";
        if (p_obj->back_type == ASN_INTEGER) {
            int32_t n_value = 0;
            std::memcpy(&n_value, st_in.arr_buf, sizeof(n_value));
            str_item += std::to_string(n_value);
        } else {
            str_item += "\"" + std::string(reinterpret_cast<const char *>(st_in.arr_buf), st_in.n_len) + "\"";
        }
        saved_value_t *p_saved = new saved_value_t();
        // The old value is read before the write, or there would be nothing to go back to; if it
        // cannot be read, the object is not written.
        if (p_obj->get_value(p_saved->arr_buf, &p_saved->n_len) != 0) {
            delete p_saved;
            netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_GENERR);
            continue;
        }
        // From here the request's list owns p_saved. It is attached before the write, so a write
        // that fails part way still has its old value at hand for UNDO.
        netsnmp_request_add_list_data(p_req, netsnmp_create_data_list(SAVED_VALUE_KEY, p_saved, saved_value_free));
        bool b_set = p_obj->set_value(st_in.arr_buf, st_in.n_len) == 0;
        if (!b_set) netsnmp_set_request_error(reqinfo, p_req, SNMP_ERR_GENERR);
        str_applied += str_item + (b_set ? "" : " (failed)");
    }
    if (!str_applied.empty()) LOG_INFO("DEVICE", "SNMP SET:%s", str_applied.c_str());
    return 0;
}

int handle_set_undo(netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    (void)reqinfo;
    LOG_INFO("DEVICE", "执行回滚操作\n");
    for (netsnmp_request_info *p_req = requests; p_req != nullptr; p_req = p_req->next) {
        const MIBData *p_obj = find_object(p_req->requestvb);
        auto *p_saved = static_cast<saved_value_t *>(netsnmp_request_get_list_data(p_req, SAVED_VALUE_KEY));
        // An object without a saved value was not written in this request, so there is nothing to
        // restore.
        if (p_obj == nullptr || p_saved == nullptr) continue;
        // A read gives an INTEGER as 4 bytes; the write form is length 1.
        size_t n_len = p_obj->back_type == ASN_INTEGER ? 1 : p_saved->n_len;
        if (p_obj->set_value(p_saved->arr_buf, n_len) != 0) {
            LOG_ERROR("DEVICE", "undo failed\n");
        }
    }
    return 0;
}

typedef int (*mode_handler_t)(netsnmp_agent_request_info *, netsnmp_request_info *);

typedef struct mode_row_stru_t {
    int n_mode;
    const char *p_text;
    // Null for a phase that is accepted with no work to do.
    mode_handler_t p_handler;
} mode_row_t;

const mode_row_t g_mode_rows[] = {
    {MODE_GET, "GET", handle_get},
    {MODE_GETNEXT, "GETNEXT", handle_getnext},
    {MODE_SET_RESERVE1, "SET_RESERVE1 (验证阶段1)", handle_set_reserve1},
    {MODE_SET_RESERVE2, "SET_RESERVE2 (验证阶段2)", nullptr},
    {MODE_SET_ACTION, "SET_ACTION (执行阶段)", handle_set_action},
    {MODE_SET_COMMIT, "SET_COMMIT (提交阶段)", nullptr},
    {MODE_SET_FREE, "SET_FREE (清理阶段)", nullptr},
    {MODE_SET_UNDO, "SET_UNDO (回滚阶段)", handle_set_undo},
};

int handle_request(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                   netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    (void)handler;
    (void)reginfo;
    // A station polls: the records of each request and its phases are
    // DEBUG; a SET is logged once, when its values are applied.
    LOG_DEBUG("DEVICE", "Request in mode: \n");
    for (const mode_row_t &st_row : g_mode_rows) {
        if (st_row.n_mode != reqinfo->mode) continue;
        LOG_DEBUG("DEVICE", "%s\n", st_row.p_text);
        // A handler's return value is not used: failures are set on the single requests, and the
        // call itself reports no error.
        if (st_row.p_handler != nullptr) st_row.p_handler(reqinfo, requests);
        return SNMP_ERR_NOERROR;
    }
    LOG_INFO("DEVICE", "Unknown mode: %d\n", reqinfo->mode);
    return SNMP_ERR_GENERR;
}

int snmp_library_log(int n_major, int n_minor, void *p_server_arg, void *p_client_arg) {
    (void)n_major;
    (void)n_minor;
    (void)p_client_arg;
    // For a logging callback the server argument is the message record. Its priority is not looked
    // at: messages go out at debug level.
    const auto *p_msg = static_cast<const struct snmp_log_message *>(p_server_arg);
    if (p_msg != nullptr && p_msg->msg != nullptr) LOG_DEBUG("SNMP", "%s", p_msg->msg);
    return 0;
}

void snmp_agent_loop() {
    // A nonzero argument makes the library wait until there is work, so the loop does not spin; it
    // is a flag, not a time.
    for (;;) agent_check_and_process(1000);
}

}  // namespace

MIBData::MIBData(int32_t n_type, fnptr p_func, void *p_ctx, size_t *p_positions, size_t n_count, bool b_write,
                 checkptr p_checker)
    : back_type(n_type), save_type(EN_FUNC), b_writable(b_write), p_check(p_checker) {
    data.dynamic.func = p_func;
    data.dynamic.func_ctx = p_ctx;
    oid_params.positions = p_positions;
    oid_params.count = n_count;
}

int MIBData::get_value(void *p_out, size_t *p_out_len) const {
    if (save_type != EN_FUNC || data.dynamic.func == nullptr) return SNMP_ERR_GENERR;
    // Null input with length 0 tells the function to fill the outputs.
    return data.dynamic.func(nullptr, 0, p_out, p_out_len);
}

int MIBData::set_value(const void *p_in, size_t n_in_len) const {
    if (save_type != EN_FUNC || data.dynamic.func == nullptr) return SNMP_ERR_GENERR;
    LOG_DEBUG("DEVICE", "set func in \n");
    // Null outputs tell the function that this is a write. b_writable is not tested here; access
    // is decided by the registration mode in register_oids.
    return data.dynamic.func(p_in, n_in_len, nullptr, nullptr);
}

int MIBData::check_value(const void *p_in, size_t n_in_len) const {
    return p_check == nullptr ? 0 : p_check(p_in, n_in_len);
}

void init_mib_data() {
    for (const mib_row_t &st_row : g_mib_rows) {
        add_row(st_row);
        // The trap rows are found by function, not by position. This row's OID becomes the first
        // trap OID, so a change in the table carries over.
        if (st_row.p_func == snmp_trap_startime) {
            trapData.trap_oid[0] = full_oid(st_row.st_oid);
            trapData.trap_oid_count = 1;
            trapData.trap_min_time.store(10);
            trapData.trap_flag.store(false);
            trapData.trap_model = 0;
        } else if (st_row.p_func == snmp_trap_ip) {
            char arr_target[TRAP_TARGET_MAX] = {0};
            // std::mutex is not recursive, so get_current_trap_target and get_trap_community,
            // called while it is held, must not take it themselves.
            std::lock_guard<std::mutex> guard(g_trap_target_lock);
            if (get_current_trap_target(arr_target, sizeof(arr_target)) == 0) {
                std::memcpy(trapData.default_trap_ip, arr_target, sizeof(arr_target));
                LOG_INFO("DEVICE", "Current trap target: %s\n", arr_target);
            } else {
                std::snprintf(trapData.default_trap_ip, sizeof(trapData.default_trap_ip), "%s", "172.0.0.1:162");
                LOG_ERROR("DEVICE", "No trap target found.\n");
            }
            trapData.str_community = get_trap_community();
        }
    }
}

void register_oids() {
    for (const mib_row_t &st_row : g_mib_rows) {
        mib_oid_t st_oid = full_oid(st_row.st_oid);
        // The library wants an array of its own oid type. It copies the OID, so the vector can go
        // at the end of each turn.
        std::vector<oid> arr_oid(st_oid.begin(), st_oid.end());
        netsnmp_handler_registration *p_reg = netsnmp_create_handler_registration(
            st_row.p_name, handle_request, arr_oid.data(), arr_oid.size(),
            st_row.b_writable ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
        // A row that cannot be registered is logged and the others still get their turn.
        if (p_reg == nullptr || netsnmp_register_instance(p_reg) != MIB_REGISTERED_OK) {
            LOG_ERROR("DEVICE", "register %s failed\n", st_row.p_name);
        }
    }
}

void clear_mib_storage() { mibStorage.clear(); }

void snmp_init() {
    if (snmp_conf_file_check() != 0) {
        LOG_ERROR("DEVICE", "snmp_conf_file_check failed, please check the configuration file.\n");
    }
    // Role 0 makes this a master agent that opens its own port, not a sub-agent of another. The
    // library settings come before init_agent and init_snmp, because init_snmp reads the
    // configuration.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
    // The library reads "snmp_config.conf" from the board's configuration
    // folder only, and keeps its persistent state beside the board tree.
    std::string str_conf_dir = board_path(BP_SNMP_CONF_DIR);
    std::string str_persist_dir = board_path(BP_SNMP_PERSIST_DIR);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, str_conf_dir.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, str_persist_dir.c_str());
    // The agent answers by number and needs no MIB module; the library's
    // own messages go to the service log, not to standard error.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // Registered before logging is switched to callbacks, so no message is lost between the two
    // calls.
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, snmp_library_log, nullptr);
    snmp_enable_calllog();

    // The library needs this order: init_agent first, then init_snmp, which reads the
    // configuration files. Objects are registered after both.
    init_agent(SNMP_APP_NAME);
    init_traps();
    init_snmp(SNMP_APP_NAME);

    init_mib_data();
    register_oids();

    // Without an "agentaddress" line the agent listens on the board's SNMP port.
    std::string str_port = "udp:" + std::to_string(board_port(PORT_SNMP));
    // Tested after init_snmp, since a configured address is known only then, and set before
    // init_master_agent, which opens the port.
    if (netsnmp_ds_get_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS) == nullptr) {
        netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, str_port.c_str());
    }
    // The master agent would also open the library's SMUX listener (TCP 199
    // on every address, not moved by the port offset); the agent serves its
    // own objects and takes no sub-agents.
    static char arr_no_smux[] = "-smux";
    // The leading minus excludes the module. The parameter is a plain char pointer, hence the
    // writable array; the call must come before init_master_agent.
    add_to_init_list(arr_no_smux);
    init_master_agent();
    LOG_INFO("DEVICE", "Agent is listening on UDP port %u...\n", board_port(PORT_SNMP));

    // Started last, when the map and the registrations are in place and the master agent has been
    // set up.
    std::thread th_agent = service_thread_start_joinable("snmp_agent", snmp_agent_loop);
    std::thread th_trap = service_thread_start_joinable("snmp_trap", trap_sender_loop);
    // Joining a thread object that holds no thread would throw, hence the test. snmp_agent_loop
    // does not return, so while the agent runs the caller stays here and the shutdown below waits.
    if (th_agent.joinable())
        th_agent.join();
    if (th_trap.joinable())
        th_trap.join();

    snmp_shutdown(SNMP_APP_NAME);
    clear_mib_storage();
}
