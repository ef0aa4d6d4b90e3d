/*
 * Wraps cJSON trees in a C interface that checks for null pointers before cJSON sees them, and
 * adds file reading and writing, a UTF-8 check, a compact printer and heap trimming. Text from a
 * file goes through one reader and, in the checked variant, through the UTF-8 test before it is
 * parsed. The compact printer walks the tree recursively into a std::string and hands out a malloc
 * copy of it. Trimming shares three atomics between its callers and one detached helper thread,
 * which does the trims that were asked for too soon.
 */
#include "mio_json.h"

#include <malloc.h>
#include <pthread.h>

#include <cfloat>
#include <clocale>
#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern "C" mio_json *mio_json_parse(const char *p_text) { return p_text ? cJSON_Parse(p_text) : nullptr; }

// Walks the text one sequence at a time: the lead byte fixes how many bytes follow and which range
// the second may have, then the index jumps past the sequence. Zero length counts as valid and
// reads nothing, and a zero byte inside the text passes as ASCII.
extern "C" int32_t mio_json_utf8_valid(const char *p_text, size_t n_len) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(p_text);
    size_t n_i = 0;
    while (n_i < n_len) {
        unsigned char n_c = p[n_i];
        if (n_c < 0x80) {
            ++n_i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in
        // (which rules out overlong forms, surrogates and values above U+10FFFF).
        size_t n_more = 0;
        unsigned char n_lo = 0x80, n_hi = 0xBF;
        // C0 and C1 are left out because they could only encode values below 80 a second time.
        // They end in the final else, together with stray continuation bytes (80 to BF) and F5 to
        // FF.
        if (n_c >= 0xC2 && n_c <= 0xDF) {
            n_more = 1;
        } else if (n_c >= 0xE0 && n_c <= 0xEF) {
            n_more = 2;
            if (n_c == 0xE0) n_lo = 0xA0;
            // ED A0 80 would decode to U+D800, the first surrogate, so after ED the second byte
            // stops at 9F.
            if (n_c == 0xED) n_hi = 0x9F;
        } else if (n_c >= 0xF0 && n_c <= 0xF4) {
            n_more = 3;
            if (n_c == 0xF0) n_lo = 0x90;
            if (n_c == 0xF4) n_hi = 0x8F;
        } else {
            return 0;
        }
        // The bytes left include the lead byte, so there must be more than n_more of them. E2 82
        // at the end of the text has 2 left and needs 2 after the lead, which is refused here
        // before the reads below could pass the end.
        if (n_len - n_i <= n_more) return 0;
        if (p[n_i + 1] < n_lo || p[n_i + 1] > n_hi) return 0;
        for (size_t n_k = 2; n_k <= n_more; ++n_k) {
            if ((p[n_i + n_k] & 0xC0) != 0x80) return 0;
        }
        n_i += n_more + 1;
    }
    return 1;
}

