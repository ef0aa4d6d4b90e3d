// SDK report dispatch: the constant table that maps a report's tag to the
// handler of the module that owns it (unix_event.cpp, the only unit here
// that knows the subsystems), and the dispatcher that the report receive
// thread of the device-SDK link runs for every report through the table the
// node hands it (sdk_set_report_table).
#pragma once

#include <cstdint>

#include "dcs_public.pb.h"

// A handler parses the n_len bytes at p_recv itself; they belong to the
// receive buffer and are valid only during the call.
typedef int32_t (*report_func_t)(int8_t *p_recv, uint32_t n_len);

typedef struct report_tbl__stru_t {
    Report_tag e_tag;
    report_func_t func;
} report_tbl_t;

// Twelve rows and the end row REPORT_UNKNOW.
constexpr uint32_t REPORT_FUNC_TABLE_ROWS = 13;
extern const report_tbl_t g_report_func_table[REPORT_FUNC_TABLE_ROWS];

// Runs the handler of the first row of g_report_func_table that carries
// e_tag: 0 (also for a row without handler), -3 when no row carries it.
int32_t report_event_manage(Report_tag e_tag, int8_t *p_buf, uint32_t n_len);
// The same walk over any table ended by a REPORT_UNKNOW row.
int32_t report_event_dispatch(const report_tbl_t *p_table, Report_tag e_tag, int8_t *p_buf, uint32_t n_len);
