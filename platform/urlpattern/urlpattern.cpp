/*
 * Compiles a URL pattern, given as a string or as a dictionary of component patterns, into eight
 * regular expressions and matches URLs against them. A string is first parsed into a dictionary;
 * process_init() then merges in the base URL, and create() fills the gaps with "*" and compiles
 * the components into one shared, constant Compiled. To match, the input is split into Parts and
 * the components run in order until one fails. test() and exec() are thin layers over execute(),
 * which also tells an exhausted budget from a plain mismatch. Failures travel as empty optionals
 * or null pointers.
 */
#include "urlpattern/urlpattern.h"

#include <array>

#include "canonicalize.h"
#include "code_points.h"
#include "pattern_string.h"
#include "regexp.h"
#include "url/url.h"

namespace urlpattern {

using detail::EncodingCallback;
using detail::Options;
using detail::Regexp;
using detail::Token;
using detail::TokenType;

namespace {

// One compiled component: its normalized pattern string, the regular
// expression it matches with, and the names of that expression's groups.
struct Component {
  // Rebuilt from the parsed parts, so it can differ from the text the caller wrote.
  std::string pattern;
  Regexp regexp;
  // Parallel to the captures of `regexp`: names[i] labels captures[i].
  std::vector<std::string> names;
  bool has_regexp_groups = false;
};

// Parses the pattern into parts and derives both the expression and the normalized string from
// them, so what the getters show and what matching does come from one source. `encode` is the
// component's canonicalizer, handed to the parser. Gives nothing when the pattern does not parse
// or the engine rejects the generated expression.
std::optional<Component> compile_component(std::string_view input, EncodingCallback encode, const Options& options) {
  const std::optional<std::vector<detail::Part>> parts =
      detail::parse_pattern_string(detail::to_code_points(input), options, encode);
  if (!parts) return std::nullopt;
  const detail::RegexpAndNames generated = detail::generate_regexp_and_names(*parts, options);
  // Parsing can succeed and this still fail, because the generated source may contain an
  // expression the user wrote inside the pattern.
  std::optional<Regexp> regexp = Regexp::compile(generated.regexp, options.ignore_case);
  if (!regexp) return std::nullopt;
  Component c{detail::to_utf8(detail::generate_pattern_string(*parts, options)), std::move(*regexp), {}, false};
  for (const std::u32string& name : generated.names) c.names.push_back(detail::to_utf8(name));
  for (const detail::Part& part : *parts)
    if (part.type == detail::PartType::kRegexp) c.has_regexp_groups = true;
  return c;
}

constexpr std::array<std::u32string_view, 6> kSpecialSchemes = {U"ftp", U"file", U"http", U"https", U"ws", U"wss"};

// The protocol is a pattern, so it is tried against each special scheme instead of being compared
// as text. "http{s}?" counts because it matches "http", and "*" counts at the first try, "ftp". A
// pattern such as "data" matches none.
bool protocol_matches_special_scheme(const Component& protocol) {
  for (std::u32string_view scheme : kSpecialSchemes)
    if (protocol.regexp.exec(scheme)) return true;
  return false;
}

// The constructor string parser. Its states double as the dictionary
// members they fill (see `member`).
enum State { kInit, kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kDone };

// kInit, kAuthority and kDone have no member and would land on the hash, so change_state() tests
// for them before calling this.
std::optional<std::string>& member(UrlPatternInit& init, int state) {
  switch (state) {
    case kProtocol: return init.protocol;
    case kUsername: return init.username;
    case kPassword: return init.password;
    case kHostname: return init.hostname;
    case kPort: return init.port;
    case kPathname: return init.pathname;
    case kSearch: return init.search;
    default: return init.hash;
  }
}

// A state machine over the token list. A component runs from component_start_ up to the token that
// ends it, and its text is cut from the input unchanged, with groups and escapes left for
// compile_component(). Where the meaning of the text depends on what comes later, the parser scans
// ahead and then rewinds. An object is good for one run(), which leaves its position and state at
// the end.
class ConstructorStringParser {
 public:
  // tokens_ is built from input_, so input_ has to be initialized first. The dereference counts on
  // the lenient policy producing tokens even for malformed text.
  explicit ConstructorStringParser(std::string_view input)
      : input_(detail::to_code_points(input)),
        tokens_(*detail::tokenize(input_, detail::TokenizePolicy::kLenient)) {}

