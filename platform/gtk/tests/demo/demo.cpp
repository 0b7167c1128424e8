// Opens the main window's look in the GTK backend on a made-up
// configuration record (its own page, grants and handlers), and says
// on standard output what the backend reports: page commands with the
// caller's origin as the shell saw it, menu and window events, navigations,
// new-window requests and downloads. Used by hand and by the smoke test.
//
//   tovrel_gtk_demo [--frame URL] [--download URL] [--dialogs] [--late-dialogs]
//                   [--seconds N]
//
// --frame puts an iframe of URL into the local page, --download makes its
// download link point at URL; --late-dialogs answers the page's dialogs
// later and without showing them; --dialogs makes the
// page run alert, confirm and prompt once it has loaded; the program ends by
// itself after N seconds (default 20).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include <glib.h>

#include "acl/tables.h"
#include "app/main_window.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/native_dialogs.h"
#include "url/url.h"
#include "value/brotli.h"
#include "value/semver.h"

namespace {

constexpr const char* kIndex = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Demo</title>
<link rel="stylesheet" href="demo.css"></head>
<body>
<div class="titlebar" data-drag-region><span class="child">child</span></div>
<h1 id="title">Local page</h1>
<p id="status">starting</p>
<button id="open" type="button">window.open</button>
<a id="blank" href="https://example.invalid/new" target="_blank">link with target _blank</a>
<a id="refused" href="https://refused.invalid/">refused link</a>
<a id="download" href="about:blank">download</a>
<input id="field" value="editable text">
<button id="slow" type="button">navigate and call</button>
<a id="attachment" href="about:blank">attachment</a>
<iframe id="frame"></iframe>
<script type="module" src="demo.js"></script>
</body></html>
)HTML";

