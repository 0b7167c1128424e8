// The basic URL parser (a state machine over the input's bytes; every byte
// that is not ASCII is part of a valid UTF-8 sequence and is percent-encoded
// wherever it lands, which is what encoding its code point would give),
// the serializer, and the URL API's getters and setters.
#include "url/url.h"

#include <cstddef>
#include <string>

#include "url/encoding.h"

namespace url {

namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

constexpr int kEof = -1;

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string without_tab_or_newline(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kHostname,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// What a run of the parser ended with. kUnchanged is the Standard's plain
// "return" from a state override that leaves the URL as it was.
enum class Outcome { kOk, kFailure, kUnchanged };

struct Url::Parser {
  Parser(std::string_view in, const Url* base_url, Url& target, std::optional<State> override)
      : base(base_url), url(target), state_override(override) {
    std::string repaired = detail::repair_utf8(in);
    std::string_view view = repaired;
    if (!state_override) {
      while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
      while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
    }
    input = without_tab_or_newline(view);
    state = state_override.value_or(State::kSchemeStart);
  }

  std::string input;
  const Url* base;
  Url& url;
  std::optional<State> state_override;
  State state;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  ptrdiff_t pointer = 0;

  ptrdiff_t size() const { return static_cast<ptrdiff_t>(input.size()); }
  int at(ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
  }
  std::string_view remaining() const {
    const ptrdiff_t from = pointer + 1;
    return from < size() ? std::string_view(input).substr(static_cast<size_t>(from))
                         : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return pointer < size() ? std::string_view(input).substr(static_cast<size_t>(pointer))
                            : std::string_view();
  }
  bool special() const { return is_special_scheme(url.scheme_); }

  Outcome run() {
    while (true) {
      const Outcome outcome = step(at(pointer));
      if (outcome != Outcome::kOk) return outcome;
      if (done) return Outcome::kOk;
      if (pointer >= size()) return Outcome::kOk;
      ++pointer;
    }
  }

  bool done = false;  // a state override finished early with success

  Outcome finish() {
    done = true;
    return Outcome::kOk;
  }

  Outcome step(int c);

  // Runs the parser over `value` with a state override on `url` itself, as
  // the URL API's setters do: a run that fails part-way keeps what it set
  // before failing (a host setter's host survives a bad port).
  static bool apply(Url& url, std::string_view value, State state) {
    Parser parser(value, nullptr, url, state);
    const Outcome outcome = parser.run();
    url.update_href();
    return outcome == Outcome::kOk;
  }
};

Outcome Url::Parser::step(int c) {
  switch (state) {
    case State::kSchemeStart:
      if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
        buffer.push_back(ascii_lower(static_cast<char>(c)));
        state = State::kScheme;
      } else if (!state_override) {
        state = State::kNoScheme;
        --pointer;
      } else {
        return Outcome::kFailure;
      }
      return Outcome::kOk;

    case State::kScheme:
      if (c != kEof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                        c == '+' || c == '-' || c == '.')) {
        buffer.push_back(ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        if (state_override) {
          if (special() != is_special_scheme(buffer)) return Outcome::kUnchanged;
          if ((url.includes_credentials() || url.port_) && buffer == "file") return Outcome::kUnchanged;
          if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return Outcome::kUnchanged;
        }
        url.scheme_ = buffer;
        if (state_override) {
          if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
          return finish();
        }
        buffer.clear();
        if (url.scheme_ == "file") {
          state = State::kFile;
        } else if (special() && base && base->scheme_ == url.scheme_) {
          state = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state = State::kSpecialAuthoritySlashes;
        } else if (at(pointer + 1) == '/') {
          state = State::kPathOrAuthority;
          ++pointer;
        } else {
          url.opaque_path_ = std::string();
          url.path_.clear();
          state = State::kOpaquePath;
        }
      } else if (!state_override) {
        buffer.clear();
        state = State::kNoScheme;
        pointer = -1;  // start over from the first byte
      } else {
        return Outcome::kFailure;
      }
      return Outcome::kOk;

    case State::kNoScheme:
      if (!base || (base->opaque_path_ && c != '#')) return Outcome::kFailure;
      if (base->opaque_path_ && c == '#') {
        url.scheme_ = base->scheme_;
        url.path_ = base->path_;
        url.opaque_path_ = base->opaque_path_;
        url.query_ = base->query_;
        url.fragment_ = std::string();
        state = State::kFragment;
      } else if (base->scheme_ != "file") {
        state = State::kRelative;
        --pointer;
      } else {
        state = State::kFile;
        --pointer;
      }
      return Outcome::kOk;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && at(pointer + 1) == '/') {
        state = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer;
      } else {
        state = State::kRelative;
        --pointer;
      }
      return Outcome::kOk;

    case State::kPathOrAuthority:
      if (c == '/') {
        state = State::kAuthority;
      } else {
        state = State::kPath;
        --pointer;
      }
      return Outcome::kOk;

    case State::kRelative:
      url.scheme_ = base->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state = State::kRelativeSlash;
      } else {
        url.username_ = base->username_;
        url.password_ = base->password_;
        url.host_ = base->host_;
        url.port_ = base->port_;
        url.path_ = base->path_;
        url.query_ = base->query_;
        if (c == '?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          url.query_.reset();
          url.shorten_path();
          state = State::kPath;
          --pointer;
        }
      }
      return Outcome::kOk;

    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state = State::kAuthority;
      } else {
        url.username_ = base->username_;
        url.password_ = base->password_;
        url.host_ = base->host_;
        url.port_ = base->port_;
        state = State::kPath;
        --pointer;
      }
      return Outcome::kOk;

    case State::kSpecialAuthoritySlashes:
      if (c == '/' && at(pointer + 1) == '/') {
        state = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer;
      } else {
        state = State::kSpecialAuthorityIgnoreSlashes;
        --pointer;
      }
      return Outcome::kOk;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state = State::kAuthority;
        --pointer;
      }
      return Outcome::kOk;

    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen) buffer.insert(0, "%40");
        at_sign_seen = true;
        for (char b : buffer) {
          if (b == ':' && !password_token_seen) {
            password_token_seen = true;
            continue;
          }
          std::string& target = password_token_seen ? url.password_ : url.username_;
          detail::append_percent_encoded(target, std::string_view(&b, 1), EncodeSet::kUserinfo);
        }
        buffer.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen && buffer.empty()) return Outcome::kFailure;
        pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
        buffer.clear();
        state = State::kHost;
      } else {
        buffer.push_back(static_cast<char>(c));
      }
      return Outcome::kOk;

    case State::kHost:
    case State::kHostname:
      if (state_override && url.scheme_ == "file") {
        --pointer;
        state = State::kFileHost;
      } else if (c == ':' && !inside_brackets) {
        if (buffer.empty()) return Outcome::kFailure;
        if (state_override == State::kHostname) return Outcome::kFailure;
        auto host = detail::parse_host_valid_utf8(buffer, !special());
        if (!host) return Outcome::kFailure;
        url.host_ = std::move(*host);
        buffer.clear();
        state = State::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --pointer;
        if (special() && buffer.empty()) return Outcome::kFailure;
        if (state_override && buffer.empty() && (url.includes_credentials() || url.port_)) {
          return Outcome::kUnchanged;
        }
        auto host = detail::parse_host_valid_utf8(buffer, !special());
        if (!host) return Outcome::kFailure;
        url.host_ = std::move(*host);
        buffer.clear();
        state = State::kPathStart;
        if (state_override) return finish();
      } else {
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer.push_back(static_cast<char>(c));
      }
      return Outcome::kOk;

    case State::kPort:
      if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
        buffer.push_back(static_cast<char>(c));
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                 state_override) {
        if (!buffer.empty()) {
          uint32_t port = 0;
          for (char d : buffer) {
            port = port * 10 + static_cast<uint32_t>(d - '0');
            if (port > 65535) return Outcome::kFailure;
          }
          if (default_port(url.scheme_) == port) {
            url.port_.reset();
          } else {
            url.port_ = static_cast<uint16_t>(port);
          }
          buffer.clear();
          if (state_override) return finish();
        }
        if (state_override) return Outcome::kFailure;
        state = State::kPathStart;
        --pointer;
      } else {
        return Outcome::kFailure;
      }
      return Outcome::kOk;

    case State::kFile:
      url.scheme_ = "file";
      url.host_ = std::string();
      if (c == '/' || c == '\\') {
        state = State::kFileSlash;
      } else if (base && base->scheme_ == "file") {
        url.host_ = base->host_;
        url.path_ = base->path_;
        url.query_ = base->query_;
        if (c == '?') {
          url.query_ = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          url.query_.reset();
          if (!starts_with_windows_drive_letter(rest_from_pointer())) {
            url.shorten_path();
          } else {
            url.path_.clear();
          }
          state = State::kPath;
          --pointer;
        }
      } else {
        state = State::kPath;
        --pointer;
      }
      return Outcome::kOk;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state = State::kFileHost;
      } else {
        if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->path_.empty() &&
              is_normalized_windows_drive_letter(base->path_[0])) {
            url.path_.push_back(base->path_[0]);
          }
        }
        state = State::kPath;
        --pointer;
      }
      return Outcome::kOk;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer;
        if (!state_override && is_windows_drive_letter(buffer)) {
          // The buffer is left as is: the path state takes it as the drive.
          state = State::kPath;
        } else if (buffer.empty()) {
          url.host_ = std::string();
          if (state_override) return finish();
          state = State::kPathStart;
        } else {
          auto host = detail::parse_host_valid_utf8(buffer, !special());
          if (!host) return Outcome::kFailure;
          if (*host == "localhost") host->clear();
          url.host_ = std::move(*host);
          if (state_override) return finish();
          buffer.clear();
          state = State::kPathStart;
        }
      } else {
        buffer.push_back(static_cast<char>(c));
      }
      return Outcome::kOk;

    case State::kPathStart:
      if (special()) {
        state = State::kPath;
        if (c != '/' && c != '\\') --pointer;
      } else if (!state_override && c == '?') {
        url.query_ = std::string();
        state = State::kQuery;
      } else if (!state_override && c == '#') {
        url.fragment_ = std::string();
        state = State::kFragment;
      } else if (c != kEof) {
        state = State::kPath;
        if (c != '/') --pointer;
      } else if (state_override && !url.host_) {
        url.path_.emplace_back();
      }
      return Outcome::kOk;

    case State::kPath: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || (!state_override && (c == '?' || c == '#'))) {
        if (is_double_dot_segment(buffer)) {
          url.shorten_path();
          if (!slash) url.path_.emplace_back();
        } else if (is_single_dot_segment(buffer) && !slash) {
          url.path_.emplace_back();
        } else if (!is_single_dot_segment(buffer)) {
          if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) {
            buffer[1] = ':';
          }
          url.path_.push_back(std::move(buffer));
        }
        buffer.clear();
        if (c == '?') {
          url.query_ = std::string();
          state = State::kQuery;
        }
        if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        }
      } else {
        const char b = static_cast<char>(c);
        detail::append_percent_encoded(buffer, std::string_view(&b, 1), EncodeSet::kPath);
      }
      return Outcome::kOk;
    }

    case State::kOpaquePath:
      if (c == '?') {
        url.query_ = std::string();
        state = State::kQuery;
      } else if (c == '#') {
        url.fragment_ = std::string();
        state = State::kFragment;
      } else if (c == ' ') {
        // An opaque path never ends in a bare space, so it survives a
        // round trip when the query and fragment are later removed.
        const int next = at(pointer + 1);
        *url.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != kEof) {
        const char b = static_cast<char>(c);
        detail::append_percent_encoded(*url.opaque_path_, std::string_view(&b, 1),
                                       EncodeSet::kC0Control);
      }
      return Outcome::kOk;

    case State::kQuery:
      if ((!state_override && c == '#') || c == kEof) {
        if (!url.query_) url.query_ = std::string();
        detail::append_percent_encoded(*url.query_, buffer,
                                       special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer.clear();
        if (c == '#') {
          url.fragment_ = std::string();
          state = State::kFragment;
        }
      } else {
        buffer.push_back(static_cast<char>(c));
      }
      return Outcome::kOk;

    case State::kFragment:
      if (c != kEof) {
        if (!url.fragment_) url.fragment_ = std::string();
        const char b = static_cast<char>(c);
        detail::append_percent_encoded(*url.fragment_, std::string_view(&b, 1),
                                       EncodeSet::kFragment);
      }
      return Outcome::kOk;
  }
  return Outcome::kFailure;
}

