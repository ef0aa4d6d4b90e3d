// Cloud: the node's cloud account, its HTTPS calls and the cloud link start.
#pragma once

#include <cstdint>

#include "control_manager.h"

class Cloud : public Control_Module {
public:
    static Cloud &get_instance();

    Cloud(const Cloud &) = delete;
    Cloud &operator=(const Cloud &) = delete;

    // Loads the cloud account from its configuration file.
    int32_t could_get_device_info();
    // Checks the binding and starts the cloud link when the node is bound.
    int32_t deivce_cloud_init();

private:
    Cloud() = default;
    ~Cloud() = default;
};
