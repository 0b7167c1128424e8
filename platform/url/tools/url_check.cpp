// url_check parse            : each stdin line is INPUT or BASE<TAB>INPUT;
//                              prints the URL API's view as one JSON object,
//                              or {"failure":true}.
// url_check pattern PATTERN  : each stdin line is a URL; prints true or false
//                              for whether PATTERN (a URL Pattern constructor
//                              string) matches it.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

#ifdef TOVREL_HAVE_URLPATTERN
#include "urlpattern/urlpattern.h"
#endif

namespace {

int usage() {
  std::cerr << "usage: url_check parse | url_check pattern PATTERN\n";
  return 2;
}

int run_parse() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::optional<url::Url> url;
    if (const size_t tab = line.find('\t'); tab != std::string::npos) {
      url = url::Url::parse(std::string_view(line).substr(tab + 1),
                            std::string_view(line).substr(0, tab));
    } else {
      url = url::Url::parse(line);
    }
    nlohmann::ordered_json out;
    if (!url) {
      out["failure"] = true;
    } else {
      out["href"] = url->href();
      out["protocol"] = url->protocol();
      out["username"] = url->username();
      out["password"] = url->password().value_or("");
      out["hostname"] = url->hostname();
      out["port"] = url->port_text();
      out["pathname"] = url->pathname();
      out["search"] = url->search();
      out["hash"] = url->hash();
    }
    // Components are ASCII except when the input was not valid UTF-8; never
    // let that stop the output.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}

int run_pattern(const char* pattern_text) {
#ifdef TOVREL_HAVE_URLPATTERN
  const auto pattern = urlpattern::UrlPattern::compile(pattern_text);
  if (!pattern) {
    std::cerr << "url_check: not a valid pattern: " << pattern_text << '\n';
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto url = url::Url::parse(line);
    std::cout << (url && pattern->test(*url) ? "true" : "false") << '\n';
  }
  return 0;
#else
  (void)pattern_text;
  std::cerr << "url_check: built without the URL Pattern library\n";
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "parse") return run_parse();
  if (argc == 3 && std::string(argv[1]) == "pattern") return run_pattern(argv[2]);
  return usage();
}
