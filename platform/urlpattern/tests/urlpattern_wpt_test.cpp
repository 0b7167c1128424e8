// The web-platform-tests URL Pattern data, run against this library the way
// the data's JavaScript harness runs it: construct, compare each component's
// pattern string (given, or derived by the harness's rules), then test() and
// exec() with the inputs and compare every component's input and groups.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "url/tests/wpt_data.h"
#include "url/url.h"
#include "urlpattern/urlpattern.h"

namespace {

using nlohmann::json;
using urlpattern::ComponentResult;
using urlpattern::MatchResult;
using urlpattern::UrlPattern;
using urlpattern::UrlPatternInit;

// Used in failure messages; data() spells the same name itself, so renaming the file means
// changing both.
const char* const kDataFile = "urlpatterntestdata.json";

// These strings serve both as keys into the data's expected objects and as arguments to
// component_of(), which answers with the hash for a name it does not know. A misspelt entry would
// therefore compare the wrong component instead of failing outright.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// Cases this suite does not run, each named by its pattern and inputs (as
// the data writes them, compact JSON) with its reason. Everything else in
// the data must run and pass, and each of these must still be in the data
// and still expect what the reason says.
//
// All three test JavaScript's argument handling: a dictionary followed by a
// base URL string, or options placed before a base URL, throw a TypeError.
// Here a dictionary carries its base only in `base_url` and the options are
// a separate argument, so the C++ API has no such call to make.
struct Skip {
  // Compared as exact text with what dump() writes, so spacing and key order matter.
  // nlohmann::json keeps object keys sorted, which is why a dictionary here must list baseURL
  // before hash, pathname and search, whatever order the data file uses.
  std::string pattern, inputs;  // compact JSON; inputs "null" when the case has none
  std::string expects;          // "expected_obj" or "expected_match": must be "error"
  std::string reason;
};
const Skip kSkipped[] = {
    {R"([{"pathname":"/foo/bar"}])", R"([{"pathname":"/foo/bar"},"https://example.com"])", "expected_match",
     "test()/exec() given a dictionary and a base URL string: JavaScript throws; the C++ API takes a "
     "dictionary's base only inside it"},
    {R"([{"pathname":"/foo"},"https://example.com"])", "null", "expected_obj",
     "the constructor given a dictionary and a base URL string: JavaScript throws; the C++ API takes a "
     "dictionary's base only inside it"},
    {R"(["/foo?bar#baz",{"ignoreCase":true},"https://example.com:8080"])",
     R"([{"baseURL":"https://example.com:8080","hash":"BAZ","pathname":"/FOO","search":"BAR"}])", "expected_obj",
     "the constructor given options before the base URL: JavaScript throws; the C++ API has the base before "
     "the options by its signature"},
};

// Returns the address of the matching kSkipped row, or null when the case is to be run. IsPresent
// relies on that address to tell the rows apart. A case without "inputs" yields a null json, which
// dumps as "null" and so can match a row written that way.
const Skip* skip_for(const json& entry) {
  const std::string pattern = entry["pattern"].dump();
  const std::string inputs = entry.value("inputs", json()).dump();
  for (const Skip& s : kSkipped)
    if (s.pattern == pattern && s.inputs == inputs) return &s;
  return nullptr;
}

// The function-local static parses the file once, on first use. case_indices() already needs it
// while the tests are being registered, so it cannot wait for a fixture's set-up.
const json& data() {
  static const json parsed = wpt::load("urlpatterntestdata.json");
  return parsed;
}

// Gives the field to write for a key of the data, "baseURL" being the one spelt differently in
// C++. Null means the key is not a dictionary member, and to_init() then ignores it.
std::optional<std::string>* member(UrlPatternInit& init, const std::string& key) {
  if (key == "protocol") return &init.protocol;
  if (key == "username") return &init.username;
  if (key == "password") return &init.password;
  if (key == "hostname") return &init.hostname;
  if (key == "port") return &init.port;
  if (key == "pathname") return &init.pathname;
  if (key == "search") return &init.search;
  if (key == "hash") return &init.hash;
  if (key == "baseURL") return &init.base_url;
  return nullptr;
}

// A key that is missing leaves its field unset, which differs from an empty string: compiling
// turns an unset component into "*" but keeps "" as a pattern for nothing. A member whose value is
// not a string makes get() throw.
UrlPatternInit to_init(const json& j) {
  UrlPatternInit init;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::optional<std::string>* m = member(init, it.key());
    if (m) *m = it.value().get<std::string>();
  }
  return init;
}

