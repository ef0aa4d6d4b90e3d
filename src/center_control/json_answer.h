// The JSON kit of the route handlers and pushes: small builders and readers
// over mio_json, and the closers that print a route's answer.
//
// Which helper for which answer:
// - {"code","message"} alone:                 json_code_answer(n_code, "...", r_data)
// - {"code","message","data"} (code first):   json_code_data_answer(n_code, "ok", p_data, r_data)
// - {"data","code","message"} (data first):   json_data_answer(p_data, n_code, "", r_data)
// - any other tree built by hand:             json_finish_answer(p_root, r_data)
// A view that a route answers and a report pushes is built once as its
// "data" tree (a function returning mio_json *); the route wraps it with one
// of the closers above, the push sends it as it is with json_push.
//
// Builders return false (or null) when an item cannot be created; the item
// is released then and nothing is added, so a chain of && stops at the first
// failure. Every closer takes ownership of the trees handed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mio_json.h"

// ---- builders ------------------------------------------------------------------

bool json_add_item(mio_json *p_obj, const char *p_key, mio_json *p_item);
bool json_add_number(mio_json *p_obj, const char *p_key, double n_value);
bool json_add_text(mio_json *p_obj, const char *p_key, const std::string &str_value);
bool json_add_to_array(mio_json *p_array, mio_json *p_item);
// A new object (or array) under the key, null on failure.
mio_json *json_add_object(mio_json *p_obj, const char *p_key);
mio_json *json_add_array(mio_json *p_obj, const char *p_key);

// ---- readers -------------------------------------------------------------------

// String member into *p_out; false (and *p_out untouched) when missing or
// not a string.
bool json_string(const mio_json *p_obj, const char *p_key, std::string *p_out);
// String member, "" when missing or not a string.
std::string json_text(const mio_json *p_obj, const char *p_key);
// Number member as an int, 0 when missing or not a number.
int32_t json_int(const mio_json *p_obj, const char *p_key);
// Whether the object has the member at all.
bool json_has(const mio_json *p_obj, const char *p_key);
// String member as the tree holds it, null when missing or not a string.
const char *json_string_member(const mio_json *p_obj, const char *p_key);
// Parses n_len bytes (no NUL needed) as one JSON document; null when empty
// or not JSON.
mio_json *json_parse(const uint8_t *p_text, size_t n_len);
// Text of a tree, unformatted unless b_indented; false when it can't be printed.
bool json_print(const mio_json *p_obj, std::string *p_text, bool b_indented = false);

// ---- answers -------------------------------------------------------------------

// Appends the unformatted tree to the answer, releases it and the parser's
// heap.
void json_finish_answer(mio_json *p_root, std::string *r_data);
// {"code": n_code, "message": p_message}; n_code, or -3 with the shared
// error text when it cannot be built.
int32_t json_code_answer(int32_t n_code, const char *p_message, std::string *r_data);
// {"code": n_code, "message": p_message, "data": p_data} (no "data" for a
// null p_data); n_code, or -5 with the shared error text when it cannot be
// built.
int32_t json_code_data_answer(int32_t n_code, const char *p_message, mio_json *p_data, std::string *r_data);
// {"data": p_data, "code": n_code, "message": p_message} (no "data" for a
// null p_data); n_code, or -5 with the shared error text when it cannot be
// built.
int32_t json_data_answer(mio_json *p_data, int32_t n_code, const char *p_message, std::string *r_data);

// ---- pushes --------------------------------------------------------------------

// Pushes the unformatted tree under the report code (web_socket_send) and
// releases it; nothing for a null tree.
void json_push(mio_json *p_data, uint32_t n_code);
