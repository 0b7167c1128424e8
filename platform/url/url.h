// A URL value that follows the WHATWG URL Standard: parse (with or without a
// base), serialize, component getters and the two setters the program uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

class Url {
 public:
  // An empty record (href ""); only useful as a placeholder to assign to.
  Url() = default;

  // Parses `input` (UTF-8) as an absolute URL, or relative to `base`.
  // Nothing when the Standard's parser returns failure. Bytes that are not
  // valid UTF-8 count as U+FFFD, as a browser's string conversion would.
  static std::optional<Url> parse(std::string_view input);
  static std::optional<Url> parse(std::string_view input, const Url& base);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The serialization ("href"): always ASCII.
  const std::string& href() const { return href_; }

  // Components as the URL record holds them.
  std::string scheme() const;                 // lower case, without ":"
  std::string username() const;               // empty when none
  std::optional<std::string> password() const;  // nothing when empty
  std::optional<std::string> host() const;    // serialized host; nothing for a null host
  std::optional<uint16_t> port() const;       // nothing when null (default ports are dropped)
  std::string path() const;                   // serialized path ("/a/b", or an opaque path)
  std::optional<std::string> query() const;   // without "?"; "" for an empty query
  std::optional<std::string> fragment() const;  // without "#"
  bool has_opaque_path() const;
  bool is_special() const;                    // http, https, ws, wss, ftp or file

  // The URL API's getters (what JavaScript's URL reports).
  std::string protocol() const;  // "https:"
  std::string host_port() const;  // the API's "host": hostname, and ":port" when there is one
  std::string hostname() const;  // host or ""
  std::string port_text() const;  // "" or the digits
  std::string pathname() const;
  std::string search() const;    // "" or "?..."
  std::string hash() const;      // "" or "#..."
  std::string origin() const;    // ASCII serialization of the origin, "null" for opaque

  // Setters used by the program: the path runs through the path state (so
  // characters outside the path percent-encode set are encoded, "." and ".."
  // segments resolved); the query through the query state; nothing clears it.
  // A URL with an opaque path keeps its path.
  void set_path(std::string_view path);
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  // The URL API's setters where a caller needs them (URL Pattern's
  // canonicalisation uses these on a dummy URL). Each returns false when the
  // Standard leaves the URL unchanged because the value is not valid (or the
  // URL cannot take it, e.g. a username on a URL without a host).
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  struct Parser;
  friend struct Parser;

  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_credentials_or_port() const;
  void shorten_path();
  void update_href();

  // The URL record; href_ is its serialization, kept current by every change.
  std::string href_;
  std::string scheme_, username_, password_;
  std::optional<std::string> host_;  // serialized ("[::1]" for IPv6)
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;    // segments, when the path is not opaque
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_, fragment_;
};

// Special schemes and their default ports.
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Host parsing on its own (URL Pattern canonicalises hostnames with it).
// `special` selects domain-to-ASCII / IPv4 handling versus an opaque host.
// Returns the serialized host ("[...]" for IPv6, dotted decimal for IPv4).
std::optional<std::string> parse_host(std::string_view input, bool special);

// The Standard's percent-encode sets.
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

// UTF-8 percent-encodes `input` with `set` (invalid UTF-8 becomes U+FFFD
// first); with `space_as_plus`, U+0020 becomes "+" (form serialization).
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);

// application/x-www-form-urlencoded parsing: name/value pairs in order,
// "+" as space, percent-decoding, invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decode (bytes; "%" not followed by two hex digits stays as is).
std::string percent_decode(std::string_view input);

}  // namespace url
