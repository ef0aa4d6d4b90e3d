// Member reads, sensor conditions, answers and files of the rule documents.
#include "rule_document.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "board_paths.h"
#include "control_manager.h"
#include "json_answer.h"
#include "public.h"
#include "sdk_log.h"

// Reads typed members from rule documents, turns their numbers and texts into checked values, and
// builds the routes' answers and file accesses. rule_sensor_read chains rule_member over a
// condition and hands the value text to rule_threshold_value. Answers end in rule_answer, which
// falls back to a fixed error text when no JSON can be made. The file functions share one naming
// rule, the board path plus ".bak" for the backup.
#define TAG "DEVICE"

namespace {

// Longest "triggeringTime" taken, in seconds (about 31,700 years).
constexpr double RULE_SECONDS_MAX = 1e12;

const char *type_name(int n_type) {
    switch (n_type) {
        case cJSON_Number: return "number";
        case cJSON_String: return "string";
        case cJSON_Object: return "object";
        case cJSON_Array: return "array";
        default: return "any";
    }
}

}  // namespace

int32_t rule_member(const mio_json *p_obj, const char *p_key, int n_type, const mio_json **pp_out) {
    // A null object counts as a missing member, so a caller may pass on the result of a failed
    // lookup.
    const mio_json *p_item = p_obj != nullptr ? mio_json_getobjectitem(p_obj, p_key) : nullptr;
    if (p_item == nullptr) {
        LOG_ERROR(TAG, "%s: error code %d", p_key, CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // cJSON keeps flag bits above the low byte of the type, so they are masked off. A string item
    // without text is refused too, which lets callers use valuestring unchecked.
    if (n_type != RULE_JSON_ANY && ((p_item->type & 0xFF) != n_type ||
                                    (n_type == cJSON_String && p_item->valuestring == nullptr))) {
        LOG_ERROR(TAG, "%s not cJSON_%s", p_key, type_name(n_type));
        return CC_ERR_IO;
    }
    *pp_out = p_item;
    return CC_OK;
}

int32_t rule_seconds_to_ms(const mio_json *p_seconds, uint64_t *p_ms) {
    double n_value = p_seconds->valuedouble;
    // NaN would pass both comparisons, hence the finite test. The limit keeps the product within
    // 64 bits: 1e12 s gives 1e15 ms. Fractions are cut before multiplying, so 2.9 gives 2000.
    if (!std::isfinite(n_value) || n_value < 0 || n_value > RULE_SECONDS_MAX) {
        LOG_ERROR(TAG, "triggeringTime out of range");
        return CC_ERR_IO;
    }
    *p_ms = static_cast<uint64_t>(n_value) * 1000u;
    return CC_OK;
}

int32_t rule_threshold_value(conditional_type_e e_kind, const char *p_text, conditional_data_t *p_out) {
    p_out->e_type = e_kind;
    if (e_kind == DATE_TYEP_STR) {
        p_out->str_data = p_text;
        return CC_OK;
    }
    char *p_end = nullptr;
    // strtof sets errno on overflow but does not clear it; a leftover ERANGE would refuse a good
    // number.
    errno = 0;
    float f_value = std::strtof(p_text, &p_end);
    // "21.5C" is taken as 21.5, while "C21" is refused because nothing was consumed. "inf" and
    // "nan" do parse, so they need the finite test.
    if (p_end == p_text || errno == ERANGE || !std::isfinite(f_value)) {
        LOG_ERROR(TAG, "value %s is no number", p_text);
        return CC_ERR_IO;
    }
    p_out->f_data = f_value;
    // Clamped first, as casting a float outside the int32_t range is undefined. 2147483520 is the
    // largest float below 2^31: "1e10" keeps 1e10 in f_data and gives 2147483520 here, and 21.7
    // gives 21.
    p_out->n_date = static_cast<int32_t>(std::fmax(std::fmin(f_value, 2147483520.0f), -2147483648.0f));
    return CC_OK;
}

int32_t rule_sensor_read(const mio_json *p_obj, const char *p_id_key, std::string *p_id,
                         conditional_variable_t *p_threshold, uint8_t *p_compare, int32_t *p_kind_drops) {
    const mio_json *p_device = nullptr, *p_name = nullptr, *p_type = nullptr, *p_cmd = nullptr;
    const mio_json *p_cmp = nullptr, *p_kind = nullptr, *p_value = nullptr;
    conditional_type_e e_kind = DATE_TYEP_INT;
    // Each read runs only if the ones before it succeeded, so the first fault in this order
    // decides the code.
    int32_t n_ret = rule_member(p_obj, "deviceId", cJSON_String, &p_device);
    if (n_ret == CC_OK && p_id_key != nullptr) n_ret = rule_member(p_obj, p_id_key, cJSON_String, &p_name);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "cmdType", cJSON_Number, &p_type);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "cmdId", cJSON_Number, &p_cmd);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "compare", cJSON_Number, &p_cmp);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "valueType", cJSON_Number, &p_kind);
    if (n_ret == CC_OK) n_ret = rule_member(p_obj, "value", cJSON_String, &p_value);
    // Checked before the value is parsed, because the kind decides whether the text stays text or
    // becomes a number.
    if (n_ret == CC_OK && !conditional_type_from_json(p_kind, &e_kind)) {
        // Counted for the document's one record; each alone at DEBUG.
        LOG_DEBUG(TAG, "valueType %g names no value type", p_kind->valuedouble);
        ++*p_kind_drops;
        n_ret = CC_ERR_IO;
    }
    if (n_ret == CC_OK) n_ret = rule_threshold_value(e_kind, p_value->valuestring, &p_threshold->st_data);
    if (n_ret != CC_OK)
        return n_ret;
    LOG_INFO(TAG, "deviceId:%s cmdType:%d cmdId:%d compare:%d valueType:%d", p_device->valuestring,
             p_type->valueint, p_cmd->valueint, p_cmp->valueint, p_kind->valueint);
    // Ids and comparison are stored after the last check; a failure may still have changed
    // st_data.
    p_threshold->str_vi_device_id = p_device->valuestring;
    p_threshold->n_cmd_type = static_cast<uint32_t>(p_type->valueint);
    p_threshold->n_cmd_id = static_cast<uint32_t>(p_cmd->valueint);
    *p_compare = static_cast<uint8_t>(p_cmp->valueint);
    if (p_name != nullptr)
        *p_id = p_name->valuestring;
    return CC_OK;
}