namespace {

// Reads the whole file in binary, so no byte is translated. *p_text is set only on success; an
// empty file succeeds with an empty text, which the parser then turns down.
bool file_text(const char *p_path, std::string *p_text) {
    if (p_path == nullptr) return false;
    std::ifstream in(p_path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *p_text = text.str();
    return true;
}

}  // namespace

extern "C" mio_json *mio_json_fromfile(const char *p_path) {
    std::string str_text;
    return file_text(p_path, &str_text) ? cJSON_Parse(str_text.c_str()) : nullptr;
}

extern "C" mio_json *mio_json_fromfile_checked(const char *p_path) {
    std::string str_text;
    // The reader has to run first, as it fills the text whose full length is then checked.
    if (!file_text(p_path, &str_text) || !mio_json_utf8_valid(str_text.data(), str_text.size())) return nullptr;
    return cJSON_Parse(str_text.c_str());
}

extern "C" int32_t mio_json_tofile(const mio_json *p_json, const char *p_path) {
    if (p_json == nullptr || p_path == nullptr) return -1;
    // The text is made before the file is opened, because "wb" empties the file: a tree that
    // cannot be printed leaves the old contents alone.
    char *p_text = cJSON_Print(p_json);
    if (p_text == nullptr) return -1;
    FILE *p_out = std::fopen(p_path, "wb");
    int32_t n_ret = -1;
    if (p_out != nullptr) {
        size_t n_len = std::strlen(p_text);
        n_ret = std::fwrite(p_text, 1, n_len, p_out) == n_len ? 0 : -1;
        // stdio may hold the last bytes back until the close, so a full disk can show up here even
        // after fwrite took everything.
        if (std::fclose(p_out) != 0) n_ret = -1;
    }
    cJSON_free(p_text);
    return n_ret;
}

extern "C" char *mio_json_print(const mio_json *p_json) { return p_json ? cJSON_Print(p_json) : nullptr; }

namespace {

// ---- compact printing ----------------------------------------------------------
// The text cJSON_PrintUnformatted gives, byte for byte, without its number
// printing's format-and-read-back for whole numbers (most numbers here),
// which costs more than the rest of an answer's printing.

bool print_item(const cJSON *p_item, std::string *p_out);

void print_text(const char *p_text, std::string *p_out) {
    p_out->push_back('"');
    if (p_text != nullptr) {
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(p_text); *p != 0; ++p) {
            unsigned char c = *p;
            if (c > 31 && c != '"' && c != '\\') {
                p_out->push_back(static_cast<char>(c));
                continue;
            }
            p_out->push_back('\\');
            switch (c) {
            case '\\': p_out->push_back('\\'); break;
            case '"': p_out->push_back('"'); break;
            case '\b': p_out->push_back('b'); break;
            case '\f': p_out->push_back('f'); break;
            case '\n': p_out->push_back('n'); break;
            case '\r': p_out->push_back('r'); break;
            case '\t': p_out->push_back('t'); break;
            default: {
                char arr_hex[8];
                std::snprintf(arr_hex, sizeof(arr_hex), "u%04x", c);
                p_out->append(arr_hex);
            }
            }
        }
    }
    p_out->push_back('"');
}

// Whether two doubles are the same to the precision cJSON compares them.
bool same_double(double a, double b) {
    // The tolerance scales with the larger magnitude, so it works alike for tiny and huge values;
    // two zeros compare 0 <= 0 and count as the same.
    double f_max = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    return std::fabs(a - b) <= f_max * DBL_EPSILON;
}

void print_number(double d, std::string *p_out) {
    // JSON has no spelling for these values.
    if (std::isnan(d) || std::isinf(d)) {
        p_out->append("null");
        return;
    }
    // A whole number below 10^15 is what "%1.15g" prints: its digits.
    if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
        // Zero needs its own branch: the digit loop below would produce nothing for it, and the
        // integer conversion would lose the sign of -0.
        if (d == 0) {
            p_out->append(std::signbit(d) ? "-0" : "0");
            return;
        }
        char arr_digits[24];
        int64_t n_value = static_cast<int64_t>(d);
        // The magnitude is below 10^15 here, so neither the conversion nor the negation can
        // overflow, and 15 digits with a sign fit the buffer.
        uint64_t n_abs = n_value < 0 ? static_cast<uint64_t>(-n_value) : static_cast<uint64_t>(n_value);
        char *p_end = arr_digits + sizeof(arr_digits);
        char *p = p_end;
        // Digits come out last first, so the buffer is filled from its end: for -120 it receives
        // 0, 2, 1 and then the sign.
        while (n_abs != 0) {
            *--p = static_cast<char>('0' + n_abs % 10);
            n_abs /= 10;
        }
        if (n_value < 0)
            *--p = '-';
        p_out->append(p, static_cast<size_t>(p_end - p));
        return;
    }
    char arr_text[32];
    std::snprintf(arr_text, sizeof(arr_text), "%1.15g", d);
    double f_back = 0;
    // 0.1 survives 15 digits and stays "0.1"; a third reads back too far off and is printed again
    // as 0.33333333333333331. The read-back must come before the decimal point is replaced, since
    // sscanf expects the same locale as snprintf.
    if (std::sscanf(arr_text, "%lg", &f_back) != 1 || !same_double(f_back, d))
        std::snprintf(arr_text, sizeof(arr_text), "%1.17g", d);
    // Under a locale with a decimal comma the text reads "0,5", which is not JSON.
    char c_point = *localeconv()->decimal_point;
    for (char *p = arr_text; *p != 0; ++p) {
        if (*p == c_point)
            *p = '.';
    }
    p_out->append(arr_text);
}

