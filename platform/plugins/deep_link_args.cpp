#include "plugins/deep_link_args.h"

#include <algorithm>

namespace plugins::deep_link_args {

std::vector<std::string> schemes_from_settings(const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  if (!settings.is_object()) return schemes;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list) {
    if (!s.is_string()) continue;
    std::string scheme = s.get<std::string>();
    // The URL parser gives schemes in lower case; ASCII is all a scheme holds.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!scheme.empty()) schemes.push_back(std::move(scheme));
  }
  return schemes;
}

std::vector<url::Url> own_scheme_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<url::Url> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto parsed = url::Url::parse(args[i]);
    if (!parsed) continue;
    if (std::find(schemes.begin(), schemes.end(), parsed->scheme()) == schemes.end()) continue;
    urls.push_back(std::move(*parsed));
  }
  return urls;
}

}  // namespace plugins::deep_link_args
