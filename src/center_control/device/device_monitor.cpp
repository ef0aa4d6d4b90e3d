// Node monitor: a pool task samples the CPU, memory and eMMC use every
// second through three board programs, refreshes the board temperature and
// fan speed from the device-SDK service, and pushes the monitor views; the
// three monitor routes answer the same views.
//
// The figures are single 32-bit or 64-bit fields written whole by the task
// and read by the route threads without a lock.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "json_answer.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

constexpr int32_t MONITOR_DDR_MAX_MIB = 3899;
constexpr size_t MONITOR_PROBE_MAX_OUT = 255;
constexpr uint32_t REPORT_CODE_MONITOR_INFO = 0x050412;
constexpr uint32_t REPORT_CODE_MONITOR_STATUS = 0x050107;

template <typename T>
T load(const T &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <typename T>
void store(T *p_field, T value) {
    __atomic_store_n(p_field, value, __ATOMIC_RELAXED);
}

// A probe: a board program with fixed arguments, the line of its output
// that holds the figure (the first one, or the first that contains the
// text) and the whitespace-separated column of the figure (from 1).
typedef struct monitor_probe_stru_t {
    const char *p_program;  // a board path, or a name looked up in PATH
    bool b_board_path;
    const char *p_argument;  // null: none
    const char *p_line_mark;  // null: the first line
    uint32_t n_column;
} monitor_probe_t;

const monitor_probe_t g_cpu_probe = {BP_CPUINFO_SH, true, nullptr, nullptr, 2};
const monitor_probe_t g_ddr_probe = {"free", false, "-m", "Mem", 3};
const monitor_probe_t g_emmc_probe = {"df", false, "-m", "mmcblk0p9", 5};

// The program's path: a board path, or the first executable of that name
// in PATH ("" when there is none).
std::string probe_program(const monitor_probe_t &st_probe) {
    if (st_probe.b_board_path)
        return board_path(st_probe.p_program);
    const char *p_path = std::getenv("PATH");
    std::istringstream in(p_path != nullptr ? p_path : "/usr/bin:/bin");
    for (std::string str_dir; std::getline(in, str_dir, ':');) {
        std::string str_file = (str_dir.empty() ? std::string(".") : str_dir) + "/" + st_probe.p_program;
        if (::access(str_file.c_str(), X_OK) == 0)
            return str_file;
    }
    return std::string();
}

// A probe that cannot start is logged when it stops starting, not at every
// pass of the monitor: a missing board tool would otherwise write an ERROR
// record a second to the flash for as long as the node runs.
bool probe_start_changed(const monitor_probe_t &st_probe, bool b_started) {
    static std::mutex s_mutex;
    static std::set<const monitor_probe_t *> s_failing;
    std::lock_guard<std::mutex> lock(s_mutex);
    return b_started ? s_failing.erase(&st_probe) > 0 : s_failing.insert(&st_probe).second;
}

// Runs the probe and puts its column text (at most 255 bytes read) into
// p_buf; empty when the program cannot start or prints no such column.
void probe_read(const monitor_probe_t &st_probe, char *p_buf, size_t n_size) {
    p_buf[0] = '\0';
    std::vector<std::string> arr_args = {probe_program(st_probe)};
    if (st_probe.p_argument != nullptr)
        arr_args.push_back(st_probe.p_argument);
    std::string str_out;
    if (arr_args[0].empty() || proc_run(arr_args, &str_out, MONITOR_PROBE_MAX_OUT) < 0) {
        if (probe_start_changed(st_probe, false))
            LOG_ERROR("DEVICE", "probe %s cannot start", st_probe.p_program);
        return;
    }
    if (probe_start_changed(st_probe, true))
        LOG_INFO("DEVICE", "probe %s starts again", st_probe.p_program);
    std::istringstream lines(str_out);
    for (std::string str_line; std::getline(lines, str_line);) {
        if (st_probe.p_line_mark != nullptr && str_line.find(st_probe.p_line_mark) == std::string::npos)
            continue;
        std::istringstream fields(str_line);
        std::string str_field;
        for (uint32_t n_i = 0; n_i < st_probe.n_column && (fields >> str_field); ++n_i) {
            if (n_i + 1 == st_probe.n_column) {
                std::strncpy(p_buf, str_field.c_str(), n_size - 1);
                p_buf[n_size - 1] = '\0';
            }
        }
        return;
    }
}

// The three probes of the monitor, each filling a 256-byte buffer.
constexpr size_t MONITOR_PROBE_BUF = 256;
void getCPURate(char *p_buf) { probe_read(g_cpu_probe, p_buf, MONITOR_PROBE_BUF); }
void getDDRUsed(char *p_buf) { probe_read(g_ddr_probe, p_buf, MONITOR_PROBE_BUF); }
void getEMMC_used(char *p_buf) { probe_read(g_emmc_probe, p_buf, MONITOR_PROBE_BUF); }

// A probe's reading as a number: its leading sign and digits, 0 without.
int32_t probe_value(void (*p_probe)(char *)) {
    char arr_buf[MONITOR_PROBE_BUF];
    p_probe(arr_buf);
    return std::atoi(arr_buf);
}

// {"key": n, ...} entries of the answers, in order; null when one fails.
mio_json *number_object(std::initializer_list<std::pair<const char *, double>> arr_members) {
    mio_json *p_obj = mio_json_createobject();
    for (const auto &st_member : arr_members) {
        mio_json *p_value = mio_json_createnumber(st_member.second);
        if (!json_add_item(p_obj, st_member.first, p_value)) {
            mio_json_delete(p_obj);
            return nullptr;
        }
    }
    return p_obj;
}

// One {"infoType", "info": [{"paraType", "para"}, ...]} group.
mio_json *monitor_group(int32_t n_type, std::initializer_list<int64_t> arr_values) {
    mio_json *p_group = number_object({{"infoType", n_type}});
    mio_json *p_info = json_add_array(p_group, "info");
    if (p_info == nullptr) {
        mio_json_delete(p_group);
        return nullptr;
    }
    int32_t n_para = 0;
    for (int64_t n_value : arr_values) {
        if (!json_add_to_array(p_info,
                               number_object({{"paraType", n_para++}, {"para", static_cast<double>(n_value)}}))) {
            mio_json_delete(p_group);
            return nullptr;
        }
    }
    return p_group;
}

// Minutes since the start of the running time; a start in the future
// restarts it now.
int64_t running_minutes(deivce_monitor_info_stru_t *p_info) {
    time_t n_now = time(nullptr);
    int64_t n_minutes = static_cast<int64_t>(n_now - load(p_info->n_start_time)) / 60;
    if (n_minutes < 0) {
        store(&p_info->n_start_time, n_now);
        n_minutes = 0;
    }
    return n_minutes;
}

// One reading of the node's own board from the SDK service, the value taken
// with p_get from the answer's only element and stored with index 0. 0, the
// SDK's negative result, or the answer length of an unusable answer (no or
// several elements; the stored reading stays).
template <typename Answer, typename Element>
int32_t node_reading(Socket_Tag e_tag, const char *p_log, uint32_t (Element::*p_get)() const, uint32_t *p_index,
                     uint32_t *p_value) {
    ApiInterfaceIndexPb st_index;
    st_index.set_slot(Device::get_instance().copy_device_info().n_slot);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_index, e_tag, &str_answer);
    if (n_ret < 0) {
        LOG_ERROR("DEVICE", "%s", p_log);
        return n_ret;
    }
    Answer st_answer;
    st_answer.ParseFromString(str_answer);
    if (st_answer.arr_size() != 1) {
        LOG_ERROR("DEVICE", "%s", p_log);
        return n_ret;
    }
    store(p_index, 0u);
    store(p_value, (st_answer.arr(0).*p_get)());
    return 0;
}

