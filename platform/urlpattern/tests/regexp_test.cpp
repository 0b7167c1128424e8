// The regular expression engine behind URL patterns, on its own: the "v"
// flag's syntax and ECMAScript's matching semantics, over code points.
#include <gtest/gtest.h>

#include <string>

#include "urlpattern/code_points.h"
#include "urlpattern/regexp.h"

namespace {

using urlpattern::detail::Regexp;
using urlpattern::detail::to_code_points;
using urlpattern::detail::to_utf8;

struct MatchCase {
  const char* source;
  bool ignore_case;
  const char* input;
  bool matches;
  // Captures 1..n as text; nullptr for one that did not take part.
  std::vector<const char*> captures;
};

std::vector<std::optional<std::string>> captures_of(const std::u32string& input,
                                                    const std::vector<Regexp::Capture>& caps) {
  std::vector<std::optional<std::string>> out;
  for (const Regexp::Capture& c : caps) {
    if (c) out.push_back(to_utf8(std::u32string_view(input).substr(c->first, c->second - c->first)));
    else out.push_back(std::nullopt);
  }
  return out;
}

TEST(Regexp, MatchesLikeEcmascriptWithTheVFlag) {
  const std::vector<MatchCase> cases = {
      // Greedy and lazy quantifiers decide what each group takes.
      {"^(a+)(a*)$", false, "aaa", true, {"aaa", ""}},
      {"^(a+?)(a*)$", false, "aaa", true, {"a", "aa"}},
      {"^(a{2,3})(a*)$", false, "aaaaa", true, {"aaa", "aa"}},
      {"^(a{2,3}?)(a*)$", false, "aaaaa", true, {"aa", "aaa"}},
      {"^a{2}$", false, "aaa", false, {}},
      {"^([^\\/]+?)\\/(.*)$", false, "ab/cd/ef", true, {"ab", "cd/ef"}},
      // Alternation is ordered; backtracking reaches the later branch.
      {"^(ab|a)(b?)$", false, "ab", true, {"ab", ""}},
      {"^(a|ab)(c)$", false, "abc", true, {"ab", "c"}},
      // Captures inside a repeated group are reset on every iteration, and
      // an optional group that takes no part stays undefined.
      {"^(?:(a)|b)+$", false, "ab", true, {nullptr}},
      {"^(x)?y$", false, "y", true, {nullptr}},
      {"^(?:(a)|(b))*$", false, "ab", true, {nullptr, "b"}},
      // An empty iteration past the minimum ends the loop rather than spinning.
      {"^(a*)*$", false, "aa", true, {"aa"}},
      {"^(?:a?)+b$", false, "b", true, {}},
      // Back references, by number and by name, and to a group not yet set.
      {"^(a|b)\\1$", false, "aa", true, {"a"}},
      {"^(a|b)\\1$", false, "ab", false, {}},
      {"^(?<q>['\"]).*\\k<q>$", false, "'x'", true, {"'"}},
      {"^\\1(a)$", false, "a", true, {"a"}},
      // Look-around.
      {"^foo(?=bar)", false, "foobar", true, {}},
      {"^foo(?!bar)", false, "foobar", false, {}},
      {"(?<=\\$)\\d+", false, "cost $42", true, {}},
      {"(?<!\\$)\\b\\d+", false, "$42 7", true, {}},
      // Without "^", the first position that matches wins.
      {"b(c)", false, "abcbc", true, {"c"}},
      // "." is one code point, not a byte, and not a line terminator.
      {"^.$", false, "\xC3\xA9", true, {}},
      {"^.$", false, "\xF0\x9F\x98\x80", true, {}},
      {"^.$", false, "\n", false, {}},
      {"^[^]$", false, "\n", true, {}},
      // Class set operations of the "v" flag.
      {"^[[a-z]--a]$", false, "a", false, {}},
      {"^[[a-z]--a]$", false, "b", true, {}},
      {"^[\\d&&[0-1]]$", false, "1", true, {}},
      {"^[\\d&&[0-1]]$", false, "2", false, {}},
      {"^[[a-z]--[aeiou]--[xyz]]+$", false, "bcd", true, {}},
      {"^[^\\/]+$", false, "a.b", true, {}},
      {"^[\\p{L}]+$", false, "caf\xC3\xA9", true, {}},
      {"^\\P{L}$", false, "1", true, {}},
      {"^[\\w\\-]+$", false, "a-b_c", true, {}},
      {"^\\u{1F600}$", false, "\xF0\x9F\x98\x80", true, {}},
      {"^\\uD83D\\uDE00$", false, "\xF0\x9F\x98\x80", true, {}},
      {"^\\x41\\u0042\\cJ$", false, "AB\n", true, {}},
      // Ignoring case folds both sides, beyond ASCII too, in classes and
      // back references; a negated class excludes every case of its members.
      {"^caf\xC3\xA9$", true, "CAF\xC3\x89", true, {}},
      {"^[a-c]+$", true, "AbC", true, {}},
      {"^[^a]$", true, "A", false, {}},
      {"^(a)\\1$", true, "aA", true, {"a"}},
      {"^\\w$", true, "\xE2\x84\xAA", true, {}},  // KELVIN SIGN folds onto "k"
      {"^abc$", false, "ABC", false, {}},
      // With "i", a complement is taken after folding: "\\P{Lu}" leaves out
      // every letter that has an upper-case form, lower-case ones too.
      {"^\\P{Lu}$", true, "\xC3\xA9", false, {}},
      {"^\\P{Lu}$", true, "1", true, {}},
      {"^[\\P{Lu}&&\\p{L}]$", true, "\xC3\xA9", false, {}},
      {"^[^\\P{Lu}]$", true, "\xC3\xA9", true, {}},
      {"^\\W$", true, "\xC5\xBF", false, {}},  // LONG S folds onto "s", a word character
      // Word boundaries.
      {"\\bfoo\\b", false, "a foo b", true, {}},
      {"\\bfoo\\b", false, "afoob", false, {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("/") + c.source + "/ on \"" + c.input + "\"");
    const std::optional<Regexp> re = Regexp::compile(to_code_points(c.source), c.ignore_case);
    ASSERT_TRUE(re) << "did not compile";
    const std::u32string input = to_code_points(c.input);
    const auto result = re->exec(input);
    ASSERT_EQ(result.has_value(), c.matches);
    if (!result || c.captures.empty()) continue;
    std::vector<std::optional<std::string>> expected;
    for (const char* e : c.captures) expected.push_back(e ? std::optional<std::string>(e) : std::nullopt);
    EXPECT_EQ(captures_of(input, *result), expected);
  }
}

TEST(Regexp, RefusesWhatTheVFlagMakesAnError) {
  const char* const invalid[] = {
      "\\m",          // identity escapes are only for syntax characters
      "a{",           // a brace that is not a quantifier
      "a{2,1}",       // bounds out of order
      "*a",           // nothing to repeat
      "a**",          // a quantifier on a quantifier
      "(?=a)*",       // look-ahead is not quantifiable
      "^*",           // neither is an assertion
      "(a",           // unclosed group
      "a)",           // stray ")"
      "]",            // lone "]" and "}" are syntax characters
      "}",
      "[a",           // unclosed class
      "[a-]",         // "-" is reserved in a "v" class
      "[\\w-]",
      "[^/]",         // so is "/"
      "[z-a]",        // range out of order
      "[a&&&b]",      // reserved double punctuator
      "[a-z&&b]",     // a range cannot be an intersection operand
      "[ab--c]",      // union and subtraction cannot mix
      "[(]",          // class syntax characters must be escaped
      "\\2(a)",       // reference to a group that does not exist
      "\\k<x>(a)",    // named reference to a name that does not exist
      "(?<a>x)(?<a>y)",  // duplicate group name
      "(?i:a)",       // modifiers: not supported
      "[\\q{abc}]",   // class strings: not supported
      "\\p{Nope}",    // unknown property
      "\\p{L",        // unclosed property
      "\\c1",         // "\c" needs a letter
      "\\01",         // no octal escapes
      "\\u{110000}",  // beyond the last code point
  };
  for (const char* source : invalid) {
    EXPECT_FALSE(Regexp::compile(to_code_points(source), false)) << source;
  }
}

TEST(Regexp, LongInputsDoNotDeepenTheStack) {
  // A quantified single character runs in a loop, however long the input.
  const std::optional<Regexp> wildcard = Regexp::compile(U"^(.*)$", false);
  ASSERT_TRUE(wildcard);
  const std::u32string long_path(1'000'000, U'a');
  const auto all = wildcard->exec(long_path);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0]->second, long_path.size());

