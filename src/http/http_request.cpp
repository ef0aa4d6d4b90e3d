// The web servers' request reader: request line and headers, bodies held in
// memory or streamed part by part into files, and the GET query as JSON.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "http_auth.h"
#include "http_upload.h"
#include "mio_file.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "web_request.hpp"

namespace http = websocketpp::http;

namespace {

const char *const FORM_MEDIA_TYPE = "multipart/form-data";

// GET targets whose identifier reaches its route as a string, whole.
typedef struct uri_string_key_stru_t {
    const char *p_prefix;
    const char *p_key;
} uri_string_key_t;

const uri_string_key_t g_uri_string_keys[] = {
    {"/olvan/v1/centralctrl/timeline_state?viTimelineId=", "viTimelineId"},
    {"/olvan/v1/centralctrl/timeline?viTimelineId=", "viTimelineId"},
    {"/olvan/v1/centralctrl/vi_cache?vId=", "vId"},
    {"/olvan/v1/centralctrl/get_topological_state?deviceId=", "deviceId"},
    {"/olvan/v1/centralctrl/topological_list?deviceId=", "deviceId"},
    {"/olvan/v1/centralctrl/ir_ac_state?ir_ac_device_id=", "ir_ac_device_id"},
};

// Whether a line of a request head holds a control character other than tab.
bool head_line_has_control(const char *p_line, size_t n_len) {
    for (size_t n = 0; n < n_len; ++n) {
        unsigned char c = static_cast<unsigned char>(p_line[n]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

// A part name names a file directly inside the upload folder.
bool plain_file_name(const std::string &str_name) {
    return !str_name.empty() && str_name != "." && str_name != ".." &&
           str_name.find('/') == std::string::npos && str_name.find('\0') == std::string::npos;
}

// Reads a query value as atoi would (blanks, sign, digits); false when the
// number does not fit in 32 bits.
bool query_number(const std::string &str_val, int32_t *p_n_out) {
    const char *p = str_val.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool b_neg = false;
    if (*p == '+' || *p == '-')
        b_neg = (*p++ == '-');
    int64_t n_val = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n_val = n_val * 10 + (*p - '0');
        if (n_val > static_cast<int64_t>(INT32_MAX) + 1)
            return false;
    }
    if (b_neg)
        n_val = -n_val;
    if (n_val > INT32_MAX || n_val < INT32_MIN)
        return false;
    *p_n_out = static_cast<int32_t>(n_val);
    return true;
}

std::string print_object(mio_json *p_obj) {
    std::string str_text;
    char *p_text = mio_json_print(p_obj);
    if (p_text != nullptr) {
        str_text = p_text;
        free(p_text);
    }
    mio_json_delete(p_obj);
    mio_json_release_heap();
    return str_text;
}

// Boundary parameter of a Content-Type value (quotes removed), "" when absent.
std::string boundary_param(const std::string &str_value, size_t n_semi) {
    std::string str_params = str_value.substr(n_semi);
    size_t n_pos = 0;
    while (n_pos < str_params.size()) {
        size_t n_end = str_params.find(';', n_pos + 1);
        std::string str_item =
            str_params.substr(n_pos + 1, n_end == std::string::npos ? std::string::npos : n_end - n_pos - 1);
        size_t n_eq = str_item.find('=');
        if (n_eq != std::string::npos) {
            std::string str_name = str_item.substr(0, n_eq);
            std::string str_val = str_item.substr(n_eq + 1);
            web_request::trim(str_name);
            web_request::trim(str_val);
            if (::strcasecmp(str_name.c_str(), "boundary") == 0) {
                if (str_val.size() >= 2 && str_val.front() == '"' && str_val.back() == '"') {
                    str_val = str_val.substr(1, str_val.size() - 2);
                }
                return str_val;
            }
        }
        if (n_end == std::string::npos)
            break;
        n_pos = n_end;
    }
    return std::string();
}

}  // namespace

web_request::web_request() = default;

web_request::~web_request() {
    // A request that goes before its body was read whole (client gone, reset,
    // time-out) must not keep the upload slot or a running import progress.
    try {
        close_part(false);  // what arrived of the part stays written
    } catch (...) {
    }
    upload_request_gone(this, m_ready);
}

std::string &web_request::trim(std::string &s) {
    size_t n_first = s.find_first_not_of(' ');
    if (n_first == std::string::npos) {
        s.clear();
        return s;
    }
    s.erase(0, n_first);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string web_request::getDispositionValue(const std::string &line, size_t start, const std::string &key) {
    size_t n_found = std::string::npos;
    size_t n_skip = 0;
    const std::string arr_forms[] = {" " + key + "=", ";" + key + "=", key + "="};
    for (const std::string &str_form : arr_forms) {
        n_found = line.find(str_form, start);
        if (n_found != std::string::npos) {
            n_skip = str_form.size();
            break;
        }
    }
    if (n_found == std::string::npos)
        return std::string();
    size_t n_val = n_found + n_skip;
    if (n_val < line.size() && line[n_val] == '"') {
        size_t n_close = line.find('"', n_val + 1);
        if (n_close == std::string::npos || n_close == n_val + 1)
            return std::string();
        return line.substr(n_val + 1, n_close - n_val - 1);
    }
    size_t n_end = line.find(';', n_val);
    std::string str_val = line.substr(n_val, n_end == std::string::npos ? std::string::npos : n_end - n_val);
    return trim(str_val);
}

void web_request::set_method(const std::string &str_method) {
    if (std::find_if(str_method.begin(), str_method.end(), http::is_not_token_char) != str_method.end()) {
        throw http::exception("Invalid method token.", http::status_code::bad_request);
    }
    m_method = str_method;
}

std::string web_request::raw_head() const {
    std::stringstream ret;
    ret << m_method << " " << m_uri << " " << get_version() << "\r\n";
    ret << raw_headers() << "\r\n";
    return ret.str();
}

std::string web_request::raw() const {
    return raw_head() + m_body;
}

size_t web_request::consume(const char *buf, size_t len) {
    LOG_DEBUG("UPGRADE", "size %ld", static_cast<long>(m_body_bytes_needed));
    if (m_b_head_done && !m_ready)
        upload_progress_step(this, m_uri, m_body_bytes_needed);
    if (m_ready)
        return 0;
    try {
        if (!m_b_head_done)
            return consume_head(buf, len);
        size_t n_used = process_body(buf, len);
        if (m_body_bytes_needed == 0)
            body_complete();
        return n_used;
    } catch (...) {
        abandon_upload();
        throw;
    }
}

size_t web_request::consume_head(const char *buf, size_t len) {
    m_head_buf.append(buf, len);
    size_t n_begin = 0;
    for (;;) {
        size_t n_end = m_head_buf.find("\r\n", n_begin);
        size_t n_line_end = n_end == std::string::npos ? m_head_buf.size() : n_end;
        if (m_header_bytes + (n_line_end - n_begin) + 2 > http::max_header_size) {
            throw http::exception("Maximum header size exceeded.",
                                  http::status_code::request_header_fields_too_large);
        }
        if (n_end == std::string::npos) {
            m_head_buf.erase(0, n_begin);
            return len;
        }
        m_header_bytes += n_end - n_begin + 2;
        // A control character (a bare CR or LF among them) would let one line
        // carry another header past the reader and into the log: the head is
        // refused before any of it is logged.
        if (head_line_has_control(m_head_buf.data() + n_begin, n_end - n_begin)) {
            throw http::exception("Control character in the request head", http::status_code::bad_request);
        }
        if (n_end == n_begin) {
            if (m_method.empty() || get_header("Host").empty()) {
                throw http::exception("Incomplete Request", http::status_code::bad_request);
            }
            // Both framings at once: readers along the way may disagree on
            // where the body ends, so the request is not read at all.
            if (!get_header("Transfer-Encoding").empty() && !get_header("Content-Length").empty()) {
                throw http::exception("Content-Length with Transfer-Encoding", http::status_code::bad_request);
            }
            size_t n_used = len - (m_head_buf.size() - (n_end + 2));
            std::string().swap(m_head_buf);
            m_b_head_done = true;
            parseHeaders();
            if (!prepare_body_length()) {
                m_ready = true;
                upload_body_read(this);
                return n_used;
            }
            n_used += process_body(buf + n_used, len - n_used);
            if (m_body_bytes_needed == 0)
                body_complete();
            return n_used;
        }
        std::string::iterator it_begin = m_head_buf.begin() + static_cast<std::ptrdiff_t>(n_begin);
        std::string::iterator it_end = m_head_buf.begin() + static_cast<std::ptrdiff_t>(n_end);
        if (m_method.empty()) {
            process_request_line(it_begin, it_end);
        } else {
            process_header(it_begin, it_end);
        }
        n_begin = n_end + 2;
    }
}

void web_request::process_request_line(std::string::iterator begin, std::string::iterator end) {
    std::string::iterator it_method_end = std::find(begin, end, ' ');
    if (it_method_end == end)
        throw http::exception("Invalid request line1", http::status_code::bad_request);
    set_method(std::string(begin, it_method_end));
    std::string::iterator it_uri = it_method_end + 1;
    std::string::iterator it_uri_end = std::find(it_uri, end, ' ');
    if (it_uri_end == end)
        throw http::exception("Invalid request line2", http::status_code::bad_request);
    set_uri(std::string(it_uri, it_uri_end));
    set_version(std::string(it_uri_end + 1, end));
}

void web_request::parseHeaders() {
    m_partName.clear();
    m_partFileName.clear();
    m_partContentType.clear();
    m_boundary.clear();
    m_firstBoundaryFound = false;
    m_lastBoundaryFound = false;
    m_continue = false;
    if (sdk_log_enabled(sdk_printf_rules, SDK_LOG_LEVEL_ERROR)) {
        std::string str_block;
        for (const auto &header : m_headers) {
            std::string str_line = header.first + ": " + auth_header_for_log(header.first, header.second);
            LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "thisLine %s\n", str_line.c_str());
            str_block += str_line + "\r\n";
        }
        LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "header %s\n", str_block.c_str());
    }
    std::string str_value = get_header("Content-Type");
    trim(str_value);
    size_t n_semi = str_value.find(';');
    m_partContentType = str_value.substr(0, n_semi);
    trim(m_partContentType);
    if (n_semi != std::string::npos)
        m_boundary = boundary_param(str_value, n_semi);
    if (!m_boundary.empty())
        LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "m_boundary %s \n", m_boundary.c_str());
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "m_partContentType %s \n", m_partContentType.c_str());
}