void Url::shorten_path() {
  if (scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
    return;
  }
  if (!path_.empty()) path_.pop_back();
}

bool Url::cannot_have_credentials_or_port() const {
  return !host_ || host_->empty() || scheme_ == "file";
}

void Url::update_href() {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  href_ = std::move(out);
}

std::optional<Url> Url::parse(std::string_view input) {
  Url url;
  Parser parser(input, nullptr, url, std::nullopt);
  if (parser.run() != Outcome::kOk) return std::nullopt;
  url.update_href();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, const Url& base) {
  Url url;
  Parser parser(input, &base, url, std::nullopt);
  if (parser.run() != Outcome::kOk) return std::nullopt;
  url.update_href();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, *base_url);
}

std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::optional<std::string> Url::password() const {
  if (password_.empty()) return std::nullopt;
  return password_;
}
std::optional<std::string> Url::host() const { return host_; }
std::optional<uint16_t> Url::port() const { return port_; }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::optional<std::string> Url::query() const { return query_; }
std::optional<std::string> Url::fragment() const { return fragment_; }
bool Url::has_opaque_path() const { return opaque_path_.has_value(); }
bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host_port() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(""); }
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }
std::string Url::pathname() const { return path(); }
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL the blob URL wraps, for web schemes.
    const auto inner = parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https" ||
                  inner->scheme_ == "file")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) {  // appended apart: GCC 12 warns falsely (-Wrestrict) on ":" + a temporary
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";  // file and every other scheme: an opaque origin
}