  std::optional<UrlPatternInit> run() {
    while (token_index_ < tokens_.size()) {
      // The normal step is one token. rewind() and change_state() set it to 0 because they have
      // already placed token_index_.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        if (state_ == kInit) {
          // No protocol: a relative pattern, starting with whichever
          // component its first character introduces.
          rewind();
          // "?" and "#" are skipped because separators are not part of a component's text, while a
          // pathname keeps its leading "/".
          if (is_hash_prefix()) change_state(kHash, 1);
          else if (is_search_prefix()) change_state(kSearch, 1);
          else change_state(kPathname, 0);
          // Adds 0 after the rewind or state change above, so the next round looks at the
          // component's first token.
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == kAuthority) {
          // No "@": there are no credentials.
          rewind_and_set_state(kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the component still open; its text ends where the end token begins.
        change_state(kDone, 0);
        break;
      }
      // Component boundaries never lie inside "{ ... }".
      if (is_group_open()) {
        // In "http{s}?://example.com" the "s" is passed over and the ":" after the group ends the
        // protocol. Depth is back at 0 whenever a boundary is recognized, so rewinding needs no
        // reset of it.
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          // The closing brace itself goes on to the switch, where no boundary test accepts it.
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        // A ":" seen before the end means the string has a protocol. Nothing is stored yet; the
        // second pass in kProtocol does that.
        case kInit:
          if (is_protocol_suffix()) rewind_and_set_state(kProtocol);
          break;
        case kProtocol:
          if (is_protocol_suffix()) {
            // Has to come before change_state(), while component_start_ and token_index_ still
            // enclose the protocol.
            if (!compute_protocol_matches_special_scheme()) return std::nullopt;
            State next = kPathname;
            size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = kAuthority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = kAuthority;
            }
            change_state(next, skip);
          }
          break;
        // Looks ahead to see whether an "@" comes before the first "/", "?" or "#". If so, the
        // text is reread from its start as a username, otherwise as a hostname.
        case kAuthority:
          if (is_identity_terminator()) rewind_and_set_state(kUsername);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set_state(kHostname);
          break;
        // "user:pw@" passes through kPassword; "user@" goes directly to the hostname and leaves
        // the password unset.
        case kUsername:
          if (is_password_prefix()) change_state(kPassword, 1);
          else if (is_identity_terminator()) change_state(kHostname, 1);
          break;
        // A further ":" belongs to the password; just "@" ends it.
        case kPassword:
          if (is_identity_terminator()) change_state(kHostname, 1);
          break;
        case kHostname:
          // Colons inside brackets are part of an address. In "[::1]:8080" the depth is 1 for the
          // first two and 0 again after "]", so only the last colon starts the port.
          if (is_ipv6_open()) ++ipv6_depth_;
          else if (is_ipv6_close()) --ipv6_depth_;
          else if (is_port_prefix() && ipv6_depth_ == 0) change_state(kPort, 1);
          else if (is_pathname_start()) change_state(kPathname, 0);
          else if (is_search_prefix()) change_state(kSearch, 1);
          else if (is_hash_prefix()) change_state(kHash, 1);
          break;
        case kPort:
          if (is_pathname_start()) change_state(kPathname, 0);
          else if (is_search_prefix()) change_state(kSearch, 1);
          else if (is_hash_prefix()) change_state(kHash, 1);
          break;
        case kPathname:
          if (is_search_prefix()) change_state(kSearch, 1);
          else if (is_hash_prefix()) change_state(kHash, 1);
          break;
        // A second "?" is ordinary query text.
        case kSearch:
          if (is_hash_prefix()) change_state(kHash, 1);
          break;
        // Nothing ends a hash except the end of the input.
        case kHash:
        case kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = "";
    return result_;
  }

 private:
  static bool in(State s, std::initializer_list<State> set) {
    for (State x : set)
      if (x == s) return true;
    return false;
  }

  void change_state(State new_state, size_t skip) {
    // Done first: the text ends at the current token_index_, which moves below, and a hostname or
    // pathname stored here must already count as present in the checks that follow.
    if (state_ != kInit && state_ != kAuthority && state_ != kDone) member(result_, state_) = make_component_string();
    if (state_ != kInit && new_state != kDone) {
      // "data:foo" has no host, so its hostname is set to match just an empty one.
      if (in(state_, {kProtocol, kAuthority, kUsername, kPassword}) && in(new_state, {kPort, kPathname, kSearch, kHash}) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort}) && in(new_state, {kSearch, kHash}) &&
          !result_.pathname) {
        // A URL with a special scheme has at least the path "/", so an empty pattern could not
        // match one.
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in(state_, {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort, kPathname}) && new_state == kHash &&
          !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    // Set after the skip, so the separator stays outside the new component.
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // Returns to the open component's first token; the zero increment keeps the end of the round
  // from stepping past it.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // Assigns the state directly, bypassing change_state(), so the text scanned so far is neither
  // stored nor treated as a component that was passed.
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }

  // Lookahead may run past the list, for instance two tokens beyond a final ":". Such an index
  // answers with the last token instead of reading out of range.
  const Token& safe_token(size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }

  // The token type matters as much as the text. In "/:id" the colon is part of a name token, so it
  // does not end a protocol, whereas an escaped separator counts like a plain one.
  bool is_non_special_pattern_char(size_t index, char32_t value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::kChar || t.type == TokenType::kEscapedChar || t.type == TokenType::kInvalidChar;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') && is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  // "?" is a separator or a modifier depending on what precedes it. In "/foo?bar" it follows a
  // plain character and starts the search; in "/:id?" it follows a name and makes that group
  // optional. An escaped "?" passes the first test whatever comes before it.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    // A "?" modifier after a group is the group's; anywhere else it starts the search.
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::kName && previous != TokenType::kRegexp && previous != TokenType::kClose &&
           previous != TokenType::kAsterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::kOpen; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::kClose; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  // Token indexes are code point offsets into input_. The current token is excluded, which is what
  // drops the separator.
  std::string make_component_string() const {
    const size_t end = tokens_[token_index_].index;
    const size_t start = safe_token(component_start_).index;
    return detail::to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // Whether the protocol so far matches a special scheme decides whether
  // an authority follows and what an empty path is. False when the
  // protocol does not compile.
  bool compute_protocol_matches_special_scheme() {
    // Compiled just for this decision and then discarded; create() compiles the protocol again
    // from the finished dictionary.
    const std::optional<Component> protocol =
        compile_component(make_component_string(), detail::canonicalize_protocol, detail::default_options());
    if (!protocol) return false;
    if (protocol_matches_special_scheme(*protocol)) protocol_matches_special_scheme_ = true;
    return true;
  }

  // Token indexes refer to this text, and it is declared ahead of tokens_ so that it is
  // initialized first.
  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // A position in tokens_, not in the text.
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  // Stays false for a relative pattern, which has no protocol to test.
  bool protocol_matches_special_scheme_ = false;
  State state_ = kInit;
};

// "pattern" dictionaries hold pattern strings and are only copied; "url"
// ones hold a URL's parts and are canonicalized.
enum class InitType { kPattern, kUrl };

// The base is a literal URL, so within a pattern its characters have to be escaped: an unescaped
// "*" in its path would become a wildcard. For a URL dictionary the text is used as it is.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::kPattern) return std::string(input);
  return detail::to_utf8(detail::escape_pattern_string(detail::to_code_points(input)));
}

// In a pattern "\\/a" and "{/a}" also begin at the root, though their first character is not a
// slash. For a URL those characters have no special meaning. Empty input is relative.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// One trailing colon is accepted, so "https:" and "https" mean the same in both kinds of
// dictionary.
std::optional<std::string> process_protocol(std::string_view value, InitType type) {
  if (!value.empty() && value.back() == ':') value.remove_suffix(1);
  if (type == InitType::kPattern) return std::string(value);
  return detail::canonicalize_protocol(value);
}

// `protocol` is the value process_init() has settled on, so a scheme inherited from the base picks
// the path rules too.
std::optional<std::string> process_pathname(std::string_view value, std::string_view protocol, InitType type) {
  if (type == InitType::kPattern) return std::string(value);
  // An absent protocol gets the common (special) path rules.
  if (protocol.empty() || url::is_special_scheme(protocol)) return detail::canonicalize_pathname(value);
  return detail::canonicalize_opaque_pathname(value);
}

// In pattern mode this cannot fail: a malformed value is found later, when the component is
// compiled.
std::optional<std::string> process_with(std::string_view value, InitType type,
                                        std::optional<std::string> (*canonicalize)(std::string_view)) {
  if (type == InitType::kPattern) return std::string(value);
  return canonicalize(value);
}

std::string_view strip_leading(std::string_view value, char c) {
  if (!value.empty() && value[0] == c) value.remove_prefix(1);
  return value;
}

// The Standard's "process a URLPatternInit": `result` starts as `defaults`.
std::optional<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, UrlPatternInit result) {
  // Works in two passes: the base fills what the dictionary leaves open, then the dictionary's own
  // members are written over `result`. Gives nothing if the base does not parse or a value cannot
  // be canonicalized.
  std::optional<url::Url> base;
  if (init.base_url) {
    base = url::Url::parse(*init.base_url);
    if (!base) return std::nullopt;
    // A member the dictionary sets keeps the base from filling it and every
    // member more specific than it.
    const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value(),
               u = init.username.has_value(), w = init.password.has_value(), a = init.pathname.has_value(),
               s = init.search.has_value(), f = init.hash.has_value();
    if (!p) result.protocol = process_base_url_string(base->scheme(), type);
    // Credentials are inherited when matching a URL dictionary but not when building a pattern,
    // where they stay unset and so become "*".
    if (type != InitType::kPattern && !p && !h && !o && !u)
      result.username = process_base_url_string(base->username(), type);
    if (type != InitType::kPattern && !p && !h && !o && !u && !w)
      result.password = process_base_url_string(base->password().value_or(""), type);
    if (!p && !h) result.hostname = process_base_url_string(base->host().value_or(""), type);
    // No port in the base becomes "", which pins the pattern to the scheme's default port; unset
    // would mean any port.
    if (!p && !h && !o) result.port = base->port() ? std::to_string(*base->port()) : "";
    if (!p && !h && !o && !a) result.pathname = process_base_url_string(base->path(), type);
    if (!p && !h && !o && !a && !s) result.search = process_base_url_string(base->query().value_or(""), type);
    if (!p && !h && !o && !a && !s && !f) result.hash = process_base_url_string(base->fragment().value_or(""), type);
  }
  // Leaves `out` untouched and reports false when canonicalizing failed, so the callers below can
  // give up in one expression.
  auto set = [](std::optional<std::string>& out, std::optional<std::string> value) {
    if (!value) return false;
    out = std::move(value);
    return true;
  };
  if (init.protocol && !set(result.protocol, process_protocol(*init.protocol, type))) return std::nullopt;
  if (init.username && !set(result.username, process_with(*init.username, type, detail::canonicalize_username)))
    return std::nullopt;
  if (init.password && !set(result.password, process_with(*init.password, type, detail::canonicalize_password)))
    return std::nullopt;
  if (init.hostname && !set(result.hostname, process_with(*init.hostname, type, detail::canonicalize_hostname)))
    return std::nullopt;
  // Read after the protocol has been merged and processed, since both the port and the pathname
  // depend on it.
  const std::string protocol = result.protocol.value_or("");
  if (init.port) {
    std::optional<std::string> port =
        type == InitType::kPattern ? std::optional<std::string>(*init.port) : detail::canonicalize_port(*init.port, protocol);
    if (!set(result.port, std::move(port))) return std::nullopt;
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname resolves against the base's directory.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // Base path "/a/b" and pathname "c" give "/a/" + "c" = "/a/c": rfind finds the slash at 2
      // and substr keeps three characters. In pattern mode the base part is escaped while the
      // dictionary's part keeps its pattern syntax.
      const std::string base_path = process_base_url_string(base->path(), type);
      const size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (!set(result.pathname, process_pathname(pathname, protocol, type))) return std::nullopt;
  }
  if (init.search &&
      !set(result.search, process_with(strip_leading(*init.search, '?'), type, detail::canonicalize_search)))
    return std::nullopt;
  if (init.hash && !set(result.hash, process_with(strip_leading(*init.hash, '#'), type, detail::canonicalize_hash)))
    return std::nullopt;
  return result;
}

// Recognizes "[", "{[" and "\\[" at the start, the ways a pattern can open an IPv6 address.
// create() uses it to choose the hostname's canonicalizer.
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace

// Built whole by create() and then held as const, so matching does not change it.
struct UrlPattern::Compiled {
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

// Turns a dictionary into a compiled pattern, or null if the base, a component's syntax or an
// expression is bad. The protocol is compiled before the pathname because it decides which path
// rules apply.
std::shared_ptr<const UrlPattern::Compiled> create(const UrlPatternInit& init, bool ignore_case) {
  std::optional<UrlPatternInit> processed = process_init(init, InitType::kPattern, UrlPatternInit{});
  if (!processed) return nullptr;
  UrlPatternInit& p = *processed;
  // Replaces unset members only. A member that is "" stays so and matches just an empty component.
  // After this loop the eight optionals can be dereferenced.
  for (std::optional<std::string>* m :
       {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
    if (!*m) m->emplace("*");
  // A URL on its scheme's default port has no port to match, so "https" with "443" must become ""
  // or it could not match. This compares the protocol's text, so a pattern such as "http{s}?" does
  // not qualify. A special scheme without a default port is left alone.
  if (url::is_special_scheme(*p.protocol)) {
    const std::optional<uint16_t> default_port = url::default_port(*p.protocol);
    if (default_port && *p.port == std::to_string(*default_port)) p.port = "";
  }
  const Options defaults = detail::default_options();
  std::optional<Component> protocol = compile_component(*p.protocol, detail::canonicalize_protocol, defaults);
  std::optional<Component> username = compile_component(*p.username, detail::canonicalize_username, defaults);
  std::optional<Component> password = compile_component(*p.password, detail::canonicalize_password, defaults);
  std::optional<Component> hostname = compile_component(
      *p.hostname,
      hostname_pattern_is_ipv6(*p.hostname) ? detail::canonicalize_ipv6_hostname : detail::canonicalize_hostname,
      detail::hostname_options());
  // canonicalize_port() also has a form that takes the protocol; the cast selects the one that
  // fits the callback type.
  std::optional<Component> port =
      compile_component(*p.port, static_cast<EncodingCallback>(detail::canonicalize_port), defaults);
  if (!protocol || !username || !password || !hostname || !port) return nullptr;
  // ignore_case reaches just the pathname, search and hash. The five components above were
  // compiled with options that do not carry the caller's choice.
  Options options = defaults;
  options.ignore_case = ignore_case;
  std::optional<Component> pathname;
  // Asks the compiled protocol, not its text, so "*" gets the path options of special schemes as
  // well.
  if (protocol_matches_special_scheme(*protocol)) {
    Options path_options = detail::pathname_options();
    path_options.ignore_case = ignore_case;
    pathname = compile_component(*p.pathname, detail::canonicalize_pathname, path_options);
  } else {
    pathname = compile_component(*p.pathname, detail::canonicalize_opaque_pathname, options);
  }
  std::optional<Component> search = compile_component(*p.search, detail::canonicalize_search, options);
  std::optional<Component> hash = compile_component(*p.hash, detail::canonicalize_hash, options);
  if (!pathname || !search || !hash) return nullptr;
  return std::make_shared<const UrlPattern::Compiled>(
      UrlPattern::Compiled{std::move(*protocol), std::move(*username), std::move(*password), std::move(*hostname),
                           std::move(*port), std::move(*pathname), std::move(*search), std::move(*hash)});
}

// The URL's parts as matching sees them.
struct Parts {
  // Without separators, and with "" for a part the URL lacks.
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Absent parts become "", so a component pattern of "" or "*" matches them. A null port, which is
// what a default port parses to, is treated the same way.
Parts parts_of(const url::Url& u) {
  return Parts{u.scheme(),
               u.username(),
               u.password().value_or(""),
               u.host().value_or(""),
               u.port() ? std::to_string(*u.port()) : "",
               u.path(),
               u.query().value_or(""),
               u.fragment().value_or("")};
}

// Nothing without a match; `budget` set when the expression gave up.
std::optional<ComponentResult> match_component(const Component& component, const std::string& input, bool& budget) {
  // The engine's offsets count code points, so captures are cut from this string and not from the
  // UTF-8 input, where they would be off after the first non-ASCII character.
  const std::u32string points = detail::to_code_points(input);
  Regexp::Search search = component.regexp.search(points);
  if (search.outcome != Regexp::Outcome::kMatch) {
    budget = search.outcome == Regexp::Outcome::kBudget;
    return std::nullopt;
  }
  const std::vector<Regexp::Capture>* captures = &search.captures;
  ComponentResult result{input, {}};
  // With "/books/:id" and "/books/42" the capture is (7, 9), giving "id" the value "42". A group
  // that took no part in the match is listed with no value, which callers can tell from an empty
  // match.
  for (size_t i = 0; i < component.names.size(); ++i) {
    std::optional<std::string> value;
    if (i < captures->size() && (*captures)[i])
      value = detail::to_utf8(std::u32string_view(points).substr((*captures)[i]->first,
                                                                  (*captures)[i]->second - (*captures)[i]->first));
    result.groups.emplace_back(component.names[i], std::move(value));
  }
  return result;
}

// Gives either a complete result or the reason there is none. `inputs` is passed through so that
// the result can echo what the caller supplied.
Execution match(const UrlPattern::Compiled& c, const Parts& parts,
                std::vector<std::variant<std::string, UrlPatternInit>> inputs) {
  MatchResult result;
  result.inputs = std::move(inputs);
  // `pairs` and `outs` go together by position, so a change of order in one must be made in the
  // other.
  const std::array<std::pair<const Component*, const std::string*>, 8> pairs = {{
      {&c.protocol, &parts.protocol},
      {&c.username, &parts.username},
      {&c.password, &parts.password},
      {&c.hostname, &parts.hostname},
      {&c.port, &parts.port},
      {&c.pathname, &parts.pathname},
      {&c.search, &parts.search},
      {&c.hash, &parts.hash},
  }};
  const std::array<ComponentResult*, 8> outs = {&result.protocol, &result.username, &result.password, &result.hostname,
                                                &result.port,     &result.pathname, &result.search,   &result.hash};
  // The first component that fails ends the match. The reason reported is that component's own, so
  // a later one that would exhaust its budget goes unnoticed.
  for (size_t i = 0; i < pairs.size(); ++i) {
    bool budget = false;
    std::optional<ComponentResult> r = match_component(*pairs[i].first, *pairs[i].second, budget);
    if (!r) return {std::nullopt, budget ? NoMatch::kBudget : NoMatch::kNoMatch};
    *outs[i] = std::move(*r);
  }
  // The reason has no meaning here; callers look at the result first.
  return {std::move(result), NoMatch::kNoMatch};
}

}  // namespace

std::optional<UrlPatternInit> parse_constructor_string(std::string_view input) {
  return ConstructorStringParser(input).run();
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view constructor_string,
                                              std::optional<std::string_view> base_url, bool ignore_case) {
  std::optional<UrlPatternInit> init = parse_constructor_string(constructor_string);
  if (!init) return std::nullopt;
  // A relative string such as "/foo" has no protocol, so without a base it is rejected instead of
  // matching on any site.
  if (!base_url && !init->protocol) return std::nullopt;
  // The base becomes a dictionary member, so strings and dictionaries share the merging in
  // process_init().
  if (base_url) init->base_url = std::string(*base_url);
  std::shared_ptr<const Compiled> compiled = create(*init, ignore_case);
  if (!compiled) return std::nullopt;
  return UrlPattern(std::move(compiled));
}

std::optional<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, bool ignore_case) {
  std::shared_ptr<const Compiled> compiled = create(init, ignore_case);
  if (!compiled) return std::nullopt;
  return UrlPattern(std::move(compiled));
}

// The getters return references into the shared Compiled, so a reference must not outlive the
// pattern objects that hold it.
const std::string& UrlPattern::protocol() const { return c_->protocol.pattern; }
const std::string& UrlPattern::username() const { return c_->username.pattern; }
const std::string& UrlPattern::password() const { return c_->password.pattern; }
const std::string& UrlPattern::hostname() const { return c_->hostname.pattern; }
const std::string& UrlPattern::port() const { return c_->port.pattern; }
const std::string& UrlPattern::pathname() const { return c_->pathname.pattern; }
const std::string& UrlPattern::search() const { return c_->search.pattern; }
const std::string& UrlPattern::hash() const { return c_->hash.pattern; }

bool UrlPattern::has_regexp_groups() const {
  for (const Component* c : {&c_->protocol, &c_->username, &c_->password, &c_->hostname, &c_->port, &c_->pathname,
                             &c_->search, &c_->hash})
    if (c->has_regexp_groups) return true;
  return false;
}

// The input is echoed as its serialized text, as though the caller had passed a string.
Execution UrlPattern::execute(const url::Url& input) const {
  return match(*c_, parts_of(input), {input.href()});
}

// A base or input that does not parse gives an empty Execution, the same as no match to test() and
// exec(). The strings are echoed as received, not normalized.
Execution UrlPattern::execute(std::string_view input, std::optional<std::string_view> base) const {
  std::vector<std::variant<std::string, UrlPatternInit>> inputs{std::string(input)};
  std::optional<url::Url> parsed;
  if (base) {
    const std::optional<url::Url> base_url = url::Url::parse(*base);
    if (!base_url) return {};
    inputs.emplace_back(std::string(*base));
    parsed = url::Url::parse(input, *base_url);
  } else {
    parsed = url::Url::parse(input);
  }
  if (!parsed) return {};
  return match(*c_, parts_of(*parsed), std::move(inputs));
}

// The eight defaults are "" so that the dereferences below hold for members neither the dictionary
// nor its base supplies. Values are canonicalized for matching, but the caller's original
// dictionary is what gets echoed.
Execution UrlPattern::execute(const UrlPatternInit& input) const {
  const std::string empty;
  const std::optional<UrlPatternInit> applied =
      process_init(input, InitType::kUrl, UrlPatternInit{empty, empty, empty, empty, empty, empty, empty, empty, {}});
  if (!applied) return {};
  const Parts parts{*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                    *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
  return match(*c_, parts, {input});
}

// Drops the reason, so a caller who must tell an exhausted budget from a mismatch has to use
// execute().
std::optional<MatchResult> UrlPattern::exec(const url::Url& input) const { return execute(input).result; }
std::optional<MatchResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base) const {
  return execute(input, base).result;
}
std::optional<MatchResult> UrlPattern::exec(const UrlPatternInit& input) const { return execute(input).result; }

// Costs as much as exec(), since the full result is built and then discarded.
bool UrlPattern::test(const url::Url& input) const { return exec(input).has_value(); }
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
  return exec(input, base).has_value();
}
bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

std::optional<UrlPattern> compile_permission_pattern(std::string_view text) {
  std::optional<UrlPatternInit> init = parse_constructor_string(text);
  if (!init || !init->protocol) return std::nullopt;
  // Decided on the dictionary, before compiling: "/" is then still the
  // text's own path, not one the pattern made up.
  if (!init->search || init->search->empty()) init->search.emplace("*");
  if (!init->hash || init->hash->empty()) init->hash.emplace("*");
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname.emplace("*");
  return UrlPattern::compile(*init);
}

}  // namespace urlpattern