  // A quantified group recurses per repetition: a moderate count matches,
  // an extreme one fails cleanly instead of overflowing the stack.
  const std::optional<Regexp> segments = Regexp::compile(U"^(?:\\/([^\\/]+?))+$", false);
  ASSERT_TRUE(segments);
  std::u32string some, huge;
  for (int i = 0; i < 100; ++i) some += U"/x";
  for (int i = 0; i < 200'000; ++i) huge += U"/x";
  EXPECT_TRUE(segments->exec(some));
  EXPECT_FALSE(segments->exec(huge));
}

TEST(Regexp, ExponentialBacktrackingRunsOutOfBudget) {
  // Each extra "a" makes "(a|aa)+" before a "c" it cannot meet about 1.6
  // times the work; forty would take minutes without a budget.
  const std::u32string forty_a_c = U"/" + std::u32string(40, U'a') + U"c";
  const std::optional<Regexp> re = Regexp::compile(U"^\\/((?:a|aa)+)$", false);
  ASSERT_TRUE(re);
  const Regexp::Search gave_up = re->search(forty_a_c);
  EXPECT_EQ(gave_up.outcome, Regexp::Outcome::kBudget);
  EXPECT_TRUE(gave_up.captures.empty());
  EXPECT_FALSE(re->exec(forty_a_c));
  // The same expression on what it can match answers at once.
  const Regexp::Search found = re->search(U"/" + std::u32string(40, U'a'));
  ASSERT_EQ(found.outcome, Regexp::Outcome::kMatch);
  EXPECT_EQ((*found.captures[0]).second - (*found.captures[0]).first, 40u);
  // Shorter, it finishes within the budget with a plain no.
  EXPECT_EQ(re->search(U"/aaaaaaaac").outcome, Regexp::Outcome::kNoMatch);
}

TEST(Regexp, AnUnfinishedLookAroundIsNoAnswer) {
  // JavaScript matches this: the look-ahead's body fails, so "(?!...)"
  // holds. Here the body gives up, which must not read as "it failed".
  const std::optional<Regexp> re = Regexp::compile(U"^(?!(?:a|aa)+b$)a+c$", false);
  ASSERT_TRUE(re);
  EXPECT_EQ(re->search(std::u32string(40, U'a') + U"c").outcome, Regexp::Outcome::kBudget);
  EXPECT_EQ(re->search(U"aaac").outcome, Regexp::Outcome::kMatch);
  // Likewise a look-behind, and a search that only then would have matched.
  const std::optional<Regexp> behind = Regexp::compile(U"(?<!^(?:a|aa)+b)c$", false);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->search(std::u32string(40, U'a') + U"c").outcome, Regexp::Outcome::kBudget);
  EXPECT_EQ(behind->search(U"aac").outcome, Regexp::Outcome::kMatch);
}

