/*
 * Gives node tests a simulator process and the board files it runs against. Starting it builds a
 * child spec, forks through the shared harness and returns only once the control socket answers,
 * so a caller can send control lines at once. Every path hangs off the board root passed in; no
 * state is kept between calls.
 */
#include "node_common.h"

#include <sstream>

#include "test_board.h"

#ifndef SDK_SIM_BIN
#error "SDK_SIM_BIN must name the simulator"
#endif

std::string node_hex(const std::string &str_bytes) {
    static const char *p_digits = "0123456789abcdef";
    std::string str_out;
    // Unsigned, since a negative char would index before the digits: 0xAF gives 10 and 15, so
    // "af".
    for (unsigned char n_c : str_bytes) {
        str_out += p_digits[n_c >> 4];
        str_out += p_digits[n_c & 0xF];
    }
    return str_out;
}

pid_t sim_start(const std::string &str_root, const std::string &str_scenario, const std::string &str_control,
                const std::string &str_record, const std::vector<std::string> &arr_extra) {
    child_spec_stru_t st_spec;
    st_spec.arr_args = {
        SDK_SIM_BIN, "--builtin-board", "--scenario", sim_prepare(str_root, str_scenario, str_control),
        "--control", str_control,       "--record",   str_record};
    st_spec.arr_args.insert(st_spec.arr_args.end(), arr_extra.begin(), arr_extra.end());
    st_spec.arr_env = {{"BOARD_ROOT", str_root}};
    st_spec.str_out = str_root + "/tmp/sim.out";
    // Replaces the spec's default SIGKILL, which a program cannot catch.
    st_spec.n_death_signal = SIGTERM;
    pid_t n_pid = child_start(st_spec);
    if (n_pid < 0)
        return -1;
    if (!sim_wait_ready(str_control, std::chrono::seconds(30))) {
        // The child may be running yet silent; the caller gets no pid to stop it with, so it is
        // ended and reaped here.
        child_stop(&n_pid);
        return -1;
    }
    return n_pid;
}

void child_detach_output(const std::string &str_path) {
    child_detach(SIGTERM, str_path.c_str());
}

void write_mix_slots(const std::string &str_root, const std::vector<uint32_t> &arr_slots) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Device ModelId=\"29205\" Name=\"central "
           "controller\">\n";
    // An empty list drops the whole element, subcards included; main control slot 100 is still
    // written.
    if (!arr_slots.empty()) {
        out << "  <MixCardSlots>\n";
        for (uint32_t n_slot : arr_slots)
            out << "    <Slot Index=\"" << n_slot << "\"/>\n";
        out << "    <Subcards>\n      <Subcard ModelId=\"29301\"/>\n    </Subcards>\n  </MixCardSlots>\n";
    }
    out << "  <MainControlCardSlots>\n    <Slot Index=\"100\"/>\n    <Subcards>\n"
           "      <Subcard ModelId=\"29205\"/>\n    </Subcards>\n  </MainControlCardSlots>\n</Device>\n";
    write_file(str_root + "/usr/process/etc/sdk_config/device/dcs_29205.xml", out.str());
}
