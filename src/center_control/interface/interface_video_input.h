// What the video input units share: the port of an id, the unsigned integer members of timing
// requests and stored timings, and the JSON form of a timing.
#pragma once

#include <cstdint>
#include <string>

#include "interface.h"
#include "mio_json.h"

// The slot record and video port of a port id; false when either is not
// in the list. Lock held.
bool video_port_find(uint32_t n_id, interface_info_t **pp_slot, video_info_t **pp_video);
// Member as an unsigned 32-bit integer: false when it is missing, not a
// number, not whole or out of range (a negative value included).
bool json_uint_member(const mio_json *p_obj, const char *p_key, uint32_t *p_out);
// The five values of an axis object ("addTime", "frontPorch", "sync",
// "syncPolarity", "totalTime"); false when one is not an unsigned integer.
bool video_axis_read(const mio_json *p_axis, timing_para_t *p_out);
// "refresh" and the axes of a detailed timing object ("interlaced" too with
// b_interlaced); false when anything is missing or not an unsigned integer.
bool video_timing_read(const mio_json *p_timing, bool b_interlaced, timing_info_t *p_out);
// Adds "interlaced", "refresh", "horizontal" and "vertical" to the object.
bool json_put_timing(mio_json *p_obj, const timing_info_t &st_timing);
// Adds {"interlaced", "frame", "width", "height"} under the key.
bool json_add_thumb_timing(mio_json *p_obj, const char *p_key, uint32_t n_interlaced, uint32_t n_frame,
                           uint32_t n_width, uint32_t n_height);
// The answer of a video PUT route, {"data": [], "code": n_code, "message":
// "ok"}, with the route's closing log records; the route's result.
int32_t video_put_answer(int32_t n_code, std::string *r_data);