// The reference points into the pattern, so the pattern must outlive it. Names other than the
// seven tested here fall through to the hash.
const std::string& component_of(const UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

// The same lookup for a match, with the same fall-through to the hash; the reference lives as long
// as `r`.
const ComponentResult& component_of(const MatchResult& r, const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

// What the URL API reports for a component of `base`, without the
// separators the getters add.
std::string base_component(const url::Url& base, const std::string& name) {
  // Stays empty for a name without a branch. That covers username and password, which
  // derived_expectation() does not ask for.
  std::string v;
  if (name == "protocol") {
    v = base.protocol();
    // The getter's text ends in a colon: "https:" becomes "https".
    v.pop_back();
  } else if (name == "hostname") {
    v = base.hostname();
  } else if (name == "port") {
    v = base.port_text();
  } else if (name == "pathname") {
    v = base.pathname();
  } else if (name == "search") {
    v = base.search();
    // "?a=b" becomes "a=b". The getter gives an empty string when there is no query, so the check
    // keeps erase() off an empty string.
    if (!v.empty()) v.erase(0, 1);
  } else if (name == "hash") {
    v = base.hash();
    if (!v.empty()) v.erase(0, 1);
  }
  return v;
}

// The constructor's arguments, when the C++ API can take them.
struct PatternArgs {
  // Cleared when arguments are left over after parsing, which makes the test fail and ask for a
  // kSkipped entry.
  bool expressible = true;
  bool is_string = false;
  std::string text;
  UrlPatternInit init;
  // Filled only for a string pattern; a dictionary carries its base in `init`.
  std::optional<std::string> base;
  bool ignore_case = false;
};

PatternArgs pattern_args(const json& pattern) {
  PatternArgs a;
  size_t i = 0;
  if (pattern.size() > i && pattern[i].is_string()) {
    a.is_string = true;
    a.text = pattern[i++].get<std::string>();
    if (pattern.size() > i && pattern[i].is_string()) a.base = pattern[i++].get<std::string>();
  } else if (pattern.size() > i) {
    a.init = to_init(pattern[i++]);
  }
  if (pattern.size() > i && pattern[i].is_object()) {
    a.ignore_case = pattern[i].value("ignoreCase", false);
    ++i;
  }
  if (i != pattern.size()) a.expressible = false;
  return a;
}

// `base` is a view into `a`, which the caller keeps alive during the call. An empty result means
// the constructor rejected the pattern.
std::optional<UrlPattern> construct(const PatternArgs& a) {
  if (a.is_string) {
    std::optional<std::string_view> base;
    if (a.base) base = *a.base;
    return UrlPattern::compile(a.text, base, a.ignore_case);
  }
  return UrlPattern::compile(a.init, a.ignore_case);
}

// The harness's rules for the pattern string a case leaves unstated.
std::string derived_expectation(const json& entry, const std::string& component) {
  const json& pattern = entry["pattern"];
  if (entry.contains("exactly_empty_components")) {
    for (const json& c : entry["exactly_empty_components"])
      if (c == component) return "";
  }
  const bool dict = !pattern.empty() && pattern[0].is_object();
  // A member given as "" is not returned here; it goes on to the rules below.
  if (dict && pattern[0].contains(component) && !pattern[0][component].get<std::string>().empty())
    return pattern[0][component].get<std::string>();
  // For each component, the ones that come before it in a URL. If the dictionary names one of
  // them, the base may not supply this component, the same inheritance rule process_init()
  // applies.
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (dict) {
    for (const std::string& e : earlier.at(component))
      if (pattern[0].contains(e)) return "*";
  }
  // The base comes from the dictionary's own member or, failing that, from a string in second
  // place.
  std::optional<std::string> base_text;
  if (dict && pattern[0].contains("baseURL") && !pattern[0]["baseURL"].get<std::string>().empty())
    base_text = pattern[0]["baseURL"].get<std::string>();
  else if (pattern.size() > 1 && pattern[1].is_string())
    base_text = pattern[1].get<std::string>();
  // Credentials are left out because a pattern does not inherit them from its base; they stay
  // wildcards.
  if (base_text && component != "username" && component != "password") {
    const std::optional<url::Url> base = url::Url::parse(*base_text);
    if (base) return base_component(*base, component);
  }
  return "*";
}

// The parameter is a position in data(), not the entry, so parameters stay small and the number in
// a test's name leads back to its entry.
class WptUrlPattern : public ::testing::TestWithParam<size_t> {};

// If the file cannot be loaded, case_indices() is empty and no case runs. This test is what turns
// that into a failure.
TEST(WptUrlPatternData, IsPresent) {
  ASSERT_TRUE(data().is_array()) << "missing or unreadable: " << kDataFile;
  EXPECT_GT(data().size(), 300u);
  for (const Skip& s : kSkipped) {
    bool found = false;
    // Comparing addresses ties a found entry to this very row.
    for (const json& entry : data()) found = found || skip_for(entry) == &s;
    EXPECT_TRUE(found) << "a skipped case is no longer in the data: " << s.pattern << " " << s.inputs;
  }
}

TEST_P(WptUrlPattern, Case) {
  ASSERT_TRUE(data().is_array()) << "missing or unreadable: " << kDataFile;
  const size_t index = GetParam();
  const json& entry = data()[index];
  SCOPED_TRACE(entry.dump());
  // The expectation is checked before GTEST_SKIP() returns, so a skipped case whose data has
  // changed still shows up as a failure.
  if (const Skip* skip = skip_for(entry)) {
    EXPECT_EQ(entry.value(skip->expects, json()), "error") << "the data no longer expects the error it did";
    GTEST_SKIP() << skip->reason;
  }

  const PatternArgs args = pattern_args(entry["pattern"]);
  ASSERT_TRUE(args.expressible) << "constructor arguments the C++ API cannot express: list the case in kSkipped";
  const json inputs = entry.value("inputs", json::array());
  // The overloads take nothing, one string or dictionary, or a string with a base string; any
  // other shape has no C++ call.
  const bool inputs_expressible =
      inputs.size() <= 1 || (inputs.size() == 2 && inputs[0].is_string() && inputs[1].is_string());
  ASSERT_TRUE(inputs_expressible) << "test()/exec() arguments the C++ API cannot express: list the case in kSkipped";

  const std::optional<UrlPattern> pattern = construct(args);
  // A case that expects the constructor to fail ends here, since there is no pattern left to
  // compare or run.
  if (entry.value("expected_obj", json()) == "error") {
    EXPECT_FALSE(pattern) << "expected the constructor to fail";
    return;
  }
  ASSERT_TRUE(pattern) << "constructor failed";

  const json expected_obj = entry.value("expected_obj", json::object());
  const json expected_match = entry.value("expected_match", json());
  for (const char* component : kComponents) {
    std::string expected;
    // The data may state just some components, so each missing one is derived separately.
    if (expected_obj.contains(component)) {
      expected = expected_obj[component].get<std::string>();
    } else {
      expected = derived_expectation(entry, component);
    }
    EXPECT_EQ(component_of(*pattern, component), expected) << "component " << component;
  }
  // Without inputs the case is about construction alone.
  if (!entry.contains("inputs")) return;

  // Calls test() and exec() with identical arguments so that the two can be checked against each
  // other. No inputs at all means an empty dictionary, which matches as a URL whose parts are all
  // empty.
  auto run = [&]() -> std::pair<bool, std::optional<MatchResult>> {
    if (inputs.empty()) return {pattern->test(UrlPatternInit{}), pattern->exec(UrlPatternInit{})};
    if (inputs[0].is_object()) {
      const UrlPatternInit init = to_init(inputs[0]);
      return {pattern->test(init), pattern->exec(init)};
    }
    const std::string input = inputs[0].get<std::string>();
    std::optional<std::string_view> base;
    // Owns the text that `base` views, so it has to live until both calls below have returned.
    std::string base_text;
    if (inputs.size() == 2) {
      base_text = inputs[1].get<std::string>();
      base = base_text;
    }
    return {pattern->test(input, base), pattern->exec(input, base)};
  };
  const auto [tested, result] = run();
  // Null, "error" and a missing expectation are treated alike, because the C++ calls report a bad
  // input as no match.
  if (!expected_match.is_object()) {
    EXPECT_FALSE(tested) << "test() should be false";
    EXPECT_FALSE(result) << "exec() should be null";
    return;
  }
  EXPECT_TRUE(tested) << "test() should be true";
  ASSERT_TRUE(result) << "exec() should match";

  // exec() echoes its arguments, so the case's own inputs are the default when the data lists
  // none.
  const json expected_inputs =
      expected_match.contains("inputs") ? expected_match["inputs"] : (inputs.empty() ? json::array() : inputs);
  ASSERT_EQ(result->inputs.size(), expected_inputs.size()) << "exec() inputs";
  // The kind is asserted first, because std::get throws on the wrong alternative: a string must
  // come back as a string, a dictionary as a dictionary.
  for (size_t i = 0; i < expected_inputs.size(); ++i) {
    if (expected_inputs[i].is_string()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result->inputs[i]));
      EXPECT_EQ(std::get<std::string>(result->inputs[i]), expected_inputs[i].get<std::string>());
    } else {
      ASSERT_TRUE(std::holds_alternative<UrlPatternInit>(result->inputs[i]));
      EXPECT_EQ(std::get<UrlPatternInit>(result->inputs[i]), to_init(expected_inputs[i]));
    }
  }

  std::set<std::string> exactly_empty;
  for (const json& c : entry.value("exactly_empty_components", json::array())) exactly_empty.insert(c);
  // A component the expected match leaves out must have matched an empty input. It then has the
  // group "0" holding "", or no groups at all when it is listed as exactly empty.
  for (const char* component : kComponents) {
    std::string expected_input;
    std::map<std::string, std::optional<std::string>> expected_groups;
    if (expected_match.contains(component)) {
      const json& e = expected_match[component];
      expected_input = e["input"].get<std::string>();
      // A null group took no part in the match and must be nullopt, which is different from a
      // group that matched "".
      for (auto it = e["groups"].begin(); it != e["groups"].end(); ++it) {
        expected_groups[it.key()] =
            it.value().is_null() ? std::nullopt : std::optional<std::string>(it.value().get<std::string>());
      }
    } else if (!exactly_empty.count(component)) {
      expected_groups["0"] = "";  // the default wildcard's group
    }
    const ComponentResult& got = component_of(*result, component);
    EXPECT_EQ(got.input, expected_input) << "exec() " << component << " input";
    // Copied into a map so that the order of the groups does not affect the comparison.
    const std::map<std::string, std::optional<std::string>> groups(got.groups.begin(), got.groups.end());
    EXPECT_EQ(groups, expected_groups) << "exec() " << component << " groups";
  }
}

// Checks is_array() before asking for a size, so unreadable data gives an empty list, not one
// bogus case.
std::vector<size_t> case_indices() {
  std::vector<size_t> out;
  for (size_t i = 0; data().is_array() && i < data().size(); ++i) out.push_back(i);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Data, WptUrlPattern, ::testing::ValuesIn(case_indices()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so the
                           // name is built from the index and not from the pattern.
                           return "case_" + std::to_string(info.param);
                         });
// With no indices GoogleTest would add a failure of its own about an uninstantiated suite;
// IsPresent already reports the missing data.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WptUrlPattern);

}  // namespace
