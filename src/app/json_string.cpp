#include "app/json_string.h"

#include <nlohmann/json.hpp>

namespace tovrel {

std::string json_string(std::string_view text) {
  // Not ASCII-only, so "/" and every non-ASCII character pass unchanged.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovrel
