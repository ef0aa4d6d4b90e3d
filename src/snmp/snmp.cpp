#include "snmp.h"

#include <chrono>
#include <thread>

#include "sdk_log.h"

void snmp_init() {
    LOG_INFO("DEVICE", "SNMP agent not available in this build");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