// Everything sits at fixed places so that a test can click it.
constexpr const char* kCss = R"CSS(html, body { margin: 0; height: 100%; }
body { background: #1d4ed8; color: white; font: 16px sans-serif; }
.titlebar { position: fixed; top: 0; left: 0; right: 0; height: 40px; background: #0f172a; }
.child { position: absolute; right: 20px; top: 10px; color: #94a3b8; }
h1 { position: absolute; left: 24px; top: 40px; margin: 0; }
#status { position: absolute; left: 300px; top: 50px; margin: 0; }
#open, #blank, #refused, #download, #field, #slow, #attachment { position: absolute; left: 24px; width: 300px; height: 36px;
  display: block; background: #f8fafc; color: #0f172a; border: 0; font: 16px sans-serif; line-height: 36px; }
#open { top: 100px; } #blank { top: 150px; } #refused { top: 200px; } #download { top: 250px; } #field { top: 300px; } #slow { top: 500px; } #attachment { top: 550px; }
iframe { position: absolute; left: 24px; top: 360px; width: 600px; height: 120px; border: 2px solid white;
  background: white; }
)CSS";

constexpr const char* kScript = R"JS(
const bridge = window.__tovrel_ipc__;
const report = (what, value) => bridge.invoke('demo_report', { what, value: JSON.stringify(value) });
const descriptor = Object.getOwnPropertyDescriptor(window, '__tovrel_ipc__');
report('bridge', { type: typeof bridge, frozen: Object.isFrozen(bridge),
  writable: descriptor.writable, configurable: descriptor.configurable, enumerable: descriptor.enumerable });
report('init', { main: window.__demoInit === undefined ? null : window.__demoInit });
const params = new URLSearchParams(location.search);
window.addEventListener('message', (event) => report('frame-said', { from: event.origin, data: event.data }));
if (params.get('frame')) document.getElementById('frame').src = params.get('frame');
if (params.get('download')) {
  document.getElementById('download').href = params.get('download');
  document.getElementById('attachment').href = new URL('/attachment', params.get('download')).href;
}
bridge.invoke('demo_echo', { n: 7 }).then((v) => report('echo', v), (e) => report('echo-error', String(e)));
bridge.invoke('demo_local_only', {}).then((v) => report('local-only', v), (e) => report('local-only-error', e));
bridge.invoke('demo_unknown', {}).then((v) => report('unknown', v), (e) => report('unknown-error', e));
bridge.invoke('plugin:window|internal_toggle_maximize', {}).then((v) => report('maximize', v),
  (e) => report('maximize-error', e));
bridge.invoke('demo_badge', { count: 5 }).then(() => report('badge', 'sent'), (e) => report('badge-error', e));
bridge.invoke('demo_echo\0x', {}).then(() => report('nul-name', 'resolved'), (e) => report('nul-name-error', e));
bridge.invoke(42).then(() => report('bad-name', 'resolved'), (e) => report('bad-name-error', e));
document.getElementById('open').addEventListener('click', () => report('window-open', window.open('https://example.invalid/opened')));
document.getElementById('refused').addEventListener('click', () =>
  setTimeout(() => report('still-here', location.href), 1000));
document.querySelector('.titlebar').addEventListener('mousedown', (e) =>
  report('titlebar-press', { detail: e.detail, onChild: e.target.className === 'child' }));
// A function kept from a document that its frame has since left must not
// borrow the next document's address.
const probe = document.createElement('iframe');
document.body.appendChild(probe);
const keptBridge = probe.contentWindow.__tovrel_ipc__;
report('blank-frame-bridge', typeof keptBridge);
if (keptBridge) {
  const kept = keptBridge.invoke;
  const onLoad = () => {
    if (probe.contentWindow.location.pathname !== '/blank.html') return;
    kept('demo_echo', { kept: true }).then((v) => report('kept', v), (e) => report('kept-error', e));
    probe.contentWindow.__tovrel_ipc__.invoke('demo_echo', { fresh: true })
      .then((v) => report('fresh', v), (e) => report('fresh-error', e));
  };
  probe.addEventListener('load', onLoad);
  probe.src = 'blank.html';
}
// A refused frame stays empty; the page around it stays.
const refusedFrame = document.createElement('iframe');
refusedFrame.src = 'https://refused.invalid/frame';
refusedFrame.style.display = 'none';
document.body.appendChild(refusedFrame);
setTimeout(() => report('after-refused-frame', location.href), 1500);

// While a navigation is pending the caller is still this document.
document.getElementById('slow').addEventListener('click', () => {
  location.href = new URL('/slow', params.get('download')).href;
  bridge.invoke('demo_echo', { during: 'navigation' });
});
document.getElementById('status').textContent = 'loaded';
if (params.get('dialogs')) {
  setTimeout(() => {
    alert('first alert');
    const yes = confirm('confirm this?');
    const typed = prompt('type here', 'start');
    report('dialogs', { yes, typed });
  }, 300);
}
)JS";

std::vector<uint8_t>& stored(const char* text) {
  static std::vector<std::vector<uint8_t>> keep;
  keep.reserve(8);
  keep.push_back(value::brotli_compress(std::string_view(text)));
  return keep.back();
}

shell::GeneratedContext make_context() {
  shell::GeneratedContext context;
  context.config.product_name = "Tovrel";
  context.config.version = "0.1.4";
  context.config.bundle_identifier = "example.tovrel.desktop";
  context.config.content_security_policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; frame-src 'self' http://127.0.0.1:* https://refused.invalid";
  context.package.name = "Tovrel";
  context.package.version = *value::parse_semver("0.1.4");

  shell::AssetTable::Files files;
  files["/index.html"] = stored(kIndex);
  files["/demo.css"] = stored(kCss);
  files["/demo.js"] = stored(kScript);
  files["/blank.html"] = stored("<!doctype html><title>blank</title><p>blank</p>");
  context.assets = shell::AssetTable(std::move(files), {}, {});

  acl::TablesSpec spec;
  spec.has_own_manifest = true;
  acl::GrantSpec local{std::nullopt, {"main"}, {}, std::nullopt};
  acl::GrantSpec loopback{std::string("http://127.0.0.1:*/*"), {"main"}, {}, std::nullopt};
  spec.grants["demo_echo"] = {local, loopback};
  spec.grants["demo_report"] = {local, loopback};
  spec.grants["demo_local_only"] = {local};
  spec.grants["demo_badge"] = {local};
  spec.grants["plugin:window|start_dragging"] = {local};
  spec.grants["plugin:window|internal_toggle_maximize"] = {local};
  auto tables = acl::fill_tables(spec);
  if (auto* failure = std::get_if<acl::Failure>(&tables)) {
    std::fprintf(stderr, "demo: permission tables: %s\n", failure->message.c_str());
    std::exit(2);
  }
  context.permission_tables = std::get<acl::PermissionTables>(std::move(tables));
  return context;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string origin_text(const shell::CallerOrigin& origin) {
  if (origin.local) return "local " + (origin.url ? origin.url->href() : std::string("?"));
  return "remote " + (origin.url ? origin.url->href() : std::string("(none)"));
}

bool handle_command(shell::CommandCall& call) {
  const std::string& name = call.command();
  if (name == "demo_echo") {
    say("command demo_echo from " + origin_text(call.origin()) + " args " + call.args().dump());
    call.resolve({{"origin", origin_text(call.origin())}, {"args", call.args()}});
    return true;
  }
  if (name == "demo_report") {
    auto what = call.arg_string("what");
    auto value = call.arg_string("value");
    say("report " + (what ? what.value() : "?") + " " + (value ? value.value() : "?"));
    call.resolve();
    return true;
  }
  if (name == "demo_badge") {
    auto count = call.arg_i64("count");
    if (!count) {
      call.reject(count.error().message);
      return true;
    }
    shell::Status sent = call.window().set_badge_count(count.value());
    if (sent)
      call.resolve();
    else
      call.reject(sent.error().message);
    return true;
  }
  if (name == "demo_local_only") {
    say("command demo_local_only from " + origin_text(call.origin()));
    call.resolve("admitted");
    return true;
  }
  return false;
}

// Answers given later from the main loop, with no alert shown: the alert's
// request is dropped unanswered, confirm says yes, prompt says "later".
void install_late_dialogs(shell::NativeWebView view) {
  namespace native = shell::native;
  auto delegate = native::ui_delegate(view);
  if (!delegate) return say("dialogs: no delegate");
  auto later = [](std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_timeout_add_full(G_PRIORITY_DEFAULT, 200, [](gpointer data) -> gboolean {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    }, held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  native::class_add_panel_method(*delegate, native::PanelKind::Alert, [later](native::PanelRequest r) {
    later([r] { say("dialogs: alert dropped"); });
  });
  native::class_add_panel_method(*delegate, native::PanelKind::Confirm, [later](native::PanelRequest r) {
    later([r] { r.done_confirm(true); });
  });
  native::class_add_panel_method(*delegate, native::PanelKind::Prompt, [later](native::PanelRequest r) {
    later([r] { r.done_prompt(std::string("later")); });
  });
  native::set_ui_delegate(view, std::nullopt);
  native::set_ui_delegate(view, delegate);
}

void install_dialogs(shell::NativeWebView view) {
  namespace native = shell::native;
  auto delegate = native::ui_delegate(view);
  if (!delegate) return say("dialogs: no delegate");
  say("dialogs: delegate class " + native::class_name(*delegate));
  auto run = [](const std::string& message, bool cancel, std::optional<std::string> field) {
    native::ModalAlert alert{message, {"OK"}, field};
    if (cancel) alert.buttons.push_back("Cancel");
    return native::run_modal(alert);
  };
  bool added = native::class_add_panel_method(*delegate, native::PanelKind::Alert, [run](native::PanelRequest r) {
    run(r.message.value_or(""), false, std::nullopt);
    r.done();
  });
  native::class_add_panel_method(*delegate, native::PanelKind::Confirm, [run](native::PanelRequest r) {
    r.done_confirm(run(r.message.value_or(""), true, std::nullopt).response == 1000);
  });
  native::class_add_panel_method(*delegate, native::PanelKind::Prompt, [run](native::PanelRequest r) {
    auto result = run(r.message.value_or(""), true, r.default_text.value_or(""));
    r.done_prompt(result.response == 1000 ? std::optional<std::string>(result.field_text) : std::nullopt);
  });
  bool again = native::class_add_panel_method(*delegate, native::PanelKind::Alert, [](native::PanelRequest) {});
  say(std::string("dialogs: first add ") + (added ? "taken" : "refused") + ", second add " +
      (again ? "taken" : "refused"));
  native::set_ui_delegate(view, std::nullopt);
  native::set_ui_delegate(view, delegate);
}

shell::Result<std::shared_ptr<shell::MenuBar>> build_menu(shell::AppHandle&, shell::Menus& m) {
  auto bar = m.bar();
  if (!bar) return bar.error();
  std::vector<shell::MenuEntryPtr> app_items;
  shell::AboutMetadata about{"Tovrel", "0.1.4", "Tovrel", "https://tovrel.example"};
  app_items.push_back(m.predefined(shell::PredefinedRole::About, about).value());
  app_items.push_back(m.text("update", "Check for Updates\u2026", true, std::nullopt).value());
  app_items.push_back(m.predefined(shell::PredefinedRole::Separator).value());
  app_items.push_back(m.predefined(shell::PredefinedRole::Services).value());
  app_items.push_back(m.predefined(shell::PredefinedRole::Quit).value());
  (void)bar.value()->append(m.submenu("app_menu", "Tovrel", app_items).value());
  std::vector<shell::MenuEntryPtr> file;
  file.push_back(m.text("sign_in_from_clipboard", "Sign In with Link from Clipboard", true, "CmdOrCtrl+Shift+L").value());
  file.push_back(m.predefined(shell::PredefinedRole::CloseWindow).value());
  (void)bar.value()->append(m.submenu(std::nullopt, "File", file).value());
  std::vector<shell::MenuEntryPtr> view;
  view.push_back(m.text("reload", "Reload", true, "CmdOrCtrl+R").value());
  view.push_back(m.text("back", "Back", true, "CmdOrCtrl+[").value());
  view.push_back(m.text("zoom_in", "Zoom In", true, "CmdOrCtrl+=").value());
  view.push_back(m.text("zoom_out", "Zoom Out", true, "CmdOrCtrl+-").value());
  view.push_back(m.predefined(shell::PredefinedRole::Fullscreen).value());
  (void)bar.value()->append(m.submenu(std::nullopt, "View", view).value());
  return bar;
}

const char* event_name(shell::WindowEvent::Kind kind) {
  switch (kind) {
    case shell::WindowEvent::Kind::CloseRequested: return "close-requested";
    case shell::WindowEvent::Kind::Destroyed: return "destroyed";
    case shell::WindowEvent::Kind::Focused: return "focused";
    case shell::WindowEvent::Kind::Resized: return "resized";
    case shell::WindowEvent::Kind::Moved: return "moved";
    case shell::WindowEvent::Kind::StateChanged: return "state-changed";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string frame, download;
  bool dialogs = false, late_dialogs = false;
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frame") && i + 1 < argc) frame = argv[++i];
    else if (!std::strcmp(argv[i], "--download") && i + 1 < argc) download = argv[++i];
    else if (!std::strcmp(argv[i], "--dialogs")) dialogs = true;
    else if (!std::strcmp(argv[i], "--late-dialogs")) dialogs = late_dialogs = true;
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }

  shell::Builder builder;
  builder.menu(build_menu)
      .on_menu_event([](shell::AppHandle& app, const std::string& id) {
        say("menu " + id);
        if (id == "update") {
          // Shows that a title change reaches the bar.
          auto entry = app.menu()->get("app_menu")->items()[1];
          (void)entry->set_text("Checking\u2026");
        }
        if (id == "sign_in_from_clipboard") {
          auto text = app.clipboard_text();
          say("clipboard " + (text ? text.value().value_or("(none)") : text.error().message));
        }
      })
      .invoke_handler(handle_command)
      .on_window_event([](shell::Window& w, const shell::WindowEvent& e) {
        say(std::string("window-event ") + event_name(e.kind) + (e.kind == shell::WindowEvent::Kind::Focused
                                                                    ? (e.focused ? " in" : " out")
                                                                    : ""));
        // The first close request is kept, the second goes through.
        static int closes = 0;
        if (e.kind == shell::WindowEvent::Kind::CloseRequested && closes++ == 0) {
          e.prevent_close();
          say("close prevented");
        }
        (void)w;
      })
      .setup([frame, download, dialogs, late_dialogs, seconds](shell::AppHandle& app) -> shell::Status {
        // The main window's look, on the demo's own page and handlers.
        shell::WindowConfig config = tovrel::main_window_config();
        std::string query;
        if (!frame.empty()) query += "frame=" + url::percent_encode(frame, url::EncodeSet::kComponent);
        if (!download.empty())
          query += std::string(query.empty() ? "" : "&") + "download=" +
                   url::percent_encode(download, url::EncodeSet::kComponent);
        if (dialogs) query += std::string(query.empty() ? "" : "&") + "dialogs=1";
        if (!query.empty()) config.local_page += "?" + query;
        config.initialization_script = "window.__demoInit = 'main frame only';";
        config.on_navigation = [](const url::Url& u) {
          bool refuse = u.hostname() == "refused.invalid";
          say("navigation " + u.href() + (refuse ? " refused" : " loads"));
          return refuse ? shell::NavigationAnswer::Refuse : shell::NavigationAnswer::Load;
        };
        config.on_new_window = [](const url::Url& u, shell::NewWindowFeatures) {
          say("new-window " + u.href());
          return shell::NewWindowAnswer::Deny;
        };
        config.on_download = [](shell::Window, const shell::DownloadEvent& e) {
          if (auto* r = std::get_if<shell::DownloadRequested>(&e))
            say("download-requested " + r->url.href() + " to " + r->destination);
          if (auto* f = std::get_if<shell::DownloadFinished>(&e))
            say("download-finished " + f->url.href() + " " + f->path.value_or("(no path)") +
                (f->success ? " ok" : " failed"));
          return true;
        };
        auto window = app.create_window(std::move(config));
        if (!window) return window.error();
        // Scripts with a result: a value comes back as JSON, a throw never.
        shell::Window w = window.value();
        g_timeout_add_seconds(2, [](gpointer data) -> gboolean {
          auto* held = static_cast<shell::Window*>(data);
          (void)held->eval_with_result("[document.title, 1 + 1, { a: null }]",
                                       [](std::string json) { say("eval " + json); });
          (void)held->eval_with_result("throw new Error('no')", [](std::string json) { say("eval-throw " + json); });
          (void)held->eval_with_result("undefined", [](std::string json) { say("eval-undefined " + json); });
          delete held;
          return G_SOURCE_REMOVE;
        }, new shell::Window(w));
        (void)window.value().with_webview(late_dialogs ? install_late_dialogs : install_dialogs);
        g_timeout_add_seconds(static_cast<guint>(seconds), [](gpointer) -> gboolean {
          say("demo: time is up");
          std::fflush(stdout);
          std::_Exit(0);
        }, nullptr);
        say("demo: window open");
        return {};
      });
  auto app = builder.build(make_context());
  if (!app) {
    std::fprintf(stderr, "demo: %s\n", app.error().message.c_str());
    return 1;
  }
  app.value().run([](shell::AppHandle&, const shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::ExitRequested) say("run-event exit-requested");
  });
}
