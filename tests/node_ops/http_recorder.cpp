/*
 * One thread takes connections in turn, reads each request and appends its raw text to a list that
 * callers copy under a lock. The connection is then answered and closed, or kept open until
 * destruction. The system picks the port, which is known once the constructor returns, with
 * connections already able to queue.
 */
#include "http_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <strings.h>

namespace {

// Bytes the body still lacks once the head is complete; -1 while it is not.
long body_missing(const std::string &str_in) {
    size_t n_head = str_in.find("\r\n\r\n");
    if (n_head == std::string::npos)
        return -1;
    long n_length = 0;
    size_t n_at = 0;
    while ((n_at = str_in.find("\r\n", n_at)) != std::string::npos && n_at < n_head) {
        // Steps to the start of the next header line, so the request line is skipped. With a
        // length of 5 and 2 bytes behind the blank line the result is 3; without the header it is
        // 0.
        n_at += 2;
        if (strncasecmp(str_in.c_str() + n_at, "Content-Length:", 15) == 0)
            n_length = std::atol(str_in.c_str() + n_at + 15);
    }
    long n_have = static_cast<long>(str_in.size() - (n_head + 4));
    return n_length > n_have ? n_length - n_have : 0;
}

}  // namespace

http_recorder::http_recorder(bool b_answer_requests) : b_answer(b_answer_requests) {
    n_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in st_addr {};
    st_addr.sin_family = AF_INET;
    st_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(n_listen_fd, reinterpret_cast<struct sockaddr *>(&st_addr), sizeof(st_addr));
    ::listen(n_listen_fd, 16);
    socklen_t n_len = sizeof(st_addr);
    ::getsockname(n_listen_fd, reinterpret_cast<struct sockaddr *>(&st_addr), &n_len);
    n_port = ntohs(st_addr.sin_port);
    st_thread = std::thread([this] { serve(); });
}

http_recorder::~http_recorder() {
    b_stop = true;
    // The thread uses the listening socket and the held list, so both are closed only after it
    // ends.
    st_thread.join();
    ::close(n_listen_fd);
    for (int n_fd : arr_held)
        ::close(n_fd);
}

std::vector<std::string> http_recorder::requests() const {
    std::lock_guard<std::mutex> guard(st_lock);
    return arr_requests;
}

void http_recorder::serve() {
    while (!b_stop) {
        struct pollfd st_poll = {n_listen_fd, POLLIN, 0};
        if (::poll(&st_poll, 1, 50) <= 0)
            continue;
        int n_fd = ::accept4(n_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (n_fd < 0)
            continue;
        std::string str_in;
        char arr_buf[4096];
        while (body_missing(str_in) != 0) {
            struct pollfd st_read = {n_fd, POLLIN, 0};
            // Two seconds of silence end the read; what came so far is still recorded.
            if (::poll(&st_read, 1, 2000) <= 0)
                break;
            ssize_t n_read = ::read(n_fd, arr_buf, sizeof(arr_buf));
            if (n_read <= 0)
                break;
            str_in.append(arr_buf, static_cast<size_t>(n_read));
        }
        {
            // Recorded before the answer, so a client that has its answer finds its request in the
            // list.
            std::lock_guard<std::mutex> guard(st_lock);
            arr_requests.push_back(str_in);
        }
        if (!b_answer) {
            arr_held.push_back(n_fd);
            continue;
        }
        static const std::string s_answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ssize_t n_sent = ::write(n_fd, s_answer.data(), s_answer.size());
        (void)n_sent;
        ::close(n_fd);
    }
}
