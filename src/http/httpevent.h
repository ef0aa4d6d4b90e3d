// REST route tables and their dispatch, and the cloud command table.
//
// One constant table per HTTP method binds a URI path under "/olvan/v1/" to
// a 32-bit command code (module << 16 | function << 8 | sub-function) and a
// handler. Requests over HTTP select rows by URI (every equal row runs, in
// table order); frames from the cloud and the peer controller select a row
// by its code (the first row carrying it, cloud table first).
#pragma once

#include <cstdint>
#include <string>

#include "public.h"
#include "sdk_log.h"

// Answer of a URI that no route matches: {"code":-3}.
extern const char *const g_event_not_found_answer;

// Route handler: parses the request text itself, appends its JSON answer to
// the response text (never clears it) and returns its status.
typedef int32_t (*event_func_t)(const std::string &w_data, std::string *r_data);

// Properties of a route, or'ed into its row's n_flags.
constexpr uint32_t EVENT_SHIELD_PASS = 0x1;     // a write let through while the node acts as backup
constexpr uint32_t EVENT_FILE_ANSWER = 0x2;     // the answer text is the path of the file to send
constexpr uint32_t EVENT_NEVER_MIRRORED = 0x4;  // never mirrored to the backup controller
constexpr uint32_t EVENT_CREDENTIALS = 0x8;     // a log-in: of its body only the user name's length is logged
constexpr uint32_t EVENT_STARTUP_PASS = 0x10;   // a write let through during the start-up hold
constexpr uint32_t EVENT_NO_TOKEN = 0x20;       // served without the API token (the log-in)
constexpr uint32_t EVENT_TAKES_TURN = 0x40;     // a bind or unbind: waits for its turn among them

struct cJSON;
// Whether a request of a route waits (for a device, an HTTP peer or a
// settle time), given its parsed body (null when it is not JSON).
typedef bool (*event_waits_t)(const struct cJSON *p_body);
// Content type of a route's answer to a request text (UTF-8), null for the
// default.
typedef const char *(*event_answer_type_t)(const std::string &w_data);

// One route row. arr_uri is NUL-terminated and zero-filled behind it.
typedef struct event_stru_t {
    int8_t arr_uri[100];
    uint32_t n_tag;
    event_func_t func;
    uint32_t n_flags = 0;
    event_waits_t p_waits = nullptr;              // null: it never waits
    event_answer_type_t p_answer_type = nullptr;  // null: the default type
} event_t;

// The raw EDID answer of GET interface/edid-file (query respondsType 0) is
// sent as application/octet-stream.
const char *interface_edid_answer_type(const std::string &w_data);

// The end row of a route table: URI byte 0xFF, code 0xFFFFFFFE, no handler.
constexpr uint8_t EVENT_END_URI_BYTE = 0xFF;
constexpr uint32_t EVENT_END_TAG = 0xFFFFFFFEu;
// Code of a route that only its URI reaches.
constexpr uint32_t EVENT_NO_TAG = 0xFFFFFFFFu;

constexpr uint32_t GET_FUNC_TABLE_ROUTES = 65;
constexpr uint32_t POST_FUNC_TABLE_ROUTES = 52;
constexpr uint32_t PUT_FUNC_TABLE_ROUTES = 29;
constexpr uint32_t DELETE_FUNC_TABLE_ROUTES = 11;

// Each table holds its routes followed by the end row.
extern const event_t g_get_func_table[GET_FUNC_TABLE_ROUTES + 1];
extern const event_t g_post_func_table[POST_FUNC_TABLE_ROUTES + 1];
extern const event_t g_put_func_table[PUT_FUNC_TABLE_ROUTES + 1];
extern const event_t g_delete_func_table[DELETE_FUNC_TABLE_ROUTES + 1];

// Cloud commands, handled by Cloud.
typedef enum en_cloud_tag {
    EN_CLOUD_TAG_DEVICE_REGISTER = 0xF0300,
    EN_CLOUD_TAG_REMOVE_BIND = 0xF0301,
    EN_CLOUD_TAG_REPORT_MD5 = 0xF0302,
    EN_CLOUD_TAG_READ_FILE_MD5 = 0xF0303,
    EN_CLOUD_TAG_UPLOAD_FILE = 0xF0304,
    EN_CLOUD_TAG_FILE_SEND_END = 0xF0305,
    EN_CLOUD_TAG_VI_FILE_UPDATA = 0xF0308,
    EN_CLOUD_TAG_UNKNOE = 0xF0309,  // end row
} en_cloud_tag;

// Cloud handler: p_recv/n_len the request data (null and 0 when there is
// none), p_data an empty slot. On success it may store a malloc'ed answer
// there and return its length; 0 or below goes back as the error code.
typedef int32_t (*socket_tbl_func_t)(uint8_t *p_recv, uint32_t n_len, uint8_t **p_data);

