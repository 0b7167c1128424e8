// Reading the web-platform-tests JSON files in tests/data/wpt-url/.
//
// Their strings are JavaScript strings and may hold lone UTF-16 surrogates
// ("\uD83D" alone). The tests hand those strings to the URL API, whose
// USVString conversion turns each lone surrogate into U+FFFD before the
// parser sees it; nlohmann-json refuses them, so they become "\uFFFD" in the
// text before it is parsed. Surrogate pairs stay as they are.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace wpt {

inline std::string replace_lone_surrogates(const std::string& text) {
  // The value of the "\uXXXX" escape whose backslash is at `at`, or -1.
  auto escape_value = [&](size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      const char c = text[k];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);  // "\\", "\"", "\n": never the start of "\u"
      ++i;
      continue;
    }
    const int unit = escape_value(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_value(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.push_back(text[i]);  // an ordinary escape (or a broken one the parser reports)
    }
  }
  return out;
}

// The parsed file, or null when it is missing (the caller reports that).
inline nlohmann::json load(const std::string& name) {
  std::ifstream file(std::string(TOVREL_SOURCE_DIR) + "/tests/data/wpt-url/" + name, std::ios::binary);
  if (!file) return nullptr;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace wpt
