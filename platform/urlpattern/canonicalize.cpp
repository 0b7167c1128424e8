#include "canonicalize.h"

#include "url/url.h"

namespace urlpattern::detail {

namespace {

std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

// A special URL with a host, so that every setter below applies.
url::Url dummy_url() {
  static const url::Url dummy = *url::Url::parse("https://dummy.invalid/");
  return dummy;
}

}  // namespace

std::optional<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  const std::optional<url::Url> parsed = url::Url::parse(concat(value, "://dummy.invalid/"));
  if (!parsed) return std::nullopt;
  return parsed->scheme();
}

std::optional<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.set_username(value);
  return dummy.username();
}

std::optional<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.set_password(value);
  return dummy.password().value_or("");
}

std::optional<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // The hostname setter's rules: tabs and newlines go, the host ends at
  // "/", "?", "#" or a backslash (the rest is dropped), and ":" or a
  // forbidden code point fails.
  url::Url dummy = dummy_url();
  if (!dummy.set_hostname(value)) return std::nullopt;
  return dummy.host().value_or("");
}

std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return std::nullopt;
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

std::optional<std::string> canonicalize_port(std::string_view value) {
  // A non-special scheme has no default port, like the empty scheme.
  return canonicalize_port(value, "");
}

std::optional<std::string> canonicalize_port(std::string_view value, std::string_view protocol) {
  if (value.empty()) return std::string();
  // The port state only asks the scheme for its default port, so any URL
  // whose scheme has the same default (or none) stands in for it.
  std::optional<url::Url> dummy;
  if (url::default_port(protocol)) dummy = url::Url::parse(concat(protocol, "://dummy.invalid/"));
  if (!dummy) dummy = url::Url::parse("non-special://dummy.invalid/");
  if (!dummy || !dummy->set_port(value)) return std::nullopt;
  return dummy->port_text();
}

std::optional<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The path state would turn a leading segment into "/segment"; this is
  // only part of a path, so give it a segment of its own to lead with
  // and take that off again.
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  url::Url dummy = dummy_url();
  dummy.set_pathname(modified);
  std::string result = dummy.pathname();
  if (!leading_slash) result.erase(0, 2);
  return result;
}

std::optional<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The URL parser's opaque path state: "?" and "#" end the path, a space
  // just before them is encoded, the rest keeps all but C0 controls and
  // non-ASCII.
  std::string kept;
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  std::string result;
  size_t start = 0;
  for (size_t i = 0; i <= kept.size(); ++i) {
    const bool end = i == kept.size() || kept[i] == '?' || kept[i] == '#';
    const bool encoded_space = !end && kept[i] == ' ' && i + 1 < kept.size() && (kept[i + 1] == '?' || kept[i + 1] == '#');
    if (!end && !encoded_space) continue;
    result += url::percent_encode(std::string_view(kept).substr(start, i - start), url::EncodeSet::kC0Control);
    if (end) break;
    result += "%20";
    start = i + 1;
  }
  return result;
}

std::optional<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // The setter drops one leading "?"; this text has none to drop.
  dummy.set_search(value[0] == '?' ? concat("?", value) : std::string(value));
  return dummy.query().value_or("");
}

std::optional<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  dummy.set_hash(value[0] == '#' ? concat("#", value) : std::string(value));
  return dummy.fragment().value_or("");
}

}  // namespace urlpattern::detail
