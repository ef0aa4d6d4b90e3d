// What the threshold-rule and trigger-list documents share: typed member
// reads with the rules' result codes, the reading of a sensor condition,
// the answer of their routes and their files (mode 0600: HTTP actions in
// the event lists may carry a user's password).
#pragma once

#include <cstdint>
#include <string>

#include "mio_json.h"
#include "rule_value_store.h"

// Any JSON type, for rule_member.
constexpr int RULE_JSON_ANY = -1;

// The member of the JSON type (cJSON_Number, cJSON_String, cJSON_Object,
// cJSON_Array or RULE_JSON_ANY): 0; -5 when missing, -1 when of another
// type (both logged with the key).
int32_t rule_member(const mio_json *p_obj, const char *p_key, int n_type, const mio_json **pp_out);

// "triggeringTime" (seconds) as milliseconds in 64 bits: 0, or -1 for a
// negative or absurd number.
int32_t rule_seconds_to_ms(const mio_json *p_seconds, uint64_t *p_ms);

// A threshold value of the kind: the text for kind 9, else the decimal
// number at the start of the text in f_data (n_date its integer part). -1
// when a numeric kind's text holds no finite float.
int32_t rule_threshold_value(conditional_type_e e_kind, const char *p_text, conditional_data_t *p_out);

// Reads a sensor condition: "deviceId", then (when p_id_key is given) the
// condition's id, then "cmdType", "cmdId", "compare", "valueType", "value".
// 0, or the first member's code (-5 missing, -1 wrong type or value). A
// "valueType" that names no value type (8, 9, 10, 12) is -1 and counted in
// *p_kind_drops, for the caller to log once per document
// (rule_kind_drops_log).
int32_t rule_sensor_read(const mio_json *p_obj, const char *p_id_key, std::string *p_id,
                         conditional_variable_t *p_threshold, uint8_t *p_compare, int32_t *p_kind_drops);
// One ERROR record for the conditions of a document that were refused for
// their "valueType"; nothing when there were none.
void rule_kind_drops_log(const char *p_document, int32_t n_kind_drops);

// {"data": p_data or [], "code": n_code, "message": "ok"}; n_code.
int32_t rule_answer(int32_t n_code, std::string *r_data, mio_json *p_data = nullptr);

// {"data": [{"key": str_key}], "code": 0, "message": "ok"}; 0.
int32_t rule_key_answer(const std::string &str_key, std::string *r_data);

// Writes the tree to the file (board path, its folder created), the
// previous file becoming the backup: the writer's code.
int32_t rule_file_write(const mio_json *p_doc, const std::string &str_file);
// The file, else its backup (repairing the file); null when neither reads.
mio_json *rule_file_read(const std::string &str_file);
// Deletes the file and its backup (missing ones are no failure) and syncs.
void rule_file_remove(const std::string &str_file);