void rule_kind_drops_log(const char *p_document, int32_t n_kind_drops) {
    if (n_kind_drops > 0)
        LOG_ERROR(TAG, "%s: %d condition(s) refused, valueType not 8, 9, 10 or 12", p_document, n_kind_drops);
}

int32_t rule_answer(int32_t n_code, std::string *r_data, mio_json *p_data) {
    if (p_data == nullptr)
        p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR(TAG, "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    return json_data_answer(p_data, n_code, "ok", r_data);
}

int32_t rule_key_answer(const std::string &str_key, std::string *r_data) {
    mio_json *p_data = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    // On failure the item is not yet part of the array, so both are deleted separately.
    if (!json_add_text(p_item, "key", str_key) || !json_add_to_array(p_data, p_item)) {
        mio_json_delete(p_item);
        mio_json_delete(p_data);
        return rule_answer(CC_ERR_MALFORMED, r_data);
    }
    return rule_answer(CC_OK, r_data, p_data);
}

int32_t rule_file_write(const mio_json *p_doc, const std::string &str_file) {
    std::string str_path = board_path(str_file);
    std::error_code st_err;
    // The error_code form does not throw; a failure here is not examined, and the result is the
    // writer's.
    std::filesystem::create_directories(std::filesystem::path(str_path).parent_path(), st_err);
    std::string str_bak = str_path + ".bak";
    int32_t n_ret =
        Control_Module::get_instance().write_data_to_json(p_doc, str_path.c_str(), str_bak.c_str(), SECRET_FILE_MODE);
    if (n_ret < 0)
        LOG_ERROR(TAG, "write %s: error code %d", str_file.c_str(), n_ret);
    return n_ret;
}

mio_json *rule_file_read(const std::string &str_file) {
    std::string str_path = board_path(str_file);
    std::string str_bak = str_path + ".bak";
    return Control_Module::get_instance().read_data_from_json(str_path.c_str(), str_bak.c_str(), nullptr);
}

void rule_file_remove(const std::string &str_file) {
    std::string str_path = board_path(str_file);
    // Both have to go: rule_file_read falls back to the backup and would bring the removed
    // document back.
    std::remove(str_path.c_str());
    std::remove((str_path + ".bak").c_str());
    ::sync();
}
