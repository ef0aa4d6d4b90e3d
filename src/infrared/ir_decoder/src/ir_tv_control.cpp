/*
 * Turns an infrared code file held in memory into the list of mark and space durations that send
 * one key. Opening stores the caller's buffer, parsing walks it from front to back (name, symbol
 * counts, symbol records, items, key map) and leaves pointers into it, and decoding replays the
 * items for a key. They share the one static g_tv, so the order is open, parse, decode as often as
 * needed, close, with one file in use at a time. The buffer is not copied and must stay alive
 * until close.
 */
#include "ir_tv_control.h"

#include <string.h>

#define IR_LEVEL_SPACE 0
#define IR_LEVEL_MARK 1
#define IR_SYMBOL_RECORDS_MAX 5
#define IR_CYCLES_NUM_SIZE_1_BIT 8
#define IR_CYCLES_NUM_SIZE_4_BITS 20

typedef struct {
    const UINT8 *ir_file;
    UINT16 n_file_len;
    UINT32 n_pos;
    // Offset in ir_file of the table of record counts, one byte per symbol; it is not itself a
    // count.
    UINT32 prot_cycles_num;
    // First record of each symbol, or null for a symbol that has none.
    const UINT8 *prot_cycles_data[IRDA_MAX];
    UINT8 cycles_num_size;
    UINT8 prot_items_cnt;
    const UINT8 *prot_items_data;
    const UINT8 *remote_p;
    const UINT8 *remote_pdata;
    UINT8 per_keycode_bytes;
    INT32 n_key_count;
    UINT8 ir_decode_flag;
    UINT32 time_index;
    UINT8 ir_level;
    UINT8 ir_toggle_bit;
    UINT16 *p_out;
} ir_tv_parse_stru_t;

static ir_tv_parse_stru_t g_tv;

static UINT16 read_le16(const UINT8 *p) {
    // Low byte first: bytes 0x28, 0x23 give 0x2328, which is 9000.
    return static_cast<UINT16>(p[0] | (p[1] << 8));
}

static t_ir_cycles read_cycles(const UINT8 *p) {
    t_ir_cycles st_cycles = {p[0], read_le16(p + 1), read_le16(p + 3)};
    return st_cycles;
}

static t_ir_data read_item(UINT8 n_item) {
    const UINT8 *p = g_tv.prot_items_data + IR_DATA_ITEM_LEN * n_item;
    t_ir_data st_item = {p[0], p[1], p[2], p[3]};
    return st_item;
}

static UINT8 symbol_count(UINT8 n_symbol) {
    // A symbol beyond the file's table counts as having no records, so callers can ask for those
    // an 8-entry table lacks.
    return n_symbol < g_tv.cycles_num_size ? g_tv.ir_file[g_tv.prot_cycles_num + n_symbol] : 0;
}

static bool fits(UINT32 n_pos, UINT32 n_len) {
    // The subtraction comes after the first test, so it cannot go below zero, and no sum is formed
    // that could wrap. In a 100-byte file, 10 bytes at 90 fit and 11 do not.
    return n_pos <= g_tv.n_file_len && n_len <= g_tv.n_file_len - n_pos;
}

INT8 ir_tv_binary_open(const UINT8 *binary, UINT16 bin_length) {
    // get_ir_protocol sets a pointer just for symbols with records, so the others are null because
    // they are cleared here. This also restarts the toggle.
    memset(&g_tv, 0, sizeof(g_tv));
    g_tv.ir_file = binary;
    g_tv.n_file_len = bin_length;
    return 0;
}