// Appends one value and, by recursion, all below it. The mask drops cJSON's flag bits above the
// type. False means an unknown type or a raw item without text; p_out then holds a partial text
// that the caller has to discard.
bool print_item(const cJSON *p_item, std::string *p_out) {
    switch (p_item->type & 0xFF) {
    case cJSON_NULL: p_out->append("null"); return true;
    case cJSON_False: p_out->append("false"); return true;
    case cJSON_True: p_out->append("true"); return true;
    case cJSON_Number: print_number(p_item->valuedouble, p_out); return true;
    case cJSON_Raw:
        if (p_item->valuestring == nullptr)
            return false;
        p_out->append(p_item->valuestring);
        return true;
    case cJSON_String: print_text(p_item->valuestring, p_out); return true;
    case cJSON_Array:
    case cJSON_Object: {
        bool b_object = (p_item->type & 0xFF) == cJSON_Object;
        p_out->push_back(b_object ? '{' : '[');
        for (const cJSON *p_child = p_item->child; p_child != nullptr; p_child = p_child->next) {
            if (b_object) {
                print_text(p_child->string, p_out);
                p_out->push_back(':');
            }
            if (!print_item(p_child, p_out))
                return false;
            if (p_child->next != nullptr)
                p_out->push_back(',');
        }
        p_out->push_back(b_object ? '}' : ']');
        return true;
    }
    default: return false;
    }
}

}  // namespace

extern "C" char *mio_json_printunformatted(const mio_json *p_json) {
    if (p_json == nullptr)
        return nullptr;
    std::string str_text;
    str_text.reserve(256);
    if (!print_item(p_json, &str_text))
        return nullptr;
    // Allocated with malloc rather than handed out from the string, so that a C caller can release
    // it with free(); the extra byte is the terminating zero.
    char *p_text = static_cast<char *>(std::malloc(str_text.size() + 1));
    if (p_text != nullptr)
        std::memcpy(p_text, str_text.c_str(), str_text.size() + 1);
    return p_text;
}

extern "C" mio_json *mio_json_createobject(void) { return cJSON_CreateObject(); }
extern "C" mio_json *mio_json_createarray(void) { return cJSON_CreateArray(); }
extern "C" mio_json *mio_json_createnumber(double n_value) { return cJSON_CreateNumber(n_value); }
extern "C" mio_json *mio_json_createstring(const char *p_value) {
    return cJSON_CreateString(p_value ? p_value : "");
}
extern "C" mio_json *mio_json_createbool(int32_t b_value) { return cJSON_CreateBool(b_value ? 1 : 0); }
extern "C" mio_json *mio_json_createnull(void) { return cJSON_CreateNull(); }
// The 1 asks cJSON to copy the children too, so the copy shares no node with the source and is
// deleted separately.
extern "C" mio_json *mio_json_copy(const mio_json *p_json) {
    return p_json ? cJSON_Duplicate(p_json, 1) : nullptr;
}

// cJSON appends without looking for the name, so adding a key twice leaves two members, of which a
// look-up finds the first.
extern "C" int32_t mio_json_additemtoobject(mio_json *p_object, const char *p_key, mio_json *p_item) {
    if (p_object == nullptr || p_key == nullptr || p_item == nullptr) return -1;
    return cJSON_AddItemToObject(p_object, p_key, p_item) ? 0 : -1;
}

extern "C" int32_t mio_json_additemtoarray(mio_json *p_array, mio_json *p_item) {
    if (p_array == nullptr || p_item == nullptr) return -1;
    return cJSON_AddItemToArray(p_array, p_item) ? 0 : -1;
}

