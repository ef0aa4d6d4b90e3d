// Bodies of the route, report and cloud-command handlers whose subsystem is
// not built yet. Each stub sits in the file where its handler will be
// written; building the handler replaces the body in place.
#pragma once

#include <cstdint>

#include "public.h"
#include "sdk_log.h"

// Answer of a URI that no route matches, and of a route not built yet.
extern const char *const g_event_not_found_answer;

// Body of a route handler: logs it under the module's tag and answers
// {"code":-3}.
#define ROUTE_NOT_AVAILABLE(tag, w_data, r_data)    \
    do {                                            \
        (void)(w_data);                             \
        LOG_DEBUG(tag, "route not available yet");  \
        (r_data)->append(g_event_not_found_answer); \
        return CC_ERR_NOT_FOUND;                    \
    } while (0)

// Body of a cloud command handler: logs it and answers the error code -3
// with no data.
#define CLOUD_CMD_NOT_AVAILABLE(tag, p_recv, n_len, p_data)                                        \
    do {                                                                                           \
        (void)(p_recv);                                                                            \
        (void)(p_data);                                                                            \
        LOG_DEBUG(tag, "cloud command not available yet, %u bytes", static_cast<unsigned>(n_len)); \
        return CC_ERR_NOT_FOUND;                                                                   \
    } while (0)

// Logs that a report arrived for a handler that is not built yet.
#define REPORT_NOT_AVAILABLE(tag, n_len) \
    LOG_DEBUG(tag, "report not handled in this build, %u bytes", static_cast<unsigned>(n_len))
