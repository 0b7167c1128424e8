#pragma once

#include <string>
#include <string_view>

namespace tovrel {

// The JSON string literal for a text, for page scripts: only the double
// quote, the backslash and U+0000..U+001F are escaped; U+007F, "/" and
// every non-ASCII character pass unchanged.
std::string json_string(std::string_view text);

}  // namespace tovrel
