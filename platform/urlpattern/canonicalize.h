// The encoding callbacks: each component's text canonicalized the way the
// URL parser would leave it, by running it through a dummy URL's setters.
// Nothing when the URL parser would fail on the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace urlpattern::detail {

std::optional<std::string> canonicalize_protocol(std::string_view value);
std::optional<std::string> canonicalize_username(std::string_view value);
std::optional<std::string> canonicalize_password(std::string_view value);
std::optional<std::string> canonicalize_hostname(std::string_view value);
std::optional<std::string> canonicalize_ipv6_hostname(std::string_view value);
// Without a protocol no port is anyone's default.
std::optional<std::string> canonicalize_port(std::string_view value);
std::optional<std::string> canonicalize_port(std::string_view value, std::string_view protocol);
std::optional<std::string> canonicalize_pathname(std::string_view value);
std::optional<std::string> canonicalize_opaque_pathname(std::string_view value);
std::optional<std::string> canonicalize_search(std::string_view value);
std::optional<std::string> canonicalize_hash(std::string_view value);

}  // namespace urlpattern::detail
