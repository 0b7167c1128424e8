// Every case of the web-platform-tests URL data: the parse result and each
// component the URL API reports.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "url/url.h"

namespace {

// The data holds lone UTF-16 surrogates, which JavaScript turns into U+FFFD
// when it makes a URL string of them. nlohmann-json refuses them, so they
// become "\uFFFD" in the text before it is parsed.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_value = [&](size_t at) -> int {
    // `at` is the backslash of a "\uXXXX" escape.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return std::stoi(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const int unit = escape_value(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_value(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

nlohmann::json load_cases() {
  const std::string path = std::string(TOVREL_SOURCE_DIR) + "/tests/data/wpt-url/urltestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "missing test data: " << path;
    return nlohmann::json::array();
  }
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

TEST(UrlWpt, EveryCaseOfTheDataPasses) {
  const nlohmann::json cases = load_cases();
  size_t checked = 0;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object()) continue;  // a comment line
    ++checked;
    const std::string input = c.at("input").get<std::string>();
    const bool has_base = c.contains("base") && !c.at("base").is_null();
    const std::string base = has_base ? c.at("base").get<std::string>() : "";
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? base : "(none)") + ">");

    const auto url = has_base ? url::Url::parse(input, base) : url::Url::parse(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << "failed to parse";
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->protocol(), c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username(), c.at("username").get<std::string>());
    EXPECT_EQ(url->password().value_or(""), c.at("password").get<std::string>());
    EXPECT_EQ(url->host_port(), c.at("host").get<std::string>());
    EXPECT_EQ(url->hostname(), c.at("hostname").get<std::string>());
    EXPECT_EQ(url->port_text(), c.at("port").get<std::string>());
    EXPECT_EQ(url->pathname(), c.at("pathname").get<std::string>());
    EXPECT_EQ(url->search(), c.at("search").get<std::string>());
    EXPECT_EQ(url->hash(), c.at("hash").get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin(), c.at("origin").get<std::string>());
    }

    // The serialization parses back to itself.
    const auto again = url::Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  // The file has some six hundred cases; far fewer means it was cut short.
  EXPECT_GT(checked, 500u);
}

}  // namespace