TEST(Regexp, EveryStepCounts) {
  // A search given exactly the steps it took finishes the same; one fewer
  // and it gives up. Steps are spent across start positions, in scans of
  // a run of characters and in back references alike.
  const char32_t* const sources[] = {U"b(c)", U"^(a+)(a*)$", U"^(a|b)\\1$", U"(?<=\\$)\\d+", U"^(?:\\/([^\\/]+?))+$"};
  const char32_t* const inputs[] = {U"abcbc", U"aaa", U"aa", U"cost $42", U"/x/yy/zzz"};
  for (size_t i = 0; i < std::size(sources); ++i) {
    SCOPED_TRACE(i);
    const std::optional<Regexp> re = Regexp::compile(sources[i], false);
    ASSERT_TRUE(re);
    const Regexp::Search full = re->search(inputs[i]);
    ASSERT_EQ(full.outcome, Regexp::Outcome::kMatch);
    ASSERT_GT(full.steps, 0u);
    const Regexp::Search exact = re->search(inputs[i], full.steps);
    EXPECT_EQ(exact.outcome, Regexp::Outcome::kMatch);
    EXPECT_EQ(exact.captures, full.captures);
    EXPECT_EQ(re->search(inputs[i], full.steps - 1).outcome, Regexp::Outcome::kBudget);
  }
}

}  // namespace
