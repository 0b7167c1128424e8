// The local-page server: the program's embedded files under the local-page
// scheme ("<scheme>://localhost/<key>"), decompressed on every request.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace gtk_backend {

// The content type for an asset key, by its extension.
std::string content_type_for(std::string_view key);

struct LocalReply {
  int status = 200;
  std::string content_type;
  std::vector<uint8_t> body;
  std::optional<std::string> policy;  // the Content-Security-Policy header
};

// What the server answers for a request's host and path.
LocalReply local_reply(const shell::GeneratedContext& context, std::string_view host, std::string_view path);

// Registers the scheme on the web context (secure, CORS-enabled). The
// context record must outlive the web context.
void register_local_pages(WebKitWebContext* web_context, const shell::GeneratedContext* context);

// The first page of a window: "<scheme>://localhost/<page>".
std::string local_page_url(std::string_view page);

}  // namespace gtk_backend
