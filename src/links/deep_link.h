// Links of the own scheme: tovrel://open/<path>?<query> opens that path and
// query on the web application's host in the main window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "url/url.h"

namespace tovrel {

inline constexpr std::array<std::string_view, 4> ReservedSegments = {"api", "admin", "restate", ".well-known"};

void open_deep_link(shell::AppHandle& app, std::string_view link);
// The URL's path percent-decoded, or nothing when it is unsafe.
std::optional<std::string> decode_link_path(const url::Url& url);
std::optional<std::string> first_path_segment(std::string_view decoded_path);
bool is_reserved_segment(const std::optional<std::string>& segment);
// The "deep-link://new-url" listener: a JSON array of URL strings.
void handle_deep_link_event(shell::AppHandle& app, const std::string& payload);

}  // namespace tovrel
