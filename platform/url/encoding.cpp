#include "url/encoding.h"

namespace url::detail {

bool in_encode_set(unsigned char b, EncodeSet set) {
  // C0 controls and everything above "~" are in every set.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::kQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(b, EncodeSet::kQuery) || b == '\'';
    case EncodeSet::kPath:
      return in_encode_set(b, EncodeSet::kQuery) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(b, EncodeSet::kPath) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
    case EncodeSet::kComponent:
      return in_encode_set(b, EncodeSet::kUserinfo) || (b >= '$' && b <= '&') || b == '+' ||
             b == ',';
    case EncodeSet::kFormUrlencoded:
      return in_encode_set(b, EncodeSet::kComponent) || b == '!' || (b >= '\'' && b <= ')') ||
             b == '~';
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set,
                            bool space_as_plus) {
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    if (space_as_plus && b == ' ') {
      out.push_back('+');
    } else if (in_encode_set(b, set)) {
      append_percent_byte(out, b);
    } else {
      out.push_back(c);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace url::detail

namespace url {

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  const std::string valid = detail::repair_utf8(input);
  detail::append_percent_encoded(out, valid, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
        detail::is_ascii_hex(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    std::string_view name = sequence, value;
    if (size_t eq = sequence.find('='); eq != std::string_view::npos) {
      name = sequence.substr(0, eq);
      value = sequence.substr(eq + 1);
    }
    auto decode = [](std::string_view bytes) {
      std::string plus_as_space(bytes);
      for (char& c : plus_as_space) {
        if (c == '+') c = ' ';
      }
      return detail::repair_utf8(percent_decode(plus_as_space));
    };
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

}  // namespace url
