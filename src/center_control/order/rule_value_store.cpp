// The rules' value store. Placeholder until the rules are built: values
// are logged and not kept.
#include "rule_value_store.h"

#include "sdk_log.h"

void conditional_variable_add_process(conditional_variable_stru_t st_variable) {
    LOG_INFO("DEVICE", "vi_id:%s cmd_type:%u cmd_id:%u not stored", st_variable.str_vi_device_id.c_str(),
             st_variable.n_cmd_type, st_variable.n_cmd_id);
}
