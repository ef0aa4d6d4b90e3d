// The request reader fed directly: multipart bodies split at every point,
// refusals, the upload slot and progress, the GET query as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "board_paths.h"
#include "device.h"
#include "http_auth.h"
#include "http_upload.h"
#include "mio_json.h"
#include "public.h"
#include "test_board.h"
#include "web_request.hpp"
#include "web_test_util.h"

namespace http = websocketpp::http;

namespace {

// Builds raw HTTP request text in memory, pushes it through a web_request in chosen pieces, and
// checks what the reader's getters, the files under the upload directory and the Device singleton
// show afterwards. feed() folds the reader's ways of ending, an exception or a ready state, into
// one number that the tables compare. The upload slot flag and the progress record in Device
// outlive a request, so tests destroy requests deliberately where their end is what counts. The
// auth tests at the end use no fixture and rewrite the account file, which changes the token.
const char *const BOUNDARY = "----cc7d1f0e4b";

std::string root() {
    return board_root();
}
// Stored files carry the part's name, not its filename: the part {"file", "a.bin", ...} is read
// back from "file".
std::string upload_path(const std::string &str_name) {
    return root() + "/userdata/iot/file/" + str_name;
}

std::unique_ptr<web_request> new_request() {
    std::unique_ptr<web_request> p_req(new web_request());
    // Body size is therefore not what limits these requests; the "too large" row in head_refusals
    // comes from the smaller WEB_MEMORY_BODY_MAX, which applies to bodies held in memory.
    p_req->set_max_body_size(3200000000u);  // as the connection sets it
    return p_req;
}

// Feeds the pieces; the status of a refusal, 0 when the request completed.
int feed(web_request *p_req, const std::string &str_all, const std::vector<size_t> &cuts) {
    // Cuts are absolute end offsets, not lengths: {3, 7} on 10 bytes feeds bytes 0-2, 3-6 and 7-9.
    // They must ascend and stay within the string, since a larger one would read past its end.
    size_t n_pos = 0;
    std::vector<size_t> ends = cuts;
    // The total size closes the list, so an empty cut list feeds the whole request in one call.
    ends.push_back(str_all.size());
    try {
        for (size_t n_end : ends) {
            // A repeated cut, or one equal to the size, would give an empty piece and is skipped.
            if (n_end <= n_pos)
                continue;
            size_t n_used = p_req->consume(str_all.data() + n_pos, n_end - n_pos);
            // -1 means the reader left bytes of a piece untaken, as it does with bytes after the
            // end of a request. Tests that expect this call consume() themselves.
            if (n_used != n_end - n_pos)
                return -1;
            n_pos = n_end;
        }
    } catch (const http::exception &e) {
        return e.m_error_code;
    }
    // -2 marks a request that took all its bytes without an error and still waits for more. Both
    // negative values stay clear of HTTP status codes.
    return p_req->ready() ? 0 : -2;
}

// Asked for again on each call instead of being kept, because auth_init() can replace the token
// while the tests run.
std::string token() {
    return web_token_of(root());
}

// Sends the current token, since a multipart request without a valid one is refused with 401
// before its parts are read. Tests of the progress record pass an import target, which decides the
// type recorded there.
std::string upload(const std::vector<web_part_t> &parts,
                   const std::string &str_target = "/olvan/v1/node/upgrade/upload") {
    return web_form_request(str_target, token(), BOUNDARY, web_form_body(BOUNDARY, parts));
}

// The flag belongs to the whole process: a slot left taken by one test would make uploads in later
// ones fail with not_acceptable.
bool slot_free() {
    return !Device::get_instance().e_file_load_flag;
}

// Content that tempts a line-based parser: near-miss delimiters, lone LF and
// CR, a delimiter-like text inside a line.
const std::string g_tricky = std::string("line1\r\nline2\n\r\n--") + BOUNDARY + "x\r\n--" + BOUNDARY +
                             "--z\r\n\r\r\n mid --" + BOUNDARY + " text\n--" + "\r\nlast\r";

// Clears the progress record before each test, so a state settled by an earlier one is not
// mistaken for a new result. The upload slot is not reset here; tests rely on their requests
// giving it back.
class request : public ::testing::Test {
  protected:
    void SetUp() override {
        device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
        st = device_file_ctl_state_stru_t();
    }
};

// One cut at every offset covers each delimiter, header line and content byte lying on a border
// between two calls. The second loop adds a third piece, so that a partial match has to survive
// two borders.
TEST_F(request, form_split_at_every_point_stores_parts_exactly) {
    const std::string str_config = "{\"type\":1}";
    std::string str_req = upload({{"config", "", str_config}, {"file", "a.bin", g_tricky}});
    // Starting at 1 and stopping below the size keeps both pieces non-empty.
    for (size_t n_cut = 1; n_cut < str_req.size(); ++n_cut) {
        std::unique_ptr<web_request> p_req = new_request();
        ASSERT_EQ(feed(p_req.get(), str_req, {n_cut}), 0) << "cut " << n_cut;
        ASSERT_EQ(web_read_file(upload_path("config")), str_config) << "cut " << n_cut;
        ASSERT_EQ(web_read_file(upload_path("file")), g_tricky) << "cut " << n_cut;
        // Multipart content goes to files only, so the in-memory body stays empty.
        ASSERT_TRUE(p_req->get_body().empty());
        // The request is still alive here, so the slot has to be released when the body completes
        // and not only in the destructor.
        ASSERT_TRUE(slot_free());
    }
    // Trying all pairs would grow with the square of the size, so offsets are sampled. Middle
    // pieces are 1, 12, 23 and so on bytes long; the first two can lie wholly inside the 18-byte
    // delimiter (CRLF, two dashes, 14 boundary characters).
    for (size_t n_a = 1; n_a < str_req.size(); n_a += 13) {
        for (size_t n_b = n_a + 1; n_b < str_req.size(); n_b += 11) {
            std::unique_ptr<web_request> p_req = new_request();
            ASSERT_EQ(feed(p_req.get(), str_req, {n_a, n_b}), 0) << n_a << "," << n_b;
            ASSERT_EQ(web_read_file(upload_path("file")), g_tricky) << n_a << "," << n_b;
        }
    }
}

// The CRLF before a delimiter belongs to the delimiter, not to the content: "crlf\r\n" is sent
// with a second CRLF behind it, and exactly one of the two may be dropped. The last entry opens
// with the delimiter text but goes on with a single dash, so it has to be stored as content.
TEST_F(request, form_content_endings_kept_byte_by_byte) {
    const std::vector<std::string> contents = {
        "no break", "crlf\r\n", "lf\n", "cr\r", "", "\r\n", "--" + std::string(BOUNDARY) + "-"};
    for (const std::string &str_content : contents) {
        std::string str_req = upload({{"file", "f", str_content}});
        // With a cut at every offset each call delivers a single byte, the hardest case for bytes
        // held back as a possible delimiter.
        std::vector<size_t> every;
        for (size_t n = 1; n < str_req.size(); ++n)
            every.push_back(n);
        std::unique_ptr<web_request> p_req = new_request();
        ASSERT_EQ(feed(p_req.get(), str_req, every), 0);
        EXPECT_EQ(web_read_file(upload_path("file")), str_content);
    }
}

TEST_F(request, part_above_flush_size_arrives_whole) {
    // The content exceeds the flush size by 1500000 bytes, so it cannot be written in a single
    // flush of that size.
    std::string str_big = web_random_bytes(WEB_PART_FLUSH_SIZE + 1500000, 7);
    std::string str_req = upload({{"file", "big.bin", str_big}});
    std::vector<size_t> cuts;
    for (size_t n = 65535; n < str_req.size(); n += 65535)
        cuts.push_back(n);
    std::unique_ptr<web_request> p_req = new_request();
    ASSERT_EQ(feed(p_req.get(), str_req, cuts), 0);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(web_read_file(upload_path("file")) == str_big);
}

// A part replacing an earlier upload of its name: the earlier file stays
// whole until the part has ended, then the new content has the name and
// nothing is left beside it. A part cut short still takes its name with
// what arrived of it. A link left where the part is written is replaced,
// never written through.
TEST_F(request, part_replacing_an_earlier_upload_takes_its_name_at_its_end) {
    const std::string str_old = web_random_bytes(300000, 11);
    ASSERT_EQ(feed(new_request().get(), upload({{"file", "f", str_old}}), {}), 0);
    const std::string str_new = web_random_bytes(200000, 12);
    std::string str_req = upload({{"file", "f", str_new}});
    // The offset lies 100000 bytes into the new content, so exactly that much of it has been fed
    // when the first call returns.
    size_t n_half = str_req.find(str_new) + 100000;
    std::unique_ptr<web_request> p_req = new_request();
    // consume() is called directly because feed() would run on to the end, and the state halfway
    // is what matters.
    ASSERT_EQ(p_req->consume(str_req.data(), n_half), n_half);
    EXPECT_TRUE(web_read_file(upload_path("file")) == str_old);
    ASSERT_EQ(p_req->consume(str_req.data() + n_half, str_req.size() - n_half), str_req.size() - n_half);
    ASSERT_TRUE(p_req->ready());
    EXPECT_TRUE(web_read_file(upload_path("file")) == str_new);
    EXPECT_FALSE(web_file_exists(upload_path(".file.part")));

    p_req = new_request();
    ASSERT_EQ(p_req->consume(str_req.data(), n_half), n_half);
    p_req.reset();  // the connection went away
    // All 100000 bytes received have to be there, including any the reader was still holding back
    // as a possible start of a delimiter.
    EXPECT_TRUE(web_read_file(upload_path("file")) == str_new.substr(0, 100000));
    EXPECT_FALSE(web_file_exists(upload_path(".file.part")));

    const std::string str_outside = root() + "/tmp/outside";
    web_write_file(str_outside, "kept");
    // symlink() fails if the name exists, so this step also depends on the aborted upload having
    // removed its ".file.part".
    ASSERT_EQ(::symlink(str_outside.c_str(), upload_path(".file.part").c_str()), 0);
    ASSERT_EQ(feed(new_request().get(), upload({{"file", "f", "linked"}}), {}), 0);
    EXPECT_EQ(web_read_file(upload_path("file")), "linked");
    EXPECT_EQ(web_read_file(str_outside), "kept");
}

// The part name becomes a file name, so an empty name, the two dot entries and any name holding a
// slash must be refused before a file is created.
TEST_F(request, part_names_that_are_no_plain_file_name_are_refused) {
    const std::vector<std::string> names = {"", ".", "..", "../escape", "a/b", "/tmp/x"};
    for (const std::string &str_name : names) {
        std::string str_req = upload({{str_name, "x", "payload"}});
        std::unique_ptr<web_request> p_req = new_request();
        EXPECT_EQ(feed(p_req.get(), str_req, {}), http::status_code::bad_request) << "'" << str_name << "'";
        // Checked while the refused request still exists: the refusal itself must leave the slot
        // free.
        EXPECT_TRUE(slot_free()) << str_name;
    }
    // These are the places where "../escape" and "a/b" would have ended up had the names been
    // joined to the upload directory unchecked.
    EXPECT_FALSE(web_file_exists(root() + "/userdata/iot/escape"));
    EXPECT_FALSE(web_file_exists(root() + "/userdata/iot/file/a"));
}

TEST_F(request, second_upload_refused_while_one_holds_the_slot) {
    std::string str_req = upload({{"file", "f", "first"}});
    std::unique_ptr<web_request> p_first = new_request();
    // The cut falls just before the first content byte; the slot is already held by then, although
    // no content has arrived.
    size_t n_half = str_req.find("first");
    ASSERT_EQ(p_first->consume(str_req.data(), n_half), n_half);
    ASSERT_FALSE(slot_free());

    std::unique_ptr<web_request> p_second = new_request();
    std::string str_second = upload({{"file", "f", "second"}});
    try {
        // Called without feed(), which returns only the status, because the message text is
        // checked as well.
        p_second->consume(str_second.data(), str_second.size());
        FAIL() << "second upload accepted";
    } catch (const http::exception &e) {
        EXPECT_EQ(e.m_error_code, http::status_code::not_acceptable);
        EXPECT_EQ(e.m_error_msg, "File transfer not acceptable");
    }
    p_second.reset();
    EXPECT_FALSE(slot_free());  // the refused request does not free the holder's slot

    ASSERT_EQ(p_first->consume(str_req.data() + n_half, str_req.size() - n_half), str_req.size() - n_half);
    EXPECT_TRUE(p_first->ready());
    EXPECT_TRUE(slot_free());
    EXPECT_EQ(web_read_file(upload_path("file")), "first");
    // p_first still exists at this point, so a finished request must not block the next upload.
    p_second = new_request();
    EXPECT_EQ(feed(p_second.get(), upload({{"file", "f", "again"}}), {}), 0);
}

TEST_F(request, upload_that_ends_early_frees_slot_and_fails_its_progress) {
    std::string str_req =
        upload({{"file", "f", web_random_bytes(200000, 3)}}, "/olvan/v1/system/auxiliary/tempfile/import");
    std::unique_ptr<web_request> p_req = new_request();
    size_t n_pos = 0;
    // Three pieces make 90000 bytes of a request slightly above 200000, which puts the percentage
    // strictly between 0 and 100.
    for (int n = 0; n < 3; ++n, n_pos += 30000)
        p_req->consume(str_req.data() + n_pos, 30000);
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    // State 1 is a running transfer, and 4, expected after the reset below, a failed one. The type
    // follows the target: 3 for this import, 2 for the project-file import.
    EXPECT_EQ(st.state, 1);
    EXPECT_EQ(st.type, 3);
    EXPECT_EQ(st.mode, 1);
    EXPECT_GT(st.percent, 0);
    EXPECT_LT(st.percent, 100);
    EXPECT_FALSE(slot_free());
    p_req.reset();  // the connection went away
    EXPECT_TRUE(slot_free());
    EXPECT_EQ(st.state, 4);
}

// Whatever the route answers, the progress it was fed ends; one whose route
// never ran (refused before it) ends failed when the request goes.
TEST_F(request, import_progress_ends_once_the_route_has_answered) {
    const std::string str_req =
        upload({{"file", "f", web_random_bytes(200000, 5)}}, "/olvan/v1/project-file/import");
    device_file_ctl_state_stru_t &st = Device::get_instance().st_file_ctl_state;
    // In n_percent, -1 means the percentage must stay where reading the body left it; only success
    // moves it to 100.
    struct row_t {
        const char *p_name;
        int n_answer;  // 1 success, 0 failure, -1 none
        int32_t n_state;
        int32_t n_percent;
    } rows[] = {{"route succeeded", 1, 2, 100}, {"route failed", 0, 4, -1}, {"no route ran", -1, 4, -1}};
    for (const row_t &row : rows) {
        // The fixture clears the record once per test, so each row has to start it afresh.
        st = device_file_ctl_state_stru_t();
        std::unique_ptr<web_request> p_req = new_request();
        ASSERT_EQ(feed(p_req.get(), str_req, {30000, 60000, 120000}), 0) << row.p_name;
        EXPECT_EQ(st.state, 1) << row.p_name;  // the body alone does not end it
        EXPECT_EQ(st.type, 2) << row.p_name;
        EXPECT_TRUE(slot_free()) << row.p_name;
        // Kept for the failure rows, which compare against it. It stays below 100 because the
        // route's own work is still to come.
        int32_t n_read_percent = st.percent;
        EXPECT_LT(n_read_percent, 100) << row.p_name;
        // The row with -1 skips the answer and leaves it to the request's destructor to settle the
        // progress as failed.
        if (row.n_answer >= 0)
            upload_route_answered(p_req.get(), row.n_answer == 1);
        // Destroyed before the checks, which shows that the destructor does not overwrite a result
        // already set: the first row keeps 2 and 100.
        p_req.reset();
        EXPECT_EQ(st.state, row.n_state) << row.p_name;
        EXPECT_EQ(st.percent, row.n_percent >= 0 ? row.n_percent : n_read_percent) << row.p_name;
    }
    // A route that settled the progress itself keeps its own figures.
    st = device_file_ctl_state_stru_t();
    std::unique_ptr<web_request> p_req = new_request();
    ASSERT_EQ(feed(p_req.get(), str_req, {30000, 60000}), 0);
    // Stands in for a route that failed at 80 percent and recorded it. The success reported next
    // must change neither figure, since the state is no longer 1.
    st.percent = 80;
    st.state = 4;
    upload_route_answered(p_req.get(), true);
    EXPECT_EQ(st.state, 4);
    EXPECT_EQ(st.percent, 80);
}

// What the endpoint tells a request before reading it: the push port takes
// no upload (refused before any part is written), and a client that waits
// for "100 Continue" gets it once the access check passed.
TEST_F(request, endpoint_options_push_port_refusal_and_continue) {
    const std::string str_form = upload({{"file", "f", "payload"}});
    {
        std::unique_ptr<web_request> p_req = new_request();
        upload_request_open(p_req.get(), false, nullptr);
        EXPECT_EQ(feed(p_req.get(), str_form, {}), http::status_code::upgrade_required);
        EXPECT_FALSE(web_file_exists(upload_path("file")));
        EXPECT_TRUE(slot_free());
    }
    const std::string str_json = std::string("PUT /olvan/v1/node/general HTTP/1.1\r\nHost: x\r\n") +
                                 "Authorization: Bearer " + token() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    // Inserts the line behind the first CRLF, making it the first header. Content-Length counts
    // only the body and so stays right; the same holds for the token and version replacements
    // below.
    auto with_header = [](std::string str_req, const std::string &str_line) {
        return str_req.insert(str_req.find("\r\n") + 2, str_line + "\r\n");
    };
    std::string str_bad_token = with_header(str_form, "Expect: 100-continue");
    str_bad_token.replace(str_bad_token.find(token()), token().size(), "0123");
    std::string str_http10 = with_header(str_form, "Expect: 100-continue");
    str_http10.replace(str_http10.find("HTTP/1.1"), 8, "HTTP/1.0");
    // The last row shows that with uploads turned off a JSON request is still read to its end, but
    // no interim reply goes out. The HTTP/1.0 row gets none either, as that version has no 1xx
    // replies.
    struct row_t {
        const char *p_name;
        std::string str_req;
        bool b_uploads;
        int n_status;
        bool b_continue;
    } rows[] = {
        {"upload", with_header(str_form, "Expect: 100-continue"), true, 0, true},
        {"letter case", with_header(str_form, "Expect: 100-Continue"), true, 0, true},
        {"no Expect", str_form, true, 0, false},
        {"unauthorised upload", str_bad_token, true, http::status_code::unauthorized, false},
        {"HTTP/1.0", str_http10, true, 0, false},
        {"body held in memory", with_header(str_json, "Expect: 100-continue"), true, 0, true},
        {"push port", with_header(str_json, "Expect: 100-continue"), false, 0, false},
    };
    for (const row_t &row : rows) {
        // Declared before the request so that it outlives it; the callback handed over below keeps
        // a reference to this vector.
        std::vector<std::string> arr_sent;
        std::unique_ptr<web_request> p_req = new_request();
        upload_request_open(p_req.get(), row.b_uploads,
                            [&arr_sent](const std::string &str_bytes) { arr_sent.push_back(str_bytes); });
        // Head and body go in separate calls, as from a client that holds its body back until it
        // is told to continue.
        size_t n_head = row.str_req.find("\r\n\r\n") + 4;
        EXPECT_EQ(feed(p_req.get(), row.str_req, {n_head}), row.n_status) << row.p_name;
        std::vector<std::string> arr_expected;
        if (row.b_continue)
            arr_expected.push_back("HTTP/1.1 100 Continue\r\n\r\n");
        // Comparing the whole list also catches a reply sent twice, or one sent to an unauthorised
        // request.
        EXPECT_EQ(arr_sent, arr_expected) << row.p_name;
    }
}

// No row sends any body bytes, so each refusal has to come from the head alone; a reader that
// waited for the body would make feed() return -2. The last two rows differ in having no token and
// a wrong one, and both end in 401.
TEST_F(request, head_refusals) {
    const std::string str_host = "Host: x\r\n";
    struct row_t {
        std::string str_req;
        int n_status;
    } rows[] = {
        {"GET / HTTP/1.1\r\n\r\n", http::status_code::bad_request},  // no Host
        {"GET / HTTP/1.1\r\n" + str_host + "X: " + std::string(17000, 'a') + "\r\n\r\n",
         http::status_code::request_header_fields_too_large},
        {"POST /a HTTP/1.1\r\n" + str_host + "Content-Length: 12x\r\n\r\n", http::status_code::bad_request},
        {"POST /a HTTP/1.1\r\n" + str_host + "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(WEB_MEMORY_BODY_MAX + 1) + "\r\n\r\n",
         http::status_code::request_entity_too_large},
        {"POST /a HTTP/1.1\r\n" + str_host +
             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 10\r\n\r\n",
         http::status_code::unauthorized},
        {"POST /a HTTP/1.1\r\n" + str_host +
             "Authorization: Bearer nope\r\nContent-Type: multipart/form-data; "
             "boundary=b\r\nContent-Length: 10\r\n\r\n",
         http::status_code::unauthorized},
    };
    for (const row_t &row : rows) {
        std::unique_ptr<web_request> p_req = new_request();
        EXPECT_EQ(feed(p_req.get(), row.str_req, {}), row.n_status) << row.str_req.substr(0, 60);
    }
    // A multipart body of that size streams into files instead.
    std::unique_ptr<web_request> p_req = new_request();
    std::string str_head = "POST /a HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token() +
                           "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                           std::to_string(WEB_MEMORY_BODY_MAX + 1) + "\r\n\r\n";
    // Fed directly because the body never follows, which feed() would report as -2.
    EXPECT_EQ(p_req->consume(str_head.data(), str_head.size()), str_head.size());
    EXPECT_FALSE(p_req->ready());
}

// The body ends after the 7 bytes of Content-Length. The 5 bytes of "EXTRA" are not taken, and the
// return value tells the caller where the rest begins.
TEST_F(request, memory_body_and_trailing_bytes) {
    std::string str_req =
        "POST /olvan/v1/node/selfcheck HTTP/1.1\r\nHost: x\r\nContent-Type: application/json; "
        "charset=utf-8\r\nContent-Length: 7\r\n\r\n{\"a\":1}EXTRA";
    std::unique_ptr<web_request> p_req = new_request();
    EXPECT_EQ(p_req->consume(str_req.data(), str_req.size()), str_req.size() - 5);
    EXPECT_TRUE(p_req->ready());
    EXPECT_EQ(p_req->get_body(), "{\"a\":1}");
    EXPECT_EQ(p_req->part_content_type(), "application/json");
}

// Quotes around a boundary are removed and spaces inside them kept; without the parameter the
// boundary is empty. These requests announce no body, so the multipart rows complete without a
// token.
TEST_F(request, content_type_media_type_and_boundary) {
    struct row_t {
        const char *p_value, *p_media, *p_boundary;
    } rows[] = {
        {"multipart/form-data; boundary=xyz", "multipart/form-data", "xyz"},
        {"multipart/form-data; boundary=\"q u\"", "multipart/form-data", "q u"},
        {"multipart/form-data; charset=utf-8; boundary=abc", "multipart/form-data", "abc"},
        {"application/json; charset=utf-8", "application/json", ""},
        {"text/plain", "text/plain", ""},
    };
    for (const row_t &row : rows) {
        std::string str_req =
            std::string("GET / HTTP/1.1\r\nHost: x\r\nContent-Type: ") + row.p_value + "\r\n\r\n";
        std::unique_ptr<web_request> p_req = new_request();
        ASSERT_EQ(feed(p_req.get(), str_req, {}), 0);
        EXPECT_EQ(p_req->part_content_type(), row.p_media);
        EXPECT_EQ(p_req->boundary(), row.p_boundary);
    }
}

// An unquoted value ends before the blank or semicolon, so "cfg ; x=1" gives "cfg". An absent key,
// an empty value and an unclosed quote all give an empty string, which a part name must not be.
TEST_F(request, disposition_values) {
    const std::string str_line = " form-data; name=\"file\"; filename=\"a b.bin\"";
    EXPECT_EQ(web_request::getDispositionValue(str_line, 0, "name"), "file");
    EXPECT_EQ(web_request::getDispositionValue(str_line, 0, "filename"), "a b.bin");
    EXPECT_EQ(web_request::getDispositionValue(" form-data;name=cfg ; x=1", 0, "name"), "cfg");
    EXPECT_EQ(web_request::getDispositionValue(" form-data; name=\"\"", 0, "name"), "");
    EXPECT_EQ(web_request::getDispositionValue(" form-data; name=\"open", 0, "name"), "");
    EXPECT_EQ(web_request::getDispositionValue(" form-data", 0, "name"), "");
}

// The query of a GET as the JSON text its route receives.
TEST_F(request, query_as_json) {
    // Unquoted values become 32-bit integers: "12abc" gives 12, "abc" gives 0, and 2147483648, one
    // above the maximum, is refused. The vId and viTimelineId values stay strings, which keeps
    // their leading zeros; the latter even takes in the "&x=1" behind it. The token has to be
    // dropped before any conversion, as digits like 81234567890 would otherwise count as an
    // overflow.
    struct row_t {
        const char *p_target;
        const char *p_json;  // compact form, nullptr: refused
    } rows[] = {
        {"/olvan/v1/node/list?a=1&b=\"word\"", "{\"a\":1,\"b\":\"word\"}"},
        {"/olvan/v1/node/list?n=12abc", "{\"n\":12}"},
        {"/olvan/v1/node/list?n=abc", "{\"n\":0}"},
        {"/olvan/v1/node/list?n=-2147483648", "{\"n\":-2147483648}"},
        {"/olvan/v1/node/list?n=2147483648", nullptr},
        {"/olvan/v1/centralctrl/vi_cache?vId=000123", "{\"vId\":\"000123\"}"},
        {"/olvan/v1/centralctrl/timeline_state?viTimelineId=0042&x=1", "{\"viTimelineId\":\"0042&x=1\"}"},
        {"/olvan/v1/node/list?k=\"", "{\"k\":\"\"}"},
        // The access token is left out, whatever digits it starts with.
        {"/olvan/v1/node/list?token=81234567890abcdef&a=1", "{\"a\":1}"},
        {"/olvan/v1/node/list?a=1&token=99999999999e", "{\"a\":1}"},
    };
    for (const row_t &row : rows) {
        std::string str_req = std::string("GET ") + row.p_target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        std::unique_ptr<web_request> p_req = new_request();
        // A query that cannot be converted does not stop the reading; the error appears only when
        // get_uri_body() is called.
        ASSERT_EQ(feed(p_req.get(), str_req, {}), 0);
        int32_t n_err = 0;
        std::string str_json = p_req->get_uri_body(&n_err);
        if (row.p_json == nullptr) {
            EXPECT_NE(n_err, 0) << row.p_target;
            continue;
        }
        EXPECT_EQ(n_err, 0) << row.p_target;
        // Parsing and printing again removes differences in white space, so the table depends only
        // on keys, values and their order.
        mio_json *p_tree = mio_json_parse(str_json.c_str());
        ASSERT_NE(p_tree, nullptr) << str_json;
        char *p_compact = mio_json_printunformatted(p_tree);
        EXPECT_STREQ(p_compact, row.p_json) << row.p_target;
        // The printed text and the tree are separate allocations, and each has to be released.
        free(p_compact);
        mio_json_delete(p_tree);
    }
    std::unique_ptr<web_request> p_req = new_request();
    ASSERT_EQ(feed(p_req.get(), "GET /olvan/v1/node/list HTTP/1.1\r\nHost: x\r\n\r\n", {}), 0);
    EXPECT_EQ(p_req->get_uri_body(), "");
    EXPECT_EQ(p_req->get_uri_header(), "/olvan/v1/node/list");

    // A key of 257 characters and a quoted value of 300 are both over the limit: the result is
    // empty and the error set, not a shortened text.
    for (const std::string &str_q :
         {"k" + std::string(256, 'a') + "=1", "k=\"" + std::string(300, 'v') + "\""}) {
        std::unique_ptr<web_request> p_long = new_request();
        ASSERT_EQ(feed(p_long.get(), "GET /olvan/v1/node/list?" + str_q + " HTTP/1.1\r\nHost: x\r\n\r\n", {}),
                  0);
        int32_t n_err = 0;
        EXPECT_EQ(p_long->get_uri_body(&n_err), "");
        EXPECT_NE(n_err, 0);
    }
}

// ---- account and token ----------------------------------------------------------

TEST(auth, factory_account_logs_in_and_account_file_is_private) {
    // The order of steps matters: the checks on the factory account and its token come first,
    // because the later steps break the account file and so end that token.
    std::string str_path = root() + "/userdata/iot/api_account.json";
    struct stat st;
    ASSERT_EQ(::stat(str_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string str_file = web_read_file(str_path);
    // The password must not appear in the file in the form in which login receives it.
    EXPECT_EQ(str_file.find("T2xtZWd4"), std::string::npos);
    std::string str_token = token();
    ASSERT_EQ(str_token.size(), 64u);

    std::string str_out;
    EXPECT_EQ(auth_check_login("admin", "T2xtZWd4", &str_out), 0);
    EXPECT_EQ(str_out, str_token);
    // Emptied so that the check after the three failed logins proves they wrote no token. A wrong
    // password, a user name in another letter case and an empty password share one error code, so
    // the caller cannot tell which was wrong.
    str_out.clear();
    EXPECT_EQ(auth_check_login("admin", "T2xtZWd5", &str_out), CC_ERR_MISSING_ARG);
    EXPECT_EQ(auth_check_login("Admin", "T2xtZWd4", &str_out), CC_ERR_MISSING_ARG);
    EXPECT_EQ(auth_check_login("admin", "", &str_out), CC_ERR_MISSING_ARG);
    EXPECT_TRUE(str_out.empty());

    EXPECT_TRUE(auth_token_valid(str_token));
    EXPECT_FALSE(auth_token_valid(str_token.substr(0, 63)));
    EXPECT_FALSE(auth_token_valid(""));
    EXPECT_TRUE(auth_bearer_valid("Bearer " + str_token));
    // The scheme name matches in any letter case, and extra blanks around the token are ignored.
    EXPECT_TRUE(auth_bearer_valid("bearer  " + str_token + " "));
    EXPECT_FALSE(auth_bearer_valid("Basic " + str_token));
    EXPECT_FALSE(auth_bearer_valid(str_token));
    EXPECT_FALSE(auth_bearer_valid("Bearer "));
    EXPECT_EQ(auth_query_token("/?a=1&token=" + str_token + "&b=2"), str_token);
    // The parameter name has to match in full; "mytoken" merely ends in it.
    EXPECT_EQ(auth_query_token("/?mytoken=1"), "");

    // The token is a setting: a restart keeps it; a broken file is replaced
    // from the factory default with a new token.
    ASSERT_EQ(auth_init(), 0);
    EXPECT_EQ(token(), str_token);
    web_write_file(str_path, "{broken");
    ASSERT_EQ(auth_init(), 0);
    // Later calls of token() return this new value, so requests built after this test still
    // authenticate.
    std::string str_new = token();
    EXPECT_EQ(str_new.size(), 64u);
    EXPECT_NE(str_new, str_token);
    EXPECT_FALSE(auth_token_valid(str_token));
    EXPECT_EQ(auth_check_login("admin", "T2xtZWd4", &str_out), 0);
    // The new token goes into the working account file only; the factory default stays without
    // one.
    EXPECT_EQ(web_read_file(root() + "/usr/process/etc/vrz4700/default/api_account.json").find("token"),
              std::string::npos);
}

TEST(auth, log_forms_mask_credentials) {
    // The "Token" entry is nested, capitalised and numeric, so masking must reach inner objects,
    // ignore letter case and cover values that are not strings.
    std::string str_body =
        auth_body_for_log("{\"user\":\"admin\",\"password\":\"s3cret\",\"x\":{\"Token\":42}}");
    EXPECT_EQ(str_body.find("s3cret"), std::string::npos);
    EXPECT_EQ(str_body.find("42"), std::string::npos);
    EXPECT_NE(str_body.find("admin"), std::string::npos);
    EXPECT_EQ(auth_body_for_log("password=s3cret&a=1").find("s3cret"), std::string::npos);
    // A body without credentials comes back unchanged, byte for byte.
    EXPECT_EQ(auth_body_for_log("{\"a\":1}"), "{\"a\":1}");
    // an HTTP action's command line (it may carry -u user:password)
    str_body = auth_body_for_log(R"([{"eventPara":{"type":2,"portMode":3,"eventData":"LXUgYTpi"}},)"
                                 R"({"type":2,"portMode":0,"eventData":"aGk="}])");
    // Both entries have type 2, so portMode decides: eventData is masked for 3 and stays readable
    // for 0.
    EXPECT_EQ(str_body.find("LXUgYTpi"), std::string::npos) << str_body;
    EXPECT_NE(str_body.find("aGk="), std::string::npos) << str_body;
    std::string str_uri = auth_uri_for_log("GET /?token=abcdef&x=1 HTTP/1.1 password=zz");
    EXPECT_EQ(str_uri.find("abcdef"), std::string::npos);
    EXPECT_EQ(str_uri.find("zz"), std::string::npos);
    EXPECT_NE(str_uri.find("x=1"), std::string::npos);
    EXPECT_EQ(auth_header_for_log("authorization", "Bearer abc"), "******");
    EXPECT_EQ(auth_header_for_log("Host", "x"), "x");
    // A bearer token anywhere: inside another header's value, a user agent.
    EXPECT_EQ(auth_header_for_log("X-Note", "Authorization: Bearer abc"), "Authorization: Bearer ******");
    // Only the token is replaced: the double blank before it is kept, and the semicolon ends it,
    // so ";q" survives.
    EXPECT_EQ(auth_uri_for_log("\"GET / HTTP/1.1\" 200 5 \"ua bearer  abc;q\" "),
              "\"GET / HTTP/1.1\" 200 5 \"ua bearer  ******;q\" ");
}

}  // namespace