bool web_request::prepare_body_length() {
    const std::string &str_length = get_header("Content-Length");
    if (str_length.empty())
        return false;  // chunked or no body: nothing is read
    if (str_length.find_first_not_of("0123456789") != std::string::npos || str_length.size() > 19) {
        throw http::exception("Invalid Content-Length", http::status_code::bad_request);
    }
    uint64_t n_length = std::strtoull(str_length.c_str(), nullptr, 10);
    size_t n_limit = is_form_upload() ? m_body_bytes_max : std::min(m_body_bytes_max, WEB_MEMORY_BODY_MAX);
    if (n_length > n_limit) {
        throw http::exception("HTTP message body too large", http::status_code::request_entity_too_large);
    }
    bool b_uploads = upload_allowed(this);
    bool b_authorized = auth_bearer_valid(get_header("Authorization"));
    if (is_form_upload()) {
        // Parts are written before any route runs, so the checks come first:
        // the push port takes no request but a WebSocket upgrade.
        if (!b_uploads) {
            throw http::exception("Upgrade Required", http::status_code::upgrade_required);
        }
        if (!b_authorized) {
            throw http::exception("Unauthorized upload", http::status_code::unauthorized);
        }
        m_upload_dir = upload_dir();
        m_form_state = FORM_PREAMBLE;
    }
    m_body_bytes_needed = static_cast<size_t>(n_length);
    m_body_encoding = http::parser::body_encoding::plain;
    // A client that waits for leave to send its body gets it once the body
    // is wanted; an unauthorised one is refused (or waits) without sending it.
    if (n_length > 0 && b_uploads && b_authorized && get_version() == "HTTP/1.1" &&
        ::strcasecmp(get_header("Expect").c_str(), "100-continue") == 0) {
        upload_send_continue(this);
    }
    return true;
}

