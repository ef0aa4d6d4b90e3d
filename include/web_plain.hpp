// Plain HTTP on the REST port, beside the library's connections.
//
// The port's listening socket is the library's; its accepts are made here.
// Each new connection's first bytes are looked at without reading them. A
// request that is whole in them and needs nothing of the library's
// connection object (no WebSocket upgrade, no upload, no "Expect", no file
// or deferred answer) is read, served by the endpoint's own handler code and
// answered here with the bytes and the access-log line the library would
// give, and the connection is closed after its answer as the library closes
// every HTTP answer. Any other connection (a request still arriving, or one
// the reader refuses, whose answer the library words) goes to the library
// with its bytes unread, exactly as its own accept would hand it over.
//
// Everything runs on the endpoint's run thread.
#pragma once

#include <memory>

#include <websocketpp/server.hpp>

#include "web_server_config.hpp"

typedef websocketpp::server<web_server_config> web_server_t;
typedef std::shared_ptr<boost::asio::ip::tcp::acceptor> web_acceptor_ptr;

// Serves a whole request into *p_resp and returns true, or returns false,
// having done nothing, when the library's connection must serve it.
typedef bool (*web_plain_serve_t)(const web_request &req, web_response *p_resp);

// Starts accepting on the endpoint's listening socket p_acceptor (the one
// its listen opened). Connections are handed to the library unread while
// p_plain_on() is false.
void web_plain_accept(web_server_t &r_srv, const web_acceptor_ptr &p_acceptor, web_plain_serve_t p_serve,
                      bool (*p_plain_on)());
