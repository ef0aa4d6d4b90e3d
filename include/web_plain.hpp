// Plain HTTP on the REST port, beside the library's connections.
//
// The port's listening socket is the library's; its accepts are made here.
// Each new connection's first bytes are looked at without reading them. A
// request that is whole in them and needs nothing of the library's
// connection object (no WebSocket upgrade, no upload, no "Expect", no file
// answer) is read, served by the endpoint's own handler code and answered
// here (at once, or from a runner for a request that waits) with the bytes
// and the access-log line the library would give, and the connection is
// closed after its answer as the library closes every HTTP answer. Any other connection (a request still arriving, or one
// the reader refuses, whose answer the library words) goes to the library
// with its bytes unread, exactly as its own accept would hand it over.
//
// When the process is out of descriptors, accepting pauses (a line in the
// error log when it begins and one when it ends) instead of retrying at once.
//
// Everything runs on the endpoint's run thread but a later reply, which
// hands its answer to that thread.
#pragma once

#include <functional>
#include <memory>

#include <websocketpp/server.hpp>

#include "web_server_config.hpp"

typedef websocketpp::server<web_server_config> web_server_t;
typedef std::shared_ptr<boost::asio::ip::tcp::acceptor> web_acceptor_ptr;

// What a serve function did with a whole request.
enum web_plain_served_e : int32_t {
    WEB_PLAIN_ANSWERED = 0,  // *p_resp holds the answer
    WEB_PLAIN_LATER = 1,     // it took the reply function and calls it once
    WEB_PLAIN_LIBRARY = 2,   // nothing done: the library's connection serves it
};

// The answer of a request served later: called once, from any thread.
typedef std::function<void(const web_response &)> web_plain_reply_t;

// Serves a whole request. fn_reply() gives the reply function of a request
// answered later (a request that waits for a device or a peer).
typedef int32_t (*web_plain_serve_t)(const web_request &req, web_response *p_resp,
                                     const std::function<web_plain_reply_t()> &fn_reply);

// Starts accepting on the endpoint's listening socket p_acceptor (the one
// its listen opened). Connections are handed to the library unread while
// p_plain_on() is false, and always when p_serve is null (an endpoint whose
// requests the library serves, which gets the accept loop's pause when the
// process is out of descriptors).
void web_plain_accept(web_server_t &r_srv, const web_acceptor_ptr &p_acceptor, web_plain_serve_t p_serve,
                      bool (*p_plain_on)());