static bool get_ir_protocol(UINT8 encode_type) {
    if (g_tv.ir_file == nullptr)
        return false;
    g_tv.n_pos = IR_PROTOCOL_NAME_LEN;
    g_tv.prot_cycles_num = g_tv.n_pos;
    if (encode_type == 0) {
        g_tv.cycles_num_size = IR_CYCLES_NUM_SIZE_1_BIT;
    } else if (encode_type == 1) {
        g_tv.cycles_num_size = IR_CYCLES_NUM_SIZE_4_BITS;
    } else {
        return false;
    }
    if (!fits(g_tv.n_pos, g_tv.cycles_num_size))
        return false;
    if (encode_type == 0) {
        bool b_binary = symbol_count(IRDA_TWO) == 0 && symbol_count(IRDA_THREE) == 0;
        g_tv.ir_decode_flag = b_binary ? IRDA_DECODE_1_BIT : IRDA_DECODE_2_BITS;
    } else {
        g_tv.ir_decode_flag = IRDA_DECODE_4_BITS;
    }
    g_tv.n_pos += g_tv.cycles_num_size;

    // Each symbol's records follow those of the lower symbols; the sums wrap at 256 as
    // the format defines them, and every symbol's records must lie inside the file.
    UINT8 n_sum = 0;
    for (UINT8 n_i = 0; n_i < g_tv.cycles_num_size; n_i++) {
        UINT8 n_count = symbol_count(n_i);
        if (n_count != 0) {
            // With counts 1, 1 and 2 the first three symbols start 0, 1 and 2 records into the
            // area.
            UINT32 n_start = g_tv.n_pos + IR_CYCLES_RECORD_LEN * n_sum;
            if (!fits(n_start, IR_CYCLES_RECORD_LEN * static_cast<UINT32>(n_count)))
                return false;
            g_tv.prot_cycles_data[n_i] = g_tv.ir_file + n_start;
        }
        n_sum = static_cast<UINT8>(n_sum + n_count);
    }
    g_tv.n_pos += IR_CYCLES_RECORD_LEN * static_cast<UINT32>(n_sum);

    if (!fits(g_tv.n_pos, 1))
        return false;
    g_tv.prot_items_cnt = g_tv.ir_file[g_tv.n_pos];
    g_tv.n_pos += 1;
    if (!fits(g_tv.n_pos, IR_DATA_ITEM_LEN * static_cast<UINT32>(g_tv.prot_items_cnt)))
        return false;
    g_tv.prot_items_data = g_tv.ir_file + g_tv.n_pos;
    g_tv.n_pos += IR_DATA_ITEM_LEN * static_cast<UINT32>(g_tv.prot_items_cnt);
    g_tv.ir_toggle_bit = 0;
    return true;
}

static bool get_ir_keymap(INT32 n_key_count) {
    if (!fits(g_tv.n_pos, IR_KEYMAP_HEADER_LEN))
        return false;
    g_tv.remote_p = g_tv.ir_file + g_tv.n_pos;
    g_tv.n_pos += IR_KEYMAP_HEADER_LEN;
    if (memcmp(g_tv.remote_p, "irda", 4) != 0)
        return false;
    g_tv.per_keycode_bytes = g_tv.remote_p[4];
    if (n_key_count < 0 || !fits(g_tv.n_pos, static_cast<UINT32>(n_key_count) * g_tv.per_keycode_bytes))
        return false;
    // ir_tv_control takes a non-null remote_pdata as a usable key map, so it is set after the
    // checks above.
    g_tv.remote_pdata = g_tv.ir_file + g_tv.n_pos;
    g_tv.n_key_count = n_key_count;
    return true;
}

// A symbol item must name one of the symbol table's entries and a number item a byte of
// the key code, else it would read outside the tables.
static bool items_fit(void) {
    for (UINT8 n_i = 0; n_i < g_tv.prot_items_cnt; n_i++) {
        t_ir_data st_item = read_item(n_i);
        // A bits value of 1 marks a symbol item, whose index is a symbol number. Other items index
        // the key code from 1: with 2-byte codes 1 and 2 pass, 0 and 3 are refused.
        if (st_item.bits == 1) {
            if (st_item.index >= IRDA_MAX)
                return false;
        } else if (st_item.index == 0 || st_item.index > g_tv.per_keycode_bytes) {
            return false;
        }
    }
    return true;
}

static bool tv_binary_parse(UINT8 ir_hex_encode, INT32 n_key_count) {
    // The order matters: the key map starts where the protocol part left n_pos, and items_fit
    // needs the code length from the key map header.
    return get_ir_protocol(ir_hex_encode) && get_ir_keymap(n_key_count) && items_fit();
}

