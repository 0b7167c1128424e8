// Helpers for the build-time generators: writing C++ source text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace gen {

// A C++ string literal holding exactly `s`: printable ASCII as is, everything
// else as octal escapes (which, unlike hex ones, stop after three digits).
inline std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' avoids trigraphs
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

inline std::string literal_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
  return out + "}";
}

// The bytes as the initialiser of an unsigned char array.
inline std::string byte_array(const std::vector<uint8_t>& bytes) {
  std::string out = "{";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n    ";
    out += std::to_string(bytes[i]) + ",";
  }
  return out + "\n}";
}

inline bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// Writes only when the content changed, so dependants are not rebuilt for nothing.
inline bool write_file(const std::string& path, const std::string& content) {
  std::string old;
  if (read_file(path, old) && old == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace gen
