#include "gtk/backend.h"

#include <tovrel/settings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "gtk/badge.h"
#include "gtk/desktop_id.h"
#include "gtk/downloads.h"
#include "gtk/local_pages.h"
#include "gtk/menu_bar.h"
#include "gtk/native_dialogs_gtk.h"
#include "gtk/window_plugin.h"
#include "shell/bridge.h"
#include "shell/startup_trace.h"

namespace gtk_backend {

namespace {

GtkBackend* the_backend = nullptr;
std::thread::id main_thread;

constexpr const char* kExtensionFile = "libtovrel-webext.so";

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

bool has_extension(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / kExtensionFile, ec);
}

// The web process extension that carries the page bridge: beside the
// executable ("webext/"), in the installed layout ("../lib/<package>/webext"),
// or, for programs run from the build tree, in the build tree's folder.
std::optional<std::string> find_extension_dir() {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  std::vector<std::filesystem::path> candidates = {
      *dir / "webext",
      *dir / ".." / "lib" / tovrel::settings::kPackageName / "webext",
  };
#ifdef TOVREL_BUILD_TREE
  std::error_code ec;
  auto tree = std::filesystem::weakly_canonical(TOVREL_BUILD_TREE, ec);
  auto here = std::filesystem::weakly_canonical(*dir, ec);
  std::string tree_text = tree.string() + "/";
  if (!ec && (here.string() + "/").rfind(tree_text, 0) == 0) candidates.push_back(TOVREL_WEBEXT_BUILD_DIR);
#endif
  for (const auto& c : candidates)
    if (has_extension(c)) {
      std::error_code e;
      auto canonical = std::filesystem::canonical(c, e);
      return e ? c.string() : canonical.string();
    }
  return std::nullopt;
}

}  // namespace

GtkBackend* current_backend() { return the_backend; }

GtkBackend::GtkBackend() { the_backend = this; }

GtkBackend::~GtkBackend() {
  if (the_backend == this) the_backend = nullptr;
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread; }

shell::Status GtkBackend::init(std::shared_ptr<shell::AppCore> core) {
  core_ = core;
  main_thread = std::this_thread::get_id();
  const auto& config = core->context->config;
  // Both halves of the windows' WM_CLASS: the name is the program name;
  // the class GTK would make of it with a capital first letter, and it sets
  // that while it starts, so ours comes after.
  g_set_prgname(desktop_id());
  if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // Which display it was asked for tells a missing one from one that refused.
    const char* display = g_getenv("DISPLAY");
    return shell::make_error(std::string("GTK could not open the display") +
                             (display ? std::string(" \"") + display + "\"" : std::string(" (DISPLAY is not set)")));
  }
  gdk_set_program_class(desktop_id());
  shell::startup_stage("toolkit");
  const auto& icon = core->context->window_icon;
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() >= size_t(icon.width) * icon.height * 4) {
    // The pixels are constant data of the record: referred to, not copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  // Website data (cookies, storage, caches) in the program's own folders.
  auto data_dir = core->handle().app_data_dir();
  std::string base = data_dir ? (data_dir.value() / "webkit").string() : std::string();
  std::string cache = (shell::xdg_dir("XDG_CACHE_HOME", ".cache") /
                       (config.bundle_identifier.empty() ? tovrel::settings::kBundleId : config.bundle_identifier) /
                       "webkit")
                          .string();
  WebKitWebsiteDataManager* data =
      base.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  if (!base.empty()) {
    std::string cookies = base + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);
  shell::startup_stage("web context");

  // Web content runs in the sandbox (bubblewrap), which sees the
  // extension's folder only when it is mounted in, read-only, before the
  // first web process starts.
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  extension_dir_ = find_extension_dir();
  if (extension_dir_) {
    webkit_web_context_add_path_to_sandbox(web_context_, extension_dir_->c_str(), TRUE);
    g_signal_connect(web_context_, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), this);
  } else {
    std::fprintf(stderr, "tovrel: the page bridge's web extension (%s) is missing; pages cannot call commands\n",
                 kExtensionFile);
  }
  register_local_pages(web_context_, &*core->context);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);

  core->plugins.push_back(window_commands_plugin());
  return {};
}

void GtkBackend::on_initialize_extensions(WebKitWebContext* context, gpointer self) {
  shell::startup_stage("web process starting");
  auto* b = static_cast<GtkBackend*>(self);
  webkit_web_context_set_web_extensions_directory(context, b->extension_dir_->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new("(s)", shell::kBridgeGlobal));
}

void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  track_download(*static_cast<GtkBackend*>(self), download);
}

namespace {

// A piece of work held by a GLib source: run once, then dropped.
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool GtkBackend::post(std::function<void()> work) {
  if (loop_ended_) return false;
  auto* held = new std::function<void()>(std::move(work));
  // Default priority: ahead of redraws, in the order posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, held, drop_work);
  return true;
}

bool GtkBackend::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (loop_ended_) return false;
  auto* held = new std::function<void()>(std::move(work));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(delay.count(), 0)), run_once, held,
                     drop_work);
  return true;
}

shell::Result<std::shared_ptr<shell::WindowBackend>> GtkBackend::create_window(const shell::WindowConfig& config) {
  auto window = std::make_shared<GtkWindowBackend>(*this, config);
  if (shell::Status s = window->build(); !s) return s.error();
  return std::static_pointer_cast<shell::WindowBackend>(window);
}

shell::Status GtkBackend::install_menu(std::shared_ptr<shell::MenuBar> bar) {
  menu_bar_ = std::move(bar);
  if (menu_bar_) observe_menu_entries(*menu_bar_);
  return {};
}

void GtkBackend::run(std::function<void()> ready) {
  if (quit_before_run_) {
    loop_ended_ = true;
    return;
  }
  auto* held = new std::function<void()>(std::move(ready));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, held, drop_work);
  gtk_main();
  loop_ended_ = true;
  // The process ends or starts anew after this: the last badge must be out.
  flush_launcher_badges();
}

void GtkBackend::quit() {
  if (gtk_main_level() == 0) {
    quit_before_run_ = true;
    return;
  }
  gtk_main_quit();
}

std::shared_ptr<GtkWindowBackend> GtkBackend::window_for(WebKitWebView* view) const {
  return GtkWindowBackend::owning(view);
}

GtkWindow* active_window() {
  auto* backend = current_backend();
  auto core = backend ? backend->core() : nullptr;
  if (!core) return nullptr;
  GtkWindow* visible = nullptr;
  std::lock_guard lock(core->windows_mutex);
  for (auto& [label, w] : core->windows) {
    // Every window of this backend is one of its own.
    auto* window = static_cast<GtkWindowBackend*>(w.get())->gtk_window();
    if (!window) continue;
    if (gtk_window_is_active(window)) return window;
    if (!visible && gtk_widget_get_visible(GTK_WIDGET(window))) visible = window;
  }
  return visible;
}

}  // namespace gtk_backend

namespace shell {

std::shared_ptr<Backend> make_default_backend() { return std::make_shared<gtk_backend::GtkBackend>(); }

}  // namespace shell
