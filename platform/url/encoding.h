// Byte-level helpers shared by the parser, the host parser and the form
// parser. Not part of the library's public face.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"
#include "value/utf8.h"

namespace url::detail {

// Input text as the Encoding Standard's UTF-8 decoder reads it.
using value::repair_utf8;

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` percent-encoded ("%XX", upper-case hex).
void append_percent_byte(std::string& out, unsigned char byte);

// Appends valid UTF-8 `input`, percent-encoding every byte in `set`.
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus = false);

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
int hex_value(char c);

}  // namespace url::detail

namespace url::detail {
// The host parser; `input` must be valid UTF-8.
std::optional<std::string> parse_host_valid_utf8(std::string_view input, bool is_opaque);
}  // namespace url::detail
