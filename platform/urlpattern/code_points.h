// UTF-8 <-> code point conversion for the pattern code, which works on code
// points throughout (token positions and regular expression matching count
// code points, not bytes).
#pragma once

#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "value/utf8.h"

namespace urlpattern::detail {

// A byte sequence that is not valid UTF-8 becomes U+FFFD, as the Encoding
// Standard's decoder makes it.
using value::to_code_points;
using value::to_utf8;

inline bool is_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (c > 0x7F) return false;
  return true;
}

// ECMAScript's IdentifierStartChar and IdentifierPartChar: what group names
// may be made of, in patterns and in regular expressions alike.
inline bool is_identifier_start(char32_t c) {
  return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}
inline bool is_identifier_part(char32_t c) {
  return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace urlpattern::detail
