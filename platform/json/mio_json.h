// JSON helpers of the platform: cJSON trees (Debian's libcjson) behind the
// mio_json_ names. Texts returned by the print functions are released with
// free(); trees with mio_json_delete. Member look-ups ignore case except
// mio_json_replaceiteminobjectcasesensitive.
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef cJSON mio_json;

mio_json *mio_json_parse(const char *p_text);
// Whether the n_len bytes are well-formed UTF-8 (shortest forms, no
// surrogates, nothing above U+10FFFF): 1 or 0.
int32_t mio_json_utf8_valid(const char *p_text, size_t n_len);
// For text from outside (an uploaded file): null also when it is not
// UTF-8. Stored files are read with mio_json_fromfile, which takes them as
// they are.
mio_json *mio_json_fromfile_checked(const char *p_path);
// Parses a file; null when the path is null, unreadable or not JSON.
mio_json *mio_json_fromfile(const char *p_path);
// Writes the formatted text of the tree to the path; 0 or -1.
int32_t mio_json_tofile(const mio_json *p_json, const char *p_path);
char *mio_json_print(const mio_json *p_json);
char *mio_json_printunformatted(const mio_json *p_json);

mio_json *mio_json_createobject(void);
mio_json *mio_json_createarray(void);
mio_json *mio_json_createnumber(double n_value);
mio_json *mio_json_createstring(const char *p_value);
mio_json *mio_json_createbool(int32_t b_value);
mio_json *mio_json_createnull(void);
mio_json *mio_json_copy(const mio_json *p_json);  // deep copy

// Add take ownership of the item; 0 or -1 (the item is then still the caller's).
int32_t mio_json_additemtoobject(mio_json *p_object, const char *p_key, mio_json *p_item);
int32_t mio_json_additemtoarray(mio_json *p_array, mio_json *p_item);
// Replaces a member that is present (exact name); 0, or -1 (item still the caller's).
int32_t mio_json_replaceiteminobjectcasesensitive(mio_json *p_object, const char *p_key, mio_json *p_item);

mio_json *mio_json_getobjectitem(const mio_json *p_object, const char *p_key);
mio_json *mio_json_getarrayitem(const mio_json *p_array, int32_t n_index);
int32_t mio_json_getarraysize(const mio_json *p_array);
// Integer value of a numeric member; -1 when it is absent or not a number.
int32_t mio_json_getobjectitemint(const mio_json *p_object, const char *p_key);

void mio_json_delete(mio_json *p_json);
// Hands freed heap back to the system (after a tree or text is released): at
// most once a second; a release asked for sooner follows within the second.
void mio_json_release_heap(void);

#ifdef __cplusplus
}
#endif