size_t web_request::process_body(const char *buf, size_t len) {
    size_t n_used = std::min(len, m_body_bytes_needed);
    if (is_form_upload()) {
        parseFormData(buf, n_used);
    } else {
        LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "json data\n");
        m_body.append(buf, n_used);
    }
    m_body_bytes_needed -= n_used;
    return n_used;
}

void web_request::body_complete() {
    if (is_form_upload()) {
        // The last bytes of the body count as a line of their own.
        if (!m_scan.empty() && m_form_state == FORM_CONTENT) {
            std::string str_last;
            str_last.swap(m_scan);
            bool b_more = false;
            content_scan(str_last.data(), str_last.size(), 0, true, &b_more);
        } else if (!m_scan.empty() && m_form_state != FORM_EPILOGUE) {
            std::string str_last;
            str_last.swap(m_scan);
            int32_t n_delim = !m_b_line_skip ? delimiter_kind(str_last.data(), str_last.size()) : 0;
            form_line(str_last.data(), str_last.size(), "", n_delim);
        }
        close_part(true);
    }
    m_ready = true;
    upload_body_read(this);
}

// ---- multipart bodies -------------------------------------------------------

// 1: a delimiter line, 2: the closing delimiter, 0: neither.
int32_t web_request::delimiter_kind(const char *p_line, size_t n_len) const {
    size_t n_b = m_boundary.size();
    if (n_b == 0 || n_len < n_b + 2 || p_line[0] != '-' || p_line[1] != '-')
        return 0;
    if (std::memcmp(p_line + 2, m_boundary.data(), n_b) != 0)
        return 0;
    if (n_len == n_b + 2)
        return 1;
    if (n_len == n_b + 4 && p_line[n_b + 2] == '-' && p_line[n_b + 3] == '-')
        return 2;
    return 0;
}