// The "data" of node/monitor-info: [{"monitorInfo": [groups], "nodeId": 0}].
mio_json *monitor_info_view(int32_t *p_ret) {
    deivce_monitor_info_stru_t &st = Device::get_instance().deivce_monitor_info;
    mio_json *p_data = mio_json_createarray();
    mio_json *p_node = mio_json_createobject();
    mio_json *p_groups = json_add_to_array(p_data, p_node) ? json_add_array(p_node, "monitorInfo") : nullptr;
    bool b_ok = json_add_to_array(p_groups, monitor_group(MONITOR_CPU, {load(st.cpu_rate)})) &&
                json_add_to_array(p_groups, monitor_group(MONITOR_DDR, {load(st.ddr_rate), load(st.ddr_used),
                                                                        load(st.ddr_max)})) &&
                json_add_to_array(p_groups, monitor_group(MONITOR_EMMC, {load(st.mmc_rate), load(st.mmc_used),
                                                                         load(st.mmc_max)})) &&
                json_add_to_array(p_groups, monitor_group(MONITOR_RUNING, {running_minutes(&st)})) &&
                json_add_number(p_node, "nodeId", 0);
    *p_ret = b_ok ? 0 : CC_ERR_NOT_FOUND;
    return p_data;
}

// The "data" of node/monitor-status: {"monitorStatus": {powers, fans,
// temperatures}, "nodeId": 0}.
mio_json *monitor_status_view(int32_t *p_ret) {
    device_info_stru_t &st_info = Device::get_instance().st_device_info;
    mio_json *p_data = mio_json_createobject();
    mio_json *p_status = json_add_object(p_data, "monitorStatus");
    *p_ret = p_status != nullptr ? 0 : CC_ERR_NOT_FOUND;
    if (*p_ret == 0 && !json_add_to_array(json_add_array(p_status, "powers"),
                                          number_object({{"index", 0}, {"iSignal", 1}, {"status", 0}, {"voltage", 0}}))) {
        *p_ret = CC_ERR_MALFORMED;
    }
    if (*p_ret == 0) {
        bool b_ok =
            json_add_to_array(json_add_array(p_status, "fans"),
                              number_object({{"index", 0}, {"speed", load(st_info.st_fan_info.n_speed)}})) &&
            json_add_to_array(json_add_array(p_status, "temperatures"),
                              number_object({{"index", 0}, {"value", load(st_info.st_temp_info.n_value)}})) &&
            json_add_number(p_data, "nodeId", 0);
        *p_ret = b_ok ? 0 : CC_ERR_NOT_FOUND;
    }
    return p_data;
}