typedef struct socket_tbl_stru_t {
    int32_t tag;
    socket_tbl_func_t func;
} socket_tbl_t;

constexpr uint32_t CLOUD_FUNC_TABLE_ROWS = 7;
extern const socket_tbl_t g_cloud_func_table[CLOUD_FUNC_TABLE_ROWS + 1];

// Tables as get_table_id reports them.
typedef enum event_table_type_e : uint32_t {
    EVENT_TABLE_CLOUD = 0,
    EVENT_TABLE_GET = 1,
    EVENT_TABLE_POST = 2,
    EVENT_TABLE_PUT = 3,
    EVENT_TABLE_DELETE = 4,
} event_table_type_e;

// No table row carries the code.
constexpr int32_t EVENT_ERR_NO_ROW = -4002;

// The request text as a route gets it: text that is not UTF-8 becomes an
// empty text, so that every route answers it as a body that is not JSON
// and stores nothing of it (logged).
const std::string &event_request_text(const std::string &w_data);

// URI dispatch (the request text through event_request_text): runs the handler of every row whose URI equals uri, in
// table order, each appending to *r_data; appends {"code":-3} when none
// matches. Always 0.
int32_t get_event(const std::string &uri, const std::string &w_data, std::string *r_data);
int32_t post_event(const std::string &uri, const std::string &w_data, std::string *r_data);
int32_t put_event(const std::string &uri, const std::string &w_data, std::string *r_data);
int32_t delete_event(const std::string &uri, const std::string &w_data, std::string *r_data);

// Replays a queued PUT request: runs the PUT routes of uri into a private
// answer that is discarded. The status of the last handler run, or -1 when
// no PUT route has that URI.
int32_t do_put_order(const std::string &uri, const std::string &w_data);

// Row index of the first row carrying n_tag (cloud, GET, POST, PUT, DELETE
// in that order), with its table stored through n_tab_type;
// EVENT_ERR_NO_ROW (nothing stored) when no row carries it.
int32_t get_table_id(uint32_t n_tag, uint32_t *n_tab_type);
// Code of the first POST, PUT or DELETE row whose URI equals str_url: 0 and
// the code stored, or -1.
int32_t get_table_tag(std::string str_url, uint32_t *n_tag);
// URI of the first GET, POST, PUT or DELETE row carrying n_tag: 0 with
// str_url set and n_type 1 for a GET row, else 0; -1 with str_url unchanged.
// n_type is set to 0 first in every case.
int32_t get_table_url(std::string &str_url, uint32_t n_tag, uint8_t &n_type);

// Placeholder route: appends "ok".
int32_t post_test(const std::string &w_data, std::string *r_data);

// Whether a row of any table with this URI carries the property. Writes
// that are never mirrored to the backup controller, whether the request came
// over HTTP or from the cloud, reach the peer only through its own
// configuration; the two log-ins would carry a password in clear.
bool route_has_flag(const std::string &str_uri, uint32_t n_flag);
inline bool route_never_mirrored(const std::string &str_uri) {
    return route_has_flag(str_uri, EVENT_NEVER_MIRRORED);
}

// The route row of a request: the first row of its method's table whose URI
// is str_path (the target as dispatched); null when there is none.
const event_t *route_row(const std::string &str_method, const std::string &str_path);

// Whether a request of route row p_row (null: none) may wait for a device,
// an HTTP peer or a settle time: a command list with a synchronous item (POST
// ctl_topological), a user-defined device's synchronous control (PUT
// virtual_device_ctl), a network send with an HTTP item (PUT net-send), every
// unbind (DELETE del_topological). The web server answers such a request
// from a runner thread, a bind or unbind from the thread of their turns
// (route_takes_turn, web_deferred_answer.hpp).
bool route_request_may_wait(const event_t *p_row, const std::string &str_body);

// Whether a request of route row p_row (null: none) takes its turn among
// the binds and unbinds (EVENT_TAKES_TURN): the web server runs it on the
// thread of those turns, in arrival order (web_deferred_answer.hpp).
bool route_takes_turn(const event_t *p_row);

// Content type the row names for its answer to w_data; empty for the
// default (no row, no type, or a text that is not UTF-8, which the route
// reads as empty).
std::string route_answer_type(const event_t *p_row, const std::string &w_data);

// The route table of a method (EVENT_TABLE_GET .. EVENT_TABLE_DELETE), null
// for any other value.
const event_t *event_table(uint32_t n_table);
// Index of the first row of the table carrying n_tag, or -1.
int32_t event_row_of_tag(const event_t *p_rows, uint32_t n_tag);
// Index of the cloud command row carrying n_tag, or -1.
int32_t cloud_row_of_tag(uint32_t n_tag);