namespace {

// What follows "--" boundary on a line that may be a delimiter: its kind
// (1 delimiter, 2 closing delimiter, 0 none) and the length of the rest of
// the line with its line break; -1 when the bytes do not tell yet.
int32_t delimiter_rest(const char *p_rest, size_t n_avail, bool b_last, size_t *p_n_line_rest) {
    size_t n_close = 0;
    if (n_avail >= 1 && p_rest[0] == '-') {
        if (n_avail < 2)
            return b_last ? 0 : -1;
        if (p_rest[1] != '-')
            return 0;
        n_close = 2;
    }
    int32_t n_kind = n_close == 2 ? 2 : 1;
    size_t n_at = n_close;
    if (n_at == n_avail) {
        if (!b_last)
            return -1;
        *p_n_line_rest = n_at;  // the body ends with the delimiter
        return n_kind;
    }
    if (p_rest[n_at] == '\n') {
        *p_n_line_rest = n_at + 1;
        return n_kind;
    }
    if (p_rest[n_at] != '\r')
        return 0;
    if (n_at + 1 == n_avail)
        return b_last ? 0 : -1;
    if (p_rest[n_at + 1] != '\n')
        return 0;
    *p_n_line_rest = n_at + 2;
    return n_kind;
}

}  // namespace

// Part content from n_pos: one search for the next line that begins with
// "--" boundary; what comes before its line break goes to the part's file
// straight from the read. Returns where the content state ended (after the
// delimiter line), or, with *p_b_more, where the bytes that may still turn
// out to begin a delimiter start (kept for the next read).
size_t web_request::content_scan(const char *p_data, size_t n_len, size_t n_pos, bool b_last, bool *p_b_more) {
    const std::string str_dash = "--" + m_boundary;
    const std::string str_pattern = "\n" + str_dash;
    *p_b_more = false;
    size_t n_from = n_pos;
    for (;;) {
        size_t n_line = std::string::npos;  // start of the candidate line
        if (!m_b_line_out && n_from == n_pos && n_len - n_pos >= str_dash.size() &&
            std::memcmp(p_data + n_pos, str_dash.data(), str_dash.size()) == 0) {
            n_line = n_pos;  // the content's first line
        } else {
            size_t n_search = n_from > n_pos ? n_from - 1 : n_pos;
            const void *p_hit = n_search < n_len ? ::memmem(p_data + n_search, n_len - n_search,
                                                            str_pattern.data(), str_pattern.size())
                                                 : nullptr;
            if (p_hit != nullptr)
                n_line = static_cast<size_t>(static_cast<const char *>(p_hit) - p_data) + 1;
        }
        if (n_line == std::string::npos) {
            size_t n_keep = b_last ? n_len : content_keep(p_data, n_len, n_pos);
            content_out(p_data + n_pos, n_keep - n_pos);
            if (n_keep > n_pos)
                m_b_line_out = true;
            *p_b_more = !b_last;
            return n_keep;
        }
        // the line break before the delimiter line is the delimiter's
        size_t n_break = n_line;
        if (n_line > n_pos) {
            n_break = n_line - 1;
            if (n_break > n_pos && p_data[n_break - 1] == '\r')
                --n_break;
        }
        size_t n_rest_at = n_line + str_dash.size();
        size_t n_line_rest = 0;
        int32_t n_kind = delimiter_rest(p_data + n_rest_at, n_len - n_rest_at, b_last, &n_line_rest);
        if (n_kind < 0) {
            content_out(p_data + n_pos, n_break - n_pos);
            if (n_break > n_pos)
                m_b_line_out = true;
            *p_b_more = true;
            return n_break;
        }
        if (n_kind == 0) {
            n_from = n_line + 1;  // content that only looks like a delimiter
            continue;
        }
        content_out(p_data + n_pos, n_break - n_pos);
        m_continue = false;
        close_part(true);
        m_form_state = FORM_HEADERS;
        if (n_kind == 2)
            last_boundary();
        return n_rest_at + n_line_rest;
    }
}