INT8 ir_tv_binary_parse(UINT8 ir_hex_encode, INT32 n_key_count) {
    if (tv_binary_parse(ir_hex_encode, n_key_count))
        return 0;
    // A refused key map decodes nothing.
    g_tv.remote_pdata = nullptr;
    return -1;
}

// Entries past the array are counted but not written, so an overlong key can be refused.
static void append_time(UINT16 n_duration) {
    if (g_tv.time_index < IR_USER_DATA_MAX)
        g_tv.p_out[g_tv.time_index] = n_duration;
    g_tv.time_index++;
}

static void add_to_last(UINT16 n_duration) {
    // The second test matches append_time: an entry that was counted but not written cannot be
    // added to. The sum keeps its low 16 bits.
    if (g_tv.time_index > 0 && g_tv.time_index - 1 < IR_USER_DATA_MAX) {
        g_tv.p_out[g_tv.time_index - 1] = static_cast<UINT16>(g_tv.p_out[g_tv.time_index - 1] + n_duration);
    }
}

// Number rule: the record's first duration joins the last entry when both are of one level
// (a space before anything was written is dropped), the second is appended.
static void replace_with(const t_ir_cycles *p_cycles) {
    // Flag 0 means mark then space, flag 1 space then mark; other flags write nothing. A flag 0
    // record of 560 and 1690 after a space appends both; after a mark of 9000 it makes that entry
    // 9560 and appends 1690.
    if (p_cycles->flag == 0) {
        if (g_tv.ir_level == IR_LEVEL_MARK && g_tv.time_index > 0) {
            add_to_last(p_cycles->mask);
        } else if (g_tv.ir_level == IR_LEVEL_SPACE) {
            append_time(p_cycles->mask);
        }
        append_time(p_cycles->space);
        g_tv.ir_level = IR_LEVEL_SPACE;
    } else if (p_cycles->flag == 1) {
        if (g_tv.ir_level == IR_LEVEL_SPACE && g_tv.time_index > 0) {
            add_to_last(p_cycles->space);
        } else if (g_tv.ir_level == IR_LEVEL_MARK) {
            append_time(p_cycles->space);
        }
        append_time(p_cycles->mask);
        g_tv.ir_level = IR_LEVEL_MARK;
    }
}

// Symbol rule: a one-duration record joins the last entry of its level or starts a new one.
static void put_symbol_record(const t_ir_cycles *p_cycles) {
    if (p_cycles->mask != 0 && p_cycles->space != 0) {
        replace_with(p_cycles);
    } else if (p_cycles->space != 0) {
        if (g_tv.ir_level == IR_LEVEL_SPACE) {
            if (g_tv.time_index > 0)
                add_to_last(p_cycles->space);
        } else {
            append_time(p_cycles->space);
        }
        g_tv.ir_level = IR_LEVEL_SPACE;
    } else if (p_cycles->mask != 0) {
        if (g_tv.ir_level == IR_LEVEL_MARK) {
            add_to_last(p_cycles->mask);
        } else {
            append_time(p_cycles->mask);
        }
        g_tv.ir_level = IR_LEVEL_MARK;
    }
}

static void print_symbol(UINT8 n_symbol) {
    const UINT8 *p_records = g_tv.prot_cycles_data[n_symbol];
    UINT8 n_count = symbol_count(n_symbol);
    if (p_records == nullptr || n_count > IR_SYMBOL_RECORDS_MAX)
        return;
    // A two-record toggle symbol sends one record, alternating between key presses.
    bool b_toggle = n_count == 2 && n_symbol == IRDA_FLIP;
    if (b_toggle) {
        // tv_binary_decode flips the bit after the whole key, so repeats of this symbol within one
        // key send the same record.
        t_ir_cycles st_cycles = read_cycles(p_records + (g_tv.ir_toggle_bit == 1 ? IR_CYCLES_RECORD_LEN : 0));
        put_symbol_record(&st_cycles);
        return;
    }
    for (UINT8 n_i = 0; n_i < n_count; n_i++) {
        t_ir_cycles st_cycles = read_cycles(p_records + IR_CYCLES_RECORD_LEN * n_i);
        put_symbol_record(&st_cycles);
    }
}

