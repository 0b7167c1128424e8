#include "value/semver.h"

#include <limits>

namespace value {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Splits on '.', each identifier non-empty and of [0-9A-Za-z-].
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!is_ident_char(c)) return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

int compare_numbers(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers are compared by value; they are free of leading zeros,
// so a longer one is the larger, and equal lengths compare as text.
int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (an) return -1;
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  SemVer v;
  uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = rest.find('.');
    std::string_view part = i < 2 ? rest.substr(0, dot) : rest;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto n = parse_number(part);
    if (!n) return std::nullopt;
    *fields[i] = *n;
    if (i < 2) rest = rest.substr(dot + 1);
  }

  if (has_pre) {
    auto ids = split_identifiers(pre_text);
    if (!ids) return std::nullopt;
    for (const auto& id : *ids)
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (has_build) {
    if (!split_identifiers(build_text)) return std::nullopt;
    v.build = std::string(build_text);
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  return compare_numbers(a.pre.size(), b.pre.size());
}

std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                  std::to_string(v.patch);
  for (size_t i = 0; i < v.pre.size(); ++i) {
    s += i == 0 ? "-" : ".";
    s += v.pre[i];
  }
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace value
