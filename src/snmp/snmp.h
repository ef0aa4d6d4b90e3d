// SNMP agent of the controller: an embedded net-snmp master agent serving
// a private MIB of fifteen scalar objects under 1.3.6.1.4.1.319.10 (node
// facts and the trap settings), with a trap thread (snmp_func.h).
//
// Every object is registered as one exact instance through the library's
// instance helper, so GET answers the OIDs as listed and GETNEXT/GETBULK
// walk the tree. A SET is atomic: all checks run in RESERVE1, ACTION saves
// the old value beside the request, UNDO puts it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Value function: a read gets (null, 0, buffer of 1,024 bytes, length cell)
// and writes the value (an INTEGER as one native int, length 4); a write
// gets (value, length, null, null), an INTEGER with length 1. 0 or an SNMP
// error status.
typedef int (*fnptr)(const void *p_in, size_t n_in_len, void *p_out, size_t *p_out_len);
// Reserve-phase check of a value to be written (same input form as a write).
typedef int (*checkptr)(const void *p_in, size_t n_in_len);

enum e_save_type : int32_t { EN_VALUE = 0, EN_FUNC = 1, EN_NUM = 2 };

constexpr size_t SNMP_WORK_BUF_LEN = 1024;

typedef std::vector<uint64_t> mib_oid_t;

class MIBData {
  public:
    MIBData() = default;
    MIBData(int32_t n_type, fnptr p_func, void *p_ctx, size_t *p_positions, size_t n_count, bool b_writable = false,
            checkptr p_check = nullptr);

    int get_value(void *p_out, size_t *p_out_len) const;
    int set_value(const void *p_in, size_t n_in_len) const;
    // 0 when the value may be written (RESERVE1).
    int check_value(const void *p_in, size_t n_in_len) const;

    int32_t back_type = 0;  // ASN.1 tag: 2 INTEGER, 4 OCTET STRING
    e_save_type save_type = EN_FUNC;
    union {
        struct {
            void *value;
            size_t value_len;
        } stored;
        struct {
            fnptr func;
            void *func_ctx;
        } dynamic;
    } data{};
    struct {
        size_t *positions;
        size_t count;
    } oid_params{nullptr, 0};
    bool b_writable = false;
    checkptr p_check = nullptr;
};

// OID -> object, filled once at start-up and only read afterwards.
extern std::map<mib_oid_t, MIBData> mibStorage;

// Runs the agent and the trap sender for the life of the process.
void snmp_init();
void init_mib_data();
void register_oids();
void clear_mib_storage();
