/*
 * Builds, reads and prints mio_json trees, and closes them either into a route's answer string or
 * into a web socket push. New items pass through json_add_item or json_add_to_array, which give
 * them to their parent or delete them, so a caller has only the root to look after. Both closing
 * paths print first, then delete the tree, then release the parser's heap. Answers are appended,
 * so text already in r_data stays in front of them.
 */
#include "json_answer.h"

#include <cstdlib>

#include "http.h"
#include "public.h"
#include "sdk_log.h"

// The item is consumed either way: on true the parent owns it, on false it is already deleted. A
// caller must not delete it again.
bool json_add_item(mio_json *p_obj, const char *p_key, mio_json *p_item) {
    if (p_obj == nullptr || p_item == nullptr || mio_json_additemtoobject(p_obj, p_key, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

bool json_add_number(mio_json *p_obj, const char *p_key, double n_value) {
    return json_add_item(p_obj, p_key, mio_json_createnumber(n_value));
}

bool json_add_text(mio_json *p_obj, const char *p_key, const std::string &str_value) {
    return json_add_item(p_obj, p_key, mio_json_createstring(str_value.c_str()));
}

bool json_add_to_array(mio_json *p_array, mio_json *p_item) {
    if (p_array == nullptr || p_item == nullptr || mio_json_additemtoarray(p_array, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

// The pointer returned is for filling the object and still belongs to the parent. After a failure
// it would point to a deleted item, hence the null.
mio_json *json_add_object(mio_json *p_obj, const char *p_key) {
    mio_json *p_item = mio_json_createobject();
    return json_add_item(p_obj, p_key, p_item) ? p_item : nullptr;
}

mio_json *json_add_array(mio_json *p_obj, const char *p_key) {
    mio_json *p_item = mio_json_createarray();
    return json_add_item(p_obj, p_key, p_item) ? p_item : nullptr;
}

bool json_string(const mio_json *p_obj, const char *p_key, std::string *p_out) {
    const char *p_text = json_string_member(p_obj, p_key);
    if (p_text == nullptr)
        return false;
    *p_out = p_text;
    return true;
}

// json_string leaves its output alone on failure, so the fresh string stays empty.
std::string json_text(const mio_json *p_obj, const char *p_key) {
    std::string str_out;
    json_string(p_obj, p_key, &str_out);
    return str_out;
}

// A missing member and a real 0 look the same here; json_has tells them apart.
int32_t json_int(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = p_obj != nullptr ? mio_json_getobjectitem(p_obj, p_key) : nullptr;
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? p_item->valueint : 0;
}

bool json_has(const mio_json *p_obj, const char *p_key) {
    return p_obj != nullptr && mio_json_getobjectitem(p_obj, p_key) != nullptr;
}

// The pointer leads into the tree and is valid only while that tree lives. json_string copies the
// text for longer use.
const char *json_string_member(const mio_json *p_obj, const char *p_key) {
    const mio_json *p_item = p_obj != nullptr ? mio_json_getobjectitem(p_obj, p_key) : nullptr;
    return (p_item != nullptr && cJSON_IsString(p_item)) ? p_item->valuestring : nullptr;
}

mio_json *json_parse(const uint8_t *p_text, size_t n_len) {
    if (p_text == nullptr || n_len == 0)
        return nullptr;
    // The copy adds the terminating NUL that the parser needs and the caller's bytes may lack. A
    // NUL inside the bytes ends the document there.
    std::string str_text(reinterpret_cast<const char *>(p_text), n_len);
    return mio_json_parse(str_text.c_str());
}

bool json_print(const mio_json *p_obj, std::string *p_text, bool b_indented) {
    char *p_out = p_obj == nullptr ? nullptr : b_indented ? mio_json_print(p_obj) : mio_json_printunformatted(p_obj);
    if (p_out == nullptr)
        return false;
    *p_text = p_out;
    // The printed text is a buffer of its own, separate from the tree, so it has to be freed here
    // after the copy.
    free(p_out);
    return true;
}

void json_finish_answer(mio_json *p_root, std::string *r_data) {
    // If printing fails, r_data gets nothing, but the tree and the heap are released all the same.
    std::string str_text;
    if (json_print(p_root, &str_text))
        r_data->append(str_text);
    mio_json_delete(p_root);
    mio_json_release_heap();
}

int32_t json_code_answer(int32_t n_code, const char *p_message, std::string *r_data) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr || !json_add_number(p_root, "code", n_code) ||
        !json_add_text(p_root, "message", p_message)) {
        mio_json_delete(p_root);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        r_data->append(error_data);
        return CC_ERR_NOT_FOUND;
    }
    json_finish_answer(p_root, r_data);
    return n_code;
}

namespace {

// The answer object, or null (p_data released, the shared error text
// appended) when it cannot be created.
mio_json *answer_root(mio_json *p_data, std::string *r_data) {
    mio_json *p_root = mio_json_createobject();
    if (p_root == nullptr) {
        // The closers own p_data from the call on, so it must be released even though no answer
        // object exists to hold it.
        mio_json_delete(p_data);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
    }
    return p_root;
}

}  // namespace

int32_t json_code_data_answer(int32_t n_code, const char *p_message, mio_json *p_data, std::string *r_data) {
    mio_json *p_root = answer_root(p_data, r_data);
    if (p_root == nullptr)
        return CC_ERR_MALFORMED;
    json_add_number(p_root, "code", n_code);
    json_add_text(p_root, "message", p_message);
    if (p_data != nullptr)
        json_add_item(p_root, "data", p_data);
    json_finish_answer(p_root, r_data);
    return n_code;
}

// Differs from json_code_data_answer only in the order of the calls, which sets the order of the
// members in the printed text.
int32_t json_data_answer(mio_json *p_data, int32_t n_code, const char *p_message, std::string *r_data) {
    mio_json *p_root = answer_root(p_data, r_data);
    if (p_root == nullptr)
        return CC_ERR_MALFORMED;
    if (p_data != nullptr)
        json_add_item(p_root, "data", p_data);
    json_add_number(p_root, "code", n_code);
    json_add_text(p_root, "message", p_message);
    json_finish_answer(p_root, r_data);
    return n_code;
}

// The length passed on leaves out the terminating NUL. The tree is released even when it could not
// be printed.
void json_push(mio_json *p_data, uint32_t n_code) {
    std::string str_text;
    if (json_print(p_data, &str_text))
        web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), n_code);
    mio_json_delete(p_data);
    mio_json_release_heap();
}