extern "C" int32_t mio_json_replaceiteminobjectcasesensitive(mio_json *p_object, const char *p_key,
                                                             mio_json *p_item) {
    if (p_object == nullptr || p_key == nullptr || p_item == nullptr) return -1;
    // An absent member ends the call before cJSON is handed the item, so the item is still
    // untouched and the caller's.
    if (cJSON_GetObjectItemCaseSensitive(p_object, p_key) == nullptr) return -1;
    return cJSON_ReplaceItemInObjectCaseSensitive(p_object, p_key, p_item) ? 0 : -1;
}

// The result still belongs to the tree: it must not be deleted by itself and is gone once the tree
// is deleted.
extern "C" mio_json *mio_json_getobjectitem(const mio_json *p_object, const char *p_key) {
    return p_object && p_key ? cJSON_GetObjectItem(p_object, p_key) : nullptr;
}

extern "C" mio_json *mio_json_getarrayitem(const mio_json *p_array, int32_t n_index) {
    return p_array && n_index >= 0 ? cJSON_GetArrayItem(p_array, n_index) : nullptr;
}

extern "C" int32_t mio_json_getarraysize(const mio_json *p_array) {
    return p_array ? cJSON_GetArraySize(p_array) : 0;
}

// A stored -1 cannot be told from an absent member. A fraction is cut off: 2.7 gives 2.
extern "C" int32_t mio_json_getobjectitemint(const mio_json *p_object, const char *p_key) {
    mio_json *p_item = mio_json_getobjectitem(p_object, p_key);
    if (p_item == nullptr || !cJSON_IsNumber(p_item)) return -1;
    return p_item->valueint;
}

extern "C" void mio_json_delete(mio_json *p_json) {
    if (p_json) cJSON_Delete(p_json);
}

namespace {

// Heap trimming walks every arena and costs system calls, so it runs at most
// once per period: a release asked for sooner is done by a helper thread at
// the end of the period, so freed heap still goes back once things are quiet.
constexpr int64_t JSON_TRIM_PERIOD_NS = 1000 * 1000 * 1000;

// Steady-clock time of the last trim; 0 means that none has run yet.
std::atomic<int64_t> g_n_last_trim_ns{0};
std::atomic<bool> g_b_trim_pending{false};
std::atomic<bool> g_b_trimmer_started{false};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Trims when the period since the last trim is over; false when it is not.
bool trim_if_due() {
    int64_t n_now = now_ns();
    int64_t n_last = g_n_last_trim_ns.load();
    // The test for 0 lets the first trim through even when the clock itself counts less than one
    // period. With a last trim at 5.0 s, a call at 5.4 s returns false and one at 6.0 s goes on.
    if (n_last != 0 && n_now - n_last < JSON_TRIM_PERIOD_NS)
        return false;
    if (!g_n_last_trim_ns.compare_exchange_strong(n_last, n_now))
        return true;  // another thread trims now
    // Cleared before the trim, so a release asked for while it runs sets the flag again and is not
    // lost.
    g_b_trim_pending.store(false);
    malloc_trim(0);
    return true;
}

void trim_loop() {
    pthread_setname_np(pthread_self(), "json_trim");
    for (;;) {
        // Waking four times a period bounds how long a trim that has become due still waits.
        std::this_thread::sleep_for(std::chrono::nanoseconds(JSON_TRIM_PERIOD_NS / 4));
        if (g_b_trim_pending.load())
            trim_if_due();
    }
}

}  // namespace

// Trims in the calling thread when that is due, otherwise leaves the request to the helper. The
// helper starts with the first such request; the exchange lets one caller start it, and it then
// runs as long as the process.
extern "C" void mio_json_release_heap(void) {
    if (trim_if_due())
        return;
    g_b_trim_pending.store(true);
    bool b_started = false;
    if (g_b_trimmer_started.compare_exchange_strong(b_started, true))
        std::thread(trim_loop).detach();
}
