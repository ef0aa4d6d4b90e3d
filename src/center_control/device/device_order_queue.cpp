// Asynchronous order queue and its worker.
#include <chrono>
#include <thread>

#include "device.h"
#include "placeholder.h"

int Device::device_order_thread() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}
