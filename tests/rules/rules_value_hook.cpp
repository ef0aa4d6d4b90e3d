// Test builds of the service only: readings for the rules come in through a
// file. A thread polls <board root>/tmp/rule_values.json (an array of
// {"deviceId","cmdType","cmdId","value"}), stores each value as the sensor
// drivers do (a float) and removes the file. The file is taken by a rename
// before it is read, so a newer file written meanwhile is never removed
// unread.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "board_paths.h"
#include "mio_json.h"
#include "rule_value_store.h"

namespace {

void value_hook_loop() {
    usleep(200000);  // past the start of main
    const std::string str_path = board_path("/tmp/rule_values.json");
    const std::string str_taken = str_path + ".taken";
    for (;;) {
        mio_json *p_values =
            std::rename(str_path.c_str(), str_taken.c_str()) == 0 ? mio_json_fromfile(str_taken.c_str()) : nullptr;
        std::remove(str_taken.c_str());
        if (p_values != nullptr) {
            for (int32_t n_i = 0; n_i < mio_json_getarraysize(p_values); ++n_i) {
                const mio_json *p_item = mio_json_getarrayitem(p_values, n_i);
                conditional_variable_stru_t st_value;
                st_value.str_vi_device_id = mio_json_getobjectitem(p_item, "deviceId")->valuestring;
                st_value.n_cmd_type = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "cmdType"));
                st_value.n_cmd_id = static_cast<uint32_t>(mio_json_getobjectitemint(p_item, "cmdId"));
                st_value.st_data.e_type = DATE_TYEP_FLOAT;
                st_value.st_data.f_data = static_cast<float>(mio_json_getobjectitem(p_item, "value")->valuedouble);
                conditional_variable_add_process(st_value);
            }
            mio_json_delete(p_values);
        }
        usleep(50000);
    }
}

const bool g_hook_started = [] {
    std::thread(value_hook_loop).detach();
    return true;
}();

}  // namespace
