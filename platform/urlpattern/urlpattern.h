// URL patterns as the WHATWG URL Pattern Standard defines them: compiled
// from a constructor string ("https://example.com/:path*") or from one
// pattern per component, then tested or executed against URLs.
//
// Each component is compiled once, when the pattern is made; a pattern is
// immutable afterwards and cheap to copy (copies share the compiled form),
// so it may be read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace url {
class Url;
}

namespace urlpattern {

// The Standard's URLPatternInit: a member that is not set is absent, which
// is not the same as the empty string.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

// One component's share of a match: the component as matched, and each of
// the pattern's groups in order, by name ("0", "1", ... for unnamed ones),
// with nothing for a group that took no part in the match.
struct ComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  friend bool operator==(const ComponentResult&, const ComponentResult&) = default;
};

struct MatchResult {
  // What was matched: the URL string (and its base, when one was given) or
  // the dictionary.
  std::vector<std::variant<std::string, UrlPatternInit>> inputs;
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// Why exec() found no match.
enum class NoMatch {
  kNoMatch,  // the input does not match (or, for a string, does not parse)
  // A component's regular expression gave up before it had an answer (it
  // takes more work than any real pattern does, like "(a|aa)+c" on a long
  // input). A refusal: it never counts as a match.
  kBudget,
};

struct Execution {
  std::optional<MatchResult> result;
  NoMatch reason = NoMatch::kNoMatch;  // without a result
};

class UrlPattern {
 public:
  // From a constructor string, relative to `base_url` when given (a relative
  // string without a base is an error). Nothing where the Standard throws.
  static std::optional<UrlPattern> compile(std::string_view constructor_string,
                                           std::optional<std::string_view> base_url = std::nullopt,
                                           bool ignore_case = false);
  // From a dictionary; its own base_url, if set, fills the components it leaves out.
  static std::optional<UrlPattern> compile(const UrlPatternInit& init, bool ignore_case = false);

  // The normalized pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  // Whether any component has a group with a regular expression of its own.
  bool has_regexp_groups() const;

  bool test(const url::Url& input) const;
  bool test(std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
  bool test(const UrlPatternInit& input) const;

  // Nothing when the input does not match (or, for a string, does not parse).
  std::optional<MatchResult> exec(const url::Url& input) const;
  std::optional<MatchResult> exec(std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
  std::optional<MatchResult> exec(const UrlPatternInit& input) const;

  // exec() with the reason when there is no match.
  Execution execute(const url::Url& input) const;
  Execution execute(std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
  Execution execute(const UrlPatternInit& input) const;

  struct Compiled;

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : c_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> c_;
};

// The Standard's constructor string parser on its own: the dictionary a
// constructor string stands for. Nothing only when the protocol part is not
// a valid pattern.
std::optional<UrlPatternInit> parse_constructor_string(std::string_view input);

// A pattern for the permission check, from its constructor string: a search
// or hash the text leaves unset or empty becomes "*", and so does a pathname
// left unset, empty or "/", so "https://host" and "https://host/" admit
// every page of the origin. The text must be absolute.
std::optional<UrlPattern> compile_permission_pattern(std::string_view text);

}  // namespace urlpattern