// Where the bytes at the end of a read that may begin a delimiter (its line
// break, "--" and the boundary, cut by the end of the read) start; n_len
// when there are none.
size_t web_request::content_keep(const char *p_data, size_t n_len, size_t n_pos) const {
    const std::string str_lead = "\n--" + m_boundary;
    size_t n_window = str_lead.size() + 1;
    size_t n_start = n_len - n_pos > n_window ? n_len - n_window : n_pos;
    if (!m_b_line_out && n_start == n_pos) {
        // the content's first line may itself be a cut delimiter
        size_t n_have = n_len - n_pos;
        if (n_have < str_lead.size() - 1 && std::memcmp(p_data + n_pos, str_lead.data() + 1, n_have) == 0)
            return n_pos;
    }
    for (size_t n_at = n_start; n_at < n_len; ++n_at) {
        size_t n_skip = 0;
        if (p_data[n_at] == '\r') {
            if (n_at + 1 == n_len)
                return n_at;
            if (p_data[n_at + 1] != '\n')
                continue;
            n_skip = 1;
        } else if (p_data[n_at] != '\n') {
            continue;
        }
        size_t n_have = n_len - n_at - n_skip;
        if (n_have < str_lead.size() && std::memcmp(p_data + n_at + n_skip, str_lead.data(), n_have) == 0)
            return n_at;
    }
    return n_len;
}

void web_request::parseFormData(const char *buf, size_t len) {
    if (m_form_state == FORM_EPILOGUE || m_boundary.empty())
        return;  // read and dropped
    // Bytes held from the last read go first; without them the read itself
    // is parsed where it lies.
    const char *p_data = buf;
    size_t n_len = len;
    if (!m_scan.empty()) {
        m_scan.append(buf, len);
        p_data = m_scan.data();
        n_len = m_scan.size();
    }
    size_t n_pos = 0;
    while (n_pos < n_len && m_form_state != FORM_EPILOGUE) {
        if (m_form_state == FORM_CONTENT) {
            bool b_more = false;
            n_pos = content_scan(p_data, n_len, n_pos, false, &b_more);
            if (b_more)
                break;
            continue;
        }
        const char *p_nl = static_cast<const char *>(std::memchr(p_data + n_pos, '\n', n_len - n_pos));
        if (p_nl == nullptr) {
            if (n_len - n_pos > WEB_PART_HEADER_LINE_MAX) {
                if (m_form_state == FORM_HEADERS) {
                    throw http::exception("Part header line too long", http::status_code::bad_request);
                }
                n_pos = n_len;  // a long preamble line is no delimiter
                m_b_line_skip = true;
            }
            break;
        }
        size_t n_nl = static_cast<size_t>(p_nl - p_data);
        bool b_cr = n_nl > n_pos && p_data[n_nl - 1] == '\r';
        size_t n_line = n_nl - n_pos - (b_cr ? 1 : 0);
        int32_t n_delim = !m_b_line_skip ? delimiter_kind(p_data + n_pos, n_line) : 0;
        m_b_line_skip = false;
        form_line(p_data + n_pos, n_line, b_cr ? "\r\n" : "\n", n_delim);
        if (m_form_state == FORM_CONTENT)
            m_b_line_out = false;  // the part's content begins on a line of its own
        n_pos = n_nl + 1;
    }
    std::string str_rest(p_data + n_pos, n_len - n_pos);
    m_scan.swap(str_rest);
}

