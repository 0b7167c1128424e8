// The menu bar and what its own items do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "url/url.h"

namespace tovrel {

shell::Result<std::shared_ptr<shell::MenuBar>> build_menu(shell::AppHandle& app, shell::Menus& menus);
shell::Status add_website_item(shell::Menus& menus, std::vector<shell::MenuEntryPtr>& help);
void handle_menu_event(shell::AppHandle& app, const std::string& id);

std::optional<url::Url> parse_sign_in_link(std::string_view text);
bool has_token_param(std::string_view query);
// The message between double quotes, as a JSON string literal.
std::string no_sign_in_link_message();
[[noreturn]] void zoom_state_missing();

}  // namespace tovrel
