// regexp_check: the URL Pattern regular expression engine from outside, for
// the differential check against a JavaScript engine. Each stdin line is a
// JSON object {"source": S, "ignore_case": B, "input": I}; each answer is
// one JSON line:
//   {"valid": false}                      S does not compile
//   {"valid": true, "outcome": "match", "index": N, "match": T, "captures": [T or null, ...]}
//   {"valid": true, "outcome": "no match"} or "budget"
// Offsets count code points. Not installed.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "urlpattern/code_points.h"
#include "urlpattern/regexp.h"

namespace {

using urlpattern::detail::Regexp;

nlohmann::ordered_json answer(const nlohmann::json& question) {
  nlohmann::ordered_json out;
  const std::u32string source = urlpattern::detail::to_code_points(question.at("source").get<std::string>());
  const std::optional<Regexp> re = Regexp::compile(source, question.value("ignore_case", false));
  out["valid"] = re.has_value();
  if (!re) return out;
  const std::u32string input = urlpattern::detail::to_code_points(question.at("input").get<std::string>());
  const Regexp::Search found = re->search(input);
  const auto text = [&](size_t begin, size_t end) {
    return urlpattern::detail::to_utf8(std::u32string_view(input).substr(begin, end - begin));
  };
  switch (found.outcome) {
    case Regexp::Outcome::kNoMatch: out["outcome"] = "no match"; return out;
    case Regexp::Outcome::kBudget: out["outcome"] = "budget"; return out;
    case Regexp::Outcome::kMatch: break;
  }
  out["outcome"] = "match";
  out["index"] = found.span.first;
  out["match"] = text(found.span.first, found.span.second);
  nlohmann::ordered_json captures = nlohmann::ordered_json::array();
  for (const Regexp::Capture& c : found.captures) {
    if (c) captures.push_back(text(c->first, c->second));
    else captures.push_back(nullptr);
  }
  out["captures"] = std::move(captures);
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    nlohmann::ordered_json out;
    try {
      out = answer(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "regexp_check: not a question: " << e.what() << '\n';
      return 2;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
