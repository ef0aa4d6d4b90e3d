/*
 * Builds JSON request text by plain concatenation: device objects made by vd_device are passed as
 * ready text to vd_create_body, which wraps them in one array. Only command payloads are base64
 * encoded; other strings go in unescaped, so callers must supply JSON-safe text.
 */
#include "virtual_device_test_util.h"

#include <websocketpp/base64/base64.hpp>

std::string b64(const std::string &str_bytes) { return websocketpp::base64_encode(str_bytes); }

// A non-empty str_transfer_extra lands right after the InterfaceId number, so it must begin with a
// comma, as in ,"x":1.
std::string vd_device(const std::string &str_id, int n_type, const std::string &str_transfer_extra,
                      const std::vector<vd_cmd_stru_t> &arr_cmds, int n_interface_id) {
    std::string str_cmds;
    for (const vd_cmd_stru_t &st : arr_cmds) {
        if (!str_cmds.empty())
            str_cmds += ",";
        // str_ctl_extra follows the dataType number inside cmdPara, so it too needs its own
        // leading comma.
        str_cmds += R"({"cmdId":")" + st.str_id + R"(","ctlCmd":{"cmdPara":{"reqData":")" + b64(st.str_req) +
                    R"(","respData":")" + b64(st.str_resp) + R"(","dataType":)" + std::to_string(st.n_data_type) +
                    st.str_ctl_extra + R"(}},"inquiryCmd":{"inquiryId":")" + st.str_inquiry_id +
                    R"(","cmdPara":{"reqData":")" + b64(st.str_inquiry_req) + R"(","respData":""}}})";
    }
    return R"({"deviceId":")" + str_id + R"(","deviceNameZh":"zh","deviceNameEn":"en","transferInfo":{"type":)" +
           std::to_string(n_type) + R"(,"usr":"admin","password":"device secret","cascadeId":"7","InterfaceId":)" +
           std::to_string(n_interface_id) + str_transfer_extra + R"(},"deviceCmd":[)" + str_cmds + "]}";
}

std::string vd_create_body(const std::string &str_key, const std::vector<std::string> &arr_devices) {
    std::string str_list;
    // No comma precedes the first element, so {A, B} yields A,B and an empty vector yields
    // "data":[].
    for (const std::string &str : arr_devices)
        str_list += (str_list.empty() ? "" : ",") + str;
    return R"({"key":")" + str_key + R"(","data":[)" + str_list + "]}";
}
