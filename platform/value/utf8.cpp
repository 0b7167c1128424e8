#include "value/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace value {
namespace {

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  if (i >= s.size()) return false;
  size_t at = i;
  UChar32 c;
  U8_NEXT(bytes(s), at, s.size(), c);
  if (c < 0) return false;
  cp = static_cast<char32_t>(c);
  i = at;
  return true;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes(s), i, s.size(), c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    UChar32 c;
    U8_NEXT(bytes(s), i, s.size(), c);
    if (c < 0)
      out.append("\xEF\xBF\xBD");
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[U8_MAX_LENGTH];
  size_t n = 0;
  U8_APPEND_UNSAFE(buf, n, cp);
  out.append(buf, n);
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

size_t white_space_length(std::string_view s, size_t i) {
  size_t at = i;
  char32_t cp;
  if (!next_code_point(s, at, cp)) return 0;
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) ? at - i : 0;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = white_space_length(s, start);
    if (!n) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Back to the start of the last character (at most four bytes).
    size_t p = end - 1;
    while (p > start && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    size_t n = white_space_length(s, p);
    if (!n || p + n != end) break;
    end = p;
  }
  return s.substr(start, end - start);
}

}  // namespace value
