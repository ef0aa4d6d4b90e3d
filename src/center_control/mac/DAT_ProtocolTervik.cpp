#include "DAT_ProtocolTervik.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "board_paths.h"
#include "public.h"
#include "sdk_log.h"

namespace {
const char *const g_not_found_text = "The variable was not found.";
constexpr size_t SYS_ENV_LINE_MAX = 253;
}  // namespace

char *chomp(char *p_text) {
    if (p_text == nullptr) return p_text;
    char *p_lf = std::strrchr(p_text, '\n');
    if (p_lf != nullptr) *p_lf = '\0';
    char *p_cr = std::strrchr(p_text, '\r');
    if (p_cr != nullptr) *p_cr = '\0';
    return p_text;
}

int get_sys_env(const char *p_key, char *p_out) {
    if (p_key == nullptr || p_out == nullptr) return CC_ERR_SYSENV;
    std::string str_out;
    int32_t n_status = proc_run({board_path(BP_CORVANE), "get", p_key}, &str_out);
    if (n_status < 0) {
        LOG_ERROR("HAL", "popen write_device_info");
        return CC_ERR_SYSENV;
    }
    if (str_out.empty()) {
        LOG_ERROR("HAL", "popen read_device_info");
        return CC_ERR_SYSENV;
    }
    // First line, at most 253 characters, line end kept for chomp.
    size_t n_eol = str_out.find('\n');
    std::string str_line = str_out.substr(0, n_eol == std::string::npos ? str_out.size() : n_eol + 1);
    if (str_line.size() > SYS_ENV_LINE_MAX) str_line.resize(SYS_ENV_LINE_MAX);
    std::memcpy(p_out, str_line.c_str(), str_line.size() + 1);
    chomp(p_out);
    if (std::strcmp(p_out, g_not_found_text) == 0) {
        LOG_ERROR("HAL", "NOT FOUND");
        return CC_ERR_SYSENV;
    }
    return 0;
}

int set_sys_env(const char *p_key, const char *p_value) {
    if (p_key == nullptr || p_value == nullptr) return CC_ERR_SYSENV;
    std::string str_tool = board_path(BP_CORVANE);
    LOG_INFO("DEVICE", "[cmd] : [%s]", (str_tool + " set " + p_key + " " + p_value).c_str());
    if (proc_run({str_tool, "set", p_key, p_value}) < 0) {
        LOG_ERROR("HAL", "popen read_device_info");
        return CC_ERR_SYSENV;
    }
    return 0;
}

void *Mac_Connect_task(void *p_arg) {
    (void)p_arg;
    LOG_INFO("DEVICE", "layer-2 protocol not available in this build");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
    return nullptr;
}
