// Upload state of the web server: the one multipart upload admitted at a
// time (Device's e_file_load_flag, with the request that holds it) and the
// read progress of the three import routes (Device's st_file_ctl_state and
// the reporting task Device::report_file_import_rate).
//
// A request is named by an opaque owner pointer (its parser object). Every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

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

// The request has stopped reading: b_complete when its body was read whole
// (its route then settles the progress), false when it ended early (client
// gone, reset, time-out, refusal). Releases the slot it holds; an import
// progress it began and that is still running is marked failed, so the
// reporting task pushes it once more and returns the record to idle.
void upload_request_gone(const void *p_owner, bool b_complete);

// Folder the parts are written to ("/userdata/iot/file/" on the board).
const std::string &upload_dir();
