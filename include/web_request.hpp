// Request type of the web servers (request_type of web_server_config).
//
// Reads a request as the library's request parser does (request line,
// headers, a body of known length) and adds:
//   - a body of media type "multipart/form-data" is never held in memory: it
//     is parsed as it arrives and each part's content is written to the file
//     upload_dir() + the part's form field name (beside it until the part
//     ends, then put in its place); one upload at a time (the
//     upload slot, http_upload.h); lines split between reads are handled;
//   - any other body is held in memory up to WEB_MEMORY_BODY_MAX (413 above);
//   - the read progress of the three import routes (http_upload.h);
//   - the query of a GET as JSON text and the target without its query.
// Refusals are thrown as websocketpp::http::exception; the connection turns
// them into an error answer and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <websocketpp/http/parser.hpp>

// Largest body kept in memory (every body but a multipart upload).
constexpr size_t WEB_MEMORY_BODY_MAX = 4 * 1024 * 1024;
// Longest key or value of a GET query.
constexpr size_t WEB_QUERY_ITEM_MAX = 255;
// Longest line of a part's header block.
constexpr size_t WEB_PART_HEADER_LINE_MAX = 16000;
// Part content gathered before it is written out.
constexpr size_t WEB_PART_FLUSH_SIZE = 10240000;
// Part content handed to the disk while the part is still arriving, in
// stretches of this size, so that the one flush at the part's end waits only
// for the last stretch.
constexpr size_t WEB_PART_WRITEBACK_SIZE = 8 * 1024 * 1024;

class web_request : public websocketpp::http::parser::parser {
  public:
    typedef std::shared_ptr<web_request> ptr;

    web_request();
    ~web_request();
    web_request(const web_request &) = delete;
    web_request &operator=(const web_request &) = delete;

    // One read of the connection; the bytes used (the rest belongs to what
    // follows the request, e.g. WebSocket frames).
    size_t consume(const char *buf, size_t len);
    bool ready() const { return m_ready; }

    std::string raw() const;
    std::string raw_head() const;
    void set_method(const std::string &str_method);
    const std::string &get_method() const { return m_method; }
    void set_uri(const std::string &str_uri) { m_uri = str_uri; }
    const std::string &get_uri() const { return m_uri; }

    // The query of the target as the text of a JSON object, "" without '?'.
    // *p_n_err (optional) is CC_ERR_MALFORMED for a key or value above
    // WEB_QUERY_ITEM_MAX bytes or a number outside the signed 32-bit range
    // (the text is "" then), else 0.
    std::string get_uri_body(int32_t *p_n_err = nullptr) const;
    // The target up to its first '?'.
    std::string get_uri_header() const;

    // Media type and boundary of the request's Content-Type.
    const std::string &part_content_type() const { return m_partContentType; }
    const std::string &boundary() const { return m_boundary; }
    bool is_form_upload() const { return m_partContentType == "multipart/form-data"; }
    // Whether the head has been read whole.
    bool head_done() const { return m_b_head_done; }

    // Value of parameter `key` in a header line, looked up from `start`.
    static std::string getDispositionValue(const std::string &line, size_t start, const std::string &key);
    // Removes leading and trailing blanks (' ' only) in place.
    static std::string &trim(std::string &s);

  private:
    enum form_state_e { FORM_PREAMBLE, FORM_HEADERS, FORM_CONTENT, FORM_EPILOGUE };

    size_t consume_head(const char *buf, size_t len);
    void process_request_line(std::string::iterator begin, std::string::iterator end);
    void parseHeaders();
    bool prepare_body_length();
    size_t process_body(const char *buf, size_t len);
    void body_complete();

    void parseFormData(const char *buf, size_t len);
    size_t content_scan(const char *p_data, size_t n_len, size_t n_pos, bool b_last, bool *p_b_more);
    size_t content_keep(const char *p_data, size_t n_len, size_t n_pos) const;
    int32_t delimiter_kind(const char *p_line, size_t n_len) const;
    void form_line(const char *p_line, size_t n_len, const char *p_break, int32_t n_delim);
    void part_header_line(const char *p_line, size_t n_len);
    void first_boundary();
    void last_boundary();
    void content_out(const char *p_data, size_t n_len);
    // Closes the part's file; b_sync: the part ended with its delimiter or
    // the body, and its content is flushed to the disk first.
    void close_part(bool b_sync);
    void abandon_upload();

    std::string m_method;
    std::string m_uri;
    bool m_ready = false;
    bool m_b_head_done = false;
    std::string m_head_buf;  // head bytes not yet split into lines

    std::string m_partContentType;
    std::string m_boundary;
    std::string m_partName;
    std::string m_partFileName;
    bool m_firstBoundaryFound = false;
    bool m_lastBoundaryFound = false;
    bool m_continue = false;  // inside a part's content
    form_state_e m_form_state = FORM_PREAMBLE;
    std::string m_scan;          // body bytes not yet classified (a line, or what may begin a delimiter)
    bool m_b_line_out = false;   // part content went out since the part's headers ended
    bool m_b_line_skip = false;  // the current preamble line is too long to be a delimiter
    int m_fp = -1;               // current part's file
    uint64_t m_n_part_written = 0;    // bytes of the current part written
    uint64_t m_n_writeback_from = 0;  // first of them not yet handed to the disk
    std::string m_upload_dir;
};
