#include "BUS_BoxManage.h"

#include "sdk_log.h"

int32_t Quor_protocol_Init() {
    LOG_INFO("DEVICE", "factory tool protocol not available in this build");
    return 0;
}
