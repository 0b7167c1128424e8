/* The smallest GTK 3 + WebKitGTK program that does what Tovrel's window does
 * at start: one 1280 x 860 window with one web view. It is the yardstick for
 * start-up time and idle memory, and the first program the end-to-end harness
 * is proven with.
 *
 *   bare_webkit [URL]
 *
 * Without a URL it shows a page of its own custom scheme that makes the same
 * first request as Tovrel's launcher page (an image probe of the web app's
 * favicon) and then goes on to the web app, so both programs do the same work
 * up to the first page of the web app. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifndef BARE_APP_HOST
#error "BARE_APP_HOST (the web app's host) comes from the build's settings"
#endif

#define BARE_SCHEME "bare"
#define BARE_START_URL BARE_SCHEME "://start/"

static const char start_page[] =
    "<!doctype html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare-webkit</title>\n"
    "<style>body{font:24px sans-serif;background:#f4f1ea;color:#1c2a39;"
    "display:grid;place-items:center;height:100vh;margin:0}</style></head>\n"
    "<body><h1 id=\"title\">Opening\xe2\x80\xa6</h1>\n"
    "<script>\n"
    "const home = 'https://" BARE_APP_HOST "';\n"
    "function attempt() {\n"
    "  const probe = new Image();\n"
    "  probe.onload = () => location.replace(home + '/');\n"
    "  probe.onerror = () => {\n"
    "    document.getElementById('title').textContent = 'Cannot be reached';\n"
    "    setTimeout(attempt, 5000);\n"
    "  };\n"
    "  probe.src = home + '/favicon.svg?probe=' + Date.now();\n"
    "}\n"
    "attempt();\n"
    "</script></body></html>\n";

static void serve_start_page(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  if (g_strcmp0(webkit_uri_scheme_request_get_path(request), "/") != 0) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream *body = g_memory_input_stream_new_from_data(start_page, sizeof start_page - 1, NULL);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(body, sizeof start_page - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 2) {
    g_printerr("usage: %s [URL]\n", argv[0]);
    return 2;
  }
  const char *url = argc == 2 ? argv[1] : BARE_START_URL;

  /* The same engine settings Tovrel starts with: sandboxed web content and a
   * secure, CORS-enabled scheme for the built-in page. */
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, BARE_SCHEME, serve_start_page, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, BARE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, BARE_SCHEME);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
