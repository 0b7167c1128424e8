#include "gtk/local_pages.h"

#include <tovrel/settings.h>

#include <cstring>
#include <string>

#include "shell/startup_trace.h"
#include "value/brotli.h"

namespace gtk_backend {

namespace {

constexpr const char* kLocalHost = "localhost";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

LocalReply not_found() {
  LocalReply r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  const char* text = "not found";
  r.body.assign(text, text + std::strlen(text));
  return r;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const shell::GeneratedContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The host is read from the parsed request URI; WebKit gives the path
  // without query and fragment.
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  const char* path = webkit_uri_scheme_request_get_path(request);
  static bool first = true;
  if (first) {
    first = false;
    if (shell::startup_trace_enabled()) shell::startup_stage(std::string("first local request ") + (path ? path : ""));
  }
  LocalReply reply = local_reply(*context, host ? host : "", path ? path : "");

  gsize size = reply.body.size();
  gpointer bytes = g_memdup2(reply.body.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(bytes, size, g_free);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, reply.status, reply.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (reply.policy) soup_message_headers_append(headers, "Content-Security-Policy", reply.policy->c_str());
  // Takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

std::string content_type_for(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".webp", "image/webp"},
      {".ico", "image/x-icon"},                {".woff2", "font/woff2"},
      {".woff", "font/woff"},                  {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : types)
    if (ends_with(key, ext)) return type;
  return "application/octet-stream";
}

LocalReply local_reply(const shell::GeneratedContext& context, std::string_view host, std::string_view path) {
  if (host != kLocalHost) return not_found();
  auto stored = context.assets.get(path);
  if (!stored) return not_found();
  auto plain = value::brotli_decompress(*stored);
  if (!plain) {
    LocalReply r;
    r.status = 500;
    r.content_type = "text/plain; charset=utf-8";
    const char* text = "the embedded file is damaged";
    r.body.assign(text, text + std::strlen(text));
    return r;
  }
  LocalReply r;
  r.content_type = content_type_for(path);
  r.body = std::move(*plain);
  if (r.content_type.rfind("text/html", 0) == 0)
    r.policy = context.assets.served_policy(context.config.content_security_policy, path);
  return r;
}

void register_local_pages(WebKitWebContext* web_context, const shell::GeneratedContext* context) {
  const char* scheme = tovrel::settings::kLocalPageScheme;
  webkit_web_context_register_uri_scheme(web_context, scheme, serve, const_cast<shell::GeneratedContext*>(context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure, so that the pages are secure contexts; CORS-enabled, so that
  // module scripts load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

std::string local_page_url(std::string_view page) {
  std::string url = std::string(tovrel::settings::kLocalPageScheme) + "://" + kLocalHost + "/";
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  url += page;
  return url;
}

}  // namespace gtk_backend
