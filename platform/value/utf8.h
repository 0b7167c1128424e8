#pragma once

#include <string_view>

namespace tovrel {

// Reads one UTF-8 sequence at `i` into `cp` and moves past it; false for a
// malformed, overlong or surrogate sequence.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp);
bool valid_utf8(std::string_view s);
// Unicode White_Space at `i`: its length in bytes, or 0.
size_t white_space_length(std::string_view s, size_t i);
// Without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace tovrel
