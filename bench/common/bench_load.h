// What the benchmarks print beside a latency figure: the machine's load
// average (the first three fields of /proc/loadavg), since a busy machine
// stretches a tail more than a median.
#pragma once

#include <fstream>
#include <string>

inline std::string bench_load_average() {
    std::ifstream in("/proc/loadavg");
    std::string str_one, str_five, str_fifteen;
    in >> str_one >> str_five >> str_fifteen;
    return str_one + " " + str_five + " " + str_fifteen;
}