static void print_number(UINT8 key, const t_ir_data *p_item) {
    // Codes lie one after another and index counts from 1: with 2-byte codes, key 3 and index 1
    // read byte 6.
    UINT8 n_byte = g_tv.remote_pdata[g_tv.per_keycode_bytes * key + p_item->index - 1];
    if (p_item->mode == 1)
        n_byte = static_cast<UINT8>(~n_byte);
    static const UINT8 arr_group_bits[] = {1, 2, 4};
    UINT8 n_group = arr_group_bits[g_tv.ir_decode_flag];
    UINT8 n_mask = static_cast<UINT8>((1u << n_group) - 1);
    UINT8 n_groups = static_cast<UINT8>(p_item->bits / n_group);
    if (p_item->lsb > 1)
        return;
    for (UINT8 n_i = 0; n_i < n_groups; n_i++) {
        // lsb 0 sends the lowest group first, 1 the highest. For 8 bits in groups of 2, 0xB4 gives
        // 0, 1, 3, 2 with lsb 0 and 2, 3, 1, 0 with lsb 1.
        INT32 n_shift = p_item->lsb == 0 ? n_i * n_group : p_item->bits - (n_i + 1) * n_group;
        // An item may ask for more than 8 bits; groups from bit 8 up read as zero.
        UINT8 n_value = static_cast<UINT8>((n_shift < 8 ? n_byte >> n_shift : 0) & n_mask);
        // 0 and 1 are the ZERO and ONE symbols, 2 to 15 the symbols TWO to F.
        UINT8 n_symbol = static_cast<UINT8>(n_value + IRDA_ZERO);
        if (n_value == 0)
            n_symbol = IRDA_ZERO;
        if (n_value == 1)
            n_symbol = IRDA_ONE;
        const UINT8 *p_records = g_tv.prot_cycles_data[n_symbol];
        if (p_records == nullptr)
            continue;
        t_ir_cycles st_cycles = read_cycles(p_records);
        replace_with(&st_cycles);
    }
}

static void print_ir_time(UINT8 key, const t_ir_data *p_item) {
    // Without exactly one record each for ONE and ZERO no item produces anything, and the key
    // decodes to length 0.
    if (symbol_count(IRDA_ONE) != 1 || symbol_count(IRDA_ZERO) != 1)
        return;
    if (g_tv.time_index > IR_TV_TIME_INDEX_LIMIT)
        return;
    if (p_item->bits == 1) {
        print_symbol(p_item->index);
    } else {
        print_number(key, p_item);
    }
}

static UINT16 tv_binary_decode(UINT8 key, UINT16 *user_data) {
    g_tv.time_index = 0;
    // Starting at space makes the first entry a mark, since a leading space is dropped, and the
    // levels alternate from there.
    g_tv.ir_level = IR_LEVEL_SPACE;
    g_tv.p_out = user_data;
    for (UINT8 n_i = 0; n_i < g_tv.prot_items_cnt; n_i++) {
        t_ir_data st_item = read_item(n_i);
        print_ir_time(key, &st_item);
    }
    // Flips once per decoded key, whether or not the key used the symbol: successive calls send
    // the first record, the second, then the first again.
    if (symbol_count(IRDA_FLIP) == 2)
        g_tv.ir_toggle_bit = static_cast<UINT8>(g_tv.ir_toggle_bit ^ 1u);
    UINT32 n_written = g_tv.time_index;
    g_tv.p_out = nullptr;
    // A key that does not fit the array is not sent cut short: its entries are cleared.
    if (n_written > IR_USER_DATA_MAX) {
        memset(user_data, 0, IR_USER_DATA_MAX * sizeof(UINT16));
        return 0;
    }
    return static_cast<UINT16>(n_written);
}

UINT16 ir_tv_control(UINT8 key, UINT16 *l_user_data) {
    // remote_pdata is null before a parse, after a refused one and after close, so each of these
    // gives length 0.
    if (l_user_data == nullptr || g_tv.remote_pdata == nullptr || key >= g_tv.n_key_count)
        return 0;
    memset(l_user_data, 0, IR_TV_CLEAR_BYTES);
    return tv_binary_decode(key, l_user_data);
}

INT8 ir_tv_binary_close(void) {
    memset(&g_tv, 0, sizeof(g_tv));
    return 0;
}
