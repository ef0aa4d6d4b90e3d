// One REST request of the benchmarks as it goes on the wire: the token in
// its header and, but for a GET, a JSON body with its length.
#pragma once

#include <string>

inline std::string bench_request(const std::string &str_method, const std::string &str_target,
                                 const std::string &str_token, const std::string &str_body) {
    std::string str_req = str_method + " /olvan/v1/" + str_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Authorization: Bearer " + str_token + "\r\n";
    if (str_method == "GET")
        return str_req + "\r\n";
    return str_req + "Content-Type: application/json\r\nContent-Length: " + std::to_string(str_body.size()) +
           "\r\n\r\n" + str_body;
}