// Logs a failed view and closes the route's answer with it.
int32_t view_answer(mio_json *p_data, int32_t n_ret, std::string *r_data) {
    if (n_ret != 0)
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    return json_data_answer(p_data, n_ret, "", r_data);
}

}  // namespace

int32_t Device::get_monitor_info(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    int32_t n_ret = 0;
    mio_json *p_data = monitor_info_view(&n_ret);
    return view_answer(p_data, n_ret, r_data);
}

int32_t Device::get_monitor_status(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    int32_t n_ret = 0;
    mio_json *p_data = monitor_status_view(&n_ret);
    return view_answer(p_data, n_ret, r_data);
}

int32_t Device::get_monitor_state_info(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    device_info_stru_t &st_info = get_instance().st_device_info;
    mio_json *p_data = mio_json_createobject();
    if (!json_add_number(p_data, "nodeId", 0))
        return view_answer(p_data, CC_ERR_NOT_FOUND, r_data);
    mio_json *p_slot = number_object({{"slotId", DEVICE_MAIN_SLOT}});
    mio_json *p_list = json_add_array(p_slot, "status");
    if (!json_add_to_array(json_add_array(json_add_object(p_data, "stateInfo"), "slot"), p_slot))
        p_list = nullptr;
    const double arr_rows[4][4] = {
        {0, 0, 1, 0},
        {4, 0, 1, 1},
        {2, 0, 1, static_cast<double>(load(st_info.st_fan_info.n_speed))},
        {1, 0, 1, static_cast<double>(load(st_info.st_temp_info.n_value))},
    };
    bool b_ok = p_list != nullptr;
    for (const auto &arr_row : arr_rows) {
        b_ok = b_ok && json_add_to_array(p_list, number_object({{"type", arr_row[0]},
                                                                 {"index", arr_row[1]},
                                                                 {"status", arr_row[2]},
                                                                 {"value", arr_row[3]}}));
    }
    return view_answer(p_data, b_ok ? 0 : CC_ERR_MALFORMED, r_data);
}

int32_t Device::get_device_temperatures() {
    return node_reading<ApiCardGetTemperaturePb>(SOCKET_DEVICE_GET_DEVICE_TEMP, "get temp arr",
                                                 &CardTemperaturePb::temperature, &st_device_info.st_temp_info.n_index,
                                                 &st_device_info.st_temp_info.n_value);
}

int32_t Device::get_device_fan_speed() {
    return node_reading<ApiDeviceGetFancardInfoPb>(SOCKET_DEVICE_GET_FAN_SPEED, "get fan arr",
                                                   &DeviceFancardInfoPb::fan_speed, &st_device_info.st_fan_info.n_id,
                                                   &st_device_info.st_fan_info.n_speed);
}

void Device::device_monitor() {
    Device &dev = get_instance();
    deivce_monitor_info_stru_t &st = dev.deivce_monitor_info;
    store(&st.ddr_max, MONITOR_DDR_MAX_MIB);
    store(&st.n_start_time, time(nullptr));
    for (;;) {
        store(&st.cpu_rate, probe_value(getCPURate));
        int32_t n_used = probe_value(getDDRUsed);
        int32_t n_max = load(st.ddr_max);
        store(&st.ddr_used, n_used);
        store(&st.ddr_rate, n_max != 0 ? n_used * 100 / n_max : 0);
        store(&st.mmc_rate, probe_value(getEMMC_used));
        int32_t n_view = 0;
        json_push(monitor_info_view(&n_view), REPORT_CODE_MONITOR_INFO);
        dev.get_device_temperatures();
        dev.get_device_fan_speed();
        json_push(monitor_status_view(&n_view), REPORT_CODE_MONITOR_STATUS);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
