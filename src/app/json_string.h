#pragma once

#include <string>
#include <string_view>

namespace tovrel {

// The JSON string literal for a text, for page scripts: only the double
// quote, the backslash and U+0000..U+001F are escaped; U+007F, "/" and
// every non-ASCII character pass unchanged. Bytes that are not UTF-8
// become U+FFFD, so the script stays valid UTF-8.
std::string json_string(std::string_view text);

}  // namespace tovrel
