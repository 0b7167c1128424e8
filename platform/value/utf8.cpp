#include "value/utf8.h"

namespace tovrel {

bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len;
  if (b < 0x80) { cp = b; len = 1; }
  else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
  else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
  else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
  else return false;
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!next_code_point(s, i, cp)) return false;
  return true;
}

size_t white_space_length(std::string_view s, size_t i) {
  size_t at = i;
  char32_t cp;
  if (!next_code_point(s, at, cp)) return 0;
  bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
               (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
               cp == 0x3000;
  return space ? at - i : 0;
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

}  // namespace tovrel
