// The regular expressions URL patterns compile to.
//
// A URL pattern turns each component into an ECMAScript regular expression
// with the "v" flag (and "i" when the pattern ignores case), and a pattern's
// own groups may hold any such expression, class set operations
// ("[[a-z]--a]", "[\d&&[0-1]]") included. std::regex knows neither the "v"
// grammar nor code points, so this is a small backtracking matcher of our own
// over code points with the "v" flag's syntax and semantics: alternation,
// greedy and lazy quantifiers, capturing, non-capturing and named groups,
// back references, look-ahead, look-behind, "^", "$", "\b", the class
// escapes, "\p{...}" (through ICU) and nested classes with union,
// intersection and subtraction. Case folding is Unicode simple case folding,
// as the "i" flag does with "v".
//
// Limits: string literals in classes ("\q{...}"), properties of strings and
// inline modifier groups ("(?i:...)") do not compile. A look-behind is
// matched forwards, so the text a capture inside one takes may differ from
// a JavaScript engine's (whether it matches does not). A match that would
// recurse past a fixed share of the stack (a quantified group repeated
// hundreds of times) fails rather than overflow it, and so does one that
// takes more than a fixed number of steps (an expression like "(a|aa)+c"
// backtracks exponentially in the input's length); either says so.
//
// With "i", sets are closed over simple case folding, and a complement
// ("[^...]", "\P{...}", "\W") is taken after the closing, so it leaves out
// every case of what it complements.
//
// A compiled expression is immutable and cheap to copy (shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace urlpattern::detail {

class Regexp {
 public:
  // Nothing when `source` is not a valid expression under the "v" flag.
  static std::optional<Regexp> compile(std::u32string_view source, bool ignore_case);

  // One capture: [begin, end) in code points, nothing when it did not take part.
  using Capture = std::optional<std::pair<size_t, size_t>>;

  enum class Outcome {
    kMatch,
    kNoMatch,
    // The match gave up before it finished: out of steps or of its share of
    // the stack. Callers treat it as no match.
    kBudget,
  };
  struct Search {
    Outcome outcome = Outcome::kNoMatch;
    // On a match, the captures of groups 1..capture_count() (index 0 is
    // group 1); empty otherwise.
    std::vector<Capture> captures;
    std::pair<size_t, size_t> span{};  // on a match, what the whole match took
    uint64_t steps = 0;  // what the search took of its budget
  };

  // Steps a search may take: each node tried and each character scanned is
  // one. Far above what real patterns need (the URL Pattern test data takes
  // at most a few hundred, a wildcard about one per character of the URL),
  // and about a tenth of a second of work in a release build.
  static constexpr uint64_t kStepBudget = 4'000'000;

  // RegExpBuiltinExec without the global and sticky flags: the first match
  // found trying each start position in turn.
  Search search(std::u32string_view input, uint64_t step_budget = kStepBudget) const;

  // search() reduced to its captures on a match, nothing otherwise.
  std::optional<std::vector<Capture>> exec(std::u32string_view input) const;

  size_t capture_count() const;

  struct Program;

 private:
  explicit Regexp(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

}  // namespace urlpattern::detail
