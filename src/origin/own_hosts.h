// The two hosts the program trusts: the web application's host first.
#pragma once

#include <array>
#include <string_view>

#include <tovrel/settings.h>

#include "url/url.h"

namespace tovrel {

inline constexpr std::array<std::string_view, 2> OwnHosts = {settings::kAppHost, settings::kSecondHost};

// An "https" URL with no user name, password or port whose host is one of
// the own hosts, compared after folding ASCII letters.
bool is_own_page(const url::Url& url);

}  // namespace tovrel
