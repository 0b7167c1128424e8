// The own-scheme links a process was started with: the desktop starts the
// program as `tovrel <url>` for a link of its scheme.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace plugins::deep_link_args {

// The schemes of the deep-link settings ("desktop"."schemes"), in lower
// case; nothing when the settings name none.
std::vector<std::string> schemes_from_settings(const nlohmann::json& deep_link_settings);

// Every argument after the first (the program's path) that parses as an
// absolute URL of one of `schemes`, in order; other arguments are passed by.
std::vector<url::Url> own_scheme_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace plugins::deep_link_args
