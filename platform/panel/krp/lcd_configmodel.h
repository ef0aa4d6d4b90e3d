// Device configuration record of the panel framework's configuration manager.
#pragma once

#include <cstdint>
#include <string>

namespace LCD {
namespace ConfigModel {
namespace Devicecfg {

struct s_Device {
    int32_t n_start_language = 0;  // non-zero: the panel may show the start-language dialog
    int32_t n_node_id = 0;
    std::string str_model;
};

}  // namespace Devicecfg
}  // namespace ConfigModel
}  // namespace LCD