bool Url::set_protocol(std::string_view value) {
  std::string with_colon(value);
  with_colon.push_back(':');
  return Parser::apply(*this, with_colon, State::kSchemeStart);
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  username_ = percent_encode(value, EncodeSet::kUserinfo);
  update_href();
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  password_ = percent_encode(value, EncodeSet::kUserinfo);
  update_href();
  return true;
}

bool Url::set_host(std::string_view value) {
  if (opaque_path_) return false;
  return Parser::apply(*this, value, State::kHost);
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  return Parser::apply(*this, value, State::kHostname);
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port()) return false;
  if (value.empty()) {
    port_.reset();
    update_href();
    return true;
  }
  return Parser::apply(*this, value, State::kPort);
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  path_.clear();
  return Parser::apply(*this, value, State::kPathStart);
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    update_href();
    return true;
  }
  if (value.front() == '?') value.remove_prefix(1);
  query_ = std::string();
  return Parser::apply(*this, value, State::kQuery);
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    update_href();
    return true;
  }
  if (value.front() == '#') value.remove_prefix(1);
  fragment_ = std::string();
  return Parser::apply(*this, value, State::kFragment);
}

void Url::set_path(std::string_view path) { set_pathname(path); }

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    update_href();
    return;
  }
  query_ = std::string();
  Parser::apply(*this, *query, State::kQuery);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    update_href();
    return;
  }
  fragment_ = std::string();
  Parser::apply(*this, *fragment, State::kFragment);
}

}  // namespace url
