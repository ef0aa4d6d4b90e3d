// Upload state of the web server: the one multipart upload admitted at a
// time (Device's e_file_load_flag, with the request that holds it), the
// read progress of the three import routes (Device's st_file_ctl_state and
// the reporting task Device::report_file_import_rate) until the route has
// answered, and what the endpoint tells each request before it is read
// (whether uploads are taken there, how to send "100 Continue").
//
// A request is named by an opaque owner pointer (its parser object). Every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Writes bytes on a request's connection ahead of its answer.
typedef std::function<void(const std::string &)> upload_interim_send_t;

// Before the first byte of a request is read: whether its endpoint takes
// uploads (the push port takes none) and how an interim answer reaches its
// client. A request never opened takes uploads and gets no interim answer.
void upload_request_open(const void *p_owner, bool b_uploads, upload_interim_send_t p_send);
bool upload_allowed(const void *p_owner);
// Tells the owner's client to send its body ("HTTP/1.1 100 Continue").
void upload_send_continue(const void *p_owner);

// Takes the upload slot for p_owner; false when another request holds it.
bool upload_slot_acquire(const void *p_owner);
// Gives the slot back if p_owner holds it.
void upload_slot_release(const void *p_owner);
bool upload_slot_held_by(const void *p_owner);

// Import type of a request target: 1 infrared file, 2 project file,
// 3 temporary file, 0 for any other target.
int32_t upload_import_type(const std::string &str_uri);
// One read of a request whose head is complete: begins the import progress
// (and submits the reporting task) when the record is idle, or moves the
// figures of the progress this request began. n_remaining: body bytes still
// expected before this read.
void upload_progress_step(const void *p_owner, const std::string &str_uri, uint64_t n_remaining);

// The request's body was read whole: releases the slot it holds. An import
// progress it began keeps running until its route has answered.
void upload_body_read(const void *p_owner);
// The request's route has answered. An import progress the request began
// and that the route left running ends: done (state 2 at 100 %) when
// b_ok, failed (state 4) otherwise; the reporting task pushes it once more
// and returns the record to idle.
void upload_route_answered(const void *p_owner, bool b_ok);
// The request is gone or has stopped reading: b_complete when its body was
// read whole, false when it ended early (client gone, reset, time-out,
// refusal). Releases the slot it holds; an import progress it began and that
// is still running (no route answered) is marked failed. The request is
// forgotten.
void upload_request_gone(const void *p_owner, bool b_complete);

// Folder the parts are written to ("/userdata/iot/file/" on the board).
const std::string &upload_dir();

// A part's file is written beside its name and put in its place when the
// part ends, so that a previous upload of the same name is neither cut
// while the new one arrives nor its blocks freed in the request.
// Opens a fresh file for part str_name in folder str_dir (mode 0644, never
// through a link): its descriptor, or -1 with errno set.
int upload_part_open(const std::string &str_dir, const std::string &str_name);
// Puts the written file in place of str_name: 0, or -1 with errno set (the
// written file is removed then). The file it replaces is released on a pool
// worker when the pool runs.
int32_t upload_part_install(const std::string &str_dir, const std::string &str_name);
// Removes the written file of a part that is not to be kept.
void upload_part_discard(const std::string &str_dir, const std::string &str_name);
