// Helper of the API document tests:
//   api_probe routes   one line per row of the four route tables:
//                      method, URI, code (0x and 8 hex digits)
//   api_probe offset   a port offset at which every port of centrald is free
#include <cstdio>
#include <cstring>

#include "httpevent.h"
#include "service_harness.h"

namespace {

typedef struct probe_table_stru_t {
    const char *p_method;
    uint32_t n_table;
} probe_table_t;

const probe_table_t g_probe_tables[] = {
    {"GET", EVENT_TABLE_GET},
    {"POST", EVENT_TABLE_POST},
    {"PUT", EVENT_TABLE_PUT},
    {"DELETE", EVENT_TABLE_DELETE},
};

int print_routes() {
    for (const probe_table_t &st_table : g_probe_tables) {
        const event_t *p_rows = event_table(st_table.n_table);
        for (size_t i = 0; p_rows != nullptr && static_cast<uint8_t>(p_rows[i].arr_uri[0]) != EVENT_END_URI_BYTE;
             ++i) {
            const char *p_uri = reinterpret_cast<const char *>(p_rows[i].arr_uri);
            std::printf("%s %.*s 0x%08X\n", st_table.p_method, static_cast<int>(strnlen(p_uri, sizeof(p_rows[i].arr_uri))),
                        p_uri, p_rows[i].n_tag);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "routes") == 0)
        return print_routes();
    if (argc == 2 && std::strcmp(argv[1], "ports") == 0) {
        for (const port_use_stru_t &st_port : g_centrald_ports)
            std::printf("%u %s\n", st_port.n_base, st_port.n_type == SOCK_DGRAM ? "udp" : "tcp");
        return 0;
    }
    std::fprintf(stderr, "usage: api_probe routes|ports\n");
    return 2;
}
