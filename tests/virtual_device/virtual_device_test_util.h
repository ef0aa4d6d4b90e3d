// Definitions of user-defined devices as the API takes them, and Base64.
#pragma once

#include <string>
#include <vector>

std::string b64(const std::string &str_bytes);

struct vd_cmd_stru_t {
    std::string str_id;
    std::string str_req;   // bytes (Base64 in the definition)
    std::string str_resp;  // bytes expected
    std::string str_inquiry_id;
    std::string str_inquiry_req;  // bytes
    int n_data_type = 0;
    std::string str_ctl_extra;  // more members of the control's "cmdPara", e.g. ,"portMode":1
};

// One device definition: "transferInfo" of the type with the extra members
// (e.g. ,"ip":"10.0.0.9","port":5000), the commands in order.
std::string vd_device(const std::string &str_id, int n_type, const std::string &str_transfer_extra,
                      const std::vector<vd_cmd_stru_t> &arr_cmds, int n_interface_id = 513);
// {"key": key, "data": [devices...]}
std::string vd_create_body(const std::string &str_key, const std::vector<std::string> &arr_devices);