void web_request::form_line(const char *p_line, size_t n_len, const char *p_break, int32_t n_delim) {
    (void)p_break;
    switch (m_form_state) {
        case FORM_PREAMBLE:
            if (n_delim == 1) {
                first_boundary();
            } else if (n_delim == 2) {
                m_form_state = FORM_EPILOGUE;  // a closing delimiter first: an empty form
            }
            break;
        case FORM_HEADERS:
            if (n_delim != 0) {
                close_part(true);  // a part without content
                if (n_delim == 2)
                    last_boundary();
            } else if (n_len == 0) {
                m_continue = true;
                m_form_state = FORM_CONTENT;
            } else {
                part_header_line(p_line, n_len);
            }
            break;
        case FORM_CONTENT:
        case FORM_EPILOGUE:
            break;  // content is scanned by content_scan
    }
}

void web_request::first_boundary() {
    m_firstBoundaryFound = true;
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "first bound m_lineLength %d\n",
               static_cast<int>(m_boundary.size() + 2));
    if (!upload_slot_acquire(this)) {
        LOG_ERROR("DEVICE", "File transfer ...");
        throw http::exception("File transfer not acceptable", http::status_code::not_acceptable,
                              "File transfer not acceptable");
    }
    m_continue = false;
    m_partName.clear();
    m_partFileName.clear();
    m_form_state = FORM_HEADERS;
}

void web_request::last_boundary() {
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "end bound thisLine\n");
    close_part(true);
    m_lastBoundaryFound = true;
    m_continue = false;
    m_form_state = FORM_EPILOGUE;
    upload_slot_release(this);
}

void web_request::part_header_line(const char *p_line, size_t n_len) {
    std::string str_line(p_line, n_len);
    size_t n_colon = str_line.find(':');
    if (n_colon == std::string::npos || str_line.compare(0, n_colon, "Content-Disposition") != 0)
        return;
    m_partName = getDispositionValue(str_line, n_colon + 1, "name");
    m_partFileName = getDispositionValue(str_line, n_colon + 1, "filename");
    if (!mio_directoryexist(m_upload_dir.c_str()))
        mio_createdirectory(m_upload_dir.c_str());
    if (!plain_file_name(m_partName)) {
        throw http::exception("Part name is not a plain file name", http::status_code::bad_request);
    }
    close_part(true);
    // Written beside its name and put in place at its end; never through a
    // link someone left in the upload folder.
    m_fp = upload_part_open(m_upload_dir, m_partName);
    if (m_fp < 0) {
        LOG_ERROR("DEVICE", "upload part %s cannot be created: %s", m_partName.c_str(), std::strerror(errno));
        throw http::exception("Upload file cannot be written", http::status_code::internal_server_error,
                              "Upload file cannot be written");
    }
    m_n_part_written = 0;
    m_n_writeback_from = 0;
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "m_partName %s\n", m_partName.c_str());
    LOG_PRINTF(SDK_LOG_LEVEL_ERROR, "UPGRADE", "m_partFileName %s\n", m_partFileName.c_str());
}

// Part content goes to the part's file as it stands in the read.
void web_request::content_out(const char *p_data, size_t n_len) {
    if (m_fp < 0 || n_len == 0)
        return;  // content of a part without a file is dropped
    size_t n_done = 0;
    while (n_done < n_len) {
        ssize_t n_wr = ::write(m_fp, p_data + n_done, n_len - n_done);
        if (n_wr < 0 && errno == EINTR)
            continue;
        if (n_wr <= 0) {
            LOG_ERROR("DEVICE", "upload part %s write failed: %s", m_partName.c_str(), std::strerror(errno));
            throw http::exception("Upload file cannot be written", http::status_code::internal_server_error,
                                  "Upload file cannot be written");
        }
        n_done += static_cast<size_t>(n_wr);
    }
    m_n_part_written += n_len;
    if (m_n_part_written - m_n_writeback_from >= WEB_PART_WRITEBACK_SIZE) {
        // Starts the disk write of the stretch and goes on reading; a
        // failure here shows again at the flush of the part's end.
        ::sync_file_range(m_fp, static_cast<off64_t>(m_n_writeback_from),
                          static_cast<off64_t>(m_n_part_written - m_n_writeback_from), SYNC_FILE_RANGE_WRITE);
        m_n_writeback_from = m_n_part_written;
    }
}

