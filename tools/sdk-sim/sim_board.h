// The simulated device-SDK service's knowledge of the schema: which message
// a request of each tag carries (to record it decoded) and the answers of
// the built-in board used by ./run.sh.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The request message's JSON form, "null" when the tag has no known
// message, and false through p_ok when the data does not parse.
std::string request_json(uint32_t n_tag, const std::string &str_data, bool *p_ok);

// The built-in board's answer to a request: true with the serialised
// answer message (possibly empty) and error code filled in.
bool board_answer(uint32_t n_tag, const std::string &str_request, std::string *p_answer, int16_t *p_err);

// The slot of a request that carries a port or card index as its message
// (ApiInterfaceIndexPb); false for any other request.
bool request_index_slot(uint32_t n_tag, const std::string &str_request, uint32_t *p_slot);

}  // namespace sim
