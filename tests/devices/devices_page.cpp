/*
 * Reads a Markdown page about devices into a page_t that holds families, heading blocks with their
 * table rows, sample requests, link frames and serial ports. page_read makes one pass over the
 * lines and remembers whether it is inside a code fence or a table. What it finds is mostly
 * attached to the newest family or block, so the order of lines on the page decides where data
 * ends up. Content it cannot accept is noted in arr_faults and reading goes on, so one call can
 * report several faults.
 */
#include "devices_page.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Strips spaces, tabs and backticks from both ends, so a cell written as inline code compares like
// plain text. Text made up of nothing else gives an empty string.
std::string trim(const std::string &str) {
    size_t n_begin = str.find_first_not_of(" \t`");
    size_t n_end = str.find_last_not_of(" \t`");
    return n_begin == std::string::npos ? "" : str.substr(n_begin, n_end - n_begin + 1);
}

// Splits a table row at its pipes. The loop starts at 1 to step over the leading pipe, which also
// makes the look back at the previous character valid. An escaped pipe stays in its cell together
// with the backslash. A cell is stored when its closing pipe is met: "| a | b |" gives "a" and
// "b".
std::vector<std::string> cells(const std::string &str_line) {
    std::vector<std::string> arr;
    std::string str_cell;
    for (size_t n_i = 1; n_i < str_line.size(); ++n_i) {
        if (str_line[n_i] == '|' && str_line[n_i - 1] != '\\') {
            arr.push_back(trim(str_cell));
            str_cell.clear();
        } else {
            str_cell += str_line[n_i];
        }
    }
    return arr;
}