// b_sync: flushed to the disk once, before it takes the name. A part cut
// short (b_sync false) takes its name with what arrived of it, as it did
// when it was written in place.
void web_request::close_part(bool b_sync) {
    if (m_fp < 0)
        return;
    bool b_flushed = !b_sync || ::fsync(m_fp) == 0;
    int n_errno = errno;
    ::close(m_fp);
    m_fp = -1;
    if (!b_flushed) {
        upload_part_discard(m_upload_dir, m_partName);
        LOG_ERROR("DEVICE", "upload part %s flush failed: %s", m_partName.c_str(), std::strerror(n_errno));
        throw http::exception("Upload file cannot be written", http::status_code::internal_server_error,
                              "Upload file cannot be written");
    }
    if (upload_part_install(m_upload_dir, m_partName) != 0) {
        LOG_ERROR("DEVICE", "upload part %s cannot take its name: %s", m_partName.c_str(), std::strerror(errno));
        throw http::exception("Upload file cannot be written", http::status_code::internal_server_error,
                              "Upload file cannot be written");
    }
    m_partName.clear();
    m_partFileName.clear();
}

void web_request::abandon_upload() {
    try {
        close_part(false);
    } catch (...) {
    }
    m_form_state = FORM_EPILOGUE;
    upload_request_gone(this, false);
}

// ---- GET query ----------------------------------------------------------------

std::string web_request::get_uri_header() const {
    size_t n_q = m_uri.find('?');
    return n_q == std::string::npos ? m_uri : m_uri.substr(0, n_q);
}

std::string web_request::get_uri_body(int32_t *p_n_err) const {
    if (p_n_err != nullptr)
        *p_n_err = 0;
    size_t n_q = m_uri.find('?');
    if (n_q == std::string::npos)
        return std::string();
    LOG_DEBUG("TRANSFER", "url : %s", auth_uri_for_log(m_uri).c_str());

    for (const uri_string_key_t &row : g_uri_string_keys) {
        if (m_uri.find(row.p_prefix) == std::string::npos)
            continue;
        mio_json *p_obj = mio_json_createobject();
        if (p_obj == nullptr)
            return std::string();
        size_t n_eq = m_uri.find('=');
        mio_json_additemtoobject(p_obj, row.p_key, mio_json_createstring(m_uri.substr(n_eq + 1).c_str()));
        return print_object(p_obj);
    }

    mio_json *p_obj = mio_json_createobject();
    if (p_obj == nullptr)
        return std::string();
    size_t n_sep = n_q;
    for (;;) {
        size_t n_eq = m_uri.find('=', n_sep);
        if (n_eq == std::string::npos)
            break;
        size_t n_amp = m_uri.find('&', n_eq);
        std::string str_key = m_uri.substr(n_sep + 1, n_eq - n_sep - 1);
        std::string str_val =
            m_uri.substr(n_eq + 1, n_amp == std::string::npos ? std::string::npos : n_amp - n_eq - 1);
        // The access token is the access check's, no route's parameter: a
        // hex token that starts with ten digits is no 32-bit number either.
        if (str_key == "token") {
            if (n_amp == std::string::npos)
                break;
            n_sep = n_amp;
            continue;
        }
        int32_t n_num = 0;
        bool b_string = !str_val.empty() && str_val[0] == '"';
        if (str_key.size() > WEB_QUERY_ITEM_MAX || str_val.size() > WEB_QUERY_ITEM_MAX ||
            (!b_string && !query_number(str_val, &n_num))) {
            mio_json_delete(p_obj);
            if (p_n_err != nullptr)
                *p_n_err = CC_ERR_MALFORMED;
            return std::string();
        }
        if (b_string) {
            std::string str_text =
                str_val.size() >= 2 ? str_val.substr(1, str_val.size() - 2) : std::string();
            mio_json_additemtoobject(p_obj, str_key.c_str(), mio_json_createstring(str_text.c_str()));
        } else {
            mio_json_additemtoobject(p_obj, str_key.c_str(), mio_json_createnumber(n_num));
        }
        if (n_amp == std::string::npos)
            break;
        n_sep = n_amp;
    }
    return print_object(p_obj);
}
