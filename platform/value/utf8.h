// UTF-8 in one place, through ICU: strict reading for text that must be
// well-formed, and the Encoding Standard's decoding (each maximal
// ill-formed subsequence becomes U+FFFD) for text that is repaired instead.
#pragma once

#include <string>
#include <string_view>

namespace value {

// Reads one UTF-8 sequence at `i` into `cp` and moves past it; false, with
// `i` left alone, for a malformed, cut, overlong or surrogate sequence.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp);
bool valid_utf8(std::string_view s);

// The Encoding Standard's UTF-8 decode: the text as code points, each
// maximal ill-formed subsequence read as one U+FFFD.
std::u32string to_code_points(std::string_view s);
// Decoded as to_code_points does and encoded again: valid UTF-8, equal to
// `s` when it already was.
std::string repair_utf8(std::string_view s);

// Appends `cp` encoded as UTF-8; any value up to U+10FFFF, surrogates
// included (encoded as they are, which is then not valid UTF-8).
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(std::u32string_view code_points);

// Unicode White_Space at `i`: its length in bytes, or 0.
size_t white_space_length(std::string_view s, size_t i);
// Without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace value