// Accepts the text only if all of it is a number that fits 32 bits; *p_out is written on success
// alone. "12x" fails because stoul uses 2 of its 3 characters. Text without digits or out of range
// makes stoul throw, which also ends up as false.
bool number(const std::string &str, int n_base, uint32_t *p_out) {
    if (str.empty())
        return false;
    size_t n_used = 0;
    try {
        unsigned long n = std::stoul(str, &n_used, n_base);
        if (n_used != str.size() || n > 0xFFFFFFFFul)
            return false;
        *p_out = static_cast<uint32_t>(n);
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps letters and digits in their original case and drops the rest, so "AB-12 C" becomes
// "AB12C".
std::string slug(const std::string &str) {
    std::string str_out;
    for (char c : str)
        if (std::isalnum(static_cast<unsigned char>(c)))
            str_out += c;
    return str_out;
}

// TABLE_NONE means no table is open, so the next line starting with a pipe is taken as a header.
// TABLE_OTHER is an open table whose rows are ignored.
enum table_kind_e { TABLE_NONE, TABLE_OTHER, TABLE_MODELS, TABLE_COMMANDS };

// The group must have matched digits, since stoul throws on an empty string. For this reason
// serial_ports checks which alternative matched before it picks a group.
uint32_t match_number(const std::smatch &st_match, size_t n_group) {
    return static_cast<uint32_t>(std::stoul(st_match[n_group].str()));
}

// The serial ports a line names: an "InterfaceId", "serial port N",
// "serial port S:C" or "N for slot S, connector C" (a number that is not
// its slot and connector is a fault of the page).
void serial_ports(const std::string &str_line, page_t *p_page) {
    // The lookahead leaves "serial port 2:3" to the pair pattern. The word boundary is needed with
    // it: without it, "serial port 12:3" could still match as port 1 by giving up a digit.
    static const std::regex re_number(R"("InterfaceId"\s*:\s*(\d+)|serial port (\d+)\b(?!:))");
    static const std::regex re_pair(R"(serial port (\d+):(\d+))");
    static const std::regex re_slot(R"((\d+) for slot (\d+), connector (\d+))");
    for (std::sregex_iterator it(str_line.begin(), str_line.end(), re_number), end; it != end; ++it)
        p_page->arr_serial_ports.push_back({match_number(*it, (*it)[1].matched ? 1 : 2), str_line});
    // Slot and connector are packed into one number as slot * 256 + connector, so "serial port
    // 2:3" becomes 2 * 256 + 3 = 515.
    for (std::sregex_iterator it(str_line.begin(), str_line.end(), re_pair), end; it != end; ++it)
        p_page->arr_serial_ports.push_back({match_number(*it, 1) * 256 + match_number(*it, 2), str_line});
    for (std::sregex_iterator it(str_line.begin(), str_line.end(), re_slot), end; it != end; ++it) {
        // The port is worked out from slot and connector, and that value is recorded even when the
        // page's own number differs. "515 for slot 2, connector 3" agrees; 514 in its place would
        // add a fault.
        uint32_t n_port = match_number(*it, 2) * 256 + match_number(*it, 3);
        if (match_number(*it, 1) != n_port)
            p_page->arr_faults.push_back("port number and slot, connector differ: " + str_line);
        p_page->arr_serial_ports.push_back({n_port, str_line});
    }
}

}  // namespace

page_t page_read(const std::string &str_path) {
    page_t st_page;
    std::ifstream in(str_path);
    // An unreadable page comes back as an otherwise empty result with this one fault, so callers
    // have to look at the faults before they trust an absence of data.
    if (!in) {
        st_page.arr_faults.push_back("cannot read " + str_path);
        return st_page;
    }
    const std::regex re_model_ref(R"("devModelid"\s*:\s*(\d+))");
    const std::regex re_frame(R"(Frame on the link: `([0-9A-Fa-f ]+)`)");
    const std::regex re_text(R"(Text on the link: `([^`]+)`)");
    const std::regex re_player(R"(Request to the player: `(\S+) (\S+) ?([^`]*)`)");
    // The word counts at the start of a line or after a full stop, colon or semicolon and a space,
    // so a mention in the middle of a clause does not set the flag. The next pattern also accepts
    // "Probed and monitored" anywhere.
    const std::regex re_probed(R"((^|[.:;] )Probed\b)");
    const std::regex re_monitored(R"((^|[.:;] )Monitored\b|Probed and monitored\b)");
    const std::regex re_rule_timeout(R"(`"timeout":(\d+)`)");
    table_kind_e e_table = TABLE_NONE;
    bool b_fence = false, b_http = false;
    page_request_t st_request;
    std::string str_line;
    // Looks up the newest family at every use, since each "## " heading adds another. It is null
    // until the first such heading, so callers check it.
    auto family = [&]() -> page_family_t * {
        return st_page.arr_families.empty() ? nullptr : &st_page.arr_families.back();
    };
    while (std::getline(in, str_line)) {
        // Model references and serial ports are collected before the fence handling, so those
        // inside sample request bodies count as well.
        for (std::sregex_iterator it(str_line.begin(), str_line.end(), re_model_ref), end; it != end; ++it)
            st_page.arr_request_models.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str())));
        serial_ports(str_line, &st_page);
        // A fence line either opens or closes a code block. A request is stored when its "http"
        // block closes, and only if a family exists to hold it. b_http must be worked out before
        // b_fence flips, because it needs to know that this line is an opening one.
        if (str_line.rfind("```", 0) == 0) {
            if (b_fence && b_http && family() != nullptr)
                family()->arr_requests.push_back(st_request);
            b_http = !b_fence && trim(str_line.substr(3)) == "http";
            b_fence = !b_fence;
            st_request = page_request_t();
            continue;
        }
        if (b_fence) {
            if (!b_http)
                continue;
            // An empty method marks the request line as still to come. "GET /olvan/v1/devices"
            // gives the method "GET" and the path "devices". Another prefix is noted as a fault
            // and leaves the path empty, but the request is still stored at the closing fence.
            if (st_request.str_method.empty()) {
                std::istringstream st_words(str_line);
                std::string str_target;
                st_words >> st_request.str_method >> str_target;
                const std::string str_prefix = "/olvan/v1/";
                if (str_target.rfind(str_prefix, 0) != 0)
                    st_page.arr_faults.push_back("request outside the API: " + str_line);
                else
                    st_request.str_path = str_target.substr(str_prefix.size());
            } else {
                st_request.str_body += str_line + "\n";
            }
            continue;
        }
        if (str_line.rfind("## ", 0) == 0 || str_line.rfind("### ", 0) == 0) {
            e_table = TABLE_NONE;
            std::string str_name = trim(str_line.substr(str_line.find(' ') + 1));
            // The third character tells the two heading levels apart: "## " starts a new family,
            // while "### " stays within the current one. Both open a new block, so the tables that
            // follow belong to the nearest heading.
            if (str_line[2] == ' ')
                st_page.arr_families.push_back({str_name, slug(str_name), {}, "", {}, 0, false, false});
            st_page.arr_blocks.push_back({str_name, {}, {}, false});
            continue;
        }
        std::smatch st_match;
        if (!str_line.empty() && str_line[0] != '|' && family() != nullptr) {
            // The flags are joined with their old value, so once a line of the family has set one,
            // later lines cannot clear it.
            family()->b_probed = family()->b_probed || std::regex_search(str_line, re_probed);
            family()->b_monitored = family()->b_monitored || std::regex_search(str_line, re_monitored);
            // Zero stands for "not found yet", so the first non-zero timeout on the page is kept
            // and later ones are ignored.
            if (st_page.n_rule_timeout_ms == 0 && std::regex_search(str_line, st_match, re_rule_timeout))
                st_page.n_rule_timeout_ms = match_number(st_match, 1);
        }
        // A line is used as a frame, a player request or a text, tried in that order. Frame bytes
        // lose their spaces and become lower case, so "0A 1F" is added as "0a1f". Further frame or
        // text lines of the same family are appended to what is there.
        if (std::regex_search(str_line, st_match, re_frame) && family() != nullptr) {
            for (char c : st_match[1].str())
                if (c != ' ')
                    family()->str_frame += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (std::regex_search(str_line, st_match, re_player) && family() != nullptr) {
            family()->st_player_request = {st_match[1].str(), st_match[2].str(), st_match[3].str()};
        } else if (std::regex_search(str_line, st_match, re_text) && family() != nullptr) {
            char arr_hex[3];
            // Text is stored in the same hex form as frames: "OK" becomes "4f4b". The bytes are
            // taken as unsigned so that values above 7f still print as two digits, which is all
            // the buffer holds besides its terminator.
            for (unsigned char c : st_match[1].str()) {
                std::snprintf(arr_hex, sizeof arr_hex, "%02x", c);
                family()->str_frame += arr_hex;
            }
        }
        // Any line that does not start with a pipe closes the table, so the next pipe line is read
        // as a header again.
        if (str_line.empty() || str_line[0] != '|') {
            e_table = TABLE_NONE;
            continue;
        }
        std::vector<std::string> arr_cells = cells(str_line);
        // The first line of a table is its header. Its leading cells decide how the rows are read,
        // and the line itself yields no data.
        if (e_table == TABLE_NONE) {
            e_table = TABLE_OTHER;
            if (!arr_cells.empty() && arr_cells[0] == "model id")
                e_table = TABLE_MODELS;
            else if (arr_cells.size() >= 2 && arr_cells[0] == "cmdType" && arr_cells[1] == "cmdId")
                e_table = TABLE_COMMANDS;
            if (st_page.arr_blocks.empty() && e_table != TABLE_OTHER)
                st_page.arr_faults.push_back("table before any heading: " + str_line);
            if (e_table == TABLE_COMMANDS && !st_page.arr_blocks.empty())
                st_page.arr_blocks.back().b_command_table = true;
            continue;
        }
        // Skips the separator row under the header. Rows of a table that comes before any heading
        // are skipped too, as there is no block to put them in.
        if (str_line.rfind("|---", 0) == 0 || str_line.rfind("| ---", 0) == 0 || st_page.arr_blocks.empty())
            continue;
        page_block_t &st_block = st_page.arr_blocks.back();
        if (e_table == TABLE_MODELS) {
            page_model_t st_model;
            st_model.str_line = str_line;
            // The first cell needs the 0x prefix, which is cut off before the hex digits are read;
            // the second is decimal. Both values are stored as they stand, without being compared
            // here.
            if (arr_cells.size() < 2 || arr_cells[0].rfind("0x", 0) != 0 ||
                !number(arr_cells[0].substr(2), 16, &st_model.n_hex) || !number(arr_cells[1], 10, &st_model.n_decimal))
                st_page.arr_faults.push_back("model row unread: " + str_line);
            else
                st_block.arr_models.push_back(st_model);
            // Counts the row even if it could not be read, so n_models can be higher than the
            // number of models stored.
            if (family() != nullptr)
                ++family()->n_models;
        } else if (e_table == TABLE_COMMANDS) {
            page_command_t st_cmd;
            if (arr_cells.size() < 2 || !number(arr_cells[0], 10, &st_cmd.first) ||
                !number(arr_cells[1], 10, &st_cmd.second))
                st_page.arr_faults.push_back("command row unread: " + str_line);
            else
                st_block.arr_commands.push_back(st_cmd);
        }
    }
    return st_page;
}
