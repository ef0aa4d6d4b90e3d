// Test host of the management protocols: starts the factory tool protocol,
// the SNMP agent and/or the layer-2 task of centrald in this process, in the
// board tree and port offset of its environment, with the node record
// filled from a small JSON file (the stand-in for node management).
//
//   mgmt_host [--quor] [--recv-timeout S] [--snmp] [--l2] [--node FILE]
//
// Prints "ready" once everything asked for has been started.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "BUS_BoxManage.h"
#include "DAT_ProtocolTervik.h"
#include "board_paths.h"
#include "control_manager.h"
#include "device.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "snmp.h"

namespace {

std::string text_of(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : "";
}

// {"model", "version", "sn", "custom_mode", "temperature", "cpu",
//  "eth": [{"mac", "ip", "netmask", "gateway"}]}
bool load_node(const char *p_path) {
    mio_json *p_root = mio_json_fromfile(p_path);
    if (p_root == nullptr) return false;
    Device &device = Device::get_instance();
    {
        std::lock_guard<std::mutex> guard(device.st_device_info_lock);
        device.st_device_info.model = text_of(p_root, "model");
        device.st_device_info.arr_version = text_of(p_root, "version");
        device.st_device_info.arr_sn = text_of(p_root, "sn");
        device.st_device_info.n_custom_mode = static_cast<uint32_t>(mio_json_getobjectitemint(p_root, "custom_mode"));
        device.st_device_info.st_temp_info.n_value =
            static_cast<uint32_t>(mio_json_getobjectitemint(p_root, "temperature"));
    }
    device.deivce_monitor_info.cpu_rate = mio_json_getobjectitemint(p_root, "cpu");
    const mio_json *p_eth = mio_json_getobjectitem(p_root, "eth");
    std::lock_guard<std::mutex> guard(device.st_ethinfo_lock);
    device.st_ethinfo.clear();
    for (int32_t n = 0; p_eth != nullptr && n < mio_json_getarraysize(p_eth); ++n) {
        const mio_json *p_port = mio_json_getarrayitem(p_eth, n);
        net_info_stru_t st_port;
        st_port.n_slot = 100;
        st_port.arr_mac = text_of(p_port, "mac");
        st_port.ip = text_of(p_port, "ip");
        st_port.netmask = text_of(p_port, "netmask");
        st_port.gateway = text_of(p_port, "gateway");
        device.st_ethinfo.push_back(st_port);
    }
    mio_json_delete(p_root);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool b_quor = false;
    bool b_snmp = false;
    bool b_l2 = false;
    int32_t n_timeout = MIO_TCP_RECV_TIMEOUT_S;
    const char *p_node = nullptr;
    for (int n = 1; n < argc; ++n) {
        std::string str_arg = argv[n];
        if (str_arg == "--quor") b_quor = true;
        else if (str_arg == "--snmp") b_snmp = true;
        else if (str_arg == "--l2") b_l2 = true;
        else if (str_arg == "--recv-timeout" && n + 1 < argc) n_timeout = std::atoi(argv[++n]);
        else if (str_arg == "--node" && n + 1 < argc) p_node = argv[++n];
        else {
            std::fprintf(stderr, "unknown argument %s\n", str_arg.c_str());
            return 2;
        }
    }
    if (sdk_log_init(board_path(BP_CENTRALD_LOG_CONF).c_str()) != 0) {
        std::fprintf(stderr, "log init failed\n");
        return 1;
    }
    if (p_node != nullptr && !load_node(p_node)) {
        std::fprintf(stderr, "cannot read %s\n", p_node);
        return 1;
    }
    // As the service's start-up does before anything writes.
    Control_Module::get_instance().remove_stale_temp_files();
    if (b_quor && Quor_protocol_Init(n_timeout) != 0) return 1;
    if (b_snmp) std::thread(snmp_init).detach();
    if (b_l2) std::thread(Mac_Connect_task, nullptr).detach();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
